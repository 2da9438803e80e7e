// One host entry of a client profile (see HostProfile.h).
#include "prefs/HostProfile.h"

#include "common/CAppLog.h"

#include <utility>

const std::string HostProfile::ProtocolSSL = "SSL";
const std::string HostProfile::ProtocolIPsec = "IPsec";
const std::string HostProfile::CertPolicyAuto = "Auto";
const std::string HostProfile::CertPolicyNone = "None";
const std::string HostProfile::CertPolicyManual = "Manual";
const std::string HostProfile::AuthMethodIKE_RSA = "IKE-RSA";
const std::string HostProfile::AuthMethodIKE_ECDSA = "IKE-ECDSA";
const std::string HostProfile::AuthMethodEAP_MD5 = "EAP-MD5";
const std::string HostProfile::AuthMethodEAP_MSCHAPv2 = "EAP-MSCHAPv2";
const std::string HostProfile::AuthMethodEAP_GTC = "EAP-GTC";

HostProfile::HostProfile(bool inProfile)
    : m_certificatePolicy(CertPolicyAuto), m_primaryProtocol(ProtocolSSL), m_bHostInProfile(inProfile)
{
}

HostProfile::HostProfile(const IHostData& other)
    : m_hostName(other.getHostName()),
      m_hostAddress(other.getHostAddress()),
      m_certificatePolicy(other.getCertificatePolicy()),
      m_primaryProtocol(other.getPrimaryProtocol()),
      m_bStandardAuthOnly(other.getStandardAuthOnly()),
      m_ikeAuthMethod(other.getAuthMethodDuringIKENegotiation()),
      m_ikeIdentity(other.getIKEIdentity()),
      m_certAuthHash(other.getCertAuthHash()),
      m_bHostInProfile(other.getHostInProfile())
{
}

void HostProfile::setHostName(const std::string& name) { m_hostName = name; }
std::string HostProfile::getHostName() const { return m_hostName; }
void HostProfile::setHostAddress(const std::string& address) { m_hostAddress = address; }

std::string HostProfile::getHostAddress() const
{
    return m_hostAddress.empty() ? m_hostName : m_hostAddress;
}

void HostProfile::setCertificatePolicy(const std::string& policy)
{
    if (policy == CertPolicyManual || policy == CertPolicyAuto || policy == CertPolicyNone) {
        m_certificatePolicy = policy;
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                  "Invalid certificate policy \"%s\" specified in profile. Defaulting to Automatic.",
                  policy.c_str());
    m_certificatePolicy = CertPolicyAuto;
}

std::string HostProfile::getCertificatePolicy() const { return m_certificatePolicy; }
void HostProfile::setPrimaryProtocol(const std::string& protocol) { m_primaryProtocol = protocol; }
std::string HostProfile::getPrimaryProtocol() const { return m_primaryProtocol; }
void HostProfile::setStandardAuthOnly(bool standardOnly) { m_bStandardAuthOnly = standardOnly; }
bool HostProfile::getStandardAuthOnly() const { return m_bStandardAuthOnly; }
void HostProfile::setAuthMethodDuringIKENegotiation(const std::string& method) { m_ikeAuthMethod = method; }
std::string HostProfile::getAuthMethodDuringIKENegotiation() const { return m_ikeAuthMethod; }
void HostProfile::setIKEIdentity(const std::string& identity) { m_ikeIdentity = identity; }
std::string HostProfile::getIKEIdentity() const { return m_ikeIdentity; }
void HostProfile::setCertAuthHash(const std::string& hash) { m_certAuthHash = hash; }
std::string HostProfile::getCertAuthHash() const { return m_certAuthHash; }
bool HostProfile::getHostInProfile() const { return m_bHostInProfile; }
void HostProfile::setHostInProfile(bool inProfile) { m_bHostInProfile = inProfile; }

void HostProfile::setCertificatePolicy(CertAuthMode mode)
{
    switch (mode) {
    case CERT_AUTH_MODE_AUTO:
        m_certificatePolicy = CertPolicyAuto;
        return;
    case CERT_AUTH_MODE_NONE:
        m_certificatePolicy = CertPolicyNone;
        return;
    case CERT_AUTH_MODE_MANUAL:
        m_certificatePolicy = CertPolicyManual;
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid cert auth mode: %i. Defaulting to Automatic.",
                  static_cast<int>(mode));
    m_certificatePolicy = CertPolicyAuto;
}

void HostProfile::setPrimaryProtocol(ConnectProtocolType protocol)
{
    if (protocol == PROTOCOL_TYPE_SSL) {
        m_primaryProtocol = ProtocolSSL;
    } else if (protocol == PROTOCOL_TYPE_IPSEC) {
        m_primaryProtocol = ProtocolIPsec;
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid ConnectProtocolType: %i. Defaulting to SSL.",
                      static_cast<int>(protocol));
        m_primaryProtocol = ProtocolSSL;
    }
}

void HostProfile::setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD method)
{
    const std::string* text = nullptr;
    switch (method) {
    case USER_AUTH_METHOD_IKE_RSA:
        text = &AuthMethodIKE_RSA;
        break;
    case USER_AUTH_METHOD_IKE_ECDSA:
        text = &AuthMethodIKE_ECDSA;
        break;
    case USER_AUTH_METHOD_EAP_MD5:
        text = &AuthMethodEAP_MD5;
        break;
    case USER_AUTH_METHOD_EAP_MSCHAPV2:
        text = &AuthMethodEAP_MSCHAPv2;
        break;
    case USER_AUTH_METHOD_EAP_GTC:
        text = &AuthMethodEAP_GTC;
        break;
    case USER_AUTH_METHOD_STANDARD_AUTH_OFF:
        m_ikeAuthMethod.clear();
        m_bStandardAuthOnly = false;
        return;
    }
    if (text == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected auth method: %i.", static_cast<int>(method));
        return;
    }
    m_ikeAuthMethod = *text;
    m_bStandardAuthOnly = true;
}

std::string HostProfile::getUserGroup() const { return m_userGroup; }
std::string HostProfile::getAutomaticSCEPHost() const { return m_automaticSCEPHost; }
std::string HostProfile::getCAURL() const { return m_caURL; }
std::string HostProfile::getCAThumbprint() const { return m_caThumbprint; }
bool HostProfile::getPromptForChallengePW() const { return m_bPromptForChallengePW; }
bool HostProfile::isConnectOnDemandEnabled() const { return m_bConnectOnDemand; }
bool HostProfile::isActiveOnImportEnabled() const { return m_bActivateOnImport; }
const std::list<std::string>& HostProfile::getAlwaysConnectDomainList() const { return m_alwaysConnectDomains; }
const std::list<std::string>& HostProfile::getNeverConnectDomainList() const { return m_neverConnectDomains; }
const std::list<std::string>& HostProfile::getConnectIfNeededDomainList() const { return m_connectIfNeededDomains; }
const std::list<std::string>& HostProfile::getBackupServerList() const { return m_backupServers; }
const std::list<std::string>& HostProfile::getLoadBalancingServerList() const { return m_loadBalancingServers; }
const std::list<std::string>& HostProfile::getCertificatePinList() const { return m_certificatePins; }
bool HostProfile::isHostInProfile() const { return m_bHostInProfile; }

void HostProfile::setActiveElement(const std::string& elementName) { m_activeElement = elementName; }
const std::string& HostProfile::getActiveElement() const { return m_activeElement; }

void HostProfile::setActiveElementValue(std::string text)
{
    const std::string& e = m_activeElement;
    if (e == "HostName") {
        m_hostName = std::move(text);
    } else if (e == "HostAddress") {
        m_hostAddress = std::move(text);
    } else if (e == "UserGroup") {
        m_userGroup = std::move(text);
    } else if (e == "BackupServerList") {
        m_backupServers.push_back(std::move(text));
    } else if (e == "LoadBalancingServerList") {
        m_loadBalancingServers.push_back(std::move(text));
    } else if (e == "CertificatePinList") {
        m_certificatePins.push_back(std::move(text));
    } else if (e == "CertificatePolicy") {
        setCertificatePolicy(text);
    } else if (e == "ConnectOnDemand") {
        m_bConnectOnDemand = (text == "true");
    } else if (e == "ActivateOnImport") {
        m_bActivateOnImport = (text == "true");
    } else if (e == "AlwaysConnectDomainList") {
        m_alwaysConnectDomains.push_back(std::move(text));
    } else if (e == "NeverConnectDomainList") {
        m_neverConnectDomains.push_back(std::move(text));
    } else if (e == "ConnectIfNeededDomainList") {
        m_connectIfNeededDomains.push_back(std::move(text));
    } else if (e == "AutomaticSCEPHost") {
        m_automaticSCEPHost = std::move(text);
    } else if (e == "CAURL") {
        m_caURL = std::move(text);
    } else if (e == "PrimaryProtocol") {
        if (text == ProtocolIPsec || text == ProtocolSSL) {
            m_primaryProtocol = std::move(text);
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "Invalid PrimaryProtocol \"%s\" specified in profile. Defaulting to SSL.",
                          text.c_str());
            m_primaryProtocol = ProtocolSSL;
        }
    } else if (e == "StandardAuthenticationOnly") {
        m_bStandardAuthOnly = (text == "true");
    } else if (e == "AuthMethodDuringIKENegotiation") {
        m_ikeAuthMethod = std::move(text);
    } else if (e == "IKEIdentity") {
        m_ikeIdentity = std::move(text);
    } else {
        return;  // an element this entry does not use; the active element stays
    }
    m_activeElement.clear();
}

void HostProfile::setAttribute(const std::string& name, const std::string& value)
{
    if (m_activeElement != "CAURL") {
        return;
    }
    if (name == "PromptForChallengePW") {
        m_bPromptForChallengePW = (value == "true");
    } else if (name == "Thumbprint") {
        m_caThumbprint = value;
    }
}

std::string HostProfile::GetDescription() const
{
    std::string out;
    out.append("Name=").append(m_hostName).append("\n");
    out.append("Host=").append(m_hostAddress).append("\n");
    out.append("CertPolicy=").append(m_certificatePolicy).append("\n");
    out.append("CertHash=").append(m_certAuthHash).append("\n");
    out.append("StandardAuthOnly=").append(m_bStandardAuthOnly ? "1" : "0").append("\n");
    out.append("IKEAuthMode=").append(m_ikeAuthMethod).append("\n");
    out.append("IKEIdentity=").append(m_ikeIdentity).append("\n");
    out.append("ProtocolType=").append(m_primaryProtocol).append("\n");
    out.append("HostinProfile=").append(m_bHostInProfile ? "1" : "0").append("\n");
    return out;
}
