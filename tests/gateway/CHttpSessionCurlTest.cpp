// The HTTP session's behaviour that needs no peer: the option table, the mapping of libcurl
// errors, refused requests (another host, a body on a GET), buffer answers of the queries.
#include "gateway/CHttpSessionCurl.h"

#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Exercises a session through calls that are answered locally, with the gateway host never
// contacted. A small factory builds each session for one URL and an optional proxy user, and
// expects the constructor to report 0 through its status argument. The cases then pass the
// session's own handle, or a wrong one, and compare the returned status with the expected one.
// Received headers are handed straight to the session's header callback, so the queries have
// something to read without a transfer.
std::unique_ptr<CHttpSessionCurl> newSession(const std::string& url = "https://gw.example:8443/",
                                             const std::string& proxyUser = "")
{
    long rc = 0;
    auto session = std::make_unique<CHttpSessionCurl>(rc, url, "", std::list<std::string>{}, proxyUser, "", "", "",
                                                      0, false, false, HTTP_CERT_TRUST_MODE_DEFAULT, "", nullptr,
                                                      nullptr, CHttpSessionCurl::DEFAULT_BUFFER_SIZE, nullptr, nullptr);
    EXPECT_EQ(rc, 0);
    return session;
}

TEST(CHttpSessionCurlTest, OptionTableNamesEveryValidOptionAndRefusesTheGaps)
{
    // The last four rows are numbers without an option: 3 and 47 lie just outside the listed range
    // of 4 to 46, while 34 and 41 are holes inside it. They share one placeholder name and the
    // CURLoption value 0.
    const struct
    {
        unsigned int option;
        const char* name;
        CURLoption curl;
    } rows[] = {
        {4, "CONNECTTIMEOUT", CURLOPT_CONNECTTIMEOUT}, {20, "PROXY", CURLOPT_PROXY},
        {33, "PROXYPASSWORD", CURLOPT_PROXYPASSWORD},   {35, "HTTPGET", CURLOPT_HTTPGET},
        {40, "LOW_SPEED_TIME", CURLOPT_LOW_SPEED_TIME}, {42, "FAILONERROR", CURLOPT_FAILONERROR},
        {45, "TLS12_CIPHERS", CURLOPT_SSL_CIPHER_LIST}, {46, "TLS13_CIPHERS", CURLOPT_TLS13_CIPHERS},
        {3, "!BAD OPTION!", static_cast<CURLoption>(0)},  {34, "!BAD OPTION!", static_cast<CURLoption>(0)},
        {41, "!BAD OPTION!", static_cast<CURLoption>(0)}, {47, "!BAD OPTION!", static_cast<CURLoption>(0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option);
        // Starting from zero means a gap row passes both when the call writes 0 and when it leaves
        // the output alone.
        CURLoption curl{};
        EXPECT_STREQ(CHttpSessionCurl::TranslateSessionOptions(static_cast<HTTP_SESSION_OPTIONS>(row.option), curl),
                     row.name);
        EXPECT_EQ(curl, row.curl);
    }
    auto session = newSession();
    unsigned int curlError = 0;
    // The handle is the right one here, so the refusal rests on option 34 alone.
    EXPECT_EQ(session->SetOption(session->GetHandle(), curlError, static_cast<HTTP_SESSION_OPTIONS>(34), 1L),
              HTTP_SESSION_ERROR_BAD_PARAMETER);
    // Another handle than the session's own is refused.
    EXPECT_EQ(session->SetOption(nullptr, curlError, HTTP_SESSION_OPTION_NOSIGNAL, 1L), HTTP_SESSION_ERROR_BAD_PARAMETER);
    // The same option and value that a null handle could not set go through with the session's own
    // handle.
    EXPECT_EQ(session->SetOption(session->GetHandle(), curlError, HTTP_SESSION_OPTION_NOSIGNAL, 1L), 0);
}

TEST(CHttpSessionCurlTest, CookieOptionTakesANameAndAValue)
{
    auto session = newSession();
    unsigned int curlError = 0;
    // One bare text is no cookie: it would go out without its name.
    EXPECT_EQ(session->SetOption(session->GetHandle(), curlError, HTTP_SESSION_OPTION_COOKIE,
                                 static_cast<const void*>("bare")),
              HTTP_SESSION_ERROR_BAD_PARAMETER);
    // The accepted pair is the counterpart of the refused list below: the same name and value
    // without a separator in them.
    EXPECT_EQ(session->SetOption(session->GetHandle(), curlError, HTTP_SESSION_OPTION_COOKIE, "sarnelt", "v1"), 0);
    // The two-text form is the cookie's only.
    EXPECT_EQ(session->SetOption(session->GetHandle(), curlError, HTTP_SESSION_OPTION_URL, "a", "b"),
              HTTP_SESSION_ERROR_BAD_PARAMETER);
    // The option is the right one for two texts, so only the null handle can cause this refusal.
    EXPECT_EQ(session->SetOption(nullptr, curlError, HTTP_SESSION_OPTION_COOKIE, "a", "b"),
              HTTP_SESSION_ERROR_BAD_PARAMETER);
    // A line end would start another request header, a ";" another cookie.
    const std::pair<const char*, const char*> refused[] = {
        {"sarnelt", "v1\r\nX-Injected: 1"}, {"sarnelt", "v1\nX"}, {"sarnelt", "v1; admin=1"},
        {"sar\rnelt", "v1"},               {"sar;nelt", "v1"},    {"sarnelt\n", "v1"},
    };
    // Each row spoils just one of the two texts and keeps the other valid, so checking only the
    // value would let the last three rows through. A lone CR or a lone LF is enough for a refusal.
    for (const auto& [name, value] : refused) {
        EXPECT_EQ(session->SetOption(session->GetHandle(), curlError, HTTP_SESSION_OPTION_COOKIE, name, value),
                  HTTP_SESSION_ERROR_BAD_PARAMETER)
            << name << "=" << value;
    }
}

TEST(CHttpSessionCurlTest, LibcurlErrorsMapToSessionStatuses)
{
    auto session = newSession();
    const struct
    {
        unsigned int curl;
        long status;
    } rows[] = {
        {0, 0},
        {6, HTTP_SESSION_ERROR_DNS_RESOLUTION},
        {7, HTTP_SESSION_ERROR_CANNOT_CONNECT},
        {28, HTTP_SESSION_ERROR_TIMEOUT},
        {52, HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE},
        {58, HTTP_SESSION_ERROR_CLIENT_AUTH_CERT_NEEDED},
        {60, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE},
        {35, HTTP_SESSION_ERROR_SEND_REQUEST},
        {42, HTTP_SESSION_ERROR_SEND_REQUEST},
    };
    // Several libcurl codes may share a status, as 35 and 42 do, so the status cannot be turned
    // back into the code. No transfer has run, and the answer depends on the number passed in.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.curl);
        EXPECT_EQ(session->TranslateRequestErrorToStatuscode(row.curl), row.status);
    }
}

TEST(CHttpSessionCurlTest, RequestsForAnotherHostOrWithABodyOnAGetAreRefused)
{
    auto session = newSession();
    EXPECT_EQ(session->OpenRequest("https://other.example/", 0, nullptr, HTTP_SESSION_VERB_GET),
              HTTP_SESSION_ERROR_BAD_PARAMETER);
    // This must succeed, because the send below needs an open request. It also shows that the
    // refused open left the session usable and that the path may differ from the session's URL.
    ASSERT_EQ(session->OpenRequest("https://gw.example:8443/x", 0, nullptr, HTTP_SESSION_VERB_GET), 0);
    unsigned int curlError = 0;
    const char body[] = "data";
    // The length 4 counts "data" without its terminator. The verb was fixed as GET when the
    // request was opened, so the conflict can first be seen here.
    EXPECT_EQ(session->SendRequest(curlError, false, body, 4, nullptr), HTTP_SESSION_ERROR_BAD_PARAMETER);
    // The refusal is the session's own and is not reported as a libcurl error.
    EXPECT_EQ(curlError, 0U);
}

// A request for another host is refused and logged without its query or fragment, which
// may carry a token or a session identifier.
class CHttpSessionCurlLogTest : public CapturedLogTest
{
};

TEST_F(CHttpSessionCurlLogTest, RequestForAnotherHostIsLoggedWithoutItsQueryOrFragment)
{
    // Capturing starts before the session exists, so the message from OpenRequest is sure to be
    // recorded.
    startLog();
    auto session = newSession();
    EXPECT_EQ(session->OpenRequest("https://other.example/login?token=Secret-Q1#frag-S2", 0, nullptr,
                                   HTTP_SESSION_VERB_GET),
              HTTP_SESSION_ERROR_BAD_PARAMETER);
    // The path stays in the message, and the expected host appears without its port 8443.
    EXPECT_TRUE(logged("OpenRequest server mismatch, got https://other.example/login, expected gw.example"));
    EXPECT_FALSE(logged("Secret-Q1"));
    EXPECT_FALSE(logged("frag-S2"));
}

TEST(CHttpSessionCurlTest, QueriesAnswerNeededSizesAndMissingHeaders)
{
    auto session = newSession("https://gw.example/", "user1");
    const std::string head = "HTTP/1.1 302 Found\r\nlocation: /lower\r\n";
    // Called the way libcurl calls a header callback: item size 1, the byte count, and the session
    // as user pointer. Both lines arrive in one piece, without a closing blank line.
    CHttpSessionCurl::CurlHeader(const_cast<char*>(head.c_str()), 1, head.size(), session.get());
    unsigned int curlError = 0;
    // The size is both input and output. The head has 38 characters, so 38 is one too few once the
    // terminator is counted, and the failed call answers 39.
    unsigned int size = static_cast<unsigned int>(head.size());
    char buffer[128] = {};
    EXPECT_EQ(session->HttpQueryHeaders(curlError, HTTP_SESSION_QUERY_RAW_HEADERS, buffer, &size, nullptr),
              HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, head.size() + 1);
    // The size still holds the 39 from the failed call, so the usual ask-then-retry sequence works
    // without any arithmetic by the caller.
    EXPECT_EQ(session->HttpQueryHeaders(curlError, HTTP_SESSION_QUERY_RAW_HEADERS, buffer, &size, nullptr), 0);
    EXPECT_EQ(std::string(buffer), head);
    // Names keep their case: a lower-case "location" is not the Location.
    size = sizeof(buffer);
    EXPECT_EQ(session->HttpQueryHeaders(curlError, HTTP_SESSION_QUERY_LOCATION, buffer, &size, nullptr),
              HTTP_SESSION_ERROR_HEADER_NOT_FOUND);
    EXPECT_EQ(session->HttpQueryHeaders(curlError, HTTP_SESSION_QUERY_NOT_IMPLEMENTED, buffer, &size, nullptr),
              HTTP_SESSION_ERROR_NOT_IMPLEMENTED);
    // A number outside the known queries gets a different status from a known query that is not
    // implemented.
    EXPECT_EQ(session->HttpQueryHeaders(curlError, static_cast<HTTP_SESSION_QUERY_TYPE>(9), buffer, &size, nullptr),
              HTTP_SESSION_ERROR_BAD_PARAMETER);

    // Exactly "user1" plus its terminator. The first call claims only 5 bytes and gets 6 back as
    // the needed size.
    char user[6] = {};
    unsigned long userSize = 5;
    EXPECT_EQ(session->GetProxyUser(user, userSize), HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(userSize, 6UL);
    EXPECT_EQ(session->GetProxyUser(user, userSize), 0);
    EXPECT_STREQ(user, "user1");
    session->clearCachedProxyCredentials();
    userSize = sizeof(user);
    // After clearing, the query still succeeds. The buffer held "user1", so reading it as empty
    // shows that a terminator was written.
    EXPECT_EQ(session->GetProxyUser(user, userSize), 0);
    EXPECT_STREQ(user, "");
}

}  // namespace
