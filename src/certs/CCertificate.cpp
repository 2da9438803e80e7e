// Base of every certificate: forwarding to the inner OpenSSL certificate, fingerprints as
// text, hashing before signing, descriptions (see CCertificate.h).
#include "certs/CCertificate.h"

#include <new>

#include "certs/CCertDistName.h"
#include "certs/COpenSSLCertUtils.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "common/CBinHex.h"
#include "crypt/COpenSSLHash.h"
#include "ipc/CCertificateInfoTlv.h"

namespace {

// An algorithm outside this list gives null, which HashAndSignData turns into
// CERTIFICATE_ERROR_BAD_PARAMETER before it hashes anything.
const char* certDigestName(eHashAlg algorithm)
{
    switch (algorithm) {
    case HASH_ALG_MD5: return "md5";
    case HASH_ALG_SHA1: return "sha1";
    case HASH_ALG_SHA256: return "sha256";
    case HASH_ALG_SHA384: return "sha384";
    case HASH_ALG_SHA512: return "sha512";
    default: return nullptr;
    }
}

// Logs a failure of the inner certificate unless it is one of the answers callers test for.
long certForwarded(long rc, const char* invoked, long quiet = 0)
{
    // With quiet left at 0 every non-zero code is logged, because the first test has already ruled
    // out 0. GetCertDER passes CERTIFICATE_ERROR_INSUFFICIENT_BUFFER instead, so a caller asking
    // for the size leaves no error line. The code itself is returned unchanged either way.
    if (rc != 0 && rc != quiet) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, invoked, rc);
    }
    return rc;
}

}  // namespace

CCertificate::CCertificate() = default;

// Defined here and not in the header, which only forward-declares COpenSSLCertificate: the
// unique_ptr member needs the complete type to delete it.
CCertificate::~CCertificate()
{
    m_certificatePinList.clear();
}

// Works on a local object and stores it in m_pOSSLCert only once it has opened, so the accessors
// below see either a fully opened certificate or null.
long CCertificate::OpenOpenSSLCert(unsigned int length, const unsigned char* der)
{
    // The earlier certificate goes first, so a failed reopen leaves this object empty and not
    // still answering for the old DER.
    m_pOSSLCert.reset();
    long rc = 0;
    auto inner = std::unique_ptr<COpenSSLCertificate>(new (std::nothrow) COpenSSLCertificate(rc));
    // If the allocation fails the constructor never runs and rc is still 0, so the pointer needs
    // its own test before rc is looked at.
    if (!inner) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // The constructor reports its failure through rc; the unique_ptr frees the unusable object on
    // return.
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::COpenSSLCertificate", rc);
        return rc;
    }
    rc = inner->Open(length, der);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::Open", rc);
        return rc;
    }
    m_pOSSLCert = std::move(inner);
    return 0;
}

long CCertificate::GetCertDER(unsigned int& length, unsigned char* buffer) const
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    return certForwarded(m_pOSSLCert->GetCertDER(length, buffer), "COpenSSLCertificate::GetCertDER",
                         CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
}

// No quiet code is passed: there is no caller's buffer that could be too small, so any failure is
// logged.
long CCertificate::GetCertDERAlloc(unsigned int& length, unsigned char*& buffer) const
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    return certForwarded(m_pOSSLCert->GetCertDERAlloc(length, buffer), "COpenSSLCertificate::GetCertDERAlloc");
}

long CCertificate::GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) const
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    return certForwarded(m_pOSSLCert->GetSubjDistNameDER(length, buffer), "COpenSSLCertificate::GetSubjDistNameDER",
                         CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
}

long CCertificate::GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& buffer) const
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    return certForwarded(m_pOSSLCert->GetSubjDistNameDERAlloc(length, buffer),
                         "COpenSSLCertificate::GetSubjDistNameDERAlloc");
}

long CCertificate::GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) const
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    return certForwarded(m_pOSSLCert->GetIssuerDistNameDER(length, buffer),
                         "COpenSSLCertificate::GetIssuerDistNameDER", CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
}

long CCertificate::GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& buffer) const
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    return certForwarded(m_pOSSLCert->GetIssuerDistNameDERAlloc(length, buffer),
                         "COpenSSLCertificate::GetIssuerDistNameDERAlloc");
}

long CCertificate::GetProperties(CERT_PROPERTIES*& properties) const
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    return certForwarded(m_pOSSLCert->GetProperties(properties), "COpenSSLCertificate::GetProperties");
}

// Goes through the inner certificate too. Without one the record is left untouched and an error
// returned, so give records back before OpenOpenSSLCert is called again on this object.
long CCertificate::FreeProperties(CERT_PROPERTIES*& properties) const
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    return certForwarded(m_pOSSLCert->FreeProperties(properties), "COpenSSLCertificate::FreeProperties");
}

long CCertificate::GetEntry(CERT_ENTRY*& entry) const
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    const long rc = certForwarded(m_pOSSLCert->GetEntry(entry), "COpenSSLCertificate::GetEntry");
    // The inner certificate is opened from DER alone, so the store type comes from the concrete
    // class through the virtual GetStoreType. A null entry is tolerated even when rc is 0.
    if (rc == 0 && entry != nullptr) {
        entry->storeType = GetStoreType();
    }
    return rc;
}

long CCertificate::GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    return certForwarded(m_pOSSLCert->GetFingerprint(hash, algorithm), "COpenSSLCertificate::GetFingerprint");
}

long CCertificate::GetCertType(eCertType& type) const
{
    // Set before the null check, so that a caller without an open certificate reads
    // CERT_TYPE_UNKNOWN and not a stale value.
    type = CERT_TYPE_UNKNOWN;
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    return certForwarded(m_pOSSLCert->GetCertType(type), "COpenSSLCertificate::GetCertType");
}

long CCertificate::VerifySignature(const unsigned char* data, unsigned int dataLength, const unsigned char* signature,
                                   unsigned int signatureLength) const
{
    // Arguments are checked before the inner certificate, so a null pointer gives
    // CERTIFICATE_ERROR_BAD_PARAMETER even when nothing is open.
    if (data == nullptr || signature == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    // Bypasses certForwarded: a failed verification is not logged here and reaches the caller only
    // as the return code.
    return m_pOSSLCert->VerifySignature(data, dataLength, signature, signatureLength);
}

long CCertificate::VerifyKeyUsage(const char* rule) const
{
    // A null rule and a missing inner certificate share one code; the caller cannot tell them
    // apart from the result.
    if (!m_pOSSLCert || rule == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
    // A certificate that does not meet the rule is an ordinary answer here, so
    // CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED passes unlogged while other failures are logged.
    return certForwarded(m_pOSSLCert->VerifyKeyUsage(rule), "COpenSSLCertificate::VerifyKeyUsage",
                         CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED);
}

long CCertificate::VerifyExtKeyUsage(const char* rule) const
{
    if (!m_pOSSLCert || rule == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
    return certForwarded(m_pOSSLCert->VerifyExtKeyUsage(rule), "COpenSSLCertificate::VerifyExtKeyUsage",
                         CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED);
}

long CCertificate::VerifyDistName(const char* rule) const
{
    if (!m_pOSSLCert || rule == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
    return certForwarded(m_pOSSLCert->VerifyDistName(rule), "COpenSSLCertificate::VerifyDistName",
                         CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED);
}

long CCertificate::VerifySignDate(unsigned long long time) const
{
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    // No quiet code, unlike the rule checks above: a time outside the validity period is logged as
    // an error as well as returned.
    return certForwarded(m_pOSSLCert->VerifySignDate(time), "COpenSSLCertificate::VerifySignDate");
}

long CCertificate::GetCompanionCertificates(std::list<std::vector<unsigned char>>& ders) const
{
    // Emptied even though the base has nothing to add, so entries from an earlier call are not
    // taken for companions of this certificate.
    ders.clear();
    return 0;
}

long CCertificate::IsFIPSCompliant(unsigned int& reasons) const
{
    // Leaves reasons as it was, so unchanged bits mean compliance only when the return code is 0.
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    return m_pOSSLCert->IsFIPSCompliant(reasons);
}

long CCertificate::GetEKUFromCert(std::list<std::string>& usages) const
{
    usages.clear();
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    return certForwarded(m_pOSSLCert->GetEKUFromCert(usages), "COpenSSLCertificate::GetEKUFromCert");
}

long CCertificate::GetKUFromCert(unsigned long& usage) const
{
    // usage is not set on this path; read it only after a return of 0.
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    return certForwarded(m_pOSSLCert->GetKUFromCert(usage), "COpenSSLCertificate::GetKUFromCert");
}

long CCertificate::GetClientSignCapabilities(std::string& algorithms, bool& pssOrEcdsa, eRSADigestFormat& format)
{
    // All three outputs are reset first, so a call without an inner certificate reports no
    // algorithms, no PSS or ECDSA, and no digest format.
    algorithms.clear();
    pssOrEcdsa = false;
    format = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
    if (!m_pOSSLCert) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL m_pOSSLCert");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return m_pOSSLCert->GetClientSignCapabilities(algorithms, pssOrEcdsa, format);
}

// Digests the data here and leaves the private-key step to SignHash, which each concrete class
// supplies. A caller who first asks for the signature size and then signs has the data hashed
// twice, since no digest is kept between calls.
long CCertificate::HashAndSignData(const unsigned char* data, unsigned int dataLength, unsigned char* signature,
                                   unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding)
{
    const char* digestName = certDigestName(algorithm);
    // The digest is signed as it is: only PKCS#1 v1.5 and PSS pad it, so an unpadded
    // request cannot be honoured.
    if (digestName == nullptr || (padding != RSA_PADDING_TYPE_PKCS1 && padding != RSA_PADDING_TYPE_PSS)) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    COpenSSLHash hash(rc, digestName);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLHash", rc);
        return rc;
    }
    rc = hash.Update(data, dataLength);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLHash::Update", rc);
        return rc;
    }
    unsigned char digest[CERT_HASH::MAX_HASH_SIZE];
    // Goes in as the capacity of digest and comes out as the size actually produced, 32 for
    // SHA-256; SignHash must get that size and not the whole array.
    unsigned int digestLength = sizeof(digest);
    rc = hash.GetHash(digest, digestLength);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLHash::GetHash", rc);
        return rc;
    }
    rc = SignHash(digest, digestLength, signature, signatureLength, algorithm, padding);
    // Too small a buffer is the normal answer to a size query, with the needed size in
    // signatureLength, so it is returned without an error line.
    if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::SignHash", rc);
    }
    return rc;
}

// Does nothing and succeeds in the base. GetCertificateInfo does not call it; it asks
// FromSmartcard alone.
long CCertificate::DetermineFromSmartcard()
{
    return 0;
}

long CCertificate::FromSmartcard(bool& fromSmartcard)
{
    fromSmartcard = false;
    return 0;
}

std::string CCertificate::GetStoreTypeText()
{
    return CertStoreTypeText(GetStoreType());
}

// Fills info step by step and returns at the first failure, so after an error info may hold some
// of the values and must not be used as complete.
long CCertificate::GetCertificateInfo(CCertificateInfoTlv& info)
{
    std::string thumbprint;
    // The 20 bytes of a SHA-1 digest become a thumbprint of 40 hexadecimal characters.
    long rc = GetFingerprint(thumbprint, HASH_ALG_SHA1);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::GetFingerprint", rc);
        return rc;
    }
    rc = info.SetThumbprint(thumbprint);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificateInfoTlv::SetThumbprint", rc);
        return rc;
    }
    rc = info.SetCertStore(GetStoreType());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificateInfoTlv::SetCertStore", rc);
        return rc;
    }
    bool fromSmartcard = false;
    rc = FromSmartcard(fromSmartcard);
    // The flag is stored only if it could be determined; the test below catches a failure of
    // either call.
    if (rc == 0) {
        rc = info.SetFromSmartcard(fromSmartcard);
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificateInfoTlv::SetFromSmartcard", rc);
    }
    return rc;
}

// Failures shorten the list and are not reported: without properties only the store line can
// remain, and when memory runs out the list comes back empty.
std::list<std::string> CCertificate::GetDetailStrings(unsigned int detailFlags)
{
    std::list<std::string> lines;
    try {
        const auto add = [&lines](const char* label, const std::string& value) {
            // An empty value adds no line, so a label never stands alone.
            if (!value.empty()) lines.push_back(label + value);
        };
        const auto addEach = [&lines](const char* label, const std::list<std::string>& values) {
            for (const std::string& value : values) {
                if (!value.empty()) lines.push_back(label + value);
            }
        };
        if (detailFlags & DETAIL_STORE) {
            add("Store: ", GetStoreTypeText());
        }
        // The store text needs no properties. Flags of 0x800 leave 0 after masking and return
        // here; 0x801 leaves 0x1, the subject, and goes on to fetch them.
        if ((detailFlags & ~static_cast<unsigned int>(DETAIL_STORE)) == 0) {
            return lines;
        }
        CERT_PROPERTIES* properties = nullptr;
        const long rc = GetProperties(properties);
        if (rc != 0 || properties == nullptr) {
            // A record handed out in spite of an error still has to go back.
            if (properties != nullptr) FreeProperties(properties);
            return lines;
        }
        // p refers into the record, so every line must be built, as a copy, before FreeProperties
        // below.
        const CERT_PROPERTIES& p = *properties;
        if (detailFlags & DETAIL_SUBJECT) add("Subject: ", p.subject);
        if (detailFlags & DETAIL_SUBJECT_FIELDS) {
            add("Common Name: ", p.commonName);
            add("Email: ", p.email);
            add("Domain: ", p.domainComponent);
            add("Dept: ", p.orgUnit);
            add("Company: ", p.organization);
            add("State/Province: ", p.stateOrProvince);
            add("Country: ", p.country);
            add("IPAddr: ", p.ipAddress);
        }
        if (detailFlags & DETAIL_ISSUER) add("Issuer: ", p.issuer);
        if (detailFlags & DETAIL_VALIDITY) {
            add("Not Valid Before: ", p.notBeforeText);
            add("Not Valid After: ", p.notAfterText);
        }
        if (detailFlags & DETAIL_SERIAL) add("Serial: ", p.serialNumber);
        // The order of these tests, not that of the flag bits, fixes the order of the lines: SHA-1
        // (0x40) comes before MD5 (0x20).
        if (detailFlags & DETAIL_SHA1) add("SHA1 Fingerprint: ", p.sha1Fingerprint);
        if (detailFlags & DETAIL_MD5) add("MD5 Fingerprint: ", p.md5Fingerprint);
        if (detailFlags & DETAIL_SAN_DNS) addEach("DNS Name: ", p.sanDnsNames);
        if (detailFlags & DETAIL_SAN_IP) addEach("IP Address: ", p.sanIpAddresses);
        // Uses the same label as the subject's e-mail above, so asking for both groups can give
        // several "Email: " lines.
        if (detailFlags & DETAIL_SAN_EMAIL) addEach("Email: ", p.sanEmails);
        if (detailFlags & DETAIL_CDP) addEach("CDP: ", p.crlDistributionPoints);
        FreeProperties(properties);
    } catch (const std::bad_alloc&) {
        // Drops the lines gathered so far, so a caller never takes a cut-off list for the full
        // one.
        lines.clear();
    }
    return lines;
}

std::string CCertificate::ToString(unsigned int detailFlags)
{
    std::string text;
    try {
        for (const std::string& line : GetDetailStrings(detailFlags)) {
            // Separates from the second line on, as in "Store: a, Serial: b". Commas inside a
            // value are not escaped, so the text is for reading and cannot be split back reliably.
            if (!text.empty()) text += ", ";
            text += line;
        }
    } catch (const std::bad_alloc&) {
        text.clear();
    }
    return text;
}

void CCertificate::SetCertificatePinList(const std::list<std::string>& pins)
{
    m_certificatePinList.clear();
    for (const std::string& pin : pins) {
        m_certificatePinList.emplace_back(pin.c_str());  // an entry ends at its first NUL
    }
}

// name is set only at the very end, so on every error path the caller holds null and has nothing
// to delete.
long CCertificate::GetIssuerDistName(CCertDistName*& name) const
{
    name = nullptr;
    unsigned int length = 0;
    unsigned char* der = nullptr;
    long rc = GetIssuerDistNameDERAlloc(length, der);
    if (rc != 0) {
        return rc;
    }
    CCertDistName* made = new (std::nothrow) CCertDistName(rc, der, length);
    // Freed before the checks, so none of the returns below can leak the array.
    delete[] der;
    // Tested before rc, which stays 0 when the allocation fails and no constructor runs.
    if (made == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertDistName::CCertDistName", rc);
        // The object exists even though its constructor reported an error, so it has to be deleted
        // here.
        delete made;
        return rc;
    }
    name = made;
    return 0;
}

// Turns the digest from the CERT_HASH overload into text. text is cleared first and assigned last,
// so it is empty after any failure.
long CCertificate::GetFingerprint(std::string& text, eHashAlg algorithm) const
{
    text.clear();
    CERT_HASH hash{};
    long rc = GetFingerprint(hash, algorithm);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::GetFingerprint", rc);
        return rc;
    }
    // Two characters for each byte of the longest digest, and one more.
    char hex[2 * CERT_HASH::MAX_HASH_SIZE + 1];
    unsigned int hexLength = sizeof(hex);
    rc = CBinHex::bin2hex(hash.hash, hash.length, hex, hexLength);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CBinHex::bin2hex", rc);
        return rc;
    }
    try {
        // The length is given explicitly, so the result does not depend on a terminator: 32 digest
        // bytes give exactly 64 characters.
        text.assign(hex, 2 * hash.length);
    } catch (const std::bad_alloc&) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

bool CCertificate::IsX509Same(const CCertificate* other) const
{
    // The null tests come first, so CompareX509 always gets two inner certificates. False covers a
    // missing certificate as well as two different ones.
    if (other == nullptr || !m_pOSSLCert || !other->m_pOSSLCert ||
        COpenSSLCertUtils::CompareX509(m_pOSSLCert.get(), other->m_pOSSLCert.get()) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid parameter");
        return false;
    }
    return true;
}

void CCertificate::AddSigalgToList(const char* name, std::string& list)
{
    if (name == nullptr) return;
    // The colon goes in only between names: "RSA+SHA256" followed by "RSA+SHA384" gives
    // "RSA+SHA256:RSA+SHA384". Duplicates are not filtered, and a null name leaves the list as it
    // was.
    if (!list.empty()) list += ":";
    list += name;
}
