// The gateway dialogue over the libcurl transport against the stand-in gateway: what the
// first request and an answer carry on the wire, reply classification (vendor header,
// aggregate-auth flag, cookies), redirects, the password-never-in-a-URL-or-log regression
// and logout. Each case runs in a network namespace of its own; the gateway listens on a
// free port of 127.0.0.1 and vpn.test (other.test for a second gateway) is pinned there by
// the transport, so no DNS is involved.
#include "gateway/ConnectIfc.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/IConnectIfcCB.h"
#include "integration/GatewayDialogueTest.h"
#include "integration/StandInGateway.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using gateway_test::StandInGateway;

namespace {

// The exact bytes matter: the login test takes this string's size as the Content-Length it expects
// on the first request. The line break inside shows up as the two characters \n in the gateway's
// JSON log.
const char* const INIT_DOC =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"init\"><version "
    "who=\"vpn\">5.1.0.136</version></config-auth>";
// Made of letters, digits and hyphens, so neither XML, JSON nor URL encoding would change it. A
// plain substring search therefore finds it wherever it went, which the checks for its absence
// depend on.
const char* const PASSWORD = "Pa55-w0rd-S3cret";

// Builds the document that stands for the user's answer. Its type="auth-reply" is what the
// scenarios' body_contains rules match to tell it from the init document, as both are posted to
// the same path.
std::string answerDoc()
{
    // The first piece is made a std::string because two character pointers cannot be added with +.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"auth-reply\">"
                       "<auth><username>me</username><password>") +
           PASSWORD + "</password></auth></config-auth>";
}

// Records what a dialogue reports, so that a test can check it afterwards. The dialogue gets a
// pointer to it and calls it during later requests, so each test declares the callback before the
// dialogue and the dialogue is destroyed first.
class DialogueCB : public IConnectIfcCB
{
public:
    long OnPeerCertVerificationError(const std::string&, uint32_t, const std::vector<uint8_t>&) override
    {
        ++certQuestions;
        return -1;  // every test certificate verifies; a question is a failure
    }
    long NotifyAgentOfConnectHostCB(const std::string& host, bool) override
    {
        // Kept in call order. The redirect tests compare the whole list with {"other.test"}, so a
        // repeated notice, or one for the first host, fails them as well as a lacking one.
        hosts.push_back(host);
        return 0;
    }
    long NotifyAgentOfAcceptableServerCert(const CIPAddr&) override
    {
        ++accepted;
        return 0;
    }
    std::string GetCaptivePortalDetectedMsg() override { return "portal"; }

    int certQuestions = 0;
    int accepted = 0;
    std::vector<std::string> hosts;
};

// The "headers" array of a request record, as the gateway logged it.
std::string headersOf(const std::string& record)
{
    // Cuts the array out by text search, without parsing the JSON. The next '[' is the bracket
    // that ends this key, and the first "]]" closes the last name/value pair and the array. From
    // "headers": [["Host", "a"]], "body" it returns [["Host", "a"]]. A header value containing
    // "]]" would end the cut early.
    const size_t start = record.find("\"headers\": [");
    if (start == std::string::npos) {
        return std::string();
    }
    const size_t begin = record.find('[', start);
    const size_t end = record.find("]]", begin);
    // The 2 takes in both closing brackets. A record without a complete array gives an empty
    // string, which no expected header list equals.
    return end == std::string::npos ? std::string() : record.substr(begin, end + 2 - begin);
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search goes on one character after the last match, not after its end, so overlapping
    // matches count too: "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

bool has(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

// Base of the dialogue cases. A test starts a gateway with a JSON scenario, creates a dialogue,
// aims a record at the gateway's URL and then drives connect, send or requestLogout with that same
// record, which carries both the input and the results from step to step.
class DialogueIntegrationTest : public gateway_test::GatewayDialogueTest
{
protected:
    std::unique_ptr<ConnectIfc> newDialogue(DialogueCB& callback)
    {
        auto dialogue = gateway_test::dialogueTrustingTestCa(&callback);
        EXPECT_NE(dialogue, nullptr);
        return dialogue;
    }

    // An attempt at the gateway's URL with its name pinned to 127.0.0.1, ready to post the
    // init document.
    static void aim(ConnectIfcData& record, const std::string& url, bool aggregate = true)
    {
        record.setURL(url);
        // A failed ASSERT returns from this helper and not from the calling test, and it compiles
        // here because the function returns void.
        ASSERT_EQ(record.updateHostAddresses("127.0.0.1", ""), 0);
        // Without aggregate authentication the flag and the document stay unset. The tests that
        // pass false add credentials to the record instead, which the first request then sends as
        // form answers.
        if (aggregate) {
            record.m_aggAuthFlag = "1";
            record.setAggAuthRequest(INIT_DOC);
        }
    }

    bool logContains(const std::string& needle) const
    {
        // Each entry is searched by itself, so text spread over two entries is not found. An empty
        // log also satisfies a check for absence, which is why the trace tests also look for a
        // line that must be there.
        for (const auto& entry : entries()) {
            if (has(entry.text, needle)) {
                return true;
            }
        }
        return false;
    }
};

// Both POST rules share the path "/", so the document type in the body selects the answer. The bu:
// part of the sarneltc cookie, /CACHE/pkgs/, is the folder of the logout path, and the logout
// answer redirects once more, so a full run makes four requests. The literal is raw: its
// backslashes belong to the JSON.
const char* const LOGIN_SCENARIO = R"({"rules": [
  {"method": "POST", "path": "/", "body_contains": "type=\"init\"",
   "responses": [{"doc": {"type": "auth-request", "groups": ["Employees"]}, "aggregate_auth_header": "1"}]},
  {"method": "POST", "path": "/", "body_contains": "type=\"auth-reply\"",
   "responses": [{"doc": {"type": "complete", "session_token": "TOK", "config": true}, "aggregate_auth_header": "1",
                  "set_cookies": ["sarnelt=TOK; path=/; secure", "sarneltc=bu:/CACHE/pkgs/&iu:1; path=/; secure"]}]},
  {"method": "GET", "path": "/CACHE/pkgs/logout", "responses": [{"location": "/logged-out"}]},
  {"method": "GET", "path": "/logged-out", "responses": [{"body": "bye"}]}
]})";

TEST_F(DialogueIntegrationTest, LoginDialogueOnTheWireThenLogout)
{
    auto gateway = startGateway(LOGIN_SCENARIO);
    DialogueCB callback;
    auto dialogue = newDialogue(callback);
    ConnectIfcData record;
    aim(record, gateway->url("/"));

    ASSERT_EQ(dialogue->connect(record), 0);
    EXPECT_EQ(record.getResponseType(), RESPONSE_CONNECTED);
    EXPECT_EQ(record.m_aggAuthFlag, "1");
    EXPECT_EQ(record.m_contentType, CONTENT_TYPE_XML);
    EXPECT_TRUE(has(record.getResponseString(), "type=\"auth-request\""));
    // State 1 follows an accepted first reply. It becomes 2 below, once the gateway has set both
    // the session cookie and the configuration cookie.
    EXPECT_EQ(dialogue->getState(), 1);
    EXPECT_FALSE(record.getServerCertThumbprint().empty());
    EXPECT_EQ(callback.accepted, 1);

    // send posts the document the record holds at that moment, so the init document has to be
    // replaced first.
    record.setAggAuthRequest(answerDoc());
    ASSERT_EQ(dialogue->send(record), 0);
    EXPECT_EQ(record.getResponseType(), RESPONSE_USER_AUTHENTICATED);
    EXPECT_EQ(record.getAuthCookie(), "TOK");
    EXPECT_EQ(record.getConfigCookie(), "bu:/CACHE/pkgs/&iu:1");
    EXPECT_EQ(dialogue->getState(), 2);

    record.m_aggAuthFlag.clear();  // logout of a dialogue without aggregate authentication
    ASSERT_EQ(dialogue->requestLogout(record), 0);

    const auto requests = gateway->requests();
    // In order: the init document, the answer, the logout and the page the logout redirects to.
    // The count is asserted because the indexes below rely on it.
    ASSERT_EQ(requests.size(), 4u);
    // The gateway's port is a free one picked at run time, so the expected Host headers are put
    // together from it.
    const std::string port = std::to_string(gateway->port());
    // The first request: the init document with the dialogue's headers, in order, and
    // "Connection: close".
    EXPECT_TRUE(has(requests[0], "\"method\": \"POST\"")) << requests[0];
    // The gateway logs the body as a JSON string, so its quotes appear with a backslash. The raw
    // literal keeps those backslashes in the text searched for.
    EXPECT_TRUE(has(requests[0], R"("body": "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"init\">)"))
        << requests[0];
    // The whole array is compared as one string, so an added, missing or reordered header fails
    // the test, as does any change of a value.
    EXPECT_EQ(headersOf(requests[0]),
              "[[\"Host\", \"vpn.test:" + port +
                  "\"], [\"User-Agent\", \"Quellaport Darwin_i386 5.1.0.136\"], [\"Accept\", \"*/*\"], "
                  "[\"Accept-Encoding\", \"deflate, gzip, br, zstd\"], [\"X-Lumivance-Version\", \"1\"], [\"X-Aggregate-Auth\", \"1\"], [\"Connection\", \"close\"], "
                  "[\"Content-Length\", \"" +
                  std::to_string(std::string(INIT_DOC).size()) +
                  "\"], [\"Content-Type\", \"application/x-www-form-urlencoded\"]]")
        << requests[0];
    // The answer: the auth-reply document, the same headers without "Connection".
    EXPECT_TRUE(has(requests[1], "\"method\": \"POST\"")) << requests[1];
    EXPECT_TRUE(has(requests[1], "<password>" + std::string(PASSWORD) + "</password>")) << requests[1];
    // An empty query shows that no part of the answer was put into the URL.
    EXPECT_TRUE(has(requests[1], "\"query\": \"\"")) << requests[1];
    EXPECT_EQ(headersOf(requests[1]),
              "[[\"Host\", \"vpn.test:" + port +
                  "\"], [\"User-Agent\", \"Quellaport Darwin_i386 5.1.0.136\"], [\"Accept\", \"*/*\"], "
                  "[\"Accept-Encoding\", \"deflate, gzip, br, zstd\"], [\"X-Lumivance-Version\", \"1\"], [\"X-Aggregate-Auth\", \"1\"], [\"Content-Length\", \"" +
                  std::to_string(answerDoc().size()) +
                  "\"], [\"Content-Type\", \"application/x-www-form-urlencoded\"]]")
        << requests[1];
    // Logout: the configuration cookie to the base URL, not to the page it redirects to.
    EXPECT_TRUE(has(requests[2], "\"method\": \"GET\", \"path\": \"/CACHE/pkgs/logout\"")) << requests[2];
    EXPECT_TRUE(has(requests[2], R"(["sarneltc", "bu:/CACHE/pkgs/&iu:1"])")) << requests[2];
    EXPECT_TRUE(has(requests[3], "\"path\": \"/logged-out\"")) << requests[3];
    // There only the cookies the gateway set come back (from the transport's cookie
    // store, same host over https): no second Cookie header of the dialogue's own.
    EXPECT_EQ(countOf(headersOf(requests[3]), "[\"Cookie\", "), 1u) << requests[3];
    // Here the whole record is searched for the cookie as a name/value pair. If the dialogue added
    // its own copy next to the one from the cookie store, the pair would appear twice.
    EXPECT_EQ(countOf(requests[3], "[\"sarneltc\", "), 1u) << requests[3];
    EXPECT_EQ(callback.certQuestions, 0);
    EXPECT_FALSE(logContains(PASSWORD));
    // With the semicolon the text is the value as it stands in the Set-Cookie line, sarnelt=TOK;
    // path=/.
    EXPECT_FALSE(logContains("TOK;"));
}

// The transport traced at the most verbose level libcurl's component has.
class VerboseDialogueIntegrationTest : public DialogueIntegrationTest
{
protected:
    void SetUp() override
    {
        // Written before the base SetUp runs, so that the level is in place before anything there
        // can read it.
        CapturedLogTest::m_dir.write("debuglogconfig.json", R"({"vpn_curl": 3})");
        DialogueIntegrationTest::SetUp();
    }
};

TEST_F(VerboseDialogueIntegrationTest, NoCookieValueReachesTheLogAtTheMostVerboseLevel)
{
    // The cookie values differ from each other and from the session_token in the document, so a
    // failure tells which one leaked and where it came from.
    const char* const session = "SESSION-7f3a91c2e4";
    const char* const config = "CFG-55e0a1b7";
    // The scenario is spliced from raw literals. The )" after sarnelt= and sarneltc= ends a
    // literal and is not part of the JSON, so the gateway gets "sarnelt=SESSION-7f3a91c2e4;
    // path=/; secure".
    auto gateway = startGateway(std::string(R"({"rules": [
      {"method": "POST", "body_contains": "type=\"init\"",
       "responses": [{"doc": {"type": "auth-request"}, "aggregate_auth_header": "1",
                      "set_cookies": ["webvpnlogin=LOGIN-0c9d8e; path=/; secure"]}]},
      {"method": "POST", "body_contains": "type=\"auth-reply\"",
       "responses": [{"doc": {"type": "complete", "session_token": "DOC-TOKEN"}, "aggregate_auth_header": "1",
                      "set_cookies": ["sarnelt=)") + session + R"(; path=/; secure", "sarneltc=)" + config +
                                R"(; path=/; secure"]}]}]})");
    DialogueCB callback;
    auto dialogue = newDialogue(callback);
    ConnectIfcData record;
    aim(record, gateway->url("/"));
    ASSERT_EQ(dialogue->connect(record), 0);
    record.setAggAuthRequest(answerDoc());
    ASSERT_EQ(dialogue->send(record), 0);
    // The document offered DOC-TOKEN as its session token, so this also shows that the value from
    // the cookie is the one that ends up in the record.
    ASSERT_EQ(record.getAuthCookie(), session);
    // A later request sends the cookies back (libcurl's cookie engine).
    record.setAggAuthRequest(answerDoc());
    ASSERT_EQ(dialogue->send(record), 0);
    // Proves that the session value really went out again. Without this, its absence from the log
    // would say nothing about cookies that are sent.
    ASSERT_TRUE(has(gateway->requests().back(), session));

    // libcurl did report the cookies it stored, at this level, without their values.
    EXPECT_TRUE(logContains("Added cookie sarnelt=\"****\"")) << "no cookie line was traced";
    // Covers the cookie of the first reply, both cookies of the second and the password in the
    // answer.
    for (const char* secret : {session, config, "LOGIN-0c9d8e", PASSWORD}) {
        EXPECT_FALSE(logContains(secret)) << secret;
    }
}

// libcurl's own texts reach the log from the level that keeps them, and are not made below it.
class CurlTraceLevelDialogueIntegrationTest : public DialogueIntegrationTest,
                                              public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        // For the parameter 2 the file holds {"vpn_curl": 2}. As in the fixture above, it has to
        // exist before the base SetUp.
        CapturedLogTest::m_dir.write("debuglogconfig.json",
                                     R"({"vpn_curl": )" + std::to_string(GetParam()) + "}");
        DialogueIntegrationTest::SetUp();
    }
};

TEST_P(CurlTraceLevelDialogueIntegrationTest, LibcurlTextsFromLevelTwo)
{
    auto gateway = startGateway(R"({"default": {"doc": {"type": "auth-request"}, "aggregate_auth_header": "1",
                                                "set_cookies": ["webvpnlogin=LOGIN-77; path=/; secure"]}})");
    DialogueCB callback;
    auto dialogue = newDialogue(callback);
    ConnectIfcData record;
    aim(record, gateway->url("/"));
    ASSERT_EQ(dialogue->connect(record), 0);
    // Comparing the two truth values checks both directions: at levels 0 and 1 the line must be
    // absent, at level 2 it must be there.
    EXPECT_EQ(logContains("Added cookie webvpnlogin=\"****\""), GetParam() >= 2);
    // Holds at every level of the suite, whether or not the masked line was written.
    EXPECT_FALSE(logContains("LOGIN-77"));
}

// Level 3 is left to VerboseDialogueIntegrationTest, which runs a longer dialogue at it.
INSTANTIATE_TEST_SUITE_P(Levels, CurlTraceLevelDialogueIntegrationTest, ::testing::Values(0, 1, 2));

TEST_F(DialogueIntegrationTest, VendorHeaderAndAggregateAuthFlagOfTheFirstReply)
{
    struct Case {
        const char* response;  // the JSON response of the first request
        long rc;
        const char* flag;
    };
    // The second and third rows accept the aggregate-auth header with and without the vendor
    // header. The fourth reply has neither and is refused. In the last row the aggregate-auth
    // header comes twice, and the flag ends up empty, as if it had not been sent.
    const Case cases[] = {
        {R"({"doc": {"type": "auth-request"}})", 0, ""},
        {R"({"doc": {"type": "auth-request"}, "aggregate_auth_header": "1"})", 0, "1"},
        {R"({"doc": {"type": "auth-request"}, "vendor_header": false, "aggregate_auth_header": "1"})", 0, "1"},
        {R"({"body": "<html>router</html>", "vendor_header": false})", CTRANSPORT_ERROR_NON_VEXLO_GATEWAY, ""},
        {R"({"doc": {"type": "auth-request"}, "headers": [["X-Aggregate-Auth", "1"], ["X-Aggregate-Auth", "1"]]})", 0,
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a gateway, a callback, a dialogue and a record of its own, so no cookie
        // or state carries over. The counter gives every gateway a different name.
        auto gateway = startGateway(std::string(R"({"default": )") + c.response + "}", "server",
                                    "gateway" + std::to_string(++n));
        DialogueCB callback;
        auto dialogue = newDialogue(callback);
        ConnectIfcData record;
        aim(record, gateway->url("/"));
        EXPECT_EQ(dialogue->connect(record), c.rc) << c.response;
        // aim set the flag to "1" before the request, so an empty flag here means that connect
        // cleared it because of the reply.
        EXPECT_EQ(record.m_aggAuthFlag, c.flag) << c.response;
        // A refused first reply leaves the dialogue in state 0.
        EXPECT_EQ(dialogue->getState(), c.rc == 0 ? 1 : 0) << c.response;
        if (c.rc != 0) {
            EXPECT_EQ(record.getLastError(), "Cannot connect to this gateway. Please choose another gateway and try again");
        }
    }
    EXPECT_TRUE(logContains("Non-Vexlo gateway detected."));
    // The log covers all five cases, so exactly one of them may have written this entry.
    EXPECT_EQ(entriesWithId(3018).size(), 1u);
}

TEST_F(DialogueIntegrationTest, CookiesOfTheGateway)
{
    struct Case {
        const char* cookies;  // JSON list of Set-Cookie values
        ResponseType type;
        int state;
        const char* auth;
        const char* config;
        const char* group;
    };
    // A session cookie alone authenticates but leaves state 1; with the configuration cookie it is
    // state 2. A configuration cookie without a session is not kept, and an empty session value
    // counts as none. ClientCertAuthFailed asks for a client certificate. The group cookie is kept
    // with its name and attributes, unlike the other two, of which the record holds just the
    // value.
    const Case cases[] = {
        {R"(["sarnelt=abc; path=/; secure"])", RESPONSE_USER_AUTHENTICATED, 1, "abc", "", ""},
        {R"(["sarnelt=abc; secure", "sarneltc=xyz; secure"])", RESPONSE_USER_AUTHENTICATED, 2, "abc", "xyz", ""},
        {R"(["sarneltc=xyz; secure"])", RESPONSE_CONNECTED, 1, "", "", ""},
        {R"(["sarnelt=; path=/"])", RESPONSE_CONNECTED, 1, "", "", ""},
        {R"(["ClientCertAuthFailed=1; secure"])", RESPONSE_REQUEST_CLIENT_CERT, 1, "", "", ""},
        {R"(["tg=0RW1wbG95ZWVz; path=/; secure"])", RESPONSE_CONNECTED, 1, "", "", "tg=0RW1wbG95ZWVz; path=/; secure"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The cookie list is inserted as ready JSON, so each row has to be a valid array. The
        // default rule answers whatever is not a POST.
        auto gateway = startGateway(std::string(R"({"rules": [{"method": "POST", "responses": [{"doc": {"type": "auth-request"}, "aggregate_auth_header": "1", "set_cookies": )") +
                                        c.cookies + "}]}], \"default\": {\"body\": \"ok\"}}",
                                    "server", "gateway" + std::to_string(++n));
        DialogueCB callback;
        auto dialogue = newDialogue(callback);
        ConnectIfcData record;
        aim(record, gateway->url("/"));
        // A failure here ends the whole test, so the remaining rows are not run. The checks that
        // follow let the loop go on.
        ASSERT_EQ(dialogue->connect(record), 0) << c.cookies;
        EXPECT_EQ(record.getResponseType(), c.type) << c.cookies;
        EXPECT_EQ(dialogue->getState(), c.state) << c.cookies;
        EXPECT_EQ(record.getAuthCookie(), c.auth) << c.cookies;
        EXPECT_EQ(record.getConfigCookie(), c.config) << c.cookies;
        EXPECT_EQ(record.getGroupURLCookie(), c.group) << c.cookies;
    }
}

TEST_F(DialogueIntegrationTest, RedirectsOfTheFirstRequest)
{
    // One second gateway serves all the cases, so its request list keeps growing over the loop.
    auto other = startGateway(R"({"default": {"doc": {"type": "auth-request"}, "aggregate_auth_header": "1"}})",
                              "wrongname", "other");
    // The port is known once that gateway runs, so this URL is built at run time and the table
    // holds std::string members instead of literals.
    const std::string otherURL = "https://other.test:" + std::to_string(other->port()) + "/g";
    struct Case {
        std::string name;
        std::string firstResponse;
        long rc;
        std::vector<std::string> paths;  // method and path of every request this gateway saw
        int otherRequests;
    };
    // "next/page?step=1" is resolved against "/", and the logged path leaves out the query. The
    // plain http target has an https URL in its own query, which must not be taken for the
    // destination. In the last row the POST is redirected to /hop/0 and each hop to the next: ten
    // redirects are followed, and the eleventh, answered by /hop/9, ends in the error.
    const std::vector<Case> cases = {
        {"relative", R"({"location": "next/page?step=1"})", 0, {"POST /", "GET /next/page"}, 0},
        {"same host", R"({"location": "/grp"})", 0, {"POST /", "GET /grp"}, 0},
        {"other host", "{\"location\": \"" + otherURL + "\"}", 0, {"POST /"}, 1},
        {"plain http", R"({"location": "http://portal.test/login?next=https://vpn.test/"})",
         CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT, {"POST /"}, 0},
        {"eleven in a row", R"({"location": "/hop/0"})", CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED,
         {"POST /", "GET /hop/0", "GET /hop/1", "GET /hop/2", "GET /hop/3", "GET /hop/4", "GET /hop/5", "GET /hop/6",
          "GET /hop/7", "GET /hop/8", "GET /hop/9"},
         0},
    };
    int n = 0;
    // Number of requests the second gateway had seen before the current case; the difference gives
    // the requests of that case alone.
    size_t otherSeen = 0;
    for (const Case& c : cases) {
        // The POST to "/" gets the redirect under test, the /hop rule keeps redirecting, and the
        // default answers the final page of the cases that succeed.
        const std::string scenario = R"({"rules": [{"method": "POST", "path": "/", "responses": [)" +
                                     c.firstResponse + R"(]}, {"path_prefix": "/hop", "responses": [{"location": "/hop/{n}"}]}],
                                        "default": {"doc": {"type": "auth-request"}, "aggregate_auth_header": "1"}})";
        auto gateway = startGateway(scenario, "server", "gateway" + std::to_string(++n));
        DialogueCB callback;
        auto dialogue = newDialogue(callback);
        ConnectIfcData record;
        aim(record, gateway->url("/"));
        EXPECT_EQ(dialogue->connect(record), c.rc) << c.name;
        std::vector<std::string> paths;
        for (const std::string& request : gateway->requests()) {
            const bool post = has(request, "\"method\": \"POST\"");
            // The 9 is the length of the text searched for, so the path starts right after its
            // opening quote and runs to the next quote.
            const size_t at = request.find("\"path\": \"") + 9;
            paths.push_back(std::string(post ? "POST " : "GET ") + request.substr(at, request.find('"', at) - at));
            if (!post) {
                // A redirect within the same host is followed with GET, and the init document is
                // not sent along.
                EXPECT_TRUE(has(request, "\"body\": \"\"")) << c.name;
            }
        }
        EXPECT_EQ(paths, c.paths) << c.name;
        const auto otherRequests = other->requests();
        EXPECT_EQ(otherRequests.size() - otherSeen, static_cast<size_t>(c.otherRequests)) << c.name;
        if (c.otherRequests > 0) {
            // Another host starts with the init document, announced to the agent first.
            EXPECT_TRUE(has(otherRequests.back(), "\"method\": \"POST\", \"path\": \"/g\"")) << c.name;
            EXPECT_TRUE(has(otherRequests.back(), "type=\\\"init\\\"")) << c.name;
            EXPECT_EQ(callback.hosts, std::vector<std::string>{"other.test"}) << c.name;
            // The record now names the host that answered, so later requests go there.
            EXPECT_EQ(record.getURL(), otherURL) << c.name;
        }
        otherSeen = otherRequests.size();
        EXPECT_EQ(callback.certQuestions, 0) << c.name;
    }
    EXPECT_TRUE(logContains("Captive portal redirect: http://portal.test/login"));
    // The target of the relative redirect was requested with this query, yet the query must not
    // show up in the log.
    EXPECT_FALSE(logContains("step=1"));
}

TEST_F(DialogueIntegrationTest, ARedirectedAnswerNeverPutsThePasswordIntoAURLOrTheLog)
{
    auto other = startGateway(R"({"default": {"body": "collected"}})", "wrongname", "other");
    const std::string otherURL = "https://other.test:" + std::to_string(other->port()) + "/collect";
    // The case of the other host runs last, and the same-host case has no reason to contact that
    // gateway, so its request list can be checked for being empty without a starting count.
    for (bool otherHost : {false, true}) {
        SCOPED_TRACE(otherHost ? "other host" : "same host");
        const std::string location = otherHost ? otherURL : "/auth/next?step=2";
        // The rule for /auth/next matches a POST with an auth-reply body. The same-host case
        // therefore succeeds if the answer is posted again after the 302, unlike a redirected
        // first request, which goes on as a GET.
        const std::string scenario =
            R"({"rules": [
              {"method": "POST", "path": "/", "body_contains": "type=\"init\"",
               "responses": [{"doc": {"type": "auth-request"}, "aggregate_auth_header": "1"}]},
              {"method": "POST", "path": "/", "body_contains": "type=\"auth-reply\"",
               "responses": [{"status": 302, "location": ")" +
            location + R"("}]},
              {"method": "POST", "path": "/auth/next", "body_contains": "type=\"auth-reply\"",
               "responses": [{"doc": {"type": "complete"}, "aggregate_auth_header": "1",
                              "set_cookies": ["sarnelt=TOK2; secure"]}]}]})";
        auto gateway = startGateway(scenario, "server", otherHost ? "gw-other" : "gw-same");
        DialogueCB callback;
        auto dialogue = newDialogue(callback);
        ConnectIfcData record;
        aim(record, gateway->url("/"));
        ASSERT_EQ(dialogue->connect(record), 0);
        record.setAggAuthRequest(answerDoc());
        const long rc = dialogue->send(record);

        const auto requests = gateway->requests();
        if (otherHost) {
            // The redirect is refused before anything leaves for the other host: the first gateway
            // saw the init document and the answer, the second saw nothing, and no host change was
            // announced.
            EXPECT_EQ(rc, CONNECTIFC_ERROR_HOST_CHANGED);
            EXPECT_EQ(requests.size(), 2u);
            EXPECT_TRUE(other->requests().empty());
            EXPECT_TRUE(callback.hosts.empty());
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(record.getResponseType(), RESPONSE_USER_AUTHENTICATED);
            ASSERT_EQ(requests.size(), 3u);
            EXPECT_TRUE(has(requests[2], "\"method\": \"POST\", \"path\": \"/auth/next\", \"query\": \"step=2\""))
                << requests[2];
        }
        for (const std::string& request : requests) {
            // The password only ever travels in a POST body.
            const size_t at = request.find("\"body\": ");
            // The record is cut at its body key, and the part before it, with the method, path and
            // query, must be free of the password.
            ASSERT_NE(at, std::string::npos);
            EXPECT_FALSE(has(request.substr(0, at), PASSWORD)) << request;
        }
        EXPECT_FALSE(has(record.getURL(), PASSWORD));
        EXPECT_FALSE(logContains(PASSWORD));
        EXPECT_FALSE(logContains("step=2"));
    }
}

TEST_F(DialogueIntegrationTest, FormCredentialsStayWithTheirHostOverEveryLaterRedirect)
{
    // The first request carries the user's form answers for vpn.test. vpn.test redirects to
    // other.test, which redirects on itself: neither hop to other.test carries them.
    auto other = startGateway(R"({"rules": [
        {"path": "/start", "responses": [{"location": "/auth?step=2"}]}],
        "default": {"doc": {"type": "auth-request"}}})",
                              "wrongname", "other");
    const std::string otherURL = "https://other.test:" + std::to_string(other->port()) + "/start";
    // The default rule redirects whatever arrives, so the one request to vpn.test is enough to
    // start the chain.
    auto gateway = startGateway(R"({"default": {"location": ")" + otherURL + R"("}})");
    DialogueCB callback;
    auto dialogue = newDialogue(callback);
    ConnectIfcData record;
    // Without aggregate authentication there is no init document to start the other host with, so
    // the requests to other.test are expected as GETs with an empty body.
    aim(record, gateway->url("/"), false);
    record.addCredential("username", SecureString<std::string>("me"));
    record.addCredential("password", SecureString<std::string>(PASSWORD));
    EXPECT_EQ(dialogue->connect(record), 0);

    const auto first = gateway->requests();
    ASSERT_EQ(first.size(), 1u);
    // Shows that the password was really sent to its own host; otherwise its absence from the
    // later requests would prove little.
    EXPECT_TRUE(has(first[0], PASSWORD)) << "vpn.test asked for them";
    const auto requests = other->requests();
    // The second request matters most: it comes from a redirect within other.test, where the host
    // no longer changes, so a check of that hop alone would see no reason to hold the credentials
    // back.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(has(requests[0], "\"method\": \"GET\", \"path\": \"/start\"")) << requests[0];
    EXPECT_TRUE(has(requests[1], "\"method\": \"GET\", \"path\": \"/auth\"")) << requests[1];
    for (const std::string& request : requests) {
        EXPECT_FALSE(has(request, PASSWORD)) << request;
        EXPECT_TRUE(has(request, "\"body\": \"\"")) << request;
    }
    // One entry: the move to other.test is announced, and the redirect within it is not announced
    // again.
    EXPECT_EQ(callback.hosts, std::vector<std::string>{"other.test"});
    EXPECT_FALSE(logContains(PASSWORD));
}

TEST_F(DialogueIntegrationTest, AnotherPortOfTheSameNameIsAnotherHostForTheUsersAnswers)
{
    // Two gateways named vpn.test on two ports. The first redirects the user's answer, or the
    // first request with the user's form answers, to the second: no request to the second
    // port carries them.
    auto second = startGateway(R"({"default": {"doc": {"type": "auth-request"}, "aggregate_auth_header": "1"}})",
                               "server", "gw-second-port");
    const std::string secondURL = "https://vpn.test:" + std::to_string(second->port()) + "/next";
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "answer" : "first request");
        // Status 307 asks the client to repeat the method and the body at the new address, so
        // following it to the letter would hand the user's answers to the second port.
        const std::string scenario =
            answer ? R"({"rules": [
                  {"method": "POST", "path": "/", "body_contains": "type=\"init\"",
                   "responses": [{"doc": {"type": "auth-request"}, "aggregate_auth_header": "1"}]},
                  {"method": "POST", "path": "/", "body_contains": "type=\"auth-reply\"",
                   "responses": [{"status": 307, "location": ")" +
                         secondURL + R"("}]}]})"
                   : R"({"default": {"status": 307, "location": ")" + secondURL + R"("}})";
        // The second gateway serves both rounds, so its earlier requests are left out of the
        // count.
        const size_t before = second->requests().size();
        auto gateway = startGateway(scenario, "server", answer ? "gw-answer" : "gw-first");
        DialogueCB callback;
        auto dialogue = newDialogue(callback);
        ConnectIfcData record;
        // The answer round uses aggregate authentication; the other sends the credentials as form
        // answers in the first request.
        aim(record, gateway->url("/"), answer);
        if (answer) {
            ASSERT_EQ(dialogue->connect(record), 0);
            record.setAggAuthRequest(answerDoc());
            // The name is the same in both URLs and the port alone differs, which is enough to
            // count as another host.
            EXPECT_EQ(dialogue->send(record), CONNECTIFC_ERROR_HOST_CHANGED);
        } else {
            record.addCredential("username", SecureString<std::string>("me"));
            record.addCredential("password", SecureString<std::string>(PASSWORD));
            // A first request may still move to the other port, but without the credentials, so
            // connect succeeds.
            EXPECT_EQ(dialogue->connect(record), 0);
        }
        const auto first = gateway->requests();
        ASSERT_FALSE(first.empty());
        EXPECT_TRUE(has(first.back(), PASSWORD)) << "the first port asked for it";
        const auto requests = second->requests();
        // The refused answer leads to no request at all, the redirected first request to one.
        EXPECT_EQ(requests.size() - before, answer ? 0u : 1u);
        for (size_t i = before; i < requests.size(); ++i) {
            EXPECT_FALSE(has(requests[i], PASSWORD)) << requests[i];
            // The body is empty in spite of the 307, so neither the username nor the password was
            // repeated.
            EXPECT_TRUE(has(requests[i], "\"body\": \"\"")) << requests[i];
        }
        EXPECT_FALSE(logContains(PASSWORD));
    }
}

}  // namespace
