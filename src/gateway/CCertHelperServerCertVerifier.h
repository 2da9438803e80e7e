// The transport's judge of a gateway certificate chain through the certificate layer: a
// certificate helper over the collective store verifies the handshake's chain for the TLS
// context against the stores the local policy leaves (the user's and the machine's PEM
// folders here; the machine's alone when the policy restricts the server-certificate
// stores), with the gateway's pins, and answers the confirm-reason bits and status
// the transport decides on. Each verification makes its own helper, as a TLS callback
// does; the verification's mask, intermediates and pins are arguments of that one call.
// Called on the connect thread inside a handshake; holds only the user name.
#pragma once

#include "gateway/IServerCertVerifier.h"

#include <string>

class CCertHelperServerCertVerifier : public IServerCertVerifier
{
public:
    // userName: whose PEM folder takes part; empty for the account this process runs as.
    explicit CCertHelperServerCertVerifier(std::string userName = {});

    long VerifyServerCertificate(x509_store_ctx_st* storeCtx, const std::string& host,
                                 const std::list<std::string>& pins, std::string& thumbprint,
                                 uint32_t& reasons) override;

private:
    std::string m_userName;
};
