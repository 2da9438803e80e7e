// The subject alternative names of one certificate, by kind, each list in the order of the
// extension: e-mail addresses, DNS names, and IP addresses as text (dotted decimal for
// IPv4, compressed hexadecimal for IPv6, as CIPAddr writes them). Filled by
// CSubjectAltNameParser; a value owned by one thread.
#pragma once

#include "common/StatusCodes.h"

#include <list>
#include <string>

VPN_GENERIC_STATUS_CODES(SUBJECTALTNAME, 0xAA);

class CSubjectAltName
{
public:
    CSubjectAltName() = default;
    virtual ~CSubjectAltName() = default;

    void Clear();

    const std::list<std::string>& getEmailAddresses() const { return m_emailAddresses; }
    const std::list<std::string>& getDNSNames() const { return m_dnsNames; }
    const std::list<std::string>& getIPAddresses() const { return m_ipAddresses; }

    void addEmailAddress(const std::string& address) { m_emailAddresses.push_back(address); }
    void addDNSName(const std::string& name) { m_dnsNames.push_back(name); }
    void addIPAddress(const std::string& address) { m_ipAddresses.push_back(address); }

private:
    std::list<std::string> m_emailAddresses;
    std::list<std::string> m_dnsNames;
    std::list<std::string> m_ipAddresses;
};
