// Certificate bundles and certificate utilities of the SCEP client library. See
// ScepBundle.h.
#include "enroll/ScepBundle.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "enroll/ScepCommon.h"

namespace {

// Sorts the certificates of a SCEP CA into the roles of CA, encryption and signature certificate,
// and keeps them as a bundle. PEM text goes through pem_to_stack to scep_stack_to_bundle, which
// classifies by CA status and key usage, optionally verifies signatures, and lets
// scep_cert_bundle_new_with_check_policy settle the bundle kind. The bundle's stack owns copies of
// the certificates; cacert, enccert and sigcert only point into it and live as long as it does.
// The rest are helpers for verification, fingerprints, PEM and logging, and searches whose results
// are borrowed from the list or PKCS#7 given.
constexpr uint32_t kBundleKuDigitalSignature = 0x80;
constexpr uint32_t kBundleKuKeyEncipherment = 0x20;
// The OU that marks an RA certificate's subject.
constexpr const char* kRaMarker = "SCEP RA!";

// OpenSSL reports UINT32_MAX when a certificate has no key usage extension. Taken as bits that
// would pass each usage test, so it becomes 0 and the certificate counts as having no known usage.
uint32_t bundleKeyUsage(X509* cert)
{
    if (cert == nullptr) return 0;
    const uint32_t usage = X509_get_key_usage(cert);
    return usage == UINT32_MAX ? 0 : usage;
}

// The three usage tests look at two bits and ignore the others: 0xA0 is general purpose, 0x80
// signature only, 0x20 encryption only, and 0xC0 is still signature only. At most one of them
// holds for a given value.
bool bundleGeneralPurpose(uint32_t usage)
{
    return (usage & kBundleKuDigitalSignature) && (usage & kBundleKuKeyEncipherment);
}

bool bundleSignatureOnly(uint32_t usage)
{
    return (usage & kBundleKuDigitalSignature) && !(usage & kBundleKuKeyEncipherment);
}

bool bundleEncryptionOnly(uint32_t usage)
{
    return (usage & kBundleKuKeyEncipherment) && !(usage & kBundleKuDigitalSignature);
}

// Compares the two names only; no signature is checked. It ends the chain walk in
// scep_stack_to_bundle and filters the result of find_cert_by_key.
bool bundleSelfSigned(X509* cert)
{
    return X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)) == 0;
}

// A copy of cert appended to list; the list owns it. Null on failure.
X509* bundleAppendCopy(STACK_OF(X509)* list, X509* cert)
{
    return sk_X509_dup_push(list, cert);
}

}  // namespace

// The strict form: with policy 0 a ca that is not a CA certificate is refused.
ScepBundlePtr scep_cert_bundle_new(X509* ca, X509* enc, X509* sig)
{
    return scep_cert_bundle_new_with_check_policy(ca, enc, sig, 0);
}

// Each argument may be null. One general purpose certificate in either slot gives kind 1, an
// encryption and signature pair gives kind 2, and neither gives kind 0, where the CA certificate
// stands in for both roles. The arguments are copied, so the caller keeps its own. Null is
// returned on failure.
ScepBundlePtr scep_cert_bundle_new_with_check_policy(X509* ca, X509* enc, X509* sig, int check_policy)
{
    // Purpose -1 tests no particular purpose; it makes OpenSSL parse and cache the extensions that
    // the usage and CA checks below read. A negative result means that they could not be
    // processed.
    if (sig != nullptr && X509_check_purpose(sig, -1, 0) < 0) {
        scep_log(SCEP_LOG_ERROR, "Could not check purpose of sigcert");
        return nullptr;
    }
    if (enc != nullptr && X509_check_purpose(enc, -1, 0) < 0) {
        scep_log(SCEP_LOG_ERROR, "Could not check purpose of enccert_or_usage");
        return nullptr;
    }
    if (ca != nullptr && X509_check_purpose(ca, -1, 0) < 0) {
        scep_log(SCEP_LOG_ERROR, "Could not check purpose of cacert");
        return nullptr;
    }
    const uint32_t encUsage = bundleKeyUsage(enc);
    const uint32_t sigUsage = bundleKeyUsage(sig);

    auto bundle = std::make_unique<scep_cert_bundle_t>();
    bundle->certs.reset(sk_X509_new_null());
    if (!bundle->certs) return nullptr;
    if (ca != nullptr) {
        // Zero alone means "not a CA". The other results differ in how the CA status was found, so
        // a self-signed version 1 root, which has no basicConstraints, passes too.
        if (X509_check_ca(ca) == 0) {
            if (check_policy == 0) {
                scep_log(SCEP_LOG_ERROR, "Certificate is not a CA cert");
                return nullptr;
            }
            scep_log(SCEP_LOG_WARN, "Certificate is not a CA cert, assuming SCEP proxy.");
        }
        bundle->cacert = bundleAppendCopy(bundle->certs.get(), ca);
        if (bundle->cacert == nullptr) return nullptr;
    }
    // A single general purpose certificate is stored in enccert whichever slot it came in, and
    // scep_sigcert_get reads it from there for kind 1.
    if (enc != nullptr && bundleGeneralPurpose(encUsage) && sig == nullptr) {
        bundle->enccert = bundleAppendCopy(bundle->certs.get(), enc);
        bundle->bundle_kind = 1;
    } else if (sig != nullptr && bundleGeneralPurpose(sigUsage) && enc == nullptr) {
        bundle->enccert = bundleAppendCopy(bundle->certs.get(), sig);
        bundle->bundle_kind = 1;
    } else if (sig != nullptr && enc != nullptr && bundleGeneralPurpose(sigUsage) && bundleGeneralPurpose(encUsage)) {
        scep_log(SCEP_LOG_ERROR, "certs passed in are both general usage.");
        return nullptr;
    } else if (enc != nullptr) {
        // The pair test asks only for the bit each slot needs, so a general purpose certificate
        // may fill one side: enc 0xA0 with sig 0x80 misses the branches above and becomes kind 2.
        // A lone certificate that is not general purpose is refused.
        if (sig == nullptr || !(encUsage & kBundleKuKeyEncipherment) || !(sigUsage & kBundleKuDigitalSignature)) {
            scep_log(SCEP_LOG_ERROR, "certs passed in are neither general purpose nor encryption/signature pair");
            return nullptr;
        }
        bundle->enccert = bundleAppendCopy(bundle->certs.get(), enc);
        bundle->sigcert = bundleAppendCopy(bundle->certs.get(), sig);
        // Checked here because the test after the branches covers enccert only.
        if (bundle->sigcert == nullptr) return nullptr;
        bundle->bundle_kind = 2;
    } else if (sig != nullptr) {
        scep_log(SCEP_LOG_ERROR, "certs passed in are neither general purpose nor encryption/signature pair");
        return nullptr;
    }
    if (bundle->bundle_kind != 0 && bundle->enccert == nullptr) return nullptr;
    bundle->count = sk_X509_num(bundle->certs.get());
    return bundle;
}

int scep_cert_bundle_count(const scep_cert_bundle_t* bundle)
{
    return bundle != nullptr ? bundle->count : 0;
}

STACK_OF(X509)* scep_cert_bundle_sk(const scep_cert_bundle_t* bundle)
{
    return bundle != nullptr ? bundle->certs.get() : nullptr;
}

X509* scep_cacert_get(const scep_cert_bundle_t* bundle)
{
    return bundle != nullptr ? bundle->cacert : nullptr;
}

// Gives the certificate to encrypt to. Without an RA certificate this is the CA certificate, which
// is null if the bundle was made without one. The pointer belongs to the bundle.
X509* scep_enccert_get(const scep_cert_bundle_t* bundle)
{
    if (bundle == nullptr) return nullptr;
    if ((bundle->bundle_kind == 1 || bundle->bundle_kind == 2) && bundle->enccert != nullptr) return bundle->enccert;
    return bundle->cacert;
}

// For kind 1 the signature certificate is enccert, since one certificate serves both roles.
// Otherwise the choice falls back to the CA certificate as in scep_enccert_get.
X509* scep_sigcert_get(const scep_cert_bundle_t* bundle)
{
    if (bundle == nullptr) return nullptr;
    X509* sig = nullptr;
    if (bundle->bundle_kind == 1) sig = bundle->enccert;
    if (bundle->bundle_kind == 2) sig = bundle->sigcert;
    return sig != nullptr ? sig : bundle->cacert;
}

// Works in three steps: sort the certificates by role, choose the CA, then build the bundle and
// add the remaining certificates. Signatures are checked only if verify is nonzero and there is
// more than one certificate. The pointers gathered on the way are borrowed from certs; the bundle
// gets copies, so the caller still owns and frees certs.
ScepBundlePtr scep_stack_to_bundle(STACK_OF(X509)* certs, int verify)
{
    if (certs == nullptr || sk_X509_num(certs) == 0) {
        scep_log(SCEP_LOG_ERROR, "No certs passed in.");
        return nullptr;
    }
    std::vector<X509*> cas;
    X509* general = nullptr;
    X509* sigOnly = nullptr;
    X509* encOnly = nullptr;
    const int total = sk_X509_num(certs);
    for (int i = 0; i < total; ++i) {
        X509* cert = sk_X509_value(certs, i);
        X509_check_purpose(cert, -1, 0);
        if (X509_check_ca(cert) != 0) {
            bool known = false;
            // A repeated CA certificate is kept once. Otherwise a reply that sends the same CA
            // twice would look ambiguous to singleCa and be refused, and the issuer comparison by
            // pointer further down could not rely on one entry for each certificate.
            for (X509* c : cas) known = known || X509_cmp(c, cert) == 0;
            if (!known) cas.push_back(cert);
            continue;
        }
        // A conflict between roles is logged and sorting goes on, so the last certificate of a
        // kind in stack order is the one kept.
        const uint32_t usage = bundleKeyUsage(cert);
        if (bundleGeneralPurpose(usage)) {
            if (general != nullptr) {
                scep_log(SCEP_LOG_ERROR, "Multiple general usage certs in reply?!");
            } else if (sigOnly != nullptr || encOnly != nullptr) {
                scep_log(SCEP_LOG_ERROR, "Both general-usage and sig/enc certs!");
            }
            general = cert;
        } else if (bundleSignatureOnly(usage)) {
            if (sigOnly != nullptr) {
                scep_log(SCEP_LOG_ERROR, "Multiple signature certs in reply?!");
            } else if (general != nullptr) {
                scep_log(SCEP_LOG_ERROR, "Both general-usage and sig/enc certs!");
            }
            sigOnly = cert;
        } else if (bundleEncryptionOnly(usage)) {
            if (encOnly != nullptr) {
                scep_log(SCEP_LOG_ERROR, "Multiple encryption certs in reply?!");
            } else if (general != nullptr) {
                scep_log(SCEP_LOG_ERROR, "Both general-usage and sig/enc certs!");
            }
            encOnly = cert;
        } else {
            scep_log(SCEP_LOG_ERROR, "Unknown cert type in reply");
        }
    }

    // Finds a candidate by name only; scep_verify_cert then checks that the candidate really
    // signed the certificate.
    auto issuerAmongCas = [&cas](X509* cert) -> X509* {
        const X509_NAME* issuerName = X509_get_issuer_name(cert);
        if (issuerName == nullptr) return nullptr;
        for (X509* c : cas) {
            if (X509_NAME_cmp(X509_get_subject_name(c), issuerName) == 0) return c;
        }
        return nullptr;
    };
    // False means an ambiguous choice between different CA certificates. Having none is not a
    // failure: the result is true and out is null, so a caller that needs a CA must test for that.
    auto singleCa = [&cas](X509*& out) -> bool {
        if (cas.size() > 1) {
            scep_log(SCEP_LOG_ERROR, "Multiple cacerts provided. How do I choose?");
            return false;
        }
        out = cas.empty() ? nullptr : cas.front();
        return true;
    };

    X509* ca = nullptr;
    if (verify != 0 && total > 1) {
        // With a complete set of RA certificates the CA is the one that issued them, which settles
        // the choice even if the reply holds several CA certificates.
        if (general != nullptr || (sigOnly != nullptr && encOnly != nullptr)) {
            std::vector<X509*> ras;
            if (general != nullptr) {
                ras.push_back(general);
            } else {
                ras = {encOnly, sigOnly};
            }
            for (X509* ra : ras) {
                X509* issuer = issuerAmongCas(ra);
                if (issuer == nullptr) {
                    scep_log(SCEP_LOG_ERROR, "No issuing cert found to verify against.");
                    return nullptr;
                }
                if (scep_verify_cert(issuer, ra) != SCEP_RESULT_SUCCESS) {
                    scep_log(SCEP_LOG_ERROR, "Signature cert did not verify.");
                    return nullptr;
                }
                // Comparing pointers is enough because both issuers come from cas, where
                // duplicates were dropped.
                if (ca != nullptr && ca != issuer) {
                    scep_log(SCEP_LOG_ERROR, "encryption cert and signature cert have different issuers!");
                    return nullptr;
                }
                ca = issuer;
            }
        } else {
            scep_log(SCEP_LOG_ERROR, "We have only have one of sig or enc, but need both.");
            // Without a complete RA set nothing points to the issuer, so exactly one distinct CA
            // certificate must be present; a root together with an intermediate CA is refused
            // here. A lone signature-only or encryption-only certificate gets past this point but
            // is refused when the bundle is built.
            if (!singleCa(ca)) return nullptr;
            if (ca == nullptr) {
                scep_log(SCEP_LOG_ERROR, "No CA certificate found in the bundle.");
                return nullptr;
            }
        }
        if (X509_check_ca(ca) == 0) {
            scep_log(SCEP_LOG_ERROR, "CA cert turns out not to be a CA cert.");
            return nullptr;
        }
        // The CA's chain inside the reply, as far as it goes; a break is only logged.
        X509* current = ca;
        // The step limit ends the walk when names form a loop: if A names B as issuer and B names
        // A, neither is self-signed, and with two certificates the loop stops after two steps.
        for (int steps = 0; steps < total && !bundleSelfSigned(current); ++steps) {
            X509* next = X509_find_by_subject(certs, X509_get_issuer_name(current));
            if (next == nullptr) {
                scep_log(SCEP_LOG_ERROR, "CA cert is not self-signed, but no higher cert given in reply.");
                break;
            }
            if (X509_check_ca(next) == 0) {
                scep_log(SCEP_LOG_ERROR, "Next cert turns out not to be a CA cert.");
                break;
            }
            if (scep_verify_cert(next, current) != SCEP_RESULT_SUCCESS) {
                scep_log(SCEP_LOG_ERROR, "current cert did not verify.");
                break;
            }
            current = next;
        }
    } else if (!singleCa(ca)) {
        return nullptr;
    }

    // A general purpose certificate takes the encryption slot ahead of an encryption-only one.
    // With neither of them and no signature certificate, the result is kind 0 and the CA serves
    // both roles.
    ScepBundlePtr bundle =
        scep_cert_bundle_new_with_check_policy(ca, general != nullptr ? general : encOnly, sigOnly, 0);
    if (!bundle) return nullptr;
    // Adds what has no role, such as higher CA certificates, so that bundle_to_store sees them
    // too. Role certificates are already in the stack and are not added twice, and growing the
    // stack does not move the certificates that the role pointers refer to.
    if (x509_stack_union(certs, bundle->certs.get()) == 0) return nullptr;
    return bundle;
}

// Consumes the bundle: its stack moves to the caller and the bundle itself is destroyed on return.
// Certificate pointers obtained from it earlier stay valid as long as the returned stack lives.
X509StackPtr scep_bundle_to_stack(ScepBundlePtr bundle)
{
    if (!bundle) return nullptr;
    return std::move(bundle->certs);
}

std::string scep_bundle_to_pem(const scep_cert_bundle_t* bundle)
{
    return stack_to_pem(scep_cert_bundle_sk(bundle));
}

// The parsed stack is freed on return, which is fine because the bundle holds copies.
ScepBundlePtr scep_pem_to_bundle(const std::string& text, int verify)
{
    X509StackPtr certs = pem_to_stack(text);
    if (!certs) return nullptr;
    return scep_stack_to_bundle(certs.get(), verify);
}

// Puts the bundle's certificates in a store for chain building. The store takes its own
// references, so it may outlive the bundle. Null is returned for an empty bundle.
X509StorePtr bundle_to_store(const scep_cert_bundle_t* bundle)
{
    STACK_OF(X509)* certs = scep_cert_bundle_sk(bundle);
    if (certs == nullptr || sk_X509_num(certs) == 0) return nullptr;
    X509StorePtr store(X509_STORE_new());
    if (!store) return nullptr;
    std::vector<const X509_NAME*> subjects;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        bool seen = false;
        // Only the first certificate of each subject name goes in; a later one with the same
        // subject, even with another key, is left out. Stack order therefore decides, and the CA
        // copy comes first when the bundle has one.
        for (const X509_NAME* s : subjects) seen = seen || X509_NAME_cmp(s, X509_get_subject_name(cert)) == 0;
        if (seen) continue;
        if (X509_STORE_add_cert(store.get(), cert) != 1) return nullptr;
        subjects.push_back(X509_get_subject_name(cert));
    }
    return store;
}

// Two checks are needed: X509_check_issued compares names, key identifiers and the issuer's right
// to sign certificates, and X509_verify checks the signature with the issuer's key. Validity dates
// and the issuer's own chain are not looked at.
int scep_verify_cert(X509* issuer, X509* cert)
{
    if (issuer == nullptr || cert == nullptr) return SCEP_RESULT_ERROR;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    if (key == nullptr) return SCEP_RESULT_ERROR;
    if (X509_check_issued(issuer, cert) != X509_V_OK) return SCEP_RESULT_ERROR;
    return X509_verify(cert, key) == 1 ? SCEP_RESULT_SUCCESS : SCEP_RESULT_ERROR;
}

// Returns upper-case hex without separators, the form scep_fingerprint_normalize produces, so the
// two can be compared directly. A SHA-1 digest of 20 bytes gives 40 characters, SHA-256 gives 64.
// Failure gives an empty string.
std::string scep_cert_fingerprint(X509* cert, int code)
{
    if (code == 0) {
        scep_log(SCEP_LOG_ERROR, "No hash algorithm type specified in scep_key_fingerprint.");
        return {};
    }
    const EVP_MD* md = scep_hashalg(code);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (cert == nullptr || md == nullptr || X509_digest(cert, md, digest, &length) != 1) {
        scep_log(SCEP_LOG_ERROR, "X509-digest failed.");
        return {};
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0F]);
    }
    return out;
}

// Turns "ab:cd 01" into "ABCD01". Only colons, blanks and tabs are dropped; other characters stay,
// so text that is not hex simply fails to match later.
std::string scep_fingerprint_normalize(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == ':' || c == ' ' || c == '\t') continue;
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

int scep_cert_verify_fingerprint(X509* cert, const std::string& expected, int code)
{
    const std::string want = scep_fingerprint_normalize(expected);
    // An expected value that is empty or holds only separators is an error and not a match. The
    // test on have below does the same for a digest that could not be computed.
    if (want.empty()) return SCEP_RESULT_ERROR;
    const std::string have = scep_cert_fingerprint(cert, code);
    return !have.empty() && have == want ? SCEP_RESULT_SUCCESS : SCEP_RESULT_ERROR;
}

// A null list needs no test of its own: its count is -1, so the loop does not run. The result
// still belongs to the list.
X509_EXTENSION* scep_find_extension(const STACK_OF(X509_EXTENSION)* extensions, int nid)
{
    for (int i = 0; i < sk_X509_EXTENSION_num(extensions); ++i) {
        X509_EXTENSION* ext = sk_X509_EXTENSION_value(extensions, i);
        if (ext == nullptr) return nullptr;
        if (OBJ_obj2nid(X509_EXTENSION_get_object(ext)) == nid) return ext;
    }
    return nullptr;
}

std::string scep_x509_ext_to_str(X509_EXTENSION* ext)
{
    if (ext == nullptr) return {};
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || X509V3_EXT_print(bio.get(), ext, 0, 0) != 1) return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The data pointer refers to memory inside the BIO, so the text is copied out before the BIO
    // is freed on return.
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// Appends a copy and returns a pointer to it that the list owns; the caller keeps cert. The copy
// is released only after the push succeeded, so a failed push frees it.
X509* sk_X509_dup_push(STACK_OF(X509)* list, X509* cert)
{
    if (list == nullptr || cert == nullptr) return nullptr;
    X509Ptr copy(X509_dup(cert));
    if (!copy || sk_X509_push(list, copy.get()) <= 0) return nullptr;
    return copy.release();  // the list owns it
}

// Adds copies of the certificates that dst lacks and leaves src as it is. Since dst is searched
// again after each addition, duplicates within src collapse too: {A, B, B} into {A} gives {A, B}.
// On failure dst keeps what was already added.
int x509_stack_union(STACK_OF(X509)* src, STACK_OF(X509)* dst)
{
    if (src == nullptr || sk_X509_num(src) == 0) return 1;
    if (dst == nullptr) return 0;
    for (int i = 0; i < sk_X509_num(src); ++i) {
        X509* cert = sk_X509_value(src, i);
        if (find_cert_by_cert(dst, cert) != nullptr) continue;
        if (sk_X509_dup_push(dst, cert) == nullptr) return 0;
    }
    return 1;
}

// Unlike x509_stack_union this consumes src and moves the certificates without copying. They are
// taken from the end, so merging {A, B} into {C} gives {C, B, A}. Duplicates are freed, and with a
// null dst the whole of src is.
int x509_stack_merge(X509StackPtr src, STACK_OF(X509)* dst)
{
    if (!src) return 1;
    while (sk_X509_num(src.get()) > 0) {
        X509Ptr cert(sk_X509_pop(src.get()));
        if (dst != nullptr && find_cert_by_cert(dst, cert.get()) == nullptr) {
            if (sk_X509_push(dst, cert.get()) <= 0) return 0;
            cert.release();  // dst owns it
        }
    }
    return 1;
}

int scep_cert_info_bio(BIO* bio, X509* cert, int code)
{
    if (bio == nullptr || cert == nullptr) return 0;
    char name[1025] = {};
    X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name - 1);
    if (BIO_printf(bio, "found certificate with:\n   subject: %s\n", name) <= 0) return 0;
    X509_NAME_oneline(X509_get_issuer_name(cert), name, sizeof name - 1);
    if (BIO_printf(bio, "   issuer: %s\n", name) <= 0) return 0;
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    if (serial != nullptr) {
        if (BIO_printf(bio, "   Serial: %lu\n", static_cast<unsigned long>(ASN1_INTEGER_get(serial))) <= 0) return 0;
    }
    // Code 0 means SHA-1 here, for display; scep_cert_fingerprint itself would refuse 0.
    const int effective = code == 0 ? SCEP_HASH_SHA1 : code;
    const std::string fingerprint = scep_cert_fingerprint(cert, effective);
    const EVP_MD* md = scep_hashalg(effective);
    if (!fingerprint.empty() && md != nullptr) {
        if (BIO_printf(bio, "   %s fingerprint: %s\n", OBJ_nid2sn(EVP_MD_get_type(md)), fingerprint.c_str()) <= 0)
            return 0;
    }
    const int index = X509_get_ext_by_NID(cert, NID_key_usage, -1);
    if (index >= 0) {
        if (BIO_puts(bio, "   usage: ") <= 0) return 0;
        if (X509V3_EXT_print(bio, X509_get_ext(cert, index), 0, 0) != 1) return 0;
        if (BIO_puts(bio, "\n") <= 0) return 0;
    }
    // Writes a terminating NUL, so the content of a memory BIO can be used as a C string, as
    // scep_log_cert_info does with %s.
    if (BIO_write(bio, "", 1) != 1) return 0;
    return BIO_flush(bio) == 1 ? 1 : 0;
}

void scep_log_cert_info(X509* cert, int code)
{
    // Leaves before formatting anything when debug logging is off, since the searches by key and
    // by serial call this for each certificate they visit.
    if ((scep_logging_mask() & SCEP_LOG_DEBUG) == 0) return;
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || scep_cert_info_bio(bio.get(), cert, code) != 1) return;
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The length includes the NUL written at the end, so more than 1 means that there is text to
    // log.
    if (length > 1) scep_log(SCEP_LOG_DEBUG, "%d:%s", static_cast<int>(length), data);
}

X509StackPtr pem_to_stack(const std::string& text)
{
    // BIO_new_mem_buf takes the length as an int and reads a negative one as "use strlen", so a
    // size that does not fit is refused before the cast.
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return nullptr;
    X509StackPtr list(sk_X509_new_null());
    if (!list) return nullptr;
    // PEM_read_bio_X509 skips blocks of other types, so a private key between certificates does no
    // harm. The first failed read ends the loop, and certificates read before it are kept.
    while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
        if (sk_X509_push(list.get(), cert.get()) <= 0) return nullptr;
        cert.release();  // the list owns it
    }
    ERR_clear_error();  // the end of the text reads as an error
    if (sk_X509_num(list.get()) == 0) return nullptr;
    return list;
}

// Gives the certificates in stack order as concatenated PEM blocks. If one cannot be written the
// result is empty, not a partial list.
std::string stack_to_pem(const STACK_OF(X509)* list)
{
    if (list == nullptr || sk_X509_num(list) == 0) {
        scep_log(SCEP_LOG_ERROR, "No Certificates in stack.");
        return {};
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        scep_log(SCEP_LOG_ERROR, "Could not write pem cert to mem: %s", std::strerror(ENOMEM));
        return {};
    }
    for (int i = 0; i < sk_X509_num(list); ++i) {
        if (PEM_write_bio_X509(bio.get(), sk_X509_value(list, i)) != 1) {
            scep_log(SCEP_LOG_ERROR, "Could not convert x509 to pem");
            return {};
        }
    }
    if (BIO_flush(bio.get()) != 1) {
        scep_log(SCEP_LOG_ERROR, "Couldn't flush.");
        return {};
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

int scep_name_is_ra(const X509_NAME* name)
{
    if (name == nullptr) return 0;
    char ou[1025] = {};
    // Reads the first OU of the name only; a name without one gives a negative result and is not
    // an RA. The comparison with the marker is exact, including letter case.
    if (X509_NAME_get_text_by_NID(name, NID_organizationalUnitName, ou, sizeof ou - 1) < 0) return 0;
    return std::strcmp(ou, kRaMarker) == 0 ? 1 : 0;
}

X509* find_cert_by_key(const STACK_OF(X509)* list, EVP_PKEY* key)
{
    if (list == nullptr || key == nullptr) return nullptr;
    for (int i = 0; i < sk_X509_num(list); ++i) {
        X509* cert = sk_X509_value(list, i);
        scep_log_cert_info(cert, 0);
        EVP_PKEY* certKey = X509_get0_pubkey(cert);
        // EVP_PKEY_eq is compared with 1 because it returns negative values for keys of different
        // types. A certificate whose issuer equals its subject is passed over even if its key
        // matches, so a self-signed one does not hide the one a CA issued for that key.
        if (certKey != nullptr && EVP_PKEY_eq(certKey, key) == 1 && !bundleSelfSigned(cert)) return cert;
    }
    return nullptr;
}

X509* find_cert_by_subject(STACK_OF(X509)* list, const X509_NAME* name)
{
    if (list == nullptr || name == nullptr) return nullptr;
    return X509_find_by_subject(list, name);
}

// Serial numbers are unique per issuer only, and the issuer is not compared; the first match in
// stack order is returned.
X509* find_cert_by_serial(const STACK_OF(X509)* list, const ASN1_INTEGER* serial)
{
    if (list == nullptr || serial == nullptr) return nullptr;
    for (int i = 0; i < sk_X509_num(list); ++i) {
        X509* cert = sk_X509_value(list, i);
        scep_log_cert_info(cert, 0);
        if (ASN1_INTEGER_cmp(X509_get0_serialNumber(cert), serial) == 0) return cert;
    }
    return nullptr;
}

// Finds the same certificate, not merely the same subject or key: a renewed certificate with an
// unchanged key does not match.
X509* find_cert_by_cert(const STACK_OF(X509)* list, X509* cert)
{
    if (list == nullptr || cert == nullptr) return nullptr;
    for (int i = 0; i < sk_X509_num(list); ++i) {
        if (X509_cmp(sk_X509_value(list, i), cert) == 0) return sk_X509_value(list, i);
    }
    return nullptr;
}

// Takes over cert in every case. If the list already has it, the one passed in is freed and 1
// returned, so a raw pointer the caller kept must not be used afterwards. Otherwise the result is
// the new list size, so test for a positive value.
int sk_X509_push_uniq(STACK_OF(X509)* list, X509Ptr cert)
{
    if (list == nullptr || !cert) return 0;
    if (find_cert_by_cert(list, cert.get()) != nullptr) return 1;
    const int pushed = sk_X509_push(list, cert.get());
    if (pushed > 0) cert.release();  // the list owns it
    return pushed;
}

STACK_OF(X509)* find_certs_p7(PKCS7* p7)
{
    // The type is tested before d.sign is read because d is a union, and sign is the valid member
    // only for signed data. The returned stack belongs to p7 and must not be freed by the caller.
    if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) {
        scep_log(SCEP_LOG_ERROR, "wrong PKCS#7 type");
        return nullptr;
    }
    if (p7->d.sign->cert == nullptr) {
        scep_log(SCEP_LOG_ERROR, "cannot find certificates");
        return nullptr;
    }
    return p7->d.sign->cert;
}

X509* find_p7_cert_by_key(PKCS7* p7, EVP_PKEY* key)
{
    STACK_OF(X509)* certs = find_certs_p7(p7);
    return certs != nullptr ? find_cert_by_key(certs, key) : nullptr;
}

X509* find_p7_cert_by_serial(PKCS7* p7, const ASN1_INTEGER* serial)
{
    STACK_OF(X509)* certs = find_certs_p7(p7);
    return certs != nullptr ? find_cert_by_serial(certs, serial) : nullptr;
}

X509* find_p7_cert_by_subject(PKCS7* p7, const X509_NAME* name)
{
    STACK_OF(X509)* certs = find_certs_p7(p7);
    return certs != nullptr ? find_cert_by_subject(certs, name) : nullptr;
}

// Returns the first CRL of the signed data and ignores others. It is owned by p7, so a caller that
// needs it longer must duplicate it or take a reference.
X509_CRL* find_crl_p7(PKCS7* p7)
{
    if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) {
        scep_log(SCEP_LOG_ERROR, "unexpected pkcs7 type.");
        return nullptr;
    }
    if (p7->d.sign->crl == nullptr || sk_X509_CRL_num(p7->d.sign->crl) == 0) {
        scep_log(SCEP_LOG_ERROR, "cannot find CRL in reply");
        return nullptr;
    }
    return sk_X509_CRL_value(p7->d.sign->crl, 0);
}
