// SCEP enrollment against the real peer, Debian's scepserver: capabilities and CA
// certificates, an enrollment whose issued certificate openssl confirms and the certificate
// stores import as PKCS#12, a wrong challenge password refused by the CA (and logged as the
// CA's answer), and a CA whose fingerprint is not the configured one refused before any
// enrollment request is sent.
#include "PemUserStore.h"
#include "ScepServer.h"

#include "certs/CCollectiveCertStore.h"
#include "common/LoopbackServers.h"
#include "certs/CFileCertStore.h"
#include "certs/CertFixtures.h"
#include "certs/CertObj.h"
#include "certs/CertificateTypes.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "common/CCaptureLogger.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "enroll/CCertSCEPEnroller.h"
#include "enroll/ScepBundle.h"
#include "enroll/ScepCommon.h"
#include "enroll/ScepOperations.h"
#include "enroll/ScepPkcs7.h"
#include "enroll/ScepRequest.h"
#include "enroll/ScepTransport.h"
#include "platform/CScopedFd.h"
#include "prefs/CertificateEnrollment.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <list>
#include <string>
#include <sys/stat.h>

namespace {

// Runs SCEP enrollments against a live server and checks them from both ends: the status and
// certificate the client gets, and what the server's log or a relay saw arrive. The fixture gives
// each test its own CA and server and keeps the CA's SHA-256 fingerprint for the tests to
// configure. Enroll moves a CCertSCEPEnroller forward through ScepHttpDriver, one exchange per
// step, until a certificate is issued or a status is not 0. One test calls the scep_ functions
// directly instead and puts RecordingRelay in between to see the request lines.
constexpr const char* kScepChallenge = "s3cr3t-challenge";

// The caller's HTTP of the enroller: one plain HTTP/1.0 exchange per request target.
struct ScepHttpDriver
{
    ScepPeerPtr peer;

    explicit ScepHttpDriver(const std::string& url) : peer(scep_url_to_peer(url)) {}

    // Sends the next request and hands the reply over; the enroller's status.
    long step(CCertSCEPEnroller& enroller, int32_t& retry)
    {
        std::string target;
        const long rc = enroller.GetRequestData(target);
        // A refusal by the enroller itself ends the step before anything is sent. The -1 returns
        // below mean that the exchange failed or that the reply had no complete header.
        if (rc != 0) return rc;
        http_reply_t reply;
        // The request has no body, so whatever the enroller wants to tell the CA must already be
        // in the target.
        if (send_msg(peer.get(), &reply, "GET " + target + " HTTP/1.0\r\nContent-Length: 0\r\n\r\n") != 3) return -1;
        // Built from the byte range rather than as a C string, so zero bytes in a binary body are
        // kept.
        const std::string raw(reply.raw.begin(), reply.raw.end());
        // The blank line stays with the header. For "HTTP/1.0 200 OK\r\n\r\nabc" split is 15, so
        // the header is the first 19 bytes and the body is "abc".
        const size_t split = raw.find("\r\n\r\n");
        if (split == std::string::npos) return -1;
        const std::string header = raw.substr(0, split + 4);
        const std::string body = raw.substr(split + 4);
        return enroller.ProcessResponse(reinterpret_cast<const unsigned char*>(body.data()),
                                        static_cast<uint32_t>(body.size()), header, retry);
    }
};

// A loopback relay in front of the server: it passes each connection's bytes both ways and
// notes the request line the client sent. One thread, one connection at a time; stopped by
// its destructor.
class RecordingRelay
{
public:
    // Limits each wait for traffic within a connection, not the whole exchange. Waiting for a new
    // connection has no limit; there the stop pipe ends the wait.
    static constexpr int IO_LIMIT_MS = 10000;

    // The thread starts last because serve() polls m_stopRead from its first pass. On failure no
    // thread exists, port() stays 0 and the test is marked as failed, though it runs on.
    explicit RecordingRelay(int targetPort) : m_target(targetPort)
    {
        int pipeFds[2];
        if (m_listener.port == 0 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
            ADD_FAILURE() << "no relay";
            return;
        }
        m_port = m_listener.port;
        m_stopRead.reset(pipeFds[0]);
        m_stopWrite.reset(pipeFds[1]);
        m_thread = std::thread([this] { serve(); });
    }
    ~RecordingRelay()
    {
        // The byte is never read, so the pipe stays readable: a running pump() returns on it, then
        // serve() sees it at its next poll and returns too. One write therefore ends both loops.
        if (m_stopWrite) (void)!::write(m_stopWrite.get(), "x", 1);
        if (m_thread.joinable()) m_thread.join();
    }
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    int port() const { return m_port; }
    std::vector<std::string> requestLines() const
    {
        // The relay thread may be adding a line at this moment, so the caller gets a copy made
        // under the lock.
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }

private:
    void serve()
    {
        while (true) {
            pollfd fds[2] = {{m_listener.fd(), POLLIN, 0}, {m_stopRead.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
            CScopedFd client(::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            CScopedFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(m_target));
            // A failed accept or connect costs only this connection; the loop goes back to waiting
            // for the next client.
            if (!client || !server ||
                ::connect(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                continue;
            pump(client.get(), server.get());
        }
    }
    // Until the server has answered and closed.
    void pump(int client, int server)
    {
        std::string sent;
        bool lineNoted = false;
        bool clientOpen = true;
        char block[16384];
        while (true) {
            // After its end of stream the client's socket would report as readable at every poll.
            // Asking for no events on it lets the loop wait for the server.
            pollfd fds[3] = {{client, static_cast<short>(clientOpen ? POLLIN : 0), 0}, {server, POLLIN, 0},
                             {m_stopRead.get(), POLLIN, 0}};
            if (::poll(fds, 3, IO_LIMIT_MS) <= 0 || (fds[2].revents & POLLIN)) return;
            if (clientOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
                const ssize_t got = ::recv(client, block, sizeof block, 0);
                if (got <= 0) {
                    // The client having finished sending does not end the exchange, since the
                    // reply may still be on its way.
                    clientOpen = false;
                } else {
                    if (!lineNoted) {
                        sent.append(block, static_cast<size_t>(got));
                        // The request line can arrive in pieces, so blocks are collected until the
                        // first CRLF. "POST /sc" alone notes nothing; once "ep HTTP/1.0\r\n"
                        // follows, "POST /scep HTTP/1.0" is stored. Later lines of the connection
                        // are ignored.
                        const size_t end = sent.find("\r\n");
                        if (end != std::string::npos) {
                            std::lock_guard<std::mutex> lock(m_lock);
                            // Noted before the block is forwarded, so by the time the client has
                            // its reply, requestLines() already holds the line.
                            m_lines.push_back(sent.substr(0, end));
                            lineNoted = true;
                        }
                    }
                    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise
                    // SIGPIPE would end the whole test process. The sockets are blocking, so a
                    // short count is treated as a failure.
                    if (::send(server, block, static_cast<size_t>(got), MSG_NOSIGNAL) != got) return;
                }
            }
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t got = ::recv(server, block, sizeof block, 0);
                // The server's close marks the end of the reply. Returning lets serve() drop both
                // sockets, which gives the client its own end of stream.
                if (got <= 0) return;
                if (::send(client, block, static_cast<size_t>(got), MSG_NOSIGNAL) != got) return;
            }
        }
    }

    int m_target;
    looptest::SilentListener m_listener;
    CScopedFd m_stopRead;
    CScopedFd m_stopWrite;
    int m_port = 0;
    // The thread uses members declared after it. This holds because it is started in the
    // constructor's body, when all members exist, and joined in the destructor's body, before any
    // is destroyed.
    std::thread m_thread;
    mutable std::mutex m_lock;  // guards m_lines
    std::vector<std::string> m_lines;
};

class ScepEnrollmentIntegrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The CA must exist before the server starts on its depot. A failed assertion here makes
        // GoogleTest skip the test body.
        ASSERT_TRUE(m_server.initCA()) << m_server.log();
        ASSERT_TRUE(m_server.start(kScepChallenge)) << m_server.log();
        // Only the part after '=' is kept, without the line end: "sha256 Fingerprint=AB:CD\n"
        // becomes "AB:CD".
        std::string out;
        ASSERT_EQ(certtest::CertFactory::RunOpenssl({"x509", "-in", m_server.caPem(), "-noout", "-fingerprint", "-sha256"},
                                                    &out),
                  0);
        // "sha256 Fingerprint=AB:CD:..." as an administrator would paste it.
        m_caFingerprint = out.substr(out.find('=') + 1);
        while (!m_caFingerprint.empty() && (m_caFingerprint.back() == '\n')) m_caFingerprint.pop_back();
    }

    // The profile's enrollment section with the given subject elements (element, text).
    static std::unique_ptr<CertificateEnrollment> Section(const std::list<std::pair<std::string, std::string>>& items)
    {
        // setActiveElementValue takes no name, so the text belongs to the element made active just
        // before it. Each pair must therefore be given in that order, between the opening and the
        // end of the outer element.
        auto section = std::make_unique<CertificateEnrollment>();
        section->setActiveElement("CertificateSCEP");
        for (const auto& [element, text] : items) {
            section->setActiveElement(element);
            section->setActiveElementValue(text);
        }
        section->setEndElement("CertificateSCEP");
        return section;
    }

    // Runs the enrollment to its end; the last status.
    long Enroll(CCertSCEPEnroller& enroller)
    {
        ScepHttpDriver http(m_server.url());
        int32_t retry = 0;
        long rc = 0;
        // Four exchanges at most, so an enroller that reports success without getting anywhere
        // cannot hang the test. A result of 0 can thus also mean that the steps ran out, and a
        // caller expecting a certificate must check GetState() too.
        for (int steps = 0; steps < 4 && rc == 0 && enroller.GetState() != CCertSCEPEnroller::STATE_ISSUED; ++steps)
            rc = http.step(enroller, retry);
        return rc;
    }

    // Declared before m_server, which takes its paths from it. Destruction runs in reverse, so the
    // server is stopped while the directory object still exists.
    TempDir m_dir;
    ScepServer m_server{m_dir};
    std::string m_caFingerprint;
};

TEST_F(ScepEnrollmentIntegrationTest, CapabilitiesAndCACertificateAreRead)
{
    ASSERT_EQ(scep_init(), 3);
    ScepPeerPtr peer = scep_url_to_peer(m_server.url());
    ASSERT_TRUE(peer);
    const int caps = scep_exchange_GetCaps(peer.get(), nullptr);
    // The mask leaves other advertised capabilities out of the comparison; these five must all be
    // present.
    EXPECT_EQ(caps & (SCEP_CAPS_POSTPKIOperation | SCEP_CAPS_SHA256 | SCEP_CAPS_SHA1 | SCEP_CAPS_DES3 | SCEP_CAPS_Renewal),
              SCEP_CAPS_POSTPKIOperation | SCEP_CAPS_SHA256 | SCEP_CAPS_SHA1 | SCEP_CAPS_DES3 | SCEP_CAPS_Renewal);

    CCertSCEPEnroller enroller;
    ASSERT_EQ(enroller.Initialize(m_server.url()), 0);
    enroller.SetCAFingerprint(m_caFingerprint);
    ASSERT_EQ(enroller.getCACerts(), 0);
    X509* ca = scep_cacert_get(enroller.GetCABundle());
    ASSERT_NE(ca, nullptr);
    char name[256] = {};
    X509_NAME_oneline(X509_get_subject_name(ca), name, sizeof name);
    // initCA() passes no name options, so this is the subject the server's own tool gives a CA by
    // default.
    EXPECT_STREQ(name, "/C=US/O=scep-ca/OU=SCEP CA");
    EXPECT_NE(m_server.log().find("GetCACaps"), std::string::npos);
}

TEST_F(ScepEnrollmentIntegrationTest, RightChallengeIssuesTheProfilesSubjectImportedIntoThePemStore)
{
    const std::string user = "J\xC3\xBCrgen M\xC3\xBCller";  // UTF-8
    auto section = Section({{"Name_CN", "%USER%"}, {"Department_OU", "Field"}, {"Company_O", "Vexlo"}});
    CCertSCEPEnroller enroller;
    ASSERT_EQ(enroller.Initialize(m_server.url()), 0);
    enroller.SetCAFingerprint(m_caFingerprint);
    enroller.SetChallengePW(kScepChallenge);
    enroller.SetKeyUsage(0x7);
    // Each attribute is copied, so putting in the user name leaves the section's list unchanged.
    // The placeholder is 6 characters long and its first occurrence is replaced.
    for (std::string attribute : section->GetDNAttrList()) {
        const size_t at = attribute.find("%USER%");
        if (at != std::string::npos) attribute.replace(at, 6, user);
        ASSERT_EQ(enroller.AddDistNameAttribute(attribute), 0) << attribute;
    }
    ASSERT_EQ(Enroll(enroller), 0) << m_server.log();
    // Checked apart from the status, because Enroll also returns 0 when its steps run out.
    ASSERT_EQ(enroller.GetState(), CCertSCEPEnroller::STATE_ISSUED);

    // What openssl reads in the issued certificate.
    const std::string pemPath = m_dir.Path("issued.pem");
    {
        // The inner block closes the file, and so flushes it, before openssl opens it by path.
        BioPtr out(BIO_new_file(pemPath.c_str(), "w"));
        ASSERT_TRUE(out);
        ASSERT_EQ(PEM_write_bio_X509(out.get(), enroller.GetIssuedCertificate()), 1);
    }
    std::string subject;
    // The option -esc_msb switches off the escaping of bytes above 0x7F, so the UTF-8 name is
    // printed as it is and can be compared directly.
    ASSERT_EQ(certtest::CertFactory::RunOpenssl(
                  {"x509", "-in", pemPath, "-noout", "-subject", "-nameopt", "RFC2253,-esc_msb"}, &subject),
              0);
    // RFC2253 output prints the name backwards: CN first here means that the certificate stores O,
    // then OU, then CN.
    EXPECT_EQ(subject, "subject=CN=" + user + ",OU=Field,O=Vexlo\n");
    std::string usage;
    ASSERT_EQ(certtest::CertFactory::RunOpenssl({"x509", "-in", pemPath, "-noout", "-ext", "keyUsage"}, &usage), 0);
    EXPECT_NE(usage.find("Digital Signature"), std::string::npos) << usage;

    // Imported as PKCS#12 (a fresh random password) into the user's PEM store.
    unsigned char random[16];
    ASSERT_EQ(RAND_bytes(random, sizeof random), 1);
    std::string password;
    // The low four bits of each byte choose one digit, so 0xA7 gives '7' and the 16 bytes give 16
    // characters.
    for (unsigned char c : random) password += "0123456789abcdef"[c & 0x0F];
    std::vector<unsigned char> p12;
    ASSERT_EQ(enroller.GetPKCS12(password.c_str(), p12), 0);
    // The PKCS#12 container keeps its password protected under the process's keys (the
    // IPC thread makes them when it connects to the agent).
    CSingletonObfuscationMgr* keys = nullptr;
    ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(keys, nullptr, 0, false), 0);
    unsigned int keyRef = 0;
    ASSERT_EQ(keys->GenerateSymmetricKey(keyRef), 0);
    ::chmod(m_dir.Root().c_str(), 0755);
    {
        // The store is not passed to the CertObj objects, so it has to be alive while they import
        // and reopen the certificate.
        PemUserStore store(m_dir.Path("home"), m_dir.Path("machine"));
        CertObj imported(p12.data(), static_cast<unsigned int>(p12.size()), password, "", CERT_STORE_PEM_USER);
        EXPECT_EQ(imported.GetLastResult(), 0);
        ASSERT_NE(imported.getClientCertificate(), nullptr);
        const std::string thumbprint = imported.getCertThumbprint();
        // 40 hex digits are 20 bytes, the size of a SHA-1 digest.
        EXPECT_EQ(thumbprint.size(), 40u);
        EXPECT_TRUE(imported.isCertificateValid());
        // The certificate is found again in the store by its thumbprint.
        CertObj reopened(thumbprint, CERT_OBJ_TYPE_CLIENT, false);
        EXPECT_EQ(reopened.GetLastResult(), 0);
        // A lower bound keeps the check independent of the exact lifetime the server grants.
        EXPECT_GT(reopened.getDaysUntilExpired(), 300);
    }
    // Comes after the inner block, so the store and both CertObj objects are gone before the keys
    // are released.
    keys->releaseInstance();
}

TEST_F(ScepEnrollmentIntegrationTest, WrongChallengeIsAFailureReadFromTheCAsSignedReply)
{
    // The logger is handed over to CAppLog, so the test keeps its own share of the store to read
    // the entries from.
    auto logged = std::make_shared<CCaptureLogger::Store>();
    // Starts at -1 so that the assertion passes only if the constructor really reported 0.
    long logRc = -1;
    CAppLog log(logRc, "vmr_test", new CCaptureLogger(logged));
    ASSERT_EQ(logRc, 0);
    CCertSCEPEnroller enroller;
    ASSERT_EQ(enroller.Initialize(m_server.url()), 0);
    enroller.SetCAFingerprint(m_caFingerprint);
    enroller.SetChallengePW("not-the-challenge");
    ASSERT_EQ(enroller.AddDistNameAttribute("CN", "mallory"), 0);
    EXPECT_EQ(Enroll(enroller), CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED);
    // The refusal shows in the status, not in the state, which stays where the request left it.
    EXPECT_EQ(enroller.GetState(), CCertSCEPEnroller::STATE_CERT_REQUEST_SENT);
    EXPECT_EQ(enroller.GetIssuedCertificate(), nullptr);
    // The CA's answer was read: FAILURE with badRequest, not an unreadable reply.
    EXPECT_EQ(enroller.GetLastPkiStatus(), SCEP_PKISTATUS_FAILURE);
    EXPECT_EQ(enroller.GetLastFailInfo(), 2);
    // The log names the CA's values as such, never as an error number's text.
    size_t refusals = 0;
    for (const CCaptureLogger::Entry& entry : logged->Entries()) {
        if (entry.text.find("Failure code returned by CA") == std::string::npos) continue;
        ++refusals;
        EXPECT_NE(entry.text.find("pkiStatus 2, failInfo 2"), std::string::npos) << entry.text;
        // This is the system's text for error number 2 (ENOENT), which would appear if the CA's
        // value 2 were formatted as an errno.
        EXPECT_EQ(entry.text.find("No such file or directory"), std::string::npos) << entry.text;
    }
    // Also keeps the loop from passing without having found an entry.
    EXPECT_EQ(refusals, 1u);
}

TEST_F(ScepEnrollmentIntegrationTest, LibraryEnrollsOverPostWhenTheCAAdvertisesIt)
{
    ASSERT_EQ(scep_init(), 3);
    ScepPeerPtr peer = scep_url_to_peer(m_server.url());
    ASSERT_TRUE(peer);
    ASSERT_NE(scep_exchange_GetCaps(peer.get(), nullptr) & SCEP_CAPS_POSTPKIOperation, 0);
    // Fetched from the server directly, so the relay records nothing but the enrollments.
    ScepBundlePtr bundle = scep_exchange_GetCaCert(peer.get(), nullptr);
    // The enrollments pass a relay that notes each request line on its way to the server.
    RecordingRelay relay(m_server.port());
    ScepPeerPtr relayed = scep_url_to_peer("http://127.0.0.1:" + std::to_string(relay.port()) + "/scep");
    ASSERT_TRUE(relayed);
    // The relayed peer starts without the capabilities learned above. Copying them lets the
    // library choose POST without a capabilities request through the relay, which would add a line
    // to the count.
    scep_peer_caps_add(relayed.get(), scep_peer_caps_get(peer.get()));
    ASSERT_TRUE(bundle);
    // The hash must be the one used for the fingerprint in SetUp, which is SHA-256.
    ASSERT_EQ(scep_cert_verify_fingerprint(scep_cacert_get(bundle.get()), m_caFingerprint, SCEP_HASH_SHA256),
              SCEP_RESULT_SUCCESS);
    // The CA issues one certificate per subject: each row has its own.
    struct Row
    {
        const char* subject;
        const char* challenge;
        int encAlg;
        int result;
    };
    // The refused row has a subject of its own, so the challenge is the only reason for the CA to
    // turn it down.
    const Row rows[] = {{"/O=Vexlo/CN=posted-aes", kScepChallenge, SCEP_ENC_AES128, SCEP_RESULT_SUCCESS},
                        {"/O=Vexlo/CN=posted-des3", kScepChallenge, SCEP_ENC_DES3, SCEP_RESULT_SUCCESS},
                        {"/O=Vexlo/CN=posted-refused", "not-the-challenge", SCEP_ENC_AES128, SCEP_RESULT_FAILURE}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.subject);
        ScepRequestPtr req =
            scep_enroll_quick(row.subject, 0, SCEP_HASH_SHA256, row.encAlg, bundle.get(), row.challenge);
        ASSERT_TRUE(req);
        EXPECT_EQ(scep_request_send_and_poll(req.get(), relayed.get(), 0, 0, 0), row.result);
        if (row.result == SCEP_RESULT_SUCCESS) {
            X509Ptr issued = scep_enrollment_analyze_response(req.get());
            ASSERT_TRUE(issued);
            // Shows that the CA certified the key made for this request, not just the right name.
            EXPECT_EQ(X509_check_private_key(issued.get(), req->p10_key), 1);
        } else {
            EXPECT_EQ(req->reply.pki_status, SCEP_PKISTATUS_FAILURE);
            EXPECT_EQ(req->reply.fail_info, 2);
        }
    }
    // Every PKIOperation went to the server as POST.
    const std::vector<std::string> lines = relay.requestLines();
    // One line per row, the refused one included: no enrollment needed a second connection for
    // polling or for a retry with GET.
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) EXPECT_EQ(line, "POST /scep?operation=PKIOperation HTTP/1.0");
}

TEST_F(ScepEnrollmentIntegrationTest, FingerprintMismatchRefusesBeforeAnyEnrollmentRequest)
{
    CCertSCEPEnroller enroller;
    ASSERT_EQ(enroller.Initialize(m_server.url()), 0);
    std::string wrong = m_caFingerprint;
    // Changes one hex digit and keeps the format: "3F:..." becomes "AF:..." and "AF:..." becomes
    // "BF:...", so the value is well formed but always different.
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    enroller.SetCAFingerprint(wrong);
    // The right password is set, so only the fingerprint can cause the refusal.
    enroller.SetChallengePW(kScepChallenge);
    ASSERT_EQ(enroller.AddDistNameAttribute("CN", "alice"), 0);
    EXPECT_EQ(Enroll(enroller), CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH);
    // Nothing more to send: the PKCS#10 was never built or sent.
    std::string target;
    EXPECT_EQ(enroller.GetRequestData(target), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    // The server's own log confirms that no enrollment message reached it, whatever the client
    // reports.
    EXPECT_EQ(m_server.log().find("PKIOperation"), std::string::npos) << m_server.log();

    // Without any fingerprint or trust anchor the CA is not trusted on first use either.
    CCertSCEPEnroller unconfigured;
    ASSERT_EQ(unconfigured.Initialize(m_server.url()), 0);
    EXPECT_EQ(unconfigured.getCACerts(), CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH);
    // A trust anchor it chains to is enough.
    ASSERT_EQ(unconfigured.SetCATrustAnchors(TempDir::Read(m_server.caPem())), 0);
    // The same object succeeds after its earlier refusal, so getCACerts can be repeated once trust
    // is configured.
    EXPECT_EQ(unconfigured.getCACerts(), 0);
}

}  // namespace
