// One trusted HTTPS server of secure trusted-network detection as a profile gives it:
// address, port and certificate hash, each kept as the profile's text. Owned by a
// SecureTNDServerList; same threading as its owner.
#pragma once

#include <string>

class TrustedHttpsHost
{
public:
    std::string m_address;
    std::string m_port;
    std::string m_certificateHash;

    // Element names inside a "TrustedHttpsServerList" section.
    static const std::string Address;
    static const std::string Port;
    static const std::string CertificateHash;
    static const std::string TrustedHttpsServer;
};
