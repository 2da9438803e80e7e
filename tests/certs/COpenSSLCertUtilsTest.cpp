/*
 * Checks the certificate helper functions against the openssl command line: names, validity dates
 * and public keys are read once through the helpers and once from an openssl run, and the two
 * results must agree. Fixtures come from the shared factory as DER bytes, which load() decodes
 * into an owned certificate. Error paths are checked next to the good ones, often with output
 * arguments seeded with stale values so that a missed reset shows up. The chain tests build
 * certificate stacks by hand and must release them through the helpers.
 */
#include "certs/COpenSSLCertUtils.h"
#include "certs/CertFixtures.h"
#include "certs/CertStatusCodes.h"
#include "platform/OpenSSLPtr.h"

#include <gtest/gtest.h>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

using certtest::CertFactory;
using certtest::StandardCerts;

namespace {

using CertPtr = X509Ptr;

// Yields an empty pointer when the fixture is missing or does not decode. Tests that pass
// load(...).get() straight on then hand a null to the helper, so a broken fixture shows up as a
// wrong status code.
CertPtr load(const std::string& name)
{
    const certtest::CertFixture* fixture = StandardCerts().Get(name);
    if (fixture == nullptr) return nullptr;
    // d2i_X509 moves the pointer it is given past the bytes it reads, so it gets a local cursor
    // and the fixture's own buffer pointer stays as it was.
    const unsigned char* cursor = fixture->der.data();
    return CertPtr(d2i_X509(nullptr, &cursor, static_cast<long>(fixture->der.size())));
}

// The printing options that match the library's name flags.


// "Jan  1 00:00:00 2030 GMT" as openssl prints validity dates.
int64_t parsePrintedDate(const std::string& text)
{
    // strptime sets only the fields named in the format, so the rest have to start at zero before
    // timegm reads the record.
    struct tm fields {};
    // The -1 for unreadable text differs from the 0 that ASN1_UTCTIME_get gives for a time it
    // rejects, so two failures cannot pass as a match. The result goes through timegm, not mktime,
    // because the text is in GMT and the local time zone must not shift it.
    if (::strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &fields) == nullptr) return -1;
    return static_cast<int64_t>(::timegm(&fields));
}

}  // namespace

// Exercises both overloads of GetX509NameString: the subject goes in as a parsed name with
// explicit flags, the issuer as DER bytes without flags. Both must give the text openssl prints
// with the shared name options.
TEST(COpenSSLCertUtilsTest, SubjectAndIssuerPrintLikeOpenssl)
{
    for (const char* name : {"rsa2048", "twoou", "san", "wildcard", "leaf", "intermediate"}) {
        const CertPtr cert = load(name);
        ASSERT_TRUE(cert) << name;
        std::string subject, issuer;
        ASSERT_EQ(COpenSSLCertUtils::GetX509NameString(X509_get_subject_name(cert.get()),
                                                       COpenSSLCertUtils::NAME_PRINT_FLAGS, subject), 0);
        std::vector<std::string> subjectArgs{"-subject"}, issuerArgs{"-issuer"};
        subjectArgs.insert(subjectArgs.end(), certtest::OPENSSL_NAME_OPTIONS.begin(), certtest::OPENSSL_NAME_OPTIONS.end());
        issuerArgs.insert(issuerArgs.end(), certtest::OPENSSL_NAME_OPTIONS.begin(), certtest::OPENSSL_NAME_OPTIONS.end());
        EXPECT_EQ(subject, StandardCerts().X509Field(name, subjectArgs)) << name;

        unsigned char* der = nullptr;
        // With a null output pointer i2d_X509_NAME allocates the buffer itself. The buffer belongs
        // to OpenSSL's allocator, hence the OpenSSLMallocPtr and not delete[].
        const int length = i2d_X509_NAME(X509_get_issuer_name(cert.get()), &der);
        const OpenSSLMallocPtr<unsigned char> owned(der);
        ASSERT_EQ(COpenSSLCertUtils::GetX509NameString(static_cast<unsigned int>(length), der, issuer), 0);
        EXPECT_EQ(issuer, StandardCerts().X509Field(name, issuerArgs)) << name;
    }
    // RFC 2253 prints the last name entry first, so the stored order of this fixture is O,
    // OU=First, OU=Second, CN, DC. The tests on name entries below depend on that order.
    EXPECT_EQ(StandardCerts().X509Field("twoou", {"-subject", "-nameopt", "RFC2253"}),
              "DC=example,CN=twoou.example.com,OU=Second,OU=First,O=Example Corp");

    std::string text = "kept";
    // These bytes are valid DER, but for the integer 0 and not for a name, so the decoding step is
    // what fails. The old text must be gone afterwards.
    const unsigned char junk[] = {0x02, 0x01, 0x00};
    EXPECT_EQ(COpenSSLCertUtils::GetX509NameString(sizeof(junk), junk, text), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(text, "");
    EXPECT_EQ(COpenSSLCertUtils::GetX509NameString(0, junk, text), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(COpenSSLCertUtils::GetX509NameString(nullptr, 0, text), CERTIFICATE_ERROR_BAD_PARAMETER);
}

// The list lookup replaces what the caller's list held and returns the matches in stored order,
// while the string lookup gives the first match and its index in the name.
TEST(COpenSSLCertUtilsTest, NameEntriesByNidInNameOrder)
{
    const CertPtr twoOu = load("twoou");
    std::list<std::string> values{"stale"};
    EXPECT_EQ(COpenSSLCertUtils::GetDistNameListByNID(twoOu.get(), NID_organizationalUnitName, values), 0);
    EXPECT_EQ(values, (std::list<std::string>{"First", "Second"}));
    EXPECT_EQ(COpenSSLCertUtils::GetDistNameListByNID(twoOu.get(), NID_domainComponent, values), 0);
    EXPECT_EQ(values, (std::list<std::string>{"example"}));

    // This subject has no OU. A lookup without a match is an error, and it still empties the list,
    // so values from the previous call cannot be taken for this certificate's.
    const CertPtr plain = load("rsa1024");
    EXPECT_EQ(COpenSSLCertUtils::GetDistNameListByNID(plain.get(), NID_organizationalUnitName, values),
              CERTIFICATE_ERROR_NO_SUCH_ENTRY);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(COpenSSLCertUtils::GetDistNameListByNID(static_cast<const X509*>(nullptr), NID_commonName, values),
              CERTIFICATE_ERROR_BAD_PARAMETER);

    std::string value;
    int position = -1;
    const X509_NAME* subject = X509_get_subject_name(twoOu.get());
    ASSERT_EQ(COpenSSLCertUtils::GetDistNameStringByNID(subject, NID_organizationalUnitName, value, position), 0);
    EXPECT_EQ(value, "First");
    // Positions count from 0 over the whole name, not over the matching entries: O is 0, OU=First
    // is 1.
    EXPECT_EQ(position, 1);
    // 999999 stands for no known name attribute. The assignment inside the call resets position
    // and still yields a variable that can be bound as the output argument.
    EXPECT_EQ(COpenSSLCertUtils::GetDistNameStringByNID(subject, 999999, value, position = -1),
              CERTSTORE_ERROR_NULL_POINTER);
}

TEST(COpenSSLCertUtilsTest, DerRoundTrip)
{
    const certtest::CertFixture* fixture = StandardCerts().Get("ec384");
    ASSERT_NE(fixture, nullptr);
    // GetX509FromDER needs an existing X509 object to fill; the null case further down is refused
    // as a bad parameter.
    X509* decoded = X509_new();
    ASSERT_EQ(COpenSSLCertUtils::GetX509FromDER(static_cast<unsigned int>(fixture->der.size()),
                                                fixture->der.data(), decoded), 0);
    unsigned int length = 0;
    unsigned char* der = nullptr;
    ASSERT_EQ(COpenSSLCertUtils::GetDERFromX509(decoded, length, der), 0);
    EXPECT_EQ(std::vector<unsigned char>(der, der + length), fixture->der);
    // GetDERFromX509 hands over an array that the caller releases with delete[], unlike the
    // buffers that OpenSSL's own i2d functions allocate.
    delete[] der;

    // A well-formed SEQUENCE that holds just the integer 1: the outer tag and length are right, so
    // the failure comes from the content not being a certificate.
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(COpenSSLCertUtils::GetX509FromDER(sizeof(junk), junk, decoded), CERTIFICATE_ERROR_PROVIDER_ERROR);
    // After a failed decode the caller's pointer is null, so there is nothing left here to free,
    // and the old certificate must not be used through another copy of the pointer.
    EXPECT_EQ(decoded, nullptr);
    X509* none = nullptr;
    EXPECT_EQ(COpenSSLCertUtils::GetX509FromDER(sizeof(junk), junk, none), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(COpenSSLCertUtils::GetDERFromX509(nullptr, length, der), CERTIFICATE_ERROR_BAD_PARAMETER);
}

// Walks leaf, intermediate, root through a pool of candidate issuers, then repeats the walk with
// an empty pool and with a null chain.
TEST(COpenSSLCertUtilsTest, ChainFollowsIssuersToTheRoot)
{
    const CertPtr root = load("root"), intermediate = load("intermediate"), leaf = load("leaf");
    bool selfSigned = false;
    // The return value is a status and the answer comes through the flag. The flag is false before
    // the root and true before the leaf, so both calls prove that it gets written.
    ASSERT_EQ(COpenSSLCertUtils::IsSelfSigned(root.get(), selfSigned), 0);
    EXPECT_TRUE(selfSigned);
    ASSERT_EQ(COpenSSLCertUtils::IsSelfSigned(leaf.get(), selfSigned), 0);
    EXPECT_FALSE(selfSigned);

    STACK_OF(X509)* pool = nullptr;
    ASSERT_EQ(COpenSSLCertUtils::CreateX509Stack(pool), 0);
    // Junk and empty entries are skipped; the issuer appears twice, the first copy is used.
    ASSERT_EQ(COpenSSLCertUtils::AddToX509Stack({StandardCerts().Get("root")->der, {0x30, 0x00}, {},
                                                 StandardCerts().Get("intermediate")->der,
                                                 StandardCerts().Get("intermediate")->der},
                                                pool), 0);
    // Five entries went in and three stay: the root at index 0 and the two copies of the
    // intermediate at 1 and 2.
    ASSERT_EQ(sk_X509_num(pool), 3);
    // Compares addresses on purpose. Both copies of the intermediate have equal contents, so
    // X509_cmp could not tell index 1 from index 2.
    EXPECT_EQ(COpenSSLCertUtils::FindIssuer(pool, leaf.get()), sk_X509_value(pool, 1));

    STACK_OF(X509)* chain = nullptr;
    ASSERT_EQ(COpenSSLCertUtils::CreateX509Stack(chain), 0);
    ASSERT_EQ(COpenSSLCertUtils::GetCertChain(leaf.get(), pool, chain), 0);
    // The order is the certificate itself first, then each issuer in turn. The walk ends at the
    // root, which is its own issuer.
    ASSERT_EQ(sk_X509_num(chain), 3);
    EXPECT_EQ(X509_cmp(sk_X509_value(chain, 0), leaf.get()), 0);
    EXPECT_EQ(X509_cmp(sk_X509_value(chain, 1), intermediate.get()), 0);
    EXPECT_EQ(X509_cmp(sk_X509_value(chain, 2), root.get()), 0);
    // Freeing also sets the pointer to null, which lets the same variable be passed to
    // CreateX509Stack again below. The pool is still used after this, so releasing a chain must
    // leave the pool's certificates alone.
    COpenSSLCertUtils::FreeX509Stack(chain);
    EXPECT_EQ(chain, nullptr);

    // No issuer in the pool: the chain is the certificate alone.
    STACK_OF(X509)* emptyPool = nullptr;
    ASSERT_EQ(COpenSSLCertUtils::CreateX509Stack(emptyPool), 0);
    ASSERT_EQ(COpenSSLCertUtils::CreateX509Stack(chain), 0);
    ASSERT_EQ(COpenSSLCertUtils::GetCertChain(leaf.get(), emptyPool, chain), 0);
    EXPECT_EQ(sk_X509_num(chain), 1);
    COpenSSLCertUtils::FreeX509Stack(chain);
    // The chain pointer is null here because it has just been freed. GetCertChain fills an
    // existing stack and does not create one.
    EXPECT_EQ(COpenSSLCertUtils::GetCertChain(leaf.get(), pool, chain), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(COpenSSLCertUtils::AddToX509Stack({}, nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    COpenSSLCertUtils::FreeX509Stack(emptyPool);
    COpenSSLCertUtils::FreeX509Stack(pool);
}

// Two certificates that name each other as issuer: the walk ends at the repeated one.
TEST(COpenSSLCertUtilsTest, ChainWalkStopsOnACycle)
{
    // y0 exists just so that x can be issued under the name and key of Y. Then y reuses that name
    // and key but is issued by x. The three must be made in this order, since an issuer has to
    // exist before it is named.
    CertFactory factory;
    const std::vector<std::string> ca{"basicConstraints = CA:TRUE"};
    ASSERT_NE(factory.Make({"y0", "rsa:2048", "keyY", "/CN=Cycle Y", "", ca}), nullptr);
    ASSERT_NE(factory.Make({"x", "rsa:2048", "keyX", "/CN=Cycle X", "y0", ca}), nullptr);
    ASSERT_NE(factory.Make({"y", "rsa:2048", "keyY", "/CN=Cycle Y", "x", ca}), nullptr);

    STACK_OF(X509)* pool = nullptr;
    ASSERT_EQ(COpenSSLCertUtils::CreateX509Stack(pool), 0);
    // y0 stays out of the pool: it is self-signed and has the name and key of x's issuer, so with
    // it the walk could end there and miss the cycle.
    ASSERT_EQ(COpenSSLCertUtils::AddToX509Stack({factory.Get("x")->der, factory.Get("y")->der}, pool), 0);
    STACK_OF(X509)* chain = nullptr;
    ASSERT_EQ(COpenSSLCertUtils::CreateX509Stack(chain), 0);
    EXPECT_EQ(COpenSSLCertUtils::GetCertChain(sk_X509_value(pool, 0), pool, chain), 0);
    // From x the walk adds y, whose issuer is x again. That one is already in the chain, so it
    // stops with two entries and still reports success.
    EXPECT_EQ(sk_X509_num(chain), 2);
    COpenSSLCertUtils::FreeX509Stack(chain);
    COpenSSLCertUtils::FreeX509Stack(pool);
}

TEST(COpenSSLCertUtilsTest, ValidityDatesAgainstNowAndAtTheEdges)
{
    // Without a second argument the certificate is compared with the current time; the calls below
    // pass a fixed time to reach the exact edges.
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertDate(load("rsa2048").get()), 0);
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertDate(load("expired").get()), CERTIFICATE_ERROR_EXPIRED);
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertDate(load("notyet").get()), CERTIFICATE_ERROR_NOT_VALID_YET);
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertDate(nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);

    const CertPtr cert = load("rsa2048");
    const time_t notBefore = static_cast<time_t>(COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notBefore(cert.get())));
    const time_t notAfter = static_cast<time_t>(COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notAfter(cert.get())));
    // The period is half open in VerifyCertDate: notBefore itself is valid, notAfter itself is
    // already expired, and notAfter - 1 is the last good second.
    // COpenSSLCertificate::VerifySignDate differs, as it accepts notAfter too.
    const time_t justBefore = notBefore - 1, lastValid = notAfter - 1;
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertDate(cert.get(), &notAfter), CERTIFICATE_ERROR_EXPIRED);
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertDate(cert.get(), &lastValid), 0);
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertDate(cert.get(), &justBefore), CERTIFICATE_ERROR_NOT_VALID_YET);
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertDate(cert.get(), &notBefore), 0);
}

// The expected seconds come from openssl's printed dates, so the helper's ASN.1 parsing is
// compared with a separate reading of the same certificate.
TEST(COpenSSLCertUtilsTest, ValidityDatesReadLikeOpensslPrintsThem)
{
    for (const char* name : {"rsa2048", "expired", "notyet", "root", "ec521"}) {
        const CertPtr cert = load(name);
        EXPECT_EQ(COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notBefore(cert.get())),
                  parsePrintedDate(StandardCerts().X509Field(name, {"-startdate"})))
            << name;
        EXPECT_EQ(COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notAfter(cert.get())),
                  parsePrintedDate(StandardCerts().X509Field(name, {"-enddate"})))
            << name;
    }
}

TEST(COpenSSLCertUtilsTest, KeySizes)
{
    // The minimum is in bits and inclusive: a 1024-bit key passes a minimum of 1024, while a
    // 4096-bit key fails 4097.
    const struct
    {
        const char* name;
        unsigned int minimum;
        long expected;
    } cases[] = {
        {"rsa1024", 2048, CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED},
        {"rsa1024", 1024, 0},
        {"rsa2048", 2048, 0},
        {"rsa4096", 4097, CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED},
        {"ec256", 4096, 0},  // only RSA keys are checked
        {"ec521", 100000, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(COpenSSLCertUtils::VerifyKeySize(load(c.name).get(), c.minimum), c.expected) << c.name;
    }
    EXPECT_EQ(COpenSSLCertUtils::VerifyKeySize(nullptr, 1), CERTIFICATE_ERROR_BAD_PARAMETER);

    unsigned int size = 7;
    EXPECT_EQ(COpenSSLCertUtils::GetModulusSize(load("rsa4096").get(), size), 0);
    // GetModulusSize counts bytes, not bits as VerifyKeySize does: 4096 / 8 = 512.
    EXPECT_EQ(size, 512U);
    EXPECT_EQ(COpenSSLCertUtils::GetModulusSize(load("ec256").get(), size), CERTIFICATE_ERROR_BAD_KEYTYPE);
    // For a key that is not RSA the size is reset to 0, so the 512 from the call before does not
    // linger.
    EXPECT_EQ(size, 0U);
}

TEST(COpenSSLCertUtilsTest, SubjectPublicKeyInfoIsTheKeyOpensslExports)
{
    for (const char* name : {"rsa2048", "rsa4096", "ec256", "ec384", "ec521"}) {
        const certtest::CertFixture* fixture = StandardCerts().Get(name);
        const std::string pub = StandardCerts().File(std::string(name) + ".pub.der");
        // openssl derives the public key from the fixture's private key file, so the expected
        // bytes do not pass through the certificate under test.
        ASSERT_EQ(CertFactory::RunOpenssl({"pkey", "-in", fixture->keyPath, "-pubout", "-outform", "DER", "-out", pub}), 0);
        // The one-byte start value would show up in the comparison if the helper appended to the
        // vector instead of replacing it.
        std::vector<unsigned char> spki{1};
        ASSERT_EQ(COpenSSLCertUtils::GetSubjectPublicKeyInfo(load(name).get(), spki), 0) << name;
        EXPECT_EQ(spki, certtest::ReadFileBytes(pub)) << name;
    }
    std::vector<unsigned char> spki{1};
    EXPECT_EQ(COpenSSLCertUtils::GetSubjectPublicKeyInfo(nullptr, spki), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(spki.empty());
}

// Unlike GetDistNameListByNID, this helper adds to the list and keeps what is there, so a caller
// who wants just one certificate's responders must pass an empty list. Finding none is reported as
// an error.
TEST(COpenSSLCertUtilsTest, OcspRespondersAreAppended)
{
    std::list<std::string> responders{"kept"};
    EXPECT_EQ(COpenSSLCertUtils::GetOCSPExtensions(load("cdp").get(), responders), 0);
    EXPECT_EQ(responders, (std::list<std::string>{"kept", "http://ocsp1.example.com/", "http://ocsp2.example.com/"}));
    EXPECT_EQ(COpenSSLCertUtils::GetOCSPExtensions(load("rsa2048").get(), responders),
              CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND);
}
