// Code-signer trust; see CCodeSignTrust.h.
#include "certs/CCodeSignTrust.h"

#include <strings.h>
#include <unistd.h>

#include <ctime>
#include <list>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "certs/CCertFileAccess.h"
#include "certs/COpenSSLCertUtils.h"
#include "certs/COpenSSLDigestUtils.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "crypt/COpensslUtility.h"
#include "platform/CScopedFd.h"
#include "platform/OpenSSLPtr.h"

namespace {

// The security level of a code-signing chain: keys of at least 112 bits of security and
// no MD5 or SHA-1 signatures below the anchor.
constexpr int CODE_SIGN_AUTH_LEVEL = 2;

}  // namespace

CCodeSignTrust::CCodeSignTrust(std::string caFolder) : m_caFolder(std::move(caFolder)) {}

// An unreadable or malformed file is logged and skipped, so it does not disable the other anchors.
// VerifySigner only asks whether the count is 0, which a rejected folder also gives.
int CCodeSignTrust::loadAnchors(X509_STORE* store) const
{
    // Root's or this account's, written by no one else.
    const CCertFileAccess::Rules rules = CCertFileAccess::AccountRules(::geteuid());
    // Holds the folder that passed the ownership and permission checks; the listing and each file
    // read below use this same descriptor.
    CScopedFd folder;
    std::vector<std::string> names;
    if (CCertFileAccess::OpenFolder(m_caFolder, rules, folder) != 0 ||
        CCertFileAccess::ListFolder(folder.get(), names) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Code-signing CA folder %s is missing, not owned by root or this account, or writable by others",
                      m_caFolder.c_str());
        return 0;
    }
    int added = 0;
    for (const std::string& name : names) {
        if (!CCertFileAccess::IsCertFileName(name)) continue;
        // Adds a slash only where one is missing: folders "/a" and "/a/" both give "/a/x.pem".
        const std::string path = m_caFolder + (m_caFolder.empty() || m_caFolder.back() == '/' ? "" : "/") + name;
        std::vector<unsigned char> pem;
        if (CCertFileAccess::ReadFileAt(folder.get(), name, path, rules, pem) != 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Code-signing CA file %s skipped", path.c_str());
            continue;
        }
        // The BIO reads pem in place without copying it, so pem has to outlive bio; declaring it
        // first ensures that.
        BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        // Reads every PEM block of the file, so one file may bring several anchors.
        const X509InfoStackPtr infos(bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!infos) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "PEM_X509_INFO_read_bio failed for %s: %s", path.c_str(),
                          COpensslUtility::GetLastOpenSSLError().c_str());
            continue;
        }
        for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
            // x509 is null for an entry that holds only a CRL or a key. The store takes its own
            // reference, so the certificate survives when infos is freed.
            X509* cert = sk_X509_INFO_value(infos.get(), i)->x509;
            if (cert != nullptr && X509_STORE_add_cert(store, cert) == 1) ++added;
        }
        ERR_clear_error();  // a certificate already added is reported, and harmless
    }
    return added;
}

// Checks the signer's usage first, then builds the chain to a folder anchor, then looks at the
// digests in that chain. The signer's name is not examined here; that is the job of
// CheckSignerName.
long CCodeSignTrust::VerifySigner(X509* signer, STACK_OF(X509)* intermediates, unsigned long long signingTime) const
{
    if (signer == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Code-signing usage first: a certificate for anything else never signs a program, even
    // when the chain is good.
    const uint32_t flags = X509_get_extension_flags(signer);
    // The presence flag is needed as well as the bit: OpenSSL reports all usages as set when the
    // extension is absent, so the bit test alone would accept a certificate without it.
    if ((flags & EXFLAG_XKUSAGE) == 0 || (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The signer's certificate lacks the code-signing extended key usage");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    // Key usage is optional. Without the extension nothing is restricted; with it,
    // digitalSignature must be among the usages.
    if ((flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE) == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The signer's certificate does not allow digital signatures");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }

    // Declared before ctx so that it is destroyed after it: the context uses the store without
    // holding a reference of its own.
    X509StorePtr store(X509_STORE_new());
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !ctx) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "X509_STORE_new", CERTIFICATE_ERROR_MEMALLOC_FAILED);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (loadAnchors(store.get()) == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No code-signing trust anchor in %s", m_caFolder.c_str());
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    // The intermediates only help to build the chain and are never trusted themselves; trust comes
    // from the anchors in store.
    if (X509_STORE_CTX_init(ctx.get(), store.get(), signer, intermediates) != 1) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "X509_STORE_CTX_init", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Still owned by ctx, so not freed here. The settings must come after X509_STORE_CTX_init,
    // which sets the parameters up, and before X509_verify_cert.
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_auth_level(param, CODE_SIGN_AUTH_LEVEL);
    const time_t now = ::time(nullptr);
    // With now at 1700000000, a signing time of 1600000000 is used, while 0 or 1800000000 leaves
    // OpenSSL's default, the current time. Comparing before the cast also keeps a huge value from
    // turning into a negative time_t.
    if (signingTime != 0 && signingTime < static_cast<unsigned long long>(now)) {
        X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(signingTime));
    }
    // Only 1 means verified; 0 and negative results both count as failure.
    if (X509_verify_cert(ctx.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(ctx.get());
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "An unrecoverable error has been encountered with the code signing certificate: %s (depth %d)",
                      X509_verify_cert_error_string(error), X509_STORE_CTX_get_error_depth(ctx.get()));
        // Empties this thread's error queue, so a later OpenSSL call does not report errors left
        // from this one.
        ERR_clear_error();
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    // Every signature below the anchor with a digest code signing accepts.
    const X509StackPtr chain(X509_STORE_CTX_get1_chain(ctx.get()));
    // The chain runs from the signer to the anchor, whose own signature adds no trust and is left
    // out. Signer, intermediate and root make 3 - 1 = 2, so indexes 0 and 1 are checked.
    const int signedCount = chain ? sk_X509_num(chain.get()) - 1 : 0;
    for (int i = 0; i < signedCount; ++i) {
        // Stricter than the security level above, which still admits a 112-bit digest such as
        // SHA-224.
        if (COpenSSLDigestUtils::VerifyCodeSigningDigest(sk_X509_value(chain.get(), i)) != 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "An unrecoverable error has been encountered with the code signing certificate: "
                          "certificate at depth %d is not signed with SHA-256 or stronger",
                          i);
            return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
        }
    }
    return 0;
}

// Compares names only and says nothing about trust, so a match means something only together with
// a successful VerifySigner.
long CCodeSignTrust::CheckSignerName(const X509* signer, const char* expectedSigner)
{
    if (signer == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (expectedSigner == nullptr) {
        return 0;
    }
    // The first entry of each attribute, as the certificate's properties show it; a value
    // that hides a NUL is never compared.
    auto firstOf = [signer](int nid) {
        std::list<std::string> values;
        // A failed lookup and a missing attribute both become an empty string, which the
        // comparisons below treat as no match.
        return COpenSSLCertUtils::GetDistNameListByNID(signer, nid, values) == 0 && !values.empty()
                   ? values.front()
                   : std::string();
    };
    const std::string commonName = firstOf(NID_commonName);
    // The emptiness test keeps a certificate without a common name from matching an empty expected
    // name.
    if (!commonName.empty() && ::strcasecmp(commonName.c_str(), expectedSigner) == 0) {
        return 0;
    }
    // Logged as information only, since the organisational unit may still match; the error line
    // comes after both have failed.
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Common name does not match.  Expect(%s) Actual(%s)", expectedSigner,
                  commonName.c_str());
    const std::string orgUnit = firstOf(NID_organizationalUnitName);
    if (!orgUnit.empty() && ::strcasecmp(orgUnit.c_str(), expectedSigner) == 0) {
        return 0;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Organizational Unit does not match.  Expect(%s) Actual(%s)",
                  expectedSigner, orgUnit.c_str());
    return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
}
