// The config-auth documents the client sends: exact texts for each kind, each checked
// well formed by xmllint, and the dialogue state the writers change.
#include "common/OsVersion.h"
#include "gateway/AggAuth.h"
#include "gateway/GatewayTestSupport.h"
#include "gateway/XmlAggAuthMgr.h"
#include "ipc/CCertificateInfoTlv.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <string>

namespace {

// The expected documents are put together from these pieces. The writer breaks the line before a
// start tag and not after an end tag, which is why the element pieces begin with a newline and can
// be joined in any order without separators.
const std::string AGG_DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Compared literally, so a change of the version the client reports has to be made here as well.
const std::string AGG_VERSION = "\n<version who=\"vpn\">5.1.0.136</version>";
// The form without attributes, which version 1 documents use even when device parameters are set.
const std::string DEVICE_V1 = "\n<device-id>mac-intel</device-id>";
// The root's end tag is the exception to the layout: it stands on a line of its own and is
// followed by a newline.
const std::string AGG_END = "\n</config-auth>\n";
// The external-browser method is offered only where the host's OS version supports it.
const std::string AGG_CAPABILITIES =
    std::string("\n<capabilities>\n<auth-method>multiple-cert</auth-method>"
                "\n<auth-method>single-sign-on</auth-method>\n<auth-method>single-sign-on-v2</auth-method>") +
    (IsOS_MacOSX_10_15_OrGreater() ? "\n<auth-method>single-sign-on-external-browser</auth-method>" : "") +
    "</capabilities>";

// The attribute order client, type, aggregate-auth-version is part of the expectation, because
// documents are compared as text and not as trees.
std::string docRoot(const std::string& type, bool v2 = false)
{
    return AGG_DECL + "\n<config-auth client=\"vpn\" type=\"" + type + "\"" +
           (v2 ? " aggregate-auth-version=\"2\"" : "") + ">";
}

// A gateway form whose opaque block is for the gateway and must be echoed.
const char AGG_AUTH_REQUEST[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">"
    "<opaque is-for=\"sg\"><tunnel-group>TG</tunnel-group><config-hash>123</config-hash></opaque>"
    "<auth id=\"main\"><form><input type=\"text\" name=\"username\" label=\"Username:\"/>"
    "</form></auth></config-auth>";
// The opaque block of AGG_AUTH_REQUEST in the writer's layout: the attribute and the order of the
// children are kept, each child gets its own line, and the end tag follows the last child
// directly.
const std::string AGG_OPAQUE =
    "\n<opaque is-for=\"sg\">\n<tunnel-group>TG</tunnel-group>\n<config-hash>123</config-hash></opaque>";

// GoogleTest builds a new fixture for each test, so m_aggAuth starts without form or session. The
// device parameters are set through a static call and outlive the object, so they are cleared both
// before and after a test; otherwise one test's attributes would appear in the device-id of
// another.
class AggAuthDocumentTest : public ::testing::Test
{
protected:
    void SetUp() override { AggAuth::SetQPIdexParameters({}, {}); }
    void TearDown() override { AggAuth::SetQPIdexParameters({}, {}); }

    // Brings the dialogue to the point where a form has arrived and its opaque block is saved. The
    // form says version 2, yet the documents written afterwards still have version 1 headers:
    // reading a reply does not raise the version used for writing. A failing ASSERT leaves just
    // this helper, and the calling test goes on.
    void receiveForm()
    {
        XmlAggAuthMgr reply;
        ASSERT_EQ(m_aggAuth.processXML(AGG_AUTH_REQUEST, reply, true), 0);
    }

    // The exact text, and xmllint's agreement that it is well formed.
    static void expectDocument(const std::string& actual, const std::string& expected)
    {
        EXPECT_EQ(actual, expected);
        EXPECT_TRUE(gateway_test::xmllintAccepts(actual)) << actual;
    }

    AggAuth m_aggAuth;
};

}  // namespace

TEST_F(AggAuthDocumentTest, InitVersion1IsTheBareHeader)
{
    expectDocument(m_aggAuth.CreateInitXML(AGGAUTH_VERSION_1), docRoot("init") + AGG_VERSION + DEVICE_V1 + AGG_END);
    EXPECT_EQ(m_aggAuth.GetAggAuthVersion(), AGGAUTH_VERSION_1);
}

// Both lists come out sorted, whatever order they were given in: device-type, platform-version,
// unique-id, and address 00-11 before aa-bb. The public-interface attribute is written for true
// and left out for false. In attribute values the quote and the ampersand are escaped.
TEST_F(AggAuthDocumentTest, InitVersion2SortsDeviceAttributesAndListsMacs)
{
    AggAuth::SetQPIdexParameters({{"unique-id", "ABC&1"}, {"device-type", "pc \"x\""}, {"platform-version", "6.1"}},
                                 {{"aa-bb", false}, {"00-11", true}});
    m_aggAuth.SetInitXMLParameters("Eng", "https://gw.example.com/eng");
    expectDocument(
        m_aggAuth.CreateInitXML(std::string("2")),
        docRoot("init", true) + AGG_VERSION +
            "\n<device-id device-type=\"pc &quot;x&quot;\" platform-version=\"6.1\" unique-id=\"ABC&amp;1\">"
            "mac-intel</device-id>"
            "\n<mac-address-list>\n<mac-address public-interface=\"true\">00-11</mac-address>"
            "\n<mac-address>aa-bb</mac-address></mac-address-list>"
            "\n<group-select>Eng</group-select>\n<group-access>https://gw.example.com/eng</group-access>" +
            AGG_CAPABILITIES + AGG_END);
    EXPECT_EQ(m_aggAuth.GetAggAuthVersion(), AGGAUTH_VERSION_2);
}

// With no addresses the whole mac-address-list is left out instead of being written empty. The
// same goes for group-select and group-access, as no group was set here.
TEST_F(AggAuthDocumentTest, InitVersion2WithoutMacsOmitsTheList)
{
    AggAuth::SetQPIdexParameters({{"b", "2"}, {"a", "1"}}, {});
    expectDocument(m_aggAuth.CreateInitXML(AGGAUTH_VERSION_2),
                   docRoot("init", true) + AGG_VERSION + "\n<device-id a=\"1\" b=\"2\">mac-intel</device-id>" +
                       AGG_CAPABILITIES + AGG_END);
    // Any text but "2" asks for version 1, which writes no device attributes.
    expectDocument(m_aggAuth.CreateInitXML(std::string("2.0")), docRoot("init") + AGG_VERSION + DEVICE_V1 + AGG_END);
}

// A bad name costs just its own attribute, and the rest of the document is still written. Refused
// are a space, a leading digit, an empty name and a colon, which XML would read as a namespace
// prefix that nothing declares.
TEST_F(AggAuthDocumentTest, DeviceAttributeWithABadNameIsDropped)
{
    AggAuth::SetQPIdexParameters({{"ok", "1"}, {"bad name", "2"}, {"1st", "3"}, {"ns:x", "4"}, {"", "5"}}, {});
    expectDocument(m_aggAuth.CreateInitXML(AGGAUTH_VERSION_2),
                   docRoot("init", true) + AGG_VERSION + "\n<device-id ok=\"1\">mac-intel</device-id>" +
                       AGG_CAPABILITIES + AGG_END);
}

TEST_F(AggAuthDocumentTest, CertificateFailureInitEchoesTheOpaqueBlock)
{
    receiveForm();
    // The empty access address leaves group-access out, while the group name is still written.
    m_aggAuth.SetInitXMLParameters("Eng", "");
    expectDocument(m_aggAuth.CreateCertFailXML(), docRoot("init") + AGG_VERSION + DEVICE_V1 + AGG_OPAQUE +
                                                      "\n<client-cert-fail></client-cert-fail>"
                                                      "\n<group-select>Eng</group-select>" + AGG_END);
}

// The names password, new_password and answer are all written as password elements, in the order
// given. The names verify_password, pin_max and net_access are not sent, and "bad name" is
// dropped. The group and the vantlook-token go after the auth element, not into it. Values with
// markup characters are wrapped in CDATA; since "]]>" would end a section, "]]>x" is split into
// one holding "]]" and one holding ">x".
TEST_F(AggAuthDocumentTest, AuthReplyMapsAnswersAndEscapesValues)
{
    receiveForm();
    const AggAuthCredentialList answers{
        {"username", "alice"},
        {"password", "p&ss"},
        {"verify_password", "p&ss"},
        {"new_password", "n<w"},
        {"secondary_password", "]]>x"},
        {"answer", "a\"<b"},
        {"pin_max", "8"},
        {"net_access", "1"},
        {"bad name", "dropped"},
        {"group_list", "Sales"},
        {"group_list", "Eng"},
        {"vantlook-token", "vt"},
    };
    // Filled beforehand to show that the writer replaces the text and does not append to it.
    std::string out = "previous";
    m_aggAuth.CreateAuthReplyXML(answers, out, nullptr);
    expectDocument(out, docRoot("auth-reply") + AGG_VERSION + DEVICE_V1 +
                            "\n<session-token></session-token>\n<session-id></session-id>" + AGG_OPAQUE +
                            "\n<auth>\n<username>alice</username>"
                            "\n<password><![CDATA[p&ss]]></password>"
                            "\n<password><![CDATA[n<w]]></password>"
                            "\n<secondary_password><![CDATA[]]]]><![CDATA[>x]]></secondary_password>"
                            "\n<password><![CDATA[a\"<b]]></password></auth>"
                            "\n<vantlook-token>vt</vantlook-token>\n<group-select>Eng</group-select>" +
                            AGG_END);
    // The chosen group is named by the next init.
    EXPECT_NE(m_aggAuth.CreateInitXML(AGGAUTH_VERSION_1).find("<group-select>Eng</group-select>"),
              std::string::npos);
}

TEST_F(AggAuthDocumentTest, AuthReplyBeforeAnyFormHasEmptySessionAndOpaque)
{
    // Set so that its loss can be seen: the reply below has no group_list answer, and that clears
    // the remembered group.
    m_aggAuth.SetInitXMLParameters("Old", "");
    std::string out;
    m_aggAuth.CreateAuthReplyXML({{"username", "bob"}}, out, nullptr);
    // Before any form the reply still has an empty opaque element, whereas a logout without a
    // session leaves the element out.
    expectDocument(out, docRoot("auth-reply") + AGG_VERSION + DEVICE_V1 +
                            "\n<session-token></session-token>\n<session-id></session-id>"
                            "\n<opaque></opaque>\n<auth>\n<username>bob</username></auth>" + AGG_END);
    // No group_list answer: the next init names no group.
    EXPECT_EQ(m_aggAuth.CreateInitXML(AGGAUTH_VERSION_1).find("group-select"), std::string::npos);
}

TEST_F(AggAuthDocumentTest, TextsXmlCannotCarryNeverBreakTheDocument)
{
    const struct
    {
        std::string text;
        // True if XML can hold the text, in CDATA if need be. NUL, the bell character and a byte
        // that is not UTF-8 cannot be written in any form, while "]]>" can, by splitting the
        // section.
        bool carried;
    } cases[] = {{std::string("nul\0byte", 8), false}, {"bell\x07", false}, {"bad\xff" "utf8", false},
                 {"]]>]]>", true}, {"a]]", true}, {"cr\rlf", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // An answer that cannot be written is refused, never sent empty or cut short.
        std::string out = "previous";
        EXPECT_EQ(m_aggAuth.CreateAuthReplyXML({{"username", "bob"}, {"password", c.text}}, out, nullptr),
                  c.carried ? 0 : AGGAUTH_ERROR_ANSWER_NOT_XML);
        if (c.carried) {
            EXPECT_TRUE(gateway_test::xmllintAccepts(out)) << out;
        } else {
            // The earlier content must be gone too, or a caller that ignores the code would send
            // the previous document.
            EXPECT_TRUE(out.empty()) << out;
        }
        // The poll writer returns its text and has no status to report a refusal with, so just one
        // thing is required here: the document stays well formed for each of the texts.
        const std::string poll = m_aggAuth.CreateAuthPollXML(c.text, c.text, c.text, {{"token", c.text}});
        EXPECT_TRUE(gateway_test::xmllintAccepts(poll)) << poll;
    }
}

// Unlike the auth-reply, the poll does not map names: verify_password is sent as well. The
// group_list answer is still turned into group-select after the auth element.
TEST_F(AggAuthDocumentTest, AuthPollSendsEveryAnswerUnderItsOwnName)
{
    receiveForm();
    const std::string poll = m_aggAuth.CreateAuthPollXML(
        "sess-1", "hash&1", "sha256", {{"password", "pw"}, {"verify_password", "pw"}, {"group_list", "Eng"}});
    expectDocument(poll, docRoot("auth-poll") + AGG_VERSION + DEVICE_V1 +
                             "\n<session-token></session-token>\n<session-id></session-id>" + AGG_OPAQUE +
                             "\n<auth>\n<sso-session>sess-1</sso-session>"
                             "\n<sso-session-hash><![CDATA[hash&1]]></sso-session-hash>"
                             "\n<sso-hash-method>sha256</sso-hash-method>"
                             "\n<password>pw</password>\n<verify_password>pw</verify_password></auth>"
                             "\n<group-select>Eng</group-select>" + AGG_END);
}

// Writing a logout changes the dialogue: the token, the id and the opaque block are put into the
// document and then forgotten. The block came with the form and survived the complete reply, which
// carried none.
TEST_F(AggAuthDocumentTest, LogoutCarriesTheSessionAndForgetsIt)
{
    receiveForm();
    XmlAggAuthMgr complete;
    ASSERT_EQ(m_aggAuth.processXML("<config-auth type=\"complete\"><session-id>77</session-id>"
                                   "<session-token>TOK</session-token></config-auth>",
                                   complete, true),
              0);
    expectDocument(m_aggAuth.CreateLogoutXML("user-request"),
                   docRoot("logout") + AGG_VERSION + DEVICE_V1 + "\n<logout-reason>user-request</logout-reason>"
                   "\n<session-token>TOK</session-token>\n<session-id>77</session-id>" + AGG_OPAQUE + AGG_END);
    EXPECT_EQ(m_aggAuth.getSessionToken(), "");
    EXPECT_EQ(m_aggAuth.getSessionId(), "");
    // Without a session the logout names only the reason, and the opaque block is gone.
    expectDocument(m_aggAuth.CreateLogoutXML("again"),
                   docRoot("logout") + AGG_VERSION + DEVICE_V1 + "\n<logout-reason>again</logout-reason>" + AGG_END);
}

TEST_F(AggAuthDocumentTest, AckAndConfigRequest)
{
    expectDocument(m_aggAuth.CreateAckXML(), docRoot("ack") + AGG_VERSION + DEVICE_V1 + AGG_END);
    // The token given here is also stored in the dialogue, unescaped: the document holds it in
    // CDATA, the getter returns plain "T<1".
    expectDocument(m_aggAuth.CreateConfigRequestXML("T<1", "I2"),
                   docRoot("config-request") + AGG_VERSION + DEVICE_V1 +
                       "\n<session-token><![CDATA[T<1]]></session-token>\n<session-id>I2</session-id>" + AGG_END);
    EXPECT_EQ(m_aggAuth.getSessionToken(), "T<1");
}

TEST_F(AggAuthDocumentTest, CertificateChainsOnlyInVersion2AndOnlyWhenComplete)
{
    CCertificateInfoTlv complete;
    ASSERT_EQ(complete.SetCertStoreMultiCertAuth("user"), 0);
    ASSERT_EQ(complete.SetCertBase64("QUJD"), 0);
    ASSERT_EQ(complete.SetCertFormat("pem"), 0);
    ASSERT_EQ(complete.SetCertAuthSignatureBase64("U0lH"), 0);
    ASSERT_EQ(complete.SetCertAuthSignatureHashAlg("sha256"), 0);
    // Has everything but the hash algorithm of its signature, so its chain is left out as
    // incomplete.
    CCertificateInfoTlv noHash;
    ASSERT_EQ(noHash.SetCertStoreMultiCertAuth("machine"), 0);
    ASSERT_EQ(noHash.SetCertBase64("REVG"), 0);
    ASSERT_EQ(noHash.SetCertFormat("pem"), 0);
    ASSERT_EQ(noHash.SetCertAuthSignatureBase64("U0lH"), 0);
    // For a certificate already exchanged via the protocol the store name is enough: a marker
    // element takes the place of certificate and signature.
    CCertificateInfoTlv viaProtocol;
    ASSERT_EQ(viaProtocol.SetCertExchangedViaProtocol(true), 0);
    ASSERT_EQ(viaProtocol.SetCertStoreMultiCertAuth("machine"), 0);
    // The list holds plain pointers to the locals above, which must outlive both calls. The null
    // entry has to be skipped.
    const std::list<CCertificateInfoTlv*> records{&complete, nullptr, &noHash, &viaProtocol};

    std::string v1;
    m_aggAuth.CreateAuthReplyXML({}, v1, &records);
    EXPECT_EQ(v1.find("client-cert-chain"), std::string::npos);

    // The records are the same as in the first call, so the version alone decides whether chains
    // are written.
    m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
    std::string v2;
    m_aggAuth.CreateAuthReplyXML({}, v2, &records);
    const std::string chains =
        "\n<auth>\n<client-cert-chain cert-store=\"user\">\n<client-cert cert-format=\"pem\">QUJD</client-cert>"
        "\n<client-cert-auth-signature hash-algorithm-chosen=\"sha256\">U0lH</client-cert-auth-signature>"
        "</client-cert-chain>"
        "\n<client-cert-chain cert-store=\"machine\">"
        "\n<client-cert-sent-via-protocol></client-cert-sent-via-protocol></client-cert-chain></auth>";
    // Looks for the auth part alone. As it spans the whole auth element, a chain for the null or
    // the incomplete record would break the match.
    EXPECT_NE(v2.find(chains), std::string::npos) << v2;
    EXPECT_TRUE(gateway_test::xmllintAccepts(v2)) << v2;
}
