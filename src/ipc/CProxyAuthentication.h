// Proxy authentication (id 6, type 12): the agent asks for the credentials of the proxy it
// meets (server, realm, scheme, error text, gateway domain); the library answers, as a
// response with the request's routing, with the user name, password and authority in the
// encrypted form its proxy description keeps - never in plain text. Read and answered on
// the IPC thread.
#pragma once

#include <string>

#include "ipc/CIPCTLV.h"

class CProxyAuthentication : public CIPCTLV
{
public:
    enum Attribute : unsigned short {
        ATTR_SERVER_NAME = 1,
        ATTR_REALM = 2,
        ATTR_SCHEME = 3,
        ATTR_EN_PRINCIPAL = 4,
        ATTR_EN_PASSWORD = 5,
        ATTR_EN_AUTHORITY = 6,
        ATTR_ERROR_MESSAGE = 7,
        ATTR_SG_DOMAIN_NAME = 8,
    };

    // A request; the cookie routes the response back.
    CProxyAuthentication(long& result, IIpcResponseCB* responseCookie);
    // The answer to a received request, with its routing.
    CProxyAuthentication(long& result, const CIpcResponseInfo& request);
    // Reading: id 6 and masked type 12, else TLV_ERROR_BAD_PARAMETER.
    CProxyAuthentication(long& result, const CIpcMessage& message);
    ~CProxyAuthentication() override = default;

    long SetServerName(const std::string& name);
    long GetServerName(std::string& name) const;
    long SetRealm(const std::string& realm);
    long GetRealm(std::string& realm) const;
    long SetScheme(const std::string& scheme);
    long GetScheme(std::string& scheme) const;
    long SetErrorMessage(const std::string& message);
    long GetErrorMessage(std::string& message) const;
    long SetSGDomainName(const std::string& name);
    long GetSGDomainName(std::string& name) const;

    // Encrypted credentials, added as they are: a null pointer or length 0 gives
    // TLV_ERROR_BAD_PARAMETER and adds nothing; more than 65535 bytes
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED. The getters copy into the caller's buffer (capacity
    // in length, value length out); too small: TLV_ERROR_INSUFFICIENT_BUFFER and the length
    // needed.
    long SetEnPrincipal(const unsigned char* data, unsigned int length);
    long GetEnPrincipal(unsigned char* buffer, unsigned int& length) const;
    long SetEnPassword(const unsigned char* data, unsigned int length);
    long GetEnPassword(unsigned char* buffer, unsigned int& length) const;
    long SetEnAuthority(const unsigned char* data, unsigned int length);
    long GetEnAuthority(unsigned char* buffer, unsigned int& length) const;

private:
    long setBytes(unsigned short type, const unsigned char* data, unsigned int length);
};
