// Flat host record for applications (see HostEntry.h).
#include "prefs/HostEntry.h"

// Copies its arguments into the members unchanged and checks none of them, so a record holds
// exactly what its maker passed. The initialisers follow the declaration order in the class, not
// the parameter order; two swapped string arguments would still compile.
HostEntry::HostEntry(const std::string& name, const std::string& host, const std::string& userGroup,
                     const std::string& profileName, const CertAuthMode& certAuthMode,
                     const std::string& certHash, const std::string& certCommonName,
                     const bool& activateOnImport, const ConnectProtocolType& protocol,
                     const USER_AUTH_METHOD& ipsecAuthMethod, const std::string& ikeIdentity)
    : m_profileName(profileName),
      m_userGroup(userGroup),
      m_name(name),
      m_host(host),
      m_certAuthMode(certAuthMode),
      m_certHash(certHash),
      m_certCommonName(certCommonName),
      m_bActivateOnImport(activateOnImport),
      m_protocol(protocol),
      m_ikeIdentity(ikeIdentity),
      m_ipsecAuthMethod(ipsecAuthMethod)
{
}
