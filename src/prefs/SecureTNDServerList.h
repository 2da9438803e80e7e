// The trusted HTTPS servers of a profile's "TrustedHttpsServerList" section, read through
// the section handler calls, and the formatted preference value built from them
// ("address!port!hash" entries joined with ","). Filled by the thread that parses the
// profile; no lock.
#pragma once

#include "prefs/TrustedHttpsHost.h"

#include <list>
#include <memory>
#include <string>

class SecureTNDServerList
{
public:
    SecureTNDServerList() = default;
    SecureTNDServerList(const SecureTNDServerList& other);
    SecureTNDServerList& operator=(const SecureTNDServerList& other);
    ~SecureTNDServerList();

    // Identity comparison: the same host objects in the same order.
    bool operator==(const SecureTNDServerList& other) const;
    bool operator!=(const SecureTNDServerList& other) const { return !(*this == other); }

    void clearTrustedHttpHostList();
    void setActiveElement(const std::string& name);
    void setActiveElementValue(const std::string& text);
    void setEndElement(const std::string& name);

    std::string getFormattedPrefValue() const;
    const std::list<std::unique_ptr<TrustedHttpsHost>>& getHosts() const { return m_hosts; }

    // Splits one formatted entry; a missing or out-of-range port reads as 443.
    static bool getTrustedServerDetails(const std::string& entry, std::string& address,
                                        unsigned short& port, std::string& hash);

    static const std::string SecureTNDRuleDelimiter;
    static constexpr unsigned short DEFAULT_HTTPS_PORT = 443;

private:
    std::list<std::unique_ptr<TrustedHttpsHost>> m_hosts;
    TrustedHttpsHost* m_currentHost = nullptr;  // the last of m_hosts while its element is open
    std::string m_activeElement;
};
