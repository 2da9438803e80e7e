#include "certs/CCertDistName.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CertFixtures.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace {

// Every reader of a certificate's fields, as the DER fuzz target runs them.
void describe(const std::vector<unsigned char>& der)
{
    long rc = 0;
    COpenSSLCertificate cert(rc);
    if (cert.Open(static_cast<unsigned int>(der.size()), der.data()) != 0) {
        return;
    }
    CERT_PROPERTIES* properties = nullptr;
    (void)cert.GetProperties(properties);
    if (properties != nullptr) cert.FreeProperties(properties);
    CERT_ENTRY* entry = nullptr;
    if (cert.GetEntry(entry) == 0) delete entry;
    (void)cert.ToString(0xFFF);
    (void)cert.AnalyzeForSecurityThreat();
    (void)cert.VerifyUsagePolicy(CERT_CONTEXT_IPSEC);
    unsigned int reasons = 0;
    (void)cert.IsFIPSCompliant(reasons);
    std::string pin, names;
    (void)cert.VerifyCertificatePinPolicy({"00"}, pin, names);
    CCertDistName* issuer = nullptr;
    if (cert.GetIssuerDistName(issuer) == 0) delete issuer;
}

}  // namespace

// Truncations and single-byte corruptions of certificates rich in extensions are read
// without a crash (the sanitizer builds check for memory errors on the way).
TEST(MalformedCertificateTest, TruncatedOrCorruptedDerIsReadSafely)
{
    for (const char* name : {"san", "cdp", "leaf"}) {
        const std::vector<unsigned char> der = certtest::StandardCerts().Get(name)->der;
        for (size_t length = 0; length < der.size(); ++length) {
            describe(std::vector<unsigned char>(der.begin(), der.begin() + static_cast<long>(length)));
        }
        for (size_t position = 0; position < der.size(); ++position) {
            for (unsigned char flip : {0x01, 0x80, 0xFF}) {
                std::vector<unsigned char> corrupted = der;
                corrupted[position] ^= flip;
                describe(corrupted);
            }
        }
    }
    SUCCEED();
}
