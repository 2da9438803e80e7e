// Fuzz target for certificates read from DER, as a gateway or a certificate store hands
// them over: every description and check that reads the certificate's fields must cope
// with whatever the bytes say.
#include "certs/COpenSSLCertificate.h"
#include "certs/CCertDistName.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    long rc = 0;
    COpenSSLCertificate cert(rc);
    if (rc != 0 || cert.Open(static_cast<unsigned int>(size), data) != 0) {
        return 0;
    }
    CERT_PROPERTIES* properties = nullptr;
    (void)cert.GetProperties(properties);
    if (properties != nullptr) {
        cert.FreeProperties(properties);
    }
    CERT_ENTRY* entry = nullptr;
    if (cert.GetEntry(entry) == 0) {
        delete entry;
    }
    (void)cert.ToString(0xFFF);
    (void)cert.AnalyzeForSecurityThreat();
    (void)cert.VerifyUsagePolicy(CERT_CONTEXT_SSL);
    (void)cert.VerifyUsagePolicy(CERT_CONTEXT_IPSEC);
    unsigned int reasons = 0;
    (void)cert.IsFIPSCompliant(reasons);
    std::string pin, names;
    (void)cert.VerifyCertificatePinPolicy({"00"}, pin, names);
    std::list<std::string> usages;
    (void)cert.GetEKUFromCert(usages);
    CCertDistName* issuer = nullptr;
    if (cert.GetIssuerDistName(issuer) == 0) {
        delete issuer;
    }
    const unsigned char signature[64] = {};
    (void)cert.VerifySignature(data, static_cast<unsigned int>(size), signature, sizeof(signature));
    return 0;
}
