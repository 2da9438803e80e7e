// The headend-selection probe and its session against real peers: the stand-in gateway in
// plain HTTP and in HTTPS (a slow accept for the connect time-out), tinyproxy asking for
// Basic credentials, and the session's thumbprint pinning against the test PKI's server
// certificate, whose SHA-1 the openssl command line gives. Each case runs in a network
// namespace of its own; peers listen on free ports of 127.0.0.1.
#include "common/LogTestSupport.h"
#include "common/TempDir.h"
#include "common/ToolRunnerSupport.h"
#include "gateway/CHttpSessionCurl.h"
#include "gateway/COpenSSLServerCertVerifier.h"
#include "gateway/HttpProbe.h"
#include "integration/StandInGateway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <memory>
#include <thread>

using gateway_test::ChildProcess;
using gateway_test::StandInGateway;
using gateway_test::pki;

namespace {

// Bit 4 (0x10) is the only difference between the two masks. With it the probe hands back the
// redirect target, and without it a 302 is still reported but location stays empty.
constexpr unsigned int kAllButLocation = 0x0F;
constexpr unsigned int kWithLocation = 0x1F;

// Gives each case log capture and a folder for the peers' files. Gateways and proxies are locals
// of the test body, so they are gone before m_dir is destroyed with the fixture.
class HttpProbeIntegrationTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }

    std::unique_ptr<StandInGateway> startGateway(const std::string& scenario, std::vector<std::string> extra,
                                                 const std::string& name = "gateway")
    {
        auto gateway = std::make_unique<StandInGateway>(m_dir, scenario, name);
        EXPECT_TRUE(gateway->start("server", extra));
        return gateway;
    }

    static std::string hostPort(const StandInGateway& gateway, const std::string& host = "127.0.0.1")
    {
        return host + ":" + std::to_string(gateway.port());
    }

    TempDir m_dir;
};

struct ProbeCase
{
    const char* name;
    const char* scenario;
    // plain sets how the gateway serves and https how the probe connects. They are separate
    // switches that must agree, so every row sets exactly one of them.
    bool plain;
    bool https;
    unsigned int flags;
    // The probe's own result. It is 0 whenever an HTTP answer arrived, so 503 and 302 count as
    // success here, and a failure row expects httpStatus 0.
    long status;
    uint32_t httpStatus;
    const char* location;
};

// Rows differ in the peer's answer and what the probe asks for.
const ProbeCase kProbeCases[] = {
    {"http_answer", R"({"default": {"body": "hello"}})", true, false, kAllButLocation, 0, 200, ""},
    {"http_error_status_is_an_answer", R"({"default": {"status": 503}})", true, false, kAllButLocation, 0, 503, ""},
    {"redirect_without_location_flag", R"({"default": {"location": "https://other.test/x"}})", true, false,
     kAllButLocation, 0, 302, ""},
    {"redirect_with_location_flag", R"({"default": {"location": "https://other.test/x"}})", true, false,
     kWithLocation, 0, 302, "https://other.test/x"},
    {"https_untrusted_without_verifier", R"({"default": {"body": "hello"}})", false, true, kAllButLocation,
     HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, 0, ""},
    {"empty_reply", R"({"default": {"empty": true}})", true, false, kAllButLocation,
     HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE, 0, ""},
};

TEST_F(HttpProbeIntegrationTest, ProbeReportsStatusLocationAndMappedFailures)
{
    for (const ProbeCase& c : kProbeCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> extra;
        if (c.plain) extra.push_back("--plain");
        // Each row gets a fresh gateway named after the row. It ends with the iteration, so the
        // count of exactly one request below is not disturbed by earlier rows.
        auto gateway = startGateway(c.scenario, extra, c.name);
        HttpProbe::HTTP_PROBE_RESULTS results;
        results.location = "";
        const long rc = HttpProbe::SendHttpProbe("127.0.0.1", c.https, false, static_cast<uint16_t>(gateway->port()),
                                                 "", 2000, PROXY_DATA{}, c.flags, results);
        EXPECT_EQ(rc, c.status);
        EXPECT_EQ(results.httpStatus, c.httpStatus);
        EXPECT_EQ(results.location, c.location);
        if (rc == 0) {
            EXPECT_NE(results.headers.find("HTTP/1."), std::string::npos);
            // ASSERT rather than EXPECT, since the next line reads element 0 and must not run on
            // an empty list.
            ASSERT_EQ(gateway->requests().size(), 1U);
            const std::string request = gateway->requests()[0];
            // The gateway records headers as quoted name and value pairs, so one search checks
            // both the name and its exact value.
            EXPECT_NE(request.find(R"(["X-Lumivance-Version", "1"])"), std::string::npos);
            EXPECT_NE(request.find(R"(["Connection", "Close"])"), std::string::npos);
        } else {
            // A failed probe must also carry libcurl's own error code beside the mapped status.
            // The row's status already pins the mapping, so non-zero is enough here.
            EXPECT_NE(results.curlError, 0U);
        }
    }
}

TEST_F(HttpProbeIntegrationTest, BodyIsDiscardedNotWrittenToStandardOutput)
{
    auto gateway = startGateway(R"({"default": {"body": "BODY-MARKER-7"}})", {"--plain"});
    // libcurl writes a body to standard output when no write callback is set. Capture therefore
    // starts before the probe and is closed before the expectations run.
    testing::internal::CaptureStdout();
    HttpProbe::HTTP_PROBE_RESULTS results;
    const long rc = HttpProbe::SendHttpProbe("127.0.0.1", false, false, static_cast<uint16_t>(gateway->port()), "",
                                             2000, PROXY_DATA{}, kAllButLocation, results);
    const std::string out = testing::internal::GetCapturedStdout();
    // Checked together with the missing marker: a probe that failed outright would leave the
    // output empty too and prove nothing.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out.find("BODY-MARKER-7"), std::string::npos);
}

TEST_F(HttpProbeIntegrationTest, ConnectTimeOutAndRefusedConnectionAreMapped)
{
    // The handshake waits behind a slow accept: the connect time-out covers it.
    auto slow = startGateway(R"({"default": {"body": "late"}})", {"--accept-delay-ms", "3000"});
    HttpProbe::HTTP_PROBE_RESULTS results;
    // The gateway holds the connection for 3000 ms against a limit of 150 ms, so the time-out ends
    // the probe long before a handshake could start.
    long rc = HttpProbe::SendHttpProbe("127.0.0.1", true, false, static_cast<uint16_t>(slow->port()), "", 150,
                                       PROXY_DATA{}, kAllButLocation, results);
    EXPECT_EQ(rc, HTTP_SESSION_ERROR_TIMEOUT);
    // 28 is CURLE_OPERATION_TIMEDOUT. The lower bound on elapsedMs shows that the probe really
    // waited its 150 ms instead of failing early for another reason.
    EXPECT_EQ(results.curlError, 28U);
    EXPECT_GE(results.elapsedMs, 150U);

    // Nobody listens on this port, so loopback refuses at once and libcurl gives 7,
    // CURLE_COULDNT_CONNECT. results is reused on purpose or not, but its curlError must change
    // from 28 to 7.
    rc = HttpProbe::SendHttpProbe("127.0.0.1", false, false, static_cast<uint16_t>(gateway_test::freePort()), "",
                                  500, PROXY_DATA{}, kAllButLocation, results);
    EXPECT_EQ(rc, HTTP_SESSION_ERROR_CANNOT_CONNECT);
    EXPECT_EQ(results.curlError, 7U);
}

TEST_F(HttpProbeIntegrationTest, AbandonFlagEndsAHungProbe)
{
    // The answer is held for 20 seconds after the request arrives. The connection itself stands at
    // once, so the probe's 500 ms limit is not what is expected to end it.
    auto slow = startGateway(R"({"default": {"body": "late", "delay_ms": 20000}})", {"--plain"});
    // Atomic because this thread sets it while the probe's thread reads it.
    std::atomic<bool> abandon{false};
    HttpProbe::HTTP_PROBE_RESULTS results;
    long rc = 0;
    std::thread probe([&] {
        rc = HttpProbe::SendHttpProbe("127.0.0.1", false, false, static_cast<uint16_t>(slow->port()), "", 500,
                                      PROXY_DATA{}, kAllButLocation, results, &abandon);
    });
    // Waits for the request to reach the gateway, so that the flag interrupts a transfer under way
    // and not one that has yet to connect.
    ASSERT_TRUE(StandInAgent::waitUntil([&] { return !slow->requests().empty(); }));
    abandon.store(true);
    // rc and results are plain variables written by the probe's thread; they may be read only
    // after the join.
    probe.join();
    EXPECT_EQ(rc, HTTP_SESSION_ERROR_SEND_REQUEST);
    // 42 is CURLE_ABORTED_BY_CALLBACK, which tells an abandoned transfer from a timed-out one
    // (28).
    EXPECT_EQ(results.curlError, 42U);
}

TEST_F(HttpProbeIntegrationTest, ProxyAskingForCredentialsGives407WithRealmThenPassesWithThem)
{
    auto gateway = startGateway(R"({"default": {"body": "through"}})", {"--plain"});
    ChildProcess proxy;
    // The last argument is the user name and password the proxy demands, separated by a space. The
    // same pair is given to the probe further down.
    const int proxyPort =
        gateway_test::startTinyproxy(proxy, m_dir, "tinyproxy", 0, "proxyuser a-proxy-password-longer-than-19");
    ASSERT_NE(proxyPort, 0);

    PROXY_DATA through;
    through.proxy = "http://127.0.0.1:" + std::to_string(proxyPort);
    HttpProbe::HTTP_PROBE_RESULTS results;
    ASSERT_EQ(HttpProbe::SendHttpProbe("127.0.0.1", false, false, static_cast<uint16_t>(gateway->port()), "", 2000,
                                       through, kAllButLocation, results),
              0);
    // The 407 comes from the proxy itself. It is an HTTP answer like any other, so the probe
    // returns 0 and the gateway must have seen no request.
    EXPECT_EQ(results.httpStatus, 407U);
    EXPECT_NE(results.headers.find("Proxy-Authenticate: Basic"), std::string::npos);
    EXPECT_TRUE(gateway->requests().empty());

    // The password is longer than 19 characters: it reaches the proxy whole.
    through.user = "proxyuser";
    through.password = SecureString<std::string>("a-proxy-password-longer-than-19");
    ASSERT_EQ(HttpProbe::SendHttpProbe("127.0.0.1", false, false, static_cast<uint16_t>(gateway->port()), "", 2000,
                                       through, kAllButLocation, results),
              0);
    EXPECT_EQ(results.httpStatus, 200U);
    // Exactly one request in total: the refused attempt never got through, the one with
    // credentials did.
    EXPECT_EQ(gateway->requests().size(), 1U);
    EXPECT_FALSE(logged("a-proxy-password-longer-than-19"));
}

// Always refuses: a pinned thumbprint that matches must not ask it.
long refuseAll(void* context, x509_store_ctx_st*, eCertContextID, const std::string&, HTTP_CERT_TRUST_MODE,
               const std::string&, unsigned int& reasons)
{
    // The context is the case's call counter, so the test can tell a refusal by this callback from
    // one by the pin comparison, which must leave it at 0.
    ++*static_cast<int*>(context);
    // The reason decides the final status: the callback returns the untrusted-certificate error,
    // yet the session is expected to report HTTP_SESSION_ERROR_VERIFY_CERT_PIN_CHECK_FAILED.
    reasons = CHttpSessionCurl::VERIFY_REASON_PIN_CHECK_FAILED;
    return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
}

std::string serverThumbprint()
{
    std::string out;
    EXPECT_TRUE(tool_test::runTool({"/usr/bin/openssl", "x509", "-in", pki("server.crt"), "-noout", "-fingerprint",
                                    "-sha1"},
                                   out));
    // The tool prints a label, '=', then colon-separated upper-case pairs and a newline; "=AB:CD"
    // becomes "ABCD". Without a '=', npos + 1 wraps to 0 and the whole output is kept, which the
    // caller's length check is there to catch.
    std::string hex = out.substr(out.find('=') + 1);
    hex.erase(std::remove_if(hex.begin(), hex.end(), [](char c) { return c == ':' || c == '\n'; }), hex.end());
    return hex;
}

struct PinCase
{
    const char* name;
    bool useVerifierObject;  // the plain OpenSSL verifier over the test CA instead of refuseAll
    // Empty means no pin, and only then is the verifier asked. With a pin the comparison alone
    // decides, whether it matches or not.
    std::string pin;
    long status;
    // Counts calls to refuseAll only. The row with the verifier object does not pass the counter,
    // so it stays 0 there.
    int verifierCalls;
};

TEST_F(HttpProbeIntegrationTest, SessionPinsTheThumbprintOrAsksTheVerifier)
{
    auto gateway = startGateway(R"({"default": {"body": "pinned"}})", {});
    const std::string thumbprint = serverThumbprint();
    // A SHA-1 digest is 20 bytes, hence 40 hex digits. This also guards the access to other[0]
    // below.
    ASSERT_EQ(thumbprint.size(), 40U);
    std::string lower = thumbprint;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string other = thumbprint;
    // Changes only the first digit, A to B and anything else to A, so the wrong pin is still
    // well-formed upper-case hex.
    other[0] = other[0] == 'A' ? 'B' : 'A';

    const PinCase cases[] = {
        {"pin_matches_without_verifier_call", false, thumbprint, 0, 0},
        {"pin_differs", false, other, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, 0},
        {"lower_case_pin_never_matches", false, lower, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, 0},
        {"no_pin_verifier_refuses_with_pin_reason", false, "", HTTP_SESSION_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, 1},
        {"no_pin_trusted_chain", true, "", 0, 0},
    };
    // The session receives a bare pointer to this object, so it is declared outside the loop and
    // outlives every session.
    COpenSSLServerCertVerifier trusting(pki("ca.pem"));
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        const std::string url = "https://vpn.test:" + std::to_string(gateway->port()) + "/";
        long rc = 0;
        // Context and callback are chosen by the same flag and must stay paired: refuseAll casts
        // the context to int*, while the other callback needs the verifier object.
        CHttpSessionCurl session(rc, url, "127.0.0.1", {}, "", "", "", "", 0, true, false,
                                 HTTP_CERT_TRUST_MODE_DEFAULT, c.pin,
                                 c.useVerifierObject ? static_cast<void*>(&trusting) : static_cast<void*>(&calls),
                                 c.useVerifierObject ? &CHttpSessionCurl::VerifyWithServerCertVerifier : &refuseAll,
                                 CHttpSessionCurl::DEFAULT_BUFFER_SIZE, nullptr, nullptr);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(session.OpenRequest(url, 0x3E, nullptr, HTTP_SESSION_VERB_GET), 0);
        ASSERT_EQ(session.SetDownloadToBuffer(true), 0);
        unsigned int curlError = 0;
        EXPECT_EQ(session.SendRequest(curlError, false, nullptr, 0, nullptr), c.status);
        EXPECT_EQ(calls, c.verifierCalls);
        if (c.status == 0) {
            std::vector<unsigned char> body;
            session.GetDownloadedFile(body);
            EXPECT_EQ(std::string(body.begin(), body.end()), "pinned");
        }
    }
}

TEST_F(HttpProbeIntegrationTest, SecondProxyIsTriedOnlyWithRetry)
{
    auto gateway = startGateway(R"({"default": {"body": "ok"}})", {"--plain"});
    ChildProcess proxy;
    const int proxyPort = gateway_test::startTinyproxy(proxy, m_dir, "tinyproxy");
    ASSERT_NE(proxyPort, 0);
    // The order matters: the first entry is a port where nobody listens, the second a working
    // proxy.
    const std::list<std::string> proxies = {"http://127.0.0.1:" + std::to_string(gateway_test::freePort()),
                                            "http://127.0.0.1:" + std::to_string(proxyPort)};
    const std::string url = "http://127.0.0.1:" + std::to_string(gateway->port()) + "/";
    for (bool retry : {false, true}) {
        SCOPED_TRACE(retry);
        long rc = 0;
        CHttpSessionCurl session(rc, url, "", proxies, "", "", "", "", 0, false, false, HTTP_CERT_TRUST_MODE_DEFAULT,
                                 "", nullptr, nullptr, CHttpSessionCurl::DEFAULT_BUFFER_SIZE, nullptr, nullptr);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(session.OpenRequest(url, 0x3E, nullptr, HTTP_SESSION_VERB_GET), 0);
        unsigned int curlError = 0;
        // Without retry the dead first proxy ends the request. With retry the session moves on to
        // the second and succeeds.
        EXPECT_EQ(session.SendRequest(curlError, retry, nullptr, 0, nullptr),
                  retry ? 0 : HTTP_SESSION_ERROR_CANNOT_CONNECT);
        char current[64] = {};
        unsigned long size = sizeof(current);
        ASSERT_EQ(session.GetProxyServer(current, size), 0);
        // The session must name the proxy it stopped at: the first after the failure, the second
        // after moving on.
        EXPECT_EQ(std::string(current), retry ? proxies.back() : proxies.front());
    }
}

TEST_F(HttpProbeIntegrationTest, ListedProxyIsUsedWhateverNoProxyOfTheEnvironmentSays)
{
    auto gateway = startGateway(R"({"default": {"body": "ok"}})", {"--plain"});
    ChildProcess proxy;
    const int proxyPort = gateway_test::startTinyproxy(proxy, m_dir, "tinyproxy");
    ASSERT_NE(proxyPort, 0);
    // libcurl alone would take this for "go direct" and silently skip the listed proxy.
    ::setenv("no_proxy", "127.0.0.1", 1);
    const std::string url = "http://127.0.0.1:" + std::to_string(gateway->port()) + "/";
    long rc = 0;
    CHttpSessionCurl session(rc, url, "", {"http://127.0.0.1:" + std::to_string(proxyPort)}, "", "", "", "", 0, false,
                             false, HTTP_CERT_TRUST_MODE_DEFAULT, "", nullptr, nullptr,
                             CHttpSessionCurl::DEFAULT_BUFFER_SIZE, nullptr, nullptr);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(session.OpenRequest(url, 0x3E, nullptr, HTTP_SESSION_VERB_GET), 0);
    unsigned int curlError = 0;
    // Set between OpenRequest and SendRequest, so the cookie belongs to the request about to go
    // out; it must arrive as probe=c1.
    ASSERT_EQ(session.SetOption(session.GetHandle(), curlError, HTTP_SESSION_OPTION_COOKIE, "probe", "c1"), 0);
    EXPECT_EQ(session.SendRequest(curlError, false, nullptr, 0, nullptr), 0);
    ::unsetenv("no_proxy");
    ASSERT_EQ(gateway->requests().size(), 1U);
    // tinyproxy adds a Via header with its own name, so finding that name in the recorded request
    // shows that it took the proxy and not the direct way.
    EXPECT_NE(gateway->requests()[0].find("tinyproxy"), std::string::npos) << gateway->requests()[0];
    EXPECT_NE(gateway->requests()[0].find("probe=c1"), std::string::npos) << gateway->requests()[0];
}

// Accepts connections and closes each after a while without a word: a TLS handshake that
// times out at the peer.
class StallingListener
{
public:
    explicit StallingListener(int holdMs) : m_holdMs(holdMs)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The port is left at 0 so that the kernel picks a free one, which getsockname then reads
        // back. If any of the three calls fails, m_port stays 0 and the test stops on it.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(m_fd, 8) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
        // Started last, once the socket and port are set, because serve() uses the descriptor
        // without a lock.
        m_thread = std::thread([this] { serve(); });
    }
    ~StallingListener()
    {
        // The thread must be joined before the descriptor is closed, as serve() still polls it.
        // The wait is bounded by one 20 ms poll or one held connection.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    int port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd listening{m_fd, POLLIN, 0};
            // The short poll lets the loop look at m_stop regularly; a plain blocking accept would
            // keep the destructor waiting.
            if (::poll(&listening, 1, 20) <= 0) continue;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // Counted before the connection is held and closed, so the count is complete by the
            // time the client sees its handshake fail.
            ++m_accepted;
            // Asks only for the peer's hang-up. The client's handshake bytes do not wake the poll,
            // so the connection is held for the full m_holdMs unless the client leaves first.
            pollfd held{client, POLLRDHUP, 0};
            (void)::poll(&held, 1, m_holdMs);  // the peer's handshake time-out
            ::close(client);
        }
    }

    int m_holdMs;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

TEST_F(HttpProbeIntegrationTest, SlowFailedHandshakeGetsASecondRoundOfRetries)
{
    const auto saved = CHttpSessionCurl::sm_slowHandshake;
    // A failed handshake counts as slow beyond this limit. The peer closes after 250 ms, well over
    // 100, so the retry rule applies without a long wait. The setting is static, so the saved
    // value is put back at the end.
    CHttpSessionCurl::sm_slowHandshake = std::chrono::milliseconds(100);
    StallingListener peer(250);
    ASSERT_NE(peer.port(), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(peer.port()) + "/";
    for (bool retry : {false, true}) {
        SCOPED_TRACE(retry);
        // The listener serves both rounds and its count keeps growing, so each round compares
        // against its own starting value.
        const int before = peer.accepted();
        long rc = 0;
        CHttpSessionCurl session(rc, url, "", {}, "", "", "", "", 0, false, false, HTTP_CERT_TRUST_MODE_DEFAULT, "",
                                 nullptr, nullptr, CHttpSessionCurl::DEFAULT_BUFFER_SIZE, nullptr, nullptr);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(session.OpenRequest(url, 0x3E, nullptr, HTTP_SESSION_VERB_GET), 0);
        unsigned int curlError = 0;
        EXPECT_NE(session.SendRequest(curlError, retry, nullptr, 0, nullptr), 0);
        // The peer closes in mid-handshake, so libcurl reports a TLS connect error and not a
        // time-out of its own.
        EXPECT_EQ(curlError, static_cast<unsigned int>(CURLE_SSL_CONNECT_ERROR));
        // One connection without retry. With retry the slow failure earns exactly one more, making
        // 2, and the request still fails.
        EXPECT_EQ(peer.accepted() - before, retry ? 2 : 1);
    }
    EXPECT_TRUE(logged("SSL/TLS handshake error possibly due to timeout. Retrying..."));
    CHttpSessionCurl::sm_slowHandshake = saved;
}

}  // namespace
