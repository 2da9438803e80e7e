// What the HTTPS transport asks of its owner: whether to accept a gateway certificate that
// did not verify cleanly. Implemented by the connection manager (through the dialogue's
// own callback interface); called on the connect thread from inside a TLS handshake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ITransportCB
{
public:
    virtual ~ITransportCB() = default;

    // host: the name the certificate was checked against; reasons: the confirm-reason bits
    // (CertConfirmReason); certDER: the gateway's leaf certificate. 0 accepts the
    // certificate; any other status refuses it and becomes the request's failure.
    virtual long OnPeerCertVerificationError(const std::string& host, uint32_t reasons,
                                             const std::vector<uint8_t>& certDER) = 0;
};
