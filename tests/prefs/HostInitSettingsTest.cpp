// Client-initialisation sections: the handlers, read from real profile XML through the XML
// layer, the trusted server list, and the merge of several profiles' sections.
#include "common/CStringUtils.h"
#include "common/LogTestSupport.h"
#include "prefs/HostInitSettings.h"
#include "prefs/XmlMgr.h"
#include "prefs/XmlParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

// Feeds the "ClientInitialization" section of a profile to a HostInitSettings in the
// order the profile reader uses: start, attributes, (repeated start + trimmed text), end;
// children of the server and pin lists are reported under the list's name; the elements
// the reader tracks itself get no handler calls.
class SectionFeeder : public XmlMgr
{
public:
    // Keeps a reference, so the settings object must outlive the feeder. The feeder itself holds
    // just the parse state: open elements, their text and the current list.
    explicit SectionFeeder(HostInitSettings& settings) : m_settings(settings) {}

    // Name and text slot are pushed before the first early return, so that endElement can pop one
    // of both for each element, whether or not the element is forwarded.
    void addElement(const std::string& name) override
    {
        m_stack.push_back(name);
        m_texts.emplace_back();
        if (name == "ClientInitialization") {
            m_inSection = true;
            return;
        }
        if (!m_inSection) return;
        // The list element itself is not forwarded. Its name is remembered, and its children then
        // reach the settings under that name: a HostAddress inside BackupServerList starts as
        // "BackupServerList".
        if (isList(name)) {
            m_list = name;
            return;
        }
        m_settings.setActiveElement(reported(name));
    }
    // Attributes belong to the innermost open element, the top of the stack. The settings get them
    // after setActiveElement for that element and before its text, so a grant is decided before
    // the value is known.
    void addAttribute(const std::string& name, const std::string& value) override
    {
        if (!m_inSection || m_stack.empty() || isTracked(m_stack.back())) return;
        // The Subject and Issuer of a Pin stop here; a pin reaches the settings as its text alone.
        if (m_list == "CertificatePinList") return;
        m_settings.setAttribute(name, value);
    }
    // Text is appended because an element with children gets it in pieces: for AutoReconnect,
    // "true" with a line break before the child and more white space after it. Trimming in
    // endElement leaves "true".
    void setElementValue(const std::string& text) override
    {
        if (!m_texts.empty()) m_texts.back() += text;
    }
    void endElement(const std::string& name) override
    {
        // The text has to be taken before the pop, which removes the slot. Both pops are guarded,
        // so an unmatched end does not touch an empty vector.
        const std::string text = m_texts.empty() ? std::string() : trim(m_texts.back());
        if (!m_texts.empty()) m_texts.pop_back();
        if (!m_stack.empty()) m_stack.pop_back();
        if (name == "ClientInitialization") {
            m_inSection = false;
            return;
        }
        if (!m_inSection) return;
        if (isList(name)) {
            m_list.clear();
            return;
        }
        // Elements with empty or blank text get no value call. PPPExclusionServerIP in the real
        // profile section is such a case: it is started and ended without a value.
        if (!text.empty()) {
            // The element is named again because its children may have become the active element
            // since its start. AutoReconnect's own text is delivered after AutoReconnectBehavior
            // has ended, so without this call "true" would go to the child.
            m_settings.setActiveElement(reported(name));
            m_settings.setActiveElementValue(text);
        }
        // The end is reported with the element's own name, not the list's: a child of
        // BackupServerList starts as "BackupServerList" but ends as "HostAddress".
        if (!isTracked(name)) m_settings.setEndElement(name);
    }

private:
    // TrustedHttpsServerList is left out on purpose of the mapping: its Address, Port and
    // CertificateHash children must arrive under their own names, or the settings could not tell
    // them apart.
    static bool isList(const std::string& n)
    {
        return n == "BackupServerList" || n == "LoadBalancingServerList" ||
               n == "CertificatePinList";
    }
    // Contains the three names of isList as well. For a name in this set, attributes are dropped
    // and no end is reported. The set is static, so it is built once.
    static bool isTracked(const std::string& n)
    {
        static const std::set<std::string> tracked = {
            "ClientInitialization", "HostEntry", "BackupServerList", "LoadBalancingServerList",
            "CertificatePinList", "MobileHostEntryInfo", "AlwaysConnectDomainList",
            "NeverConnectDomainList", "ConnectIfNeededDomainList"};
        return tracked.count(n) != 0;
    }
    std::string reported(const std::string& name) const { return m_list.empty() ? name : m_list; }
    static std::string trim(const std::string& s)
    {
        return CStringUtils::removeLeadingAndTrailingWhitespacesA(s);
    }

    // Not owned; it is the object the calling test goes on to examine.
    HostInitSettings& m_settings;
    // Names of the open elements, innermost last; pushed and popped together with m_texts.
    std::vector<std::string> m_stack;
    std::vector<std::string> m_texts;  // text collected per open element
    // Name of the list being read, empty outside a list. It holds one name, so it suits lists that
    // are not nested in each other.
    std::string m_list;
    // False until ClientInitialization starts and again after it ends, which keeps the root
    // element and its white space away from the settings.
    bool m_inSection = false;
};

// The section is pasted in as it is, so it must be well-formed XML with special characters
// escaped, as in "kept &amp; sound". An empty section gives a ClientInitialization element without
// children.
std::string clientInitProfile(const std::string& section)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<QuellaportProfile>\n<ClientInitialization>\n" +
           section + "\n</ClientInitialization>\n</QuellaportProfile>\n";
}

// Parser and feeder live for one call while the settings live on, so reading twice into one object
// adds the second section to the first. The tests take 0 as success and check it before looking at
// values.
long read(HostInitSettings& settings, const std::string& section)
{
    SectionFeeder feeder(settings);
    XmlParser parser(&feeder);
    return parser.parseXml(clientInitProfile(section));
}

// Goes through getPreferenceInfo, so it makes the whole set of an object that so far kept just its
// changes. Tests about the shared defaults use compareValue instead. "<missing>" makes an absent
// preference fail a comparison instead of dereferencing null.
std::string value(HostInitSettings& s, PreferenceId id)
{
    Preference* p = nullptr;
    if (!s.getPreferenceInfo()->getPreference(id, p)) return "<missing>";
    return p->getPreferenceValue();
}

// Asks the settings directly and not through getPreferenceInfo, unlike value and topLevel.
bool flag(HostInitSettings& s, PreferenceId id, PreferenceAttribute a)
{
    return s.isEnabled(id, a);
}

// Ids of the outermost preferences in list order. Children are not in this list, which is why it
// is shorter than countPreferences: 22 ids against 43 preferences in the first test.
std::vector<int> topLevel(HostInitSettings& s)
{
    std::vector<int> out;
    for (auto* p : s.getPreferenceInfo()->getListPreferences()) out.push_back(p->getPreferenceId());
    return out;
}

class HostInitSettingsTest : public CapturedLogTest
{
protected:
    // The tests of this fixture look for messages with logged and countLogged, so the log is
    // started before their bodies run. The two SecureTNDServerList tests need no log and use plain
    // TEST.
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
};

TEST_F(HostInitSettingsTest, ProfileOrderComesFirstThenDefaults)
{
    HostInitSettings s;
    ASSERT_EQ(read(s, "<AutoReconnect>false</AutoReconnect><LocalLanAccess>true</LocalLanAccess>"),
              0);
    EXPECT_EQ(value(s, AutoReconnect), "false");
    EXPECT_EQ(value(s, LocalLanAccess), "true");
    // Neither element carries an attribute, so having been given a value in the profile is enough
    // to be Available here.
    EXPECT_TRUE(flag(s, AutoReconnect, Available));
    EXPECT_TRUE(flag(s, LocalLanAccess, Available));
    // 10 and 8 come first, in the order the section names them and not in the order of their ids.
    // The untouched preferences follow in ascending order from 0 to 61.
    EXPECT_EQ(topLevel(s), (std::vector<int>{10, 8, 0, 3, 5, 6, 7, 9, 14, 20, 21, 22, 24, 39, 43,
                                             49, 52, 56, 57, 58, 59, 61}));
    EXPECT_EQ(s.getPreferenceInfo()->countPreferences(), 43u);
}

// A real profile section read through the XML layer: values, attributes, lists, trusted
// servers and elements that are no preference here.
TEST_F(HostInitSettingsTest, RealProfileSection)
{
    // Mixes the cases a reader has to tell apart: plain values, attributes, values with children,
    // lists, an element without text, names that are no preference on this platform and one that
    // is unknown. An element's position matters, because the order of the top-level list is
    // checked below.
    const std::string section = R"(
    <UseStartBeforeLogon UserControllable="true">false</UseStartBeforeLogon>
    <AutomaticCertSelection UserControllable="true">true</AutomaticCertSelection>
    <ShowPreConnectMessage>false</ShowPreConnectMessage>
    <CertificateStoreMac>Login</CertificateStoreMac>
    <ProxySettings>Override</ProxySettings>
    <PublicProxyServerAddress>proxy.example.com:8080</PublicProxyServerAddress>
    <AllowLocalProxyConnections>false</AllowLocalProxyConnections>
    <AuthenticationTimeout>45</AuthenticationTimeout>
    <AutoConnectOnStart UserControllable="false">true</AutoConnectOnStart>
    <MinimizeOnConnect UserControllable="true">true</MinimizeOnConnect>
    <LocalLanAccess UserControllable="true">false</LocalLanAccess>
    <AutoReconnect UserControllable="false">true
        <AutoReconnectBehavior UserControllable="false">DisconnectOnSuspend</AutoReconnectBehavior>
    </AutoReconnect>
    <AutoUpdate UserControllable="false">true</AutoUpdate>
    <RSASecurIDIntegration UserControllable="false">Automatic</RSASecurIDIntegration>
    <WindowsLogonEnforcement>SingleLocalLogon</WindowsLogonEnforcement>
    <AutomaticVPNPolicy>true
        <TrustedDNSDomains>corp.example.com</TrustedDNSDomains>
        <TrustedDNSServers>10.0.0.53</TrustedDNSServers>
        <TrustedNetworkPolicy>Pause</TrustedNetworkPolicy>
        <UntrustedNetworkPolicy>Connect</UntrustedNetworkPolicy>
        <TrustedHttpsServerList>
            <TrustedHttpsServer>
                <Address>tnd.example.com</Address>
                <Port>8443</Port>
                <CertificateHash>AB12CD</CertificateHash>
            </TrustedHttpsServer>
        </TrustedHttpsServerList>
        <AlwaysOn>true
            <ConnectFailurePolicy>Open
                <AllowCaptivePortalRemediation>true
                    <CaptivePortalRemediationTimeout>7</CaptivePortalRemediationTimeout>
                </AllowCaptivePortalRemediation>
            </ConnectFailurePolicy>
            <AllowVPNDisconnect>false</AllowVPNDisconnect>
        </AlwaysOn>
    </AutomaticVPNPolicy>
    <BackupServerList>
        <HostAddress>backup1.example.com</HostAddress>
        <HostAddress>backup2.example.com</HostAddress>
    </BackupServerList>
    <CertificatePinList>
        <Pin Subject="vpn.example.com" Issuer="Example CA">pin-sha256:AAAA</Pin>
    </CertificatePinList>
    <PPPExclusion UserControllable="false">Disable
        <PPPExclusionServerIP UserControllable="false"></PPPExclusionServerIP>
    </PPPExclusion>
    <EnableScripting UserControllable="false">false</EnableScripting>
    <CustomSetting>kept &amp; sound</CustomSetting>)";

    HostInitSettings s;
    ASSERT_EQ(read(s, section), 0);

    // One row gives the value and two of the attributes expected after the whole section has been
    // read.
    struct Expect
    {
        PreferenceId id;
        const char* value;
        bool available;
        bool userControllable;
    };
    // ProxySettings has no attribute in the section, so its user control comes from its default,
    // while ShowPreConnectMessage ends without it. TrustedHttpsServerList has a value but is not
    // Available. ServiceDisable does not occur in the section and shows its default.
    const Expect expected[] = {
        {ShowPreConnectMessage, "false", true, false},
        {CertificateStoreMac, "Login", true, false},
        {ProxySettings, "Override", true, true},
        {PublicProxyServerAddress, "proxy.example.com:8080", true, true},
        {AllowLocalProxyConnections, "false", true, false},
        {AuthenticationTimeout, "45", true, false},
        {AutoConnectOnStart, "true", true, false},
        {MinimizeOnConnect, "true", true, true},
        {LocalLanAccess, "false", true, true},
        {AutoReconnect, "true", true, false},
        {AutoReconnectBehavior, "DisconnectOnSuspend", true, false},
        {AutoUpdate, "true", true, false},
        {AutomaticVPNPolicy, "true", true, false},
        {TrustedDNSDomains, "corp.example.com", true, false},
        {TrustedDNSServers, "10.0.0.53", true, false},
        {TrustedNetworkPolicy, "Pause", true, false},
        {UntrustedNetworkPolicy, "Connect", true, false},
        {TrustedHttpsServerList, "tnd.example.com!8443!AB12CD", false, false},
        {AlwaysOn, "true", true, false},
        {ConnectFailurePolicy, "Open", true, false},
        {AllowCaptivePortalRemediation, "true", true, false},
        {CaptivePortalRemediationTimeout, "7", true, false},
        {AllowVPNDisconnect, "false", true, false},
        {PPPExclusion, "Disable", true, false},
        {EnableScripting, "false", true, false},
        {ServiceDisable, "false", false, false},
        {BlockUntrustedServers, "true", true, true},  // untouched row defaults
    };
    for (const auto& e : expected) {
        // The name is added to the failure text because the value alone, often "true" or "false",
        // would not show which row failed.
        EXPECT_EQ(value(s, e.id), e.value) << PreferenceBase::getPreferenceNameFromId(e.id);
        EXPECT_EQ(flag(s, e.id, Available), e.available)
            << PreferenceBase::getPreferenceNameFromId(e.id);
        EXPECT_EQ(flag(s, e.id, UserControllable), e.userControllable)
            << PreferenceBase::getPreferenceNameFromId(e.id);
    }
    // The first thirteen ids follow the order of the section, starting with 5 and 3; the nine
    // untouched ones follow in ascending order from 0 to 61. Nested elements such as
    // AutoReconnectBehavior add no id here.
    EXPECT_EQ(topLevel(s), (std::vector<int>{5, 3, 20, 21, 52, 6, 7, 8, 10, 14, 24, 22, 39, 0, 9,
                                             43, 49, 56, 57, 58, 59, 61}));

    EXPECT_EQ(s.getBackupServers(),
              (std::list<std::string>{"backup1.example.com", "backup2.example.com"}));
    // Just the text of the Pin element is expected, since the feeder holds back its attributes.
    EXPECT_EQ(s.getCertificatePins(), (std::list<std::string>{"pin-sha256:AAAA"}));
    // Reading one trusted HTTPS server is enough to turn secure detection on; there is no separate
    // switch for it in the section.
    EXPECT_TRUE(s.isEnabledSecureTND());
    EXPECT_TRUE(s.isTNDRulesConfigured());

    const NVAttributes& pairs = s.getNVAttributes();
    // The XML layer has already turned the escaped ampersand into "&" when the text reaches the
    // settings.
    EXPECT_EQ(pairs.getAttributeValue("CustomSetting"), "kept & sound");
    EXPECT_EQ(pairs.getAttributeValue("UseStartBeforeLogon"), "false");  // other platforms
    EXPECT_EQ(pairs.getAttributeValue("AutomaticCertSelection"), "true");
    EXPECT_EQ(pairs.getAttributeValue("RSASecurIDIntegration"), "Automatic");
    EXPECT_EQ(pairs.getAttributeValue("WindowsLogonEnforcement"), "SingleLocalLogon");
    // An element handled as a preference must not appear a second time among the pairs.
    EXPECT_FALSE(pairs.hasAttribute("AutoReconnect"));
}

// Shows that a grant of user control is judged at the moment its attribute arrives, against the
// UserControlAllowed state the preference has then.
TEST_F(HostInitSettingsTest, UserControlNeedsUserControlAllowed)
{
    HostInitSettings s;
    // UserControllable comes first here, while LocalLanAccess still has its default permission, so
    // it is granted. The later UserControlAllowed="false" removes the permission but does not take
    // the grant back, hence true and false below.
    ASSERT_EQ(read(s, R"(<LocalLanAccess UserControllable="true" UserControlAllowed="false">true</LocalLanAccess>
        <ShowPreConnectMessage UserControllable="true">true</ShowPreConnectMessage>)"),
              0);
    EXPECT_TRUE(flag(s, LocalLanAccess, UserControllable));
    EXPECT_FALSE(flag(s, LocalLanAccess, UserControlAllowed));
    // ShowPreConnectMessage does not allow user control by default, so the attribute is refused
    // and logged; the element's value is not affected by that.
    EXPECT_FALSE(flag(s, ShowPreConnectMessage, UserControllable));
    EXPECT_TRUE(logged("Attempt to allow user control on ShowPreConnectMessage"));

    HostInitSettings granted;
    // Here the permission is written before the grant. With the two attributes swapped, the grant
    // would meet the default and be refused as above.
    ASSERT_EQ(read(granted, R"(<ShowPreConnectMessage UserControlAllowed="true" UserControllable="true">true</ShowPreConnectMessage>)"),
              0);
    EXPECT_TRUE(flag(granted, ShowPreConnectMessage, UserControlAllowed));
    EXPECT_TRUE(flag(granted, ShowPreConnectMessage, UserControllable));
}

// Works because start tags come in document order: the parent's attributes have been applied
// before the child's are looked at.
TEST_F(HostInitSettingsTest, ChildCannotBeUserControllableUnlessItsParentIs)
{
    HostInitSettings s;
    // AutoReconnect has no attribute here and is not user controllable by default, so the child's
    // request is refused and logged.
    ASSERT_EQ(read(s, R"(<AutoReconnect>true
        <AutoReconnectBehavior UserControllable="true">ReconnectAfterResume</AutoReconnectBehavior>
        </AutoReconnect>)"),
              0);
    EXPECT_FALSE(flag(s, AutoReconnectBehavior, UserControllable));
    EXPECT_TRUE(logged("Child preference AutoReconnectBehavior cannot be User Controllable in the "
                       "profile if its parent is not."));

    HostInitSettings ok;
    // The child's line is the same as before; the parent's attribute alone changes the outcome.
    ASSERT_EQ(read(ok, R"(<AutoReconnect UserControllable="true">true
        <AutoReconnectBehavior UserControllable="true">ReconnectAfterResume</AutoReconnectBehavior>
        </AutoReconnect>)"),
              0);
    EXPECT_TRUE(flag(ok, AutoReconnect, UserControllable));
    EXPECT_TRUE(flag(ok, AutoReconnectBehavior, UserControllable));
}

// Bad input does not fail the read, which still returns 0. It is logged, the preference keeps its
// former value, and the rest of the section is read on.
TEST_F(HostInitSettingsTest, RefusedValuesAndBadAttributes)
{
    HostInitSettings s;
    ASSERT_EQ(read(s, R"(<ProxySettings Bogus="true">Sometimes</ProxySettings>
        <LocalLanAccess>yes</LocalLanAccess>
        <NotAPreference Available="true">x</NotAPreference>)"),
              0);
    // "Sometimes" and "yes" are refused, so the defaults "Native" and "false" stay in place.
    EXPECT_EQ(value(s, ProxySettings), "Native");
    EXPECT_EQ(value(s, LocalLanAccess), "false");
    EXPECT_TRUE(logged("Unable to set value \"Sometimes\" for preference \"ProxySettings\""));
    EXPECT_TRUE(logged("Unrecognized XML attribute received=\"Bogus\""));
    EXPECT_TRUE(logged("Invalid preference ID or not handling attributes for element NotAPreference"));
    // The attribute of an unknown element is refused, but its text is still kept as a pair.
    EXPECT_EQ(s.getNVAttributes().getAttributeValue("NotAPreference"), "x");

    HostInitSettings bare;
    // The handler is called directly, without a preceding setActiveElement, and must cope with
    // having nothing to apply the attribute to. The message names "Available", so the earlier one
    // about "Bogus" cannot satisfy the check.
    bare.setAttribute("Available", "true");  // no element
    EXPECT_TRUE(logged("Unrecognized XML attribute received=\"Available\""));
}

// CertificateStore and CertificateStoreMac are separate names. The first is not a preference here,
// so its value goes to the pairs and leaves the second at its default "All".
TEST_F(HostInitSettingsTest, OtherPlatformRowIsKeptAsPair)
{
    HostInitSettings s;
    ASSERT_EQ(read(s, "<CertificateStore>Machine</CertificateStore>"), 0);
    EXPECT_EQ(s.getNVAttributes().getAttributeValue("CertificateStore"), "Machine");
    EXPECT_EQ(value(s, CertificateStoreMac), "All");
}

// Without a trusted domain or server there is nothing to detect a network by. The preference is
// then hidden by clearing Available, while its value stays "true"; code that looks at the value
// alone would not notice.
TEST_F(HostInitSettingsTest, AutomaticVpnPolicyHiddenWithoutRules)
{
    HostInitSettings s;
    ASSERT_EQ(read(s, "<AutomaticVPNPolicy>true</AutomaticVPNPolicy>"), 0);
    EXPECT_EQ(value(s, AutomaticVPNPolicy), "true");
    EXPECT_FALSE(flag(s, AutomaticVPNPolicy, Available));
    EXPECT_TRUE(logged("Hiding AutomaticVpnPolicy Preference because no valid TND rules are configured."));
}

TEST_F(HostInitSettingsTest, BackupServersInOrder)
{
    HostInitSettings s;
    ASSERT_EQ(read(s, "<BackupServerList><HostAddress>a</HostAddress><HostAddress>b</HostAddress>"
                      "<HostAddress>c</HostAddress></BackupServerList>"),
              0);
    EXPECT_EQ(s.getBackupServers(), (std::list<std::string>{"a", "b", "c"}));
    // The servers go to the list alone: the HostAddress children must not turn up as unknown
    // elements among the pairs.
    EXPECT_EQ(s.getNVAttributes().numAttributes(), 0u);
}

// An entry is address, port and hash joined by "!", and entries are joined by ",". A missing part
// leaves its place empty, so h2 without a port becomes "h2!!Y" and the separators still mark the
// positions.
TEST_F(HostInitSettingsTest, TrustedServerListFormatting)
{
    HostInitSettings s;
    ASSERT_EQ(read(s, R"(<TrustedHttpsServerList>
        <TrustedHttpsServer><Address>h1</Address><Port>443</Port><CertificateHash>X</CertificateHash></TrustedHttpsServer>
        <TrustedHttpsServer><Address>h2</Address><CertificateHash>Y</CertificateHash></TrustedHttpsServer>
        </TrustedHttpsServerList>)"),
              0);
    EXPECT_EQ(value(s, TrustedHttpsServerList), "h1!443!X,h2!!Y");

    // A second list is refused but its servers go to the first.
    ASSERT_EQ(read(s, "<TrustedHttpsServerList><TrustedHttpsServer><Address>h3</Address>"
                      "</TrustedHttpsServer></TrustedHttpsServerList>"),
              0);
    EXPECT_TRUE(logged("TrustedHttpsServerList being defined a second time."));
    // The third server follows the two from the first read, as the object was not reset in
    // between. With neither port nor hash it is written "h3!!".
    EXPECT_EQ(value(s, TrustedHttpsServerList), "h1!443!X,h2!!Y,h3!!");
}

// Expected result of splitting one formatted entry. The text "unchanged" in a row means that the
// function must not write that parameter.
struct DetailCase
{
    const char* entry;
    bool ok;
    const char* address;
    unsigned short port;
    const char* hash;
};

// The address ends at the first "!", the hash starts after the last one, and the port is what lies
// between. With one separator the last part serves as both: "h3!8443" gives port 8443 and hash
// "8443". With none, "solo" is address and hash alike.
TEST(SecureTNDServerList, TrustedServerDetails)
{
    // A port that is missing, not a number, zero, negative or above 65535 becomes 443, as for
    // 70000. The two failing rows differ: for "!443!X" the empty address is written before the
    // call fails, for the empty entry nothing is written.
    const DetailCase cases[] = {
        {"h1!443!X", true, "h1", 443, "X"},
        {"h2!!Y", true, "h2", 443, "Y"},
        {"h3!8443", true, "h3", 8443, "8443"},
        {"h4!1!2!H", true, "h4", 443, "H"},   // port text "1!2" reads as 1
        {"h5!70000!H", true, "h5", 443, "H"},
        {"h6!0!H", true, "h6", 443, "H"},
        {"h7!-5!H", true, "h7", 443, "H"},
        {"h8!abc!H", true, "h8", 443, "H"},
        {"solo", true, "solo", 443, "solo"},
        {"!443!X", false, "", 0, "unchanged"},
        {"", false, "unchanged", 0, "unchanged"},
    };
    for (const auto& c : cases) {
        // The outputs start with recognisable values, so the checks can tell an untouched
        // parameter from a written one. For the port that value is 0, which no successful row
        // expects.
        std::string address = "unchanged";
        unsigned short port = 0;
        std::string hash = "unchanged";
        EXPECT_EQ(SecureTNDServerList::getTrustedServerDetails(c.entry, address, port, hash), c.ok)
            << c.entry;
        EXPECT_EQ(address, c.address) << c.entry;
        // The port of this row is checked here and not from the table: its port text "1!2" is read
        // up to the second separator, giving 1.
        if (std::string(c.entry) == "h4!1!2!H") {
            EXPECT_EQ(port, 1) << c.entry;
        } else {
            EXPECT_EQ(port, c.port) << c.entry;
        }
        EXPECT_EQ(hash, c.hash) << c.entry;
    }
}

TEST(SecureTNDServerList, CopyIsDeepAndHasNoCurrentHost)
{
    SecureTNDServerList list;
    // Drives the list by hand in the order the reader uses. The server element has to come first,
    // because it opens the host that the following address is stored in.
    list.setActiveElement("TrustedHttpsServer");
    list.setActiveElement("Address");
    list.setActiveElementValue("h1");
    list.setEndElement("TrustedHttpsServer");
    list.setActiveElementValue("ignored");  // no current host
    SecureTNDServerList copy(list);
    // Also shows that "ignored" was dropped: after the end of the server there was no host to take
    // it, so port and hash are still empty.
    EXPECT_EQ(copy.getFormattedPrefValue(), "h1!!");
    EXPECT_NE(copy, list);  // different host objects
    ASSERT_EQ(copy.getHosts().size(), 1u);
    // Comparing the pointers proves that the hosts themselves were copied. With shared hosts,
    // clearing the copy or changing one of its hosts could affect the original.
    EXPECT_NE(copy.getHosts().front(), list.getHosts().front());
    copy.clearTrustedHttpHostList();
    EXPECT_EQ(copy.getFormattedPrefValue(), "");
    EXPECT_EQ(list.getFormattedPrefValue(), "h1!!");
}

// The rank orders the policies for merging, where the lower number wins between two sections.
// Names are matched with their exact case, so "pause" gets 4, the rank for anything unknown.
TEST_F(HostInitSettingsTest, PolicyRanks)
{
    const std::pair<const char*, int> cases[] = {
        {"Connect", 0}, {"Pause", 1}, {"Disconnect", 2}, {"DoNothing", 3}, {"pause", 4}, {"", 4}};
    for (const auto& [text, rank] : cases) EXPECT_EQ(HostInitSettings::getTNDPRL(text), rank) << text;
    // Just "pause" is reported. The empty text gets the same rank 4, but counts as not set and not
    // as a wrong setting.
    EXPECT_EQ(countLogged("Undefined TND Policy setting value"), 1u);  // not for the empty text
}

// Leading blanks, a plus sign and text after the digits are accepted, so "12abc" is 12. Refused
// input gives 0, the same result as a valid "0"; the log is what tells them apart.
TEST_F(HostInitSettingsTest, UnsignedNumbers)
{
    const std::pair<const char*, unsigned> cases[] = {
        {"30", 30}, {"  12", 12}, {"12abc", 12}, {"+7", 7}, {"0", 0},
        {"-5", 0}, {"abc", 0}, {"", 0}, {"99999999999", 0}};
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(HostInitSettings::tstringToInt(text), number) << text;
    }
    // Four messages for the four refused texts: the negative number, the letters, the empty text
    // and 99999999999, which is above the 32-bit limit of 4294967295.
    EXPECT_EQ(countLogged("Expected unsigned numerical value, unexpected value found"), 4u);
}

// Nested elements of the two certificate sections are handled by those sections' own objects,
// which the settings hand out as pointers.
TEST_F(HostInitSettingsTest, CertificateSectionsAreHandedOutAsTheirReaders)
{
    HostInitSettings s;
    ASSERT_EQ(read(s, R"(<CertificateMatch>
        <KeyUsage><MatchKey>Digital_Signature</MatchKey></KeyUsage>
        <DistinguishedName>
          <DistinguishedNameDefinition Operator="Equal" Wildcard="Disabled" MatchCase="Enabled">
            <Name>CN</Name><Pattern>ASA</Pattern>
          </DistinguishedNameDefinition>
        </DistinguishedName>
      </CertificateMatch>
      <CertificateEnrollment>
        <AutomaticSCEPHost>scep.example.com/enroll</AutomaticSCEPHost>
        <CAURL PromptForChallengePW="true">http://ca.example.com/scep</CAURL>
      </CertificateEnrollment>
      <LocalLanAccess>true</LocalLanAccess>)"),
              0);
    const CertificateMatch* match = s.getCertificateMatch();
    // The pointer is null when no such section was read, so it is checked with ASSERT before being
    // used.
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->getFormattedMatchKey(), "8");
    EXPECT_EQ(match->getFormattedDistinguishedName(), "CN=ASA");

    const CertificateEnrollment* enroll = s.getCertificateEnrollment();
    ASSERT_NE(enroll, nullptr);
    EXPECT_EQ(enroll->GetAutomaticSCEPHost(), "scep.example.com/enroll");
    EXPECT_EQ(enroll->GetCAURL(), "http://ca.example.com/scep");
    EXPECT_TRUE(enroll->GetPromptForChallengePW());
    // An enrollment host and a CA URL are not enough for this to become true.
    EXPECT_FALSE(enroll->HasSCEPData());

    // Elements after the sections are preferences again.
    EXPECT_EQ(value(s, LocalLanAccess), "true");
    // If an element inside a section had not been recognised there, it would show up here as a
    // pair.
    EXPECT_EQ(s.getNVAttributes().numAttributes(), 0u);
}

// A second definition does not replace the first: it is logged, and its elements are added to the
// object already there. The table runs the same check on both kinds of section.
TEST_F(HostInitSettingsTest, SectionRedefinitionAndElementsInsideSectionsStayInTheSection)
{
    const struct {
        const char* section;
        const char* first;
        const char* second;
        // What the section collected from both definitions.
        std::function<std::string(const HostInitSettings&)> collected;
        const char* expected;
    } cases[] = {
        {"CertificateMatch", "<MatchKey>Digital_Signature</MatchKey>",
         "<MatchKey>Key_Encipherment</MatchKey>",
         [](const HostInitSettings& s) {
             const CertificateMatch* m = s.getCertificateMatch();
             return m == nullptr ? "<missing>" : m->getFormattedMatchKey();
         },
         "8,6"},
        {"CertificateEnrollment", "<CAURL>http://ca.example</CAURL>",
         "<AutomaticSCEPHost>scep.example</AutomaticSCEPHost>",
         [](const HostInitSettings& s) {
             const CertificateEnrollment* e = s.getCertificateEnrollment();
             // One value comes from each definition, so losing either of them changes the joined
             // text.
             return e == nullptr ? "<missing>" : e->GetCAURL() + " " + e->GetAutomaticSCEPHost();
         },
         "http://ca.example scep.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        const std::string open = std::string("<") + c.section + ">";
        const std::string close = std::string("</") + c.section + ">";
        HostInitSettings s;
        // A preference name inside a section is the section's element, not the preference.
        ASSERT_EQ(read(s, open + c.first + "<LocalLanAccess>true</LocalLanAccess>" + close +
                              open + c.second + close + "<AutoUpdate>false</AutoUpdate>"),
                  0);
        EXPECT_TRUE(logged(std::string(c.section) + " being defined a second time."));
        EXPECT_EQ(c.collected(s), c.expected);
        // The LocalLanAccess element stood inside the section, so the preference keeps its
        // default, although the element held "true".
        EXPECT_EQ(value(s, LocalLanAccess), "false");
        // AutoUpdate follows the second closing tag. That its value arrives shows that the
        // settings also leave a section that was defined again.
        EXPECT_EQ(value(s, AutoUpdate), "false");
    }
}

TEST_F(HostInitSettingsTest, MobilePolicyIsReadOnceAndEndsInPairsHere)
{
    HostInitSettings s;
    // The element has attributes but no text, so the feeder makes no value call for it; what is
    // stored must come from the start tag.
    ASSERT_EQ(read(s, R"(<MobilePolicy><DeviceLockRequired MaximumTimeoutMinutes="5" MinimumPasswordLength="6" PasswordComplexity="pin"/></MobilePolicy>)"),
              0);
    // Device-lock rows belong to other platforms: the values end under the sentinel name.
    EXPECT_EQ(s.getNVAttributes().getAttributeValue("UnknownPreference"), "pin");
    // The element carries no "true" of its own: its presence is what counts as the value.
    EXPECT_EQ(s.getNVAttributes().getAttributeValue("DeviceLockRequired"), "true");
}

TEST_F(HostInitSettingsTest, ResetKeepsPairsAndDropsTheRest)
{
    HostInitSettings s;
    ASSERT_EQ(read(s, "<LocalLanAccess>true</LocalLanAccess><Extra>1</Extra>"
                      "<BackupServerList><HostAddress>a</HostAddress></BackupServerList>"
                      "<CertificateMatch><MatchOnlyCertsWithEKU>true</MatchOnlyCertsWithEKU></CertificateMatch>"),
              0);
    // Values, backup servers and certificate sections go back to their initial state, the section
    // object to null. The pairs are left, so an object reset and read again still shows those of
    // the earlier section.
    s.Reset();
    EXPECT_EQ(value(s, LocalLanAccess), "false");
    EXPECT_TRUE(s.getBackupServers().empty());
    EXPECT_EQ(s.getCertificateMatch(), nullptr);
    EXPECT_EQ(s.getNVAttributes().getAttributeValue("Extra"), "1");
    ASSERT_EQ(read(s, "<AutoUpdate>false</AutoUpdate>"), 0);
    // AutoUpdate comes first, so the place LocalLanAccess had won in the first read is forgotten
    // as well.
    EXPECT_EQ(topLevel(s).front(), AutoUpdate);
}

// ---------------------------------------------------------------------------------------
// Merging

std::unique_ptr<HostInitSettings> section(const std::string& xml)
{
    auto s = std::make_unique<HostInitSettings>();
    // EXPECT is used because GoogleTest's ASSERT macros return without a value and so cannot stand
    // in a function that returns one. After a failed read the test goes on with a partly filled
    // object.
    EXPECT_EQ(read(*s, xml), 0) << xml;
    return s;
}

struct MergeCase
{
    const char* name;
    // Merged one after the other into a default object. An empty string is a section too and
    // brings its defaults into the merge.
    std::vector<const char*> sections;
    PreferenceId id;
    const char* expected;
};

// Each preference has its own merge rule, and the case names state which: "any" means one true is
// enough, "all" means one false is enough, and the others follow the order of the sections.
TEST_F(HostInitSettingsTest, MergeTable)
{
    // ServiceDisable needs true from every section, and one false settles it: true, false, true
    // gives false. For the proxy, Native does not displace an earlier IgnoreProxy. For the store,
    // the last value other than All wins. LocalLanAccess is not merged and keeps its default
    // "false".
    const MergeCase cases[] = {
        {"service disabled by all", {"<ServiceDisable>true</ServiceDisable>", "<ServiceDisable>true</ServiceDisable>"}, ServiceDisable, "true"},
        {"service disabled by one", {"<ServiceDisable>true</ServiceDisable>", "<ServiceDisable>false</ServiceDisable>"}, ServiceDisable, "false"},
        {"service stays cleared", {"<ServiceDisable>true</ServiceDisable>", "<ServiceDisable>false</ServiceDisable>", "<ServiceDisable>true</ServiceDisable>"}, ServiceDisable, "false"},
        {"auto connect any", {"", "<AutoConnectOnStart>true</AutoConnectOnStart>", ""}, AutoConnectOnStart, "true"},
        {"local proxy all", {"", "<AllowLocalProxyConnections>false</AllowLocalProxyConnections>", ""}, AllowLocalProxyConnections, "false"},
        {"browser failover any", {"<CaptivePortalRemediationBrowserFailover>true</CaptivePortalRemediationBrowserFailover>", ""}, CaptivePortalRemediationBrowserFailover, "true"},
        {"manual host all", {"", "<AllowManualHostInput>false</AllowManualHostInput>"}, AllowManualHostInput, "false"},
        {"pre-connect any", {"<ShowPreConnectMessage>true</ShowPreConnectMessage>", ""}, ShowPreConnectMessage, "true"},
        {"proxy override", {"<ProxySettings>Override</ProxySettings><PublicProxyServerAddress>p:80</PublicProxyServerAddress>"}, PublicProxyServerAddress, "p:80"},
        {"proxy override value", {"<ProxySettings>Override</ProxySettings>", ""}, ProxySettings, "Override"},
        {"proxy native keeps", {"<ProxySettings>IgnoreProxy</ProxySettings>", "<ProxySettings>Native</ProxySettings>"}, ProxySettings, "IgnoreProxy"},
        {"proxy ignore leaves address", {"<ProxySettings>IgnoreProxy</ProxySettings>"}, PublicProxyServerAddress, ""},
        {"server selection any", {"", "<EnableAutomaticServerSelection>true<AutoServerSelectionImprovement>35</AutoServerSelectionImprovement></EnableAutomaticServerSelection>"}, AutoServerSelectionImprovement, "35"},
        {"store last non-All", {"<CertificateStoreMac>Login</CertificateStoreMac>", "<CertificateStoreMac>System</CertificateStoreMac>"}, CertificateStoreMac, "System"},
        {"store All keeps", {"<CertificateStoreMac>Login</CertificateStoreMac>", ""}, CertificateStoreMac, "Login"},
        {"untouched stays default", {"<LocalLanAccess>true</LocalLanAccess>"}, LocalLanAccess, "false"},
    };
    for (const auto& c : cases) {
        // Starts from defaults, so the first section also passes through the merge and is not
        // simply copied.
        HostInitSettings merged;
        for (const char* xml : c.sections) {
            auto other = section(xml);
            merged.mergeWith(*other);
        }
        EXPECT_EQ(value(merged, c.id), c.expected) << c.name;
    }
}

// A single "false" is remembered outside the preferences: even after Reset and two sections that
// both say "true", the value stays "false". Without that memory, merging again would turn it back
// to "true".
TEST_F(HostInitSettingsTest, ServiceDisableClearedSurvivesReset)
{
    HostInitSettings merged;
    auto on = section("<ServiceDisable>true</ServiceDisable>");
    auto off = section("<ServiceDisable>false</ServiceDisable>");
    merged.mergeWith(*on);
    merged.mergeWith(*off);
    merged.Reset();
    merged.mergeWith(*on);
    merged.mergeWith(*on);
    EXPECT_EQ(value(merged, ServiceDisable), "false");
    EXPECT_TRUE(merged.isServiceDisableCleared());
}

// The value and the user's control over it are merged separately. Both sections want "true", which
// stays, but one refusal is enough to take away a grant that an earlier section made.
TEST_F(HostInitSettingsTest, MergeWithdrawsUserControlOfAutoConnect)
{
    HostInitSettings merged;
    auto granted = section(R"(<AutoConnectOnStart UserControllable="true">true</AutoConnectOnStart>)");
    auto denied = section(R"(<AutoConnectOnStart UserControllable="false">true</AutoConnectOnStart>)");
    merged.mergeWith(*granted);
    EXPECT_TRUE(flag(merged, AutoConnectOnStart, UserControllable));
    merged.mergeWith(*denied);
    EXPECT_FALSE(flag(merged, AutoConnectOnStart, UserControllable));
    EXPECT_EQ(value(merged, AutoConnectOnStart), "true");
}

TEST_F(HostInitSettingsTest, MergeCertificateStoreConflictWarning)
{
    auto system = section("<CertificateStoreMac>System</CertificateStoreMac>");
    // Login is read directly into the target, so it is already set there when System is merged.
    // Two different values, neither of them All, make the conflict.
    HostInitSettings login;
    ASSERT_EQ(read(login, "<CertificateStoreMac>Login</CertificateStoreMac>"), 0);
    login.mergeWith(*system);
    EXPECT_EQ(value(login, CertificateStoreMac), "System");
    EXPECT_TRUE(logged("Conflicting CertificateStoreMac settings found. Using System instead of Login"));

    // Without clearing the log, the message from the first half would make the last check fail.
    m_store->Clear();
    HostInitSettings all;
    // The target still has its default All, so System is taken over without a conflict to report.
    all.mergeWith(*system);
    EXPECT_EQ(value(all, CertificateStoreMac), "System");
    EXPECT_FALSE(logged("Conflicting CertificateStoreMac"));
}

// The four placeholders are filled in by tnd: domains, trusted policy, untrusted policy and an
// optional server list.
const char* kTnd =
    "<AutomaticVPNPolicy>true<TrustedDNSDomains>%D</TrustedDNSDomains>"
    "<TrustedNetworkPolicy>%T</TrustedNetworkPolicy><UntrustedNetworkPolicy>%U</UntrustedNetworkPolicy>"
    "%S</AutomaticVPNPolicy>";

// Builds a section with detection rules. The servers argument is the address of one server, given
// port 443 and hash H; left empty, no server list is written and secure detection stays off.
std::string tnd(const std::string& domains, const std::string& trusted,
                const std::string& untrusted, const std::string& servers = "")
{
    std::string out = kTnd;
    auto put = [&out](const std::string& key, const std::string& v) {
        // Replaces the first occurrence, so the key must be in the text: for a missing one, find
        // gives npos and replace throws. An inserted value must not contain a placeholder that is
        // filled in later.
        out.replace(out.find(key), key.size(), v);
    };
    put("%D", domains);
    put("%T", trusted);
    put("%U", untrusted);
    put("%S", servers.empty() ? "" :
                  "<TrustedHttpsServerList><TrustedHttpsServer><Address>" + servers +
                      "</Address><Port>443</Port><CertificateHash>H</CertificateHash>"
                      "</TrustedHttpsServer></TrustedHttpsServerList>");
    return out;
}

struct TndCase
{
    const char* name;
    // Being read directly, these rules are already in place when the other section is merged into
    // them.
    std::string mine;   // read into the merged object directly
    std::string other;
    const char* trusted;
    const char* untrusted;
    const char* domains;
    const char* conflictText;  // nullptr: no conflict message
};

// The two policies and the domains are taken as a group from one of the sections, so a merged
// object does not combine the policy of one section with the networks of another.
TEST_F(HostInitSettingsTest, MergeTrustedNetworkDetection)
{
    // Pause (1) beats Disconnect (2), and Connect (0) beats both. Secure detection counts before
    // the rank: with a server list, Disconnect wins over Pause. Nothing is logged when the
    // policies are equal or when one side has no rules, as then there is no choice to report.
    const TndCase cases[] = {
        {"lower trusted rank wins", tnd("mine.example", "Disconnect", "Connect"),
         tnd("other.example", "Pause", "Connect"), "Pause", "Connect", "other.example",
         "Using Pause/Connect instead of Disconnect/Connect"},
        {"mine kept", tnd("mine.example", "Connect", "Connect"),
         tnd("other.example", "Disconnect", "DoNothing"), "Connect", "Connect", "mine.example",
         "Using Connect/Connect instead of Disconnect/DoNothing"},
        {"mine unconfigured", "", tnd("other.example", "Disconnect", "DoNothing"), "Disconnect",
         "DoNothing", "other.example", nullptr},
        {"other without rules", tnd("mine.example", "Connect", "Connect"),
         "<AutomaticVPNPolicy>true<TrustedNetworkPolicy>Pause</TrustedNetworkPolicy>"
         "<DisableUntrustedInterfaces>true</DisableUntrustedInterfaces></AutomaticVPNPolicy>",
         "Connect", "Connect", "mine.example", nullptr},
        {"secure TND only in other", tnd("mine.example", "Pause", "Connect"),
         tnd("other.example", "Disconnect", "Connect", "tnd.example"), "Disconnect", "Connect",
         "other.example", "Using Disconnect/Connect (with secure TND enabled) instead of Pause/Connect"},
        {"equal policies", tnd("mine.example", "Pause", "Connect"),
         tnd("other.example", "Pause", "Connect"), "Pause", "Connect", "mine.example", nullptr},
    };
    for (const auto& c : cases) {
        // The log is emptied for each case, as a conflict logged by an earlier row would break the
        // rows that expect none.
        m_store->Clear();
        HostInitSettings merged;
        ASSERT_EQ(read(merged, c.mine), 0) << c.name;
        auto other = section(c.other);
        merged.mergeWith(*other);
        EXPECT_EQ(value(merged, TrustedNetworkPolicy), c.trusted) << c.name;
        EXPECT_EQ(value(merged, UntrustedNetworkPolicy), c.untrusted) << c.name;
        EXPECT_EQ(value(merged, TrustedDNSDomains), c.domains) << c.name;
        if (c.conflictText != nullptr) {
            EXPECT_TRUE(logged(c.conflictText)) << c.name;
        } else {
            EXPECT_FALSE(logged("Conflicting Trusted/Untrusted")) << c.name;
        }
    }
}

TEST_F(HostInitSettingsTest, MergeTakesTrustedServersAndDisabledInterfaces)
{
    HostInitSettings merged;
    auto other = section(
        "<AutomaticVPNPolicy>true<TrustedDNSServers>10.1.1.1</TrustedDNSServers>"
        "<TrustedHttpsServerList><TrustedHttpsServer><Address>t1</Address><Port>8443</Port>"
        "<CertificateHash>HH</CertificateHash></TrustedHttpsServer></TrustedHttpsServerList>"
        "<DisableUntrustedInterfaces>true</DisableUntrustedInterfaces>"
        "<BypassConnectUponSessionTimeout>true</BypassConnectUponSessionTimeout>"
        "</AutomaticVPNPolicy>");
    // The target has no rules of its own and takes those of the other section, including the two
    // switches that are nested in the policy.
    merged.mergeWith(*other);
    EXPECT_EQ(value(merged, AutomaticVPNPolicy), "true");
    EXPECT_EQ(value(merged, TrustedDNSServers), "10.1.1.1");
    EXPECT_EQ(value(merged, TrustedHttpsServerList), "t1!8443!HH");
    EXPECT_EQ(value(merged, DisableUntrustedInterfaces), "true");
    EXPECT_EQ(value(merged, BypassConnectUponSessionTimeout), "true");
    ASSERT_TRUE(merged.isEnabledSecureTND());
    // The merged object must have a list of its own. With a shared pointer value, the lifetime and
    // later changes of the source would reach into the merged object.
    EXPECT_NE(merged.getSecureTNDServerList(), other->getSecureTNDServerList());
    // The merged object left the section: later elements are preferences again.
    merged.setActiveElement("LocalLanAccess");
    merged.setActiveElementValue("true");
    EXPECT_EQ(value(merged, LocalLanAccess), "true");
    // The source is only read.
    EXPECT_EQ(value(*other, TrustedHttpsServerList), "t1!8443!HH");
}

// Always On and the settings below it come from the first section that turns it on, so the failure
// policy and its remediation values stay consistent with each other.
TEST_F(HostInitSettingsTest, MergeAlwaysOnAsAGroup)
{
    HostInitSettings merged;
    auto other = section(
        "<AutomaticVPNPolicy>true<TrustedDNSDomains>d</TrustedDNSDomains>"
        "<AlwaysOn>true<ConnectFailurePolicy>Open<AllowCaptivePortalRemediation>true"
        "<CaptivePortalRemediationTimeout>9</CaptivePortalRemediationTimeout>"
        "</AllowCaptivePortalRemediation><ApplyLastVPNLocalResourceRules>true"
        "</ApplyLastVPNLocalResourceRules></ConnectFailurePolicy>"
        "<AllowVPNDisconnect>false</AllowVPNDisconnect><AllowedHosts>h1,h2</AllowedHosts>"
        "</AlwaysOn></AutomaticVPNPolicy>");
    merged.mergeWith(*other);
    const std::pair<PreferenceId, const char*> expected[] = {
        {AlwaysOn, "true"}, {ConnectFailurePolicy, "Open"},
        {AllowCaptivePortalRemediation, "true"}, {CaptivePortalRemediationTimeout, "9"},
        {ApplyLastVPNLocalResourceRules, "true"}, {AllowVPNDisconnect, "false"},
        {AllowedHosts, "h1,h2"}};
    for (const auto& [id, v] : expected) {
        EXPECT_EQ(value(merged, id), v) << PreferenceBase::getPreferenceNameFromId(id);
    }

    // A later section with Always On does not replace the first one's group.
    auto later = section(
        "<AutomaticVPNPolicy>true<AlwaysOn>true<ConnectFailurePolicy>Closed</ConnectFailurePolicy>"
        "<AllowedHosts>h3</AllowedHosts></AlwaysOn></AutomaticVPNPolicy>");
    // The second section says Closed, but the group is already set and stays Open. It also has no
    // trusted domain or server, and its allowed hosts are taken all the same.
    merged.mergeWith(*later);
    EXPECT_EQ(value(merged, ConnectFailurePolicy), "Open");
    EXPECT_EQ(value(merged, AllowedHosts), "h3");  // allowed hosts follow the last section
}

// The value is "false" before and after, so the flags are the only thing that shows the merge
// here. The check before the merge makes sure they were not there by default.
TEST_F(HostInitSettingsTest, MergeGrantsAvailabilityFlags)
{
    HostInitSettings merged;
    auto other = section(R"(<EnableAutomaticServerSelection UserControllable="true">false</EnableAutomaticServerSelection>)");
    EXPECT_FALSE(flag(merged, EnableAutomaticServerSelection, Available));
    merged.mergeWith(*other);
    EXPECT_TRUE(flag(merged, EnableAutomaticServerSelection, Available));
    EXPECT_TRUE(flag(merged, EnableAutomaticServerSelection, UserControllable));
    EXPECT_EQ(value(merged, EnableAutomaticServerSelection), "false");
}

// ---- the shared defaults ---------------------------------------------------------------

// Every preference of a whole set, depth first: depth, id, value and the four attributes.
std::vector<std::string> wholeSetOf(const HostInitSettings& s)
{
    // Rows are plain strings, so two sets can be compared by content and in order, without regard
    // to the addresses of their preferences. The call asks for the whole set and therefore ends
    // the lazy state of the object it is given.
    std::vector<std::string> out;
    std::list<std::pair<Preference*, unsigned int>> sorted;
    s.getPreferenceInfo()->getAllPreferencesSorted(sorted);
    for (const auto& [pref, depth] : sorted) {
        std::string row = std::to_string(depth) + " " + std::to_string(pref->getPreferenceId()) + " " +
                          pref->getPreferenceValue() + " ";
        // Relies on Available being the first and PostAuthVerification the last of the four
        // attributes in the enumeration.
        for (int a = Available; a <= PostAuthVerification; ++a) {
            row += pref->getPreferenceAttribute(static_cast<PreferenceAttribute>(a)) ? "1" : "0";
        }
        out.push_back(row);
    }
    return out;
}

// Sections that set values and attributes, move preferences to the front, nest children,
// are refused a value or a grant, and read the secure trusted-network list.
const char* const kSharedDefaultSections[] = {
    "",
    "<AutoReconnect>false</AutoReconnect><LocalLanAccess>true</LocalLanAccess>",
    R"(<UseStartBeforeLogon UserControllable="true">false</UseStartBeforeLogon>
       <CertificateStoreMac>Login</CertificateStoreMac><ProxySettings>Override</ProxySettings>
       <PublicProxyServerAddress>proxy.example.com:8080</PublicProxyServerAddress>
       <LocalLanAccess UserControllable="true" UserControlAllowed="false">true</LocalLanAccess>
       <ShowPreConnectMessage UserControllable="true">true</ShowPreConnectMessage>
       <AutoReconnect UserControllable="false">true
           <AutoReconnectBehavior UserControllable="true">DisconnectOnSuspend</AutoReconnectBehavior>
       </AutoReconnect>
       <EnableAutomaticServerSelection UserControllable="true">true
           <AutoServerSelectionImprovement>35</AutoServerSelectionImprovement>
       </EnableAutomaticServerSelection>
       <AuthenticationTimeout>not a number</AuthenticationTimeout>
       <IPProtocolSupport>IPv6</IPProtocolSupport>)",
    R"(<AutomaticVPNPolicy>true
           <TrustedDNSDomains>corp.example.com</TrustedDNSDomains>
           <TrustedNetworkPolicy>Pause</TrustedNetworkPolicy>
           <UntrustedNetworkPolicy>Connect</UntrustedNetworkPolicy>
           <TrustedHttpsServerList><TrustedHttpsServer><Address>tnd.example.com</Address>
               <Port>8443</Port><CertificateHash>AB12CD</CertificateHash></TrustedHttpsServer>
           </TrustedHttpsServerList>
           <AlwaysOn>true<ConnectFailurePolicy>Open</ConnectFailurePolicy>
               <AllowVPNDisconnect>false</AllowVPNDisconnect></AlwaysOn>
       </AutomaticVPNPolicy>
       <MobilePolicy><DeviceLockRequired MaximumTimeoutMinutes="5" MinimumPasswordLength="6"/></MobilePolicy>
       <ServiceDisable>true</ServiceDisable><LocalLanAccess>true</LocalLanAccess>)",
};

// A section reads the shared defaults and keeps only what it changes; the whole set made
// from those afterwards is the one that every change made on a whole set from the start
// gives, and so are the reads before it is made and the merge of such sections.
TEST_F(HostInitSettingsTest, SectionOverTheSharedDefaultsReadsAsAWholeSet)
{
    // Reads and merges the same sections along two ways: one pair of objects stays lazy as long as
    // possible, the other has its whole set made before anything is changed.
    HostInitSettings mergedLazily;
    HostInitSettings mergedWhole;
    (void)mergedWhole.getPreferenceInfo();
    for (const char* section : kSharedDefaultSections) {
        HostInitSettings lazy;
        HostInitSettings whole;
        (void)whole.getPreferenceInfo();  // every change below is made on the whole set
        ASSERT_EQ(read(lazy, section), 0) << section;
        ASSERT_EQ(read(whole, section), 0) << section;
        // UnknownPreference comes after the real ids and serves as the end of the loop.
        for (int i = 0; i < UnknownPreference; ++i) {
            const auto id = static_cast<PreferenceId>(i);
            for (int a = Available; a <= PostAuthVerification; ++a) {
                const auto attribute = static_cast<PreferenceAttribute>(a);
                EXPECT_EQ(lazy.isEnabled(id, attribute), whole.isEnabled(id, attribute)) << section << " / " << i;
            }
            Preference* wholePref = nullptr;
            if (whole.getPreferenceInfo()->getPreference(id, wholePref)) {
                // The expected value is taken from the whole object, and the lazy one is asked
                // through compareValue, as getPreferenceInfo would make its whole set too early.
                // Ids without a preference here are skipped.
                EXPECT_TRUE(lazy.compareValue(id, wholePref->getPreferenceValue())) << section << " / " << i;
            }
        }
        // The merge has to come before wholeSetOf, which makes the lazy object's whole set; after
        // that, the merge from a lazy section would no longer be tested.
        mergedLazily.mergeWith(lazy);
        mergedWhole.mergeWith(whole);
        EXPECT_EQ(wholeSetOf(lazy), wholeSetOf(whole)) << section;
    }
    // Compared once, after the loop: a check inside it would make the whole set of mergedLazily
    // after the first section.
    EXPECT_EQ(wholeSetOf(mergedLazily), wholeSetOf(mergedWhole));
}

// A section that sets nothing reads every default, in the default set's order.
TEST_F(HostInitSettingsTest, EmptySectionReadsTheDefaultSet)
{
    HostInitSettings s;
    ASSERT_EQ(read(s, ""), 0);
    // The function returns a new object as a plain pointer, and the unique_ptr takes over deleting
    // it.
    std::unique_ptr<PreferenceInfo> defaults(PreferenceInfoBase::createDefaultPreferenceInfo());
    std::list<std::pair<Preference*, unsigned int>> sorted;
    defaults->getAllPreferencesSorted(sorted);
    for (const auto& [pref, depth] : sorted) {
        // Asked before the first getPreferenceInfo call on s, so these answers come from the
        // shared defaults and not from a set of its own.
        EXPECT_TRUE(s.compareValue(pref->getPreferenceId(), pref->getPreferenceValue())) << pref->getPreferenceId();
        EXPECT_EQ(s.isEnabled(pref->getPreferenceId(), UserControlAllowed), pref->getPreferenceAttribute(UserControlAllowed));
    }
    EXPECT_EQ(s.getPreferenceInfo()->countPreferences(), defaults->countPreferences());
    EXPECT_NE(s.getPreferenceInfo(), nullptr);
    s.releaseResources();
    // After releaseResources a caller gets null instead of a newly made set, so pointers from
    // getPreferenceInfo must be checked once an object may have been released.
    EXPECT_EQ(s.getPreferenceInfo(), nullptr);
}

// Sections are handed out read-only to several threads, which may all ask for the whole
// set first: it is made once and every thread reads the same one.
TEST_F(HostInitSettingsTest, ThreadsAskingForTheWholeSetAtOnceGetTheSameOne)
{
    auto shared = std::make_shared<HostInitSettings>();
    // Nothing in this test asks for the whole set before the threads do, so making it falls into
    // the concurrent part.
    ASSERT_EQ(read(*shared, kSharedDefaultSections[2]), 0);
    // The const pointer limits the threads to const methods, among them getPreferenceInfo, which
    // still may have to make the set.
    const std::shared_ptr<const HostInitSettings> handedOut = shared;
    constexpr int kThreads = 4;
    // Sized before the threads start, so each one writes its own element and nothing is moved in
    // memory meanwhile.
    std::vector<const PreferenceInfo*> seen(kThreads, nullptr);
    // Holds int and not bool, because vector<bool> packs its elements into shared bytes, and
    // writes to neighbours from two threads would be a data race. A value left at -1 would show a
    // thread that wrote nothing.
    std::vector<int> autoReconnect(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value, since the loop changes t while the threads run; the rest
        // is captured by reference and outlives them through the join below.
        threads.emplace_back([&, t] {
            // Reads a preference first, so one thread may be reading while another is making the
            // whole set.
            autoReconnect[t] = handedOut->isEnabled(AutoReconnect) ? 1 : 0;
            seen[t] = handedOut->getPreferenceInfo();
        });
    }
    // The results may be read only after the joins, which order the threads' writes before the
    // checks.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[t], handedOut->getPreferenceInfo());
        EXPECT_EQ(autoReconnect[t], 1);
    }
}

}  // namespace
