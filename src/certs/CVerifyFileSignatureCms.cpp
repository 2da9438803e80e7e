// Detached CMS signature check; see CVerifyFileSignatureCms.h.
#include "certs/CVerifyFileSignatureCms.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <span>
#include <utility>

// pem.h first: cms.h declares its PEM readers only after it.
#include <openssl/pem.h>
#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "certs/COpenSSLCertUtils.h"
#include "certs/COpenSSLDigestUtils.h"
#include "certs/CVerifyFileSignatureOpenSSL.h"
#include "certs/CertStatusCodes.h"
#include "certs/VerifyFileSignatureStatusCodes.h"
#include "common/CAppLog.h"
#include "crypt/COpensslUtility.h"
#include "platform/CWholeFileReader.h"
#include "platform/OpenSSLPtr.h"

CVerifyFileSignatureCms s_cmsVerifyFileSignature;

namespace {

// A signature file is a few kilobytes: the signature and a short chain.
constexpr size_t DETACHED_SIGNATURE_MAX = 1024 * 1024;
constexpr char PROC_SELF_FD[] = "/proc/self/fd/";

// The signature beside name, parsed from DER or PEM, and its encoding (of a PEM file, the
// decoded block); BAD_HANDLE when there is none, SIGN_VERIFY_FAILED when it is no CMS
// structure.
long detachedLoadSignature(const std::string& name, CmsContentInfoPtr& cms, std::vector<unsigned char>& bytes)
{
    const std::string signaturePath = name + CVerifyFileSignatureCms::SIGNATURE_SUFFIX;
    bytes.clear();
    CWholeFileReader::Options options;
    options.maxSize = DETACHED_SIGNATURE_MAX;
    const CWholeFileReader::Result read = CWholeFileReader::Read(signaturePath, options, bytes);
    if (!read.ok()) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, read.FailedCall() ? read.FailedCall() : "CWholeFileReader",
                              read.error, "no detached signature %s", signaturePath.c_str());
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    const unsigned char* p = bytes.data();
    cms.reset(bytes.empty() ? nullptr : d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(bytes.size())));
    if (!cms && !bytes.empty()) {
        std::vector<unsigned char> decoded;
        {
            const BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
            unsigned char* data = nullptr;
            long length = 0;
            if (bio &&
                PEM_bytes_read_bio(&data, &length, nullptr, PEM_STRING_CMS, bio.get(), nullptr, nullptr) == 1) {
                const OpenSSLMallocPtr<unsigned char> owned(data);
                decoded.assign(data, data + length);
            }
        }
        if (!decoded.empty()) {
            bytes.swap(decoded);
            p = bytes.data();
            cms.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(bytes.size())));
        }
    }
    if (!cms) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s is no CMS signature: %s", signaturePath.c_str(),
                      COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    ERR_clear_error();  // the failed DER attempt before a PEM file
    return 0;
}

// The single signer of a signed-data structure; null (logged) for none or several.
CMS_SignerInfo* detachedSingleSigner(CMS_ContentInfo* cms)
{
    if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The detached signature is not signed data");
        return nullptr;
    }
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    if (infos == nullptr || sk_CMS_SignerInfo_num(infos) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The detached signature must have exactly one signer");
        return nullptr;
    }
    return sk_CMS_SignerInfo_value(infos, 0);
}

// The name of a digest algorithm for the log, never empty (an empty name means "allowed"):
// its short name, its dotted number when OpenSSL does not know it, or a placeholder when
// OpenSSL cannot print that number either (an identifier of over 586 bytes).
std::string detachedDigestName(const ASN1_OBJECT* algorithm)
{
    if (algorithm == nullptr) {
        return "(none)";
    }
    const int nid = OBJ_obj2nid(algorithm);
    if (nid != NID_undef) {
        return OBJ_nid2sn(nid);
    }
    char text[128] = "";
    ERR_set_mark();
    const int length = OBJ_obj2txt(text, sizeof(text), algorithm, 1);
    ERR_pop_to_mark();
    if (length <= 0 || text[0] == '\0') {
        return "(unprintable identifier)";
    }
    return text;
}

bool detachedDigestAllowed(const ASN1_OBJECT* algorithm)
{
    const std::list<int>& allowed = COpenSSLDigestUtils::CodeSigningDigestNids();
    const int nid = algorithm == nullptr ? NID_undef : OBJ_obj2nid(algorithm);
    return std::find(allowed.begin(), allowed.end(), nid) != allowed.end();
}

// The content of one BER item: it runs to the end its length gives or, when the length is
// indefinite, up to its end-of-contents, within the enclosing item's end.
struct BerItem
{
    bool indefinite = false;
    const unsigned char* end = nullptr;
};

// Reads the header at p within [p, end) and leaves p at the item's content; false when it is
// malformed, runs past end, or is not of the tag, class and form expected.
bool berEnter(const unsigned char*& p, const unsigned char* end, int tag, int tagClass, bool constructed,
              BerItem& item)
{
    if (p >= end) {
        return false;
    }
    long length = 0;
    int foundTag = 0;
    int foundClass = 0;
    const int info = ASN1_get_object(&p, &length, &foundTag, &foundClass, end - p);
    if ((info & 0x80) != 0) {
        return false;
    }
    item.indefinite = (info & 0x01) != 0;
    item.end = item.indefinite ? end : p + length;
    return foundTag == tag && foundClass == tagClass && ((info & V_ASN1_CONSTRUCTED) != 0) == constructed;
}

// Skips the primitive item at p of the tag expected.
bool berSkip(const unsigned char*& p, const unsigned char* end, int tag)
{
    BerItem item;
    if (!berEnter(p, end, tag, V_ASN1_UNIVERSAL, false, item)) {
        return false;
    }
    p = item.end;
    return true;
}

// The digest algorithms a signed-data structure lists, read from its encoding: content info,
// its [0], the signed data, its version, then the SET of algorithm identifiers. The CMS API
// has no access to that list, and a PKCS#7 view of the structure cannot be had when a signer
// is named by its key identifier. Sets refused to the first digest listed that code signing
// does not take (empty when it takes each one); false when the list cannot be read.
bool detachedListedDigests(std::span<const unsigned char> der, std::string& refused)
{
    refused.clear();
    const unsigned char* p = der.data();
    const unsigned char* const end = der.data() + der.size();
    BerItem contentInfo, explicitContent, signedData, digests;
    if (!berEnter(p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, true, contentInfo) ||
        !berSkip(p, contentInfo.end, V_ASN1_OBJECT) ||
        !berEnter(p, contentInfo.end, 0, V_ASN1_CONTEXT_SPECIFIC, true, explicitContent) ||
        !berEnter(p, explicitContent.end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, true, signedData) ||
        !berSkip(p, signedData.end, V_ASN1_INTEGER) ||
        !berEnter(p, signedData.end, V_ASN1_SET, V_ASN1_UNIVERSAL, true, digests)) {
        return false;
    }
    // Each identifier takes at least two bytes, so the walk ends within the set's bytes.
    for (;;) {
        if (digests.indefinite && digests.end - p >= 2 && p[0] == 0 && p[1] == 0) {
            return true;  // end-of-contents
        }
        if (!digests.indefinite && p == digests.end) {
            return true;
        }
        if (p >= digests.end) {
            return false;
        }
        const X509AlgorPtr algorithm(d2i_X509_ALGOR(nullptr, &p, digests.end - p));
        if (!algorithm) {
            return false;
        }
        const ASN1_OBJECT* oid = nullptr;
        X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm.get());
        if (!detachedDigestAllowed(oid)) {
            refused = detachedDigestName(oid);
            return true;
        }
    }
}

// Seconds since 1970 of the signer's signing-time attribute; 0 when it has none.
unsigned long long detachedSigningTime(CMS_SignerInfo* signer)
{
    const int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
    X509_ATTRIBUTE* attribute = index < 0 ? nullptr : CMS_signed_get_attr(signer, index);
    ASN1_TYPE* value = attribute == nullptr ? nullptr : X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value == nullptr || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)) {
        return 0;
    }
    const int64_t seconds = COpenSSLCertUtils::ASN1_UTCTIME_get(value->value.asn1_string);
    return seconds > 0 ? static_cast<unsigned long long>(seconds) : 0;
}

}  // namespace

CVerifyFileSignatureCms::CVerifyFileSignatureCms(std::string codeSignCaFolder) : m_trust(std::move(codeSignCaFolder))
{
}

long CVerifyFileSignatureCms::ResolveFileName(const char* path, std::string& name)
{
    name.clear();
    if (path == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (std::strncmp(path, PROC_SELF_FD, sizeof(PROC_SELF_FD) - 1) != 0) {
        name = path;
        return 0;
    }
    char target[4096];
    const ssize_t n = ::readlink(path, target, sizeof(target) - 1);
    if (n <= 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "readlink", errno, "%s", path);
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    name.assign(target, static_cast<size_t>(n));
    static const std::string deleted = " (deleted)";
    if (name.empty() || name[0] != '/' ||
        (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The file of %s has no name on disk (%s)", path, name.c_str());
        name.clear();
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    return 0;
}

long CVerifyFileSignatureCms::IsValid(const char* path, const char* expectedSigner, unsigned long long killDate,
                                      const char* originalName, const char* fileVersion)
{
    std::vector<unsigned char> content;
    return check(path, expectedSigner, killDate, originalName, fileVersion, content);
}

long CVerifyFileSignatureCms::check(const char* path, const char* expectedSigner, unsigned long long killDate,
                                    const char* originalName, const char* fileVersion,
                                    std::vector<unsigned char>& bytes)
{
    bytes.clear();
    if (path == nullptr || killDate == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid parameter for validating file signature");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::string name;
    long rc = ResolveFileName(path, name);
    if (rc != 0) {
        return rc;
    }
    CmsContentInfoPtr cms;
    std::vector<unsigned char> signature;
    rc = detachedLoadSignature(name, cms, signature);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CVerifyFileSignatureCms::loadSignature", rc, "file (%s)",
                              name.c_str());
        return rc;
    }
    CMS_SignerInfo* signerInfo = detachedSingleSigner(cms.get());
    if (signerInfo == nullptr || CMS_is_detached(cms.get()) != 1) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CVerifyFileSignatureCms::IsValid",
                              CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "not a detached signature with one signer: %s",
                              name.c_str());
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    // The signer's digest, then every digest the signed data lists: CMS_verify sets each one
    // up, and one it does not know fails the check (see the content below).
    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(signerInfo, nullptr, nullptr, &digestAlgorithm, nullptr);
    std::string refused;
    if (digestAlgorithm == nullptr || !detachedDigestAllowed(digestAlgorithm->algorithm)) {
        refused = detachedDigestName(digestAlgorithm == nullptr ? nullptr : digestAlgorithm->algorithm);
    } else {
        ERR_set_mark();
        const bool readable = detachedListedDigests(signature, refused);
        ERR_pop_to_mark();
        if (!readable) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CVerifyFileSignatureCms::IsValid",
                                  CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "unreadable digest list in the signature of %s",
                                  name.c_str());
            return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
        }
    }
    if (!refused.empty()) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CVerifyFileSignatureCms::IsValid",
                              CERTIFICATE_ERROR_HASH_ALGORITHM_NOT_SUPPORTED, "digest %s of %s", refused.c_str(),
                              name.c_str());
        return CERTIFICATE_ERROR_HASH_ALGORITHM_NOT_SUPPORTED;
    }

    // The bytes are read once through the caller's path (for the launcher, its descriptor);
    // the check and the caller work on that read.
    CWholeFileReader::Options options;
    options.maxSize = MAX_CHECKED_FILE_SIZE;
    const CWholeFileReader::Result read = CWholeFileReader::Read(path, options, bytes);
    if (!read.ok()) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, read.FailedCall() ? read.FailedCall() : "CWholeFileReader",
                              read.error, "%s", path);
        bytes.clear();
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    // OpenSSL 3.0's CMS_verify puts a memory BIO it is given behind a read-only memory BIO of
    // its own over the same bytes, and leaks that small view (272 bytes, whatever the
    // content's size) whenever it cannot set up a digest the signed data lists. The list is
    // checked above so that such a signature is refused for what it is; whether OpenSSL can
    // set up a digest also depends on the providers loaded (FIPS mode) and on memory, so the
    // content goes in behind a null filter, which CMS_verify reads through as it is. The
    // filter is freed before the memory BIO below it.
    static const unsigned char noBytes = 0;
    const BioPtr memory(BIO_new_mem_buf(bytes.empty() ? &noBytes : bytes.data(), static_cast<int>(bytes.size())));
    const BioPtr content(memory ? BIO_new(BIO_f_null()) : nullptr);
    if (!content) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, memory ? "BIO_new" : "BIO_new_mem_buf",
                              CERTIFICATE_ERROR_BAD_HANDLE, "%s: %s",
                              path, COpensslUtility::GetLastOpenSSLError().c_str());
        bytes.clear();
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    BIO_push(content.get(), memory.get());
    // The signer's chain is checked below against the code-signing folder only.
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CMS_verify", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
                              "file (%s): %s", name.c_str(), COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    X509* signer = nullptr;
    CMS_SignerInfo_get0_algs(signerInfo, nullptr, &signer, nullptr, nullptr);
    if (signer == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CMS_SignerInfo_get0_algs", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    rc = CCodeSignTrust::CheckSignerName(signer, expectedSigner);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCodeSignTrust::CheckSignerName", rc, "file (%s)",
                              name.c_str());
        return rc;
    }
    if (originalName != nullptr) {
        const size_t slash = name.rfind('/');
        const std::string baseName = slash == std::string::npos ? name : name.substr(slash + 1);
        if (!CVerifyFileSignatureOpenSSL::ObjnameMatches(baseName, originalName)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "File name (%s) of %s does not match %s.", baseName.c_str(),
                          name.c_str(), originalName);
            return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
        }
    }
    // The signing time first: the chain is judged as it stood then.
    const unsigned long long signingTime = detachedSigningTime(signerInfo);
    X509StackPtr untrusted(CMS_get1_certs(cms.get()));
    rc = m_trust.VerifySigner(signer, untrusted.get(), signingTime);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCodeSignTrust::VerifySigner", rc, "file (%s)",
                              name.c_str());
        return rc;
    }
    if (signingTime == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to find the timestamp in the signature");
        return CERTIFICATE_ERROR_NO_TIMESTAMP;
    }
    if (signingTime < killDate) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Time stamp on the file %s is earlier than the kill date.",
                      name.c_str());
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    const int64_t notBefore = COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notBefore(signer));
    const int64_t notAfter = COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notAfter(signer));
    if (static_cast<int64_t>(signingTime) < notBefore || static_cast<int64_t>(signingTime) > notAfter) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CVerifyFileSignatureCms::IsValid",
                              CERTIFICATE_ERROR_INVALID_TIMESTAMP,
                              "signing time outside the signer's validity, file (%s)", name.c_str());
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    if (fileVersion != nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "IsValid", VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED,
                              "File version check not implemented on this platform.");
        return VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Code-signing verification succeeded. File (%s)", name.c_str());
    return 0;
}

long CVerifyFileSignatureCms::IsValid(const char* path, std::vector<const char*> expectedSigners,
                                      unsigned long long killDate, const char* originalName, const char* fileVersion)
{
    if (expectedSigners.empty()) {
        return IsValid(path, nullptr, killDate, originalName, fileVersion);
    }
    long rc = CERTIFICATE_ERROR_UNKNOWN;
    for (const char* signer : expectedSigners) {
        rc = IsValid(path, signer, killDate, originalName, fileVersion);
        if (rc == 0) break;
    }
    return rc;
}

long CVerifyFileSignatureCms::IsValidContent(const char* path, std::vector<const char*> expectedSigners,
                                             unsigned long long killDate, const char* originalName,
                                             const char* fileVersion, std::vector<unsigned char>& content)
{
    if (expectedSigners.empty()) expectedSigners.push_back(nullptr);
    long rc = CERTIFICATE_ERROR_UNKNOWN;
    for (const char* signer : expectedSigners) {
        rc = check(path, signer, killDate, originalName, fileVersion, content);
        if (rc == 0) return 0;
    }
    content.clear();
    return rc;
}

long CVerifyFileSignatureCms::GetTimestamp(const char* path, unsigned long long& time)
{
    time = 0;
    if (path == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::string name;
    CmsContentInfoPtr cms;
    std::vector<unsigned char> signature;
    if (ResolveFileName(path, name) != 0 || detachedLoadSignature(name, cms, signature) != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CVerifyFileSignatureCms::getSigningInfo",
                              CERTIFICATE_ERROR_BAD_HANDLE, "%s", path);
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    CMS_SignerInfo* signerInfo = detachedSingleSigner(cms.get());
    if (signerInfo == nullptr) {
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    time = detachedSigningTime(signerInfo);
    if (time == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to find the timestamp in the signature");
        return CERTIFICATE_ERROR_NO_TIMESTAMP;
    }
    return 0;
}
