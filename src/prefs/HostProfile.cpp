// One host entry of a client profile (see HostProfile.h).
#include "prefs/HostProfile.h"

#include "common/CAppLog.h"

#include <utility>

// Gathers the settings of one host entry and gives them back as text, lists and flags. They arrive
// through the setters, from another IHostData, or as parse events. For a parse, setActiveElement
// picks the element, setAttribute may add to it, and setActiveElementValue stores the text and
// ends the element, so the calls must come in that order. Policy and protocol are held as enum
// values and turned back into text on reading. Seldom-set fields go through a side block that the
// read helpers treat as empty while it does not exist.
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

namespace {

// The element names an entry stores text for, numbered by their place; 0 is no element.
constexpr uint8_t NO_ELEMENT = 0;
// Each number is also the position of the element's name in knownElement, so the two lists must
// stay in the same order. A new element needs a number, its name at that position, a higher
// KNOWN_ELEMENTS and a case in setActiveElementValue; without the case its text is dropped.
constexpr uint8_t HOST_NAME = 1, HOST_ADDRESS = 2, USER_GROUP = 3, BACKUP_SERVER_LIST = 4,
                  LOAD_BALANCING_SERVER_LIST = 5, CERTIFICATE_PIN_LIST = 6, CERTIFICATE_POLICY = 7,
                  CONNECT_ON_DEMAND = 8, ACTIVATE_ON_IMPORT = 9, ALWAYS_CONNECT_DOMAIN_LIST = 10,
                  NEVER_CONNECT_DOMAIN_LIST = 11, CONNECT_IF_NEEDED_DOMAIN_LIST = 12,
                  AUTOMATIC_SCEP_HOST = 13, CA_URL = 14, PRIMARY_PROTOCOL = 15,
                  STANDARD_AUTHENTICATION_ONLY = 16, AUTH_METHOD_DURING_IKE_NEGOTIATION = 17,
                  IKE_IDENTITY = 18, KNOWN_ELEMENTS = 19;
// Lies outside the name table, so it must not be passed to knownElement; getActiveElement tests
// for it first.
constexpr uint8_t OTHER_ELEMENT = 255;

// The id is not range-checked: callers pass only values below KNOWN_ELEMENTS. The result refers to
// a static table, which lets getActiveElement return it by reference.
const std::string& knownElement(size_t id)
{
    static const std::string names[KNOWN_ELEMENTS] = {
        "",
        "HostName",
        "HostAddress",
        "UserGroup",
        "BackupServerList",
        "LoadBalancingServerList",
        "CertificatePinList",
        "CertificatePolicy",
        "ConnectOnDemand",
        "ActivateOnImport",
        "AlwaysConnectDomainList",
        "NeverConnectDomainList",
        "ConnectIfNeededDomainList",
        "AutomaticSCEPHost",
        "CAURL",
        "PrimaryProtocol",
        "StandardAuthenticationOnly",
        "AuthMethodDuringIKENegotiation",
        "IKEIdentity",
    };
    return names[id];
}

// Gives rareList something to refer to when an entry has no side block. Being static, it outlives
// the call.
const std::list<std::string>& noItems()
{
    static const std::list<std::string> none;
    return none;
}

}  // namespace

// Fields that most entries leave empty.
struct HostProfile::Rare
{
    // Meaningful only while m_activeElementId is OTHER_ELEMENT; an older name may remain here
    // afterwards.
    std::string activeElement;  // a name outside the known ones
    std::string automaticSCEPHost;
    std::string caURL;
    std::string caThumbprint;
    std::list<std::string> alwaysConnectDomains;
    std::list<std::string> neverConnectDomains;
    std::list<std::string> connectIfNeededDomains;
    // Read only while m_primaryProtocol is OTHER_TEXT. Switching to SSL or IPsec leaves the old
    // text here, unused.
    std::string primaryProtocol;  // a text other than "SSL" and "IPsec"
    std::string ikeAuthMethod;
    std::string ikeIdentity;
    std::string certAuthHash;
    std::list<std::string> loadBalancingServers;
    std::list<std::string> certificatePins;
};

// Constructor and destructor are defined here because unique_ptr needs the complete Rare type to
// delete it, and the header only declares that type.
HostProfile::RareBlock::RareBlock() = default;
HostProfile::RareBlock::~RareBlock() = default;

// Copies the contents rather than the pointer, so two entries never share a block and changing a
// copy leaves the source alone. A source without a block yields a copy without one.
HostProfile::RareBlock::RareBlock(const RareBlock& other)
    : m_block(other.m_block ? std::make_unique<Rare>(*other.m_block) : nullptr)
{
}

HostProfile::RareBlock& HostProfile::RareBlock::operator=(const RareBlock& other)
{
    if (this != &other) {
        // The new block is complete before the old one is released, so a failed allocation leaves
        // this entry's block as it was. A source without a block drops the one held here.
        m_block = other.m_block ? std::make_unique<Rare>(*other.m_block) : nullptr;
    }
    return *this;
}

// Later calls return the same block, so fields set earlier are kept.
HostProfile::Rare& HostProfile::RareBlock::make()
{
    if (!m_block) {
        m_block = std::make_unique<Rare>();
    }
    return *m_block;
}

void HostProfile::setRareText(std::string Rare::*field, std::string text)
{
    // Only the combination of no block and empty text can be skipped. Once a block exists, an
    // empty text must still be written to clear the earlier value: setting the identity to "a" and
    // then to an empty text has to read back empty.
    if (m_rare.get() == nullptr && text.empty()) {
        return;
    }
    rare().*field = std::move(text);
}

// Returns a copy. A missing block and a stored empty text look the same to the caller.
std::string HostProfile::rareText(std::string Rare::*field) const
{
    const Rare* block = m_rare.get();
    return block == nullptr ? std::string() : block->*field;
}

// The reference points either into the block or to the shared empty list. One obtained before the
// block existed keeps naming the empty list even if items are added later, so fetch it again after
// a change.
const std::list<std::string>& HostProfile::rareList(std::list<std::string> Rare::*field) const
{
    const Rare* block = m_rare.get();
    return block == nullptr ? noItems() : block->*field;
}

HostProfile::HostProfile(bool inProfile) : m_bHostInProfile(inProfile) {}

// The address is read through the getter, which may already have applied a fallback. A source
// HostProfile named "gw1" without an address therefore gives m_hostAddress "gw1" here, and
// renaming the new entry later no longer changes its address.
HostProfile::HostProfile(const IHostData& other)
    : m_hostName(other.getHostName()), m_hostAddress(other.getHostAddress())
{
    // Going through the setters turns the texts into the enum values held here; a policy text that
    // is not recognised becomes automatic.
    setCertificatePolicy(other.getCertificatePolicy());
    setPrimaryProtocol(other.getPrimaryProtocol());
    m_bStandardAuthOnly = other.getStandardAuthOnly();
    setAuthMethodDuringIKENegotiation(other.getAuthMethodDuringIKENegotiation());
    setIKEIdentity(other.getIKEIdentity());
    setCertAuthHash(other.getCertAuthHash());
    m_bHostInProfile = other.getHostInProfile();
}

void HostProfile::setHostName(const std::string& name) { m_hostName = name; }
std::string HostProfile::getHostName() const { return m_hostName; }
void HostProfile::setHostAddress(const std::string& address) { m_hostAddress = address; }

std::string HostProfile::getHostAddress() const
{
    // The fallback is worked out at each read and not stored, so it follows later name changes.
    // Code that reads the public m_hostAddress directly does not get it.
    return m_hostAddress.empty() ? m_hostName : m_hostAddress;
}

// The comparison is case-sensitive: "manual" is logged as invalid and gives automatic, not manual.
void HostProfile::setCertificatePolicy(const std::string& policy)
{
    if (policy == CertPolicyManual) {
        m_certificatePolicy = CERT_AUTH_MODE_MANUAL;
    } else if (policy == CertPolicyAuto) {
        m_certificatePolicy = CERT_AUTH_MODE_AUTO;
    } else if (policy == CertPolicyNone) {
        m_certificatePolicy = CERT_AUTH_MODE_NONE;
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Invalid certificate policy \"%s\" specified in profile. Defaulting to Automatic.",
                      policy.c_str());
        m_certificatePolicy = CERT_AUTH_MODE_AUTO;
    }
}

std::string HostProfile::getCertificatePolicy() const
{
    switch (m_certificatePolicy) {
    case CERT_AUTH_MODE_NONE:
        return CertPolicyNone;
    case CERT_AUTH_MODE_MANUAL:
        return CertPolicyManual;
    // Automatic shares the final return with any value outside the enumerators, so a policy text
    // always results.
    case CERT_AUTH_MODE_AUTO:
        break;
    }
    return CertPolicyAuto;
}

void HostProfile::setPrimaryProtocol(const std::string& protocol)
{
    if (protocol == ProtocolSSL) {
        m_primaryProtocol = Protocol::SSL;
    } else if (protocol == ProtocolIPsec) {
        m_primaryProtocol = Protocol::IPSEC;
    } else {
        // An unrecognised text is kept and reads back unchanged, whereas setActiveElementValue
        // replaces one with SSL. It is stored before the enum changes, so OTHER_TEXT always has a
        // block behind it.
        rare().primaryProtocol = protocol;
        m_primaryProtocol = Protocol::OTHER_TEXT;
    }
}

std::string HostProfile::getPrimaryProtocol() const
{
    switch (m_primaryProtocol) {
    case Protocol::IPSEC:
        return ProtocolIPsec;
    case Protocol::OTHER_TEXT:
        return rareText(&Rare::primaryProtocol);
    case Protocol::SSL:
        break;
    }
    return ProtocolSSL;
}

void HostProfile::setStandardAuthOnly(bool standardOnly) { m_bStandardAuthOnly = standardOnly; }
bool HostProfile::getStandardAuthOnly() const { return m_bStandardAuthOnly; }
void HostProfile::setAuthMethodDuringIKENegotiation(const std::string& method)
{
    setRareText(&Rare::ikeAuthMethod, method);
}
std::string HostProfile::getAuthMethodDuringIKENegotiation() const { return rareText(&Rare::ikeAuthMethod); }
void HostProfile::setIKEIdentity(const std::string& identity) { setRareText(&Rare::ikeIdentity, identity); }
std::string HostProfile::getIKEIdentity() const { return rareText(&Rare::ikeIdentity); }
void HostProfile::setCertAuthHash(const std::string& hash) { setRareText(&Rare::certAuthHash, hash); }
std::string HostProfile::getCertAuthHash() const { return rareText(&Rare::certAuthHash); }
bool HostProfile::getHostInProfile() const { return m_bHostInProfile; }
void HostProfile::setHostInProfile(bool inProfile) { m_bHostInProfile = inProfile; }

void HostProfile::setCertificatePolicy(CertAuthMode mode)
{
    switch (mode) {
    case CERT_AUTH_MODE_AUTO:
    case CERT_AUTH_MODE_NONE:
    case CERT_AUTH_MODE_MANUAL:
        m_certificatePolicy = mode;
        return;
    }
    // Reached only by a value that is none of the enumerators above, such as one cast from an
    // integer.
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid cert auth mode: %i. Defaulting to Automatic.",
                  static_cast<int>(mode));
    m_certificatePolicy = CERT_AUTH_MODE_AUTO;
}

void HostProfile::setPrimaryProtocol(ConnectProtocolType protocol)
{
    if (protocol == PROTOCOL_TYPE_SSL) {
        m_primaryProtocol = Protocol::SSL;
    } else if (protocol == PROTOCOL_TYPE_IPSEC) {
        m_primaryProtocol = Protocol::IPSEC;
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid ConnectProtocolType: %i. Defaulting to SSL.",
                      static_cast<int>(protocol));
        m_primaryProtocol = Protocol::SSL;
    }
}

// Sets the method text and the standard-authentication flag together: USER_AUTH_METHOD_EAP_GTC
// gives "EAP-GTC" and true, while USER_AUTH_METHOD_STANDARD_AUTH_OFF clears the text and gives
// false. The overload taking a string changes only the text.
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
        setRareText(&Rare::ikeAuthMethod, std::string());
        m_bStandardAuthOnly = false;
        return;
    }
    // A method that matched no case leaves both the text and the flag as they were.
    if (text == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected auth method: %i.", static_cast<int>(method));
        return;
    }
    setRareText(&Rare::ikeAuthMethod, *text);
    m_bStandardAuthOnly = true;
}

std::string HostProfile::getUserGroup() const { return m_userGroup; }
std::string HostProfile::getAutomaticSCEPHost() const { return rareText(&Rare::automaticSCEPHost); }
std::string HostProfile::getCAURL() const { return rareText(&Rare::caURL); }
std::string HostProfile::getCAThumbprint() const { return rareText(&Rare::caThumbprint); }
bool HostProfile::getPromptForChallengePW() const { return m_bPromptForChallengePW; }
bool HostProfile::isConnectOnDemandEnabled() const { return m_bConnectOnDemand; }
bool HostProfile::isActiveOnImportEnabled() const { return m_bActivateOnImport; }
const std::list<std::string>& HostProfile::getAlwaysConnectDomainList() const
{
    return rareList(&Rare::alwaysConnectDomains);
}
const std::list<std::string>& HostProfile::getNeverConnectDomainList() const
{
    return rareList(&Rare::neverConnectDomains);
}
const std::list<std::string>& HostProfile::getConnectIfNeededDomainList() const
{
    return rareList(&Rare::connectIfNeededDomains);
}
const std::list<std::string>& HostProfile::getBackupServerList() const { return m_backupServers; }
const std::list<std::string>& HostProfile::getLoadBalancingServerList() const
{
    return rareList(&Rare::loadBalancingServers);
}
const std::list<std::string>& HostProfile::getCertificatePinList() const { return rareList(&Rare::certificatePins); }
bool HostProfile::isHostInProfile() const { return m_bHostInProfile; }

// Names are matched exactly, including case. A call replaces whatever element was active, even if
// its text never came.
void HostProfile::setActiveElement(const std::string& elementName)
{
    for (uint8_t id = 0; id < KNOWN_ELEMENTS; ++id) {
        if (elementName == knownElement(id)) {
            m_activeElementId = id;
            return;
        }
    }
    // The name is kept although its text will be ignored, so that getActiveElement can report it.
    // Writing it before the number guarantees that OTHER_ELEMENT implies an existing block.
    rare().activeElement = elementName;
    m_activeElementId = OTHER_ELEMENT;
}

const std::string& HostProfile::getActiveElement() const
{
    if (m_activeElementId == OTHER_ELEMENT) {
        // No null check is needed: setActiveElement creates the block before it sets
        // OTHER_ELEMENT, and copying an entry copies its block too. The reference changes with the
        // next unknown name.
        return m_rare.get()->activeElement;
    }
    return knownElement(m_activeElementId);
}

// Single values replace the earlier one and lists grow by one item per call. A stored text ends
// the element, so each list item needs its own setActiveElement: after "BackupServerList" and the
// text "a", a second text "b" is dropped unless the element is set again.
void HostProfile::setActiveElementValue(std::string text)
{
    switch (m_activeElementId) {
    case HOST_NAME:
        m_hostName = std::move(text);
        break;
    case HOST_ADDRESS:
        m_hostAddress = std::move(text);
        break;
    case USER_GROUP:
        m_userGroup = std::move(text);
        break;
    case BACKUP_SERVER_LIST:
        m_backupServers.push_back(std::move(text));
        break;
    case LOAD_BALANCING_SERVER_LIST:
        rare().loadBalancingServers.push_back(std::move(text));
        break;
    case CERTIFICATE_PIN_LIST:
        rare().certificatePins.push_back(std::move(text));
        break;
    case CERTIFICATE_POLICY:
        setCertificatePolicy(text);
        break;
    case CONNECT_ON_DEMAND:
        // Only the exact text "true" switches the flag on; "True" or "1" switches it off.
        m_bConnectOnDemand = (text == "true");
        break;
    case ACTIVATE_ON_IMPORT:
        m_bActivateOnImport = (text == "true");
        break;
    case ALWAYS_CONNECT_DOMAIN_LIST:
        rare().alwaysConnectDomains.push_back(std::move(text));
        break;
    case NEVER_CONNECT_DOMAIN_LIST:
        rare().neverConnectDomains.push_back(std::move(text));
        break;
    case CONNECT_IF_NEEDED_DOMAIN_LIST:
        rare().connectIfNeededDomains.push_back(std::move(text));
        break;
    case AUTOMATIC_SCEP_HOST:
        setRareText(&Rare::automaticSCEPHost, std::move(text));
        break;
    case CA_URL:
        setRareText(&Rare::caURL, std::move(text));
        break;
    case PRIMARY_PROTOCOL:
        // Does not use setPrimaryProtocol, which would keep an unknown text instead of falling
        // back to SSL.
        if (text == ProtocolIPsec) {
            m_primaryProtocol = Protocol::IPSEC;
        } else if (text == ProtocolSSL) {
            m_primaryProtocol = Protocol::SSL;
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "Invalid PrimaryProtocol \"%s\" specified in profile. Defaulting to SSL.",
                          text.c_str());
            m_primaryProtocol = Protocol::SSL;
        }
        break;
    case STANDARD_AUTHENTICATION_ONLY:
        m_bStandardAuthOnly = (text == "true");
        break;
    case AUTH_METHOD_DURING_IKE_NEGOTIATION:
        // Leaves m_bStandardAuthOnly alone, since a profile sets that through an element of its
        // own.
        setRareText(&Rare::ikeAuthMethod, std::move(text));
        break;
    case IKE_IDENTITY:
        setRareText(&Rare::ikeIdentity, std::move(text));
        break;
    // Also taken when no element is active, for instance for a second text after the first was
    // stored.
    default:
        return;  // an element this entry does not use; the active element stays
    }
    m_activeElementId = NO_ELEMENT;
}

void HostProfile::setAttribute(const std::string& name, const std::string& value)
{
    // Attributes count only between the start of the CAURL element and its text, because storing
    // the text clears the active element. Attributes of other elements are ignored.
    if (m_activeElementId != CA_URL) {
        return;
    }
    if (name == "PromptForChallengePW") {
        m_bPromptForChallengePW = (value == "true");
    } else if (name == "Thumbprint") {
        setRareText(&Rare::caThumbprint, value);
    }
}

std::string HostProfile::GetDescription() const
{
    std::string out;
    out.append("Name=").append(m_hostName).append("\n");
    // Prints the stored address without the fallback to the name, so the value is blank for an
    // entry that has only a name.
    out.append("Host=").append(m_hostAddress).append("\n");
    out.append("CertPolicy=").append(getCertificatePolicy()).append("\n");
    out.append("CertHash=").append(getCertAuthHash()).append("\n");
    out.append("StandardAuthOnly=").append(m_bStandardAuthOnly ? "1" : "0").append("\n");
    out.append("IKEAuthMode=").append(getAuthMethodDuringIKENegotiation()).append("\n");
    out.append("IKEIdentity=").append(getIKEIdentity()).append("\n");
    out.append("ProtocolType=").append(getPrimaryProtocol()).append("\n");
    out.append("HostinProfile=").append(m_bHostInProfile ? "1" : "0").append("\n");
    return out;
}
