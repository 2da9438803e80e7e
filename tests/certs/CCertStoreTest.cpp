// The store base: confirm-reason bits to texts and status codes and back, the log lines
// of a verification's reasons, criteria comparison, and client-certificate matching of a
// profile's CertificateMatch section against a folder of candidates (full matches first,
// then those without a usage extension), by acceptable issuers, and by thumbprint.
#include "certs/PemStoreTestSupport.h"

#include <cstring>

#include "certs/CCertDistName.h"
#include "certs/CCertNameList.h"
#include "certs/CertStatusCodes.h"
#include "prefs/CertificateMatch.h"
#include "prefs/HostInitSettings.h"
#include "prefs/XmlParser.h"
#include "prefs/XmlProfMgr.h"
#include "platform/OpenSSLPtr.h"

namespace {

using pemstoretest::OwnedCerts;
using pemstoretest::PemStoreTest;

// The texts must equal the store's messages character for character, since whole lists are
// compared and the log test searches for them inside a message.
const char* const EXPIRED_TEXT = "Certificate has expired.";
const char* const FIPS_TEXT = "Certificate is not compliant with FIPS policy.";
const char* const NAME_TEXT = "Certificate does not match the server name.";
const char* const UNTRUSTED_TEXT = "Certificate is from an untrusted source.";
const char* const PIN_TEXT = "Certificate pin verification failed.";
const char* const DATE_TEXT = "Certificate has an invalid date.";
const char* const REVOKED_TEXT = "Certificate has been revoked.";
const char* const MALFORMED_TEXT = "Certificate is malformed.";

TEST(CCertStoreReasons, ReasonsGiveTextsInBitOrderAndOneStatus)
{
    // Texts come from all the bits set, lowest bit first, while the status comes from a single bit
    // picked by a precedence that is not numeric. For example 0x104 is 0x4 (expired) plus 0x100
    // (FIPS): both texts are returned, but the status is the FIPS one. In 0xC0 the lower bit 0x40
    // (revoked) wins over 0x80 (malformed), while in 0x20010 the higher bit 0x20000 (pin) wins
    // over 0x10 (untrusted). The last row is a bit with no status of its own, which falls back to
    // the general failure.
    const struct {
        unsigned int reasons;
        std::list<std::string> texts;
        long status;
    } cases[] = {
        {0, {}, 0},
        {0x1, {}, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER},
        {0x104, {EXPIRED_TEXT, FIPS_TEXT}, CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT},
        {0x1000, {}, CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED},
        // Bits without a text are passed over; the texts after them still come.
        {0x104 | 0x1000 | 0x20000, {EXPIRED_TEXT, FIPS_TEXT, PIN_TEXT}, CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT},
        {0x2000 | 0x10, {UNTRUSTED_TEXT}, CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED},
        {0x200, {DATE_TEXT}, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED},
        {0x202, {NAME_TEXT, DATE_TEXT}, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER},
        {0xC0, {REVOKED_TEXT, MALFORMED_TEXT}, CERTIFICATE_ERROR_VERIFY_REVOKED},
        {0x80 | 0x20000, {MALFORMED_TEXT, PIN_TEXT}, CERTIFICATE_ERROR_VERIFY_MALFORMED},
        {0x20010, {UNTRUSTED_TEXT, PIN_TEXT}, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
        {0x4000 | 0x8000 | 0x10000, {}, CERTIFICATE_ERROR_VERIFY_SIGNATURE},
        {0x8000 | 0x10000, {}, CERTIFICATE_ERROR_VERIFY_INVALID_NAME},
        {0x10000 | 0x800000,
         {"Certificate cannot be verified, currently OCSP client cannot validate the certificate for revocation."},
         CERTIFICATE_ERROR_VERIFY_INVALID_POLICY},
        {0x400 | 0x1000, {"Certificate is explicitly distrusted."}, CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED},
        {0x1000000, {}, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CCertStore::GetConfirmReasonStrings(c.reasons, false), c.texts) << std::hex << c.reasons;
        EXPECT_EQ(CCertStore::GetStatusCodeFromConfirmReasons(c.reasons), c.status) << std::hex << c.reasons;
    }
    // The bits are 0x4, 0x100, 0x1000, 0x2000 and 0x20000. The general function would also list
    // the expired and pin texts; this one must return the FIPS text alone.
    EXPECT_EQ(CCertStore::GetFIPSReasonStrings(0x3104 | 0x20000), std::list<std::string>{FIPS_TEXT});
}

class CCertStoreLogTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to run before the log is started. The tests of this class then
        // search what was captured with logged and entriesWithId.
        CapturedLogTest::SetUp();
        startLog();
    }
};

TEST_F(CCertStoreLogTest, StatusCodesGiveTheirReasonBit)
{
    // Several statuses share one bit, so going from status to bit and back can lose detail.
    // CERTIFICATE_ERROR_VERIFY_NAME_FAILED and CERTIFICATE_ERROR_VERIFY_SAN_NOT_FOUND both become
    // 0x2, and the test above turns 0x202 into the ask-user status, which is neither of them.
    const struct {
        long status;
        unsigned int bit;
    } cases[] = {
        {0, 0},
        {CERTIFICATE_ERROR_VERIFY_NAME_FAILED, 0x2},
        {CERTIFICATE_ERROR_VERIFY_SAN_NOT_FOUND, 0x2},
        {CERTIFICATE_ERROR_EXPIRED, 0x4},
        {CERTIFICATE_ERROR_NOT_VALID_YET, 0x8},
        {CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER, 0x10},
        {CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED, 0x10},
        {CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, 0x10},
        {CERTIFICATE_ERROR_BUILD_CHAIN_FAILED, 0x10},
        {CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED, 0x20},
        {CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND, 0x20},
        {CERTIFICATE_ERROR_VERIFY_REVOKED, 0x40},
        {CERTIFICATE_ERROR_VERIFY_MALFORMED, 0x80},
        {CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT, 0x100},
        {CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO, 0x800},
        {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, 0x20000},
        {CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT, 0x40000},
        {CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND, 0x80000},
        {CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR, 0x100000},
        {CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL, 0x200000},
        {CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR, 0x400000},
        {CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR, 0x800000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CCertStore::GetConfirmReasonFromStatusCode(c.status), c.bit) << std::hex << c.status;
    }
    // This has to be checked before the next call, because that call adds the very message whose
    // absence proves that every status in the table has a mapping.
    EXPECT_FALSE(logged("unhandled status code conversion"));
    // A status without a mapping still gives a nonzero reason, 0x1, so a failure is never turned
    // into "no reasons".
    EXPECT_EQ(CCertStore::GetConfirmReasonFromStatusCode(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED), 0x1U);
    EXPECT_TRUE(logged("unhandled status code conversion"));
}

TEST_F(CCertStoreLogTest, VerificationReasonsAreLoggedAsOneMessage)
{
    // A verification without reasons is logged too, under its own message id; 6202 is kept for
    // failures.
    CCertStore::LogConfirmReasonStrings(0, false);
    ASSERT_EQ(entriesWithId(6203).size(), 1U);
    // 0x6 is the name bit 0x2 plus the expired bit 0x4, while 0x1000 has no text.
    CCertStore::LogConfirmReasonStrings(0x6 | 0x1000, false);
    const auto failed = entriesWithId(6202);
    ASSERT_EQ(failed.size(), 1U);
    // The two texts are searched as one unbroken run, each led by a tab and ended by a newline.
    // That fixes their order and shows that they share one message.
    EXPECT_NE(failed[0].text.find(std::string("\t") + NAME_TEXT + "\n\t" + EXPIRED_TEXT + "\n"), std::string::npos)
        << failed[0].text;
}

TEST(CCertStoreCompare, CriteriaDecideOnlyWhatTheyHold)
{
    // The braces zero the record, so fields left alone are empty strings and the copied ones stay
    // terminated.
    CERT_ENTRY candidate{};
    std::strcpy(candidate.commonName, "Alice");
    std::strcpy(candidate.subject, "CN=Alice, O=Example");
    // Only three bytes are given; the rest of the 20 are zero.
    candidate.serialHash = CERT_HASH{HASH_ALG_SHA1, 20, {1, 2, 3}};

    // Each case starts from a blank record and fills one field, so its result depends on that
    // field alone.
    auto criteria = [] { return CERT_ENTRY{}; };
    // A hash criterion decides only when algorithm and length agree with the candidate's. The
    // bytes {9} exclude the candidate as SHA-1 with length 20, but the same bytes marked SHA-256,
    // or given length 16, cannot be compared and are passed over, so the record matches. Names are
    // compared whole and with case: "Ali" and "alice" both fail against "Alice".
    const struct {
        const char* name;
        CERT_ENTRY entry;
        bool matches;
    } cases[] = {
        {"empty", criteria(), true},
        {"same hash", [&] { auto e = criteria(); e.serialHash = candidate.serialHash; return e; }(), true},
        {"other hash bytes", [&] { auto e = criteria(); e.serialHash = CERT_HASH{HASH_ALG_SHA1, 20, {9}}; return e; }(),
         false},
        {"other hash algorithm", [&] { auto e = criteria(); e.serialHash = CERT_HASH{HASH_ALG_SHA256, 20, {9}}; return e; }(),
         true},
        {"other hash length", [&] { auto e = criteria(); e.serialHash = CERT_HASH{HASH_ALG_SHA1, 16, {9}}; return e; }(),
         true},
        {"common name", [&] { auto e = criteria(); std::strcpy(e.commonName, "Alice"); return e; }(), true},
        {"common name case", [&] { auto e = criteria(); std::strcpy(e.commonName, "alice"); return e; }(), false},
        {"common name prefix", [&] { auto e = criteria(); std::strcpy(e.commonName, "Ali"); return e; }(), false},
        {"subject", [&] { auto e = criteria(); std::strcpy(e.subject, "CN=Alice, O=Example"); return e; }(), true},
        {"other subject", [&] { auto e = criteria(); std::strcpy(e.subject, "CN=Bob"); return e; }(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CCertStore::compareCertEntry(c.entry, candidate), c.matches) << c.name;
    }
    EXPECT_TRUE(CCertStore::compareCertHash(candidate.serialHash, candidate.serialHash));
    CERT_HASH shorter = candidate.serialHash;
    // The bytes are the same and only the length differs, 19 against 20. Called directly,
    // compareCertHash answers false for this, whereas compareCertEntry treats differing lengths as
    // no criterion at all.
    shorter.length = 19;
    EXPECT_FALSE(CCertStore::compareCertHash(candidate.serialHash, shorter));
}

// The criteria the connection manager copies from a profile's CertificateMatch section.
CERT_ENTRY criteriaFromProfile(const std::string& section)
{
    // The parser fills this reader, which must outlive it; the finished settings are then moved
    // out of the reader below.
    XmlProfMgr reader;
    XmlParser parser(&reader);
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportProfile><ClientInitialization>"
                            "<CertificateMatch>" +
                            section + "</CertificateMatch></ClientInitialization></QuellaportProfile>";
    EXPECT_EQ(parser.parseXml(xml), 0);
    std::unique_ptr<HostInitSettings> settings = reader.takeHostInitSettings();
    CERT_ENTRY entry{};
    // The pointer leads into settings, so settings has to stay alive until the last field has been
    // copied.
    const CertificateMatch* match = settings ? settings->getCertificateMatch() : nullptr;
    // A failed check does not stop the function. The caller then gets a blank record that matches
    // every candidate, so its own comparison is likely to fail as well.
    EXPECT_NE(match, nullptr) << section;
    if (match != nullptr) {
        // The record was zeroed and each copy stops one byte short of the field, so the strings
        // stay terminated. A longer rule is cut without notice here, the case that
        // CriteriaRuleThatFillsItsFieldIsRefused covers.
        std::strncpy(entry.keyUsage, match->getFormattedMatchKey().c_str(), sizeof entry.keyUsage - 1);
        std::strncpy(entry.extKeyUsage, match->getFormattedExtendedMatchKey().c_str(), sizeof entry.extKeyUsage - 1);
        std::strncpy(entry.distName, match->getFormattedDistinguishedName().c_str(), sizeof entry.distName - 1);
        entry.matchOnlyCertsWithKU = match->isMatchOnlyCertsWithKU();
        entry.matchOnlyCertsWithEKU = match->isMatchOnlyCertsWithEKU();
    }
    return entry;
}

TEST_F(PemStoreTest, ProfileCertificateMatchOrdersFullMatchesFirst)
{
    // Candidates: two full matches for digitalSignature + clientAuth, three without one of
    // the extensions, one whose extended key usage is only IKE.
    const char* const fixtures[] = {"eku_client", "eku_none", "eku_server", "ku_sig", "eku_ike", "ku_sig_agree"};
    for (const char* name : fixtures) PutClient(CERT_STORE_PEM_USER, name, std::string(name) + ".pem");
    auto store = Open(CERT_STORE_PEM_USER);
    OwnedCerts enumerated;
    ASSERT_EQ(store->Enumerate(CERT_TYPE_CLIENT, enumerated.certs), 0);
    // The expected lists are derived from the order the store really reports, so the test does not
    // depend on how the folder is listed.
    const std::vector<std::string> order = enumerated.Names();

    const std::string usages = "<KeyUsage><MatchKey>Digital_Signature</MatchKey></KeyUsage>"
                               "<ExtendedKeyUsage><ExtendedMatchKey>ClientAuth</ExtendedMatchKey></ExtendedKeyUsage>";
    // With both switches on, a candidate that lacks either extension is dropped instead of being
    // placed after the full matches.
    const std::string onlyWith = "<MatchOnlyCertsWithKU>true</MatchOnlyCertsWithKU>"
                                 "<MatchOnlyCertsWithEKU>true</MatchOnlyCertsWithEKU>";
    // With the wildcard enabled the pattern need only occur within the name, so "server" finds
    // server.example.com. None of the partial candidates' names contains it, so their expected set
    // is empty.
    const std::string serverDn = "<DistinguishedName><DistinguishedNameDefinition Wildcard=\"Enabled\">"
                                 "<Name>CN</Name><Pattern>server</Pattern></DistinguishedNameDefinition>"
                                 "</DistinguishedName>";
    // A missing extension makes a candidate partial, but one that is present without the wanted
    // usage rules it out. That is why the IKE-only certificate is in neither set.
    const std::set<std::string> full = {"client.example.com", "server.example.com"};
    const std::set<std::string> partial = {"bare.example.com", "kusig.example.com", "kusigagree.example.com"};
    const struct {
        const char* name;
        std::string section;
        std::set<std::string> full;
        std::set<std::string> partial;
    } cases[] = {
        {"usages", usages, full, partial},
        {"only certificates with the extensions", usages + onlyWith, full, {}},
        {"usages and a name", usages + serverDn, {"server.example.com"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CERT_ENTRY criteria = criteriaFromProfile(c.section);
        // Expected: the full matches in reverse enumeration order, then the partial ones in
        // enumeration order.
        std::vector<std::string> expected;
        // If the store listed client, bare, server, the result would be server, client, bare: full
        // matches backwards, then partial ones forwards.
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            if (c.full.count(*it) != 0) expected.push_back(*it);
        }
        for (const std::string& name : order) {
            if (c.partial.count(name) != 0) expected.push_back(name);
        }
        OwnedCerts matched;
        // A null issuer list means that issuers are not considered.
        ASSERT_EQ(store->GetCertificates(&criteria, nullptr, matched.certs), 0);
        EXPECT_EQ(matched.Names(), expected);

        CCertificate* first = nullptr;
        // Opening a single certificate must give the head of the list that GetCertificates returns
        // for the same criteria. The caller owns the result, hence the unique_ptr below.
        ASSERT_EQ(store->OpenCertificate(&criteria, first), 0);
        std::unique_ptr<CCertificate> held(first);
        std::list<std::string> names;
        first->GetCNList(names);
        EXPECT_EQ(names.front(), expected.front());
    }
    // The log collects lines from all the cases, so these checks show that each message was
    // written at some point, not by which case.
    EXPECT_TRUE(logged("Ignoring client certificate because it does not contain the required EKU extension."));
    EXPECT_TRUE(logged("Ignoring client certificate because it does not have KU extension."));
    EXPECT_TRUE(logged("Certificate does not match criteria: "));

    // Empty criteria take every candidate, in reverse enumeration order.
    const CERT_ENTRY empty{};
    OwnedCerts all;
    ASSERT_EQ(store->GetCertificates(&empty, nullptr, all.certs), 0);
    EXPECT_EQ(all.Names(), std::vector<std::string>(order.rbegin(), order.rend()));
    // Criteria and issuers may each be null, but not both. AcceptableIssuersSelectByTheChain
    // passes null criteria with an issuer list and succeeds.
    EXPECT_EQ(store->GetCertificates(nullptr, nullptr, all.certs), CERTSTORE_ERROR_BAD_PARAMETER);
}

// A rule cut to fit its field would lose its last conditions and match certificates it
// was written to exclude: a rule that fills the field is refused, one that fits is used.
TEST_F(PemStoreTest, CriteriaRuleThatFillsItsFieldIsRefused)
{
    PutClient(CERT_STORE_PEM_USER, "eku_client", "client.pem");
    PutClient(CERT_STORE_PEM_USER, "eku_server", "server.pem");
    auto store = Open(CERT_STORE_PEM_USER);
    // Conditions every candidate passes, then the one that excludes the client certificate.
    std::string padding;
    while (padding.size() < CERT_ENTRY::CRITERIA_SIZE) padding += "OU!*" + std::string(40, 'z') + ",";
    // This is the condition that matters, and it stands last so that cutting the long rule drops
    // it. What remained would then accept the client certificate too.
    const std::string excluding = "CN!client.example.com";
    // The first rule is longer than the field because the padding alone already reaches its size.
    // The second is 30 characters, 9 of padding and 21 of condition, and fits easily.
    for (const std::string& rule : {padding + excluding, std::string("OU!*zzzz,") + excluding}) {
        CERT_ENTRY criteria{};
        // As the connection manager copies a profile's rule into the record.
        std::strncpy(criteria.distName, rule.c_str(), sizeof criteria.distName - 1);
        OwnedCerts matched;
        const long rc = store->GetCertificates(&criteria, nullptr, matched.certs);
        // The limit is one below the field size because the last byte holds the terminator. A rule
        // of exactly that length looks the same in the record as a longer one that was cut, so it
        // has to be refused as well.
        if (rule.size() >= CERT_ENTRY::CRITERIA_SIZE - 1) {
            EXPECT_EQ(rc, CERTSTORE_ERROR_BAD_PARAMETER);
            EXPECT_TRUE(matched.certs.empty());
        } else {
            EXPECT_EQ(rc, 0);
            // Both certificates pass the OU condition, and the CN condition then removes the
            // client one, which shows that the end of a fitting rule is applied.
            EXPECT_EQ(matched.Names(), std::vector<std::string>{"server.example.com"});
        }
    }
    EXPECT_TRUE(logged("The distinguished-name rule of the certificate criteria is 511 characters or longer"));
}

TEST_F(PemStoreTest, AcceptableIssuersSelectByTheChain)
{
    PutClient(CERT_STORE_PEM_USER, "leaf", "vpn.pem");
    PutClient(CERT_STORE_PEM_USER, "eku_client", "self.pem");
    // Neither CA certificate is a client candidate. They are there so that the chain from the leaf
    // through the intermediate to the root can be followed.
    PutCert(CERT_STORE_PEM_USER, "ca/", "root", "root.pem");
    PutCert(CERT_STORE_PEM_USER, "ca/", "intermediate", "issuing.pem");
    auto store = Open(CERT_STORE_PEM_USER);

    // Builds a list holding one name, the subject of the given fixture.
    auto issuersNamed = [](const std::string& fixture) {
        const auto& der = certtest::StandardCerts().Get(fixture)->der;
        // d2i_X509 moves the pointer it is given past the data it read, so it works on a copy and
        // not on the fixture's own pointer.
        const unsigned char* cursor = der.data();
        const X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
        long rc = 0;
        auto list = std::make_unique<CCertNameList>(rc);
        // The subject name returned by the library points into cert, so cert has to be alive while
        // the name object is built from it.
        list->AddName(new CCertDistName(rc, X509_get_subject_name(cert.get())));
        return list;
    };
    const struct {
        const char* issuer;
        long status;
        std::vector<std::string> names;
    } cases[] = {
        {"root", 0, {"vpn.example.com"}},          // two links up the chain
        {"intermediate", 0, {"vpn.example.com"}},  // the direct issuer
        {"eku_client", 0, {"client.example.com"}},  // a self-signed certificate issues itself
        {"san", CERTSTORE_ERROR_CERT_NOT_FOUND, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.issuer);
        auto issuers = issuersNamed(c.issuer);
        OwnedCerts matched;
        EXPECT_EQ(store->GetCertificates(nullptr, issuers.get(), matched.certs), c.status);
        // Checked for the failing case as well: when no certificate has an acceptable issuer, the
        // list must stay empty.
        EXPECT_EQ(matched.Names(), c.names);
    }
}

TEST_F(PemStoreTest, ThumbprintOpensTheClientCertificate)
{
    // Two candidates are present and only the second one's thumbprint is used, so a lookup that
    // simply took the first certificate could be noticed.
    PutClient(CERT_STORE_PEM_USER, "eku_client", "one.pem");
    PutClient(CERT_STORE_PEM_USER, "ku_sig", "two.pem");
    auto store = Open(CERT_STORE_PEM_USER);
    // The openssl tool separates the bytes with colons, while the store is given plain digits:
    // "AB:CD" becomes "ABCD".
    auto hexOf = [](const std::string& fingerprint) {
        std::string hex;
        for (char c : fingerprint) {
            if (c != ':') hex += c;
        }
        return hex;
    };
    const std::string sha1 = hexOf(Certs().X509Field("ku_sig", {"-fingerprint", "-sha1"}));
    const std::string sha512 = hexOf(Certs().X509Field("ku_sig", {"-fingerprint", "-sha512"}));
    // The cases below build on this length: 64 bytes are 128 digits, so one more digit makes 129
    // and two more make 130.
    ASSERT_EQ(sha512.size(), 128U);
    // Digits are taken in pairs. 129 characters still give the 64 bytes of a SHA-512 digest, while
    // 130 give 65, which is more than such a digest holds and is refused. A SHA-1 text looked up
    // as SHA-256 is not a parameter error, merely a thumbprint that no certificate has, just like
    // the 40 zeros.
    const struct {
        std::string text;
        eHashAlg algorithm;
        long status;
    } cases[] = {
        {sha1, HASH_ALG_SHA1, 0},
        {sha512, HASH_ALG_SHA512, 0},
        {sha512 + "F", HASH_ALG_SHA512, 0},  // 129 characters: the odd digit is ignored
        {sha512 + "FF", HASH_ALG_SHA512, CERTSTORE_ERROR_BAD_PARAMETER},
        {"", HASH_ALG_SHA1, CERTSTORE_ERROR_BAD_PARAMETER},
        {sha1, HASH_ALG_SHA256, CERTSTORE_ERROR_CERT_NOT_FOUND},
        {std::string(40, '0'), HASH_ALG_SHA1, CERTSTORE_ERROR_CERT_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CCertificate* opened = nullptr;
        EXPECT_EQ(store->OpenCertificate(c.text, opened, c.algorithm), c.status);
        // Takes ownership before the checks, so that an ASSERT that leaves the test early does not
        // leak the certificate.
        std::unique_ptr<CCertificate> held(opened);
        if (c.status == 0) {
            ASSERT_NE(opened, nullptr);
            std::list<std::string> names;
            opened->GetCNList(names);
            EXPECT_EQ(names.front(), "kusig.example.com");
        } else {
            // On any error the output pointer must still be null, leaving the caller nothing to
            // release.
            EXPECT_EQ(opened, nullptr);
        }
    }
    // A typed null selects the overload that takes a hash, as OpenCertificate also accepts a
    // criteria record or a thumbprint text.
    const CERT_HASH* none = nullptr;
    CCertificate* opened = nullptr;
    EXPECT_EQ(store->OpenCertificate(none, opened), CERTSTORE_ERROR_BAD_PARAMETER);
}

}  // namespace
