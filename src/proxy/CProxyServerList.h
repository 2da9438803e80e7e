// An ordered list of proxy servers with a cursor: the gateway dialogue walks it, trying one
// proxy after the other. NextProxyServer with the reset flag set yields the first entry;
// every further call the next one; the call after the last answers false, and the walk
// stays off the end until it is reset. One thread at a time; no locks.
#pragma once

#include "proxy/CProxyServer.h"

#include <cstdint>
#include <vector>

class CProxyServerList
{
public:
    CProxyServerList();
    CProxyServerList(const CProxyServerList& other) = default;
    CProxyServerList& operator=(const CProxyServerList& other);
    virtual ~CProxyServerList();

    // Appends a copy; the walk is not touched.
    void AddProxyServerToList(const CProxyServer& server);
    // reset is in-out: a set flag starts at the first entry and is cleared.
    bool NextProxyServer(bool& reset);
    // The entry at the cursor while the walk is valid, else an empty entry. The reference
    // stays good until the list is changed.
    const CProxyServer& GetCurProxyServer() const;
    // Drops every entry; the walk is not valid afterwards.
    void ClearProxyServerList();
    // Drops the entries whose local flag equals local (each logged); the walk is then at
    // the first remaining entry.
    void ClearLocalOrRemoteProxyServers(bool local);

    size_t GetProxyServerCount() const { return m_servers.size(); }
    const std::vector<CProxyServer>& GetProxyServers() const { return m_servers; }

private:
    std::vector<CProxyServer> m_servers;
    uint32_t m_currentIndex = 0;
    bool m_currentValid = false;
    CProxyServer m_emptyEntry;
};
