// Host entries: what each profile element and attribute sets, the checked values and their
// fall-backs, the typed setters, copies and the description text.
#include "prefs/HostEntry.h"
#include "prefs/HostProfile.h"

#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Fixture that captures the log, so a test can check the value a call leaves behind and also the
// message it logs, through logged() and entries().
class HostProfileTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        // The base fixture is prepared before the log is started, so logging is already running
        // when a test body begins.
        CapturedLogTest::SetUp();
        startLog();
    }
    // Plays one profile element into the host. The order matters: the text goes to whichever
    // element is active, so the name has to be set first. Attributes belong between the two calls,
    // so the CA test makes them itself instead of using this helper.
    static void feed(HostProfile& host, const std::string& element, const std::string& text)
    {
        host.setActiveElement(element);
        host.setActiveElementValue(text);
    }
};

// One row of the table test: the text fed to an element, the getter that reads the result and the
// string it must give. Reading through a function lets text and flag settings share one table.
struct ValueCase
{
    const char* element;
    const char* text;
    std::string (*read)(const HostProfile&);
    const char* expected;
    const char* logNeedle;  // null when nothing must be logged
};

std::string readProtocol(const HostProfile& h) { return h.getPrimaryProtocol(); }
std::string readPolicy(const HostProfile& h) { return h.getCertificatePolicy(); }
// Flags are turned into "1" or "0" so that they fit the string-valued read pointer of ValueCase.
std::string readOnDemand(const HostProfile& h) { return h.isConnectOnDemandEnabled() ? "1" : "0"; }
std::string readImport(const HostProfile& h) { return h.isActiveOnImportEnabled() ? "1" : "0"; }
std::string readStdAuth(const HostProfile& h) { return h.getStandardAuthOnly() ? "1" : "0"; }
std::string readGroup(const HostProfile& h) { return h.getUserGroup(); }
std::string readScep(const HostProfile& h) { return h.getAutomaticSCEPHost(); }
std::string readIke(const HostProfile& h) { return h.getAuthMethodDuringIKENegotiation(); }

// Values are matched with exact case. "ipsec" is not "IPsec", so it gives SSL and a logged
// message, and "auto" gives "Auto" with a message as well. Flags fall back silently: "TRUE" and
// "1" both read as off without a log entry. The IKE method is stored as given.
TEST_F(HostProfileTest, ElementValuesAreCheckedAndFallBackToTheirDefaults)
{
    const ValueCase cases[] = {
        {"PrimaryProtocol", "IPsec", readProtocol, "IPsec", nullptr},
        {"PrimaryProtocol", "ipsec", readProtocol, "SSL", "Invalid PrimaryProtocol \"ipsec\""},
        {"CertificatePolicy", "Manual", readPolicy, "Manual", nullptr},
        {"CertificatePolicy", "auto", readPolicy, "Auto", "Invalid certificate policy \"auto\""},
        {"ConnectOnDemand", "true", readOnDemand, "1", nullptr},
        {"ConnectOnDemand", "TRUE", readOnDemand, "0", nullptr},
        {"ActivateOnImport", "1", readImport, "0", nullptr},
        {"StandardAuthenticationOnly", "true", readStdAuth, "1", nullptr},
        {"UserGroup", "staff", readGroup, "staff", nullptr},
        {"AutomaticSCEPHost", "scep.example/ca", readScep, "scep.example/ca", nullptr},
        {"AuthMethodDuringIKENegotiation", "anything", readIke, "anything", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.element) + "=" + c.text);
        // Without this, a message logged for an earlier row could satisfy this row's needle or
        // spoil its check for an empty log.
        m_store->Clear();
        // A new host for each row keeps settings apart: the IPsec stored by the first row cannot
        // reach the second.
        HostProfile host(true);
        feed(host, c.element, c.text);
        EXPECT_EQ(c.read(host), c.expected);
        // Delivering the value ends the element, even when the value was refused. An unknown
        // element behaves differently, as the next test shows.
        EXPECT_TRUE(host.getActiveElement().empty());
        if (c.logNeedle != nullptr) {
            EXPECT_TRUE(logged(c.logNeedle));
        } else {
            // A row without a needle demands an entirely empty log, so an unexpected message of
            // another kind fails too.
            EXPECT_TRUE(entries().empty());
        }
    }
}

TEST_F(HostProfileTest, ListElementsAppendInOrderAndUnknownElementsChangeNothing)
{
    HostProfile host(true);
    // Feeding the same list element again adds to the list instead of replacing it: "b1" then "b2"
    // gives both, in that order.
    for (const char* s : {"b1", "b2"}) feed(host, "BackupServerList", s);
    for (const char* s : {"l1", "l2"}) feed(host, "LoadBalancingServerList", s);
    feed(host, "CertificatePinList", "pin");
    feed(host, "AlwaysConnectDomainList", "a.example");
    feed(host, "NeverConnectDomainList", "n.example");
    feed(host, "ConnectIfNeededDomainList", "c.example");
    feed(host, "Unknown", "x");

    EXPECT_EQ(host.getBackupServerList(), (std::list<std::string>{"b1", "b2"}));
    EXPECT_EQ(host.getLoadBalancingServerList(), (std::list<std::string>{"l1", "l2"}));
    EXPECT_EQ(host.getCertificatePinList(), (std::list<std::string>{"pin"}));
    EXPECT_EQ(host.getAlwaysConnectDomainList(), (std::list<std::string>{"a.example"}));
    EXPECT_EQ(host.getNeverConnectDomainList(), (std::list<std::string>{"n.example"}));
    EXPECT_EQ(host.getConnectIfNeededDomainList(), (std::list<std::string>{"c.example"}));
    // The name of an unknown element stays active after its text arrives, whereas a known element
    // is cleared at that point.
    EXPECT_EQ(host.getActiveElement(), "Unknown");
}

TEST_F(HostProfileTest, CaAttributesCountOnlyOnTheCaUrlElement)
{
    HostProfile host(true);
    // The same two attributes are first offered under another element and must be dropped, since
    // the active element decides whether they count.
    host.setActiveElement("AutomaticSCEPHost");
    host.setAttribute("PromptForChallengePW", "true");
    host.setAttribute("Thumbprint", "AA:BB");
    EXPECT_FALSE(host.getPromptForChallengePW());
    EXPECT_TRUE(host.getCAThumbprint().empty());

    // The attributes have to come after the element is made active and before its value, because
    // the value clears the active element.
    host.setActiveElement("CAURL");
    host.setAttribute("PromptForChallengePW", "true");
    host.setAttribute("Thumbprint", "AA:BB");
    host.setActiveElementValue("http://ca.example/scep");
    EXPECT_TRUE(host.getPromptForChallengePW());
    EXPECT_EQ(host.getCAThumbprint(), "AA:BB");
    EXPECT_EQ(host.getCAURL(), "http://ca.example/scep");
}

// The typed setters do not treat unusable values alike: the policy and protocol setters go to a
// default, while the authentication setter keeps what it had.
TEST_F(HostProfileTest, TypedSettersMapTheirValuesAndRefuseOthers)
{
    HostProfile host(false);
    host.setCertificatePolicy(CERT_AUTH_MODE_MANUAL);
    EXPECT_EQ(host.getCertificatePolicy(), "Manual");
    // The cast produces a mode the setter has no text for. The "Manual" set just before is
    // replaced by "Auto", not kept.
    host.setCertificatePolicy(static_cast<CertAuthMode>(7));
    EXPECT_EQ(host.getCertificatePolicy(), "Auto");
    EXPECT_TRUE(logged("Invalid cert auth mode: 7."));

    host.setPrimaryProtocol(PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ(host.getPrimaryProtocol(), "IPsec");
    host.setPrimaryProtocol(PROTOCOL_TYPE_UNKNOWN);
    EXPECT_EQ(host.getPrimaryProtocol(), "SSL");

    // This setter changes two fields: choosing EAP-MD5 also turns standard-only authentication on,
    // and the OFF value below turns it off and empties the method text.
    host.setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD_EAP_MD5);
    EXPECT_EQ(host.getAuthMethodDuringIKENegotiation(), "EAP-MD5");
    EXPECT_TRUE(host.getStandardAuthOnly());
    // A method the setter does not expect is only logged; the earlier EAP-MD5 stays in force.
    host.setAuthMethodDuringIKENegotiation(static_cast<USER_AUTH_METHOD>(2));
    EXPECT_EQ(host.getAuthMethodDuringIKENegotiation(), "EAP-MD5");
    EXPECT_TRUE(logged("Unexpected auth method: 2."));
    host.setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD_STANDARD_AUTH_OFF);
    EXPECT_EQ(host.getAuthMethodDuringIKENegotiation(), "");
    EXPECT_FALSE(host.getStandardAuthOnly());
}

// The address getter falls back to the name when no address was set, but the description prints
// the stored field, hence the empty "Host=" line. Code that needs to know whether an address was
// given cannot tell from getHostAddress().
TEST_F(HostProfileTest, NameOnlyEntryAnswersItsNameAsAddressButDescribesTheStoredOne)
{
    HostProfile host(true);
    feed(host, "HostName", "Corp VPN");
    EXPECT_EQ(host.getHostAddress(), "Corp VPN");
    EXPECT_EQ(host.GetDescription(),
              "Name=Corp VPN\nHost=\nCertPolicy=Auto\nCertHash=\nStandardAuthOnly=0\n"
              "IKEAuthMode=\nIKEIdentity=\nProtocolType=SSL\nHostinProfile=1\n");
}

TEST_F(HostProfileTest, CopiesEqualTheirSourceAndInterfaceCopiesTakeOnlyInterfaceFields)
{
    HostProfile host(true);
    feed(host, "HostName", "n");
    feed(host, "HostAddress", "a.example");
    feed(host, "UserGroup", "g");
    // The names are deliberately out of alphabetical order, so a copy that sorted or reversed the
    // list would fail.
    for (const char* s : {"z", "a", "m"}) feed(host, "BackupServerList", s);
    feed(host, "PrimaryProtocol", "IPsec");
    host.setCertAuthHash("hash");
    // No value follows, so the copies have a half-finished element to carry over.
    host.setActiveElement("Pending");

    HostProfile copy(host);
    HostProfile assigned(false);
    assigned = host;
    // Assigning an object to itself through a reference must leave its fields and lists intact;
    // the loop below checks them afterwards.
    HostProfile& self = assigned;
    assigned = self;
    for (const HostProfile* c : {&copy, &assigned}) {
        EXPECT_EQ(c->GetDescription(), host.GetDescription());
        EXPECT_EQ(c->getUserGroup(), "g");
        EXPECT_EQ(c->getBackupServerList(), (std::list<std::string>{"z", "a", "m"}));
        EXPECT_EQ(c->getActiveElement(), "Pending");
    }

    // The reference to the interface selects the constructor taking IHostData. Passing host itself
    // would select the copy constructor, which also takes the user group and the lists.
    const IHostData& data = host;
    HostProfile fromInterface(data);
    EXPECT_EQ(fromInterface.GetDescription(), host.GetDescription());
    EXPECT_TRUE(fromInterface.getUserGroup().empty());
    EXPECT_TRUE(fromInterface.getBackupServerList().empty());
}

TEST_F(HostProfileTest, CopiesOwnTheirSeldomSetFieldsAndKeepAFreeProtocolText)
{
    HostProfile host(true);
    feed(host, "CertificatePinList", "pin-1");
    feed(host, "LoadBalancingServerList", "lb.example");
    host.setIKEIdentity("id-1");
    // The text overload stores any protocol as given, unlike the fed element, which replaces
    // unlisted text with "SSL".
    host.setPrimaryProtocol(std::string("custom"));

    HostProfile copy(host);
    HostProfile assigned(false);
    assigned = host;
    // Each copy is changed after copying. If a copy shared storage with the source, "pin-2" or
    // "id-2" would show up in the source checks below.
    for (HostProfile* c : {&copy, &assigned}) {
        EXPECT_EQ(c->getPrimaryProtocol(), "custom");
        feed(*c, "CertificatePinList", "pin-2");
        c->setIKEIdentity("id-2");
        c->setPrimaryProtocol(PROTOCOL_TYPE_IPSEC);
        EXPECT_EQ(c->getCertificatePinList(), (std::list<std::string>{"pin-1", "pin-2"}));
    }
    // The source is untouched by what its copies changed.
    EXPECT_EQ(host.getCertificatePinList(), (std::list<std::string>{"pin-1"}));
    EXPECT_EQ(host.getLoadBalancingServerList(), (std::list<std::string>{"lb.example"}));
    EXPECT_EQ(host.getIKEIdentity(), "id-1");
    EXPECT_EQ(host.getPrimaryProtocol(), "custom");

    // An entry that never set such a field answers empty values, and so does its copy.
    const HostProfile plain(true);
    // Copying must also work when there is nothing in the seldom-set fields to copy.
    const HostProfile plainCopy(plain);
    EXPECT_TRUE(plainCopy.getCertificatePinList().empty());
    EXPECT_TRUE(plainCopy.getIKEIdentity().empty());
    EXPECT_TRUE(plainCopy.getActiveElement().empty());
    EXPECT_EQ(plainCopy.getPrimaryProtocol(), "SSL");
}

// The text arguments all differ, so two that were swapped on the way to their fields would be
// noticed. Reading through a copy covers the copy constructor as well.
TEST(HostEntryRecord, ConstructorArgumentsReachTheirGetters)
{
    const HostEntry entry("name", "host.example", "group", "/p/a.xml", CERT_AUTH_MODE_NONE, "hash",
                          "cn", true, PROTOCOL_TYPE_IPSEC, USER_AUTH_METHOD_IKE_ECDSA, "ike-id");
    const HostEntry copy(entry);
    EXPECT_EQ(copy.getName(), "name");
    EXPECT_EQ(copy.getHost(), "host.example");
    EXPECT_EQ(copy.getUserGroup(), "group");
    EXPECT_EQ(copy.getProfileName(), "/p/a.xml");
    EXPECT_EQ(copy.getCertAuthMode(), CERT_AUTH_MODE_NONE);
    EXPECT_EQ(copy.getCertHash(), "hash");
    EXPECT_EQ(copy.getCertCommonName(), "cn");
    EXPECT_TRUE(copy.isActiveOnImport());
    EXPECT_EQ(copy.getConnectionProtocol(), PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ(copy.getIPsecAuthMethod(), USER_AUTH_METHOD_IKE_ECDSA);
    EXPECT_EQ(copy.getIKEIdentity(), "ike-id");
}

}  // namespace
