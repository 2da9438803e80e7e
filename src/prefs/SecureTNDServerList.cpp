// Trusted HTTPS servers of secure trusted-network detection; see SecureTNDServerList.h.
#include "prefs/SecureTNDServerList.h"

#include <cerrno>
#include <cstdlib>

// Collects the trusted HTTPS servers of a profile section and turns them into one preference
// string. The handler calls arrive in document order: a server's start tag appends a host and
// makes it current, later element names select which field the next text fills, and the server's
// end tag closes the host. The formatter joins the hosts into entries, and the static splitter
// takes a single entry apart again, so a caller separates the joined string at its commas first.
const std::string SecureTNDServerList::SecureTNDRuleDelimiter = "!";

SecureTNDServerList::SecureTNDServerList(const SecureTNDServerList& other)
{
    *this = other;
}

SecureTNDServerList& SecureTNDServerList::operator=(const SecureTNDServerList& other)
{
    // Hosts compare by pointer, so equality means the same object or two lists without hosts.
    // Self-assignment must stop here, because the clearing below would destroy the source's hosts.
    if (*this == other) {
        return *this;
    }
    m_activeElement = other.m_activeElement;
    // Also resets the current host, so a copy taken inside an open server element ignores text
    // until the next server starts.
    clearTrustedHttpHostList();
    for (const auto& host : other.m_hosts) {
        if (host != nullptr) {
            m_hosts.push_back(std::make_unique<TrustedHttpsHost>(*host));
        }
    }
    return *this;
}

SecureTNDServerList::~SecureTNDServerList()
{
    clearTrustedHttpHostList();
}

bool SecureTNDServerList::operator==(const SecureTNDServerList& other) const
{
    return m_activeElement == other.m_activeElement && m_currentHost == other.m_currentHost &&
           m_hosts == other.m_hosts;
}

void SecureTNDServerList::clearTrustedHttpHostList()
{
    m_hosts.clear();
    m_currentHost = nullptr;
}

void SecureTNDServerList::setActiveElement(const std::string& name)
{
    m_activeElement = name;
    if (name == TrustedHttpsHost::TrustedHttpsServer) {
        m_hosts.push_back(std::make_unique<TrustedHttpsHost>());
        m_currentHost = m_hosts.back().get();
    }
}

void SecureTNDServerList::setActiveElementValue(const std::string& text)
{
    if (m_activeElement.empty() || m_currentHost == nullptr) {
        return;
    }
    if (m_activeElement == TrustedHttpsHost::Address) {
        m_currentHost->m_address = text;
    } else if (m_activeElement == TrustedHttpsHost::Port) {
        m_currentHost->m_port = text;
    } else if (m_activeElement == TrustedHttpsHost::CertificateHash) {
        m_currentHost->m_certificateHash = text;
    }
}

void SecureTNDServerList::setEndElement(const std::string& name)
{
    if (name == TrustedHttpsHost::TrustedHttpsServer) {
        m_currentHost = nullptr;
        m_activeElement.clear();
    }
}

std::string SecureTNDServerList::getFormattedPrefValue() const
{
    std::string out;
    for (const auto& host : m_hosts) {
        if (host == nullptr) {
            continue;
        }
        // Every entry holds two delimiters, so the output is empty only before the first one.
        if (!out.empty()) {
            out += ",";
        }
        out += host->m_address + SecureTNDRuleDelimiter + host->m_port + SecureTNDRuleDelimiter +
               host->m_certificateHash;
    }
    return out;
}

bool SecureTNDServerList::getTrustedServerDetails(const std::string& entry, std::string& address,
                                                  unsigned short& port, std::string& hash)
{
    if (entry.empty()) {
        return false;
    }
    std::string portText;
    std::string hashText;
    const size_t first = entry.find(SecureTNDRuleDelimiter);
    const size_t last = entry.rfind(SecureTNDRuleDelimiter);
    if (first == std::string::npos) {
        address = entry;
        portText = entry;
        hashText = entry;
    } else if (first == last) {
        address = entry.substr(0, first);
        portText = entry.substr(first + 1);
        hashText = portText;
    } else {
        // For "vpn.test!8443!ab12" this gives "vpn.test", "8443" and "ab12"; an empty middle part,
        // as in "vpn.test!!ab12", keeps the default port.
        address = entry.substr(0, first);
        portText = entry.substr(first + 1, last - first - 1);
        hashText = entry.substr(last + 1);
    }
    if (address.empty()) {
        return false;
    }
    port = DEFAULT_HTTPS_PORT;
    if (!portText.empty()) {
        // strtol sets errno on overflow but never clears it, so an older error would otherwise
        // reject a valid port.
        errno = 0;
        const long number = std::strtol(portText.c_str(), nullptr, 10);
        if (errno == 0 && number >= 1 && number <= 65535) {
            port = static_cast<unsigned short>(number);
        }
    }
    hash = hashText;
    return true;
}
