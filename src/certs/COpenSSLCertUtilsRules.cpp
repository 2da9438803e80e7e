// The certificate side of the key-usage, extended-key-usage and server-name rules: the
// COpenSSLCertUtils operations that take a certificate apart with OpenSSL and hand the
// pieces to CVerifyKeyUsage, CVerifyExtKeyUsage and CVerifyServerName. Static and reentrant.
#include "certs/COpenSSLCertUtils.h"

#include "certs/CSubjectAltName.h"
#include "certs/CSubjectAltNameParser.h"
#include "certs/CVerifyExtKeyUsage.h"
#include "certs/CVerifyKeyUsage.h"
#include "certs/CVerifyServerName.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "platform/OpenSSLPtr.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

namespace {
// Longest dotted OID text accepted from a certificate.
constexpr int MAX_EKU_OID_TEXT = 256;
}  // namespace

// Zeroes keyUsage before any check, so a caller that accepts CERTIFICATE_ERROR_NO_SUCH_ENTRY, as
// COpenSSLCertificate's fillProperties and VerifyUsagePolicy do, can go on and read 0 as "no usage
// stated".
long COpenSSLCertUtils::GetKUFromCert(const X509* cert, unsigned long& keyUsage)
{
    keyUsage = 0;
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const Asn1StringPtr bits(static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, nullptr, nullptr)));
    // With no criticality pointer passed, X509_get_ext_d2i answers null alike for an extension
    // that is absent, occurs more than once or does not decode. The length test keeps data[0]
    // below from reading an empty string.
    if (bits == nullptr || ASN1_STRING_length(bits.get()) <= 0) {
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    // The first content byte is the low byte (digitalSignature = 0x80), the second, when
    // present, the high byte (decipherOnly = 0x8000).
    const unsigned char* data = ASN1_STRING_get0_data(bits.get());
    keyUsage = data[0];
    // A second byte is there only when the encoding needs it. Content bytes 08 80 (keyAgreement
    // and decipherOnly) give 0x08 | 0x80 << 8 = 0x8008; the single byte A0 stays 0xA0.
    if (ASN1_STRING_length(bits.get()) > 1) {
        keyUsage |= static_cast<unsigned long>(data[1]) << 8;
    }
    return 0;
}

long COpenSSLCertUtils::VerifyKeyUsage(const X509* cert, const std::string& keyUsageList)
{
    if (cert == nullptr) {
        CAPPLOG_DEBUG('E', "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (keyUsageList.empty()) {
        CAPPLOG_DEBUG('E', "Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned long keyUsage = 0;
    // An extension with no bit set is treated like a missing one, so CVerifyKeyUsage gets a
    // nonzero mask.
    if (GetKUFromCert(cert, keyUsage) != 0 || keyUsage == 0) {
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND;
    }
    long rc = CVerifyKeyUsage::Verify(keyUsageList, keyUsage);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CVerifyKeyUsage::Verify", rc);
    }
    return rc;
}

long COpenSSLCertUtils::GetEKUFromCert(const X509* cert, std::list<std::string>& ekus)
{
    ekus.clear();
    if (cert == nullptr) {
        CAPPLOG_DEBUG('E', "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const ExtKeyUsagePtr usage(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
    if (usage == nullptr) {
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    // Entries that cannot be turned into text are logged and skipped, so status 0 can come with a
    // list shorter than the extension, or even empty.
    for (int i = 0; i < sk_ASN1_OBJECT_num(usage.get()); ++i) {
        const ASN1_OBJECT* purpose = sk_ASN1_OBJECT_value(usage.get(), i);
        if (purpose == nullptr) {
            CAPPLOG_DEBUG('W', "EKU object is NULL");
            continue;
        }
        char text[MAX_EKU_OID_TEXT];
        // The last argument 1 forces the numeric form even for purposes OpenSSL knows by name:
        // serverAuth gives "1.3.6.1.5.5.7.3.1".
        const int length = OBJ_obj2txt(text, sizeof(text), purpose, 1);
        // OBJ_obj2txt returns the length the full text needs, not what it wrote. A result of 256
        // or more therefore means the text was cut; 255 is the longest that fits beside the
        // closing NUL.
        if (length <= 0 || length >= static_cast<int>(sizeof(text))) {
            CAPPLOG_DEBUG('W', "Error while reading EKU object");
            continue;
        }
        ekus.emplace_back(text, static_cast<size_t>(length));
    }
    return 0;
}

long COpenSSLCertUtils::VerifyExtKeyUsage(const X509* cert, const std::string& ekuList,
                                          bool matchAll)
{
    if (cert == nullptr) {
        CAPPLOG_DEBUG('E', "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (ekuList.empty()) {
        CAPPLOG_DEBUG('E', "Extended Key Usage to verify is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::list<std::string> ekus;
    long rc = GetEKUFromCert(cert, ekus);
    // Gives the missing extension its own status, apart from a purpose that does not match:
    // VerifyUsagePolicy accepts the first and refuses the second.
    if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetEKUFromCert", rc);
        return rc;
    }
    rc = matchAll ? CVerifyExtKeyUsage::Verify(ekuList, ekus)
                  : CVerifyExtKeyUsage::VerifyMatchOne(ekuList, ekus);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E',
                            matchAll ? "CVerifyExtKeyUsage::Verify"
                                     : "CVerifyExtKeyUsage::VerifyMatchOne",
                            rc);
    }
    return rc;
}

long COpenSSLCertUtils::GetCNList(const X509* cert, std::list<std::string>& commonNames)
{
    commonNames.clear();
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return GetDistNameListByNID(cert, NID_commonName, commonNames);
}

long COpenSSLCertUtils::VerifyCertName(const X509* cert, const std::string& hostName)
{
    if (cert == nullptr) {
        CAPPLOG_DEBUG('E', "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (hostName.empty()) {
        CAPPLOG_DEBUG('E', "Server name is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    CSubjectAltName altNames;
    long rc = CSubjectAltNameParser<X509>::ParseContext(altNames, cert);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "COpenSSLSubjectAltNameParser::ParseContext", rc);
        return rc;
    }
    std::list<std::string> commonNames;
    // The common name counts only when the certificate lists neither DNS names nor IP addresses;
    // one whose alternative names are all e-mail addresses still falls back to it. Otherwise
    // commonNames stays empty, and the rule below has no common name to match.
    if (altNames.getDNSNames().empty() && altNames.getIPAddresses().empty()) {
        rc = GetCNList(cert, commonNames);
        // No common name at all is a name mismatch for the caller. Other failures keep their
        // status, such as CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED for a common name holding a
        // NUL.
        if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
            CAPPLOG_DEBUG('W', "Common name is not present.");
            return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
        }
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetCNList", rc);
            return rc;
        }
    }
    rc = CVerifyServerName::VerifyCertName(hostName, altNames, commonNames);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CVerifyServerName::VerifyCertName", rc);
    }
    return rc;
}
