// The SCEP enroller: its settings (key usage, subject alternative name, key size), the
// subject name built from profile attributes, the request target of an HTTP request, the
// states that refuse a step, and whole enrollments against a CA in the test: how the CA
// certificate is pinned (fingerprints, trust-anchor chains), the key and digest of the
// PKCS#10 it sends, the envelope's cipher; each request of the CA certificates' fetch has a
// time-out of its own.
#include "ScepTestServer.h"

#include "common/LoopbackServers.h"
#include "enroll/CCertSCEPEnroller.h"
#include "enroll/EnrollStatusCodes.h"
#include "enroll/ScepOperations.h"
#include "enroll/ScepTransport.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace {

// Gives a DER name as one-line text such as "CN = a, O = b". DER that does not parse gives "(bad
// DER)", which equals no expected subject, so a broken encoding shows up as a plain mismatch in
// the calling test.
std::string OneLine(const std::vector<unsigned char>& der)
{
    // d2i_X509_NAME moves the pointer it is given past what it read, so it gets a copy and not the
    // vector's own data.
    const unsigned char* p = der.data();
    X509NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
    if (!name) return "(bad DER)";
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Without ESC_MSB, bytes above 0x7F are printed as they are. The UTF-8 name in the subject
    // test therefore compares as the bytes C3 BC; with the flag they would come out as backslash
    // escapes.
    X509_NAME_print_ex(bio.get(), name.get(), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // A memory BIO's data has no terminating zero and belongs to the BIO, so the text is copied by
    // length before bio goes out of scope.
    return std::string(data, static_cast<size_t>(length));
}

TEST(CCertSCEPEnrollerTest, KeyUsageTextInFixedOrder)
{
    struct Row
    {
        uint32_t flags;
        const char* text;
    };
    // The text does not follow the bit values. By the first two rows nonRepudiation is one of the
    // bits in 0x18 and keyEncipherment one of those in 0x7, yet 0x1F puts nonRepudiation first. A
    // flag outside 0x1F, such as 0x20, adds no text and raises no error.
    const Row rows[] = {{0x7, "critical,digitalSignature,keyEncipherment"},
                        {0x18, "nonRepudiation,dataEncipherment"},
                        {0x1F, "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment"},
                        {0x20, ""}};
    // One enroller serves the whole table, so the rows also show that SetKeyUsage replaces the
    // flags: 0x18 after 0x7 gives a text without "critical".
    CCertSCEPEnroller enroller;
    for (const Row& row : rows) {
        enroller.SetKeyUsage(row.flags);
        EXPECT_EQ(enroller.GetKeyUsage(), row.text) << row.flags;
    }
}

TEST(CCertSCEPEnrollerTest, SubjectAltNameSchemes)
{
    struct Row
    {
        const char* text;
        long rc;
    };
    // The check is strict about form: the type prefix is case-sensitive, no space may follow a
    // comma, and an empty entry is refused wherever it stands, be it the whole text, after a
    // trailing comma or between two commas. Values as slight as "s" for dirName or "o" for
    // otherName pass.
    const Row rows[] = {{"DNS:host1,IP:10.0.0.1", 0},
                        {"email:a@b.example,URI:http://x,RID:1.2.3,dirName:s,otherName:o", 0},
                        {"DNS:host1, IP:10.0.0.1", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
                        {"dns:host1", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
                        {"", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
                        {"DNS:host1,", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
                        {"DNS:a,,DNS:b", CERTSCEPENROLLER_ERROR_BAD_PARAMETER}};
    CCertSCEPEnroller enroller;
    for (const Row& row : rows) EXPECT_EQ(enroller.validateSubjectAltName(row.text), row.rc) << row.text;
    // A refused name leaves the earlier one in place, and this call looks at no status. A caller
    // who wants to know whether a text was taken asks validateSubjectAltName or reads the value
    // back.
    enroller.SetSubjectAltName("DNS:kept");
    enroller.SetSubjectAltName("dns:dropped");
    EXPECT_EQ(enroller.GetSubjectAltName(), "DNS:kept");
}

TEST(CCertSCEPEnrollerTest, KeysAreAtLeast2048BitsAndSignaturesSha256)
{
    CCertSCEPEnroller enroller;
    EXPECT_EQ(enroller.GetKeySize(), 2048u);
    EXPECT_EQ(enroller.GetHashAlgorithm(), SCEP_HASH_SHA256);
    // 2048 bits is the floor as well as the default: asking for 1024 leaves 2048 in force, while
    // 4096 is kept as given.
    enroller.SetKeySize(1024);
    EXPECT_EQ(enroller.GetKeySize(), 2048u);
    enroller.SetKeySize(4096);
    EXPECT_EQ(enroller.GetKeySize(), 4096u);
}

TEST(CCertSCEPEnrollerTest, SubjectFromProfileAttributes)
{
    struct Row
    {
        std::vector<std::string> items;
        long lastRc;
        const char* subject;  // null: no subject
    };
    // Attribute names match in either case, and sp is another spelling of ST; two of them stay two
    // entries. The value starts after the first "=", so "CN=b=c" has the value "b=c". An item
    // without "=" leaves no subject at all (null), whereas one with "=" that is refused, such as
    // "C=USA" with its three-letter country, leaves an empty subject that still encodes.
    const Row rows[] = {
        {{"cn=alice"}, 0, "CN = alice"},
        {{"sp=Bavaria", "ST=Bavaria"}, 0, "ST = Bavaria, ST = Bavaria"},
        {{"CN=J\xC3\xBCrgen"}, 0, "CN = J\xC3\xBCrgen"},
        {{"E=x"}, CERTSCEPENROLLER_ERROR_UNKNOWN, ""},
        {{"UID=x"}, CERTSCEPENROLLER_ERROR_UNKNOWN, ""},
        {{"CN"}, CERTSCEPENROLLER_ERROR_UNKNOWN, nullptr},
        {{"CN="}, CERTSCEPENROLLER_ERROR_UNKNOWN, ""},
        {{"C=USA"}, CERTSCEPENROLLER_ERROR_UNKNOWN, ""},
        {{"O=a", "C=DE", "CN=b=c"}, 0, "O = a, C = DE, CN = b=c"},
    };
    for (const Row& row : rows) {
        CCertSCEPEnroller enroller;
        long rc = 0;
        // The status of the last item is what remains in rc; a refusal of an earlier item would
        // show in the subject text instead.
        for (const std::string& item : row.items) rc = enroller.AddDistNameAttribute(item);
        EXPECT_EQ(rc, row.lastRc) << row.items.front();
        std::vector<unsigned char> der;
        const long got = enroller.GetDistNameDER(der);
        // With no subject there is no DER to decode, so the row ends here. The empty-subject rows
        // go on, get a valid DER and compare with "".
        if (row.subject == nullptr) {
            EXPECT_EQ(got, CERTSCEPENROLLER_ERROR_NULL_POINTER);
            continue;
        }
        ASSERT_EQ(got, 0);
        EXPECT_EQ(OneLine(der), row.subject);
    }
}

TEST(CCertSCEPEnrollerTest, AttributeListsAndDer)
{
    CCertSCEPEnroller enroller;
    // A space after the comma is accepted, but spaces around "=" or before the comma make the list
    // fail. The DER read below holds one CN and one O, so nothing of the refused list is left in
    // the subject.
    EXPECT_EQ(enroller.AddDistNameAttributes(" CN = a , O=b"), CERTSCEPENROLLER_ERROR_UNKNOWN);
    EXPECT_EQ(enroller.AddDistNameAttributes("CN=a, O=b"), 0);
    std::vector<unsigned char> der;
    ASSERT_EQ(enroller.GetDistNameDER(der), 0);
    EXPECT_EQ(OneLine(der), "CN = a, O = b");
    EXPECT_EQ(enroller.SetDistNameDER({}), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    CCertSCEPEnroller copy;
    // A subject can be moved between enrollers as DER and comes back byte for byte. ClearDistName
    // then returns the copy to the state of having no subject, which is reported as a null pointer
    // error and not as an empty name.
    ASSERT_EQ(copy.SetDistNameDER(der), 0);
    std::vector<unsigned char> again;
    ASSERT_EQ(copy.GetDistNameDER(again), 0);
    EXPECT_EQ(again, der);
    copy.ClearDistName();
    EXPECT_EQ(copy.GetDistNameDER(again), CERTSCEPENROLLER_ERROR_NULL_POINTER);
}

TEST(CCertSCEPEnrollerTest, RequestTargetOfARequestLine)
{
    std::string target;
    EXPECT_EQ(CCertSCEPEnroller::convertHTTPtoRequest("GET /scep?operation=GetCACert&message=x HTTP/1.0\r\n\r\n", target), 0);
    EXPECT_EQ(target, "/scep?operation=GetCACert&message=x");
    EXPECT_EQ(CCertSCEPEnroller::convertHTTPtoRequest("GET http://ca/scep?x HTTP/1.0\r\n\r\n", target),
              CERTSCEPENROLLER_ERROR_MALFORMED_REQUEST);
    EXPECT_EQ(CCertSCEPEnroller::convertHTTPtoRequest("", target), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
}

TEST(CCertSCEPEnrollerTest, StepsOutOfTurnAreRefused)
{
    CCertSCEPEnroller enroller;
    ASSERT_EQ(enroller.Initialize("http://ca.example/scep"), 0);
    int32_t retry = 7;
    const unsigned char body[] = {0x30};
    // An empty body is refused as a bad parameter before retry is written, so the 7 survives. The
    // one-byte body below passes that check and fails because no request is outstanding yet.
    EXPECT_EQ(enroller.ProcessResponse(body, 0, "HTTP/1.0 200 OK\r\n\r\n", retry), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    EXPECT_EQ(retry, 7);
    EXPECT_EQ(enroller.ProcessResponse(body, 1, "HTTP/1.0 200 OK\r\n\r\n", retry), CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED);
    std::string target;
    ASSERT_EQ(enroller.GetRequestData(target), 0);
    EXPECT_EQ(target, "/scep?operation=GetCACert&message=CAIdentifier");
    EXPECT_EQ(enroller.GetState(), CCertSCEPEnroller::STATE_GETCACERT_SENT);
    // GetRequestData changes the state, it is not a mere getter: once the GetCACert request has
    // been handed out, asking again before its answer was processed is refused.
    EXPECT_EQ(enroller.GetRequestData(target), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    CCertSCEPEnroller uninitialised;
    EXPECT_EQ(uninitialised.SetProxy("proxy", 3128, "", ""), CERTSCEPENROLLER_ERROR_NOT_INITIALIZED);
}

// The caller's HTTP of the enroller: one exchange per request target, over the library's
// transport; the enroller's status.
long EnrollerStep(CCertSCEPEnroller& enroller, const std::string& url, int32_t& retry)
{
    // Taking the target already moves the enroller to a "sent" state. If the exchange below then
    // fails and -1 is returned, the same enroller cannot simply be stepped again, because
    // GetRequestData refuses while an answer is due.
    std::string target;
    const long rc = enroller.GetRequestData(target);
    if (rc != 0) return rc;
    ScepPeerPtr peer = scep_url_to_peer(url);
    http_reply_t reply;
    if (send_msg(peer.get(), &reply, "GET " + target + " HTTP/1.0\r\nContent-Length: 0\r\n\r\n") != SCEP_RESULT_SUCCESS)
        return -1;
    const std::string raw(reply.raw.begin(), reply.raw.end());
    // The enroller wants headers and body apart. The blank line's four bytes go with the headers,
    // so the body starts at split + 4; a reply without a blank line counts as a failed exchange.
    const size_t split = raw.find("\r\n\r\n");
    if (split == std::string::npos) return -1;
    const std::string body = raw.substr(split + 4);
    return enroller.ProcessResponse(reinterpret_cast<const unsigned char*>(body.data()),
                                    static_cast<uint32_t>(body.size()), raw.substr(0, split + 4), retry);
}

// Steps the enrollment to its end (at most four exchanges); the last status.
long EnrollUntilIssued(CCertSCEPEnroller& enroller, const std::string& url)
{
    int32_t retry = 0;
    long rc = 0;
    // A plain enrollment takes two exchanges, GetCACert and then the certificate request. The
    // bound of four keeps an enroller that reports success without advancing from looping for
    // ever; in that case 0 is returned although nothing was issued, so callers check the
    // certificate as well.
    for (int steps = 0; steps < 4 && rc == 0 && enroller.GetState() != CCertSCEPEnroller::STATE_ISSUED; ++steps)
        rc = EnrollerStep(enroller, url, retry);
    return rc;
}

// The GetCACert answer of a CA that sends its certificate alone.
long HandCACertificate(CCertSCEPEnroller& enroller, X509* ca)
{
    std::string target;
    // The target is thrown away, as no network is involved, but the call is needed: it puts the
    // enroller into the state in which it accepts a GetCACert answer.
    if (enroller.GetRequestData(target) != 0) return -1;
    const int length = i2d_X509(ca, nullptr);
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* p = der.data();
    // The first i2d_X509 call measured the length; this one writes and moves p to the end, which
    // is why der.data() is passed on below and not p.
    i2d_X509(ca, &p);
    int32_t retry = 0;
    return enroller.ProcessResponse(der.data(), static_cast<uint32_t>(der.size()),
                                    "HTTP/1.0 200 OK\r\nContent-Type: application/x-x509-ca-cert\r\n\r\n", retry);
}

// A certificate for key signed by issuer, with the extensions of an OpenSSL configuration.
X509Ptr MakeCert(const char* subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const char* keyUsage,
                 const char* extKeyUsage, const char* basicConstraints, long serial)
{
    // The section name "x" has to be the same here and in scep_x509_create, or the extensions
    // would not be found.
    ConfPtr conf = create_ext_nconf("x", keyUsage, extKeyUsage, basicConstraints, nullptr, nullptr);
    Asn1StringPtr number = scep_x509_int_create(serial);
    X509NamePtr name = scep_x509_name_create(subject);
    X509Ptr cert = scep_x509_create(number.get(), name.get(), key, 86400, nullptr, conf.get(), "x");
    EXPECT_TRUE(cert);
    // A null issuer makes the certificate its own issuer, so issuerKey must then be the
    // certificate's own key, as it is for the two roots.
    EXPECT_EQ(scep_x509_sign_cert(cert.get(), issuer != nullptr ? issuer : cert.get(), issuerKey, SCEP_HASH_SHA256),
              SCEP_RESULT_SUCCESS);
    return cert;
}

std::string Pem(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

TEST(CCertSCEPEnrollerPinningTest, FingerprintsOfTheCACertificate)
{
    const sceptest::Authority ca = sceptest::MakeAuthority("Pinned CA");
    const std::string sha256 = scep_cert_fingerprint(ca.cert.get(), SCEP_HASH_SHA256);
    const std::string sha1 = scep_cert_fingerprint(ca.cert.get(), SCEP_HASH_SHA1);
    const std::string md5 = scep_cert_fingerprint(ca.cert.get(), SCEP_HASH_MD5);
    std::string lowerColons;
    // Turns the plain upper-case hex into the common display form, for example "AB12" into
    // "ab:12", to show that case and colons do not matter when fingerprints are compared.
    for (size_t i = 0; i < sha256.size(); i += 2) {
        if (!lowerColons.empty()) lowerColons += ":";
        for (char c : sha256.substr(i, 2)) lowerColons += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string wrong = sha256;
    // One changed digit is enough for another fingerprint. Swapping to "B" when the digit is "A",
    // and to "A" otherwise, makes sure it really differs.
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    struct Row
    {
        const char* what;
        std::string fingerprint;
        long rc;
    };
    // The MD5 row holds the certificate's true digest and is still refused. The leading part is 20
    // hex digits, 10 bytes, so a prefix match does not count. With neither fingerprint nor trust
    // anchor the CA is refused, not taken unpinned.
    const Row rows[] = {
        {"SHA-256", sha256, 0},
        {"SHA-256, lower case with colons", lowerColons, 0},
        {"SHA-1, accepted with a warning", sha1, 0},
        {"MD5 identifies nothing", md5, CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {"another certificate's", wrong, CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {"a leading part", sha256.substr(0, 20), CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {"none, and no trust anchor", "", CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CCertSCEPEnroller enroller;
        ASSERT_EQ(enroller.Initialize("http://ca.example/scep"), 0);
        enroller.SetCAFingerprint(row.fingerprint);
        EXPECT_EQ(HandCACertificate(enroller, ca.cert.get()), row.rc);
        // A mismatch does not advance the enroller: it stays where it was after sending GetCACert,
        // so no certificate request can follow to an unpinned CA.
        EXPECT_EQ(enroller.GetState(), row.rc == 0 ? CCertSCEPEnroller::STATE_CACERT_KNOWN
                                                   : CCertSCEPEnroller::STATE_GETCACERT_SENT);
    }
}

TEST(CCertSCEPEnrollerPinningTest, TrustAnchorChainsAtSecurityLevelTwoOfIssuingCAs)
{
    ASSERT_EQ(scep_init(), SCEP_RESULT_SUCCESS);
    EvpPkeyPtr rootKey = sceptest::SharedKey(0);
    EvpPkeyPtr caKey = sceptest::SharedKey(2);
    // OpenSSL's security level 2 asks for 112 bits of strength, which for RSA means 2048 bits. A
    // 1024-bit key gives about 80, so a chain ending in this root fails although its signatures
    // are correct.
    EvpPkeyPtr weakKey(EVP_RSA_gen(1024));
    ASSERT_TRUE(weakKey);
    const char* caUsage = "keyCertSign,cRLSign,digitalSignature";
    X509Ptr root = MakeCert("/O=Test/CN=Root", rootKey.get(), nullptr, rootKey.get(), caUsage, nullptr, "CA:TRUE", 1);
    X509Ptr weakRoot = MakeCert("/O=Test/CN=Weak Root", weakKey.get(), nullptr, weakKey.get(), caUsage, nullptr, "CA:TRUE", 2);
    // The certificates below share subject and key with this one and vary one property at a time:
    // the weak issuer, the extended key usage or the CA flag. A refusal can thus be traced to that
    // property.
    X509Ptr issuing = MakeCert("/O=Test/CN=Issuing", caKey.get(), root.get(), rootKey.get(), caUsage, nullptr, "CA:TRUE", 3);
    X509Ptr underWeak =
        MakeCert("/O=Test/CN=Issuing", caKey.get(), weakRoot.get(), weakKey.get(), caUsage, nullptr, "CA:TRUE", 4);
    X509Ptr serverOnly = MakeCert("/O=Test/CN=Issuing", caKey.get(), root.get(), rootKey.get(), caUsage, "serverAuth",
                                  "CA:TRUE", 5);
    X509Ptr notCa = MakeCert("/O=Test/CN=Issuing", caKey.get(), root.get(), rootKey.get(), caUsage, nullptr, "CA:FALSE", 6);
    struct Row
    {
        const char* what;
        X509* presented;
        X509* anchor;
        long rc;
    };
    const Row rows[] = {
        {"issued by the anchor", issuing.get(), root.get(), 0},
        {"the anchor itself", root.get(), root.get(), 0},
        {"anchor with a 1024-bit key", underWeak.get(), weakRoot.get(), CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {"CA only for server certificates", serverOnly.get(), root.get(), CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {"another anchor", issuing.get(), weakRoot.get(), CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CCertSCEPEnroller enroller;
        ASSERT_EQ(enroller.Initialize("http://ca.example/scep"), 0);
        // No fingerprint is set, so the outcome rests on the chain to the anchor alone.
        ASSERT_EQ(enroller.SetCATrustAnchors(Pem(row.anchor)), 0);
        EXPECT_EQ(HandCACertificate(enroller, row.presented), row.rc);
    }
    // A certificate that is no CA is not taken as the CA at all.
    CCertSCEPEnroller enroller;
    ASSERT_EQ(enroller.Initialize("http://ca.example/scep"), 0);
    ASSERT_EQ(enroller.SetCATrustAnchors(Pem(root.get())), 0);
    EXPECT_NE(HandCACertificate(enroller, notCa.get()), 0);
}

class CCertSCEPEnrollerFlowTest : public ::testing::Test
{
protected:
    // Runs the enrollment to its end; the last status.
    long Enroll(CCertSCEPEnroller& enroller)
    {
        return EnrollUntilIssued(enroller, m_server.Url());
    }
    // ASSERT_EQ needs a function that returns void, hence no status here. A failed assertion ends
    // this helper and not the test that called it.
    void Prepare(CCertSCEPEnroller& enroller)
    {
        ASSERT_EQ(enroller.Initialize(m_server.Url()), 0);
        enroller.SetCAFingerprint(scep_cert_fingerprint(m_ca.cert.get(), SCEP_HASH_SHA256));
        enroller.SetChallengePW("pw");
        ASSERT_EQ(enroller.AddDistNameAttribute("CN", "flow"), 0);
    }
    static X509ReqPtr P10Of(const sceptest::SeenRequest& seen)
    {
        const unsigned char* p = seen.p10.data();
        return X509ReqPtr(d2i_X509_REQ(nullptr, &p, static_cast<long>(seen.p10.size())));
    }

    // Members are built in the order they are declared, and the server is built from the
    // authority, so m_ca has to stay first.
    sceptest::Authority m_ca = sceptest::MakeAuthority("Flow CA");
    sceptest::ScepTestServer m_server{m_ca};
};

TEST_F(CCertSCEPEnrollerFlowTest, KeySizeAndDigestAreThoseOfTheRequestSent)
{
    struct Row
    {
        int32_t configured;
        int bits;
    };
    // 0 means that SetKeySize is not called, which tests the default. 1024 is raised to 2048 in
    // the request itself, not just in the getter, and 3072 goes through unchanged.
    const Row rows[] = {{0, 2048}, {1024, 2048}, {3072, 3072}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.configured);
        // A server for each row keeps the record of requests apart. One entry is expected after a
        // whole enrollment, so the GetCACert exchange is not among those recorded.
        sceptest::ScepTestServer server(m_ca);
        CCertSCEPEnroller enroller;
        ASSERT_EQ(enroller.Initialize(server.Url()), 0);
        enroller.SetCAFingerprint(scep_cert_fingerprint(m_ca.cert.get(), SCEP_HASH_SHA256));
        ASSERT_EQ(enroller.AddDistNameAttribute("CN", "sized"), 0);
        if (row.configured != 0) enroller.SetKeySize(row.configured);
        ASSERT_EQ(EnrollUntilIssued(enroller, server.Url()), 0);
        const std::vector<sceptest::SeenRequest> seen = server.Requests();
        ASSERT_EQ(seen.size(), 1u);
        X509ReqPtr p10 = P10Of(seen[0]);
        ASSERT_TRUE(p10);
        EVP_PKEY* key = X509_REQ_get0_pubkey(p10.get());
        EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
        EXPECT_EQ(EVP_PKEY_get_bits(key), row.bits);
        EXPECT_EQ(X509_REQ_get_signature_nid(p10.get()), NID_sha256WithRSAEncryption);
        // The request has to verify with the key it carries, which proves that the enroller holds
        // the private key, and the issued certificate has to carry that same key.
        EXPECT_EQ(X509_REQ_verify(p10.get(), key), 1);
        EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(enroller.GetIssuedCertificate()), key), 1);
        // An empty challenge password is sent as "none".
        const int index = X509_REQ_get_attr_by_NID(p10.get(), NID_pkcs9_challengePassword, -1);
        ASSERT_GE(index, 0);
        const ASN1_STRING* pw = X509_ATTRIBUTE_get0_type(X509_REQ_get_attr(p10.get(), index), 0)->value.asn1_string;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(pw)),
                              static_cast<size_t>(ASN1_STRING_length(pw))),
                  "none");
    }
}

TEST_F(CCertSCEPEnrollerFlowTest, EnvelopeIsAesWhenTheCAOffersIt)
{
    struct Row
    {
        const char* what;
        const char* caps;
        bool askedByEnroller;  // getCACerts asks; else the caller hands the bits over
        int cipherNid;
    };
    // The first row offers both ciphers and shows that AES wins over triple DES; the second has
    // another order of lines and no POST, so neither affects the choice.
    const Row rows[] = {
        {"AES offered, asked by the enroller", "POSTPKIOperation\nSHA-256\nAES\nDES3\n", true, NID_aes_128_cbc},
        {"AES offered, asked by the caller", "AES\nSHA-256\n", false, NID_aes_128_cbc},
        {"only triple DES", "POSTPKIOperation\nSHA-256\nDES3\n", true, NID_des_ede3_cbc},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sceptest::ScepTestServer server(m_ca);
        server.SetCaps(row.caps);
        CCertSCEPEnroller enroller;
        ASSERT_EQ(enroller.Initialize(server.Url()), 0);
        enroller.SetCAFingerprint(scep_cert_fingerprint(m_ca.cert.get(), SCEP_HASH_SHA256));
        ASSERT_EQ(enroller.AddDistNameAttribute("CN", "enveloped"), 0);
        // The capabilities must be known before the certificate request is built, since its
        // envelope is encrypted with the cipher they select. getCACerts fetches them along with
        // the CA's certificates; the other branch supplies the bits alone and leaves GetCACert to
        // the steps below.
        if (row.askedByEnroller) {
            ASSERT_EQ(enroller.getCACerts(), 0);
        } else {
            enroller.SetCACapabilities(scep_GetCaps_parse_caps_str(row.caps));
        }
        ASSERT_EQ(EnrollUntilIssued(enroller, server.Url()), 0);
        const std::vector<sceptest::SeenRequest> seen = server.Requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].contentCipherNid, row.cipherNid);
        // The enroller's caller sends GET requests, even to a CA that takes POST.
        EXPECT_EQ(seen[0].method, "GET");
    }
}

TEST_F(CCertSCEPEnrollerFlowTest, FailureFromTheCAIsToldFromAnUnreadableReply)
{
    m_server.Script({sceptest::ServerAnswer::FAILURE});
    m_server.SetFailInfo(2);
    CCertSCEPEnroller refused;
    Prepare(refused);
    // A refusal by the CA and a reply that cannot be trusted give the same status. What tells them
    // apart is the last PKI status and fail info: the CA's values in the first case, -1 for both
    // in the second.
    EXPECT_EQ(Enroll(refused), CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED);
    EXPECT_EQ(refused.GetLastPkiStatus(), SCEP_PKISTATUS_FAILURE);
    EXPECT_EQ(refused.GetLastFailInfo(), 2);
    EXPECT_EQ(refused.GetIssuedCertificate(), nullptr);

    // A reply signed by another authority is not read at all.
    const sceptest::Authority impostor = sceptest::MakeAuthority("Impostor CA", 4);
    m_server.Script({sceptest::ServerAnswer::FAILURE});
    m_server.SetReplySigner(&impostor);
    CCertSCEPEnroller fooled;
    Prepare(fooled);
    EXPECT_EQ(Enroll(fooled), CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED);
    EXPECT_EQ(fooled.GetLastPkiStatus(), -1);
    EXPECT_EQ(fooled.GetLastFailInfo(), -1);
    EXPECT_EQ(fooled.GetIssuedCertificate(), nullptr);
}

TEST_F(CCertSCEPEnrollerFlowTest, PendingIsRefusedAndTheRequestStaysSent)
{
    m_server.Script({sceptest::ServerAnswer::PENDING});
    CCertSCEPEnroller enroller;
    Prepare(enroller);
    int32_t retry = 0;
    // The scripted PENDING does not touch this first exchange, which fetches the CA certificate;
    // it answers the certificate request of the second step.
    ASSERT_EQ(EnrollerStep(enroller, m_server.Url(), retry), 0);
    ASSERT_EQ(enroller.GetState(), CCertSCEPEnroller::STATE_CACERT_KNOWN);
    // The request goes out and the CA answers PENDING, which this system does not poll for.
    EXPECT_EQ(EnrollerStep(enroller, m_server.Url(), retry), CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED);
    EXPECT_EQ(enroller.GetState(), CCertSCEPEnroller::STATE_CERT_REQUEST_SENT);
    EXPECT_EQ(retry, -1);
    EXPECT_EQ(enroller.GetLastPkiStatus(), SCEP_PKISTATUS_PENDING);
    EXPECT_EQ(enroller.GetIssuedCertificate(), nullptr);
    // Nothing to send while the request stands; no GetCertInitial follows.
    std::string target;
    EXPECT_EQ(enroller.GetRequestData(target), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    EXPECT_EQ(enroller.GetState(), CCertSCEPEnroller::STATE_CERT_REQUEST_SENT);
    EXPECT_EQ(m_server.RequestCount(), 1u);
}

TEST(CCertSCEPEnrollerTest, ProxyGivesARequestWithoutATarget)
{
    CCertSCEPEnroller enroller;
    ASSERT_EQ(enroller.Initialize("http://ca.example/scep"), 0);
    ASSERT_EQ(enroller.SetProxy("proxy.example", 3128, "", ""), 0);
    // A non-empty start value shows that a failed call clears the target, so a caller cannot send
    // an old one by mistake. The state moves on to "sent" despite the error.
    std::string target = "stale";
    // The request names the CA in absolute form: no token of it begins with "/".
    EXPECT_EQ(enroller.GetRequestData(target), CERTSCEPENROLLER_ERROR_MALFORMED_REQUEST);
    EXPECT_EQ(target, "");
    EXPECT_EQ(enroller.GetState(), CCertSCEPEnroller::STATE_GETCACERT_SENT);
}

// Each request of getCACerts has a time-out of its own: a CA that never answers the
// capabilities request still gets the certificates' request, and one that answers it is
// enrolled with.
TEST_F(CCertSCEPEnrollerFlowTest, CASilentOnItsCapabilitiesIsStillAskedForItsCertificates)
{
    m_server.SetCapsSilent();
    scep_transport_limits_set(200, 0);
    struct Restore
    {
        // The transport limits outlive the test, so they must be reset for the tests that follow.
        // A destructor does it because a failing ASSERT leaves the test by a return.
        ~Restore() { scep_transport_limits_set(0, 0); }
    } restore;
    CCertSCEPEnroller enroller;
    Prepare(enroller);
    EXPECT_EQ(enroller.getCACerts(), 0);
    EXPECT_EQ(m_server.Operations(), (std::vector<std::string>{"GetCACaps", "GetCACert"}));
    std::string fingerprint;
    EXPECT_EQ(enroller.GetCAFingerprint(fingerprint), 0);
    // The enroller reports the SHA-1 fingerprint even though it was pinned by SHA-256 in Prepare,
    // so the value read back cannot be compared with the one that was set.
    EXPECT_EQ(fingerprint, scep_cert_fingerprint(m_ca.cert.get(), SCEP_HASH_SHA1));
    EXPECT_EQ(Enroll(enroller), 0);
    EXPECT_NE(enroller.GetIssuedCertificate(), nullptr);
}

// A CA that takes every connection and never answers: getCACerts fails once both requests
// had their time.
TEST(CCertSCEPEnrollerTest, SilentCAIsAskedBothRequestsAndFails)
{
    looptest::SilentListener ca;
    ASSERT_NE(ca.port, 0);
    scep_transport_limits_set(200, 0);
    struct Restore
    {
        ~Restore() { scep_transport_limits_set(0, 0); }
    } restore;
    CCertSCEPEnroller enroller;
    ASSERT_EQ(enroller.Initialize("http://127.0.0.1:" + std::to_string(ca.port) + "/scep"), 0);
    EXPECT_EQ(enroller.getCACerts(), CERTSCEPENROLLER_ERROR_UNEXPECTED);
    // The connections it made wait in the listener's queue.
    ASSERT_EQ(::fcntl(ca.fd(), F_SETFL, O_NONBLOCK), 0);
    int connections = 0;
    // Connections the client has given up are still handed out by accept, so they can be counted
    // afterwards. Two stand for the capabilities and the certificates; one would mean that the
    // first time-out ended the whole fetch.
    for (int fd; (fd = ::accept(ca.fd(), nullptr, nullptr)) >= 0; ++connections) ::close(fd);
    EXPECT_EQ(connections, 2);
}

TEST(EnrollStatusCodesTest, NamesOfTheEnrollerCodes)
{
    // Where long has 64 bits these values are positive, 0xFE3E000A being 4265476106, so a failure
    // is recognised by comparing with 0 and not by its sign.
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED, static_cast<long>(0xFE3E000A));
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH, static_cast<long>(0xFE3E000F));
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_UNKNOWN, static_cast<long>(0xFE3E0010));
}

}  // namespace
