/*
 * Exercises a certificate object that wraps an inner certificate: Open parses DER bytes, and later
 * calls are answered from the parsed result. One test runs the calls on a good leaf certificate
 * and compares it with others; the next runs them after a failed Open and expects defined errors
 * and reset outputs. The pin list test opens nothing, because the pins are kept apart from the
 * parsed certificate.
 */
#include "certs/CCertificate.h"
#include "certs/CSubjectAltName.h"
#include "certs/CCertDistName.h"
#include "certs/CertFixtures.h"
#include "certs/CertStatusCodes.h"
#include "certs/StoredCertificate.h"

#include <gtest/gtest.h>

#include <memory>

using certtest::StoredCertificate;

TEST(CCertificateTest, ForwardsToTheInnerCertificateWithItsOwnStoreType)
{
    const certtest::CertFixture* fixture = certtest::StandardCerts().Get("leaf");
    StoredCertificate cert(CERT_STORE_PEM_USER);
    ASSERT_EQ(cert.Open(static_cast<unsigned int>(fixture->der.size()), fixture->der.data()), 0);

    CERT_ENTRY* entry = nullptr;
    ASSERT_EQ(cert.GetEntry(entry), 0);
    // The entry belongs to the caller, so it is owned at once and freed even when a later
    // assertion ends the test.
    const std::unique_ptr<CERT_ENTRY> owned(entry);
    EXPECT_EQ(entry->storeType, CERT_STORE_PEM_USER);
    EXPECT_STREQ(entry->commonName, "vpn.example.com");
    EXPECT_EQ(cert.GetStoreTypeText(), "PEM File User");
    EXPECT_EQ(cert.ToString(0x801), "Store: PEM File User, Subject: O=Example Corp, CN=vpn.example.com");

    // Starts at a value other than the expected one, so the check proves that the call wrote it.
    eCertType type = CERT_TYPE_SERVER;
    EXPECT_EQ(cert.GetCertType(type), 0);
    EXPECT_EQ(type, CERT_TYPE_CLIENT);
    CCertDistName* issuer = nullptr;
    ASSERT_EQ(cert.GetIssuerDistName(issuer), 0);
    delete issuer;

    // Both are opened under another store type than cert, so a match shows that the certificate
    // decides and not the store.
    StoredCertificate same(CERT_STORE_MAC), other(CERT_STORE_MAC);
    ASSERT_EQ(same.Open(static_cast<unsigned int>(fixture->der.size()), fixture->der.data()), 0);
    const certtest::CertFixture* root = certtest::StandardCerts().Get("root");
    ASSERT_EQ(other.Open(static_cast<unsigned int>(root->der.size()), root->der.data()), 0);
    EXPECT_TRUE(cert.IsX509Same(&same));
    EXPECT_FALSE(cert.IsX509Same(&other));
}

TEST(CCertificateTest, WithoutAnInnerCertificateEveryForwardFails)
{
    StoredCertificate cert(CERT_STORE_PEM_USER);
    // A SEQUENCE header that announces one byte of content which does not follow, so parsing fails
    // and no inner certificate is made.
    const unsigned char junk[] = {0x30, 0x01};
    EXPECT_EQ(cert.Open(sizeof(junk), junk), CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_EQ(cert.Open(4, nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);

    unsigned int length = 0;
    CERT_PROPERTIES* properties = nullptr;
    CERT_ENTRY* entry = nullptr;
    CERT_HASH hash{};
    eCertType type = CERT_TYPE_CLIENT;
    // These outputs start with non-default values, so the checks below can see that a failing call
    // still resets them.
    std::list<std::string> usages{"x"};
    std::string algorithms = "x";
    bool pss = true;
    eRSADigestFormat format = RSA_DIGEST_FORMAT_PADDED_DIGEST;
    unsigned int reasons = 0;
    EXPECT_EQ(cert.GetCertDER(length, nullptr), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(cert.GetProperties(properties), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(cert.GetEntry(entry), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(cert.GetFingerprint(hash, HASH_ALG_SHA1), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(cert.GetCertType(type), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(type, CERT_TYPE_UNKNOWN);
    EXPECT_EQ(cert.GetEKUFromCert(usages), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_TRUE(usages.empty());
    EXPECT_EQ(cert.GetClientSignCapabilities(algorithms, pss, format), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(algorithms, "");
    EXPECT_FALSE(pss);
    EXPECT_EQ(format, RSA_DIGEST_FORMAT_NOT_APPLICABLE);
    EXPECT_EQ(cert.IsFIPSCompliant(reasons), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(cert.VerifyKeyUsage("8"), CERTIFICATE_ERROR_NULL_POINTER);
    const unsigned char data[1] = {0};
    // Arguments are judged before the inner certificate: null data gives BAD_PARAMETER, while
    // valid data gets as far as NULL_POINTER.
    EXPECT_EQ(cert.VerifySignature(nullptr, 1, data, 1), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(cert.VerifySignature(data, 1, data, 1), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(cert.ToString(0x8FF), "Store: PEM File User");
    EXPECT_FALSE(cert.IsX509Same(&cert));
}

TEST(CCertificateTest, PinListIsCopiedAndEndsEachEntryAtItsFirstNul)
{
    using namespace std::string_literals;
    StoredCertificate cert(CERT_STORE_PEM_USER);
    // The s suffix keeps the NUL inside the literal: the second entry goes in with five characters
    // and is stored as "CD".
    cert.SetCertificatePinList({"AB"s, "CD\0EF"s});
    EXPECT_EQ(cert.pins(), (std::list<std::string>{"AB", "CD"}));
    // Setting a list replaces the one before, so an empty list clears the pins.
    cert.SetCertificatePinList({});
    EXPECT_EQ(cert.pinCount(), 0U);
}
