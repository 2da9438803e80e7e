// The preference table and live preferences; see PreferenceBase.h.
#include "vpnapi/PreferenceBase.h"

#include "common/CAppLog.h"
#include "common/MsgCatalog.h"
#include "common/StatusCodes.h"
#include "vpnapi/Preference.h"

// Describes the known preferences in one constant table and turns its rows into live objects.
// createPreferenceFromId translates a row's option labels, constructs a Preference, whose base
// constructor here translates the description and builds the prompt entry, then copies the row's
// flags across. The static lookups read the same table, which is indexed directly by PreferenceId,
// so row order and enum order have to agree. A live preference holds its children as plain
// pointers; PreferenceInfoBase owns the objects and makes the links.
const std::string PreferenceBase::PreferenceEnabled = "true";
const std::string PreferenceBase::PreferenceDisabled = "false";
// The option values of the AutoReconnectBehavior row. The table repeats them as literals, so a
// string changed here has to change there too, or comparisons stop matching.
const std::string PreferenceBase::DisconnectOnSuspend = "DisconnectOnSuspend";
const std::string PreferenceBase::ReconnectAfterResume = "ReconnectAfterResume";
const std::string PreferenceBase::AllStores = "All";
const std::string PreferenceBase::MachineStore = "Machine";
const std::string PreferenceBase::UserStore = "User";
const std::string PreferenceBase::SystemStore = "System";
const std::string PreferenceBase::LoginStore = "Login";
const std::string PreferenceBase::UserFirefoxNSS = "UserFirefoxNSS";
const std::string PreferenceBase::UserPEMFile = "UserPEMFile";
const std::string PreferenceBase::Automatic = "Automatic";
const std::string PreferenceBase::SoftwareToken = "SoftwareToken";
const std::string PreferenceBase::HardwareToken = "HardwareToken";
const std::string PreferenceBase::SingleLogon = "SingleLogon";
const std::string PreferenceBase::SingleLocalLogon = "SingleLocalLogon";
const std::string PreferenceBase::SingleLogonNoRemote = "SingleLogonNoRemote";
const std::string PreferenceBase::LocalUsersOnly = "LocalUsersOnly";
const std::string PreferenceBase::AllowRemoteUsers = "AllowRemoteUsers";
const std::string PreferenceBase::ProxyNative = "Native";
const std::string PreferenceBase::ProxyIgnoreProxy = "IgnoreProxy";
const std::string PreferenceBase::ProxyOverride = "Override";
const std::string PreferenceBase::PPPExclusionAutomatic = "Automatic";
const std::string PreferenceBase::PPPExclusionDisable = "Disable";
const std::string PreferenceBase::PPPExclusionOverride = "Override";
const std::string PreferenceBase::Connect = "Connect";
const std::string PreferenceBase::Pause = "Pause";
const std::string PreferenceBase::Disconnect = "Disconnect";
const std::string PreferenceBase::DoNothing = "DoNothing";
const std::string PreferenceBase::SameUserOnly = "SameUserOnly";
const std::string PreferenceBase::AnyUser = "AnyUser";
const std::string PreferenceBase::PasswordComplexityAlpha = "alpha";
const std::string PreferenceBase::PasswordComplexityPin = "pin";
const std::string PreferenceBase::PasswordComplexityStrong = "strong";
const std::string PreferenceBase::Open = "Open";
const std::string PreferenceBase::Closed = "Closed";
const std::string PreferenceBase::IPv4 = "IPv4";
const std::string PreferenceBase::IPv6 = "IPv6";
// One option value that contains a comma, not a list of two. The reversed text in IPv6_IPv4 is a
// separate option of IPProtocolSupport, so the order matters.
const std::string PreferenceBase::IPv4_IPv6 = "IPv4,IPv6";
const std::string PreferenceBase::IPv6_IPv4 = "IPv6,IPv4";

// Indexed by PreferenceAttribute, in the order of the flag columns in the table.
// getAttributeIdFromName casts the array index straight to the enum, so reordering names here
// without the enum mixes up the attributes.
const char* const PreferenceBase::sm_attributeStrs[NUM_PREFERENCE_ATTRIBUTES] = {
    "Available", "UserControllable", "UserControlAllowed", "PostAuthVerification"};

namespace {
// Attribute flag sets: Available, UserControllable, UserControlAllowed, PostAuthVerification.
#define F_NONE {false, false, false, false}
#define F_ALL3 {true, true, true, false}
// Available is false here, so a preference such as AutoReconnect starts out not available until
// setPreferenceAttribute changes it, although UserControlAllowed is already true.
#define F_UCA_PAV {false, false, true, true}
#define F_PAV {false, false, false, true}
#define F_UC_UCA {false, true, true, false}
#define F_UCA {false, false, true, false}
// Expands to three initialisers (count, labels, values), so it has to sit exactly there in a row.
// With a count of 0, createPreferenceFromId passes null options and the constructor uses
// EmptyLabelValues.
#define NO_OPTIONS 0, {}, {}
// UnknownPreference as parent marks a top-level row, and isParentPreference tests for exactly this
// value. A row with another parent can join a set only after that parent, because
// PreferenceInfoBase::addPreference looks it up.
#define TOP UnknownPreference

// Labels and values pair up by slot, so slot 1 is Machine in both lists. The leading count must
// equal the number of entries: createPreferenceFromId reads that many slots, so a smaller count
// drops choices and a larger one reads slots that were never filled.
#define CERT_STORE_OPTIONS 3, {"All", "Machine", "User"}, {"All", "Machine", "User"}
#define LOGON_OPTIONS                                                                   \
    3, {"Single Logon", "Single Local Logon", "Single Logon No Remote"},                \
        {"SingleLogon", "SingleLocalLogon", "SingleLogonNoRemote"}
#define ESTABLISHMENT_OPTIONS                                                           \
    2, {"Local Users Only", "Allow Remote Users"}, {"LocalUsersOnly", "AllowRemoteUsers"}
}  // namespace

// The strings are literals rather than the named statics above so that the table is
// constant-initialised and readable during any other module's static initialisation.
const PreferenceBase::DefaultPreference PreferenceBase::sm_defaultPreferences[UnknownPreference + 1] = {
    {ServiceDisable, "ServiceDisable", "Disable VPN service", Prompt_Checkbox, "false",
     UserPreferenceScope, F_NONE, NO_OPTIONS, TOP, 0x77},
    {CertificateStoreOverride, "CertificateStoreOverride", "Overrides certificate store",
     Prompt_Checkbox, "false", UserPreferenceScope, F_NONE, NO_OPTIONS, TOP, 0x7},
    {CertificateStore, "CertificateStore", "Default cert store", Prompt_Combo, "All",
     UserPreferenceScope, F_NONE, CERT_STORE_OPTIONS, TOP, 0x7},
    {CertificateStoreMac, "CertificateStoreMac", "Default keychain", Prompt_Combo, "All",
     UserPreferenceScope, F_NONE, 3, {"All", "System", "Login"}, {"All", "System", "Login"},
     TOP, 0x60},
    {CertificateStoreLinux, "CertificateStoreLinux", "Default cert store", Prompt_Combo, "All",
     UserPreferenceScope, F_NONE, CERT_STORE_OPTIONS, TOP, 0x10},
    {ShowPreConnectMessage, "ShowPreConnectMessage", "Show pre-connect message",
     Prompt_Checkbox, "false", UserPreferenceScope, F_NONE, NO_OPTIONS, TOP, 0x27f},
    {AutoConnectOnStart, "AutoConnectOnStart", "Start VPN when Vexlo Morrowline is started",
     Prompt_Checkbox, "false", UserAndGlobalPreferenceScope, F_ALL3, NO_OPTIONS, TOP, 0x27f},
    {MinimizeOnConnect, "MinimizeOnConnect", "Minimize Vexlo Morrowline on VPN connect",
     Prompt_Checkbox, "true", UserPreferenceScope, F_ALL3, NO_OPTIONS, TOP, 0x27f},
    {LocalLanAccess, "LocalLanAccess", "Allow local (LAN) access when using VPN (if configured)",
     Prompt_Checkbox, "false", UserAndGlobalPreferenceScope, F_ALL3, NO_OPTIONS, TOP, 0x37f},
    {DisableCaptivePortalDetection, "DisableCaptivePortalDetection",
     "Disable Captive Portal Detection", Prompt_Checkbox, "false",
     UserAndGlobalPreferenceScope, F_ALL3, NO_OPTIONS, TOP, 0x77},
    {AutoReconnect, "AutoReconnect", "Enable automatic VPN reconnect", Prompt_Checkbox, "true",
     UserPreferenceScope, F_UCA_PAV, NO_OPTIONS, TOP, 0x3ff},
    {AutoReconnectBehavior, "AutoReconnectBehavior", "Upon waking from sleep mode:",
     Prompt_Combo, "ReconnectAfterResume", UserPreferenceScope, F_UCA_PAV, 2,
     {"Do not reconnect", "Reconnect"}, {"DisconnectOnSuspend", "ReconnectAfterResume"},
     AutoReconnect, 0x3ef},
    {SuspendOnConnectedStandby, "SuspendOnConnectedStandby",
     "Suspend VPN during Connected Standby", Prompt_Checkbox, "false", GlobalPreferenceScope,
     F_PAV, NO_OPTIONS, TOP, 0x7},
    {UseStartBeforeLogon, "UseStartBeforeLogon", "Start VPN before user logon to computer",
     Prompt_Checkbox, "true", GlobalPreferenceScope, F_UC_UCA, NO_OPTIONS, TOP, 0x7},
    {AutoUpdate, "AutoUpdate", "Check for updates on VPN connect", Prompt_Checkbox, "true",
     UserAndGlobalPreferenceScope, F_UCA_PAV, NO_OPTIONS, TOP, 0x27f},
    {RSASecurIDIntegration, "RSASecurIDIntegration", "RSA SecurID Behavior:", Prompt_Combo,
     "Automatic", UserAndGlobalPreferenceScope, F_UCA, 3,
     {"Automatic", "Software Token", "Hardware Token"},
     {"Automatic", "SoftwareToken", "HardwareToken"}, TOP, 0xf},
    {WindowsLogonEnforcement, "WindowsLogonEnforcement", "Windows Logon Enforcement",
     Prompt_Combo, "SingleLocalLogon", GlobalPreferenceScope, F_PAV, LOGON_OPTIONS, TOP, 0x7},
    {WindowsVPNEstablishment, "WindowsVPNEstablishment", "Windows VPN Establishment",
     Prompt_Combo, "LocalUsersOnly", GlobalPreferenceScope, F_PAV, ESTABLISHMENT_OPTIONS, TOP,
     0x7},
    {LinuxLogonEnforcement, "LinuxLogonEnforcement", "Linux Logon Enforcement", Prompt_Combo,
     "SingleLocalLogon", GlobalPreferenceScope, F_PAV, LOGON_OPTIONS, TOP, 0x10},
    {LinuxVPNEstablishment, "LinuxVPNEstablishment", "Linux VPN Establishment", Prompt_Combo,
     "LocalUsersOnly", GlobalPreferenceScope, F_PAV, ESTABLISHMENT_OPTIONS, TOP, 0x10},
    {ProxySettings, "ProxySettings", "Proxy Settings", Prompt_Combo, "Native",
     UserAndGlobalPreferenceScope, F_ALL3, 3, {"Native", "Ignore Proxy", "Override"},
     {"Native", "IgnoreProxy", "Override"}, TOP, 0x27f},
    {AllowLocalProxyConnections, "AllowLocalProxyConnections", "Allow local proxy connections",
     Prompt_Checkbox, "true", UserAndGlobalPreferenceScope, F_NONE, NO_OPTIONS, TOP, 0x37f},
    {PPPExclusion, "PPPExclusion", "PPP Exclusion:", Prompt_Combo, "Disable",
     UserAndGlobalPreferenceScope, F_UCA, 3, {"Automatic", "Disable", "Override"},
     {"Automatic", "Disable", "Override"}, TOP, 0x27f},
    {PPPExclusionServerIP, "PPPExclusionServerIP", "PPP Exclusion Server IP:", Prompt_Input, "",
     UserAndGlobalPreferenceScope, F_UCA, NO_OPTIONS, PPPExclusion, 0x27f},
    {AutomaticVPNPolicy, "AutomaticVPNPolicy", "Automatic VPN policy", Prompt_Checkbox, "false",
     GlobalPreferenceScope, F_PAV, NO_OPTIONS, TOP, 0x177},
    {TrustedNetworkPolicy, "TrustedNetworkPolicy", "Trusted network policy", Prompt_Combo,
     "Disconnect", GlobalPreferenceScope, F_PAV, 4,
     {"Connect", "Pause", "Disconnect", "Do nothing"},
     {"Connect", "Pause", "Disconnect", "DoNothing"}, AutomaticVPNPolicy, 0x177},
    {UntrustedNetworkPolicy, "UntrustedNetworkPolicy", "Untrusted network policy",
     Prompt_Combo, "Connect", GlobalPreferenceScope, F_PAV, 2, {"Connect", "Do nothing"},
     {"Connect", "DoNothing"}, AutomaticVPNPolicy, 0x177},
    {BypassConnectUponSessionTimeout, "BypassConnectUponSessionTimeout",
     "Bypass connect upon VPN session timeout", Prompt_Checkbox, "false",
     GlobalPreferenceScope, F_PAV, NO_OPTIONS, AutomaticVPNPolicy, 0x177},
    {TrustedDNSDomains, "TrustedDNSDomains", "Trusted DNS domains", Prompt_Input, "",
     GlobalPreferenceScope, F_PAV, NO_OPTIONS, AutomaticVPNPolicy, 0x177},
    {TrustedDNSServers, "TrustedDNSServers", "Trusted DNS Servers", Prompt_Input, "",
     GlobalPreferenceScope, F_PAV, NO_OPTIONS, AutomaticVPNPolicy, 0x177},
    {TrustedHttpsServerList, "TrustedHttpsServerList",
     "Trusted Servers @ https://<server>[:<port>]", Prompt_Input, "", GlobalPreferenceScope,
     F_PAV, NO_OPTIONS, AutomaticVPNPolicy, 0x177},
    {DisableUntrustedInterfaces, "DisableUntrustedInterfaces",
     "Disable interfaces without trusted server connectivity while in trusted network",
     Prompt_Checkbox, "false", GlobalPreferenceScope, F_PAV, NO_OPTIONS, AutomaticVPNPolicy,
     0x77},
    {AlwaysOn, "AlwaysOn", "Always on", Prompt_Checkbox, "false", GlobalPreferenceScope, F_PAV,
     NO_OPTIONS, AutomaticVPNPolicy, 0x67},
    {ConnectFailurePolicy, "ConnectFailurePolicy", "Connect failure policy", Prompt_Combo,
     "Closed", GlobalPreferenceScope, F_PAV, 2, {"Open", "Closed"}, {"Open", "Closed"},
     AlwaysOn, 0x67},
    {AllowCaptivePortalRemediation, "AllowCaptivePortalRemediation",
     "Allow captive portal remediation", Prompt_Checkbox, "false", GlobalPreferenceScope,
     F_PAV, NO_OPTIONS, ConnectFailurePolicy, 0x67},
    {CaptivePortalRemediationTimeout, "CaptivePortalRemediationTimeout",
     "Captive portal remediation timeout", Prompt_Input, "5", GlobalPreferenceScope, F_PAV,
     NO_OPTIONS, AllowCaptivePortalRemediation, 0x67},
    {ApplyLastVPNLocalResourceRules, "ApplyLastVPNLocalResourceRules",
     "Apply last VPN local resource rules", Prompt_Checkbox, "false", GlobalPreferenceScope,
     F_PAV, NO_OPTIONS, ConnectFailurePolicy, 0x67},
    {AllowVPNDisconnect, "AllowVPNDisconnect", "Allow VPN disconnect", Prompt_Checkbox, "true",
     GlobalPreferenceScope, F_PAV, NO_OPTIONS, AlwaysOn, 0x67},
    {AllowedHosts, "AllowedHosts", "Allowed hosts with VPN disconnected during Always On",
     Prompt_Input, "", GlobalPreferenceScope, F_PAV, NO_OPTIONS, AlwaysOn, 0x67},
    {EnableScripting, "EnableScripting", "Enable scripting", Prompt_Checkbox, "false",
     UserPreferenceScope, F_UCA_PAV, NO_OPTIONS, TOP, 0x27f},
    {TerminateScriptOnNextEvent, "TerminateScriptOnNextEvent", "TerminateScriptOnNextEvent",
     Prompt_Checkbox, "false", UserPreferenceScope, F_PAV, NO_OPTIONS, EnableScripting, 0x27f},
    {EnablePostSBLOnConnectScript, "EnablePostSBLOnConnectScript",
     "EnablePostSBLOnConnectScript", Prompt_Checkbox, "true", UserPreferenceScope, F_PAV,
     NO_OPTIONS, EnableScripting, 0x7},
    {AutomaticCertSelection, "AutomaticCertSelection", "Enable automatic certificate selection",
     Prompt_Checkbox, "true", UserPreferenceScope, F_UCA, NO_OPTIONS, TOP, 0x7},
    {RetainVpnOnLogoff, "RetainVpnOnLogoff", "Retain VPN on logoff", Prompt_Checkbox, "false",
     GlobalPreferenceScope, F_PAV, NO_OPTIONS, TOP, 0x67},
    {UserEnforcement, "UserEnforcement", "User Enforcement", Prompt_Combo, "SameUserOnly",
     GlobalPreferenceScope, F_PAV, 2, {"Same user only", "Any user"},
     {"SameUserOnly", "AnyUser"}, RetainVpnOnLogoff, 0x67},
    {DeviceLockRequired, "DeviceLockRequired", "Device Lock Required", Prompt_Checkbox, "false",
     GlobalPreferenceScope, F_PAV, NO_OPTIONS, TOP, 0x8},
    {DeviceLockMaximumTimeoutMinutes, "DeviceLockMaximumTimeoutMinutes",
     "Maximum Timeout Minutes", Prompt_Input, "0", GlobalPreferenceScope, F_PAV, NO_OPTIONS,
     DeviceLockRequired, 0x8},
    {DeviceLockMinimumPasswordLength, "DeviceLockMinimumPasswordLength",
     "Minimum Password Length", Prompt_Input, "0", GlobalPreferenceScope, F_PAV, NO_OPTIONS,
     DeviceLockRequired, 0x8},
    {DeviceLockPasswordComplexity, "DeviceLockPasswordComplexity", "Password Complexity",
     Prompt_Combo, "", GlobalPreferenceScope, F_PAV, 3, {"alpha", "PIN", "strong"},
     {"alpha", "pin", "strong"}, DeviceLockRequired, 0x8},
    {EnableAutomaticServerSelection, "EnableAutomaticServerSelection",
     "Enable automatic VPN server selection", Prompt_Checkbox, "false",
     UserAndGlobalPreferenceScope, F_UCA_PAV, NO_OPTIONS, TOP, 0x77},
    {AutoServerSelectionImprovement, "AutoServerSelectionImprovement",
     "Performance Improvement Threshold", Prompt_Input, "20", GlobalPreferenceScope, F_PAV,
     NO_OPTIONS, EnableAutomaticServerSelection, 0x67},
    {AutoServerSelectionSuspendTime, "AutoServerSelectionSuspendTime",
     "Suspension Time Threshold", Prompt_Input, "4", GlobalPreferenceScope, F_PAV, NO_OPTIONS,
     EnableAutomaticServerSelection, 0x67},
    {AuthenticationTimeout, "AuthenticationTimeout", "Authentication Timeout", Prompt_Input,
     "30", GlobalPreferenceScope, F_NONE, NO_OPTIONS, TOP, 0x3ff},
    {SafeWordSofTokenIntegration, "SafeWordSofTokenIntegration",
     "Use SafeWord SofToken PIN to get password", Prompt_Checkbox, "false",
     UserAndGlobalPreferenceScope, F_UCA, NO_OPTIONS, TOP, 0x7},
    {AllowIPsecOverSSL, "AllowIPsecOverSSL", "Allow IPsec over SSL", Prompt_Checkbox, "false",
     GlobalPreferenceScope, F_PAV, NO_OPTIONS, TOP, 0x7},
    {ClearSmartcardPin, "ClearSmartcardPin", "Do not remember SmartCard PIN", Prompt_Checkbox,
     "true", GlobalPreferenceScope, F_UCA_PAV, NO_OPTIONS, TOP, 0x7},
    {IPProtocolSupport, "IPProtocolSupport", "Supported IP Protocols", Prompt_Combo,
     "IPv4,IPv6", GlobalPreferenceScope, F_NONE, 4, {"IPv4", "IPv6", "IPv4,IPv6", "IPv6,IPv4"},
     {"IPv4", "IPv6", "IPv4,IPv6", "IPv6,IPv4"}, TOP, 0x3ff},
    {CaptivePortalRemediationBrowserFailover, "CaptivePortalRemediationBrowserFailover",
     "Allow user to remediate captive portal via external browser", Prompt_Checkbox, "false",
     GlobalPreferenceScope, F_NONE, NO_OPTIONS, TOP, 0x67},
    {AllowManualHostInput, "AllowManualHostInput", "Allow user to add VPN host",
     Prompt_Checkbox, "true", GlobalPreferenceScope, F_NONE, NO_OPTIONS, TOP, 0x3ff},
    {BlockUntrustedServers, "BlockUntrustedServers", "Block connections to untrusted servers",
     Prompt_Checkbox, "true", UserPreferenceScope, F_ALL3, NO_OPTIONS, TOP, 0x3ff},
    {PublicProxyServerAddress, "PublicProxyServerAddress", "Public Proxy Server Address",
     Prompt_Input, "", GlobalPreferenceScope, F_ALL3, NO_OPTIONS, ProxySettings, 0x27f},
    {CertificatePinning, "CertificatePinning", "Certificate Pinning", Prompt_Checkbox, "false",
     GlobalPreferenceScope, F_PAV, NO_OPTIONS, TOP, 0x77},
    {UnknownPreference, "UnknownPreference", nullptr, Prompt_Hidden, nullptr,
     UserAndGlobalPreferenceScope, F_UCA, NO_OPTIONS, TOP, 0x3ff},
};

// The row is chosen with isPreferenceDefined, not isValidPreference, so an id meant for another
// platform still gets its own name and scope, while an undefined id gets those of
// UnknownPreference. The parent is ignored here because the Preference constructor does the
// linking. The row's attributes are not applied either; createPreferenceFromId sets them after
// construction.
PreferenceBase::PreferenceBase(PreferenceId id, const std::string& description,
                               PromptType type, const std::string& value,
                               std::map<std::string, std::string>* options, Preference* /*parent*/)
    : m_id(id)
{
    std::string label;
    // The description text is itself what the catalogue is asked for, so rewording it in the table
    // also changes the lookup.
    MsgCatalog::getMessage(description.c_str(), label);
    const DefaultPreference& row =
        sm_defaultPreferences[isPreferenceDefined(id) ? id : UnknownPreference];
    m_promptEntry = std::make_unique<PromptEntry>(
        row.name, label, type, value,
        options != nullptr ? *options : PromptEntryBase::EmptyLabelValues);
    // An option type stores the label that belongs to the value.
    (void)m_promptEntry->setValue(value);
    m_scope = row.scope;
}

// m_children holds plain pointers, so destroying a parent leaves its children alive. The owning
// set frees each one through its own map entry; deleting them here too would free them twice.
PreferenceBase::~PreferenceBase() = default;

// False means either that the entry refused the value or that there is no prompt entry, which
// happens after deepCopy from a preference without one.
bool PreferenceBase::setPreferenceValue(const std::string& value)
{
    return m_promptEntry != nullptr && m_promptEntry->setValue(value);
}

// Reads the entry's true value, as an option type stores a label. deepCopy replaces the entry, so
// code that needs the text beyond such a call should keep its own copy.
const std::string& PreferenceBase::getPreferenceValue() const
{
    return m_promptEntry != nullptr ? m_promptEntry->getTrueValue() : PromptEntryBase::EmptyString;
}

// Appends without checking for null or for a child already listed;
// PreferenceInfoBase::addPreference searches the list first for that reason. Ownership does not
// move, so a child deleted on its own must be unlinked with removeChildPreference.
void PreferenceBase::addChildPreference(Preference* child)
{
    m_children.push_back(child);
}

// Matches by pointer and does nothing if the child is not listed. The child is not deleted; its
// owner still has to free it.
void PreferenceBase::removeChildPreference(Preference* child)
{
    m_children.remove(child);
}

bool PreferenceBase::getPreferenceAttribute(const PreferenceAttribute& attribute) const
{
    // The enum value becomes an array index, so both ends are checked. The caller gets false, the
    // same answer as for a flag that is off.
    if (attribute < Available || attribute > PostAuthVerification) {
        CAPPLOG_RETURN_CODE('E', "getPreferenceAttribute", GLOBAL_ERROR_UNEXPECTED);
        return false;
    }
    return m_attributes[attribute];
}

// Changes this object alone, not the table row, so the next preference created from the same id
// starts with the row's flags again.
void PreferenceBase::setPreferenceAttribute(const PreferenceAttribute& attribute, bool value)
{
    if (attribute < Available || attribute > PostAuthVerification) {
        CAPPLOG_RETURN_CODE('E', "setPreferenceAttribute", GLOBAL_ERROR_UNEXPECTED);
        return;
    }
    m_attributes[attribute] = value;
}

// Copies id, prompt entry, scope and attributes but not the family links. The source's children
// belong to the source's set, and sharing their pointers would tie two sets together.
// PreferenceInfoBase::deepCopy relies on the emptied list and links the copies again through
// addPreference.
PreferenceBase& PreferenceBase::deepCopy(const PreferenceBase& other)
{
    if (this == &other) {
        return *this;
    }
    m_children.clear();
    m_id = other.m_id;
    // The copy gets a PromptEntry object of its own, so replacing or destroying one preference's
    // entry does not affect the other. A source without an entry yields a copy without one.
    m_promptEntry = other.m_promptEntry != nullptr
                        ? std::make_unique<PromptEntry>(*other.m_promptEntry)
                        : nullptr;
    m_scope = other.m_scope;
    for (unsigned int i = 0; i < NUM_PREFERENCE_ATTRIBUTES; ++i) {
        m_attributes[i] = other.m_attributes[i];
    }
    return *this;
}

// Tells whether the id has a row of its own, whatever the platform. The lower bound matters
// because a negative number cast to the enum would index before the table.
bool PreferenceBase::isPreferenceDefined(PreferenceId id)
{
    return id >= 0 && id <= LAST_PREFERENCE_ID;
}

// A row counts when its mask shares at least one bit with the build's mask. If the build mask were
// 0x10, AutoReconnect with 0x3ff would pass (0x3ff & 0x10 = 0x10) and DeviceLockRequired with 0x8
// would fail (0x8 & 0x10 = 0). The range test comes first and short-circuits, so an undefined id
// does not reach the table.
bool PreferenceBase::isValidPreference(PreferenceId id)
{
    return isPreferenceDefined(id) &&
           (sm_defaultPreferences[id].platformMask & PLATFORM_MASK_THIS_BUILD) != 0;
}

// Names match exactly, case included, and the row index is returned as the id. The platform is not
// checked, so the result may be an id that isValidPreference refuses and for which
// createPreferenceFromId returns null.
PreferenceId PreferenceBase::getPreferenceIdFromName(const std::string& name)
{
    for (int i = 0; i <= LAST_PREFERENCE_ID; ++i) {
        if (name == sm_defaultPreferences[i].name) {
            return static_cast<PreferenceId>(i);
        }
    }
    return UnknownPreference;
}

// A defined id that this platform lacks also yields the text UnknownPreference, so a name turned
// into an id need not come back unchanged.
std::string PreferenceBase::getPreferenceNameFromId(PreferenceId id)
{
    return sm_defaultPreferences[isValidPreference(id) ? id : UnknownPreference].name;
}

// An invalid id gives UserAndGlobalPreferenceScope from the fallback row. Ordinary rows have that
// scope too, so check isValidPreference first where the difference matters.
PreferenceScope PreferenceBase::getPreferenceScopeFromId(PreferenceId id)
{
    return sm_defaultPreferences[isValidPreference(id) ? id : UnknownPreference].scope;
}

// UnknownPreference is returned both for a top-level preference and for an invalid id;
// isParentPreference separates the two cases.
PreferenceId PreferenceBase::getParentId(PreferenceId id)
{
    return isValidPreference(id) ? sm_defaultPreferences[id].parent : UnknownPreference;
}

// Means top level, not having children. AutoUpdate qualifies although no row names it as parent,
// while AlwaysOn does not, although ConnectFailurePolicy sits under it, because its own parent is
// AutomaticVPNPolicy. Both need to be valid on the platform.
bool PreferenceBase::isParentPreference(PreferenceId id)
{
    return isValidPreference(id) && sm_defaultPreferences[id].parent == UnknownPreference;
}

PreferenceAttribute PreferenceBase::getAttributeIdFromName(const std::string& name)
{
    for (unsigned int i = 0; i < NUM_PREFERENCE_ATTRIBUTES; ++i) {
        if (name == sm_attributeStrs[i]) {
            return static_cast<PreferenceAttribute>(i);
        }
    }
    return UnknownPreferenceAttribute;
}

std::string PreferenceBase::getAttributeNameFromId(PreferenceAttribute attribute)
{
    if (attribute < Available || attribute > PostAuthVerification) {
        return "UnknownAttribute";
    }
    return sm_attributeStrs[attribute];
}

// Returns an unattached preference at its default value, owned by the caller. For UserEnforcement,
// the untranslated labels Same user only and Any user map to SameUserOnly and AnyUser, the value
// is SameUserOnly, and PostAuthVerification is the one flag set. Joining a parent is left to
// PreferenceInfoBase::addPreference.
Preference* PreferenceBase::createPreferenceFromId(PreferenceId id)
{
    // This also keeps out the UnknownPreference row, whose description and default are null
    // pointers and cannot become a std::string.
    if (!isValidPreference(id)) {
        return nullptr;
    }
    const DefaultPreference& row = sm_defaultPreferences[id];
    std::map<std::string, std::string> options;
    // The second bound keeps the index within MAX_PREFERENCE_OPTIONS even if a row's count is set
    // too high.
    for (unsigned int i = 0; i < row.optionCount && i < MAX_PREFERENCE_OPTIONS; ++i) {
        std::string label;
        // The translated label becomes the map key, so the labels stay in the language current
        // now; a later catalogue change does not alter a preference already made.
        MsgCatalog::getMessage(row.optionLabels[i], label);
        options[label] = row.optionValues[i];  // a later slot with the same label wins
    }
    // With a null parent nothing points to the new object yet, so a caller can discard it without
    // leaving a stale pointer in a child list.
    Preference* pref = new Preference(id, row.description, row.promptType, row.defaultValue,
                                      row.optionCount > 0 ? &options : nullptr, nullptr);
    // The constructor does not apply the row's flags, so without this loop they would not reach
    // the object.
    for (unsigned int i = 0; i < NUM_PREFERENCE_ATTRIBUTES; ++i) {
        pref->setPreferenceAttribute(static_cast<PreferenceAttribute>(i), row.attributes[i]);
    }
    return pref;
}
