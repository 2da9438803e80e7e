// The preference table, live preferences and their value and attribute rules.
#include "common/LogTestSupport.h"
#include "vpnapi/Preference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Checks the static preference table in layers: which rows this platform accepts, what each row
// contains, and how live preferences made from a row behave. An id is also the row's index, and
// the parent field links a row to another one, with 62 (UnknownPreference) as both the last row
// and the parent value of top-level rows. Lookups by id treat rows of other platforms as unknown,
// while the lookup by name ignores the platform. Combo preferences store a label and answer with a
// value, so their option lists decide which values they take.
TEST(PreferenceTable, ExactlyTheRowsOfThisPlatformAreValid)
{
    const std::vector<int> expected = {0,  3,  5,  6,  7,  8,  9,  10, 11, 14, 20, 21, 22, 23, 24,
                                       25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
                                       40, 43, 44, 49, 50, 51, 52, 56, 57, 58, 59, 60, 61};
    std::vector<int> valid;
    // Runs past the last id, 62, up to 70 to show that numbers beyond the table are refused and
    // not used as an index.
    for (int i = 0; i <= 70; ++i) {
        if (PreferenceBase::isValidPreference(static_cast<PreferenceId>(i))) valid.push_back(i);
    }
    EXPECT_EQ(valid, expected);
    EXPECT_EQ(valid.size(), 43u);
    // CertificateStore is defined but not valid: the first check asks whether there is a row for
    // the id, the second also whether this platform uses it.
    EXPECT_TRUE(PreferenceBase::isPreferenceDefined(CertificateStore));
    EXPECT_FALSE(PreferenceBase::isPreferenceDefined(UnknownPreference));
    EXPECT_FALSE(PreferenceBase::isValidPreference(static_cast<PreferenceId>(-1)));
}

TEST(PreferenceTable, RowIdsMatchIndexAndNamesAreUnique)
{
    // The last row is included because its id must equal its index too. The name and option checks
    // stop before it, since its name is null.
    for (int i = 0; i <= UnknownPreference; ++i) {
        const auto& row = PreferenceBase::sm_defaultPreferences[i];
        EXPECT_EQ(row.id, i);
        if (i < UnknownPreference) {
            // Two rows with the same name could not both resolve to their own id, so this also
            // proves that the names are unique.
            EXPECT_EQ(PreferenceBase::getPreferenceIdFromName(row.name), i) << row.name;
            EXPECT_LE(row.optionCount, PreferenceBase::MAX_PREFERENCE_OPTIONS);
            // Works in both directions: a combo row without options fails, and so do options on
            // any other prompt type.
            EXPECT_EQ(row.optionCount > 0, row.promptType == Prompt_Combo) << row.name;
        }
    }
}

// The whole table, typed from the product's preference table: any drift in a row fails.
struct GoldenRow
{
    int id;
    const char* name;
    const char* description;
    // A plain number in place of the enumerator, so that renumbering the enum fails the test too.
    // Input is 0, combo is 3 and checkbox is 6.
    int promptType;
    const char* defaultValue;
    int scope;
    bool flags[PreferenceBase::NUM_PREFERENCE_ATTRIBUTES];  // A, UC, UCA, PAV
    // The parent's id, or 62 for a top-level row. Row 35, for example, leads through 34, 33, 32
    // and 24 before it reaches 62.
    int parent;
    // Among the rows below, those valid on this platform have both 0x20 and 0x40 set, as in 0x67
    // or 0x27f, and the rows of other platforms have neither. Row 62 has both bits but is still
    // not valid.
    uint32_t platformMask;
};

// Rows must stand in id order, because the comparison pairs them with the real table by index. A
// null default, as in row 62, is different from the empty text in rows such as 23.
const GoldenRow kGoldenRows[] = {
    {0, "ServiceDisable", "Disable VPN service", 6, "false", 0, {false, false, false, false}, 62, 0x77},
    {1, "CertificateStoreOverride", "Overrides certificate store",
     6, "false", 0, {false, false, false, false}, 62, 0x7},
    {2, "CertificateStore", "Default cert store", 3, "All", 0, {false, false, false, false}, 62, 0x7},
    {3, "CertificateStoreMac", "Default keychain", 3, "All", 0, {false, false, false, false}, 62, 0x60},
    {4, "CertificateStoreLinux", "Default cert store", 3, "All", 0, {false, false, false, false}, 62, 0x10},
    {5, "ShowPreConnectMessage", "Show pre-connect message",
     6, "false", 0, {false, false, false, false}, 62, 0x27f},
    {6, "AutoConnectOnStart", "Start VPN when Vexlo Morrowline is started",
     6, "false", 2, {true, true, true, false}, 62, 0x27f},
    {7, "MinimizeOnConnect", "Minimize Vexlo Morrowline on VPN connect",
     6, "true", 0, {true, true, true, false}, 62, 0x27f},
    {8, "LocalLanAccess", "Allow local (LAN) access when using VPN (if configured)",
     6, "false", 2, {true, true, true, false}, 62, 0x37f},
    {9, "DisableCaptivePortalDetection", "Disable Captive Portal Detection",
     6, "false", 2, {true, true, true, false}, 62, 0x77},
    {10, "AutoReconnect", "Enable automatic VPN reconnect",
     6, "true", 0, {false, false, true, true}, 62, 0x3ff},
    {11, "AutoReconnectBehavior", "Upon waking from sleep mode:",
     3, "ReconnectAfterResume", 0, {false, false, true, true}, 10, 0x3ef},
    {12, "SuspendOnConnectedStandby", "Suspend VPN during Connected Standby",
     6, "false", 1, {false, false, false, true}, 62, 0x7},
    {13, "UseStartBeforeLogon", "Start VPN before user logon to computer",
     6, "true", 1, {false, true, true, false}, 62, 0x7},
    {14, "AutoUpdate", "Check for updates on VPN connect",
     6, "true", 2, {false, false, true, true}, 62, 0x27f},
    {15, "RSASecurIDIntegration", "RSA SecurID Behavior:",
     3, "Automatic", 2, {false, false, true, false}, 62, 0xf},
    {16, "WindowsLogonEnforcement", "Windows Logon Enforcement",
     3, "SingleLocalLogon", 1, {false, false, false, true}, 62, 0x7},
    {17, "WindowsVPNEstablishment", "Windows VPN Establishment",
     3, "LocalUsersOnly", 1, {false, false, false, true}, 62, 0x7},
    {18, "LinuxLogonEnforcement", "Linux Logon Enforcement",
     3, "SingleLocalLogon", 1, {false, false, false, true}, 62, 0x10},
    {19, "LinuxVPNEstablishment", "Linux VPN Establishment",
     3, "LocalUsersOnly", 1, {false, false, false, true}, 62, 0x10},
    {20, "ProxySettings", "Proxy Settings", 3, "Native", 2, {true, true, true, false}, 62, 0x27f},
    {21, "AllowLocalProxyConnections", "Allow local proxy connections",
     6, "true", 2, {false, false, false, false}, 62, 0x37f},
    {22, "PPPExclusion", "PPP Exclusion:", 3, "Disable", 2, {false, false, true, false}, 62, 0x27f},
    {23, "PPPExclusionServerIP", "PPP Exclusion Server IP:",
     0, "", 2, {false, false, true, false}, 22, 0x27f},
    {24, "AutomaticVPNPolicy", "Automatic VPN policy", 6, "false", 1, {false, false, false, true}, 62, 0x177},
    {25, "TrustedNetworkPolicy", "Trusted network policy",
     3, "Disconnect", 1, {false, false, false, true}, 24, 0x177},
    {26, "UntrustedNetworkPolicy", "Untrusted network policy",
     3, "Connect", 1, {false, false, false, true}, 24, 0x177},
    {27, "BypassConnectUponSessionTimeout", "Bypass connect upon VPN session timeout",
     6, "false", 1, {false, false, false, true}, 24, 0x177},
    {28, "TrustedDNSDomains", "Trusted DNS domains", 0, "", 1, {false, false, false, true}, 24, 0x177},
    {29, "TrustedDNSServers", "Trusted DNS Servers", 0, "", 1, {false, false, false, true}, 24, 0x177},
    {30, "TrustedHttpsServerList", "Trusted Servers @ https://<server>[:<port>]",
     0, "", 1, {false, false, false, true}, 24, 0x177},
    {31, "DisableUntrustedInterfaces", "Disable interfaces without trusted server connectivity while in trusted network",
     6, "false", 1, {false, false, false, true}, 24, 0x77},
    {32, "AlwaysOn", "Always on", 6, "false", 1, {false, false, false, true}, 24, 0x67},
    {33, "ConnectFailurePolicy", "Connect failure policy",
     3, "Closed", 1, {false, false, false, true}, 32, 0x67},
    {34, "AllowCaptivePortalRemediation", "Allow captive portal remediation",
     6, "false", 1, {false, false, false, true}, 33, 0x67},
    {35, "CaptivePortalRemediationTimeout", "Captive portal remediation timeout",
     0, "5", 1, {false, false, false, true}, 34, 0x67},
    {36, "ApplyLastVPNLocalResourceRules", "Apply last VPN local resource rules",
     6, "false", 1, {false, false, false, true}, 33, 0x67},
    {37, "AllowVPNDisconnect", "Allow VPN disconnect", 6, "true", 1, {false, false, false, true}, 32, 0x67},
    {38, "AllowedHosts", "Allowed hosts with VPN disconnected during Always On",
     0, "", 1, {false, false, false, true}, 32, 0x67},
    {39, "EnableScripting", "Enable scripting", 6, "false", 0, {false, false, true, true}, 62, 0x27f},
    {40, "TerminateScriptOnNextEvent", "TerminateScriptOnNextEvent",
     6, "false", 0, {false, false, false, true}, 39, 0x27f},
    {41, "EnablePostSBLOnConnectScript", "EnablePostSBLOnConnectScript",
     6, "true", 0, {false, false, false, true}, 39, 0x7},
    {42, "AutomaticCertSelection", "Enable automatic certificate selection",
     6, "true", 0, {false, false, true, false}, 62, 0x7},
    {43, "RetainVpnOnLogoff", "Retain VPN on logoff", 6, "false", 1, {false, false, false, true}, 62, 0x67},
    {44, "UserEnforcement", "User Enforcement", 3, "SameUserOnly", 1, {false, false, false, true}, 43, 0x67},
    {45, "DeviceLockRequired", "Device Lock Required", 6, "false", 1, {false, false, false, true}, 62, 0x8},
    {46, "DeviceLockMaximumTimeoutMinutes", "Maximum Timeout Minutes",
     0, "0", 1, {false, false, false, true}, 45, 0x8},
    {47, "DeviceLockMinimumPasswordLength", "Minimum Password Length",
     0, "0", 1, {false, false, false, true}, 45, 0x8},
    {48, "DeviceLockPasswordComplexity", "Password Complexity",
     3, "", 1, {false, false, false, true}, 45, 0x8},
    {49, "EnableAutomaticServerSelection", "Enable automatic VPN server selection",
     6, "false", 2, {false, false, true, true}, 62, 0x77},
    {50, "AutoServerSelectionImprovement", "Performance Improvement Threshold",
     0, "20", 1, {false, false, false, true}, 49, 0x67},
    {51, "AutoServerSelectionSuspendTime", "Suspension Time Threshold",
     0, "4", 1, {false, false, false, true}, 49, 0x67},
    {52, "AuthenticationTimeout", "Authentication Timeout",
     0, "30", 1, {false, false, false, false}, 62, 0x3ff},
    {53, "SafeWordSofTokenIntegration", "Use SafeWord SofToken PIN to get password",
     6, "false", 2, {false, false, true, false}, 62, 0x7},
    {54, "AllowIPsecOverSSL", "Allow IPsec over SSL", 6, "false", 1, {false, false, false, true}, 62, 0x7},
    {55, "ClearSmartcardPin", "Do not remember SmartCard PIN",
     6, "true", 1, {false, false, true, true}, 62, 0x7},
    {56, "IPProtocolSupport", "Supported IP Protocols",
     3, "IPv4,IPv6", 1, {false, false, false, false}, 62, 0x3ff},
    {57, "CaptivePortalRemediationBrowserFailover", "Allow user to remediate captive portal via external browser",
     6, "false", 1, {false, false, false, false}, 62, 0x67},
    {58, "AllowManualHostInput", "Allow user to add VPN host",
     6, "true", 1, {false, false, false, false}, 62, 0x3ff},
    {59, "BlockUntrustedServers", "Block connections to untrusted servers",
     6, "true", 0, {true, true, true, false}, 62, 0x3ff},
    {60, "PublicProxyServerAddress", "Public Proxy Server Address",
     0, "", 1, {true, true, true, false}, 20, 0x27f},
    {61, "CertificatePinning", "Certificate Pinning", 6, "false", 1, {false, false, false, true}, 62, 0x77},
    {62, "UnknownPreference", nullptr, 5, nullptr, 2, {false, false, true, false}, 62, 0x3ff},
};

// Kept apart from the rows because only combo rows have options. In each pair the label comes
// first and the value that getPreferenceValue answers second; the order of the pairs is compared
// too.
struct GoldenOptions
{
    int id;
    std::vector<std::pair<std::string, std::string>> labelToValue;
};

// Label and value can differ even in case only, as PIN and pin do in row 48. A row without an
// entry here is expected to have no options at all.
const GoldenOptions kGoldenOptions[] = {
    {2, {{"All", "All"}, {"Machine", "Machine"}, {"User", "User"}}},
    {3, {{"All", "All"}, {"System", "System"}, {"Login", "Login"}}},
    {4, {{"All", "All"}, {"Machine", "Machine"}, {"User", "User"}}},
    {11, {{"Do not reconnect", "DisconnectOnSuspend"}, {"Reconnect", "ReconnectAfterResume"}}},
    {15, {{"Automatic", "Automatic"}, {"Software Token", "SoftwareToken"},
          {"Hardware Token", "HardwareToken"}}},
    {16, {{"Single Logon", "SingleLogon"}, {"Single Local Logon", "SingleLocalLogon"},
          {"Single Logon No Remote", "SingleLogonNoRemote"}}},
    {17, {{"Local Users Only", "LocalUsersOnly"}, {"Allow Remote Users", "AllowRemoteUsers"}}},
    {18, {{"Single Logon", "SingleLogon"}, {"Single Local Logon", "SingleLocalLogon"},
          {"Single Logon No Remote", "SingleLogonNoRemote"}}},
    {19, {{"Local Users Only", "LocalUsersOnly"}, {"Allow Remote Users", "AllowRemoteUsers"}}},
    {20, {{"Native", "Native"}, {"Ignore Proxy", "IgnoreProxy"}, {"Override", "Override"}}},
    {22, {{"Automatic", "Automatic"}, {"Disable", "Disable"}, {"Override", "Override"}}},
    {25, {{"Connect", "Connect"}, {"Pause", "Pause"}, {"Disconnect", "Disconnect"},
          {"Do nothing", "DoNothing"}}},
    {26, {{"Connect", "Connect"}, {"Do nothing", "DoNothing"}}},
    {33, {{"Open", "Open"}, {"Closed", "Closed"}}},
    {44, {{"Same user only", "SameUserOnly"}, {"Any user", "AnyUser"}}},
    {48, {{"alpha", "alpha"}, {"PIN", "pin"}, {"strong", "strong"}}},
    {56, {{"IPv4", "IPv4"}, {"IPv6", "IPv6"}, {"IPv4,IPv6", "IPv4,IPv6"}, {"IPv6,IPv4", "IPv6,IPv4"}}},
};

// Puts quotes around real text and leaves null bare, so a null pointer, an empty string and the
// word null give three different results. It also avoids building a std::string from a null
// pointer.
std::string textOrNull(const char* text)
{
    return text != nullptr ? "\"" + std::string(text) + "\"" : "null";
}

TEST(PreferenceTable, EveryRowMatchesTheGoldenTable)
{
    // 62 + 1 gives 63 rows with the last one included. The check is fatal because the loop uses
    // the same index for both tables.
    ASSERT_EQ(std::size(kGoldenRows), static_cast<size_t>(UnknownPreference) + 1);
    for (size_t i = 0; i < std::size(kGoldenRows); ++i) {
        const GoldenRow& want = kGoldenRows[i];
        const PreferenceBase::DefaultPreference& row = PreferenceBase::sm_defaultPreferences[i];
        SCOPED_TRACE(want.name);
        // Checks the expected rows themselves, so that a misplaced one is reported directly.
        EXPECT_EQ(want.id, static_cast<int>(i));
        EXPECT_EQ(static_cast<int>(row.id), want.id);
        EXPECT_EQ(textOrNull(row.name), textOrNull(want.name));
        EXPECT_EQ(textOrNull(row.description), textOrNull(want.description));
        EXPECT_EQ(static_cast<int>(row.promptType), want.promptType);
        EXPECT_EQ(textOrNull(row.defaultValue), textOrNull(want.defaultValue));
        EXPECT_EQ(static_cast<int>(row.scope), want.scope);
        for (unsigned int a = 0; a < PreferenceBase::NUM_PREFERENCE_ATTRIBUTES; ++a) {
            EXPECT_EQ(row.attributes[a], want.flags[a]) << PreferenceBase::sm_attributeStrs[a];
        }
        EXPECT_EQ(static_cast<int>(row.parent), want.parent);
        EXPECT_EQ(row.platformMask, want.platformMask);

        std::vector<std::pair<std::string, std::string>> expectedOptions;
        // If no entry has this id the list stays empty, which then demands an optionCount of 0.
        for (const GoldenOptions& options : kGoldenOptions) {
            if (options.id == want.id) {
                expectedOptions = options.labelToValue;
            }
        }
        // Fatal because the loops below use optionCount as the limit for indexing the two option
        // arrays.
        ASSERT_LE(row.optionCount, PreferenceBase::MAX_PREFERENCE_OPTIONS);
        std::vector<std::pair<std::string, std::string>> options;
        for (unsigned int k = 0; k < row.optionCount; ++k) {
            options.emplace_back(row.optionLabels[k] != nullptr ? row.optionLabels[k] : "(null)",
                                 row.optionValues[k] != nullptr ? row.optionValues[k] : "(null)");
        }
        EXPECT_EQ(options, expectedOptions);
        // Slots after the count must be null, so an option added without raising optionCount is
        // caught.
        for (unsigned int k = row.optionCount; k < PreferenceBase::MAX_PREFERENCE_OPTIONS; ++k) {
            EXPECT_EQ(row.optionLabels[k], nullptr) << k;
            EXPECT_EQ(row.optionValues[k], nullptr) << k;
        }
    }
}

// Follows each valid row upwards until it reaches a top-level one. Every step must land on a valid
// row, since a set refuses a child whose parent has not been added, and such a child could never
// go in.
TEST(PreferenceTable, ValidChildrenHaveValidTopLevelAncestors)
{
    for (int i = 0; i < UnknownPreference; ++i) {
        PreferenceId id = static_cast<PreferenceId>(i);
        if (!PreferenceBase::isValidPreference(id)) continue;
        // Ends the walk after ten steps if parents form a cycle, and the check after the loop then
        // fails. The longest valid chain, from 35 through 34, 33 and 32 to 24, needs four.
        int guard = 0;
        while (!PreferenceBase::isParentPreference(id) && guard++ < 10) {
            id = PreferenceBase::getParentId(id);
            ASSERT_TRUE(PreferenceBase::isValidPreference(id)) << "row " << i;
        }
        EXPECT_TRUE(PreferenceBase::isParentPreference(id)) << "row " << i;
    }
}

// The id is an int so that a number outside the table, such as 70, can be listed beside the named
// ones.
struct LookupCase
{
    int id;
    const char* name;
    int scope;
    int parent;
    bool topLevel;
};

TEST(PreferenceTable, StaticLookups)
{
    // Ids of other platforms, the last id and numbers beyond the table all get the same answers:
    // the name UnknownPreference, scope 2, parent 62 and not top level.
    // EnablePostSBLOnConnectScript has parent 39 in its row, yet 62 is returned here. A parent of
    // 62 therefore does not prove that a row is top level; isParentPreference tells the two cases
    // apart.
    const LookupCase cases[] = {
        {ServiceDisable, "ServiceDisable", 0, 62, true},
        {CertificateStore, "UnknownPreference", 2, 62, false},  // other platforms
        {AutoReconnectBehavior, "AutoReconnectBehavior", 0, 10, false},
        {AutomaticVPNPolicy, "AutomaticVPNPolicy", 1, 62, true},
        {TrustedNetworkPolicy, "TrustedNetworkPolicy", 1, 24, false},
        {CaptivePortalRemediationTimeout, "CaptivePortalRemediationTimeout", 1, 34, false},
        {EnablePostSBLOnConnectScript, "UnknownPreference", 2, 62, false},
        {DeviceLockMaximumTimeoutMinutes, "UnknownPreference", 2, 62, false},
        {PublicProxyServerAddress, "PublicProxyServerAddress", 1, 20, false},
        {UnknownPreference, "UnknownPreference", 2, 62, false},
        {70, "UnknownPreference", 2, 62, false},
    };
    for (const auto& c : cases) {
        const auto id = static_cast<PreferenceId>(c.id);
        EXPECT_EQ(PreferenceBase::getPreferenceNameFromId(id), c.name) << c.id;
        EXPECT_EQ(PreferenceBase::getPreferenceScopeFromId(id), c.scope) << c.id;
        EXPECT_EQ(PreferenceBase::getParentId(id), c.parent) << c.id;
        EXPECT_EQ(PreferenceBase::isParentPreference(id), c.topLevel) << c.id;
    }
}

// A name can resolve to an id that cannot be created on this platform, so callers must still check
// the id or the created pointer. Case and trailing spaces count. The last row's own name gives
// UnknownPreference, so the result cannot tell it from a name that does not exist.
TEST(PreferenceTable, NameLookupIsExactAndIgnoresPlatform)
{
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName("CertificateStore"), CertificateStore);
    EXPECT_EQ(PreferenceBase::createPreferenceFromId(CertificateStore), nullptr);
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName("servicedisable"), UnknownPreference);
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName(""), UnknownPreference);
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName("UnknownPreference"), UnknownPreference);
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName("ServiceDisable "), UnknownPreference);
}

TEST(PreferenceTable, AttributeNames)
{
    // Position in this array is the attribute's number, 0 to 3, the same order that the flag
    // arrays in this file use.
    const char* names[] = {"Available", "UserControllable", "UserControlAllowed",
                           "PostAuthVerification"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(PreferenceBase::getAttributeIdFromName(names[i]), i);
        EXPECT_EQ(PreferenceBase::getAttributeNameFromId(static_cast<PreferenceAttribute>(i)),
                  names[i]);
    }
    EXPECT_EQ(PreferenceBase::getAttributeIdFromName("available"), UnknownPreferenceAttribute);
    EXPECT_EQ(PreferenceBase::getAttributeNameFromId(UnknownPreferenceAttribute),
              "UnknownAttribute");
}

// Here value is what getPreferenceValue answers, not the label that a combo stores, and flags is
// indexed by attribute id.
struct DefaultCase
{
    PreferenceId id;
    const char* value;
    PromptType type;
    bool flags[4];
};

TEST(PreferenceTable, CreatedPreferencesCarryRowDefaults)
{
    const DefaultCase cases[] = {
        {ServiceDisable, "false", Prompt_Checkbox, {false, false, false, false}},
        {AutoConnectOnStart, "false", Prompt_Checkbox, {true, true, true, false}},
        {MinimizeOnConnect, "true", Prompt_Checkbox, {true, true, true, false}},
        {AutoReconnectBehavior, "ReconnectAfterResume", Prompt_Combo, {false, false, true, true}},
        {ProxySettings, "Native", Prompt_Combo, {true, true, true, false}},
        {TrustedNetworkPolicy, "Disconnect", Prompt_Combo, {false, false, false, true}},
        {CaptivePortalRemediationTimeout, "5", Prompt_Input, {false, false, false, true}},
        {AuthenticationTimeout, "30", Prompt_Input, {false, false, false, false}},
        {IPProtocolSupport, "IPv4,IPv6", Prompt_Combo, {false, false, false, false}},
        {PublicProxyServerAddress, "", Prompt_Input, {true, true, true, false}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Preference> p(PreferenceBase::createPreferenceFromId(c.id));
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(p->getPreferenceId(), c.id);
        EXPECT_EQ(p->getPreferenceValue(), c.value) << c.id;
        ASSERT_NE(p->getPromptEntry(), nullptr);
        EXPECT_EQ(p->getPromptEntry()->getPromptType(), c.type);
        EXPECT_EQ(p->getPromptEntry()->getPromptName(),
                  PreferenceBase::getPreferenceNameFromId(c.id));
        EXPECT_EQ(p->getPreferenceScope(), PreferenceBase::getPreferenceScopeFromId(c.id));
        // Creating by id links nothing, even for a row that has a parent. That happens when a set
        // adds the preference or addChildPreference is called.
        EXPECT_TRUE(p->getChildren().empty());
        for (int a = 0; a < 4; ++a) {
            EXPECT_EQ(p->getPreferenceAttribute(static_cast<PreferenceAttribute>(a)), c.flags[a])
                << c.id << " attribute " << a;
        }
    }
}

// The prompt entry keeps the label Reconnect, and getPreferenceValue maps it to
// ReconnectAfterResume. Setting accepts either form, so the label "Do not reconnect" and the value
// DisconnectOnSuspend lead to the same state.
TEST(PreferenceTable, ComboBoxStoresLabelAndAnswersValue)
{
    std::unique_ptr<Preference> p(PreferenceBase::createPreferenceFromId(AutoReconnectBehavior));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getPromptEntry()->getValue(), "Reconnect");
    EXPECT_EQ(p->getPreferenceValue(), "ReconnectAfterResume");
    const std::list<std::string> labels = {"Do not reconnect", "Reconnect"};
    EXPECT_EQ(p->getPromptEntry()->getValueOptions(), labels);

    EXPECT_TRUE(p->setPreferenceValue("DisconnectOnSuspend"));
    EXPECT_EQ(p->getPreferenceValue(), "DisconnectOnSuspend");
    EXPECT_TRUE(p->setPreferenceValue("Reconnect"));
    EXPECT_EQ(p->getPreferenceValue(), "ReconnectAfterResume");
    EXPECT_TRUE(p->setPreferenceValue("Do not reconnect"));
    EXPECT_EQ(p->getPreferenceValue(), "DisconnectOnSuspend");

    // Matching is exact: wrong case, empty text and a trailing space are refused, and the earlier
    // value stays.
    for (const char* bad : {"disconnectonsuspend", "", "true", "ReconnectAfterResume "}) {
        EXPECT_FALSE(p->setPreferenceValue(bad)) << bad;
        EXPECT_EQ(p->getPreferenceValue(), "DisconnectOnSuspend");
    }
}

// Only the exact lower-case words are taken. A refused value leaves the earlier one in place, so
// the return value is the only sign of the failure here.
TEST(PreferenceTable, CheckboxAcceptsOnlyTrueAndFalse)
{
    std::unique_ptr<Preference> p(PreferenceBase::createPreferenceFromId(LocalLanAccess));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->setPreferenceValue("true"));
    EXPECT_EQ(p->getPreferenceValue(), "true");
    for (const char* bad : {"TRUE", "1", "yes", ""}) {
        EXPECT_FALSE(p->setPreferenceValue(bad)) << bad;
    }
    EXPECT_EQ(p->getPreferenceValue(), "true");
}

// An input preference has no option list to match against, so text is stored as given. The empty
// string counts as a value and replaces the old one.
TEST(PreferenceTable, TextPreferenceAcceptsAnyText)
{
    std::unique_ptr<Preference> p(PreferenceBase::createPreferenceFromId(TrustedDNSDomains));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->setPreferenceValue("a.example,b.example"));
    EXPECT_EQ(p->getPreferenceValue(), "a.example,b.example");
    EXPECT_TRUE(p->setPreferenceValue(""));
    EXPECT_EQ(p->getPreferenceValue(), "");
}

TEST(PreferenceTable, DeepCopyCopiesStateButNotChildren)
{
    std::unique_ptr<Preference> parent(PreferenceBase::createPreferenceFromId(AutoReconnect));
    std::unique_ptr<Preference> child(
        PreferenceBase::createPreferenceFromId(AutoReconnectBehavior));
    parent->addChildPreference(child.get());
    parent->setPreferenceValue("false");
    parent->setPreferenceAttribute(Available, true);

    std::unique_ptr<Preference> copy(PreferenceBase::createPreferenceFromId(ServiceDisable));
    // Linking does not pass on ownership: the same child hangs under parent and copy while its
    // unique_ptr alone frees it.
    copy->addChildPreference(child.get());
    // Takes over id, value, attributes and scope, but makes a separate prompt entry and leaves the
    // child list empty, dropping even the child linked just before. A caller that copies a whole
    // tree has to link the copied children itself.
    copy->deepCopy(*parent);
    EXPECT_EQ(copy->getPreferenceId(), AutoReconnect);
    EXPECT_EQ(copy->getPreferenceValue(), "false");
    EXPECT_TRUE(copy->getPreferenceAttribute(Available));
    EXPECT_EQ(copy->getPreferenceScope(), parent->getPreferenceScope());
    EXPECT_TRUE(copy->getChildren().empty());
    EXPECT_NE(copy->getPromptEntry(), parent->getPromptEntry());
    // Copying onto itself must keep the value, so the old state may not be cleared before it is
    // read.
    copy->deepCopy(*copy);
    EXPECT_EQ(copy->getPreferenceValue(), "false");
}

TEST(PreferenceTable, ChildListAddAndRemoveEveryOccurrence)
{
    std::unique_ptr<Preference> parent(PreferenceBase::createPreferenceFromId(AutoReconnect));
    std::unique_ptr<Preference> child(
        PreferenceBase::createPreferenceFromId(AutoReconnectBehavior));
    // Adding does not look for duplicates, so the list holds the child twice. One removal takes
    // out both, which leaves no pointer to it behind.
    parent->addChildPreference(child.get());
    parent->addChildPreference(child.get());
    EXPECT_EQ(parent->getChildren().size(), 2u);
    parent->removeChildPreference(child.get());
    EXPECT_TRUE(parent->getChildren().empty());

    // The constructor with a parent links the new preference.
    Preference linked(AutoReconnectBehavior, "Upon waking from sleep mode:", Prompt_Input, "x",
                      nullptr, parent.get());
    // linked is declared after parent and so is destroyed first; it is taken off the list at the
    // end so that parent does not keep a pointer to a dead object.
    ASSERT_EQ(parent->getChildren().size(), 1u);
    EXPECT_EQ(parent->getChildren().front(), &linked);
    parent->removeChildPreference(&linked);
}

class PreferenceAttributeLogTest : public CapturedLogTest {};

TEST_F(PreferenceAttributeLogTest, AttributeOutOfRangeIsLoggedAndIgnored)
{
    // Called in the body because this fixture adds no set-up of its own.
    startLog();
    std::unique_ptr<Preference> p(PreferenceBase::createPreferenceFromId(AuthenticationTimeout));
    // This id is not one of the four attributes, so the write must change none of them and the
    // read gives false. AuthenticationTimeout suits the test because its flags all start as false,
    // which makes a stray write visible.
    p->setPreferenceAttribute(UnknownPreferenceAttribute, true);
    EXPECT_FALSE(p->getPreferenceAttribute(UnknownPreferenceAttribute));
    for (int a = 0; a < 4; ++a) {
        EXPECT_FALSE(p->getPreferenceAttribute(static_cast<PreferenceAttribute>(a)));
    }
    EXPECT_TRUE(logged("setPreferenceAttribute"));
    EXPECT_TRUE(logged("getPreferenceAttribute"));
}

}  // namespace
