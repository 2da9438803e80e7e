// A flat description of one host for an application's host list: names, group, profile,
// certificate and protocol settings. A plain copyable value; nothing in the library makes
// them yet (the management tunnel's host is chosen from the profile manager's HostProfile
// list).
#pragma once

#include "prefs/HostDataTypes.h"

#include <string>

class HostEntry
{
public:
    HostEntry(const std::string& name, const std::string& host, const std::string& userGroup,
              const std::string& profileName, const CertAuthMode& certAuthMode,
              const std::string& certHash, const std::string& certCommonName,
              const bool& activateOnImport, const ConnectProtocolType& protocol,
              const USER_AUTH_METHOD& ipsecAuthMethod, const std::string& ikeIdentity);
    HostEntry(const HostEntry& other) = default;
    HostEntry& operator=(const HostEntry& other) = default;
    ~HostEntry() = default;

    const std::string& getName() const { return m_name; }
    const std::string& getHost() const { return m_host; }
    const std::string& getUserGroup() const { return m_userGroup; }
    const std::string& getProfileName() const { return m_profileName; }
    CertAuthMode getCertAuthMode() const { return m_certAuthMode; }
    const std::string& getCertHash() const { return m_certHash; }
    const std::string& getCertCommonName() const { return m_certCommonName; }
    bool isActiveOnImport() const { return m_bActivateOnImport; }
    ConnectProtocolType getConnectionProtocol() const { return m_protocol; }
    const std::string& getIKEIdentity() const { return m_ikeIdentity; }
    USER_AUTH_METHOD getIPsecAuthMethod() const { return m_ipsecAuthMethod; }

private:
    std::string m_profileName;
    std::string m_userGroup;
    std::string m_name;
    std::string m_host;
    CertAuthMode m_certAuthMode;
    std::string m_certHash;
    std::string m_certCommonName;
    bool m_bActivateOnImport;
    ConnectProtocolType m_protocol;
    std::string m_ikeIdentity;
    USER_AUTH_METHOD m_ipsecAuthMethod;
};
