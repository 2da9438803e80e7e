// The walkable proxy list; see CProxyServerList.h.
#include "proxy/CProxyServerList.h"

#include "common/CAppLog.h"

// Walks a vector of proxies with an index and a validity flag. The flag decides whether the index
// may be read, so code that empties or shortens the vector has to update it too.
CProxyServerList::CProxyServerList() = default;

CProxyServerList& CProxyServerList::operator=(const CProxyServerList& other)
{
    if (this != &other) {
        m_servers = other.m_servers;
        m_currentIndex = other.m_currentIndex;
        m_currentValid = other.m_currentValid;
        m_emptyEntry = other.m_emptyEntry;
    }
    return *this;
}

CProxyServerList::~CProxyServerList() = default;

void CProxyServerList::AddProxyServerToList(const CProxyServer& server)
{
    m_servers.push_back(server);
}

bool CProxyServerList::NextProxyServer(bool& reset)
{
    if (reset) {
        m_currentIndex = 0;
        reset = false;
    } else if (!m_currentValid) {
        return false;
    } else {
        ++m_currentIndex;
    }
    // With two entries, a reset call and two more give index 0, 1 and 2; 2 is past the end, so the
    // walk ends. An empty list already fails on the reset call.
    m_currentValid = m_currentIndex < m_servers.size();
    return m_currentValid;
}

const CProxyServer& CProxyServerList::GetCurProxyServer() const
{
    if (m_currentValid && m_currentIndex < m_servers.size()) {
        return m_servers[m_currentIndex];
    }
    return m_emptyEntry;
}

void CProxyServerList::ClearProxyServerList()
{
    m_servers.clear();
    // The index may keep its old value, because nothing reads it until a reset sets it to 0.
    m_currentValid = false;
}

void CProxyServerList::ClearLocalOrRemoteProxyServers(bool local)
{
    if (m_servers.empty()) {
        return;
    }
    for (auto it = m_servers.begin(); it != m_servers.end();) {
        if (it->IsLocal() == local) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Delete %s proxy server %s", local ? "local" : "remote",
                          it->ToString().c_str());
            // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
            it = m_servers.erase(it);
        } else {
            ++it;
        }
    }
    // Erasing shifts positions, so the cursor restarts at entry 0; a following NextProxyServer
    // call without reset moves on to entry 1.
    m_currentIndex = 0;
    m_currentValid = !m_servers.empty();
}
