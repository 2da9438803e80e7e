// The gateway dialogue over a scripted transport: what the first request and an answer
// carry, how replies are classified (vendor header, aggregate-auth flag, cookies, failures),
// redirects, the password-never-in-a-URL-or-log regression, logout and the agent's
// pre-connect answer.
#include "ScriptedTransport.h"

#include "common/CCEvent.h"
#include "common/LogTestSupport.h"
#include "certs/CertConfirmReason.h"
#include "certs/CertObj.h"
#include "certs/StoredCertificate.h"
#include "gateway/CTransportClientCert.h"
#include "gateway/ConnectIfc.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "ipc/ProxyIfc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using dialogue_test::RecordingConnectIfcCB;
using dialogue_test::ScriptedTransport;
using dialogue_test::TestConnectIfc;
using Reply = ScriptedTransport::Reply;

const char* const INIT_DOC = "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"init\"></config-auth>";
const char* const SECRET = "s3cret-Pa55";
const std::string ANSWER_DOC = std::string("<config-auth client=\"vpn\" type=\"auth-reply\"><auth><password>") +
                               SECRET + "</password></auth></config-auth>";

// A record for the first request of the aggregate-auth dialogue with vpn.test; false when it
// could not be made.
bool prepareFirstRequest(ConnectIfcData& record)
{
    record.setURL("https://vpn.test/");
    if (record.updateHostAddresses("10.0.0.1", "") != 0) return false;
    record.m_aggAuthFlag = "1";
    record.setAggAuthRequest(INIT_DOC);
    return true;
}

class ConnectIfcTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        auto transport = std::make_unique<ScriptedTransport>();
        m_transport = transport.get();
        long rc = -1;
        m_dialogue = std::make_unique<TestConnectIfc>(rc, std::move(transport), &m_callback);
        ASSERT_EQ(rc, 0);
        ASSERT_TRUE(prepareFirstRequest(m_record));
    }

    void script(std::initializer_list<Reply> replies)
    {
        for (const Reply& reply : replies) {
            m_transport->m_replies.push_back(reply);
        }
    }

    // Connects with the first reply, then prepares an answer.
    void connectThenPrepareAnswer()
    {
        script({ScriptedTransport::gatewayReply("200 OK", "X-Aggregate-Auth: 1\r\nContent-Type: text/xml\r\n",
                                                "<config-auth type=\"auth-request\"/>")});
        ASSERT_EQ(m_dialogue->connect(m_record), 0);
        m_record.setAggAuthRequest(ANSWER_DOC);
    }

    const ScriptedTransport::Sent& sent(size_t index) const { return m_transport->m_sent.at(index); }

    bool logContains(const std::string& needle) const
    {
        for (const auto& entry : entries()) {
            if (entry.text.find(needle) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    RecordingConnectIfcCB m_callback;
    ScriptedTransport* m_transport = nullptr;
    std::unique_ptr<TestConnectIfc> m_dialogue;
    ConnectIfcData m_record;
};

TEST_F(ConnectIfcTest, FirstRequestPostsTheInitDocumentWithTheDialogueHeaders)
{
    script({ScriptedTransport::gatewayReply("200 OK", "X-Aggregate-Auth: 1\r\nContent-Type: text/xml\r\n",
                                            "<config-auth type=\"auth-request\"/>")});
    ASSERT_EQ(m_dialogue->connect(m_record), 0);

    ASSERT_EQ(m_transport->m_sent.size(), 1u);
    const auto& first = sent(0);
    EXPECT_FALSE(first.get);
    EXPECT_EQ(first.url, "https://vpn.test/");
    EXPECT_EQ(first.body, INIT_DOC);
    EXPECT_EQ(first.peerAddress, "10.0.0.1");
    EXPECT_EQ(first.headers,
              (std::vector<std::string>{"X-Lumivance-Version: 1", "X-Aggregate-Auth: 1", "Connection: close"}));
    EXPECT_EQ(m_transport->GetHttpUserAgent(), "Quellaport Darwin_i386 5.1.0.136");
    EXPECT_EQ(m_dialogue->getState(), 1);
    EXPECT_EQ(m_record.getResponseType(), RESPONSE_CONNECTED);
    EXPECT_EQ(m_record.m_contentType, CONTENT_TYPE_XML);
    EXPECT_EQ(m_record.getResponseString(), "<config-auth type=\"auth-request\"/>");
    EXPECT_EQ(m_record.getServerCertThumbprint(), "AB12");
    EXPECT_EQ(m_callback.m_accepted, (std::vector<std::string>{"10.0.0.1"}));
    // "Connection: close" went with the first request only.
    for (const auto& header : m_transport->GetRequestHeaders()) {
        EXPECT_NE(header.text, "Connection: close");
    }
}

TEST_F(ConnectIfcTest, AnAnswerIsPostedOnceWithoutConnectionCloseAndTheCookiesComplete)
{
    connectThenPrepareAnswer();
    m_record.m_strapPubKey = "PUBKEY";
    script({ScriptedTransport::gatewayReply(
        "200 OK", "Content-Type: text/xml\r\nSet-Cookie: sarnelt=SESSION1; path=/; secure\r\n"
                  "Set-Cookie: sarneltc=bu:/CACHE/&iu:1; secure\r\n",
        "<config-auth type=\"complete\"/>")});
    ASSERT_EQ(m_dialogue->send(m_record), 0);

    ASSERT_EQ(m_transport->m_sent.size(), 2u);
    const auto& answer = sent(1);
    EXPECT_FALSE(answer.get);
    EXPECT_EQ(answer.url, "https://vpn.test/");
    EXPECT_EQ(answer.body, ANSWER_DOC);
    EXPECT_EQ(answer.headers, (std::vector<std::string>{"X-Lumivance-Version: 1", "X-Aggregate-Auth: 1",
                                                        "X-Quellaport-STRAP-Pubkey: PUBKEY"}));
    EXPECT_EQ(m_record.getResponseType(), RESPONSE_USER_AUTHENTICATED);
    EXPECT_EQ(m_record.getAuthCookie(), "SESSION1");
    EXPECT_EQ(m_record.getConfigCookie(), "bu:/CACHE/&iu:1");
    EXPECT_EQ(m_dialogue->getState(), 2);
    // The transport is left ready for a plain GET and holds no answer any more.
    EXPECT_TRUE(m_transport->GetUseHttpGet());
    EXPECT_TRUE(m_transport->GetRequestString().empty());
    EXPECT_FALSE(logContains("SESSION1"));
}

TEST_F(ConnectIfcTest, TheVendorHeaderDecidesWhetherTheServerIsAGatewayOfThisSystem)
{
    struct Case {
        const char* lines;
        ConnectProtocolType protocol;
        long rc;
    };
    const Case cases[] = {
        {"X-Lumivance-Version: 1\r\n", PROTOCOL_TYPE_SSL, 0},
        {"X-Aggregate-Auth: 1\r\n", PROTOCOL_TYPE_SSL, 0},
        {"X-Lumivance-Version: 1\r\nX-Aggregate-Auth: 1\r\n", PROTOCOL_TYPE_SSL, 0},
        {"Server: nginx\r\n", PROTOCOL_TYPE_SSL, CTRANSPORT_ERROR_NON_VEXLO_GATEWAY},
        {"X-Lumivance-Version: 1\r\nX-Lumivance-Version: 1\r\n", PROTOCOL_TYPE_SSL, CTRANSPORT_ERROR_NON_VEXLO_GATEWAY},
        {"Server: nginx\r\n", PROTOCOL_TYPE_IPSEC, 0},
    };
    for (const Case& c : cases) {
        auto transport = std::make_unique<ScriptedTransport>();
        transport->m_replies.push_back(Reply{0, std::string("HTTP/1.1 200 OK\r\n") + c.lines + "\r\n", "<html/>"});
        long rc = -1;
        TestConnectIfc dialogue(rc, std::move(transport), &m_callback);
        ASSERT_EQ(rc, 0);
        ConnectIfcData record;
        record.setURL("https://vpn.test/start?token=abc");
        ASSERT_EQ(record.updateHostAddresses("10.0.0.1", ""), 0);
        record.m_protocolType = c.protocol;
        EXPECT_EQ(dialogue.connect(record), c.rc) << c.lines;
        if (c.rc == 0) {
            EXPECT_EQ(dialogue.getState(), 1) << c.lines;
            EXPECT_EQ(record.getResponseType(), RESPONSE_CONNECTED) << c.lines;
        } else {
            EXPECT_EQ(dialogue.getState(), 0) << c.lines;
            EXPECT_EQ(record.getResponseType(), RESPONSE_FAILED) << c.lines;
            EXPECT_EQ(record.getLastError(), "Cannot connect to this gateway. Please choose another gateway and try again");
        }
    }
    EXPECT_TRUE(logContains("Non-Vexlo gateway detected.\nRequest URL: https://vpn.test/start\n"));
    EXPECT_FALSE(logContains("token=abc"));
}

TEST_F(ConnectIfcTest, TheAggregateAuthFlagIsTakenFromTheFirstReply)
{
    struct Case {
        const char* lines;
        const char* flag;
        bool multipleLogged;
    };
    const Case cases[] = {
        {"", "", false},
        {"X-Aggregate-Auth: 1\r\n", "1", false},
        {"X-Aggregate-Auth: 2\r\n", "2", false},
        {"X-Aggregate-Auth: 1\r\nX-Aggregate-Auth: 1\r\n", "", true},
    };
    for (const Case& c : cases) {
        m_store->Clear();
        auto transport = std::make_unique<ScriptedTransport>();
        transport->m_replies.push_back(ScriptedTransport::gatewayReply("200 OK", c.lines));
        long rc = -1;
        TestConnectIfc dialogue(rc, std::move(transport), &m_callback);
        ConnectIfcData record;
        ASSERT_TRUE(prepareFirstRequest(record));
        ASSERT_EQ(dialogue.connect(record), 0) << c.lines;
        EXPECT_EQ(record.m_aggAuthFlag, c.flag) << c.lines;
        EXPECT_EQ(entriesWithId(3018).size(), c.multipleLogged ? 1u : 0u) << c.lines;
    }
}

TEST_F(ConnectIfcTest, CookiesOfTheReplyDecideItsOutcome)
{
    struct Case {
        const char* cookies;
        ResponseType type;
        int state;
        const char* authCookie;
        const char* configCookie;
        const char* groupCookie;
    };
    const Case cases[] = {
        {"", RESPONSE_CONNECTED, 1, "", "", ""},
        {"Set-Cookie: sarnelt=abc; path=/; secure\r\n", RESPONSE_USER_AUTHENTICATED, 1, "abc", "", ""},
        {"Set-Cookie: sarnelt=abc\r\nSet-Cookie: sarneltc=xyz\r\n", RESPONSE_USER_AUTHENTICATED, 2, "abc", "xyz", ""},
        {"Set-Cookie: sarneltc=xyz\r\n", RESPONSE_CONNECTED, 1, "", "", ""},
        {"Set-Cookie: sarnelt=; path=/\r\n", RESPONSE_CONNECTED, 1, "", "", ""},
        {"Set-Cookie: ClientCertAuthFailed=1\r\n", RESPONSE_REQUEST_CLIENT_CERT, 1, "", "", ""},
        {"Set-Cookie: ClientCertAuthFailed=0\r\n", RESPONSE_CONNECTED, 1, "", "", ""},
        {"Set-Cookie: tg=0Z3JvdXA=; path=/\r\n", RESPONSE_CONNECTED, 1, "", "", "tg=0Z3JvdXA=; path=/"},
    };
    for (const Case& c : cases) {
        auto transport = std::make_unique<ScriptedTransport>();
        ScriptedTransport* scripted = transport.get();
        transport->m_replies.push_back(ScriptedTransport::gatewayReply("200 OK", c.cookies));
        transport->m_replies.push_back(ScriptedTransport::gatewayReply("200 OK"));
        long rc = -1;
        TestConnectIfc dialogue(rc, std::move(transport), &m_callback);
        ConnectIfcData record;
        record.setURL("https://vpn.test/");
        ASSERT_EQ(record.updateHostAddresses("10.0.0.1", ""), 0);
        ASSERT_EQ(dialogue.connect(record), 0) << c.cookies;
        EXPECT_EQ(record.getResponseType(), c.type) << c.cookies;
        EXPECT_EQ(dialogue.getState(), c.state) << c.cookies;
        EXPECT_EQ(record.getAuthCookie(), c.authCookie) << c.cookies;
        EXPECT_EQ(record.getConfigCookie(), c.configCookie) << c.cookies;
        EXPECT_EQ(record.getGroupURLCookie(), c.groupCookie) << c.cookies;
        // The group-URL cookie goes back with the next request.
        ASSERT_EQ(dialogue.send(record), 0) << c.cookies;
        EXPECT_EQ(scripted->m_sent.at(1).groupURLCookie, c.groupCookie) << c.cookies;
    }
}

TEST_F(ConnectIfcTest, RedirectsOfTheFirstRequestAreFollowedByTheirRules)
{
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        long rc;
        std::vector<std::string> urls;     // every request sent
        std::vector<bool> gets;
        std::vector<std::string> hosts;    // hosts announced to the agent
    };
    const Reply ok = ScriptedTransport::gatewayReply("200 OK", "X-Aggregate-Auth: 1\r\n");
    auto redirect = [](const std::string& location, const std::string& extra = "") {
        return ScriptedTransport::gatewayReply("302 Found", "Location: " + location + "\r\n" + extra);
    };
    std::vector<Reply> chain;
    std::vector<std::string> chainURLs{"https://vpn.test/"};
    for (int i = 1; i <= 11; ++i) {
        chain.push_back(redirect("/hop" + std::to_string(i)));
        if (i <= 10) {
            chainURLs.push_back("https://vpn.test/hop" + std::to_string(i));
        }
    }
    std::vector<bool> elevenGets(11, true);
    elevenGets[0] = false;
    const std::vector<Case> cases = {
        {"relative", {redirect("next/page?x=1"), ok}, 0,
         {"https://vpn.test/", "https://vpn.test/next/page?x=1"}, {false, true}, {}},
        {"same host, aggregate-auth reply", {redirect("https://VPN.test/grp", "X-Aggregate-Auth: 1\r\n"), ok}, 0,
         {"https://vpn.test/", "https://VPN.test/grp"}, {false, true}, {}},
        {"other host", {redirect("https://other.test:8443/g"), ok}, 0,
         {"https://vpn.test/", "https://other.test:8443/g"}, {false, false}, {"other.test"}},
        {"plain http", {redirect("http://portal.test/login?next=https://vpn.test/")},
         CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT, {"https://vpn.test/"}, {false}, {}},
        {"http inside a query is no portal", {redirect("/login?next=http://vpn.test/"), ok}, 0,
         {"https://vpn.test/", "https://vpn.test/login?next=http://vpn.test/"}, {false, true}, {}},
        {"eleven in a row", chain, CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED, chainURLs, elevenGets, {}},
        {"session cookie then other host", {redirect("https://other.test/", "Set-Cookie: sarnelt=abc\r\n")},
         CONNECTIFC_ERROR_HOST_CHANGED, {"https://vpn.test/"}, {false}, {}},
        {"unusable Location", {redirect("ftp://files.test/")}, CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED,
         {"https://vpn.test/"}, {false}, {}},
        // A user part is never taken for the host, nor followed to the host after it.
        {"user part before the host", {redirect("https://vpn.test@evil.test/"), ok},
         CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, {"https://vpn.test/"}, {false}, {}},
        {"user and password before the host", {redirect("//vpn.test:443@evil.test/x"), ok},
         CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, {"https://vpn.test/"}, {false}, {}},
        {"redirect without Location", {ScriptedTransport::gatewayReply("302 Found")},
         CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, {"https://vpn.test/"}, {false}, {}},
        {"failed follow is an error", {redirect("/next"), Reply{CTRANSPORT_ERROR_CONNECT_FAILED, "", ""}},
         CTRANSPORT_ERROR_CONNECT_FAILED, {"https://vpn.test/", "https://vpn.test/next"}, {false, true}, {}},
    };
    for (const Case& c : cases) {
        RecordingConnectIfcCB callback;
        auto transport = std::make_unique<ScriptedTransport>();
        ScriptedTransport* scripted = transport.get();
        for (const Reply& reply : c.replies) {
            transport->m_replies.push_back(reply);
        }
        long rc = -1;
        TestConnectIfc dialogue(rc, std::move(transport), &callback);
        ConnectIfcData record;
        ASSERT_TRUE(prepareFirstRequest(record));
        EXPECT_EQ(dialogue.connect(record), c.rc) << c.name;
        std::vector<std::string> urls;
        std::vector<bool> gets;
        for (const auto& request : scripted->m_sent) {
            urls.push_back(request.url);
            gets.push_back(request.get);
            // A POST is always the init document with its header; a GET carries nothing.
            if (request.get) {
                EXPECT_TRUE(request.body.empty()) << c.name;
            } else {
                EXPECT_EQ(request.body, INIT_DOC) << c.name;
                EXPECT_EQ(request.countHeader("X-Aggregate-Auth"), 1) << c.name;
            }
        }
        EXPECT_EQ(urls, c.urls) << c.name;
        EXPECT_EQ(gets, c.gets) << c.name;
        EXPECT_EQ(callback.m_hosts, c.hosts) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(record.getURL(), c.urls.back()) << c.name;
            EXPECT_EQ(scripted->GetSavedHost(), URL(rc, c.urls.back()).m_host) << c.name;
        }
    }
    EXPECT_FALSE(logContains("next=https"));
    EXPECT_TRUE(logContains("Captive portal redirect: http://portal.test/login"));
}

// The first request redirected to another page of the same gateway: the page is fetched with
// GET, and a form it serves in the aggregate-authentication dialogue is answered like any
// other, by a posted document; a page outside that dialogue keeps the GET mode, for its
// form's method to change.
TEST_F(ConnectIfcTest, AFormReachedThroughASameHostRedirectIsAnsweredByAPostedDocument)
{
    const struct
    {
        const char* what;
        const char* pageHeaders;
        Operation answerMode;
    } cases[] = {
        {"aggregate-auth page", "X-Aggregate-Auth: 1\r\nContent-Type: text/xml\r\n", OPERATION_POST},
        {"page outside the dialogue", "Content-Type: text/html\r\n", OPERATION_GET},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto transport = std::make_unique<ScriptedTransport>();
        ScriptedTransport* scripted = transport.get();
        scripted->m_replies.push_back(ScriptedTransport::gatewayReply(
            "302 Found", "Location: https://vpn.test/alt\r\nX-Aggregate-Auth: 1\r\n"));
        scripted->m_replies.push_back(
            ScriptedTransport::gatewayReply("200 OK", c.pageHeaders, "<config-auth type=\"auth-request\"/>"));
        long rc = -1;
        TestConnectIfc dialogue(rc, std::move(transport), &m_callback);
        ConnectIfcData record;
        ASSERT_TRUE(prepareFirstRequest(record));
        ASSERT_EQ(dialogue.connect(record), 0);
        ASSERT_EQ(scripted->m_sent.size(), 2u);
        EXPECT_TRUE(scripted->m_sent[1].get);
        EXPECT_EQ(record.getURL(), "https://vpn.test/alt");
        EXPECT_EQ(record.getOpcode(), c.answerMode);
        if (c.answerMode != OPERATION_POST) continue;

        scripted->m_replies.push_back(ScriptedTransport::gatewayReply(
            "200 OK", "X-Aggregate-Auth: 1\r\nContent-Type: text/xml\r\nSet-Cookie: sarnelt=TOK\r\n",
            "<config-auth type=\"complete\"/>"));
        record.setAggAuthRequest(ANSWER_DOC);
        ASSERT_EQ(dialogue.send(record), 0);
        ASSERT_EQ(scripted->m_sent.size(), 3u);
        EXPECT_FALSE(scripted->m_sent[2].get);
        EXPECT_EQ(scripted->m_sent[2].url, "https://vpn.test/alt");
        EXPECT_EQ(scripted->m_sent[2].body, ANSWER_DOC);
        EXPECT_EQ(record.getResponseType(), RESPONSE_USER_AUTHENTICATED);
    }
}

TEST_F(ConnectIfcTest, ARedirectedAnswerNeverPutsThePasswordIntoAURLOrTheLog)
{
    // Aggregate-auth answer and form-encoded credentials, each redirected on the same host
    // (posted again there) and to another host (refused without a request).
    for (bool aggregate : {true, false}) {
        for (bool otherHost : {false, true}) {
            SCOPED_TRACE(std::string(aggregate ? "aggregate" : "form") + (otherHost ? ", other host" : ", same host"));
            m_store->Clear();
            auto transport = std::make_unique<ScriptedTransport>();
            ScriptedTransport* scripted = transport.get();
            transport->m_replies.push_back(ScriptedTransport::gatewayReply(
                "200 OK", aggregate ? "X-Aggregate-Auth: 1\r\n" : ""));
            transport->m_replies.push_back(ScriptedTransport::gatewayReply(
                "302 Found", otherHost ? "Location: https://evil.test/collect?u=1\r\n" : "Location: /auth?step=2\r\n"));
            transport->m_replies.push_back(
                ScriptedTransport::gatewayReply("200 OK", "Set-Cookie: sarnelt=S; secure\r\n"));
            long rc = -1;
            RecordingConnectIfcCB callback;
            TestConnectIfc dialogue(rc, std::move(transport), &callback);
            ConnectIfcData record;
            record.setURL("https://vpn.test/");
            ASSERT_EQ(record.updateHostAddresses("10.0.0.1", ""), 0);
            if (aggregate) {
                record.m_aggAuthFlag = "1";
                record.setAggAuthRequest(INIT_DOC);
            }
            ASSERT_EQ(dialogue.connect(record), 0);
            if (aggregate) {
                record.setAggAuthRequest(ANSWER_DOC);
            } else {
                record.addCredential("username", SecureString<std::string>("me"));
                record.addCredential("password", SecureString<std::string>(SECRET));
                record.setOpcode(OPERATION_GET);  // the form asked for GET
            }
            const long result = dialogue.send(record);

            if (otherHost) {
                EXPECT_EQ(result, CONNECTIFC_ERROR_HOST_CHANGED);
                EXPECT_EQ(scripted->m_sent.size(), 2u);
                EXPECT_TRUE(callback.m_hosts.empty());
            } else {
                EXPECT_EQ(result, 0);
                ASSERT_EQ(scripted->m_sent.size(), 3u);
                EXPECT_EQ(scripted->m_sent[2].url, "https://vpn.test/auth?step=2");
                EXPECT_EQ(scripted->m_sent[2].body, scripted->m_sent[1].body);
                EXPECT_EQ(record.getResponseType(), RESPONSE_USER_AUTHENTICATED);
            }
            for (size_t i = 1; i < scripted->m_sent.size(); ++i) {
                const auto& request = scripted->m_sent[i];
                EXPECT_FALSE(request.get);
                EXPECT_NE(request.body.find(aggregate ? SECRET : "password=s3cret-Pa55"), std::string::npos);
                EXPECT_EQ(request.url.find(SECRET), std::string::npos);
                EXPECT_EQ(request.url.find('?') == std::string::npos, i == 1);
            }
            EXPECT_EQ(record.getURL().find(SECRET), std::string::npos);
            EXPECT_FALSE(logContains(SECRET));
            EXPECT_FALSE(logContains("collect?u") || logContains("step=2"));
            EXPECT_TRUE(scripted->GetRequestString().empty());
        }
    }
}

TEST_F(ConnectIfcTest, ARedirectOfTheFirstRequestToAnotherHostStartsOverWithoutTheAnswersOfThisOne)
{
    // A first request with a posture token carries the record's credentials; the redirect
    // reply has no aggregate-auth header. The gateway accepts the token at once.
    const Reply tokenAccepted = ScriptedTransport::gatewayReply("302 Found", "Location: /\r\n");
    const Reply toOther = ScriptedTransport::gatewayReply("302 Found", "Location: https://other.test/start\r\n");
    // other.test then redirects on itself: the hop is on one host, but not on the host the
    // credentials were asked for.
    const Reply onOther = ScriptedTransport::gatewayReply("302 Found", "Location: /auth?step=2\r\n");
    const Reply ok = ScriptedTransport::gatewayReply("200 OK", "X-Aggregate-Auth: 1\r\n");
    for (bool aggregate : {true, false}) {
        SCOPED_TRACE(aggregate ? "init document" : "no document");
        auto transport = std::make_unique<ScriptedTransport>();
        ScriptedTransport* scripted = transport.get();
        transport->m_replies = {tokenAccepted, toOther, onOther, ok};
        long rc = -1;
        RecordingConnectIfcCB callback;
        TestConnectIfc dialogue(rc, std::move(transport), &callback);
        ConnectIfcData record;
        record.setURL("https://vpn.test/");
        ASSERT_EQ(record.updateHostAddresses("10.0.0.1", ""), 0);
        record.m_pvhToken = "posture-token";
        record.addCredential("username", SecureString<std::string>("me"));
        record.addCredential("password", SecureString<std::string>(SECRET));
        if (aggregate) {
            record.m_aggAuthFlag = "1";
            record.setAggAuthRequest(INIT_DOC);
        }
        ASSERT_EQ(dialogue.connect(record), 0);

        ASSERT_EQ(scripted->m_sent.size(), 4u);
        EXPECT_EQ(scripted->m_sent[1].url, "https://vpn.test/");
        if (!aggregate) {
            EXPECT_NE(scripted->m_sent[1].body.find(SECRET), std::string::npos) << "asked for by vpn.test";
        }
        const auto& second = scripted->m_sent[3];
        EXPECT_EQ(second.url, "https://other.test/auth?step=2");
        EXPECT_TRUE(second.get);
        EXPECT_EQ(second.body.find(SECRET), std::string::npos) << second.body;
        EXPECT_FALSE(record.hasCredentials()) << "the answers stay behind with vpn.test";
        const auto& fresh = scripted->m_sent[2];
        EXPECT_EQ(fresh.url, "https://other.test/start");
        EXPECT_EQ(fresh.body.find(SECRET), std::string::npos) << fresh.body;
        if (aggregate) {
            EXPECT_FALSE(fresh.get);
            EXPECT_EQ(fresh.body, INIT_DOC);
            EXPECT_TRUE(fresh.hasHeader("X-Aggregate-Auth: 1"));
        } else {
            EXPECT_TRUE(fresh.get);
            EXPECT_TRUE(fresh.body.empty());
        }
        // The certificate accepted for vpn.test is forgotten before other.test is asked.
        EXPECT_EQ(scripted->m_sent[0].thumbprint, "");
        EXPECT_EQ(fresh.thumbprint, "");
        EXPECT_FALSE(record.hasServerCertHash());
        EXPECT_EQ(callback.m_hosts, std::vector<std::string>{"other.test"});
    }
}

TEST_F(ConnectIfcTest, TheRecordsClientCertificateGoesToTheTransportForEveryRequestButLogout)
{
    certtest::StoredCertificate firstCertificate(CERT_STORE_PEM_USER);
    certtest::StoredCertificate secondCertificate(CERT_STORE_PEM_USER);
    CertObj first(&firstCertificate, CERT_OBJ_TYPE_CLIENT, false);
    CertObj second(&secondCertificate, CERT_OBJ_TYPE_CLIENT, false);
    auto presented = [](const ScriptedTransport::Sent& request) -> const CTransportClientCert* {
        return dynamic_cast<const CTransportClientCert*>(request.clientCert);
    };

    m_record.setClientAuthCert(&first);
    connectThenPrepareAnswer();
    ASSERT_NE(presented(sent(0)), nullptr);
    EXPECT_TRUE(presented(sent(0))->Presents(&first));

    // The connection manager chose another certificate: the next request presents that one.
    m_record.setClientAuthCert(&second);
    script({ScriptedTransport::gatewayReply(
        "200 OK", "Content-Type: text/xml\r\nSet-Cookie: sarnelt=S; secure\r\nSet-Cookie: sarneltc=bu:/C/&iu:1\r\n",
        "<config-auth type=\"complete\"/>")});
    ASSERT_EQ(m_dialogue->send(m_record), 0);
    ASSERT_NE(presented(sent(1)), nullptr);
    EXPECT_TRUE(presented(sent(1))->Presents(&second));
    SecureString<std::string> pem;
    EXPECT_FALSE(presented(sent(1))->GetPrivateKeyPEM(pem));  // the key stays with the certificate

    // Logout goes without a certificate.
    script({ScriptedTransport::gatewayReply("200 OK")});
    m_record.m_aggAuthFlag.clear();
    ASSERT_EQ(m_dialogue->requestLogout(m_record), 0);
    EXPECT_EQ(sent(2).clientCert, nullptr);

    // A record without a certificate presents none.
    ConnectIfcData plain;
    plain.setURL("https://vpn.test/");
    ASSERT_EQ(plain.updateHostAddresses("10.0.0.1", ""), 0);
    m_dialogue->setState(0);
    script({ScriptedTransport::gatewayReply("200 OK")});
    ASSERT_EQ(m_dialogue->connect(plain), 0);
    EXPECT_EQ(sent(3).clientCert, nullptr);
}

TEST_F(ConnectIfcTest, AServerCertificateRefusedForFipsTellsTheUserWhatItLacks)
{
    script({Reply{CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT, "", "",
                  CertConfirmReason::NOT_FIPS_COMPLIANT | CertConfirmReason::KEY_TOO_SHORT |
                      CertConfirmReason::UNTRUSTED_SOURCE}});
    EXPECT_EQ(m_dialogue->connect(m_record), CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT);
    EXPECT_EQ(m_record.getResponseType(), RESPONSE_SERVER_CERT_ERROR);
    EXPECT_EQ(m_record.m_lastErrorCode, GLOBAL_ERROR_UNKNOWN);
    // Only the FIPS reasons, each on a line of its own.
    const std::string& text = m_record.getLastError();
    EXPECT_NE(text.find("Certificate is not compliant with FIPS policy.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("untrusted source"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(ConnectIfcTest, AnAnswerWhoseDocumentCouldNotBeWrittenIsNotPostedAsAForm)
{
    connectThenPrepareAnswer();
    m_record.setAggAuthRequest("");
    m_record.addCredential("password", SecureString<std::string>(SECRET));
    EXPECT_EQ(m_dialogue->send(m_record), CONNECTIFC_ERROR_BAD_PARAMETER);
    EXPECT_EQ(m_transport->m_sent.size(), 1u);
    EXPECT_FALSE(m_record.getLastError().empty());
}

TEST_F(ConnectIfcTest, APkcs12ReplyIsHandedToTheRecordWithoutACopy)
{
    script({ScriptedTransport::gatewayReply("200 OK", "Content-Type: application/x-pkcs12\r\n",
                                            std::string("\x30\x82\x01\x00key-container", 17))});
    ASSERT_EQ(m_dialogue->connect(m_record), 0);
    EXPECT_EQ(m_record.m_contentType, CONTENT_TYPE_PKCS12);
    ASSERT_EQ(m_record.getResponseBlobLen(), 17u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_record.getResponseBlob()), 17),
              std::string("\x30\x82\x01\x00key-container", 17));
    const uint8_t* left = nullptr;
    uint32_t length = 0;
    m_transport->GetResponseData(left, length);
    EXPECT_EQ(left, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(ConnectIfcTest, FailedRequestsGiveTheirResponseTypes)
{
    struct Case {
        long transportStatus;
        ResponseType connectType;
        ResponseType sendType;
    };
    const Case cases[] = {
        {CTRANSPORT_ERROR_CONNECT_FAILED, RESPONSE_HOST_UNREACHABLE, RESPONSE_HOST_UNREACHABLE},
        {CTRANSPORT_ERROR_HOST_RESOLUTION, RESPONSE_HOST_UNREACHABLE, RESPONSE_HOST_UNREACHABLE},
        {CTRANSPORT_ERROR_TIMEOUT, RESPONSE_HOST_UNREACHABLE, RESPONSE_HOST_UNREACHABLE},
        {CTRANSPORT_ERROR_PEER_CERT, RESPONSE_SERVER_CERT_ERROR, RESPONSE_FAILED},
        {CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, RESPONSE_SERVER_CERT_ERROR, RESPONSE_FAILED},
        {CTRANSPORT_ERROR_PEER_CERT_REJECTED, RESPONSE_PEER_CERT_REJECTED, RESPONSE_FAILED},
        {CTRANSPORT_ERROR_SSL_HANDSHAKE, RESPONSE_SSL_HANDSHAKE_ERROR, RESPONSE_SSL_HANDSHAKE_ERROR},
        {CTRANSPORT_ERROR_USER_CERT_PASSWORD, RESPONSE_REQUEST_CLIENT_CERT_PIN, RESPONSE_FAILED},
        {CTRANSPORT_ERROR_USER_CERT_SIGNHASH, RESPONSE_USER_CERT_SIGN_ERROR, RESPONSE_USER_CERT_SIGN_ERROR},
        {CTRANSPORT_ERROR_BAD_GATEWAY, RESPONSE_FAILED, RESPONSE_FAILED},
        {CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, RESPONSE_FAILED, RESPONSE_FAILED},
    };
    for (const Case& c : cases) {
        auto transport = std::make_unique<ScriptedTransport>();
        ScriptedTransport* scripted = transport.get();
        transport->m_replies.push_back(Reply{c.transportStatus, "HTTP/1.1 502 Bad Gateway\r\n\r\n", ""});
        long rc = -1;
        TestConnectIfc dialogue(rc, std::move(transport), &m_callback);
        ConnectIfcData record;
        record.setURL("https://vpn.test/");
        ASSERT_EQ(record.updateHostAddresses("10.0.0.1", ""), 0);
        EXPECT_EQ(dialogue.connect(record), c.transportStatus);
        EXPECT_EQ(record.getResponseType(), c.connectType) << std::hex << c.transportStatus;
        EXPECT_EQ(record.m_lastErrorCode, c.transportStatus);
        EXPECT_EQ(record.getLastError().empty(), c.transportStatus == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR);

        dialogue.setState(1);
        scripted->m_replies.push_back(Reply{c.transportStatus, "", ""});
        record.setResponseString("<old/>");
        EXPECT_EQ(dialogue.send(record), c.transportStatus);
        EXPECT_EQ(record.getResponseType(), c.sendType) << std::hex << c.transportStatus;
        EXPECT_TRUE(record.getResponseString().empty());
        EXPECT_EQ(record.m_contentType, CONTENT_TYPE_UNKNOWN);
    }
}

TEST_F(ConnectIfcTest, AnEmptyReplyToThePostMakesTheNextTryAPlainGet)
{
    script({Reply{CTRANSPORT_ERROR_EMPTY_REPLY, "", ""}, ScriptedTransport::gatewayReply("200 OK")});
    EXPECT_EQ(m_dialogue->connect(m_record), CTRANSPORT_ERROR_EMPTY_REPLY);
    EXPECT_EQ(m_record.getResponseType(), RESPONSE_FAILED);
    EXPECT_EQ(m_record.getOpcode(), OPERATION_GET);
    EXPECT_EQ(m_dialogue->connect(m_record), 0);
    EXPECT_FALSE(sent(0).get);
    EXPECT_TRUE(sent(1).get);
    EXPECT_TRUE(sent(1).body.empty());
}

TEST_F(ConnectIfcTest, AProxyAskingForCredentialsGivesItsSchemeAndRealm)
{
    auto* proxy = new ProxyIfc(PROXY_TYPE_BASIC, false);
    proxy->m_host = "proxy.test";
    proxy->m_port = "3128";
    m_record.setProxy(proxy);
    script({Reply{CTRANSPORT_ERROR_HTTP_RETURNED_ERROR,
                  "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
                  "Proxy-Authenticate: Basic realm=\"corp\"\r\n\r\n",
                  ""}});
    EXPECT_EQ(m_dialogue->connect(m_record), CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED);
    EXPECT_EQ(m_record.getResponseType(), RESPONSE_REQUEST_PROXY_AUTH);
    EXPECT_EQ(m_record.getProxy()->m_proxyType, PROXY_TYPE_NTLM);
    EXPECT_EQ(m_dialogue->getState(), 0);
    EXPECT_TRUE(m_record.getLastError().empty());
    EXPECT_EQ(m_record.m_lastErrorCode, CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED);
    ASSERT_NE(m_transport->GetProxy(), nullptr);
    EXPECT_EQ(m_transport->GetProxy()->m_host, "proxy.test");
}

TEST_F(ConnectIfcTest, StateGuardsRefuseWithoutSending)
{
    m_dialogue->setState(1);
    EXPECT_EQ(m_dialogue->connect(m_record), CONNECTIFC_ERROR_ALREADY_CONNECTED);
    EXPECT_EQ(m_record.getLastError(), "Internal Error (state: not idle).");
    m_dialogue->setState(0);
    m_record.setResponseString("<old/>");
    EXPECT_EQ(m_dialogue->send(m_record), CONNECTIFC_ERROR_NOT_CONNECTED);
    EXPECT_TRUE(m_record.getResponseString().empty());
    EXPECT_EQ(m_record.m_contentType, CONTENT_TYPE_UNKNOWN);
    ConnectIfcData noAddress;
    noAddress.setURL("https://vpn.test/");
    EXPECT_EQ(m_dialogue->connect(noAddress), CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA);
    m_dialogue->setHttpNotAllowed(true);
    m_transport = nullptr;  // deleted with the dialogue's transport
    EXPECT_EQ(m_dialogue->connect(m_record), CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED);
    EXPECT_EQ(m_dialogue->send(m_record), CONNECTIFC_ERROR_NOT_CONNECTED);
}

TEST_F(ConnectIfcTest, TheAuthenticationTimeoutIsTakenOnlyInsideItsRange)
{
    struct Case {
        const char* value;
        int seconds;
        bool warned;
    };
    const Case cases[] = {{"5", 30, true}, {"10", 10, false}, {"120", 120, false}, {"121", 30, true}, {"x", 30, true}};
    for (const Case& c : cases) {
        m_store->Clear();
        m_dialogue->m_authTimeout = c.value;
        unsigned int timeout = 0;
        ASSERT_EQ(m_dialogue->initTransportData(m_record, timeout), 0);
        EXPECT_EQ(timeout, static_cast<unsigned int>(c.seconds)) << c.value;
        EXPECT_EQ(logContains("outside the allowed range"), c.warned) << c.value;
    }
    m_dialogue->m_authTimeoutStatus = VPN_STATUS(0x32, 10);
    unsigned int timeout = 0;
    EXPECT_EQ(m_dialogue->initTransportData(m_record, timeout), VPN_STATUS(0x32, 10));
}

TEST_F(ConnectIfcTest, RequestStringsFromCredentialsAreEncodedInNameOrder)
{
    ConnectIfcData record;
    EXPECT_EQ(ConnectIfc::getRequestStringFromCredentials(record, "&", 1), "");
    record.addCredential("username", SecureString<std::string>("x"));
    record.addCredential("group_list", SecureString<std::string>("a b"));
    EXPECT_EQ(ConnectIfc::getRequestStringFromCredentials(record, "&", 1), "group_list=a%20b&username=x");
    EXPECT_EQ(ConnectIfc::getRequestStringFromCredentials(record, "\n", 0), "group_list=a b\nusername=x");
    // The document goes only while the aggregate-auth flag is set.
    record.setAggAuthRequest(INIT_DOC);
    EXPECT_EQ(ConnectIfc::getRequestString(record, "&", 1), "group_list=a%20b&username=x");
    record.m_aggAuthFlag = "1";
    EXPECT_EQ(ConnectIfc::getRequestString(record, "&", 1), INIT_DOC);
}

TEST_F(ConnectIfcTest, SwitchingTheMethodKeepsOneAggregateAuthHeader)
{
    ConnectIfcData record;
    record.setAggAuthRequest(INIT_DOC);
    ASSERT_EQ(m_dialogue->changeHttpRequestType(record, false), 0);
    ASSERT_EQ(m_dialogue->changeHttpRequestType(record, false), 0);
    EXPECT_EQ(record.m_aggAuthFlag, "1");
    EXPECT_EQ(record.getOpcode(), OPERATION_POST);
    int count = 0;
    for (const auto& header : m_transport->GetRequestHeaders()) {
        count += header.text == "X-Aggregate-Auth: 1" ? 1 : 0;
    }
    EXPECT_EQ(count, 1);
    ASSERT_EQ(m_dialogue->changeHttpRequestType(record, true), 0);
    EXPECT_TRUE(record.m_aggAuthFlag.empty());
    EXPECT_EQ(record.getOpcode(), OPERATION_GET);
    EXPECT_TRUE(m_transport->GetUseHttpGet());
}

TEST_F(ConnectIfcTest, StatusTextsForTheUser)
{
    EXPECT_EQ(ConnectIfc::TranslateStatusCode(0), nullptr);
    EXPECT_EQ(ConnectIfc::TranslateStatusCode(CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED), nullptr);
    EXPECT_EQ(ConnectIfc::TranslateStatusCode(CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT), nullptr);
    EXPECT_EQ(ConnectIfc::TranslateStatusCode(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR), nullptr);
    EXPECT_TRUE(entries().empty());
    EXPECT_STREQ(ConnectIfc::TranslateStatusCode(CONNECTIFC_ERROR_NEED_PVH_DATA),
                 "Connection attempt failed.  Please try again.");
    EXPECT_STREQ(ConnectIfc::TranslateStatusCode(CTRANSPORT_ERROR_TIMEOUT),
                 "Connection attempt has timed out.  Please verify Internet connectivity.");
    EXPECT_STREQ(ConnectIfc::TranslateStatusCode(CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED),
                 "The client could not handle properly an HTTP redirect.");
    EXPECT_EQ(entries().size(), 3u);
}

TEST_F(ConnectIfcTest, LogoutSendsTheConfigurationCookieToTheBaseURLOnly)
{
    connectThenPrepareAnswer();
    m_record.m_aggAuthFlag.clear();
    m_record.setConfigCookie("bu:/CACHE/pkgs/&iu:1");
    script({ScriptedTransport::gatewayReply("302 Found", "Location: /logged-out\r\n"),
            ScriptedTransport::gatewayReply("200 OK")});
    ASSERT_EQ(m_dialogue->requestLogout(m_record), 0);
    ASSERT_EQ(m_transport->m_sent.size(), 3u);
    EXPECT_TRUE(sent(1).get);
    EXPECT_EQ(sent(1).url, "https://vpn.test/CACHE/pkgs/logout");
    EXPECT_TRUE(sent(1).hasHeader("Cookie: sarneltc=bu:/CACHE/pkgs/&iu:1"));
    EXPECT_TRUE(sent(2).get);
    EXPECT_EQ(sent(2).url, "https://vpn.test/logged-out");
    EXPECT_EQ(sent(2).countHeader("Cookie"), 0);
    EXPECT_EQ(m_record.m_lastErrorCode, 0);
    EXPECT_FALSE(logContains("pkgs/&iu"));

    ConnectIfcData noCookie;
    noCookie.setURL("https://vpn.test/");
    EXPECT_EQ(m_dialogue->requestLogout(noCookie), CONNECTIFC_ERROR_NEED_CONFIG_COOKIE);
    EXPECT_EQ(noCookie.getResponseType(), RESPONSE_FAILED);
    EXPECT_EQ(noCookie.getLastError(), "Internal Error (missing config cookie).");
    ConnectIfcData otherHost;
    otherHost.setURL("https://other.test/");
    otherHost.setConfigCookie("bu:/x");
    EXPECT_EQ(m_dialogue->requestLogout(otherHost), CONNECTIFC_ERROR_HOST_CHANGED);
    EXPECT_EQ(m_transport->m_sent.size(), 3u);
}

TEST_F(ConnectIfcTest, TheAgentsPreConnectAnswerFillsTheRecordOrExplainsTheRefusal)
{
    ConnectIfcData record;
    EXPECT_EQ(m_dialogue->processNotifyAgentConnectResponse(true, 0, "10.0.0.1", "", "", "PK", "DHPK", false, false,
                                                            true, record),
              0);
    EXPECT_EQ(record.m_primaryHostAddr.getIPAddrStr(), std::string("10.0.0.1"));
    EXPECT_EQ(record.m_strapPubKey, "PK");
    EXPECT_EQ(record.m_strapDHPubKey, "DHPK");
    ASSERT_TRUE(record.hasProxy());
    EXPECT_EQ(record.getProxy()->m_proxyType, PROXY_TYPE_DIRECT);
    EXPECT_TRUE(record.getCachedProxyString().empty());
    EXPECT_EQ(m_dialogue->processNotifyAgentConnectResponse(true, 0, "", "", "", "", "", false, false, false, record),
              GLOBAL_ERROR_BAD_PARAMETER);

    struct Case {
        unsigned int reason;
        bool viaProxy;
        long rc;
        ResponseType type;
        const char* text;
        const char* responseString;
    };
    const Case cases[] = {
        {2, false, CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, RESPONSE_DNS_RESOLUTION_FAILED,
         "The VPN connection failed due to unsuccessful domain name resolution.", "DNS resolution failed"},
        {2, true, 0, RESPONSE_FAILED, "", ""},
        {9, true, CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, RESPONSE_NO_NETWORK_CONNECTIVITY,
         "Could not connect to server.  Please verify Internet connectivity and server address.", nullptr},
        {10, false, CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, RESPONSE_CAPTIVE_PORTAL_DETECTED, "captive portal text",
         nullptr},
        {13, false, CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, RESPONSE_FAILED, "", ""},
        {0, false, CONNECTIFC_ERROR_BAD_PARAMETER, RESPONSE_FAILED, "", ""},
        {14, false, CONNECTIFC_ERROR_BAD_PARAMETER, RESPONSE_FAILED, "", ""},
    };
    for (const Case& c : cases) {
        ConnectIfcData refused;
        const long rc = m_dialogue->processNotifyAgentConnectResponse(
            false, c.reason, "", "", c.viaProxy ? "proxy.test:3128" : "", "", "", false, false, true, refused);
        EXPECT_EQ(rc, c.rc) << c.reason;
        EXPECT_EQ(refused.getResponseType(), c.type) << c.reason;
        EXPECT_EQ(refused.getLastError(), c.text) << c.reason;
        if (c.responseString != nullptr) {
            EXPECT_EQ(refused.getResponseString(), c.responseString) << c.reason;
        }
    }
}


// ---- the posture token of the first request and of an answer ----------------------------

class ConnectIfcPostureTokenTest : public ConnectIfcTest
{
protected:
    void SetUp() override
    {
        ConnectIfcTest::SetUp();
        m_record.m_pvhToken = "TOKEN";
        m_dialogue->setPosturePause([this](unsigned int) { return ++m_pauses < m_pausesAllowed; });
    }
    static Reply waitPage() { return ScriptedTransport::gatewayReply("200 OK", "Content-Type: text/html\r\n", "<p/>"); }
    static Reply tokenAccepted() { return ScriptedTransport::gatewayReply("302 Found", "Location: /\r\n"); }
    static Reply authRequest()
    {
        return ScriptedTransport::gatewayReply("200 OK", "X-Aggregate-Auth: 1\r\nContent-Type: text/xml\r\n",
                                               "<config-auth type=\"auth-request\"/>");
    }
    static bool isPoll(const ScriptedTransport::Sent& request)
    {
        return request.url == "https://vpn.test/+ZRNOE+/vornstel/wait.html";
    }

    size_t m_pauses = 0;
    size_t m_pausesAllowed = 1000;
};

TEST_F(ConnectIfcPostureTokenTest, TheFirstRequestGoesOnceTheGatewayAcceptsTheToken)
{
    script({waitPage(), waitPage(), tokenAccepted(), authRequest()});
    ASSERT_EQ(m_dialogue->connect(m_record), 0);

    ASSERT_EQ(m_transport->m_sent.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(isPoll(sent(i)));
        EXPECT_TRUE(sent(i).get);
        EXPECT_TRUE(sent(i).body.empty());  // the first request's document is not posted to it
        EXPECT_TRUE(sent(i).hasHeader("Cookie: vornstel=TOKEN"));
        EXPECT_FALSE(sent(i).hasHeader("Connection: close"));
    }
    const auto& first = sent(3);
    EXPECT_EQ(first.url, "https://vpn.test/");
    EXPECT_FALSE(first.get);
    EXPECT_EQ(first.body, INIT_DOC);
    EXPECT_FALSE(first.hasHeader("Connection: close"));
    EXPECT_EQ(first.countHeader("Cookie"), 0);
    EXPECT_NE(m_record.isPVHTokenVerified(), 0);
    EXPECT_EQ(m_record.getResponseType(), RESPONSE_CONNECTED);
    EXPECT_TRUE(logContains("PVH Token validated successfully."));
    // The owner was told while the poll ran.
    EXPECT_EQ(m_callback.m_pollChanges, (std::vector<bool>{true, false}));
}

TEST_F(ConnectIfcPostureTokenTest, AFirstRequestWhoseTokenIsNotAcceptedIsNotSent)
{
    m_pausesAllowed = 2;  // the owner gives up during the second pause
    script({waitPage(), waitPage(), waitPage(), authRequest()});
    EXPECT_EQ(m_dialogue->connect(m_record), CONNECTIFC_ERROR_PVH_TOKEN_INVALID);

    EXPECT_EQ(m_transport->m_sent.size(), 2u);
    EXPECT_TRUE(isPoll(m_transport->m_sent.back()));
    EXPECT_EQ(m_record.getResponseType(), RESPONSE_PVH_FAILED);
    EXPECT_FALSE(m_record.hasPVHToken());  // the posture data is gone
    EXPECT_EQ(m_record.getLastError(), "Posture Assessment: Failed");
    EXPECT_EQ(m_dialogue->getState(), 0);
    EXPECT_TRUE(logContains("PVH Token Validation failed."));
}

TEST_F(ConnectIfcPostureTokenTest, ThePostureEventLetsTheFirstRequestGoUnlessOnlyTheTokenMayDoIt)
{
    // The module's event has fired: one poll, then the first request without a verified token.
    ASSERT_TRUE(m_record.createPVHEvent());
    ASSERT_EQ(m_record.getPVHEvent()->SetEvent(true), 0);
    script({waitPage(), authRequest()});
    ASSERT_EQ(m_dialogue->connect(m_record), 0);
    EXPECT_EQ(m_transport->m_sent.size(), 2u);
    EXPECT_EQ(m_record.isPVHTokenVerified(), 0);
    EXPECT_TRUE(logContains("PVH Event Fired, proceeding to authentication."));

    // Asked to verify the token alone: the event is not enough, the token is polled again.
    long rc = -1;
    auto transport = std::make_unique<ScriptedTransport>();
    m_transport = transport.get();
    m_dialogue = std::make_unique<TestConnectIfc>(rc, std::move(transport), &m_callback);
    ASSERT_EQ(rc, 0);
    m_dialogue->setPosturePause([](unsigned int) { return true; });
    m_record.reset();
    m_record.setURL("https://vpn.test/");
    ASSERT_EQ(m_record.updateHostAddresses("10.0.0.1", ""), 0);
    m_record.m_aggAuthFlag = "1";
    m_record.setAggAuthRequest(INIT_DOC);
    m_record.m_pvhToken = "TOKEN";
    ASSERT_TRUE(m_record.createPVHEvent());
    ASSERT_EQ(m_record.getPVHEvent()->SetEvent(true), 0);
    m_record.setVerifyPVHTokenOnly();
    script({waitPage(), waitPage(), tokenAccepted(), authRequest()});
    ASSERT_EQ(m_dialogue->connect(m_record), 0);
    EXPECT_EQ(m_transport->m_sent.size(), 4u);
    EXPECT_NE(m_record.isPVHTokenVerified(), 0);
}

TEST_F(ConnectIfcPostureTokenTest, AnAnswerGoesOnlyWithAnAcceptedToken)
{
    m_record.m_pvhToken.clear();
    connectThenPrepareAnswer();
    m_record.m_pvhToken = "TOKEN";
    m_transport->m_sent.clear();

    // Accepted after one wait: the answer follows the polls.
    script({waitPage(), tokenAccepted(), authRequest()});
    ASSERT_EQ(m_dialogue->send(m_record), 0);
    ASSERT_EQ(m_transport->m_sent.size(), 3u);
    EXPECT_TRUE(isPoll(sent(0)));
    EXPECT_TRUE(isPoll(sent(1)));
    EXPECT_EQ(sent(2).body, ANSWER_DOC);
    EXPECT_NE(m_record.isPVHTokenVerified(), 0);

    // Verified once, never polled again.
    m_transport->m_sent.clear();
    m_record.setAggAuthRequest(ANSWER_DOC);
    script({authRequest()});
    ASSERT_EQ(m_dialogue->send(m_record), 0);
    EXPECT_EQ(m_transport->m_sent.size(), 1u);

    // Never accepted: the answer does not go, the attempt's posture failed.
    m_record.clearPVHTokenVerified();
    m_record.setAggAuthRequest(ANSWER_DOC);
    m_transport->m_sent.clear();
    m_pauses = 0;
    m_pausesAllowed = 3;
    script({waitPage(), waitPage(), waitPage(), waitPage()});
    EXPECT_EQ(m_dialogue->send(m_record), CONNECTIFC_ERROR_PVH_TOKEN_INVALID);
    EXPECT_EQ(m_transport->m_sent.size(), 3u);
    for (const auto& request : m_transport->m_sent) EXPECT_TRUE(isPoll(request));
    EXPECT_EQ(m_record.getResponseType(), RESPONSE_PVH_FAILED);
    EXPECT_FALSE(m_record.hasPVHToken());
    EXPECT_TRUE(m_transport->GetRequestString().empty());
}

}  // namespace
