// Certificate over an OpenSSL X509 structure (see COpenSSLCertificate.h).
#include "certs/COpenSSLCertificate.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "certs/COpenSSLCertUtils.h"
#include "certs/COpenSSLDigestUtils.h"
#include "certs/CSubjectAltName.h"
#include "certs/CSubjectAltNameParser.h"
#include "certs/CVerifyDistName.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "crypt/CFipsVerifier.h"
#include "crypt/COpenSSLHash.h"
#include "crypt/COpensslUtility.h"
#include "platform/CCertDecodeMemo.h"

namespace {

// Signature digests a FIPS-compliant certificate may use: SHA-1, SHA-2 and SHA-3.
constexpr int FIPS_SIGNATURE_DIGESTS[] = {NID_sha1,       NID_sha224,     NID_sha256,     NID_sha384,
                                          NID_sha512,     NID_sha512_224, NID_sha512_256, NID_sha3_224,
                                          NID_sha3_256,   NID_sha3_384,   NID_sha3_512};

std::string osslErrorText()
{
    return COpensslUtility::GetLastOpenSSLError();
}

// CRL distribution-point URLs: HTTP(S) and LDAP URLs that name a host, original case.
long osslCrlDistributionPoints(const X509* cert, CERT_PROPERTIES* properties)
{
    if (cert == nullptr || properties == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const CrlDistPointsPtr points(
        static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr)));
    // The extension is optional: without it the list in properties stays as it is and the result
    // is success.
    if (!points) {
        return 0;
    }
    try {
        for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
            const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
            // distpoint is null when a point carries just reasons or a CRL issuer. Type 0 is the
            // full name, the only case in which name.fullname is the valid union member to read
            // below.
            if (point == nullptr || point->distpoint == nullptr || point->distpoint->type != 0) {
                continue;  // relative names are not followed
            }
            const GENERAL_NAMES* full = point->distpoint->name.fullname;
            for (int j = 0; j < sk_GENERAL_NAME_num(full); ++j) {
                const GENERAL_NAME* name = sk_GENERAL_NAME_value(full, j);
                if (name == nullptr || name->type != GEN_URI || name->d.uniformResourceIdentifier == nullptr) {
                    continue;
                }
                const ASN1_STRING* uri = name->d.uniformResourceIdentifier;
                const unsigned char* data = ASN1_STRING_get0_data(uri);
                const int length = ASN1_STRING_length(uri);
                if (data == nullptr || length <= 0) {
                    continue;
                }
                const std::string url(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
                // The lower-case copy serves the tests alone; the URL stored is the original,
                // since paths may depend on case. The lambda takes unsigned char because
                // std::tolower is undefined for negative char values.
                std::string lower = url;
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                // Both tests look for the text anywhere in the URL, not just at its start. An LDAP
                // URL with three slashes after the colon has an empty host, leaving no server to
                // ask, so it fails the second test.
                if (lower.find("http") != std::string::npos ||
                    (lower.find("ldap") != std::string::npos && lower.find("ldap:///") == std::string::npos)) {
                    properties->crlDistributionPoints.push_back(url);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

// Prints a time in OpenSSL's form, for example "Jan  1 00:00:00 2030 GMT". A null or unprintable
// time gives an empty text, and the error queue is cleared so that a later osslErrorText does not
// report this failure as its own.
std::string osslTimeText(const ASN1_TIME* time)
{
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || time == nullptr || ASN1_TIME_print(bio.get(), time) != 1) {
        ERR_clear_error();
        return {};
    }
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(bio.get(), &memory);
    // The buffer belongs to the BIO and has no closing NUL, so the string is built from pointer
    // and length, and copied before bio is released on return.
    return memory == nullptr || memory->data == nullptr ? std::string() : std::string(memory->data, memory->length);
}

// True when a NUL hides inside the string (a single NUL at its very end is allowed).
bool nullPrefixExists(const ASN1_STRING* value)
{
    if (value == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Bad Parameter");
        return false;
    }
    const unsigned char* data = ASN1_STRING_get0_data(value);
    const int length = ASN1_STRING_length(value);
    if (data == nullptr || length <= 0) {
        return false;
    }
    // BMPString characters take two bytes, and ASCII text has a zero high byte: "A" is 00 41. A
    // search for single zero bytes would flag ordinary names, so a NUL here is a whole pair of
    // zeros.
    if (ASN1_STRING_type(value) == V_ASN1_BMPSTRING) {
        if (length % 2 != 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Bad Parameter");
            return false;
        }
        // The bound leaves out the last pair, which may be a terminator: with 6 bytes the pairs at
        // 0 and 2 are tested and the one at 4 is not.
        for (int i = 0; i + 2 < length; i += 2) {
            if (data[i] == 0 && data[i + 1] == 0) {
                return true;
            }
        }
        return false;
    }
    // Searching length - 1 bytes lets one final NUL pass: "a" + NUL searches one byte and finds
    // nothing, while "a" + NUL + "b" searches two and finds it. A length of 1 searches nothing.
    return std::memchr(data, 0, static_cast<size_t>(length - 1)) != nullptr;
}

}  // namespace

// Creates an object without a certificate. Until an Open succeeds, m_pX509 is null, and the
// methods that test it answer with an error status.
COpenSSLCertificate::COpenSSLCertificate(long& result)
{
    COpensslUtility::InitOpenSSL(true);
    result = 0;
}

// Works on its own duplicate, so the caller keeps ownership of cert. A constructor cannot return a
// status: the object exists even when result reports a failure, but then it holds no certificate.
COpenSSLCertificate::COpenSSLCertificate(const X509* cert, long& result)
{
    if (cert == nullptr) {
        result = CERTIFICATE_ERROR_BAD_PARAMETER;
        return;
    }
    m_pX509.reset(X509_dup(cert));
    if (!m_pX509) {
        result = CERTIFICATE_ERROR_PROVIDER_ERROR;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "X509_dup", result, "Failed to duplicate X509 certificate.");
        return;
    }
    result = 0;
}

COpenSSLCertificate::~COpenSSLCertificate() = default;

long COpenSSLCertificate::Open(unsigned int length, const unsigned char* der)
{
    if (der == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The assignment replaces the earlier certificate whatever the outcome. After bytes that do
    // not decode the object is empty; it does not fall back to what it held before.
    m_pX509 = CCertDecodeMemo::Decode(std::span<const unsigned char>(der, length));
    if (!m_pX509) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "d2i_X509", CERTIFICATE_ERROR_PROVIDER_ERROR, "d2i_X509 %s",
                              osslErrorText().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

long COpenSSLCertificate::Open(const X509* cert)
{
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // X509_dup runs before reset releases the old structure, so even the object's own X509 can be
    // passed in. A failed copy leaves the object empty.
    m_pX509.reset(X509_dup(cert));
    if (!m_pX509) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "X509_dup", CERTIFICATE_ERROR_PROVIDER_ERROR,
                              "Failed to duplicate X509 certificate.");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// Answers a fixed status, as Verify, AddVerificationCert and SignHash below do; their output
// arguments keep the values the caller put in.
long COpenSSLCertificate::DeleteFromStore()
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

// The password is ignored and success returned, so callers can set one on a certificate object
// without first asking whether it needs one.
long COpenSSLCertificate::SetPassword(const char*)
{
    return 0;
}

long COpenSSLCertificate::Verify(eCertContextID, bool, const char*, unsigned int&)
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

long COpenSSLCertificate::AddVerificationCert(unsigned int, const unsigned char*)
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

long COpenSSLCertificate::SignHash(const unsigned char*, unsigned int, unsigned char*, unsigned int&, eHashAlg,
                                   eRSAPaddingType)
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

// The one place where encodings are made: the Alloc getters call it directly, the others through
// callDERFunction. On success buffer is a new array that the caller releases with array delete.
long COpenSSLCertificate::derAlloc(eOSSLDERAllocFN kind, unsigned int& length, unsigned char*& buffer) const
{
    length = 0;
    buffer = nullptr;
    if (!m_pX509) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (kind == DER_CERTIFICATE) {
        const long rc = COpenSSLCertUtils::GetDERFromX509(m_pX509.get(), length, buffer);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetDERFromX509", rc);
        }
        return rc;
    }
    if (kind != DER_SUBJECT_NAME && kind != DER_ISSUER_NAME) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const X509_NAME* name = kind == DER_SUBJECT_NAME ? X509_get_subject_name(m_pX509.get())
                                                     : X509_get_issuer_name(m_pX509.get());
    // With a null output pointer i2d_X509_NAME just returns the encoded size; the second call
    // below writes the bytes. A missing name is folded into the same error path as size 0.
    const int size = name == nullptr ? 0 : i2d_X509_NAME(name, nullptr);
    if (size <= 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "i2d_X509_NAME", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    unsigned char* bytes = new (std::nothrow) unsigned char[size]();
    if (bytes == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // i2d_X509_NAME moves the pointer it is given past the bytes it writes. The separate cursor
    // keeps bytes at the start of the array, where both delete[] and the caller need it.
    unsigned char* cursor = bytes;
    const int written = i2d_X509_NAME(name, &cursor);
    if (written <= 0 || written > size) {
        delete[] bytes;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "i2d_X509_NAME", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // The caller's arguments are set after the last check, so a failed name encoding leaves the
    // null and 0 from the top.
    buffer = bytes;
    length = static_cast<unsigned int>(written);
    return 0;
}

// Copies an encoding into the caller's buffer. length is the capacity on entry and the encoded
// size on return: a 50-byte buffer for a 120-byte name gives CERTIFICATE_ERROR_INSUFFICIENT_BUFFER
// and length 120, so the caller can allocate and call again. A null buffer asks for the size and
// gets that same status.
long COpenSSLCertificate::callDERFunction(eOSSLDERAllocFN kind, unsigned int& length, unsigned char* buffer) const
{
    if (kind != DER_CERTIFICATE && kind != DER_SUBJECT_NAME && kind != DER_ISSUER_NAME) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned int encodedLength = 0;
    unsigned char* encoded = nullptr;
    // Encodes into local variables, so length keeps the caller's capacity when this fails.
    long rc = derAlloc(kind, encodedLength, encoded);
    if (rc != 0) {
        return rc;
    }
    if (buffer != nullptr && length >= encodedLength) {
        std::memcpy(buffer, encoded, encodedLength);
    } else {
        rc = CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    // Set for both outcomes above, the copy and the buffer that is too small; the temporary
    // encoding is released in both as well.
    length = encodedLength;
    delete[] encoded;
    return rc;
}

long COpenSSLCertificate::GetCertDERAlloc(unsigned int& length, unsigned char*& buffer) const
{
    return derAlloc(DER_CERTIFICATE, length, buffer);
}

long COpenSSLCertificate::GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& buffer) const
{
    return derAlloc(DER_SUBJECT_NAME, length, buffer);
}

long COpenSSLCertificate::GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& buffer) const
{
    return derAlloc(DER_ISSUER_NAME, length, buffer);
}

long COpenSSLCertificate::GetCertDER(unsigned int& length, unsigned char* buffer) const
{
    return callDERFunction(DER_CERTIFICATE, length, buffer);
}

long COpenSSLCertificate::GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) const
{
    return callDERFunction(DER_SUBJECT_NAME, length, buffer);
}

long COpenSSLCertificate::GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) const
{
    return callDERFunction(DER_ISSUER_NAME, length, buffer);
}

// Classifies the public key. The outputs are reset first, so every error leaves the type unknown
// and both sizes 0.
long COpenSSLCertificate::GetKeyInfo(eCertKeyType& type, unsigned int& bits, unsigned int& maxSignatureSize) const
{
    type = CERT_KEY_TYPE_UNKNOWN;
    bits = 0;
    maxSignatureSize = 0;
    if (!m_pX509) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "GetKeyInfo", CERTIFICATE_ERROR_NULL_POINTER,
                              "X509 pointer has not been initialized");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The get0 form lends the key that belongs to the certificate: it must not be freed here or
    // used after m_pX509 changes.
    const EVP_PKEY* key = X509_get0_pubkey(m_pX509.get());
    if (key == nullptr) {
        ERR_clear_error();
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "X509_get_pubkey", CERTIFICATE_ERROR_BAD_KEYTYPE,
                              "X509_get_pubkey returned NULL");
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    // Just these two base types pass. A key with the RSA-PSS algorithm identifier has a type of
    // its own and ends in CERTIFICATE_ERROR_BAD_KEYTYPE, as Ed25519 does.
    const int id = EVP_PKEY_get_base_id(key);
    if (id == EVP_PKEY_RSA) {
        type = CERT_KEY_TYPE_RSA;
    } else if (id == EVP_PKEY_EC) {
        type = CERT_KEY_TYPE_EC;
    } else {
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    // OpenSSL answers 0 or less on failure, and a negative value would turn into a huge unsigned
    // one, hence the clamp. An RSA-2048 key gives 2048 bits and 256 bytes; a P-256 key gives 256
    // bits and 72 bytes, the longest DER signature.
    bits = static_cast<unsigned int>(std::max(0, EVP_PKEY_get_bits(key)));
    maxSignatureSize = static_cast<unsigned int>(std::max(0, EVP_PKEY_get_size(key)));
    return 0;
}

long COpenSSLCertificate::GetProperties(CERT_PROPERTIES*& properties) const
{
    if (!m_pX509) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The pointer must come in as null: overwriting an existing record would leak it.
    if (properties != nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    properties = new (std::nothrow) CERT_PROPERTIES();
    if (properties == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // From here the record is the caller's whatever the result.
    try {
        // A failure can thus return together with an allocated, partly filled record, which the
        // caller must still pass to FreeProperties; GetEntry and VerifySignDate show the pattern.
        return fillProperties(*properties);
    } catch (const std::bad_alloc&) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
}

// Fills the record step by step and stops at the first error, so fields after the failing step
// keep their initial values. Allocation failures leave as exceptions, which GetProperties turns
// into a status.
long COpenSSLCertificate::fillProperties(CERT_PROPERTIES& properties) const
{
    X509* cert = m_pX509.get();
    unsigned int maxSignature = 0;
    long rc = GetKeyInfo(properties.keyType, properties.keyBits, maxSignature);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetKeyInfo", rc);
        return rc;
    }
    rc = COpenSSLCertUtils::GetX509NameString(X509_get_subject_name(cert), COpenSSLCertUtils::NAME_PRINT_FLAGS,
                                              properties.subject);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetX509NameString", rc);
        return rc;
    }
    const X509_NAME* issuer = X509_get_issuer_name(cert);
    // An empty issuer ends the filling with success: the record then holds key data and subject,
    // and the fields set further down keep their initial values.
    if (issuer == nullptr || X509_NAME_entry_count(issuer) == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Certificate has no issuer name");
        return 0;
    }
    rc = COpenSSLCertUtils::GetX509NameString(issuer, COpenSSLCertUtils::NAME_PRINT_FLAGS, properties.issuer);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetX509NameString", rc);
        return rc;
    }

    const X509_NAME* subject = X509_get_subject_name(cert);
    // Pairs each subject attribute with the field that receives it; a further attribute needs one
    // more row and nothing in the loop.
    const struct
    {
        int nid;
        std::string* field;
    } entries[] = {
        {NID_commonName, &properties.commonName},
        {NID_pkcs9_emailAddress, &properties.email},
        {NID_domainComponent, &properties.domainComponent},
        {NID_organizationalUnitName, &properties.orgUnit},
        {NID_organizationName, &properties.organization},
        {NID_stateOrProvinceName, &properties.stateOrProvince},
        {NID_countryName, &properties.country},
    };
    for (const auto& entry : entries) {
        // Starting from -1 for each attribute selects its first occurrence in certificate order:
        // of the units "Sales" and "EMEA" the record gets "Sales". A missing attribute is normal
        // and leaves the field empty.
        int position = -1;
        rc = COpenSSLCertUtils::GetDistNameStringByNID(subject, entry.nid, *entry.field, position);
        // A value hiding a NUL is shown up to the NUL; AnalyzeForSecurityThreat judges it.
        if (rc != 0 && rc != CERTIFICATE_ERROR_NO_SUCH_ENTRY && rc != CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetDistNameStringByNID", rc);
            return rc;
        }
    }

    CSubjectAltName altNames;
    rc = GetAltNameExtensions(altNames);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetAltNameExtensions", rc);
        return rc;
    }
    properties.sanEmails = altNames.getEmailAddresses();
    properties.sanDnsNames = altNames.getDNSNames();
    properties.sanIpAddresses = altNames.getIPAddresses();
    rc = osslCrlDistributionPoints(cert, &properties);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::processCRLDistributionPoint", rc);
        return rc;
    }
    if (!properties.commonName.empty() && inet_addr(properties.commonName.c_str()) != INADDR_NONE) {
        properties.ipAddress = properties.commonName;
    }

    // Kept both as seconds since 1970, which VerifySignDate compares, and as printed text. A time
    // that cannot be read becomes 0 in the first form and empty in the second.
    properties.notBefore = COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notBefore(cert));
    properties.notAfter = COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notAfter(cert));
    properties.notBeforeText = osslTimeText(X509_get0_notBefore(cert));
    properties.notAfterText = osslTimeText(X509_get0_notAfter(cert));

    const BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    // BN_bn2hex must not get a null number, so a failed conversion of the serial skips it and ends
    // in the same branch. The text has two upper-case digits per byte: serial 10 becomes "0A".
    const OpenSSLTextPtr serialHex(serial ? BN_bn2hex(serial.get()) : nullptr);
    if (!serialHex) {
        ERR_clear_error();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Serial number cannot be read");
        return 0;
    }
    properties.serialNumber = serialHex.get();

    const ASN1_BIT_STRING* signature = nullptr;
    // The signature is lent by the certificate, so its bytes are copied into the record, which may
    // outlive it.
    X509_get0_signature(&signature, nullptr, cert);
    if (signature != nullptr && ASN1_STRING_length(signature) > 0) {
        const unsigned char* bytes = ASN1_STRING_get0_data(signature);
        properties.signature.assign(bytes, bytes + ASN1_STRING_length(signature));
    }

    unsigned long usage = 0;
    rc = COpenSSLCertUtils::GetKUFromCert(cert, usage);
    // A certificate need not state its key usage; usage is then 0 and the record is still
    // complete.
    if (rc != 0 && rc != CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetKUFromCert", rc);
        return rc;
    }
    properties.keyUsage = static_cast<uint32_t>(usage);

    rc = GetCertType(properties.certType);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetCertType", rc);
        return rc;
    }
    // The same condition under which GetFingerprint of this class refuses MD5. Without it, a
    // refusal would end the whole record with an error just because one optional fingerprint
    // cannot be made.
    if (!InFipsMode() && !InStrictMode()) {
        rc = CCertificate::GetFingerprint(properties.md5Fingerprint, HASH_ALG_MD5);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::GetFingerprint", rc);
            return rc;
        }
    }
    rc = CCertificate::GetFingerprint(properties.sha1Fingerprint, HASH_ALG_SHA1);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::GetFingerprint", rc);
        return rc;
    }
    return 0;
}

// Clears names first, so entries of an earlier certificate do not mix with the new ones. It logs a
// parse failure itself, while GetAltNameExtensions leaves that to its caller.
long COpenSSLCertificate::GetSubjectAltName(CSubjectAltName& names) const
{
    names.Clear();
    const long rc = CSubjectAltNameParser<X509>::ParseContext(names, m_pX509.get());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSubjectAltNameParser::ParseContext", rc);
    }
    return rc;
}

// The names the properties show and the PEM store's name check reads: the same reading as
// GetSubjectAltName (a name hiding a NUL is kept whole, so that it matches no host; IPv6
// addresses as IPv6 text).
long COpenSSLCertificate::GetAltNameExtensions(CSubjectAltName& names) const
{
    names.Clear();
    if (!m_pX509) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    return CSubjectAltNameParser<X509>::ParseContext(names, m_pX509.get());
}

// Counterpart of GetProperties. It nulls the caller's pointer, so the same variable can go to
// GetProperties again and a second call is refused instead of deleting twice.
long COpenSSLCertificate::FreeProperties(CERT_PROPERTIES*& properties) const
{
    if (properties == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    delete properties;
    properties = nullptr;
    return 0;
}

// Builds the short listing entry from the full property record. entry stays null until everything
// has succeeded, and the temporary record is freed on each path out. On success the new entry
// belongs to the caller.
long COpenSSLCertificate::GetEntry(CERT_ENTRY*& entry) const
{
    entry = nullptr;
    if (!m_pX509) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    CERT_PROPERTIES* properties = nullptr;
    long rc = GetProperties(properties);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetProperties", rc);
        if (properties != nullptr) {
            FreeProperties(properties);
        }
        return rc;
    }
    CERT_ENTRY* made = new (std::nothrow) CERT_ENTRY();
    if (made == nullptr) {
        FreeProperties(properties);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    made->storeType = m_storeType;
    const ASN1_INTEGER* serial = X509_get0_serialNumber(m_pX509.get());
    unsigned int digestLength = 0;
    if (serial == nullptr ||
        EVP_Digest(ASN1_STRING_get0_data(serial), static_cast<size_t>(ASN1_STRING_length(serial)),
                   made->serialHash.hash, &digestLength, EVP_sha1(), nullptr) != 1) {
        rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "EVP_Digest", rc, "%s", osslErrorText().c_str());
        delete made;
        FreeProperties(properties);
        return rc;
    }
    made->serialHash.hashAlg = HASH_ALG_SHA1;
    made->serialHash.length = digestLength;
    // strncpy cuts longer text and here does not write the byte at SUBJECT_SIZE - 1. The end of a
    // cut text thus rests on the initial value CERT_ENTRY() gave that byte, which must stay 0; the
    // same holds for commonName.
    std::strncpy(made->subject, properties->subject.c_str(), CERT_ENTRY::SUBJECT_SIZE - 1);
    std::strncpy(made->commonName, properties->commonName.c_str(), CERT_ENTRY::COMMON_NAME_SIZE - 1);
    FreeProperties(properties);
    entry = made;
    return 0;
}

// Hashes the complete DER certificate, signature included. The result is zeroed at the start and
// again when the digest fails, so an error does not leave a partial fingerprint behind.
long COpenSSLCertificate::GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const
{
    std::memset(&hash, 0, sizeof(hash));
    if (!m_pX509) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // MD5 is not available in FIPS or strict mode. fillProperties tests the same condition before
    // it asks, so a change here has to be made there too.
    if (algorithm == HASH_ALG_MD5 && (InFipsMode() || InStrictMode())) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* digest = COpenSSLCertUtils::HashEnumToOpenSSLMD(algorithm, CERT_KEY_TYPE_RSA);
    if (digest == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned int length = 0;
    if (X509_digest(m_pX509.get(), digest, hash.hash, &length) != 1 || length > CERT_HASH::MAX_HASH_SIZE) {
        std::memset(&hash, 0, sizeof(hash));
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "X509_digest", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                              osslErrorText().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    hash.hashAlg = algorithm;
    hash.length = length;
    return 0;
}

// Sorts the certificate into one of three kinds; the order of the tests decides. A root CA is both
// self-signed and a CA and is reported as CERT_TYPE_SELF_SIGNED, so CERT_TYPE_CA stands for
// intermediates.
long COpenSSLCertificate::GetCertType(eCertType& type) const
{
    type = CERT_TYPE_UNKNOWN;
    if (!m_pX509) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    bool selfSigned = false;
    const long rc = COpenSSLCertUtils::IsSelfSigned(m_pX509.get(), selfSigned);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::IsSelfSigned", rc);
        return rc;
    }
    if (selfSigned) {
        type = CERT_TYPE_SELF_SIGNED;
    } else if (X509_check_ca(m_pX509.get()) != 0) {
        type = CERT_TYPE_CA;
    } else {
        // The remaining case, not a positive test: a server certificate ends up here as well.
        type = CERT_TYPE_CLIENT;
    }
    return 0;
}

// A missing extension is an error here and is logged like one. Code that accepts certificates
// without key usage calls the static helper and tests for CERTIFICATE_ERROR_NO_SUCH_ENTRY, as
// fillProperties does.
long COpenSSLCertificate::GetKUFromCert(unsigned long& usage) const
{
    usage = 0;
    if (!m_pX509) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long rc = COpenSSLCertUtils::GetKUFromCert(m_pX509.get(), usage);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetKUFromCert", rc);
    }
    return rc;
}

long COpenSSLCertificate::GetEKUFromCert(std::list<std::string>& usages) const
{
    usages.clear();
    if (!m_pX509) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long rc = COpenSSLCertUtils::GetEKUFromCert(m_pX509.get(), usages);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetEKUFromCert", rc);
    }
    return rc;
}

long COpenSSLCertificate::GetCNList(std::list<std::string>& names) const
{
    names.clear();
    if (!m_pX509) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long rc = COpenSSLCertUtils::GetCNList(m_pX509.get(), names);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetCNList", rc);
    }
    return rc;
}

long COpenSSLCertificate::VerifyKeyUsage(const char* rule) const
{
    // The null test must come before std::string(rule) below, which is undefined for a null
    // pointer.
    if (rule == nullptr || !m_pX509) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const long rc = COpenSSLCertUtils::VerifyKeyUsage(m_pX509.get(), std::string(rule));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::VerifyKeyUsage", rc);
    }
    return rc;
}

long COpenSSLCertificate::VerifyExtKeyUsage(const char* rule) const
{
    if (rule == nullptr || !m_pX509) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // true asks for every purpose in the rule; VerifyUsagePolicy passes false for IPsec, where one
    // of two is enough.
    const long rc = COpenSSLCertUtils::VerifyExtKeyUsage(m_pX509.get(), std::string(rule), true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::VerifyExtKeyUsage", rc);
    }
    return rc;
}

long COpenSSLCertificate::VerifyDistName(const char* rule) const
{
    if (rule == nullptr || !m_pX509) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    return CVerifyDistName::Verify(rule, m_pX509.get());
}

// Gives the signature algorithms the client can offer with this key, in OpenSSL's colon-separated
// list syntax, where earlier entries are preferred. Any failure to read the key becomes
// CERTIFICATE_ERROR_UNEXPECTED, with the outputs still at their reset values.
long COpenSSLCertificate::GetClientSignCapabilities(std::string& algorithms, bool& pssOrEcdsa,
                                                    eRSADigestFormat& format)
{
    algorithms.clear();
    pssOrEcdsa = false;
    format = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
    eCertKeyType type = CERT_KEY_TYPE_UNKNOWN;
    unsigned int bits = 0, maxSignature = 0;
    const long rc = GetKeyInfo(type, bits, maxSignature);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetKeyInfo", rc);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (type == CERT_KEY_TYPE_EC) {
        // format stays RSA_DIGEST_FORMAT_NOT_APPLICABLE, since the padding choice exists for RSA
        // keys alone.
        algorithms = "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512";
        pssOrEcdsa = true;
    } else if (type == CERT_KEY_TYPE_RSA) {
        // RSA-PSS comes first; the PKCS#1 v1.5 entries after it serve peers that cannot do PSS,
        // and for these the format is set below.
        algorithms = "RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:RSA+SHA512";
        pssOrEcdsa = true;
        format = RSA_DIGEST_FORMAT_PADDED_DIGEST;
    } else {
        // GetKeyInfo already refuses other key types, so this branch matters once it learns a new
        // one that has no list here.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unknown key type %d", static_cast<int>(type));
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    return 0;
}

// Verifies over the raw data, choosing the method by the certificate's key. ECDSA signatures are
// expected as raw r and s, whereas VerifyBufferSignature takes them in DER; the two are not
// interchangeable for EC keys.
long COpenSSLCertificate::VerifySignature(const unsigned char* data, unsigned int dataLength,
                                          const unsigned char* signature, unsigned int signatureLength) const
{
    if (data == nullptr || signature == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (!m_pX509) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    eCertKeyType type = CERT_KEY_TYPE_UNKNOWN;
    unsigned int bits = 0, maxSignature = 0;
    const long rc = GetKeyInfo(type, bits, maxSignature);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetKeyInfo", rc);
        return rc;
    }
    if (type == CERT_KEY_TYPE_RSA) {
        return verifySignature_RSA(data, dataLength, signature, signatureLength);
    }
    if (type == CERT_KEY_TYPE_EC) {
        // The key size goes along because it decides both the digest and the expected signature
        // length.
        return verifySignature_ECDSA(data, dataLength, signature, signatureLength, bits);
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid key type for signature");
    return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
}

// PKCS#1 v1.5: the DigestInfo is recovered with the public key and its digest compared with
// the data's. Only SHA-256 and stronger digests are accepted: these signatures guard code.
long COpenSSLCertificate::verifySignature_RSA(const unsigned char* data, unsigned int dataLength,
                                              const unsigned char* signature, unsigned int signatureLength) const
{
    EVP_PKEY* key = X509_get0_pubkey(m_pX509.get());
    if (key == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "X509_get0_pubkey", CERTIFICATE_ERROR_PROVIDER_ERROR,
                              "Could not retrieve key");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    const int keySize = EVP_PKEY_get_size(key);
    // A PKCS#1 signature is as long as the modulus: 256 bytes for a 2048-bit key. Shorter or
    // longer input is refused before any RSA operation.
    if (keySize <= 0 || signatureLength != static_cast<unsigned int>(keySize)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "verifySignature_RSA", CERTIFICATE_ERROR_INVALID_SIGNATURE,
                              "Invalid signature length");
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    // The recovered data cannot be longer than the modulus, so keySize bytes suffice. blockLength
    // goes in as the capacity and comes back as the recovered length.
    std::vector<unsigned char> block(static_cast<size_t>(keySize));
    size_t blockLength = block.size();
    // No signature digest is set on the context, so OpenSSL strips the padding and hands back the
    // whole DigestInfo instead of the bare hash. For SHA-256 that is 51 bytes: 19 of header and 32
    // of hash. The && chain's order matters, as the padding can be set only after the init call.
    if (!context || EVP_PKEY_verify_recover_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_verify_recover(context.get(), block.data(), &blockLength, signature, signatureLength) != 1) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "EVP_PKEY_verify_recover", CERTIFICATE_ERROR_INVALID_SIGNATURE,
                              "%s", osslErrorText().c_str());
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    // d2i_X509_SIG moves cursor to the first byte after what it parsed; the check below needs that
    // position to detect trailing bytes.
    const unsigned char* cursor = block.data();
    const X509SigPtr digestInfo(d2i_X509_SIG(nullptr, &cursor, static_cast<long>(blockLength)));
    if (!digestInfo) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "d2i_X509_SIG", CERTIFICATE_ERROR_UNEXPECTED,
                              "d2i_X509_SIG %s", osslErrorText().c_str());
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // The recovered block is the DigestInfo and nothing else, in its one DER encoding:
    // bytes behind it, or another encoding of it, could carry what a forger chose.
    unsigned char* reencoded = nullptr;
    const int reencodedLength = i2d_X509_SIG(digestInfo.get(), &reencoded);
    // i2d_X509_SIG allocated the buffer because it got a null pointer, so it has to be freed with
    // OPENSSL_free; the owner does this on every return below.
    const OpenSSLMallocPtr<unsigned char> reencodedOwner(reencoded);
    // The lengths are compared first: by the time memcmp runs, reencoded is not null and both
    // blocks hold blockLength bytes.
    if (cursor != block.data() + blockLength || reencodedLength <= 0 ||
        static_cast<size_t>(reencodedLength) != blockLength ||
        std::memcmp(reencoded, block.data(), blockLength) != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "verifySignature_RSA", CERTIFICATE_ERROR_INVALID_SIGNATURE,
                              "The signed block is not exactly one DigestInfo");
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* expected = nullptr;
    X509_SIG_get0(digestInfo.get(), &algorithm, &expected);
    const ASN1_OBJECT* oid = nullptr;
    int parameterType = 0;
    X509_ALGOR_get0(&oid, &parameterType, nullptr, algorithm);
    // The parameters must be an explicit ASN.1 NULL; a DigestInfo that leaves them out is refused
    // too.
    if (parameterType != V_ASN1_NULL) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "verifySignature_RSA", CERTIFICATE_ERROR_INVALID_SIGNATURE,
                              "Invalid parameter for signature algorithm");
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    const int digestNid = OBJ_obj2nid(oid);
    // The digest named inside the signature is used below only if it is on this list, so the
    // signature cannot choose a shorter hash such as SHA-1.
    if (digestNid != NID_sha256 && digestNid != NID_sha384 && digestNid != NID_sha512) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "verifySignature_RSA", CERTIFICATE_ERROR_INVALID_SIGNATURE,
                              "Could not retrieve digest algorithm (NID %d not accepted)", digestNid);
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(data, dataLength, digest, &digestLength, EVP_get_digestbynid(digestNid), nullptr) != 1) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "EVP_Digest", CERTIFICATE_ERROR_INVALID_SIGNATURE, "%s",
                              osslErrorText().c_str());
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    // Equal lengths are needed before the comparison, which reads digestLength bytes from both: a
    // 20-byte value labelled SHA-256 would otherwise be read 12 bytes past its end.
    if (static_cast<int>(digestLength) != ASN1_STRING_length(expected)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid signature length");
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    // From the length test on, a failure is CERTIFICATE_ERROR_SIGN_VERIFY_FAILED: the signature is
    // well formed but does not belong to this data. The malformed blocks above mostly give
    // CERTIFICATE_ERROR_INVALID_SIGNATURE.
    if (CRYPTO_memcmp(digest, ASN1_STRING_get0_data(expected), digestLength) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Signature verification failed");
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}

// ECDSA with a raw signature: r then s, each as long as the curve's field.
long COpenSSLCertificate::verifySignature_ECDSA(const unsigned char* data, unsigned int dataLength,
                                                const unsigned char* signature, unsigned int signatureLength,
                                                unsigned int keyBits) const
{
    EVP_PKEY* key = X509_get0_pubkey(m_pX509.get());
    if (key == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "X509_get0_pubkey", CERTIFICATE_ERROR_PROVIDER_ERROR,
                              "Could not retreive public key");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // The curve size fixes the digest: 256 bits take SHA-256, 384 take SHA-384 and 521 take
    // SHA-512. The last curve really has 521 bits, not 512. Any other size is refused.
    const EVP_MD* digest = keyBits == 256 ? EVP_sha256() : keyBits == 384 ? EVP_sha384()
                                                       : keyBits == 521 ? EVP_sha512() : nullptr;
    if (digest == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "verifySignature_ECDSA", CERTIFICATE_ERROR_INVALID_KEY_LENGTH,
                              "Invalid or unsupported key length");
        return CERTIFICATE_ERROR_INVALID_KEY_LENGTH;
    }
    // Rounds up to whole bytes: 521 bits give (521 + 7) / 8 = 66, so the signature must have 132
    // bytes. Plain division would give 65 and refuse every signature of that curve. For 256 bits
    // the total is 64.
    const unsigned int half = (keyBits + 7) / 8;
    if (signatureLength != 2 * half) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "verifySignature_ECDSA", CERTIFICATE_ERROR_INVALID_SIGNATURE,
                              "Invalid signature length");
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    std::vector<unsigned char> der;
    // EVP_DigestVerify expects the DER sequence of r and s, so the raw halves are converted first.
    // The even length tested above lets them be split in the middle.
    const long rc = COpenSSLCertUtils::GetECDSASigFromRawSig(
        std::vector<unsigned char>(signature, signature + signatureLength), der);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetECDSASigFromRawSig", rc);
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    const EvpMdCtxPtr context(EVP_MD_CTX_new());
    // -1 stays in place when the init call fails, so the log line tells that case from 0, a
    // signature that does not match.
    int verified = -1;
    if (!context) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "EVP_MD_CTX_new", CERTIFICATE_ERROR_MEMALLOC_FAILED,
                              "Could not create MD_CTX");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key) == 1) {
        verified = EVP_DigestVerify(context.get(), der.data(), der.size(), data, dataLength);
    }
    // EVP_DigestVerify can also answer with a negative error, so success must be tested as exactly
    // 1; a test for nonzero would accept errors.
    if (verified != 1) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "EVP_DigestVerify", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
                              "%d %s", verified, osslErrorText().c_str());
        ERR_clear_error();
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}

long COpenSSLCertificate::VerifyBufferSignature(const unsigned char* data, unsigned int dataLength,
                                                const unsigned char* signature, unsigned int signatureLength) const
{
    // Empty data is refused here, while VerifySignature checks the pointers alone and would go on
    // to hash zero bytes.
    if (data == nullptr || dataLength == 0 || signature == nullptr || signatureLength == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // An object without a certificate and a certificate whose key cannot be read share one path
    // and one status.
    EVP_PKEY* key = m_pX509 ? X509_get0_pubkey(m_pX509.get()) : nullptr;
    if (key == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "X509_get_pubkey", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // A code signature: SHA-256, PKCS#1 v1.5 for RSA keys, DER for ECDSA.
    return COpenSSLDigestUtils::VerifyCodeSignature(key, data, dataLength, signature, signatureLength,
                                                    HASH_ALG_SHA256);
}

// Tests a time in seconds since 1970 against the validity period, both ends included: with the
// period 1000 to 2000, the times 1000 and 2000 pass and 2001 gives
// CERTIFICATE_ERROR_INVALID_TIMESTAMP. It builds the full property record for this, so a failure
// in any other property is returned as well.
long COpenSSLCertificate::VerifySignDate(unsigned long long time) const
{
    CERT_PROPERTIES* properties = nullptr;
    const long rc = GetProperties(properties);
    if (rc != 0) {
        if (properties != nullptr) {
            FreeProperties(properties);
        }
        return rc;
    }
    // Computed before the record is freed, because both bounds live in it.
    const bool inside = static_cast<unsigned long long>(properties->notBefore) <= time &&
                        time <= static_cast<unsigned long long>(properties->notAfter);
    FreeProperties(properties);
    return inside ? 0 : CERTIFICATE_ERROR_INVALID_TIMESTAMP;
}

bool COpenSSLCertificate::InFipsMode()
{
    // Asks whether the default library context, meant by the null argument, requires FIPS
    // implementations for its default fetches. It does not tell whether a FIPS provider is loaded.
    return EVP_default_properties_is_fips_enabled(nullptr) != 0;
}

bool COpenSSLCertificate::InStrictMode()
{
    return CFipsVerifier::IsStrict();
}

// Reports through reasons, not through the status: 0 means the examination ran, and a certificate
// that fails it still returns 0. Bits are added and not cleared, so the caller must start with 0
// and can collect the findings for a whole chain in one variable.
long COpenSSLCertificate::IsFIPSCompliant(const X509* cert, unsigned int& reasons)
{
    if (cert == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL X509 object pointer");
        reasons |= CONFIRM_REASON_GENERAL;
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    int digestNid = NID_undef, keyNid = NID_undef;
    // Splits the signature algorithm into digest and key type: sha256WithRSAEncryption gives
    // SHA-256 and RSA. Algorithms whose identifier names no digest, such as RSASSA-PSS, give
    // NID_undef, which is not in the list and so sets the signature reason.
    const bool known = OBJ_find_sigid_algs(X509_get_signature_nid(cert), &digestNid, &keyNid) == 1;
    if (!known || std::find(std::begin(FIPS_SIGNATURE_DIGESTS), std::end(FIPS_SIGNATURE_DIGESTS), digestNid) ==
                      std::end(FIPS_SIGNATURE_DIGESTS)) {
        reasons |= CONFIRM_REASON_GENERAL | CONFIRM_REASON_SIGNATURE_ALGORITHM;
    }
    // The size rule covers RSA keys, so an EC key does not get this reason for its size. Any other
    // failure of the call sets it too.
    if (COpenSSLCertUtils::VerifyKeySize(cert, FIPS_MINIMUM_RSA_BITS) != 0) {
        reasons |= CONFIRM_REASON_GENERAL | CONFIRM_REASON_KEY_SIZE;
    }
    return 0;
}

long COpenSSLCertificate::IsFIPSCompliant(unsigned int& reasons) const
{
    // An empty object passes null on, which sets the general reason and returns
    // CERTIFICATE_ERROR_NULL_POINTER.
    return IsFIPSCompliant(m_pX509.get(), reasons);
}

long COpenSSLCertificate::VerifyKeySize(int minimumBits) const
{
    // A negative minimum becomes 0; cast directly it would be a huge unsigned number that no key
    // could reach.
    const long rc = COpenSSLCertUtils::VerifyKeySize(m_pX509.get(),
                                                     static_cast<unsigned int>(std::max(0, minimumBits)));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::VerifyKeySize", rc);
    }
    return rc;
}

// Checks that a server certificate's usage extensions fit the tunnel type, key usage first and
// extended key usage second. Other contexts pass at once, even for an object without a
// certificate. Both extensions are optional: what the certificate does not state is not held
// against it.
long COpenSSLCertificate::VerifyUsagePolicy(eCertContextID context) const
{
    if (context != CERT_CONTEXT_SSL && context != CERT_CONTEXT_IPSEC) {
        return 0;
    }
    if (!m_pX509) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    unsigned long usage = 0;
    long rc = COpenSSLCertUtils::GetKUFromCert(m_pX509.get(), usage);
    if (rc != 0 && rc != CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetKUFromCert", rc);
        return rc;
    }
    // Covers the missing extension and one without any bit; in both cases the extended key usage
    // is still checked below.
    if (usage == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "No key usage extension (KU) in server certificate");
    } else {
        eCertKeyType type = CERT_KEY_TYPE_UNKNOWN;
        unsigned int bits = 0, maxSignature = 0;
        rc = GetKeyInfo(type, bits, maxSignature);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::GetKeyInfo", rc);
            return rc;
        }
        // An EC key can only sign in the handshake, so digitalSignature is all it needs: 0x80
        // passes here.
        if (type == CERT_KEY_TYPE_EC && (usage & CERT_KU_DIGITAL_SIGNATURE) == 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Unacceptable key usage extension (KU=0x%lx) in ECDSA server certificate", usage);
            return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
        }
        // An RSA key needs digitalSignature and also keyEncipherment or keyAgreement: 0xA0 passes,
        // while 0x80 alone and 0x20 alone are refused.
        if (type == CERT_KEY_TYPE_RSA && ((usage & CERT_KU_DIGITAL_SIGNATURE) == 0 ||
                                          (usage & (CERT_KU_KEY_ENCIPHERMENT | CERT_KU_KEY_AGREEMENT)) == 0)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Unacceptable key usage extension (KU=0x%lx) in RSA server certificate", usage);
            return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
        }
    }

    // TLS needs serverAuth; IPsec takes serverAuth or ikeIntermediate.
    const bool ipsec = context == CERT_CONTEXT_IPSEC;
    // The last argument is matchAll: false for IPsec, so one of the two purposes is enough. With
    // true, an IPsec certificate would have to carry both.
    rc = COpenSSLCertUtils::VerifyExtKeyUsage(m_pX509.get(), ipsec ? "serverAuth,ikeIntermediate" : "serverAuth",
                                              !ipsec);
    if (rc == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "No enhanced key usage extension (EKU) in server certificate");
        return 0;
    }
    // A purpose that does not match becomes the policy status, the same as for key usage above, so
    // callers have one code for "not allowed". Technical failures keep their own.
    if (rc == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Extended key usage verification failed");
        return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::VerifyExtKeyUsage", rc);
        return rc;
    }
    return 0;
}

// Compares the hash of the certificate's public key with the configured pins. computedPin and
// commonNames are results too: they stay filled when no pin matches, so the caller can report what
// was seen. An empty pin list is an error, not a pass.
long COpenSSLCertificate::VerifyCertificatePinPolicy(const std::list<std::string>& pins, std::string& computedPin,
                                                     std::string& commonNames) const
{
    computedPin.clear();
    commonNames.clear();
    if (pins.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (!m_pX509) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "VerifyCertificatePinPolicy", CERTIFICATE_ERROR_NULL_POINTER,
                              "X509 pointer has not been initialized");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    std::list<std::string> names;
    // The names are collected for messages and play no part in the decision, so a failure here,
    // such as a certificate without a common name, does not stop the check. Two names "a" and "b"
    // become "a, b".
    if (GetCNList(names) == 0) {
        for (const std::string& name : names) {
            commonNames += (commonNames.empty() ? "" : ", ") + name;
        }
    } else {
        commonNames = "Indeterminate";
    }

    std::vector<unsigned char> spki;
    // The pin covers the public key structure and not the whole certificate, so a renewed
    // certificate with the same key still matches.
    long rc = COpenSSLCertUtils::GetSubjectPublicKeyInfo(m_pX509.get(), spki);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetSubjectPublicKeyInfo", rc, "CN: %s",
                              commonNames.c_str());
        return rc;
    }
    // The constructor reports failure through rc, which has to be tested before the object is
    // used.
    COpenSSLHash hash(rc, "sha512");
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLHash", rc);
        return rc;
    }
    const unsigned int length = static_cast<unsigned int>(spki.size());
    rc = hash.Update(spki.data(), length);
    if (rc == 0) {
        rc = hash.GetHash(computedPin);
    }
    if (rc != 0) {
        // Removes anything GetHash may have left, so that a failed computation does not show up as
        // a pin.
        computedPin.clear();
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "COpenSSLHash::GetHash", rc, "CN: %s", commonNames.c_str());
        return rc;
    }
    // Exact, case-sensitive comparison.
    if (std::find(pins.begin(), pins.end(), computedPin) == pins.end()) {
        return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
    }
    return 0;
}

// Looks for control characters in the subject and for hidden NULs in the e-mail and DNS
// alternative names. Code that reads such a value as a C string stops at the NUL and sees a
// different, shorter name than the one that was certified.
long COpenSSLCertificate::AnalyzeForSecurityThreat()
{
    if (!m_pX509) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const X509_NAME* subject = X509_get_subject_name(m_pX509.get());
    if (subject == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "X509_get_subject_name", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    std::string text;
    // The flags have control characters escaped, which makes a NUL visible as ordinary text: "a",
    // NUL, "b" as common name prints as CN=a\00b. Without that escaping the search below would
    // find nothing.
    const long rc = COpenSSLCertUtils::GetX509NameString(subject, COpenSSLCertUtils::NAME_PRINT_FLAGS, text);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetX509NameString", rc);
        return rc;
    }
    // Control characters print as a backslash and two hexadecimal digits: "\00" is a NUL,
    // "\01" to "\0F" the other low controls.
    if (text.find("\\0") != std::string::npos) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Null character prefix attack detected");
        return CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
    }
    const GeneralNamesPtr names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(m_pX509.get(), NID_subject_alt_name, nullptr, nullptr)));
    // names is null for a certificate without alternative names; the test in the loop condition
    // then skips the loop and the result is 0.
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        // The type decides which union member may be read. Just the text names are examined: in an
        // IP address zero bytes are normal, as in 10.0.0.1.
        const ASN1_STRING* value = name == nullptr              ? nullptr
                                   : name->type == GEN_EMAIL ? name->d.rfc822Name
                                   : name->type == GEN_DNS   ? name->d.dNSName
                                                             : nullptr;
        if (value != nullptr && nullPrefixExists(value)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Null character prefix attack detected");
            return CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
        }
    }
    return 0;
}
