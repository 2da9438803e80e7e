/*
 * Exercises the ConnectIfcData record, which gathers the state of a gateway connect attempt: host
 * and URL, server response, credentials, proxy, posture data, single sign-on and the signing of a
 * multi-certificate request. A test builds a record, drives it through setters and public fields,
 * then compares getters, return codes and captured log text. Ownership and lifetime run through
 * many of them: a copy gets its own proxy and blob but only refers to the posture event, and reset
 * clears the attempt while keeping chosen fields. The wipe tests go below the interface and search
 * the record's raw bytes, so they depend on short strings being stored inside the object.
 */
#include "crypt/ScopedProtectionKey.h"
#include "gateway/ConnectIfcData.h"

#include "common/CCEvent.h"
#include "common/LogTestSupport.h"
#include "common/WipeObserver.h"
#include "ipc/ProxyIfc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <new>
#include <memory>
#include <string>
#include <vector>

namespace {

// Whether the bytes of an object still hold the text (short texts live inside the object).
bool bytesHold(const void* object, size_t size, const std::string& text)
{
    const auto* begin = static_cast<const unsigned char*>(object);
    const auto* end = begin + size;
    // std::search returns end when nothing matches. Characters that a long string keeps on the
    // heap are not part of the object, so they are not found here; the wipe tests follow those by
    // address instead.
    return std::search(begin, end, text.begin(), text.end()) != end;
}

class ConnectIfcDataTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        // The override replaces the base version, so the base set-up has to be called by hand, and
        // it comes before startLog.
        CapturedLogTest::SetUp();
        startLog();
    }
};

TEST_F(ConnectIfcDataTest, StartsAtTheInitialValues)
{
    ConnectIfcData rec;
    EXPECT_EQ(rec.getOpcode(), OPERATION_GET);
    EXPECT_EQ(rec.getResponseType(), RESPONSE_FAILED);
    EXPECT_EQ(rec.m_contentType, CONTENT_TYPE_UNKNOWN);
    // The hex literal is unsigned, so the cast gives the positive number 4261412873. A code
    // sign-extended from 32 bits would be negative and would not compare equal.
    EXPECT_EQ(rec.m_lastErrorCode, static_cast<int64_t>(0xFE000009));
    EXPECT_EQ(static_cast<uint32_t>(rec.m_vpnTunnelScope), 2u);
    EXPECT_EQ(rec.m_protocolType, PROTOCOL_TYPE_SSL);
    EXPECT_TRUE(rec.m_usePeerPrimaryIPAddress);
    EXPECT_EQ(rec.getPvhErrorText(), "Contact your IT administrator for more assistance.");
    EXPECT_EQ(rec.getVantlookText(), "Contact your IT administrator for more assistance.");
    EXPECT_EQ(static_cast<uint32_t>(rec.getPVHApiState()), 0u);
    EXPECT_FALSE(rec.getAgentResponseReceived());
    EXPECT_FALSE(rec.hasProxy());
    EXPECT_FALSE(rec.hasResponseBlob());
    EXPECT_EQ(rec.getPVHEvent(), nullptr);
}

TEST(ConnectIfcDataNames, ResponseAndContentTypesHaveTheirLogNames)
{
    // Raw numbers stand beside the names so that gaps can be tested as well: 15, 16, 18, 28 and 32
    // lie between named values, while 34 and 0xFFFFFFFF lie past the last named one in the table.
    // Each of them must give "undefined" rather than a neighbour's name.
    const std::pair<uint32_t, const char*> responses[] = {
        {0, "failed"},
        {3, "request client cert pin"},
        {14, "server cert error"},
        {15, "undefined"},
        {16, "undefined"},
        {18, "undefined"},
        {19, "not supported by profile settings"},
        {22, "IPv6 connnection not supported"},
        {27, "Waiting for the authentication."},
        {28, "undefined"},
        {32, "undefined"},
        {33, "connect already pending"},
        {34, "undefined"},
        {0xFFFFFFFF, "undefined"},
    };
    for (const auto& [value, name] : responses) {
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
        // addresses.
        EXPECT_STREQ(ConnectIfcData::GetResponseTypeString(static_cast<ResponseType>(value)), name) << value;
    }
    // The position in the array is the enum value: 0 is "xml", 4 is "unknown", and 5 is a value
    // without a name of its own. Reordering the entries changes what is tested.
    const char* contents[] = {"xml", "html", "pkcs12", "text", "unknown", "undefined"};
    for (uint32_t i = 0; i < std::size(contents); ++i) {
        EXPECT_STREQ(ConnectIfcData::GetContentTypeString(static_cast<ContentType>(i)), contents[i]) << i;
    }
}

// One row of the host table: the text given to setHost and the state expected in the record
// afterwards.
struct HostCase {
    const char* text;
    URL::URL_PROTOCOL protocol;
    const char* host;
    const char* location;
    const char* token;  // posture token afterwards; the record starts with "old"
    bool fallback;      // the first piece is no URL: logged and kept whole as the host
};

// GoogleTest finds this overload through the argument's namespace and shows a failing row by its
// text. Without it the row would be printed as raw bytes, pointer values included.
void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class ConnectIfcDataHost : public ConnectIfcDataTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(ConnectIfcDataHost, SplitsUrlAndPostureToken)
{
    const HostCase& c = GetParam();
    ConnectIfcData rec;
    // The starting token tells "left alone" from "set to empty": "gw.example.com" must leave
    // "old", while "gw#pvhtoken=" must replace it with an empty token.
    rec.m_pvhToken = "old";
    rec.setHost(c.text);
    EXPECT_EQ(rec.m_url.m_protocol, c.protocol);
    EXPECT_EQ(rec.getHost(), c.host);
    EXPECT_EQ(rec.getLocation(), c.location);
    EXPECT_EQ(rec.m_pvhToken, c.token);
    // The comparison works in both directions: a row that falls back must log the failure, and a
    // row that parses must not.
    EXPECT_EQ(logged("Failed to parse URL"), c.fallback);

    // setURL is held to the same result as setHost only for texts that parse; the fallback of
    // keeping the whole text as host is checked for setHost alone.
    if (!c.fallback) {
        ConnectIfcData viaUrl;
        viaUrl.m_pvhToken = "old";
        viaUrl.setURL(c.text);
        EXPECT_EQ(viaUrl.m_url, rec.m_url);
        EXPECT_EQ(viaUrl.m_pvhToken, c.token);
    }
}

// The rows fix how "#" pieces are read. In "gw#x=1#pvhtoken=abc" the piece "x=1" is passed over
// and the token becomes "abc"; "xpvhtoken=abc" does not count, because the name must start the
// piece; of "a" and "b" the first wins. The token is taken even when the rest is no URL, as
// "#pvhtoken=t" shows.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectIfcDataHost,
    ::testing::Values(HostCase{"gw.example.com", URL::PROTOCOL_NONE, "gw.example.com", "", "old", false},
                      HostCase{"https://gw/grp#pvhtoken=abc", URL::PROTOCOL_HTTPS, "gw", "/grp", "abc", false},
                      HostCase{"gw#x=1#pvhtoken=abc", URL::PROTOCOL_NONE, "gw", "", "abc", false},
                      HostCase{"gw#xpvhtoken=abc", URL::PROTOCOL_NONE, "gw", "", "old", false},
                      HostCase{"gw#pvhtoken=a#pvhtoken=b", URL::PROTOCOL_NONE, "gw", "", "a", false},
                      HostCase{"gw#pvhtoken=", URL::PROTOCOL_NONE, "gw", "", "", false},
                      HostCase{"#pvhtoken=t", URL::PROTOCOL_NONE, "", "", "t", true},
                      HostCase{"ftp://gw/x", URL::PROTOCOL_NONE, "ftp://gw/x", "", "old", true},
                      // A "#" in a user part's password is no fragment mark: the whole text
                      // is refused, and no piece of it passes for the host.
                      HostCase{"https://alice:Pa/ss#Wd@gw/grp", URL::PROTOCOL_NONE, "https://alice:Pa/ss#Wd@gw/grp", "",
                               "old", true},
                      HostCase{"alice:Pa#ss@gw#pvhtoken=t", URL::PROTOCOL_NONE, "alice:Pa#ss@gw", "", "t", true},
                      // A posture token may hold an "@".
                      HostCase{"https://gw/grp#pvhtoken=a@b", URL::PROTOCOL_HTTPS, "gw", "/grp", "a@b", false}));

// A host text that is no URL is logged up to its query, which may carry a token.
TEST_F(ConnectIfcDataTest, UnparsableHostIsLoggedWithoutItsQuery)
{
    ConnectIfcData rec;
    rec.setHost("ftp://gw/x?token=Q-SECRET#pvhtoken=t");
    EXPECT_EQ(rec.m_pvhToken, "t");
    EXPECT_TRUE(logged("Failed to parse URL ftp://gw/x."));
    // Every captured entry is searched, not just the parse failure, so the query may not slip out
    // through another message either.
    for (const auto& entry : entries()) EXPECT_EQ(entry.text.find("Q-SECRET"), std::string::npos) << entry.text;
}

TEST_F(ConnectIfcDataTest, EmptyHostChangesNothing)
{
    ConnectIfcData rec;
    // The port is part of the text so that a partial reset would show: both the full URL and the
    // port mark must survive the empty call.
    rec.setHost("https://gw:8443/a");
    rec.setHost("");
    EXPECT_EQ(rec.getURL(), "https://gw:8443/a");
    EXPECT_TRUE(rec.hasPort());
}

TEST_F(ConnectIfcDataTest, OpcodeTakesOnlyGetAndPost)
{
    ConnectIfcData rec;
    EXPECT_TRUE(rec.setOpcode(OPERATION_POST));
    EXPECT_FALSE(rec.setOpcode(static_cast<Operation>(0)));
    EXPECT_FALSE(rec.setOpcode(static_cast<Operation>(3)));
    // A refused value must leave the stored opcode as it was, so POST is still there after the two
    // failed calls.
    EXPECT_EQ(rec.getOpcode(), OPERATION_POST);
}

TEST_F(ConnectIfcDataTest, ResponseAfterFailureIsCutToItsDocumentAndLoggedMasked)
{
    ConnectIfcData rec;
    // A new record starts with RESPONSE_FAILED, so the cut applies without setting a type first.
    // The leading "xx" is dropped and the text from the first tag on is kept.
    rec.setResponseString("xx<session-token>T0K3N</session-token>");
    EXPECT_EQ(rec.getResponseString(), "<session-token>T0K3N</session-token>");
    EXPECT_EQ(countLogged("Incorrectly constructed response string."), 1u);
    // The message carries the uncut text, "xx" included, but with the token's value masked.
    EXPECT_TRUE(logged("xx<session-token>****</session-token>"));
    EXPECT_FALSE(logged("T0K3N"));

    rec.setResponseString("no document at all");
    // With no document to cut to, nothing is kept: the result is an empty string, not the original
    // text.
    EXPECT_EQ(rec.getResponseString(), "");

    // With a type other than failed the text is stored as given, and the count below stays at 2
    // because no further message is logged.
    rec.setResponseType(RESPONSE_CONNECTED);
    rec.setResponseString("xx<a/>");
    EXPECT_EQ(rec.getResponseString(), "xx<a/>");
    EXPECT_EQ(countLogged("Incorrectly constructed response string."), 2u);
}

TEST_F(ConnectIfcDataTest, CredentialsKeepTheirFirstValueInNameOrder)
{
    ConnectIfcData rec;
    EXPECT_FALSE(rec.hasCredentials());
    rec.addCredential("username", std::string("a"));
    // The second value for a name already present is ignored; a caller that wants to change a
    // credential has to clear the old one first.
    rec.addCredential("username", std::string("b"));
    rec.addCredential("group_list", std::string("g"));
    EXPECT_STREQ(rec.getCredentialValue("username").c_str(), "a");
    // An unknown name gives an empty string, so callers cannot tell a missing credential from an
    // empty one by the value alone.
    EXPECT_STREQ(rec.getCredentialValue("password").c_str(), "");

    std::list<std::string> names{"first"};
    // Names are appended to what the list already holds. "group_list" was added after "username"
    // but comes before it, since the order follows the names.
    rec.getCredentialNames(names);
    EXPECT_EQ(names, (std::list<std::string>{"first", "group_list", "username"}));

    ConnectIfcData::CredentialMap copy;
    copy.emplace("username", "kept");
    // The copy merges into the target map: the entry already there keeps "kept", and only the
    // missing "group_list" is added.
    rec.getCredentialMapCopy(copy);
    EXPECT_STREQ(copy.at("username").c_str(), "kept");
    EXPECT_STREQ(copy.at("group_list").c_str(), "g");
    ConnectIfcData::clearCredentialsMap(copy);
    EXPECT_TRUE(copy.empty());
    // Clearing the copied map must not reach back into the record.
    EXPECT_TRUE(rec.hasCredentials());
}

TEST_F(ConnectIfcDataTest, HostAddressesTable)
{
    struct Case {
        const char* primary;
        const char* secondary;
        long rc;
        bool hasPrimary;
        bool hasSecondary;
        const char* log;
    };
    const Case cases[] = {
        {"10.0.0.1", "10.0.0.2", 0, true, true, nullptr},
        {"10.0.0.1", "", 0, true, false, nullptr},
        {"2001:db8::1", "10.0.0.2", 0, true, true, nullptr},
        {"", "10.0.0.2", GLOBAL_ERROR_BAD_PARAMETER, false, false, "Primary IP address is not available."},
        {"gw.example", "10.0.0.2", GLOBAL_ERROR_BAD_PARAMETER, false, false, "Invalid primary address gw.example"},
        {"10.0.0.1", "bad", GLOBAL_ERROR_BAD_PARAMETER, true, false, "Invalid secondary address bad"},
    };
    for (const Case& c : cases) {
        ConnectIfcData rec;
        // Both addresses are valid at the start, so an address found missing later was removed by
        // the second call and was not simply never set.
        ASSERT_EQ(rec.updateHostAddresses("192.0.2.9", "192.0.2.10"), 0);
        EXPECT_EQ(rec.updateHostAddresses(c.primary, c.secondary), c.rc) << c.primary << " " << c.secondary;
        // A bad primary leaves neither address, even when the secondary is good. A bad secondary
        // still leaves the new primary in place although the call returns an error.
        EXPECT_EQ(rec.hasPrimaryHostAddr(), c.hasPrimary) << c.primary;
        EXPECT_EQ(rec.hasSecondaryHostAddr(), c.hasSecondary) << c.secondary;
        if (c.log != nullptr) {
            // Each expected text occurs in one row only, so an entry logged by an earlier row
            // cannot satisfy a later one.
            EXPECT_TRUE(logged(c.log)) << c.log;
        }
        rec.m_usePeerPrimaryIPAddress = false;
        EXPECT_EQ(rec.hasHostAddr(), c.hasSecondary);
    }
}

TEST_F(ConnectIfcDataTest, ResetReturnsToTheStartOfAnAttemptAndKeepsWhatOutlivesIt)
{
    ConnectIfcData rec;
    rec.setHost("https://gw/a");
    // Saves the current URL apart from the host, which is why getOrigURL still answers after reset
    // has removed the host.
    rec.setOrigURL();
    rec.setOpcode(OPERATION_POST);
    rec.setResponseType(RESPONSE_USER_AUTHENTICATED);
    rec.m_contentType = CONTENT_TYPE_XML;
    // The record takes over the raw pointer; the test must not delete it.
    rec.setProxy(new ProxyIfc(PROXY_TYPE_BASIC, false));
    rec.setServerCertThumbprint("AB12");
    rec.setAuthCookie("cookie");
    rec.addCredential("password", std::string("pw"));
    rec.setPvhErrorText("scan failed");
    rec.setVantlookText("scanning");
    rec.setUsePvhApi();
    rec.setPVHApiState(static_cast<PVHApiStateType>(2));
    rec.setCertAuthTimedOut(true);
    rec.m_aggAuthFlag = "true";
    rec.setAggAuthRequest("<config-auth/>");
    rec.m_protocolType = PROTOCOL_TYPE_IPSEC;
    rec.m_pvhWaitUrl = "/wait";
    rec.setSsoSessionIdHashBase64("h64");

    rec.reset();

    EXPECT_EQ(rec.getOpcode(), OPERATION_GET);
    EXPECT_EQ(rec.getResponseType(), RESPONSE_FAILED);
    EXPECT_EQ(rec.m_contentType, CONTENT_TYPE_UNKNOWN);
    EXPECT_FALSE(rec.hasProxy());
    EXPECT_FALSE(rec.hasHost());
    EXPECT_FALSE(rec.hasAuthCookie());
    EXPECT_FALSE(rec.hasCredentials());
    EXPECT_EQ(rec.getPvhErrorText(), ConnectIfcData::DEFAULT_PVH_TEXT);
    EXPECT_EQ(rec.getVantlookText(), ConnectIfcData::DEFAULT_PVH_TEXT);
    EXPECT_FALSE(rec.getUsePvhApi());
    EXPECT_EQ(static_cast<uint32_t>(rec.getPVHApiState()), 0u);
    EXPECT_FALSE(rec.isCertAuthTimedOut());
    // The saved request may hold a password: reset wipes it too.
    EXPECT_FALSE(rec.hasAggAuthRequest());

    // From here on come the fields that must survive a reset. A new field in the record belongs in
    // one of the two groups, and should be set above to something other than its initial value, or
    // the check proves nothing.
    EXPECT_EQ(rec.getServerCertThumbprint(), "AB12");
    EXPECT_EQ(rec.getOrigURL(), "https://gw/a");
    EXPECT_EQ(rec.m_aggAuthFlag, "true");
    EXPECT_EQ(rec.m_protocolType, PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ(rec.getPVHWaitUrl(), "/wait");
    EXPECT_EQ(rec.getSsoSessionIdHashBase64(), "h64");
}

TEST_F(ConnectIfcDataTest, CopyOwnsItsOwnProxyAndBlobAndCopiesOnlyTheTransferredFields)
{
    // Proxy credentials are stored only with the process's protection keys.
    const ScopedProtectionKey protection;
    // Without ready keys setProxyUser below could not store the user, so the test stops here
    // instead of failing later for an unrelated reason.
    ASSERT_TRUE(protection.ready());
    ConnectIfcData source;
    auto* proxy = new ProxyIfc(PROXY_TYPE_NTLM, false);
    proxy->m_host = "proxy.example";
    ASSERT_EQ(proxy->setProxyUser("puser"), 0);
    source.setProxy(proxy);
    const unsigned char blob[] = {1, 2, 3};
    source.setResponseBlob(blob, sizeof(blob));
    source.setHost("https://gw/x");
    source.setAuthCookie("auth");
    source.addCredential("username", std::string("u"));
    source.m_strapPubKey = "strap";
    source.m_protocolType = PROTOCOL_TYPE_IPSEC;  // not carried by a copy
    source.m_ikeIdentity = "ike";                   // not carried by a copy
    source.setUserPromptDisplayed();                // not carried by a copy
    source.setAgentResponseReceived(true);

    {
        // The inner scope destroys the copy before the source is looked at again. If the two
        // shared a proxy or blob, the checks after the block would read freed memory.
        ConnectIfcData copy(source);
        ASSERT_TRUE(copy.hasProxy());
        // Different addresses with equal content show a deep copy; the same is checked for the
        // blob below.
        EXPECT_NE(copy.getProxy(), source.getProxy());
        EXPECT_EQ(copy.getProxy()->m_host, "proxy.example");
        EXPECT_EQ(copy.getProxy()->m_proxyType, PROXY_TYPE_NTLM);
        EXPECT_EQ(copy.getProxy()->getEncryptedProxyUserLength(), source.getProxy()->getEncryptedProxyUserLength());
        ASSERT_EQ(copy.getResponseBlobLen(), 3u);
        EXPECT_NE(copy.getResponseBlob(), source.getResponseBlob());
        EXPECT_EQ(copy.getURL(), "https://gw/x");
        EXPECT_EQ(copy.getAuthCookie(), "auth");
        EXPECT_STREQ(copy.getCredentialValue("username").c_str(), "u");
        EXPECT_EQ(copy.m_strapPubKey, "strap");
        EXPECT_TRUE(copy.getAgentResponseReceived());
        EXPECT_EQ(copy.m_protocolType, PROTOCOL_TYPE_SSL);
        EXPECT_EQ(copy.m_ikeIdentity, "");
        EXPECT_FALSE(copy.getUserPromptDisplayed());
    }
    ASSERT_TRUE(source.hasProxy());
    EXPECT_EQ(source.getProxy()->m_host, "proxy.example");
    EXPECT_EQ(source.getResponseBlob()[2], 3);

    // Assigning a record without proxy or blob drops the target's.
    ConnectIfcData target(source);
    // The temporary has neither proxy nor blob, so the assignment must release what the target
    // held and not merely skip the empty fields.
    target = ConnectIfcData();
    EXPECT_FALSE(target.hasProxy());
    EXPECT_FALSE(target.hasResponseBlob());

    ConnectIfcData& self = source;
    // An assignment that released its own proxy before copying from the other side would lose it
    // here, where both sides are the same object.
    source = self;
    EXPECT_EQ(source.getAuthCookie(), "auth");
    EXPECT_TRUE(source.hasProxy());
}

TEST_F(ConnectIfcDataTest, PostureEventNameIsDerivedFromTheToken)
{
    ConnectIfcData a;
    EXPECT_EQ(a.getPVHEventName(), "");
    // Without a token there is no name, and without a name no event is created.
    EXPECT_FALSE(a.createPVHEvent());
    EXPECT_EQ(a.getPVHEvent(), nullptr);

    a.m_pvhToken = "token-1";
    const std::string name = a.getPVHEventName();
    // Six characters of prefix, "Local" and one backslash, are followed by 40 hexadecimal digits,
    // which is 20 bytes written in upper case.
    ASSERT_EQ(name.size(), 6u + 40u);
    EXPECT_EQ(name.substr(0, 6), "Local\\");
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 6), std::string::npos);

    ConnectIfcData b;
    b.m_pvhToken = "token-1";
    // The name depends on the token alone, so two separate records with the same token arrive at
    // the same event name.
    EXPECT_EQ(b.getPVHEventName(), name);
    b.m_pvhToken = "token-2";
    EXPECT_NE(b.getPVHEventName(), name);
}

TEST_F(ConnectIfcDataTest, SecondCreateRemovesTheEventAndThirdMakesANewOne)
{
    ConnectIfcData rec;
    rec.m_pvhToken = "tok";
    ASSERT_TRUE(rec.createPVHEvent());
    ASSERT_NE(rec.getPVHEvent(), nullptr);
    // The call works as a switch: with an event present it removes it and returns false. False
    // therefore does not always mean that creation failed.
    EXPECT_FALSE(rec.createPVHEvent());
    EXPECT_EQ(rec.getPVHEvent(), nullptr);
    EXPECT_TRUE(rec.createPVHEvent());
    EXPECT_NE(rec.getPVHEvent(), nullptr);
}

// A copy refers to its source's posture event but never deletes it: resetting, removing,
// re-creating, reassigning and destroying the copy leave the source's event working.
TEST_F(ConnectIfcDataTest, CopyNeverOwnsThePostureEvent)
{
    ConnectIfcData source;
    source.m_pvhToken = "tok";
    ASSERT_TRUE(source.createPVHEvent());
    // The plain pointer is kept to compare addresses and to use the event after the copies are
    // gone.
    CCEvent* event = source.getPVHEvent();

    {
        ConnectIfcData copy(source);
        EXPECT_EQ(copy.getPVHEvent(), event);
        copy.reset();
        // Reset drops the copy's reference; whether the event itself still lives is checked
        // through the source further down.
        EXPECT_EQ(copy.getPVHEvent(), nullptr);
    }
    {
        ConnectIfcData copy(source);
        EXPECT_FALSE(copy.createPVHEvent());  // forgets the reference, deletes nothing
        EXPECT_EQ(copy.getPVHEvent(), nullptr);
    }
    {
        ConnectIfcData copy(source);
        copy = ConnectIfcData();
    }
    { ConnectIfcData copy(source); }

    ASSERT_EQ(source.getPVHEvent(), event);
    // Setting the event and then waiting with a zero time-out succeeds only if the object is still
    // usable, which a comparison of pointers alone would not show.
    EXPECT_EQ(event->SetEvent(false), 0);
    EXPECT_EQ(event->WaitEvent(0, false, false), 0);

    // Assigning a copy back to its source keeps the source owning its event.
    ConnectIfcData copy(source);
    source = copy;
    // The copy gives up only its reference. Had the assignment above turned the source into a mere
    // borrower, or handed ownership to the copy, the event would be lost or left without an owner.
    copy.removePVHEvent();
    ASSERT_EQ(source.getPVHEvent(), event);
    EXPECT_EQ(event->SetEvent(false), 0);
    EXPECT_EQ(event->WaitEvent(0, false, false), 0);

    // A record that created its own event and is assigned another record's gives its own up.
    ConnectIfcData other;
    other.m_pvhToken = "other";
    ASSERT_TRUE(other.createPVHEvent());
    // The record now only refers to the source's event. Locals are destroyed in reverse order, so
    // "other" and "copy" go before "source", which owns it.
    other = source;
    EXPECT_EQ(other.getPVHEvent(), event);
}

TEST_F(ConnectIfcDataTest, PostureDataAndWaitUrl)
{
    ConnectIfcData rec;
    EXPECT_EQ(rec.getPVHWaitUrl(), "/+ZRNOE+/vornstel/wait.html");
    rec.m_pvhToken = "t";
    rec.m_pvhTicket = "k";
    rec.m_pvhStubUrl = "/stub";
    // Token, ticket and stub URL alone are not enough; the answer turns true once the start and
    // wait URLs are set too.
    EXPECT_FALSE(rec.hasPVHData());
    rec.m_pvhStartUrl = "/start";
    rec.m_pvhWaitUrl = "/wait";
    EXPECT_TRUE(rec.hasPVHData());
    rec.clearPVHData();
    EXPECT_FALSE(rec.hasPVHToken());
    EXPECT_EQ(rec.m_pvhStartUrl, "");
    // Clearing the posture data empties the token and start URL but leaves the wait URL, just as
    // reset does.
    EXPECT_EQ(rec.getPVHWaitUrl(), "/wait");
}

TEST_F(ConnectIfcDataTest, SingleSignOnPollDeadline)
{
    ConnectIfcData rec;
    EXPECT_TRUE(rec.isSsoAuthPollTimeExpired());  // never set
    // Zero does not mean "expires now plus nothing left to wait" in any special way: it counts as
    // expired, like a deadline never set.
    rec.setSsoAuthPollExpireTime(0);
    EXPECT_TRUE(rec.isSsoAuthPollTimeExpired());

    // The setter reads the clock itself, so its exact result is unknown. Time stamps taken before
    // and after it enclose the moment, and adding 1500 ms, that is 1 s and 500000 µs, to both
    // gives the bounds for the deadline.
    CTimeVal before;
    before.TimeStamp();
    rec.setSsoAuthPollExpireTime(1500);
    CTimeVal after;
    after.TimeStamp();
    CTimeVal low = before;
    low += CTimeVal(1, 500000);
    CTimeVal high = after;
    high += CTimeVal(1, 500000);
    EXPECT_GE(rec.m_ssoAuthPollExpireTime.CompareTime(low), 0);
    EXPECT_LE(rec.m_ssoAuthPollExpireTime.CompareTime(high), 0);

    rec.setSsoAuthPollExpireTime(3600000);
    EXPECT_FALSE(rec.isSsoAuthPollTimeExpired());

    rec.m_ssoBrowserMode = "External";
    // The mode is compared with regard to case: only the lower-case word counts.
    EXPECT_FALSE(rec.isSsoBrowserModeExternal());
    rec.m_ssoBrowserMode = "external";
    EXPECT_TRUE(rec.isSsoBrowserModeExternal());
}

// Stands in for a client certificate: it records what it was asked to sign and returns a chosen
// status and signature.
struct FakeSigningCert {
    long rc = 0;
    std::vector<unsigned char> signature;
    std::vector<unsigned char> signedData;
    uint32_t algorithm = 0;

    long HashAndSignData(const std::vector<unsigned char>& data, std::vector<unsigned char>& out, eHashAlg alg)
    {
        signedData = data;
        algorithm = static_cast<uint32_t>(alg);
        // The output is filled only on success, so a failing call hands the record nothing to
        // encode.
        if (rc == 0) {
            out = signature;
        }
        return rc;
    }
};

TEST_F(ConnectIfcDataTest, MultiCertRequestIsSignedAndEncodedInLines)
{
    ConnectIfcData rec;
    FakeSigningCert cert;
    cert.signature.assign(100, 0xA5);
    std::string out = "untouched";

    // The cast gives the null pointer a certificate type, which a bare nullptr lacks. The three
    // calls check one missing input each: certificate, data, algorithm.
    EXPECT_EQ(rec.HashAndSignMultiCertRequestData(static_cast<FakeSigningCert*>(nullptr), out),
              GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(rec.HashAndSignMultiCertRequestData(&cert, out), GLOBAL_ERROR_BAD_PARAMETER);  // no data
    rec.m_multiCertRequestData = "challenge";
    EXPECT_EQ(rec.HashAndSignMultiCertRequestData(&cert, out), GLOBAL_ERROR_BAD_PARAMETER);  // no algorithm
    EXPECT_EQ(out, "untouched");

    rec.m_hashAlgorithm = static_cast<eHashAlg>(4);
    rec.m_hashAlgorithmName = "sha256";
    ASSERT_EQ(rec.HashAndSignMultiCertRequestData(&cert, out), 0);
    EXPECT_EQ(std::string(cert.signedData.begin(), cert.signedData.end()), "challenge");
    EXPECT_EQ(cert.algorithm, 4u);
    // 100 bytes: 136 characters, a line break after the 64th and the 128th.
    std::string text = out;
    // Index 64 is the first break. The second line takes indexes 65 to 128, so the second break is
    // at 129.
    EXPECT_EQ(text[64], '\n');
    EXPECT_EQ(text[129], '\n');
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    EXPECT_EQ(text.size(), 136u);
    // Three bytes of 0xA5 split into the six-bit values 41, 26, 22 and 37, which Base64 writes as
    // "paWl".
    EXPECT_EQ(text.substr(0, 4), "paWl");

    cert.rc = ConnectIfcData::CERT_BAD_PASSWORD_STATUS;
    out = "untouched";
    EXPECT_EQ(rec.HashAndSignMultiCertRequestData(&cert, out), ConnectIfcData::CERT_BAD_PASSWORD_STATUS);
    EXPECT_EQ(out, "untouched");
    // A wrong password is passed to the caller without a log entry. This check has to run before
    // the next failure, which does log the same text.
    EXPECT_FALSE(logged("CertObj::HashAndSignData"));
    cert.rc = VPN_STATUS(0x21, 0x0D);
    EXPECT_EQ(rec.HashAndSignMultiCertRequestData(&cert, out), VPN_STATUS(0x21, 0x0D));
    EXPECT_TRUE(logged("CertObj::HashAndSignData"));

    rec.m_multiCertAuthRequired = true;
    rec.clearMultiClientCertRequestInfo();
    EXPECT_EQ(rec.m_hashAlgorithmName, "sha256");
    EXPECT_FALSE(rec.m_multiCertAuthRequired);
    cert.rc = 0;
    rec.m_multiCertRequestData = "challenge";
    // The data is set again and the certificate would sign, so the refusal shows that clearing
    // removed the algorithm value, although its name is still there.
    EXPECT_EQ(rec.HashAndSignMultiCertRequestData(&cert, out), GLOBAL_ERROR_BAD_PARAMETER);
}

// The agent link's thread sets the posture-module state, the certificate time-out and the
// answer mark while the connect thread resets the record and reads them (run under TSan).
TEST_F(ConnectIfcDataTest, LockedAndAtomicFieldsTakeWritesFromAnotherThread)
{
    ConnectIfcData rec;
    constexpr int kRounds = 2000;
    std::thread other([&rec] {
        for (int i = 0; i < kRounds; ++i) {
            rec.setCertAuthTimedOut(true);
            rec.setUsePvhApi();
            rec.setPVHApiState(static_cast<PVHApiStateType>(1));
            rec.setPvhErrorText("scan " + std::to_string(i));
            rec.setAgentResponseReceived(true);
        }
    });
    // Reset runs against the other thread's writes on purpose; which of them survives a round is
    // open, so only the form of the text is checked.
    for (int i = 0; i < kRounds; ++i) {
        rec.reset();
        const std::string text = rec.getPvhErrorText();
        // A text is either the default or one that was written whole.
        EXPECT_TRUE(text == ConnectIfcData::DEFAULT_PVH_TEXT || text.rfind("scan ", 0) == 0) << text;
        (void)rec.isCertAuthTimedOut();
        (void)rec.getAgentResponseReceived();
    }
    // The join comes before the last check: by then the other thread has set the mark for good,
    // and its writes are visible here.
    other.join();
    // reset leaves the agent's answer mark alone.
    EXPECT_TRUE(rec.getAgentResponseReceived());
}

// Secrets short enough to live inside the record's own bytes: after reset and after
// destruction none of them is left there.
void setShortSecrets(ConnectIfcData& rec)
{
    rec.setAuthCookie("ck-4711");
    rec.setConfigCookie("cc-4711");
    rec.setGroupURLCookie("gc-4711");
    // The type must be set before the response. Under the initial RESPONSE_FAILED, "rs-4711"
    // contains no document and would be stored as an empty string.
    rec.setResponseType(RESPONSE_CONNECTED);
    rec.setResponseString("rs-4711");
    rec.setAggAuthRequest("rq-4711");
    rec.setSsoSessionId("si-4711");
    rec.setSsoSessionIdBase64("sb-4711");
    rec.m_pvhToken = "pt-4711";
    rec.m_pvhTicket = "tk-4711";
}

// Has to match the values set above; the common ending "4711" lets one search cover all of them
// after a wipe.
const char* const kShortSecrets[] = {"ck-4711", "cc-4711", "gc-4711", "rs-4711", "rq-4711",
                                     "si-4711", "sb-4711", "pt-4711", "tk-4711"};

class ConnectIfcDataWipe : public WipeObserverTest {};

TEST_F(ConnectIfcDataWipe, ResetWipesSecretsAndCredentials)
{
    ConnectIfcData rec;
    setShortSecrets(rec);
    // 64 characters do not fit inside a string object of the usual libraries, so this value lives
    // on the heap and is checked by address.
    const std::string longValue(64, 'p');
    rec.addCredential("password", longValue);
    const char* credential = rec.getCredentialValue("password").c_str();
    for (const char* secret : kShortSecrets) {
        // Shows that the secrets really are in the record's bytes; otherwise the search after the
        // reset would succeed without proving anything.
        ASSERT_TRUE(bytesHold(&rec, sizeof(rec), secret)) << secret;
    }

    rec.reset();

    // Not even the tail of one: emptying a string without wiping leaves all but its first byte.
    EXPECT_FALSE(bytesHold(&rec, sizeof(rec), "4711"));
    EXPECT_TRUE(wasWiped(credential, longValue.size()));
}

TEST_F(ConnectIfcDataWipe, ReleaseWipesSecretsCredentialsAndTheBlob)
{
    // The test supplies the storage itself, so the bytes can still be examined after the
    // destructor has run. The alignment is needed for placement new.
    alignas(ConnectIfcData) unsigned char storage[sizeof(ConnectIfcData)];
    auto* rec = new (storage) ConnectIfcData();
    setShortSecrets(*rec);
    const std::string longValue(64, 'p');
    rec->addCredential("password", longValue);
    // The addresses of credential and blob are taken while the record lives; afterwards they serve
    // only to ask whether that memory was wiped.
    const char* credential = rec->getCredentialValue("password").c_str();
    const std::vector<unsigned char> pkcs12(300, 0x42);
    rec->setResponseBlob(pkcs12.data(), static_cast<uint32_t>(pkcs12.size()));
    const unsigned char* blob = rec->getResponseBlob();

    for (const char* secret : kShortSecrets) {
        ASSERT_TRUE(bytesHold(storage, sizeof(storage), secret)) << secret;
    }

    // The destructor is called directly and there is no delete, because the storage is a local
    // array.
    rec->~ConnectIfcData();

    EXPECT_FALSE(bytesHold(storage, sizeof(storage), "4711"));
    EXPECT_TRUE(wasWiped(credential, longValue.size()));
    EXPECT_TRUE(wasWiped(blob, pkcs12.size()));
}

TEST_F(ConnectIfcDataWipe, ReplacingACookieWipesTheOldOne)
{
    ConnectIfcData rec;
    rec.setAuthCookie("ck-4711");
    rec.setAuthCookie("new");
    EXPECT_FALSE(bytesHold(&rec, sizeof(rec), "4711"));
    rec.clearAggAuthData();
    rec.setAggAuthRequest("rq-4711");
    rec.clearAggAuthData();
    // Merely emptying the string would put a null over the "r" and leave "q-4711" behind, which
    // this search would find.
    EXPECT_FALSE(bytesHold(&rec, sizeof(rec), "4711"));
}

}  // namespace
