// The SCEP library's exchanges over its own transport against a CA in the test (loopback):
// enrollment with polling while the CA answers PENDING (attempts, time-outs in later
// passes, the reply cap, a cancel while it waits, connects or looks up the CA's name),
// GetCert, GetCRL (both forms), GetNextCACert, quick enrollment and re-enrollment, the
// GetCertInitial payload, the envelope's cipher, and DES-CBC replies read without the
// legacy provider in the process's default context.
#include "ScepTestServer.h"

#include "common/CCEvent.h"
#include "enroll/ScepIssuerAndSubject.h"
#include "enroll/ScepOperations.h"
#include "enroll/ScepTransport.h"
#include "net/CTimedNameLookup.h"
#include "net/NetnsTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using sceptest::Authority;
using sceptest::ServerAnswer;

// A short transport time-out for the CA that stays silent; restored afterwards.
class ScepOperationsTest : public ::testing::Test
{
protected:
    static constexpr int SILENCE_MS = 300;

    void SetUp() override
    {
        scep_transport_limits_set(SILENCE_MS, 0);
        m_bundle = scep_cert_bundle_new(m_ca.cert.get(), nullptr, nullptr);
        ASSERT_TRUE(m_bundle);
        m_peer = scep_url_to_peer(m_server.Url());
        ASSERT_TRUE(m_peer);
        m_key = sceptest::SharedKey(1);
    }
    void TearDown() override { scep_transport_limits_set(0, 0); }

    // A PKCSReq for the shared requester key, signed under a self-signed certificate.
    ScepRequestPtr EnrollmentRequest(const char* subject, int encAlg = SCEP_ENC_DES3)
    {
        return sceptest::WrappedPkcsReq(m_bundle.get(), m_key.get(), subject, encAlg);
    }

    static std::vector<int> MessageTypes(const std::vector<sceptest::SeenRequest>& seen)
    {
        std::vector<int> types;
        for (const auto& request : seen) types.push_back(request.messageType);
        return types;
    }

    Authority m_ca = sceptest::MakeAuthority("Polling CA");
    sceptest::ScepTestServer m_server{m_ca};
    ScepBundlePtr m_bundle;
    ScepPeerPtr m_peer;
    EvpPkeyPtr m_key;
};

TEST_F(ScepOperationsTest, PollingEndsWithTheCAsAnswerOrWhenAttemptsRunOut)
{
    struct Row
    {
        const char* what;
        std::vector<ServerAnswer> script;
        int maxAttempts;
        int result;
        std::vector<int> sent;
    };
    const int PKCSREQ = SCEP_MSG_PKCSREQ;
    const int INITIAL = SCEP_MSG_GETCERTINITIAL;
    const Row rows[] = {
        {"pending twice, then issued", {ServerAnswer::PENDING, ServerAnswer::PENDING, ServerAnswer::SUCCESS}, 3,
         SCEP_RESULT_SUCCESS, {PKCSREQ, INITIAL, INITIAL}},
        {"always pending", {ServerAnswer::PENDING}, 3, SCEP_RESULT_PENDING, {PKCSREQ, INITIAL, INITIAL}},
        {"no polling", {ServerAnswer::PENDING}, 0, SCEP_RESULT_PENDING, {PKCSREQ}},
        {"silent after pending, then issued", {ServerAnswer::PENDING, ServerAnswer::SILENT, ServerAnswer::SUCCESS}, 3,
         SCEP_RESULT_SUCCESS, {PKCSREQ, INITIAL, INITIAL}},
        {"silent after pending until attempts run out", {ServerAnswer::PENDING, ServerAnswer::SILENT}, 2,
         SCEP_RESULT_PENDING, {PKCSREQ, INITIAL}},
        {"pending, silent, pending until attempts run out",
         {ServerAnswer::PENDING, ServerAnswer::SILENT, ServerAnswer::PENDING}, 4, SCEP_RESULT_PENDING,
         {PKCSREQ, INITIAL, INITIAL, INITIAL}},
        {"silent at once", {ServerAnswer::SILENT}, 3, SCEP_RESULT_NO_CONNECTION, {PKCSREQ}},
        {"refused after pending", {ServerAnswer::PENDING, ServerAnswer::FAILURE}, 3, SCEP_RESULT_FAILURE,
         {PKCSREQ, INITIAL}},
        // The body is a CertRep of an issued certificate: only the status refuses it.
        {"server error", {ServerAnswer::ISSUED_AS_500}, 3, SCEP_RESULT_ERROR, {PKCSREQ}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sceptest::ScepTestServer server(m_ca);
        server.Script(row.script);
        ScepPeerPtr peer = scep_url_to_peer(server.Url());
        ScepRequestPtr req = EnrollmentRequest("/CN=poller");
        ASSERT_TRUE(req);
        EXPECT_EQ(scep_request_send_and_poll(req.get(), peer.get(), 0, row.maxAttempts, 0), row.result);
        const std::vector<sceptest::SeenRequest> seen = server.Requests();
        EXPECT_EQ(MessageTypes(seen), row.sent);
        for (const auto& request : seen) {
            EXPECT_EQ(request.transactionId, req->transaction_id);
            if (request.messageType != INITIAL) continue;
            // The issuer of the CA's certificate and the subject of the pending request.
            EXPECT_EQ(request.issuerAndSubject, "/O=Test/CN=Polling CA | /CN=poller");
        }
        if (row.result == SCEP_RESULT_SUCCESS) {
            X509Ptr issued = scep_enrollment_analyze_response(req.get());
            ASSERT_TRUE(issued);
            EXPECT_EQ(X509_check_private_key(issued.get(), m_key.get()), 1);
        }
        if (row.result == SCEP_RESULT_FAILURE) {
            EXPECT_EQ(req->reply.fail_info, 2);
        }
        if (row.result == SCEP_RESULT_ERROR) {
            EXPECT_EQ(req->reply.pki_status, -1);  // the reply was never read
        }
    }
}

// Runs a poll on a thread of its own (delaySeconds between polls, pollTimeout for each
// answer) and signals the cancel once ready() says the poll waits where the test wants it;
// the poll's result. The poll must end within CANCEL_BOUND of the cancel: every wait it
// could be in lasts far longer (a time-out, a delay, the resolver's own), so only the cancel
// ends it that soon. The deadline only guards against a hang: a poll that does not end by
// then ends the program, since its thread cannot be joined.
int PollCancelledOnceReady(scep_request_t* req, const scep_peer_t* peer, CCEvent& cancel,
                           const std::function<bool()>& ready, int delaySeconds = 0, int pollTimeout = 60)
{
    constexpr auto HANG_GUARD = std::chrono::seconds(60);
    constexpr auto CANCEL_BOUND = std::chrono::seconds(10);
    std::promise<int> result;
    std::future<int> done = result.get_future();
    std::thread poller([&] {
        result.set_value(
            scep_request_send_and_poll(req, peer, delaySeconds, 5, pollTimeout, cancel.GetReadDescriptor()));
    });
    const auto deadline = std::chrono::steady_clock::now() + HANG_GUARD;
    while (!ready() && std::chrono::steady_clock::now() < deadline) ::poll(nullptr, 0, 5);
    EXPECT_TRUE(ready()) << "the poll never reached the wait to cancel";
    const auto cancelled = std::chrono::steady_clock::now();
    EXPECT_EQ(cancel.SetEvent(true), 0);
    const bool ended = done.wait_until(deadline) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the poll did not end after the cancel";
    const auto took = std::chrono::steady_clock::now() - cancelled;
    EXPECT_LT(took, CANCEL_BOUND) << "the poll ended "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                  << " ms after the cancel: not by the cancel";
    if (!ended) {
        std::fflush(nullptr);
        std::_Exit(1);
    }
    poller.join();
    return done.get();
}

// A cancel ends the poll where it waits: in the delay between polls, or on the socket of a CA
// that does not answer.
TEST_F(ScepOperationsTest, CancelEndsThePollWhileItWaits)
{
    struct Row
    {
        const char* what;
        std::vector<ServerAnswer> script;
        int delaySeconds;
        size_t requestsBeforeCancel;
    };
    constexpr int HOUR = 3600;
    const Row rows[] = {
        {"in the delay after a pending answer", {ServerAnswer::PENDING}, HOUR, 1},
        {"on the socket after a pending answer", {ServerAnswer::PENDING, ServerAnswer::SILENT}, 0, 2},
        {"on the socket of the first request", {ServerAnswer::SILENT}, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sceptest::ScepTestServer server(m_ca);
        server.Script(row.script);
        ScepPeerPtr peer = scep_url_to_peer(server.Url());
        ScepRequestPtr req = EnrollmentRequest("/CN=cancelled");
        ASSERT_TRUE(req);
        long rc = 0;
        CCEvent cancel(rc, -1, CCEvent::EVENT_HANDLE_NONE, "scep cancel");
        ASSERT_EQ(rc, 0);
        // An hour for each answer (and between polls where the row says): only the cancel ends the call.
        const auto ready = [&] { return server.RequestCount() >= row.requestsBeforeCancel; };
        EXPECT_EQ(PollCancelledOnceReady(req.get(), peer.get(), cancel, ready, row.delaySeconds, HOUR),
                  SCEP_RESULT_ERROR);
        EXPECT_EQ(server.RequestCount(), row.requestsBeforeCancel);
    }
}

// A CA whose accept queue is full never answers the handshake, and the peer's time-out is a
// minute: a cancel still ends the poll, whether it comes at once or while the connect
// waits. Not cancelled, the peer's time-out ends the connect as a failed first pass.
TEST_F(ScepOperationsTest, CancelEndsThePollWhileItConnects)
{
    looptest::FullListener full;
    ASSERT_NE(full.port, 0) << "the accept queue could not be filled";
    struct Row
    {
        const char* what;
        bool whileConnecting;
    };
    // The full listener as the CA, with that peer time-out.
    const auto fullCa = [&full](int timeoutSeconds) {
        ScepPeerPtr peer = scep_url_to_peer("http://127.0.0.1:" + std::to_string(full.port) + "/cgi-bin/pkiclient.exe");
        if (peer) scep_peer_timeout_set(peer.get(), timeoutSeconds);
        return peer;
    };
    const Row rows[] = {{"cancelled at once", false}, {"cancelled while the connect waits", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScepPeerPtr peer = fullCa(60);
        ASSERT_TRUE(peer);
        ScepRequestPtr req = EnrollmentRequest("/CN=unconnected");
        ASSERT_TRUE(req);
        long rc = 0;
        CCEvent cancel(rc, -1, CCEvent::EVENT_HANDLE_NONE, "scep cancel");
        ASSERT_EQ(rc, 0);
        const auto ready = [&] { return !row.whileConnecting || full.HasWaitingConnect(); };
        EXPECT_EQ(PollCancelledOnceReady(req.get(), peer.get(), cancel, ready), SCEP_RESULT_ERROR);
    }

    ScepPeerPtr peer = fullCa(1);
    ASSERT_TRUE(peer);
    ScepRequestPtr req = EnrollmentRequest("/CN=unconnected");
    ASSERT_TRUE(req);
    long rc = 0;
    CCEvent quiet(rc, -1, CCEvent::EVENT_HANDLE_NONE, "scep cancel");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(scep_request_send_and_poll(req.get(), peer.get(), 0, 5, 1, quiet.GetReadDescriptor()),
              SCEP_RESULT_NO_CONNECTION);
}

// In network and mount namespaces of its own, the CA's name is in no hosts file and the only
// DNS server takes queries and never answers, so the resolver would wait half a minute: a
// cancel ends the poll once its query is out, long before that. The abandoned look-up ends on its own when
// the server at last answers that the name does not exist.
TEST(ScepResolverNetnsTest, CancelEndsThePollWhileTheCaNameIsLookedUp)
{
    if (!nettest::RunInOwnNamespaces()) return;
    nettest::NamespaceRoot root;
    root.Overlay("/etc/hosts", "127.0.0.1 localhost\n");
    root.Overlay("/etc/nsswitch.conf", "hosts: files dns\n");
    root.Overlay("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    CScopedFd dns(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(dns);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(dns.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
        << std::strerror(errno);

    const Authority ca = sceptest::MakeAuthority("Unresolved CA");
    ScepBundlePtr bundle = scep_cert_bundle_new(ca.cert.get(), nullptr, nullptr);
    ASSERT_TRUE(bundle);
    EvpPkeyPtr key = sceptest::SharedKey(1);
    ScepRequestPtr req = sceptest::WrappedPkcsReq(bundle.get(), key.get(), "/CN=unresolved");
    ASSERT_TRUE(req);
    ScepPeerPtr peer = scep_url_to_peer("http://ca.unresolved.test/cgi-bin/pkiclient.exe");
    ASSERT_TRUE(peer);
    scep_peer_timeout_set(peer.get(), 60);
    long rc = 0;
    CCEvent cancel(rc, -1, CCEvent::EVENT_HANDLE_NONE, "scep cancel");
    ASSERT_EQ(rc, 0);
    const auto queried = [&] {
        pollfd query{dns.get(), POLLIN, 0};
        return ::poll(&query, 1, 0) > 0;
    };
    EXPECT_EQ(PollCancelledOnceReady(req.get(), peer.get(), cancel, queried), SCEP_RESULT_ERROR);

    // Every query is answered "no such name" (the question echoed, QR and RA set, RCODE 3).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CTimedNameLookup::RunningLookups() != 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd query{dns.get(), POLLIN, 0};
        if (::poll(&query, 1, 20) <= 0) continue;
        unsigned char message[512];
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t got = ::recvfrom(dns.get(), message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&from),
                                       &fromLength);
        if (got < 12) continue;
        message[2] |= 0x80;
        message[3] = 0x80 | 0x03;
        ASSERT_EQ(::sendto(dns.get(), message, static_cast<size_t>(got), 0, reinterpret_cast<const sockaddr*>(&from),
                           fromLength),
                  got);
    }
    EXPECT_EQ(CTimedNameLookup::RunningLookups(), 0u);
}

TEST_F(ScepOperationsTest, PollReadsWithinTheTransportsReplyCap)
{
    ScepRequestPtr req = EnrollmentRequest("/CN=capped");
    ASSERT_TRUE(req);
    // The issued certificate's reply is larger than a kilobyte: refused, nothing read.
    scep_transport_limits_set(SILENCE_MS * 10, 1024);
    EXPECT_EQ(scep_request_send_and_poll(req.get(), m_peer.get(), 0, 0, 0), SCEP_RESULT_NO_CONNECTION);
    EXPECT_EQ(req->reply.pki_status, -1);
    scep_transport_limits_set(SILENCE_MS * 10, 0);
    EXPECT_EQ(scep_request_send_and_poll(req.get(), m_peer.get(), 0, 0, 0), SCEP_RESULT_SUCCESS);
    EXPECT_EQ(req->reply.pki_status, SCEP_PKISTATUS_SUCCESS);
}

TEST_F(ScepOperationsTest, GetCertAndGetCrlAskTheCAByIssuerAndSerial)
{
    X509NamePtr subject = scep_x509_name_create("/CN=holder");
    X509Ptr holder = sceptest::Issue(m_ca, m_key.get(), subject.get());
    X509Ptr cert = scep_exchange_GetCert(m_peer.get(), SCEP_HASH_SHA256, SCEP_ENC_DES3, m_bundle.get(), holder.get(),
                                         m_key.get(), 4242);
    ASSERT_TRUE(cert);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert.get())), 4242);
    EXPECT_EQ(scep_verify_cert(m_ca.cert.get(), cert.get()), SCEP_RESULT_SUCCESS);

    X509CrlPtr crl = scep_exchange_GetCRL(m_peer.get(), SCEP_HASH_SHA256, SCEP_ENC_DES3, m_bundle.get(), holder.get(),
                                          m_key.get());
    ASSERT_TRUE(crl);
    EXPECT_EQ(sk_X509_REVOKED_num(X509_CRL_get_REVOKED(crl.get())), 1);
    EXPECT_EQ(X509_CRL_verify(crl.get(), X509_get0_pubkey(m_ca.cert.get())), 1);
    X509CrlPtr light = scep_exchange_GetCRL_light(m_peer.get(), nullptr);
    ASSERT_TRUE(light);
    EXPECT_EQ(X509_NAME_cmp(X509_CRL_get_issuer(light.get()), X509_get_subject_name(m_ca.cert.get())), 0);

    const std::vector<sceptest::SeenRequest> seen = m_server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].messageType, SCEP_MSG_GETCERT);
    EXPECT_EQ(seen[0].serial, "4242");
    EXPECT_EQ(seen[1].messageType, SCEP_MSG_GETCRL);
    EXPECT_EQ(seen[1].serial, "1");  // whatever the request's serial holds
    EXPECT_EQ(seen[0].signer, "/CN=holder");
    // Without a serial number no GetCert is sent.
    EXPECT_FALSE(scep_exchange_GetCert(m_peer.get(), SCEP_HASH_SHA256, SCEP_ENC_DES3, m_bundle.get(), holder.get(),
                                       m_key.get(), 0));
    EXPECT_EQ(m_server.RequestCount(), 2u);
}

TEST_F(ScepOperationsTest, GetNextCACertOnlyWhenTheCAOffersIt)
{
    const Authority next = sceptest::MakeAuthority("Next CA", 2);
    m_server.SetNextCA(next.cert.get());
    ScepBundlePtr rollover = scep_exchange_GetNextCaCert(m_bundle.get(), m_peer.get(), nullptr);
    ASSERT_TRUE(rollover);
    EXPECT_EQ(X509_cmp(scep_cacert_get(rollover.get()), next.cert.get()), 0);
    EXPECT_EQ(m_server.Operations(), (std::vector<std::string>{"GetCACaps", "GetNextCACert"}));

    // A CA whose capabilities lack GetNextCACert is not asked.
    sceptest::ScepTestServer plain(m_ca);
    plain.SetCaps("POSTPKIOperation\nSHA-256\n");
    plain.SetNextCA(next.cert.get());
    ScepPeerPtr peer = scep_url_to_peer(plain.Url());
    EXPECT_FALSE(scep_exchange_GetNextCaCert(m_bundle.get(), peer.get(), nullptr));
    EXPECT_EQ(plain.Operations(), std::vector<std::string>{"GetCACaps"});

    // A rollover signed by another CA than the current one is refused.
    const Authority impostor = sceptest::MakeAuthority("Impostor CA", 4);
    sceptest::ScepTestServer forged(impostor);
    forged.SetNextCA(next.cert.get());
    ScepPeerPtr forgedPeer = scep_url_to_peer(forged.Url());
    EXPECT_FALSE(scep_exchange_GetNextCaCert(m_bundle.get(), forgedPeer.get(), nullptr));
}

TEST_F(ScepOperationsTest, QuickEnrollmentThenReEnrollmentWithTheIssuedCertificate)
{
    ScepRequestPtr req = scep_enroll_quick("/O=Quick/CN=first", 0, SCEP_HASH_SHA256, SCEP_ENC_AES128, m_bundle.get(),
                                           "pw-quick");
    ASSERT_TRUE(req);
    EXPECT_EQ(EVP_PKEY_get_bits(req->p10_key), 2048);
    ASSERT_EQ(scep_request_send_and_poll(req.get(), m_peer.get(), 0, 0, 0), SCEP_RESULT_SUCCESS);
    X509Ptr issued = scep_enrollment_analyze_response(req.get());
    ASSERT_TRUE(issued);
    EvpPkeyPtr key(req->p10_key);
    EVP_PKEY_up_ref(key.get());

    // Renewal: signed with the issued certificate, sent as POST when the CA offers it.
    scep_peer_caps_add(m_peer.get(), SCEP_CAPS_POSTPKIOperation);
    ScepRequestPtr renewal =
        scep_re_enroll_quick(issued.get(), key.get(), SCEP_HASH_SHA256, SCEP_ENC_DES3, m_bundle.get(), "pw-quick");
    ASSERT_TRUE(renewal);
    ASSERT_EQ(scep_request_send_and_poll(renewal.get(), m_peer.get(), 0, 0, 0), SCEP_RESULT_SUCCESS);
    X509Ptr renewed = scep_enrollment_analyze_response(renewal.get());
    ASSERT_TRUE(renewed);
    EXPECT_EQ(X509_check_private_key(renewed.get(), key.get()), 1);
    EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(renewed.get()), X509_get0_serialNumber(issued.get())), 0);

    const std::vector<sceptest::SeenRequest> seen = m_server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].contentCipherNid, NID_aes_128_cbc);
    EXPECT_EQ(seen[0].signer, "/O=Quick/CN=first");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].contentCipherNid, NID_des_ede3_cbc);
    // The renewal is signed by the issued certificate, not a self-signed one.
    EXPECT_EQ(seen[1].signer, "/O=Quick/CN=first");
    const unsigned char* p = seen[1].p10.data();
    X509ReqPtr p10(d2i_X509_REQ(nullptr, &p, static_cast<long>(seen[1].p10.size())));
    ASSERT_TRUE(p10);
    EXPECT_EQ(X509_NAME_cmp(X509_REQ_get_subject_name(p10.get()), X509_get_subject_name(issued.get())), 0);

    // A key that does not match the certificate is refused.
    EvpPkeyPtr other = sceptest::SharedKey(2);
    EXPECT_FALSE(scep_re_enroll_quick(issued.get(), other.get(), SCEP_HASH_SHA256, SCEP_ENC_DES3, m_bundle.get(), "pw"));
}

TEST(ScepIssuerAndSubjectTest, EncodesDecodesAndRefusesEmptyNames)
{
    X509NamePtr issuer = scep_x509_name_create("/O=Test/CN=Issuer");
    X509NamePtr subject = scep_x509_name_create("/CN=subject");
    X509NamePtr empty(X509_NAME_new());
    struct Row
    {
        const char* what;
        X509_NAME* issuer;
        X509_NAME* subject;
        bool encodes;
    };
    const Row rows[] = {
        {"both named", issuer.get(), subject.get(), true},
        {"empty issuer", empty.get(), subject.get(), false},
        {"empty subject", issuer.get(), empty.get(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PKCS7_ISSUER_AND_SUBJECT value{row.issuer, row.subject};
        unsigned char* der = nullptr;
        const int length = i2d_PKCS7_ISSUER_AND_SUBJECT(&value, &der);
        OpenSSLMallocPtr<unsigned char> owned(der);
        EXPECT_EQ(length > 0, row.encodes);
        if (length <= 0) continue;
        const unsigned char* p = der;
        Pkcs7IssuerAndSubjectPtr decoded(d2i_PKCS7_ISSUER_AND_SUBJECT(nullptr, &p, length));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(X509_NAME_cmp(decoded->issuer, row.issuer), 0);
        EXPECT_EQ(X509_NAME_cmp(decoded->subject, row.subject), 0);
        EXPECT_EQ(p, der + length);
    }
    // A SEQUENCE of an empty and a named Name, as a careless peer would encode it, is not read.
    std::vector<unsigned char> body;
    for (X509_NAME* name : {empty.get(), subject.get()}) {
        const int n = i2d_X509_NAME(name, nullptr);
        const size_t at = body.size();
        body.resize(at + static_cast<size_t>(n));
        unsigned char* q = body.data() + at;
        i2d_X509_NAME(name, &q);
    }
    std::vector<unsigned char> sequence{0x30, static_cast<unsigned char>(body.size())};
    sequence.insert(sequence.end(), body.begin(), body.end());
    const unsigned char* p = sequence.data();
    EXPECT_FALSE(Pkcs7IssuerAndSubjectPtr(
        d2i_PKCS7_ISSUER_AND_SUBJECT(nullptr, &p, static_cast<long>(sequence.size()))));
    Pkcs7IssuerAndSubjectPtr fresh(PKCS7_ISSUER_AND_SUBJECT_new());
    ASSERT_TRUE(fresh);
    EXPECT_LE(i2d_PKCS7_ISSUER_AND_SUBJECT(fresh.get(), nullptr), 0);
}

TEST(ScepLegacyCipherTest, DesRepliesAreReadWithoutTheLegacyProviderInTheDefaultContext)
{
    const Authority ca = sceptest::MakeAuthority("DES CA");
    ScepBundlePtr bundle = scep_cert_bundle_new(ca.cert.get(), nullptr, nullptr);
    EvpPkeyPtr key = sceptest::SharedKey(1);
    ScepRequestPtr req = sceptest::WrappedPkcsReq(bundle.get(), key.get(), "/CN=legacy");
    ASSERT_TRUE(req);

    const EVP_CIPHER* des = scep_encalg(SCEP_ENC_DES);
    ASSERT_NE(des, nullptr);
    sceptest::Reply how;
    how.cipher = des;
    const std::vector<unsigned char> reply = sceptest::Answer(ca, *req, how);
    ASSERT_EQ(pkcs7_unwrap_and_verify(reply.data(), reply.size(), &req->reply, req.get()), SCEP_RESULT_SUCCESS);
    X509Ptr issued = scep_enrollment_analyze_response(req.get());
    ASSERT_TRUE(issued);
    // Nothing else in the process can fetch the legacy provider's algorithms.
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
    EvpCipherPtr fetched(EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr));
    EXPECT_FALSE(fetched);
    ERR_clear_error();
}

TEST(ScepLegacyCipherTest, EnvelopesAreReadOnlyWithDesTripleDesOrAes)
{
    const Authority ca = sceptest::MakeAuthority("Envelope CA");
    ScepBundlePtr bundle = scep_cert_bundle_new(ca.cert.get(), nullptr, nullptr);
    EvpPkeyPtr key = sceptest::SharedKey(1);
    // The test's own legacy context makes the envelopes the library must refuse.
    OsslLibCtxPtr context(OSSL_LIB_CTX_new());
    ASSERT_TRUE(context);
    OsslProviderPtr legacy(OSSL_PROVIDER_load(context.get(), "legacy"));
    OsslProviderPtr base(OSSL_PROVIDER_load(context.get(), "default"));
    ASSERT_TRUE(legacy && base);
    struct Row
    {
        const char* cipher;
        bool read;
    };
    const Row rows[] = {
        {"DES-CBC", true},      {"DES-EDE3-CBC", true}, {"AES-128-CBC", true}, {"AES-192-CBC", true},
        {"AES-256-CBC", true},  {"RC2-CBC", false},     {"BF-CBC", false},     {"CAST5-CBC", false},
        {"SEED-CBC", false},    {"AES-128-OFB", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cipher);
        EvpCipherPtr cipher(EVP_CIPHER_fetch(context.get(), row.cipher, nullptr));
        ASSERT_TRUE(cipher);
        ScepRequestPtr req = sceptest::WrappedPkcsReq(bundle.get(), key.get(), "/CN=envelope");
        ASSERT_TRUE(req);
        sceptest::Reply how;
        how.cipher = cipher.get();
        const std::vector<unsigned char> reply = sceptest::Answer(ca, *req, how);
        ASSERT_FALSE(reply.empty());
        const int read = pkcs7_unwrap_and_verify(reply.data(), reply.size(), &req->reply, req.get());
        EXPECT_EQ(read == SCEP_RESULT_SUCCESS, row.read);
        EXPECT_EQ(static_cast<bool>(scep_enrollment_analyze_response(req.get())), row.read);
        ERR_clear_error();
    }
}

}  // namespace
