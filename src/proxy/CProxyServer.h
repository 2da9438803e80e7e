// One proxy server the library may connect through: its name as the proxy list wrote it (a
// host name or an address literal), its port, its address (the zero address when it was
// listed by name and not resolved) and whether it runs on this machine. A plain value; one
// thread at a time.
#pragma once

#include "net/CIPAddr.h"

#include <cstdint>
#include <string>

class CProxyServer
{
public:
    CProxyServer();
    CProxyServer(const std::string& hostName, uint16_t port, const CIPAddr& address, bool local);
    CProxyServer(const CProxyServer& other);
    CProxyServer& operator=(const CProxyServer& other);
    virtual ~CProxyServer();

    // Back to the default entry: empty name, port 0, zero address, not local.
    void Clear();
    // Names compare byte for byte (case matters); ports, addresses and local flags equal.
    bool operator==(const CProxyServer& other) const;
    bool operator!=(const CProxyServer& other) const { return !(*this == other); }

    std::string GetHostName() const { return m_hostName; }
    uint16_t GetPort() const { return m_port; }
    const CIPAddr& GetAddress() const { return m_address; }
    bool IsLocal() const { return m_local; }
    // "[address]:port" when the address is known, else "name:port" (for the log).
    std::string ToString() const;

private:
    std::string m_hostName;
    uint16_t m_port = 0;
    CIPAddr m_address;
    bool m_local = false;
};
