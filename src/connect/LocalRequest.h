// A request that the client answers locally instead of sending it to the gateway: a CA
// enrollment (the gateway's enrollment authority delivers a PKCS#12 file to import) or a
// certificate password (the store password or PIN of the client certificate). The
// connection manager keeps at most one while it waits for the user's answer; the answer
// fills the passwords. Used by the thread that runs the attempt only.
#pragma once

#include "common/SecureString.h"
#include "common/WipingAllocator.h"

#include <cstdint>
#include <string>
#include <vector>

class CertObj;

class LocalRequest
{
public:
    enum RequestType : uint32_t {
        REQUEST_ENROLL_CA = 0,
        REQUEST_CERT_PASSWORD = 2,
    };

    explicit LocalRequest(RequestType type);
    virtual ~LocalRequest();
    LocalRequest(const LocalRequest&) = delete;
    LocalRequest& operator=(const LocalRequest&) = delete;

    RequestType getRequestType() const { return m_type; }

    // 1: the answer to the prompt of this request goes on as usual; 0: it is consumed
    // here, and the answer path only processes the data already held again.
    int m_sendFlag = 1;
    // The PKCS#12 file to import: a copy of the gateway's reply, so that it cannot outlive
    // the record it came from; wiped with the request.
    std::vector<unsigned char, WipingAllocator<unsigned char>> m_data;
    SecureString<std::string> m_password;
    SecureString<std::string> m_storePassword;
    // A certificate password request: the certificate whose key asked for it (not owned; the
    // attempt's candidates keep it alive), which the answer unlocks. Null: the attempt's
    // client certificate.
    CertObj* m_certificate = nullptr;

private:
    RequestType m_type;
};
