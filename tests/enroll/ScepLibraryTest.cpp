// The SCEP client library: status texts, capability keywords, fingerprints, requests and
// the checks on a CA's CertRep (signer, transaction id, nonce, issuer), against a CA made in
// the test.
#include "FreedSecretWatch.h"
#include "common/LogTestSupport.h"
#include "ScepTestCA.h"

#include "enroll/ScepOperations.h"
#include "enroll/ScepTransport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/err.h>

#include <sys/socket.h>

namespace {

using sceptest::Authority;

// Exercises the SCEP client's building blocks one at a time, mostly as tables of inputs with their
// expected results. No CA server runs: HTTP replies are literal strings, and the bounded reader is
// fed through a local socket pair. The CertRep tests share a fixture holding a CA and a wrapped
// PKCSReq; each answer is made from that request, read back into it, and only then analysed for
// the issued certificate. An answer therefore has to be read by the same request, still holding
// the nonce and transaction id it was made for.
TEST(ScepStatusTextTest, FailInfoAndPkiStatusTexts)
{
    struct Row
    {
        int value;
        const char* failInfo;
        const char* pkiStatus;
    };
    // Each number is looked up in both tables, which are independent: 2 is a fail info and also
    // the FAILURE status, while 1 has a fail info but no status text. 5 lies beyond both, so
    // callers must cope with a null text.
    const Row rows[] = {
        {-1, "No Failinfo provided", "unknown"},
        {0, "Unrecognized or unsupported algorithm ident", "SUCCESS"},
        {1, "Integrity check failed", nullptr},
        {2, "Transaction not permitted or supported", "FAILURE"},
        {3, "Message time field was not sufficiently close to the system time", "PENDING"},
        {4, "No certificate could be identified matching", nullptr},
        {5, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const char* failInfo = scep_failinfo_str(row.value);
        const char* status = scep_reply_status_str(row.value);
        // Building a std::string from a null pointer is undefined, so a null is turned into
        // "(null)" on both sides before the comparison.
        EXPECT_EQ(failInfo == nullptr ? std::string("(null)") : failInfo,
                  row.failInfo == nullptr ? std::string("(null)") : row.failInfo);
        EXPECT_EQ(status == nullptr ? std::string("(null)") : status,
                  row.pkiStatus == nullptr ? std::string("(null)") : row.pkiStatus);
    }
}

// Set-up has to be repeatable, since other tests here call scep_init on their own without knowing
// whether one before them already did.
TEST(ScepSetUpTest, NoOpsOfTheSetUpAndCopies)
{
    ASSERT_EQ(scep_init(), SCEP_RESULT_SUCCESS);
    scep_socketlib_init();
    scep_socketlib_cleanup();
    EXPECT_EQ(scep_cleanup(), SCEP_RESULT_SUCCESS);
    // Nothing is torn down: the OIDs stay registered and a second set-up is at once done.
    EXPECT_NE(scep_oid_nid(SCEP_OID_TRANS_ID), 0);
    EXPECT_EQ(scep_init(), SCEP_RESULT_SUCCESS);
    EXPECT_EQ(scep_logging_file_set(), SCEP_RESULT_SUCCESS);
    // There is no text for hash codes 0 to 6, so a caller that prints one must expect null.
    for (int code = 0; code <= 6; ++code) EXPECT_EQ(scep_hashalg_str(code), nullptr) << code;

    // The zero in the middle shows that the copy goes by length: a string copy would stop after
    // 'a' and lose the 'b'.
    const char bytes[] = {'a', '\0', 'b'};
    OpenSSLMallocPtr<unsigned char> copy = memdup(bytes, sizeof bytes);
    ASSERT_TRUE(copy);
    EXPECT_NE(static_cast<void*>(copy.get()), static_cast<const void*>(bytes));
    EXPECT_EQ(std::memcmp(copy.get(), bytes, sizeof bytes), 0);
    // A null source and a length of zero or below all give an empty pointer, so a caller cannot
    // tell an empty input from a failed copy.
    EXPECT_FALSE(memdup(nullptr, 3));
    EXPECT_FALSE(memdup(bytes, 0));
    EXPECT_FALSE(memdup(bytes, -1));
}

TEST(ScepTransportTest, Base64DecodesWhatTheRequestsEncode)
{
    std::vector<unsigned char> der(200);
    // The factor 37 is odd, so the 200 bytes are all different after the cut to 8 bits (11, 48, 85
    // and so on). A swapped or lost byte therefore shows. They encode to 268 characters, more than
    // four full lines, ending in one padding sign.
    for (size_t i = 0; i < der.size(); ++i) der[i] = static_cast<unsigned char>(i * 37 + 11);
    const std::string encoded = base64_encode(der.data(), der.size());
    struct Row
    {
        const char* what;
        std::string text;
        std::vector<unsigned char> bytes;
    };
    // Bad input and empty input look the same to the caller: a count of 0 and an empty vector.
    // "YW*=" must not leave behind the byte that its first two characters would give.
    const Row rows[] = {
        {"lines of 64 characters", encoded, der},
        {"one padded group", "YWI=", {'a', 'b'}},
        {"empty", "", {}},
        {"a character outside the alphabet", "YW*=", {}},
        {"a single character", "Y", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The vector starts with a stray byte, so a decoder that appended to it, or left it alone
        // on failure, would fail the comparison.
        std::vector<unsigned char> out = {0x55};
        EXPECT_EQ(base64_decode(row.text.data(), row.text.size(), out), row.bytes.size());
        EXPECT_EQ(out, row.bytes);
    }
    std::vector<unsigned char> out;
    EXPECT_EQ(base64_decode(nullptr, 4, out), 0u);
}

// The base set-up runs first and then the log is started, so a test body finds the capture running
// and can ask logged() what the library wrote.
class ScepLogTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
};

TEST_F(ScepLogTest, FipsHintFollowsTheLowTwelveBitsOfTheEarliestReason)
{
    struct Row
    {
        int reason;
        bool hint;
    };
    // Masked to twelve bits, 0x10B8 and 0x70B8 both become 0x0B8 and give the hint. 0x1B8 keeps
    // its ninth bit, which a mask of only eight bits would drop and so wrongly match.
    const Row rows[] = {{0xB8, true}, {0x10B8, true}, {0x70B8, true}, {0xB9, false}, {0x1B8, false}, {0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // An error left in the queue by earlier code would be the earliest one and decide the row,
        // so the queue is emptied before and after.
        ERR_clear_error();
        // The row with reason 0 raises nothing here, which makes the 0xB9 below its earliest
        // error, and that one gives no hint.
        if (row.reason != 0) ERR_raise(ERR_LIB_EVP, row.reason);
        ERR_raise(ERR_LIB_EVP, 0xB9);  // a later error does not count
        // The captured lines are dropped for each row; otherwise the hint logged for the first row
        // would still be found in the later ones.
        m_store->Clear();
        scep_log_openssl_err();
        EXPECT_EQ(logged("not supported in FIPS mode"), row.hint);
        ERR_clear_error();
    }
}

TEST(ScepCapabilitiesTest, KeywordsAreMatchedByPrefixInTableOrder)
{
    struct Row
    {
        const char* text;
        int bits;
    };
    // Keywords may be separated by CRLF, a line feed or spaces. SCEPStandard adds no bit, and does
    // not end the parse either: in the second row the POSTPKIOperation after it still counts.
    const Row rows[] = {
        {"POSTPKIOperation\r\nSHA-256\r\nDES3", SCEP_CAPS_POSTPKIOperation | SCEP_CAPS_SHA256 | SCEP_CAPS_DES3},
        {"Renewal\nSHA-1\nSHA-256\nAES\nDES3\nSCEPStandard\nPOSTPKIOperation",
         SCEP_CAPS_Renewal | SCEP_CAPS_SHA1 | SCEP_CAPS_SHA256 | SCEP_CAPS_AES | SCEP_CAPS_DES3 |
             SCEP_CAPS_POSTPKIOperation},
        {"GetNextCACert CertPolicy SHA-512", SCEP_CAPS_GetNextCACert | SCEP_CAPS_CertPolicy | SCEP_CAPS_SHA512},
        {"AES SCEPStandard", SCEP_CAPS_AES},
        {"SCEPStandard", SCEP_CAPS_NONE},
        {"", SCEP_CAPS_NONE},
        {"\n\n  \n", SCEP_CAPS_NONE},
        {"getnextcacert", SCEP_CAPS_NONE},  // case counts
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(scep_GetCaps_parse_caps_str(row.text), row.bits);
    }
    EXPECT_EQ(scep_capsstr_new(SCEP_CAPS_GetNextCACert | SCEP_CAPS_SHA1), "GetNextCACert\nSHA-1\n");
    EXPECT_EQ(scep_capsstr_new(0), "");
    // The text follows the library's own order, not that of the caller's flags: AES | DES3 comes
    // out as DES3 first. Each keyword ends in a line feed, the last one too.
    EXPECT_EQ(scep_capsstr_new(SCEP_CAPS_AES | SCEP_CAPS_DES3), "DES3\nAES\n");
}

TEST(ScepFingerprintTest, ConfiguredFingerprintsAreNormalisedAndComparedInFull)
{
    const Authority ca = sceptest::MakeAuthority("Fingerprint CA");
    const std::string sha256 = scep_cert_fingerprint(ca.cert.get(), SCEP_HASH_SHA256);
    ASSERT_EQ(sha256.size(), 64u);
    std::string colons;
    std::string lower;
    // Puts a colon between the byte pairs: 64 digits become 32 pairs and 31 colons, 95 characters
    // in all.
    for (size_t i = 0; i < sha256.size(); i += 2) {
        if (!colons.empty()) colons += ":";
        colons += sha256.substr(i, 2);
    }
    // std::tolower is undefined for negative values, which a plain char can hold, hence the cast
    // to unsigned char first.
    for (char c : sha256) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Row
    {
        std::string text;
        std::string normalised;
        int result;
    };
    // Colons, blanks, tabs and letter case are ignored, but the digits left must match in full.
    // Ten digits, or 64 and two more, are refused. An empty text, or one of separators alone,
    // normalises to "" and must fail too, although a comparison by prefix would accept it.
    const Row rows[] = {
        {sha256, sha256, SCEP_RESULT_SUCCESS},
        {colons, sha256, SCEP_RESULT_SUCCESS},
        {lower, sha256, SCEP_RESULT_SUCCESS},
        {" " + colons.substr(0, 20) + " \t" + colons.substr(20), sha256, SCEP_RESULT_SUCCESS},
        {sha256.substr(0, 10), sha256.substr(0, 10), SCEP_RESULT_ERROR},  // a leading part is not enough
        {sha256 + "00", sha256 + "00", SCEP_RESULT_ERROR},
        {"", "", SCEP_RESULT_ERROR},
        {":: ", "", SCEP_RESULT_ERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(scep_fingerprint_normalize(row.text), row.normalised);
        EXPECT_EQ(scep_cert_verify_fingerprint(ca.cert.get(), row.text, SCEP_HASH_SHA256), row.result);
    }
}

// Refusal is an empty pointer, so the result has to be tested before use. The rows do not pin the
// smallest size that is accepted.
TEST(ScepKeysTest, WeakKeysAreRefused)
{
    EXPECT_FALSE(rsa_keypair_new(1024));
    EXPECT_FALSE(rsa_keypair_new(512));
}

TEST(ScepNamesTest, SlashSeparatedSubjects)
{
    ASSERT_EQ(scep_init(), SCEP_RESULT_SUCCESS);
    struct Row
    {
        const char* text;
        const char* oneline;  // null: refused
    };
    // An unknown attribute type is skipped and the rest kept, so "/XX=1/CN=a" still gives a name.
    // "/" is a valid name without entries, not a refusal. Refused are a text without the leading
    // slash, a type without "=", and a backslash with nothing after it to escape.
    const Row rows[] = {
        {"/CN=alice/O=acme", "/CN=alice/O=acme"},
        {"/O=a\\/b", "/O=a\\/b"},  // one value "a/b", which the one-line form escapes
        {"/XX=1/CN=a", "/CN=a"},
        {"/", ""},
        {"CN=alice", nullptr},
        {"/CN", nullptr},
        {"/CN=a\\", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        X509NamePtr name = scep_x509_name_create(row.text);
        if (row.oneline == nullptr) {
            EXPECT_FALSE(name);
            continue;
        }
        ASSERT_TRUE(name);
        char text[256] = {};
        X509_NAME_oneline(name.get(), text, sizeof text);
        // For a name without entries the entry count decides, so the row does not depend on how
        // the one-line form prints an empty name.
        EXPECT_STREQ(X509_NAME_entry_count(name.get()) == 0 ? "" : text, row.oneline);
    }
    // A "+" joins two attributes into one multi-valued part of the name: there are two entries,
    // but both carry the same set number. With a "/" between them the numbers would differ.
    X509NamePtr joined = scep_x509_name_create("/CN=alice+UID=7");
    ASSERT_TRUE(joined);
    EXPECT_EQ(X509_NAME_entry_count(joined.get()), 2);
    EXPECT_EQ(X509_NAME_ENTRY_set(X509_NAME_get_entry(joined.get(), 0)),
              X509_NAME_ENTRY_set(X509_NAME_get_entry(joined.get(), 1)));
}

// Gives each test a new CA and a PKCSReq already wrapped for it. A failed assertion in SetUp keeps
// the test body from running, so the tests use m_req without checking it again.
class ScepCertRepTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_ca = sceptest::MakeAuthority("Issuing CA");
        m_bundle = scep_cert_bundle_new(m_ca.cert.get(), nullptr, nullptr);
        ASSERT_TRUE(m_bundle);
        m_key = sceptest::SharedKey(1);
        m_req = sceptest::WrappedPkcsReq(m_bundle.get(), m_key.get(), "/CN=enrollee");
        ASSERT_TRUE(m_req);
    }

    // The reply is written into the request that is also passed for the checks. A second Read in
    // one test therefore works on what the first left there, unless the test resets m_req->reply.
    int Read(const std::vector<unsigned char>& reply)
    {
        return pkcs7_unwrap_and_verify(reply.data(), reply.size(), &m_req->reply, m_req.get());
    }

    // Members are destroyed in reverse order, so the request goes first, before the key and the
    // bundle whose raw pointers it was made from. Keep m_req last.
    Authority m_ca;
    ScepBundlePtr m_bundle;
    EvpPkeyPtr m_key;
    ScepRequestPtr m_req;
};

TEST_F(ScepCertRepTest, PkcsReqCarriesTheEnvelopedRequestAndReusesNonceAndTransactionId)
{
    ASSERT_EQ(m_req->transaction_id.size(), 40u);
    // These are copies because wrapping again rewrites the request in place; a reference would
    // compare the new message with itself.
    const std::vector<unsigned char> first = m_req->p7_der;
    const scep_nonce_t nonce = *m_req->sender_nonce;
    const std::string id = m_req->transaction_id;
    // Wrapping the same request as GetCertInitial gives a new message under the old nonce and
    // transaction id, which lets the CA tie a poll to the pending enrollment.
    ASSERT_EQ(scep_request_p7_wrap(m_req.get(), SCEP_MSG_GETCERTINITIAL), SCEP_RESULT_SUCCESS);
    EXPECT_NE(m_req->p7_der, first);
    EXPECT_EQ(compare_nonce(*m_req->sender_nonce, nonce), 0);
    EXPECT_EQ(m_req->transaction_id, id);
    EXPECT_EQ(scep_request_p7_wrap(m_req.get(), SCEP_MSG_GETCERT), SCEP_RESULT_ERROR);
    // The self-signed signer certificate is SHA-256 signed, for the request's key.
    EXPECT_EQ(X509_get_signature_nid(m_req->signer_cert), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_check_private_key(m_req->signer_cert, m_key.get()), 1);
}

TEST_F(ScepCertRepTest, SuccessFromTheCAYieldsTheIssuedCertificate)
{
    // Success here means only that the message passed its checks. What the CA decided is in
    // pki_status, and the certificate comes from the separate analysis.
    ASSERT_EQ(Read(sceptest::Answer(m_ca, *m_req)), SCEP_RESULT_SUCCESS);
    EXPECT_EQ(m_req->reply.pki_status, SCEP_PKISTATUS_SUCCESS);
    X509Ptr issued = scep_enrollment_analyze_response(m_req.get());
    ASSERT_TRUE(issued);
    EXPECT_EQ(scep_verify_cert(m_ca.cert.get(), issued.get()), SCEP_RESULT_SUCCESS);
    m_req.reset();  // the certificate outlives its request
    EXPECT_EQ(X509_check_private_key(issued.get(), m_key.get()), 1);
}

TEST_F(ScepCertRepTest, FailureCarriesItsFailInfo)
{
    sceptest::Reply how;
    how.pkiStatus = SCEP_PKISTATUS_FAILURE;
    how.failInfo = 4;
    // A refusal by the CA is still a well-formed, verified reply, so reading it succeeds and the
    // reason is found in fail_info.
    ASSERT_EQ(Read(sceptest::Answer(m_ca, *m_req, how)), SCEP_RESULT_SUCCESS);
    EXPECT_EQ(m_req->reply.pki_status, SCEP_PKISTATUS_FAILURE);
    EXPECT_EQ(m_req->reply.fail_info, 4);
    EXPECT_STREQ(scep_failinfo_get(m_req.get()), "No certificate could be identified matching");
    // 5 is the first value without a fail info text, and a reply that carries it is rejected as a
    // whole, not passed on as an unknown reason.
    how.failInfo = 5;
    EXPECT_EQ(Read(sceptest::Answer(m_ca, *m_req, how)), SCEP_RESULT_PKCS7_ERROR);
}

TEST_F(ScepCertRepTest, RepliesThatMustNotBeBelievedAreRefused)
{
    const Authority impostor = sceptest::MakeAuthority("Impostor CA", 2);
    struct Row
    {
        const char* what;
        sceptest::Reply how;
    };
    sceptest::Reply otherSigner;
    otherSigner.signer = &impostor;  // carries its own certificate, which must not count
    sceptest::Reply nonce;
    nonce.flipNonceByte = true;
    sceptest::Reply transaction;
    transaction.truncateTransactionId = true;
    // Each row changes one thing in an otherwise good answer, so a refusal can only come from that
    // check. The shortened transaction id would pass a comparison that stopped at the shorter
    // length.
    const Row rows[] = {
        {"signed by a certificate the reply carries itself", otherSigner},
        {"recipient nonce differs in one byte", nonce},
        {"transaction id is a leading part of ours", transaction},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Starts each row with an empty reply, so content left by an earlier row cannot be
        // mistaken for content that this refused message let through.
        m_req->reply = scep_reply_t{};
        EXPECT_EQ(Read(sceptest::Answer(m_ca, *m_req, row.how)), SCEP_RESULT_PKCS7_ERROR);
        EXPECT_FALSE(m_req->reply.content);
    }
}

TEST_F(ScepCertRepTest, CertificateNotIssuedByTheCAIsRefused)
{
    const Authority other = sceptest::MakeAuthority("Other CA", 2);
    sceptest::Reply how;
    how.issuer = &other;
    // The message is signed by the right CA and reads well; only the certificate inside has
    // another issuer. That is caught in the analysis, so a successful read alone does not make the
    // certificate usable.
    ASSERT_EQ(Read(sceptest::Answer(m_ca, *m_req, how)), SCEP_RESULT_SUCCESS);
    EXPECT_FALSE(scep_enrollment_analyze_response(m_req.get()));
}

TEST(ScepTransportTest, UrlsBecomePeers)
{
    struct Row
    {
        const char* url;
        bool ok;
        const char* host;
        int port;
        int transport;
        const char* cgi;
    };
    // The scheme is matched in any case, a missing port becomes 80 for http, and a missing path
    // stays empty. The query remains part of the path. Other schemes, a user name in the URL and
    // an empty host give no peer.
    const Row rows[] = {
        {"http://ca.example/pki/scep", true, "ca.example", 80, 0, "/pki/scep"},
        {"HTTPS://ca.example:8443", true, "ca.example", 8443, 1, ""},
        {"http://ca.example:8080/scep?x=1", true, "ca.example", 8080, 0, "/scep?x=1"},
        {"ftp://ca.example/", false, "", 0, 0, ""},
        {"http://user:pw@ca.example/", false, "", 0, 0, ""},
        {"http://", false, "", 0, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        ScepPeerPtr peer = scep_url_to_peer(row.url);
        // An assertion rather than an expectation, because the lines below dereference the peer
        // whenever the row says there is one.
        ASSERT_EQ(static_cast<bool>(peer), row.ok);
        if (!peer) continue;
        EXPECT_EQ(peer->host, row.host);
        EXPECT_EQ(peer->port, row.port);
        EXPECT_EQ(peer->transport, row.transport);
        EXPECT_EQ(peer->cgi_path, row.cgi);
    }
    // An https peer is never sent in the clear by the library's own transport.
    ScepPeerPtr tls = scep_url_to_peer("https://ca.example/");
    std::string host;
    int port = 0;
    int timeout = 0;
    EXPECT_EQ(scep_get_dest_info(tls.get(), host, port, timeout), SCEP_RESULT_ERROR);
    http_reply_t reply;
    EXPECT_EQ(send_msg(tls.get(), &reply, "GET / HTTP/1.0\r\n\r\n"), SCEP_RESULT_NO_CONNECTION);
}

TEST(ScepTransportTest, RequestTexts)
{
    ScepPeerPtr peer = scep_peer_new();
    ASSERT_EQ(scep_peer_host_set(peer.get(), "ca.example", 0), SCEP_RESULT_SUCCESS);
    EXPECT_EQ(scep_GetCaCert_create_msg(peer.get(), nullptr),
              "GET /cgi-bin/pkiclient.exe?operation=GetCACert&message=CAIdentifier HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    // The bytes are chosen so that their base64 holds "+", "/", "=" and the line feed. In the
    // query "+" becomes %2B, "=" becomes %3D and the line feed %0A, while "/" stays. An unescaped
    // "+" could be read as a blank.
    const unsigned char der[] = {0xFB, 0xEF, 0xFF, 0x3E, 0x01};  // base64 "++//PgE=" with a line feed
    const std::string get = scep_pkcs_create_msg(peer.get(), der, sizeof der);
    EXPECT_EQ(get, "GET /cgi-bin/pkiclient.exe?operation=PKIOperation&message=%2B%2B//PgE%3D%0A HTTP/1.0\r\n"
                   "Content-Length: 0\r\n\r\n");
    // The capability turns the message from GET into POST, and the proxy turns the path into a
    // full URL with host and port. The body is then the raw DER, so the length is 5 and not that
    // of the base64 text.
    scep_peer_caps_add(peer.get(), SCEP_CAPS_POSTPKIOperation);
    scep_peer_host_set(peer.get(), "ca.example", 8080);
    scep_peer_proxy_set(peer.get(), "proxy", 3128, "", "");
    const std::string post = scep_pkcs_create_msg(peer.get(), der, sizeof der);
    EXPECT_EQ(post, "POST http://ca.example:8080/cgi-bin/pkiclient.exe?operation=PKIOperation HTTP/1.0\r\n"
                    "Content-Length: 5\r\n\r\n" +
                        std::string(reinterpret_cast<const char*>(der), sizeof der));
}

TEST(ScepTransportTest, RepliesAreSplitWithHeaderNamesInAnyCase)
{
    struct Row
    {
        std::string raw;
        int expected;
        long length;
        int kind;
    };
    // The result is the body's length, or -1 for a refused reply. The body is counted as received:
    // 12 bytes win over a Content-Length of 10. Enrollment needs the full media type in a header
    // named exactly Content-Type, so "x-pki-message" and X-Content-Type are refused, while GetCRL
    // and GetCaps replies pass without a known type, with kind 0. A missing status code, another
    // protocol name or a head without its blank line is refused too.
    const Row rows[] = {
        {"HTTP/1.1 200 OK\r\ncontent-type: application/x-pki-message\r\n\r\nBODY", SCEP_OPERATION_ENROLL, 4,
         SCEP_MIME_PKI},
        {"HTTP/1.0 200 OK\nCONTENT-TYPE:application/x-x509-ca-ra-cert\n\nxy", SCEP_OPERATION_GETCA, 2,
         SCEP_MIME_GETCA_RA},
        {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\nContent-Type: application/x-x509-ca-cert\r\n\r\n123456789012",
         SCEP_OPERATION_GETCA, 12, SCEP_MIME_GETCA},
        {"HTTP/1.0 200 OK\r\nContent-Type: x-pki-message\r\n\r\nB", SCEP_OPERATION_ENROLL, -1, 0},
        {"HTTP/1.0 200 OK\r\nX-Content-Type: application/x-pki-message\r\n\r\nB", SCEP_OPERATION_ENROLL, -1, 0},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nB", SCEP_OPERATION_GETCRL, 1, 0},
        {"HTTP/1.0 200 OK\r\n\r\nRenewal\n", SCEP_OPERATION_GETCAPS, 8, 0},
        {"HTTP/1.0 OK\r\n\r\nx", SCEP_OPERATION_GETCAPS, -1, 0},
        {"HTCPCP/1.0 200 OK\r\n\r\nx", SCEP_OPERATION_GETCAPS, -1, 0},
        {"HTTP/1.0 200 OK\r\nno end of head", SCEP_OPERATION_GETCAPS, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raw);
        http_reply_t reply;
        reply.raw.assign(row.raw.begin(), row.raw.end());
        EXPECT_EQ(scep_analyze_http_response(&reply, row.expected), row.length);
        EXPECT_EQ(reply.kind, row.kind);
    }
}

TEST(ScepTransportTest, ReaderIsBoundedInTimeAndSize)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    CScopedFd ours(pair[0]);
    CScopedFd theirs(pair[1]);
    std::vector<char> buffer;
    // Nothing arrives and the peer never closes: the time-out ends the read.
    EXPECT_EQ(scep_read_response(ours.get(), buffer, 50, 1024), -1);
    // More than the cap is refused; what fits is read whole, with geometric growth.
    const std::string big(5000, 'x');
    // All 5000 bytes go into the socket's buffer before anything reads them, since one thread
    // plays both sides. The assertion on the count rules out a partial send.
    ASSERT_EQ(::send(theirs.get(), big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
    // Closing the sender marks the end of the reply; without it the reader would wait for its
    // time-out.
    theirs.reset();
    EXPECT_EQ(scep_read_response(ours.get(), buffer, 1000, 4096), -1);

    // A new pair is needed, as the first one's sender is closed and the refused read may have
    // taken some of its bytes.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ours.reset(pair[0]);
    theirs.reset(pair[1]);
    ASSERT_EQ(::send(theirs.get(), big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
    theirs.reset();
    EXPECT_EQ(scep_read_response(ours.get(), buffer, 1000, 8192), 5000);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), big);
}

TEST(ScepTransportTest, ReplyOfExactlyTheCapIsRead)
{
    struct Row
    {
        size_t sent;
        size_t cap;
        long result;
    };
    // Caps at, below and above the reader's growth steps (1024, 2048, 4096).
    const Row rows[] = {{4096, 4096, 4096}, {4097, 4096, -1}, {1024, 1024, 1024}, {1025, 1024, -1},
                        {3000, 3000, 3000}, {1, 1, 1},         {2, 1, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.sent) + " bytes, cap " + std::to_string(row.cap));
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        CScopedFd ours(pair[0]);
        CScopedFd theirs(pair[1]);
        const std::string reply(row.sent, 'r');
        ASSERT_EQ(::send(theirs.get(), reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
        theirs.reset();
        std::vector<char> buffer;
        EXPECT_EQ(scep_read_response(ours.get(), buffer, 1000, row.cap), row.result);
        // A refused reply leaves the buffer empty, so a caller cannot go on with the part that did
        // fit.
        EXPECT_EQ(buffer.size(), row.result < 0 ? 0u : row.sent);
    }
}

TEST(ScepSecretsTest, ChallengePasswordCopiesAreWipedBeforeTheyAreFreed)
{
    if (!freedwatch::Available()) GTEST_SKIP() << "needs the AddressSanitizer allocator hooks";
    ASSERT_EQ(scep_init(), SCEP_RESULT_SUCCESS);
    EvpPkeyPtr key = sceptest::SharedKey(1);
    X509NamePtr subject = scep_x509_name_create("/CN=enrollee");
    // Longer than any short-string buffer, so that every copy lives on the heap.
    const std::string password = "chjacvcsu-VJ1kS5qZ4hO5uA5vA2mE5bP6yT1zO0zQ";
    // OpenSSL's own attribute and signing steps free copies of their own (an attribute is
    // copied through its DER, a SET OF is sorted through the DER of its members): a bare
    // request with the same two attributes shows how many. The library adds none to them.
    int openSslOwn = 0;
    {
        // The bare request is declared before the watch, so it is destroyed after it, and freeing
        // its own password attribute is not counted.
        X509ReqPtr bare(X509_REQ_new());
        ASSERT_TRUE(bare);
        ASSERT_EQ(X509_REQ_set_pubkey(bare.get(), key.get()), 1);
        // The extensions are added before the watch begins: they are there only to give signing
        // the same set of two attributes to sort.
        X509ExtensionStackPtr extensions(sk_X509_EXTENSION_new_null());
        ASSERT_EQ(add_ext_str(extensions.get(), NID_key_usage, "digitalSignature"), 1);
        ASSERT_EQ(X509_REQ_add_extensions(bare.get(), extensions.get()), 1);
        freedwatch::Scope watch(password);
        ASSERT_EQ(X509_REQ_add1_attr_by_NID(bare.get(), NID_pkcs9_challengePassword, MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char*>(password.data()),
                                            static_cast<int>(password.size())),
                  1);
        ASSERT_GT(X509_REQ_sign(bare.get(), key.get(), EVP_sha256()), 0);
        openSslOwn = watch.FreedUnwiped();
    }
    // Declared outside the watched block because the finished request still holds the password;
    // freed inside, it would add to the count.
    X509ReqPtr p10;
    int freedUnwiped = 0;
    {
        freedwatch::Scope watch(password);
        p10 = p10_enrollment_request_new(key.get(), SCEP_HASH_SHA256, subject.get(), password.c_str(), nullptr,
                                         nullptr, nullptr, nullptr, 0, 0, nullptr);
        freedUnwiped = watch.FreedUnwiped();
    }
    ASSERT_TRUE(p10);
    // An upper bound, not an equality: the library may leave fewer unwiped copies than the bare
    // request, but one more would be its own.
    EXPECT_LE(freedUnwiped, openSslOwn);
    // The request itself carries the password, as the CA needs it.
    const int index = X509_REQ_get_attr_by_NID(p10.get(), NID_pkcs9_challengePassword, -1);
    ASSERT_GE(index, 0);
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(X509_REQ_get_attr(p10.get(), index), 0);
    ASSERT_NE(value, nullptr);
    const ASN1_STRING* text = value->value.asn1_string;
    // ASN.1 string data is compared by its stored length, without relying on a terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                          static_cast<size_t>(ASN1_STRING_length(text))),
              password);
}

}  // namespace
