// One proxy server; see CProxyServer.h.
#include "proxy/CProxyServer.h"

// Value semantics for one list entry: copying, clearing and equality each name the four fields by
// hand, so a new field has to be added to all three.
CProxyServer::CProxyServer() = default;

CProxyServer::CProxyServer(const std::string& hostName, uint16_t port, const CIPAddr& address, bool local)
    : m_hostName(hostName), m_port(port), m_address(address), m_local(local)
{
}

CProxyServer::CProxyServer(const CProxyServer& other) = default;

CProxyServer& CProxyServer::operator=(const CProxyServer& other)
{
    if (this != &other) {
        m_hostName = other.m_hostName;
        m_port = other.m_port;
        m_address = other.m_address;
        m_local = other.m_local;
    }
    return *this;
}

CProxyServer::~CProxyServer() = default;

void CProxyServer::Clear()
{
    m_hostName.clear();
    m_port = 0;
    m_local = false;
    m_address = CIPAddr();
}

// The local flag takes part, so the same host, port and address listed once as local and once as
// remote are two different entries.
bool CProxyServer::operator==(const CProxyServer& other) const
{
    return m_hostName == other.m_hostName && m_port == other.m_port && m_address == other.m_address &&
           m_local == other.m_local;
}

std::string CProxyServer::ToString() const
{
    const std::string host = m_address.isZero() ? m_hostName : "[" + std::string(m_address.getIPAddrStr()) + "]";
    return host + ":" + std::to_string(m_port);
}
