// Reading the gateway's config-auth replies: the processXML table over real-looking
// replies, what the dialogue keeps from them, the parsed reply's queries, the flat list of
// a form, and the safe-parsing limits.
#include "common/LogTestSupport.h"
#include "gateway/AggAuth.h"
#include "gateway/XmlAggAuthMgr.h"
#include "gateway/XmlIfcMgr.h"
#include "prefs/XmlParser.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

const char HELLO[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<config-auth client="vpn" type="hello" aggregate-auth-version="2"></config-auth>)";

// A full login form. Its auth id "main" and the auth-handle serve the tests below as marks by
// which they recognize the form and the opaque block that were kept.
const char AUTH_REQUEST_WITH_OPAQUE[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<config-auth client="vpn" type="auth-request" aggregate-auth-version="2">
  <opaque is-for="sg">
    <tunnel-group>Employees</tunnel-group>
    <auth-handle>168145</auth-handle>
    <config-hash>1595829378234</config-hash>
  </opaque>
  <auth id="main">
    <title>Login</title>
    <message>Please enter your username and password.</message>
    <banner></banner>
    <form>
      <input type="text" name="username" label="Username:"></input>
      <input type="password" name="password" label="Password:"></input>
      <select name="group_list" label="GROUP:">
        <option selected="true">Employees</option>
        <option>Contractors</option>
      </select>
    </form>
  </auth>
</config-auth>)";

// A second form with another id, "challenge", and no opaque block, to show which parts of the
// state a new form replaces.
const char AUTH_REQUEST_WITHOUT_OPAQUE[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<config-auth client="vpn" type="auth-request">
  <auth id="challenge"><message>Enter the next code</message>
    <form><input type="password" name="answer" label="Response:"></input></form></auth>
</config-auth>)";

// Holds a value for each thing the dialogue takes from a complete reply: token, id, package
// version and custom attributes. Of the latter, perapp and tunnel-from-any-source are the ones
// removed on request. It also has an auth element, which must not replace a saved form.
const char COMPLETE_WITH_CONFIG[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<config-auth client="vpn" type="complete" aggregate-auth-version="2">
  <session-id>32768</session-id>
  <session-token>A1B2C3D4@32768@F00D</session-token>
  <auth id="success"><message id="0" param1="" param2=""></message></auth>
  <capabilities><crypto-supported>ssl-dhe</crypto-supported></capabilities>
  <config client="vpn" type="private">
    <vpn-base-config><server-cert-hash>AB12</server-cert-hash></vpn-base-config>
    <opaque is-for="vpn-client"><custom-attr>
      <UseLocalProfileAsAlternative>true</UseLocalProfileAsAlternative>
      <perapp>blob</perapp>
      <tunnel-from-any-source>true</tunnel-from-any-source>
      <TunnelOptimizationsEnabled>false</TunnelOptimizationsEnabled>
    </custom-attr></opaque>
    <vpn-core-manifest><vpn additional="true"><pkgversion>5.1.2.42</pkgversion></vpn></vpn-core-manifest>
  </config>
</config-auth>)";

// Lacks the token and the config, so it shows what an earlier complete reply leaves behind.
const char COMPLETE_BARE[] = R"(<config-auth client="vpn" type="complete"></config-auth>)";

const char AUTH_PENDING[] = R"(<config-auth client="vpn" type="auth-pending"><opaque is-for="sg">
<x>1</x></opaque></config-auth>)";

class AggAuthReplyTest : public CapturedLogTest
{
protected:
    // Logging has to run before a test body begins, since several tests search the captured lines
    // afterwards.
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
};

}  // namespace

// The failure codes follow the stages of reading. Empty text has its own code; text that is not
// well formed, such as the page with an unclosed br, fails in the parser. A wrong root or a
// missing or empty type makes the document unknown, so an html root is refused although its type
// says "hello". A config-auth root with a type that is not handled, such as "init", is
// unsupported.
TEST_F(AggAuthReplyTest, ProcessXmlTable)
{
    struct Case {
        const char* name;
        std::string reply;
        long status;
        // Null means that the log is not looked at, not that nothing was logged.
        const char* logText;  // expected in the log, or null
    };
    const Case cases[] = {
        {"hello", HELLO, 0, nullptr},
        {"auth-request with opaque", AUTH_REQUEST_WITH_OPAQUE, 0, nullptr},
        {"auth-request without opaque", AUTH_REQUEST_WITHOUT_OPAQUE, 0, nullptr},
        {"complete with config", COMPLETE_WITH_CONFIG, 0, nullptr},
        {"complete without token or config", COMPLETE_BARE, 0, nullptr},
        {"auth-pending", AUTH_PENDING, 0, nullptr},
        {"empty", "", AGGAUTH_ERROR_NOTHING_TO_PARSE, nullptr},
        {"no type", "<config-auth client=\"vpn\"></config-auth>", AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT,
         "Received unknown xml document format"},
        {"empty type", "<config-auth type=\"\"/>", AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT, nullptr},
        {"other root", "<html type=\"hello\"><body/></html>", AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT, nullptr},
        {"init type", "<config-auth type=\"init\"/>", AGGAUTH_ERROR_UNSUPPORTED_AGGR_AUTH_MSG_TYPE,
         "Received xml document of unsupported type: init"},
        {"not XML", "<html><body>Portal login<br></body>", AGGAUTH_ERROR_FAILED_TO_PARSE_XML,
         "Unable to process response from Gateway."},
        {"plain text", "Service unavailable", AGGAUTH_ERROR_FAILED_TO_PARSE_XML, nullptr},
    };
    for (const Case& c : cases) {
        // Without clearing, a line logged for one row could satisfy the search of a later one. The
        // dialogue and the reply are new in each round for the same reason.
        m_store->Clear();
        AggAuth aggAuth;
        XmlAggAuthMgr reply;
        EXPECT_EQ(aggAuth.processXML(c.reply, reply, true), c.status) << c.name;
        if (c.logText != nullptr) {
            EXPECT_TRUE(logged(c.logText)) << c.name;
        }
    }
}

TEST_F(AggAuthReplyTest, AuthRequestKeepsOpaqueForTheGatewayAndTheForm)
{
    AggAuth aggAuth;
    XmlAggAuthMgr first;
    ASSERT_EQ(aggAuth.processXML(AUTH_REQUEST_WITH_OPAQUE, first, true), 0);
    EXPECT_EQ(aggAuth.getSavedOpaque().getAttribute("is-for"), "sg");
    // The empty second and third arguments leave the attribute out of the search, so the element
    // name alone decides.
    ASSERT_NE(aggAuth.getSavedOpaque().findChildElement("auth-handle", "", ""), nullptr);
    EXPECT_EQ(aggAuth.getSavedAuthPart().getAttribute("id"), "main");

    // A form without opaque, or one meant for someone else, keeps the earlier block.
    XmlAggAuthMgr second;
    ASSERT_EQ(aggAuth.processXML(AUTH_REQUEST_WITHOUT_OPAQUE, second, true), 0);
    XmlAggAuthMgr third;
    // Carries an opaque block for another receiver and no auth element at all. Neither saved part
    // may change, so the auth part is still that of the second reply.
    ASSERT_EQ(aggAuth.processXML("<config-auth type=\"auth-request\"><opaque is-for=\"vpn\"><y/></opaque>"
                                 "</config-auth>",
                                 third, true),
              0);
    ASSERT_NE(aggAuth.getSavedOpaque().findChildElement("auth-handle", "", ""), nullptr);
    EXPECT_EQ(aggAuth.getSavedAuthPart().getAttribute("id"), "challenge");

    // The echoed block survives into the next document intact.
    std::string out;
    aggAuth.CreateAuthReplyXML({{"answer", "123456"}}, out, nullptr);
    EXPECT_NE(out.find("<auth-handle>168145</auth-handle>"), std::string::npos) << out;
}

// The connection manager's hand-off: the dialogue keeps the auth element of the parsed
// reply itself, not a copy, and the reply's tree lives exactly as long as someone needs it.
TEST_F(AggAuthReplyTest, SharedReplyKeepsItsAuthElementUntilReplaced)
{
    // Uses the processXML form that hands the parsed reply out through a shared_ptr. The dialogue
    // then shares ownership of the tree, and the weak pointers below watch when a tree is
    // destroyed without keeping it alive themselves.
    AggAuth aggAuth;
    std::shared_ptr<const XmlAggAuthMgr> first;
    ASSERT_EQ(aggAuth.processXML(AUTH_REQUEST_WITH_OPAQUE, first, true), 0);
    ASSERT_NE(first, nullptr);
    // Compares addresses, not contents: equal addresses prove that the element was not copied.
    EXPECT_EQ(&aggAuth.getSavedAuthPart(), first->getAuthPart());
    // The same state as the copying form gives.
    AggAuth copying;
    XmlAggAuthMgr copied;
    ASSERT_EQ(copying.processXML(AUTH_REQUEST_WITH_OPAQUE, copied, true), 0);
    EXPECT_TRUE(aggAuth.getSavedAuthPart() == copying.getSavedAuthPart());
    EXPECT_TRUE(aggAuth.getSavedOpaque() == copying.getSavedOpaque());

    // The caller lets go; the dialogue still reads the form.
    const std::weak_ptr<const XmlAggAuthMgr> firstTree = first;
    first.reset();
    ASSERT_FALSE(firstTree.expired());
    EXPECT_EQ(aggAuth.getSavedAuthPart().getAttribute("id"), "main");
    ASSERT_NE(aggAuth.getSavedAuthPart().getDescendant("select", "name", "group_list"), nullptr);

    // Replies without a form neither keep their own tree nor drop the kept one.
    for (const char* reply : {HELLO, COMPLETE_WITH_CONFIG, AUTH_PENDING}) {
        std::shared_ptr<const XmlAggAuthMgr> other;
        ASSERT_EQ(aggAuth.processXML(reply, other, true), 0) << reply;
        // Must be taken before the reset, while the reply is still there to be observed.
        const std::weak_ptr<const XmlAggAuthMgr> otherTree = other;
        other.reset();
        EXPECT_TRUE(otherTree.expired()) << reply;
    }
    EXPECT_FALSE(firstTree.expired());

    // A refused reply is still handed out as parsed, and changes nothing.
    std::shared_ptr<const XmlAggAuthMgr> refused;
    // The refused document has an auth element with id "x"; if it were saved before the type was
    // checked, the id below would no longer be "main".
    EXPECT_EQ(aggAuth.processXML("<config-auth type=\"weird\"><auth id=\"x\"/></config-auth>", refused, true),
              AGGAUTH_ERROR_UNSUPPORTED_AGGR_AUTH_MSG_TYPE);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->getDocType(), "weird");
    EXPECT_EQ(aggAuth.getSavedAuthPart().getAttribute("id"), "main");

    // The next form replaces the kept one, whose tree then goes.
    std::shared_ptr<const XmlAggAuthMgr> second;
    ASSERT_EQ(aggAuth.processXML(AUTH_REQUEST_WITHOUT_OPAQUE, second, true), 0);
    // The caller released its pointer earlier, so the dialogue was the last owner and the first
    // tree goes when the second form takes its place.
    EXPECT_TRUE(firstTree.expired());
    EXPECT_EQ(aggAuth.getSavedAuthPart().getAttribute("id"), "challenge");
    // No form id is passed here, unlike in a direct call of AggAuthCredentials::verifyCredentials.
    // The dialogue must still be usable after the first tree is gone.
    EXPECT_EQ(aggAuth.verifyCredentials({{"answer", "1"}}), 0);
}

TEST_F(AggAuthReplyTest, ClearKeepsTheFormsNameAndAttributesAndReleasesTheReply)
{
    // Both ways of holding the form are tried, as part of a shared tree and as a copy, because the
    // state after Clear must look the same.
    for (const bool shared : {true, false}) {
        AggAuth aggAuth;
        // Stays empty in the copying pass. An empty weak_ptr counts as expired, so the last check
        // of the loop says something in the shared pass alone.
        std::weak_ptr<const XmlAggAuthMgr> tree;
        // The inner scope ends the caller's ownership, which leaves the dialogue as the sole owner
        // when Clear is called.
        if (shared) {
            std::shared_ptr<const XmlAggAuthMgr> reply;
            ASSERT_EQ(aggAuth.processXML(AUTH_REQUEST_WITH_OPAQUE, reply, true), 0);
            tree = reply;
        } else {
            XmlAggAuthMgr reply;
            ASSERT_EQ(aggAuth.processXML(AUTH_REQUEST_WITH_OPAQUE, reply, true), 0);
        }
        // Makes sure that there is something to clear, or the check for empty children would prove
        // nothing.
        ASSERT_FALSE(aggAuth.getSavedAuthPart().m_children.empty());
        aggAuth.Clear();
        // Taken after Clear on purpose: in the shared pass a reference from before would point
        // into the tree that has just been released.
        const XmlHierarchicalElement& auth = aggAuth.getSavedAuthPart();
        EXPECT_EQ(auth.m_name, "auth") << shared;
        EXPECT_EQ(auth.getAttribute("id"), "main") << shared;
        EXPECT_TRUE(auth.m_children.empty()) << shared;
        EXPECT_EQ(auth.m_value, "") << shared;
        EXPECT_TRUE(tree.expired()) << shared;
    }
}

TEST_F(AggAuthReplyTest, CompleteKeepsSessionVersionAndConfigAndDropsPostTunnelAttributes)
{
    AggAuth aggAuth;
    XmlAggAuthMgr reply;
    // The last argument asks for the removal of the post-tunnel attributes; the final part of this
    // test passes false and finds perapp still there.
    ASSERT_EQ(aggAuth.processXML(COMPLETE_WITH_CONFIG, reply, true), 0);
    EXPECT_EQ(aggAuth.getSessionToken(), "A1B2C3D4@32768@F00D");
    EXPECT_EQ(aggAuth.getSessionId(), "32768");
    EXPECT_EQ(aggAuth.getAvailableVersion(), "5.1.2.42");
    const XmlHierarchicalElement* custom = aggAuth.getCustomPart();
    ASSERT_NE(custom, nullptr);
    EXPECT_NE(custom->findChildElement("UseLocalProfileAsAlternative", "", ""), nullptr);
    // Its value is "false" in the reply. Removal goes by name, so the element stays whatever it
    // says.
    EXPECT_NE(custom->findChildElement("TunnelOptimizationsEnabled", "", ""), nullptr);
    EXPECT_EQ(custom->findChildElement("perapp", "", ""), nullptr);
    EXPECT_EQ(custom->findChildElement("tunnel-from-any-source", "", ""), nullptr);
    // Gone from the parsed reply too.
    ASSERT_NE(reply.getCustomPart(), nullptr);
    EXPECT_EQ(reply.getCustomPart()->findChildElement("perapp", "", ""), nullptr);
    // The config is returned as text in the writer's layout, so it starts with a newline and has
    // no XML declaration.
    const std::string config = aggAuth.getConfigStr();
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // test for a prefix.
    EXPECT_EQ(config.rfind("\n<config client=\"vpn\" type=\"private\">", 0), 0u) << config;
    EXPECT_EQ(config.find("<?xml"), std::string::npos);

    // A later complete without token or config keeps both; the package version empties.
    XmlAggAuthMgr bare;
    // The kept values are not treated alike: a missing token or config leaves the old one in
    // place, while a missing package version overwrites it with an empty text.
    ASSERT_EQ(aggAuth.processXML(COMPLETE_BARE, bare, true), 0);
    EXPECT_EQ(aggAuth.getSessionToken(), "A1B2C3D4@32768@F00D");
    EXPECT_EQ(aggAuth.getAvailableVersion(), "");
    EXPECT_EQ(aggAuth.getConfigStr(), config);

    // Without the drop flag the post-tunnel attributes stay.
    AggAuth keeping;
    XmlAggAuthMgr again;
    ASSERT_EQ(keeping.processXML(COMPLETE_WITH_CONFIG, again, false), 0);
    ASSERT_NE(keeping.getCustomPart(), nullptr);
    EXPECT_NE(keeping.getCustomPart()->findChildElement("perapp", "", ""), nullptr);
}

// The two objects search differently. The dialogue takes the token from a direct child of the root
// only, so the nested one leaves it empty; the reply's own query looks at any depth and returns
// "deep".
TEST_F(AggAuthReplyTest, NestedSessionTokenIsNotTakenButIsFound)
{
    AggAuth aggAuth;
    XmlAggAuthMgr reply;
    ASSERT_EQ(aggAuth.processXML("<config-auth type=\"complete\"><x><session-token>deep</session-token></x>"
                                 "</config-auth>",
                                 reply, true),
              0);
    EXPECT_EQ(aggAuth.getSessionToken(), "");
    EXPECT_EQ(reply.getSessionToken(), "deep");
    EXPECT_EQ(aggAuth.getCustomPart(), nullptr);
}

TEST_F(AggAuthReplyTest, FailureLeavesTheStateAndKeepsWhatWasParsed)
{
    AggAuth aggAuth;
    XmlAggAuthMgr complete;
    ASSERT_EQ(aggAuth.processXML(COMPLETE_WITH_CONFIG, complete, true), 0);
    XmlAggAuthMgr other;
    // The token "x" must not replace the saved one, since the type is refused. The reply object
    // still holds the parsed tree, so a caller can look into a refused document.
    EXPECT_EQ(aggAuth.processXML("<config-auth type=\"weird\"><session-token>x</session-token></config-auth>",
                                 other, true),
              AGGAUTH_ERROR_UNSUPPORTED_AGGR_AUTH_MSG_TYPE);
    EXPECT_EQ(aggAuth.getSessionToken(), "A1B2C3D4@32768@F00D");
    EXPECT_EQ(other.getDocType(), "weird");
    EXPECT_EQ(other.getSessionToken(), "x");
}

TEST_F(AggAuthReplyTest, ReplyQueries)
{
    // Starts at -1 so that the 0 checked below must have been written by the constructor.
    long rc = -1;
    XmlAggAuthMgr reply(rc, R"(<config-auth type="auth-request" aggregate-auth-version="2">
        <client-cert-request/>
        <multiple-client-cert-request cert-store="machine">
          <hash-algorithm>sha256</hash-algorithm><other>x</other><hash-algorithm>sha512</hash-algorithm>
        </multiple-client-cert-request>
        <error id="3">Login failed</error>
        <x><scep>Enabled</scep><enrollnow/><csport>8443</csport><vantlook-token></vantlook-token></x>
        <auth id="main"/><config/></config-auth>)",
                        false);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(reply.getDocType(), "auth-request");
    EXPECT_EQ(reply.getAggAuthVersion(), "2");
    EXPECT_TRUE(reply.isCertRequired());
    EXPECT_TRUE(reply.isMultiCertAuthRequired());
    EXPECT_EQ(reply.getMultiCertStore(), "machine");
    // The values come in document order, and the element named other between them is passed over.
    EXPECT_EQ(reply.getMultiCertHashAlgorithm(), (std::list<std::string>{"sha256", "sha512"}));
    EXPECT_TRUE(reply.isCriticalErrorReceived());
    EXPECT_FALSE(reply.isSCEPEnabled());  // the comparison is exact
    // The element is empty, so its presence alone switches this on.
    EXPECT_TRUE(reply.isEnrollNowEnabled());
    EXPECT_FALSE(reply.isNoPkgPresent());
    // The port stands inside the x element, which shows that this query also looks below the
    // root's direct children.
    EXPECT_EQ(reply.getCSPort(), "8443");
    // The token element is there but empty, and that does not count as required.
    EXPECT_FALSE(reply.isVantlookRequired());
    EXPECT_NE(reply.getAuthPart(), nullptr);
    EXPECT_NE(reply.getConfigPart(), nullptr);
    // The config element exists but has no content, so there is no custom part to find in it.
    EXPECT_EQ(reply.getCustomPart(), nullptr);

    // A reply that has parsed nothing has no tree, and these queries must answer with empty, false
    // or null.
    XmlAggAuthMgr empty;
    EXPECT_EQ(empty.getDocType(), "");
    EXPECT_FALSE(empty.isCertRequired());
    EXPECT_TRUE(empty.getMultiCertHashAlgorithm().empty());
    EXPECT_EQ(empty.getCustomPart(), nullptr);
}

TEST_F(AggAuthReplyTest, FormFlattensParentBeforeChildren)
{
    long rc = -1;
    XmlAggAuthMgr reply(rc, "<config-auth type=\"auth-request\"><auth id=\"main\">intro"
                            "<input name=\"username\" type=\"text\" label=\"User:\"/>"
                            "<input name=\"password\" type=\"password\"/></auth></config-auth>",
                        false);
    ASSERT_EQ(rc, 0);
    XmlIfcMgr flat;
    ElemToFlatList(*reply.getAuthPart(), flat);
    const auto& list = flat.getElementList();
    // An ASSERT, because the iterator below is dereferenced three times without a further check.
    ASSERT_EQ(list.size(), 3u);
    auto it = list.begin();
    EXPECT_EQ((*it)->getElementName(), "auth");
    EXPECT_EQ((*it)->getElementValue(), "intro");
    EXPECT_EQ((*it)->getElementAttributes().getAttributeValue("id"), "main");
    ++it;
    EXPECT_EQ((*it)->getElementAttributes().getAttributeValue("name"), "username");
    EXPECT_EQ((*it)->getElementAttributes().getAttributeValue("label"), "User:");
    ++it;
    EXPECT_EQ((*it)->getElementAttributes().getAttributeValue("type"), "password");
    flat.deleteXmlElements();
    EXPECT_TRUE(flat.getElementList().empty());
}

// The flat list made from the parsed tree holds what the same elements give when their
// parse events go straight to the collector: names, texts and attribute sets alike.
TEST_F(AggAuthReplyTest, FlatListEqualsTheElementsParsedStraightIntoIt)
{
    // The attributes are out of alphabetical order and some values hold escapes, so a difference
    // in ordering or decoding between the two paths would show.
    const std::string auth = "<auth id=\"main\" z=\"&amp;1\" a=\"&lt;2\">intro"
                             "<input type=\"text\" name=\"user\" label=\"User &amp; name:\">u</input>"
                             "<select name=\"group\"><option selected=\"true\">A</option><option>B</option></select>"
                             "<input/></auth>";
    long rc = -1;
    XmlAggAuthMgr reply(rc, "<config-auth type=\"auth-request\">" + auth + "</config-auth>", false);
    ASSERT_EQ(rc, 0);
    // Two collectors of the same class are filled in different ways: this one by walking the
    // finished tree, the other by receiving the parser's events directly.
    XmlIfcMgr fromTree;
    ElemToFlatList(*reply.getAuthPart(), fromTree);
    XmlIfcMgr fromEvents;
    XmlParser parser(&fromEvents);
    ASSERT_EQ(parser.parseXml(auth), 0);
    const auto& a = fromTree.getElementList();
    const auto& b = fromEvents.getElementList();
    // Six elements: auth, the first input, select, its two options and the empty input. The sizes
    // must be equal before the loop, which tests the end of the first list only and steps through
    // both.
    ASSERT_EQ(a.size(), 6u);
    ASSERT_EQ(a.size(), b.size());
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        EXPECT_EQ((*x)->getElementName(), (*y)->getElementName());
        EXPECT_EQ((*x)->getElementValue(), (*y)->getElementValue());
        EXPECT_TRUE((*x)->getElementAttributes() == (*y)->getElementAttributes()) << (*x)->getElementName();
    }
    // Escapes are decoded once on the way in: "&amp;1" in the source is "&1" in the list.
    EXPECT_EQ(a.front()->getElementAttributes().getAttributeValue("z"), "&1");
    EXPECT_EQ((*std::next(a.begin()))->getElementAttributes().getAttributeValue("label"), "User & name:");
    // Nothing is left open: text that follows lands nowhere.
    fromTree.setElementValue("late");
    // The last element is the empty input. Had it been left open, it would now hold "late".
    EXPECT_EQ(a.back()->getElementValue(), "");
}

// Elements handed out by the list stay where they are while the list grows, whether they
// come from parse events or from a flattened tree.
TEST_F(AggAuthReplyTest, FlatListElementsStayPutAsTheListGrows)
{
    XmlIfcMgr flat;
    // Records each pointer at the moment the list first hands it out, to be compared with the list
    // after it has grown.
    std::vector<XmlElement*> seen;
    for (int i = 0; i < 1000; ++i) {
        flat.addElement("e" + std::to_string(i));
        flat.addAttribute("n", std::to_string(i));
        flat.setElementValue("t" + std::to_string(i));
        flat.endElement("e" + std::to_string(i));
        seen.push_back(flat.getElementList().back());
        // True for i = 0, 100 and so on up to 900, which is ten times. Each time a tree of three
        // elements is mixed in between the event elements.
        if (i % 100 == 0) {
            long rc = -1;
            XmlAggAuthMgr reply(rc, "<config-auth type=\"auth-request\"><auth id=\"a\"><b/><c/></auth></config-auth>",
                                false);
            ASSERT_EQ(rc, 0);
            ElemToFlatList(*reply.getAuthPart(), flat);
            // Flattening has just appended auth, b and c, so the last three positions are the new
            // ones.
            for (size_t k = flat.getElementList().size() - 3; k < flat.getElementList().size(); ++k) {
                seen.push_back(flat.getElementList()[k]);
            }
        }
    }
    // Compares the pointers themselves, in order. Once they are known to be equal, the loop below
    // reads through the old pointers to show that the contents are unharmed as well.
    ASSERT_EQ(flat.getElementList(), seen);
    int events = 0;
    for (XmlElement* element : seen) {
        const std::string name = element->getElementName();
        // Event elements are named e0, e1 and so on, while the tree's auth, b and c start with
        // other letters, so the first letter tells the two kinds apart.
        if (name[0] == 'e') {
            EXPECT_EQ(name, "e" + std::to_string(events));
            EXPECT_EQ(element->getElementValue(), "t" + std::to_string(events));
            EXPECT_EQ(element->getElementAttributes().getAttributeValue("n"), std::to_string(events));
            ++events;
        }
    }
    EXPECT_EQ(events, 1000);
    // 1000 from events and 10 times 3 from trees.
    EXPECT_EQ(seen.size(), 1030u);
}

TEST_F(AggAuthReplyTest, TextOutsideAnElementIsLoggedUnlessBlank)
{
    XmlIfcMgr flat;
    // White space between elements is ordinary in an indented document, so it must not fill the
    // log. A blank attribute name with an empty value is passed over in the same way.
    flat.setElementValue(" \t\r\n");
    flat.addAttribute(" ", "");
    EXPECT_FALSE(logged("Called when no element is set"));
    flat.setElementValue("stray");
    EXPECT_TRUE(logged("Called when no element is set"));
}

TEST_F(AggAuthReplyTest, HostileRepliesAreRefusedOrNotExpanded)
{
    AggAuth aggAuth;
    {
        // An entity pointing at a local file is not read.
        XmlAggAuthMgr reply;
        const long rc = aggAuth.processXML(
            "<?xml version=\"1.0\"?><!DOCTYPE config-auth [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
            "<config-auth type=\"complete\"><session-token>&x;</session-token></config-auth>",
            reply, true);
        // Either outcome will do: the parser may refuse the document, or accept it without the
        // file's content. In the second case the token must not contain "root:", which the
        // password file of a Unix system normally does.
        if (rc == 0) {
            EXPECT_EQ(aggAuth.getSessionToken().find("root:"), std::string::npos);
        }
    }
    {
        // Nested entities are not multiplied out.
        std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE config-auth [<!ENTITY a \"aaaaaaaaaa\">";
        // The entity a is 10 characters long, and each of the nine from b to j repeats the one
        // before it ten times, so a full expansion of j would be 10 to the power of 10 characters.
        for (char c = 'b'; c <= 'j'; ++c) {
            std::string prev(1, static_cast<char>(c - 1));
            bomb += "<!ENTITY " + std::string(1, c) + " \"";
            for (int i = 0; i < 10; ++i) {
                bomb += "&" + prev + ";";
            }
            bomb += "\">";
        }
        bomb += "]><config-auth type=\"complete\"><session-token>&j;</session-token></config-auth>";
        XmlAggAuthMgr reply;
        // The status is left open, as the parser may refuse the document or accept it unexpanded;
        // what counts is that the stored token stays short.
        aggAuth.processXML(bomb, reply, true);
        EXPECT_LT(aggAuth.getSessionToken().size(), 1000u);
    }
    {
        std::string huge = "<config-auth type=\"hello\">";
        // The padding alone reaches the limit and the tags take the text past it. Apart from its
        // size this is a plain hello, so the length is the one reason for the refusal.
        huge += std::string(AggAuth::MAX_REPLY_BYTES, ' ');
        huge += "</config-auth>";
        XmlAggAuthMgr reply;
        EXPECT_EQ(aggAuth.processXML(huge, reply, true), AGGAUTH_ERROR_FAILED_TO_PARSE_XML);
        // No tree at all: the reply was turned away without leaving a part of it behind.
        EXPECT_EQ(reply.m_root, nullptr);
    }
}

TEST_F(AggAuthReplyTest, AnswerNamesOutsideTheXmlNameRuleAreDroppedAndLogged)
{
    struct Case {
        const char* name;
        bool written;
    };
    // Digits, a dot and a hyphen are accepted inside a name but not at its start, and a letter
    // outside ASCII is accepted when it is proper UTF-8. A lone 0xFF byte is not UTF-8, and a
    // colon is refused here although XML itself would allow it in a name.
    const Case cases[] = {
        {"secondary_username", true}, {"field.2-b", true}, {"\xc3\xa9tape", true}, {"bad name", false},
        {"1st", false}, {"-x", false}, {"ns:x", false}, {"a<b", false}, {"", false}, {"\xff", false},
    };
    for (const Case& c : cases) {
        // The log must hold this row's lines only, since the last check also requires that nothing
        // is logged for a good name.
        m_store->Clear();
        AggAuth aggAuth;
        std::string out;
        aggAuth.CreateAuthReplyXML({{c.name, "v"}}, out, nullptr);
        // The value "v" is part of the search text, so the element has to appear with its content
        // and not just by name.
        const bool written = out.find("<" + std::string(c.name) + ">v</") != std::string::npos;
        EXPECT_EQ(written, c.written) << c.name;
        // The two outcomes exclude each other: a name is either written, with no message, or
        // dropped with one.
        EXPECT_EQ(logged("Dropping an answer whose name is not an XML name"), !c.written) << c.name;
    }
}
