// The certificate helper; see CCertHelper.h.
#include "certs/CCertHelper.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "certs/CCertNameList.h"
#include "certs/CCertPKCS7.h"
#include "certs/CCertificate.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "net/CHostLocator.h"
#include "net/CIPv6Util.h"
#include "net/URL.h"
#include "platform/CVerificationScope.h"
#include "platform/OpenSSLPtr.h"

namespace {

// Runs work on a new store context that holds copies of the chain (initStoreCtx), then
// frees the context and the copies.
long helperOnChainContext(const std::list<const X509*>& chain, const std::function<long(X509_STORE_CTX*)>& work)
{
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Memory allocation failure.");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    long rc = CCertHelper::initStoreCtx(chain, ctx.get());
    // The work runs only on a context that was set up. The copies are released before ctx goes out
    // of scope, because freeing a store context does not free the certificate and untrusted stack
    // it refers to.
    if (rc == 0) rc = work(ctx.get());
    CCertHelper::clearStoreCtx(ctx.get());
    return rc;
}

std::vector<unsigned char> helperDerOf(const X509* cert)
{
    std::vector<unsigned char> der;
    // The first call only measures, the second writes and moves its out pointer along. An empty
    // result is the one sign of failure, for a null certificate as for one that does not encode,
    // and callers test for it.
    const int length = cert != nullptr ? i2d_X509(cert, nullptr) : 0;
    if (length > 0) {
        der.resize(static_cast<size_t>(length));
        unsigned char* out = der.data();
        if (i2d_X509(cert, &out) != length) der.clear();
    }
    return der;
}

// The sort key of a client certificate, smaller first: EC, then RSA, then other keys and
// unreadable certificates; longer keys first; later expiry first.
using HelperRank = std::tuple<int, int64_t, int64_t>;

HelperRank helperRankOf(CCertificate* cert)
{
    CERT_PROPERTIES* properties = nullptr;
    if (cert == nullptr || cert->GetProperties(properties) != 0 || properties == nullptr) {
        // Properties may have been filled in although the call reported an error; they are
        // released on this path too.
        if (properties != nullptr) cert->FreeProperties(properties);
        // 3 is above each of the types given out below, so unreadable certificates sort last.
        return {3, 0, 0};
    }
    const int type = properties->keyType == CERT_KEY_TYPE_EC ? 0 : properties->keyType == CERT_KEY_TYPE_RSA ? 1 : 2;
    // Sizes and dates are negated so that the larger comes first in an ascending sort. RSA 4096
    // gives {1, -4096, ...} and goes before RSA 2048 with {1, -2048, ...}; EC 256 gives {0, -256,
    // ...} and goes before both, since the type is compared first.
    HelperRank rank{type, -static_cast<int64_t>(properties->keyBits), -properties->notAfter};
    cert->FreeProperties(properties);
    return rank;
}

}  // namespace

CCertHelper::CCertHelper(long& result, uint32_t storeMask, const std::string& userName) : m_storeMask(storeMask)
{
    // A constructor can only report a failure through result. The methods that need the store test
    // m_store themselves and return an error, or false, when there is none.
    result = CCollectiveCertStore::AcquireStore(m_store, storeMask, userName);
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCollectiveCertStore::AcquireStore", result);
    }
}

// The common last step of the VerifyServerCertificate overloads. It uses m_store without testing
// it, so callers must have done so, and it uses up the intermediates collected in m_intermediates.
long CCertHelper::verifyDer(const std::vector<unsigned char>& peer, eCertContextID context, const char* hostName,
                            unsigned int& reasons, eCertVerifyRevocationType revocation, bool gatherAllReasons,
                            uint32_t storeMask, bool logAsError)
{
    CCollectiveCertStore::VerifyOptions options;
    // The stores of this helper and of this call, never those of another holder.
    options.storeMask = m_storeMask & storeMask;
    // The swap passes the collected certificates on without copying them. The pins are copied
    // instead, because they stay in force for later verifications.
    options.intermediates.swap(m_intermediates);
    options.pins = m_pins;
    const long rc = m_store->VerifyServerCertificate(static_cast<unsigned int>(peer.size()), peer.data(), context,
                                                     hostName, reasons, revocation, gatherAllReasons, options);
    // A status that asks for the user's decision is returned like the others but not logged as a
    // failure.
    if (rc != 0 && !CCertStore::IsAskUserVerifyStatus(rc)) {
        CAPPLOG_RETURN_CODE(logAsError ? Logging::IMPORTANCE_ERROR : Logging::IMPORTANCE_WARNING,
                            "CCollectiveCertStore::VerifyServerCertificate", rc);
    }
    return rc;
}

// The context's untrusted certificates become intermediates and its own certificate the one to
// verify. The SHA-1 thumbprint is taken before the verification, so the caller has it also when
// the certificate is then rejected.
long CCertHelper::VerifyServerCertificate(const X509_STORE_CTX* ctx, eCertContextID context, const char* hostName,
                                          std::string& thumbprint, unsigned int& reasons,
                                          eCertVerifyRevocationType revocation, bool gatherAllReasons,
                                          uint32_t storeMask)
{
    thumbprint.clear();
    reasons = 0;
    if (ctx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // The thumbprint's certificate and the stores' are the same: decoded once.
    const CVerificationScope oneVerification;
    // The cast serves reading only. What the get0 functions return still belongs to the context
    // and must not be freed here.
    auto* mutableCtx = const_cast<X509_STORE_CTX*>(ctx);
    if (X509_STORE_CTX_get0_untrusted(mutableCtx) != nullptr) {
        // A failure here does not end the verification: it goes on with the intermediates added
        // before the bad entry, and the chain may still be completed from them.
        const long rc = AddVerificationCerts(ctx);
        if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CCertHelper::AddVerificationCerts", rc);
    }
    const std::vector<unsigned char> peer = helperDerOf(X509_STORE_CTX_get0_cert(mutableCtx));
    // From here each step runs only while rc is 0, so an absent or unencodable peer certificate
    // falls through to the cleanup at the end.
    long rc = peer.empty() ? CERTSTORE_ERROR_PROVIDER_ERROR : 0;
    CCertificate* opened = nullptr;
    if (rc == 0) rc = m_store->OpenCertificate(static_cast<unsigned int>(peer.size()), peer.data(), opened);
    if (rc == 0) rc = opened->GetFingerprint(thumbprint, HASH_ALG_SHA1);
    // Reached on failure as well; opened is then null if nothing was opened, and deleting null
    // does nothing.
    delete opened;
    if (rc == 0) {
        rc = verifyDer(peer, context, hostName, reasons, revocation, gatherAllReasons, storeMask, false);
    } else {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertHelper::VerifyServerCertificate", rc);
    }
    // If verifyDer was not reached, the intermediates are still here. They are dropped so that the
    // next verification, perhaps of another server, does not build on them. This also covers those
    // added earlier through AddVerificationCert.
    m_intermediates.clear();
    return rc;
}

long CCertHelper::VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                          const char* hostName, unsigned int& reasons,
                                          eCertVerifyRevocationType revocation, bool gatherAllReasons,
                                          uint32_t storeMask)
{
    reasons = 0;
    if (pkcs7.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CCertHelper::VerifyServerCertificate parameter, PKCS7, is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    CCertPKCS7 bag(rc, pkcs7);
    if (rc != 0) {
        return rc;
    }
    STACK_OF(X509)* stack = nullptr;
    rc = bag.GetX509Stack(stack);
    if (rc != 0) {
        return rc;
    }
    if (stack == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "certificate chain is NULL");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The overload for stacks takes the first entry as the server's certificate, so the order of
    // the certificates in the message matters.
    return VerifyServerCertificate(stack, context, hostName, reasons, revocation, gatherAllReasons, storeMask);
}

long CCertHelper::VerifyServerCertificate(const STACK_OF(X509)* chain, eCertContextID context, const char* hostName,
                                          unsigned int& reasons, eCertVerifyRevocationType revocation,
                                          bool gatherAllReasons, uint32_t storeMask)
{
    reasons = 0;
    if (chain == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    std::vector<unsigned char> peer;
    long rc = 0;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        const X509* entry = sk_X509_value(chain, i);
        std::vector<unsigned char> der = helperDerOf(entry);
        // One entry that does not encode ends the whole call; the chain is not verified with a gap
        // in it.
        if (der.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, entry == nullptr ? "sk_X509_value returned NULL"
                                                                      : "i2d_X509 returned 0");
            rc = CERTIFICATE_ERROR_UNKNOWN;
            break;
        }
        // A stack of three gives the peer and two intermediates, the latter in stack order and
        // after those that AddVerificationCert had already put there.
        if (i == 0) {
            peer = std::move(der);
        } else {
            m_intermediates.push_back(std::move(der));
        }
    }
    if (rc == 0) {
        rc = verifyDer(peer, context, hostName, reasons, revocation, gatherAllReasons, storeMask, true);
    }
    // Needed on the error path too: entries pushed before a bad one would otherwise count in the
    // next verification.
    m_intermediates.clear();
    return rc;
}

long CCertHelper::VerifyServerCertificate(const std::list<const X509*>& chain, eCertContextID context,
                                          const char* hostName, unsigned int& reasons,
                                          eCertVerifyRevocationType revocation, bool gatherAllReasons,
                                          uint32_t storeMask)
{
    reasons = 0;
    if (chain.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // The list is copied into a temporary context, in which its first usable entry is the
    // certificate to verify and the others are the untrusted ones. The overload for contexts then
    // does the work; the thumbprint it computes is dropped.
    return helperOnChainContext(chain, [&](X509_STORE_CTX* ctx) {
        std::string thumbprint;
        return VerifyServerCertificate(ctx, context, hostName, thumbprint, reasons, revocation, gatherAllReasons,
                                       storeMask);
    });
}

// Appends to m_intermediates and stops at the first entry that is null or does not encode. Entries
// appended before that one stay, and the callers here rely on this when they only log the error.
long CCertHelper::AddVerificationCerts(const X509_STORE_CTX* ctx)
{
    if (ctx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    auto* mutableCtx = const_cast<X509_STORE_CTX*>(ctx);
    STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(mutableCtx);
    X509* own = X509_STORE_CTX_get0_cert(mutableCtx);
    if (untrusted == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    for (int i = 0; i < sk_X509_num(untrusted); ++i) {
        X509* entry = sk_X509_value(untrusted, i);
        if (entry == nullptr) {
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        // The untrusted list may repeat the peer's own certificate, which is not an intermediate.
        if (own != nullptr && X509_cmp(entry, own) == 0) continue;
        std::vector<unsigned char> der = helperDerOf(entry);
        if (der.empty()) {
            return CERTSTORE_ERROR_PROVIDER_ERROR;
        }
        m_intermediates.push_back(std::move(der));
    }
    return 0;
}

long CCertHelper::AddVerificationCert(unsigned int length, const unsigned char* der)
{
    if (der == nullptr || length == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // The bytes are copied, so the caller's buffer may go away at once, but they are not decoded
    // here. They wait in m_intermediates for the next verification.
    m_intermediates.emplace_back(der, der + length);
    return 0;
}

long CCertHelper::X509ToDER(X509* cert, unsigned int& length, unsigned char*& der)
{
    der = nullptr;
    length = 0;
    if (cert == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::vector<unsigned char> encoded = helperDerOf(cert);
    if (encoded.empty()) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "i2d_X509", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // The caller owns this array and has to free it with delete[]. On failure der stays null and
    // length 0.
    der = new unsigned char[encoded.size()];
    std::copy(encoded.begin(), encoded.end(), der);
    length = static_cast<unsigned int>(encoded.size());
    return 0;
}

long CCertHelper::initStoreCtx(const std::list<const X509*>& chain, X509_STORE_CTX* ctx)
{
    if (ctx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // Cleanup resets the context's state but does not free the certificate and stack of an earlier
    // set-up. A context that is used again must go through clearStoreCtx first.
    X509_STORE_CTX_cleanup(ctx);
    X509Ptr first;
    X509StackPtr others(sk_X509_new_null());
    if (!others) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    for (const X509* entry : chain) {
        if (entry == nullptr) continue;
        X509Ptr copy(X509_dup(const_cast<X509*>(entry)));
        if (!copy) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "X509_dup returned NULL");
            continue;
        }
        // For the list A, null, B, C the context's certificate is A and the untrusted stack holds
        // B and C. Copies are made because clearStoreCtx frees what the context refers to, and the
        // list's certificates belong to the caller.
        if (!first) {
            first = std::move(copy);
        } else if (sk_X509_push(others.get(), copy.get()) > 0) {
            // The stack owns the copy only once the push has succeeded; after a failed push the
            // copy frees itself.
            copy.release();
        }
    }
    if (X509_STORE_CTX_init(ctx, nullptr, first.get(), others.get()) != 1) {
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // The context now refers to both; clearStoreCtx frees them.
    first.release();
    others.release();
    return 0;
}

// Only for contexts filled by initStoreCtx, whose certificate and stack belong to nobody else. In
// the context of a running TLS handshake both are borrowed, and freeing them here would free them
// twice.
void CCertHelper::clearStoreCtx(X509_STORE_CTX* ctx)
{
    if (ctx == nullptr) {
        return;
    }
    // These owners free the certificate and the stack when the function returns. Before that the
    // context's pointers are set to null, so it is not left referring to freed memory.
    const X509Ptr cert(X509_STORE_CTX_get0_cert(ctx));
    const X509StackPtr untrusted(X509_STORE_CTX_get0_untrusted(ctx));
    X509_STORE_CTX_set_cert(ctx, nullptr);
    X509_STORE_CTX_set0_untrusted(ctx, nullptr);
}

long CCertHelper::GetCertificateChain(const std::vector<unsigned char>& pkcs7,
                                      std::list<std::vector<unsigned char>>& ders)
{
    long rc = 0;
    CCertPKCS7 bag(rc, pkcs7);
    if (rc != 0) {
        return rc;
    }
    return bag.GetDERCertList(ders);
}

long CCertHelper::GetServerCertificate(const std::vector<unsigned char>& pkcs7, std::vector<unsigned char>& der)
{
    std::list<std::vector<unsigned char>> ders;
    long rc = GetCertificateChain(pkcs7, ders);
    if (rc != 0) {
        return rc;
    }
    if (ders.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No server certificate");
        return CERTIFICATE_ERROR_UNKNOWN;
    }
    // The first certificate of the message is taken as the server's. der is written only on
    // success.
    der = std::move(ders.front());
    return 0;
}

long CCertHelper::GetServerCertThumbprint(const X509_STORE_CTX* ctx, eHashAlg algorithm, std::string& thumbprint)
{
    thumbprint.clear();
    if (ctx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // A context without a certificate gives empty DER, which GetCertThumbprint answers with
    // CERTSTORE_ERROR_BAD_PARAMETER.
    return GetCertThumbprint(helperDerOf(X509_STORE_CTX_get0_cert(const_cast<X509_STORE_CTX*>(ctx))), thumbprint,
                             algorithm);
}

long CCertHelper::GetCertThumbprintPKCS7(std::vector<unsigned char> pkcs7, std::string& thumbprint,
                                         eHashAlg algorithm)
{
    thumbprint.clear();
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    std::vector<unsigned char> der;
    const long rc = GetServerCertificate(pkcs7, der);
    if (rc != 0) {
        return rc;
    }
    return GetCertThumbprint(std::move(der), thumbprint, algorithm);
}

long CCertHelper::GetCertThumbprint(std::vector<unsigned char> der, std::string& thumbprint, eHashAlg algorithm)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    if (der.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CCertificate* cert = nullptr;
    long rc = m_store->OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), cert);
    if (rc != 0) {
        return rc;
    }
    // The opened certificate belongs to this function and is deleted whether or not the
    // fingerprint could be computed.
    rc = cert->GetFingerprint(thumbprint, algorithm);
    delete cert;
    return rc;
}

long CCertHelper::CheckServerCertThumbprint(const X509_STORE_CTX* ctx, const std::string& expected,
                                            eHashAlg algorithm)
{
    if (ctx == nullptr || expected.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    std::string actual;
    const long rc = GetServerCertThumbprint(ctx, algorithm, actual);
    if (rc != 0) {
        return rc;
    }
    // An exact text comparison: expected must have the very form that GetFingerprint produces,
    // letter case included.
    return actual == expected ? 0 : CERTSTORE_ERROR_HASH_MISMATCH;
}

long CCertHelper::GetAcceptableIssuerList(const SSL* ssl, CCertNameList*& out)
{
    if (ssl == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // On a client connection these are the names the server sent with its certificate request.
    // They belong to the SSL object and are not freed here.
    const STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(ssl);
    if (names == nullptr || sk_X509_NAME_num(names) <= 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "SSL_get_client_CA_list", CERTSTORE_ERROR_NULL_POINTER);
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    long rc = 0;
    // out is set before the names are added, so it is not null even if AddStack then fails, and
    // the caller has to delete it in that case too. The earlier returns leave out untouched.
    out = new CCertNameList(rc);
    if (rc == 0) rc = out->AddStack(names);
    return rc;
}

void CCertHelper::filterByStore(std::list<CCertificate*>& certs, uint32_t storeMask)
{
    for (auto it = certs.begin(); it != certs.end();) {
        // A certificate stays if its store shares a bit with the mask: with mask 0x5, store 0x4
        // stays and store 0x2 is deleted. Null entries are left in the list.
        if (*it != nullptr && ((*it)->GetStoreType() & storeMask) == 0) {
            delete *it;
            // erase returns the entry after the removed one, so the loop must not advance by
            // itself in this branch.
            it = certs.erase(it);
        } else {
            ++it;
        }
    }
}

long CCertHelper::Enumerate(eCertType kind, std::list<CCertificate*>& certs, uint32_t storeMask)
{
    if (!m_store) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // Whatever the list held is freed before it is filled again, so it must be empty or own its
    // certificates.
    m_store->FreeCertList(certs);
    const long rc = m_store->Enumerate(kind, certs, storeMask);
    // The list is filtered whatever rc says, so what a failed enumeration left in it also keeps to
    // the mask.
    filterByStore(certs, storeMask);
    return rc;
}

long CCertHelper::GetClientCertificates(CERT_ENTRY* criteria, CCertNameList* issuers,
                                        std::list<CCertificate*>& certs, uint32_t storeMask,
                                        std::list<CCertificate*>* partial)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // Both result lists are freed before use: a caller may pass the same lists again, but no
    // pointers that it still uses elsewhere.
    m_store->FreeCertList(certs);
    if (partial != nullptr) {
        m_store->FreeCertList(*partial);
    }
    long rc = 0;
    // Either of the two is enough for a search. With neither, all client certificates of the
    // stores are listed, and partial stays empty.
    if (criteria != nullptr || issuers != nullptr) {
        rc = m_store->GetCertificates(criteria, issuers, certs, storeMask, partial);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CCollectiveCertStore::GetCertificates", rc,
                                  "No certificates were found using the specified certificate matching criteria");
        }
    } else {
        rc = m_store->Enumerate(CERT_TYPE_CLIENT, certs, storeMask);
    }
    filterByStore(certs, storeMask);
    if (partial != nullptr) {
        filterByStore(*partial, storeMask);
    }
    return rc;
}

void CCertHelper::SortCertList(std::list<CCertificate*>& certs)
{
    if (certs.size() < 2) {
        return;
    }
    // Each certificate is ranked once up front. Ranking inside the comparison would read the
    // properties again for every pair compared.
    std::vector<std::pair<HelperRank, CCertificate*>> ranked;
    ranked.reserve(certs.size());
    for (CCertificate* cert : certs) ranked.emplace_back(helperRankOf(cert), cert);
    // Only the rank is compared, never the pointer, and the sort is stable: certificates of equal
    // rank keep the order in which the stores gave them.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The same pointers go back in a new order, so none is freed here and the list goes on owning
    // them.
    certs.clear();
    for (const auto& entry : ranked) certs.push_back(entry.second);
}

long CCertHelper::OpenClientCertificate(const std::string& thumbprint, CCertificate*& out, uint32_t storeMask)
{
    out = nullptr;
    std::list<CCertificate*> certs;
    // Without criteria this lists every client certificate of the chosen stores, which are then
    // compared one by one.
    long rc = GetClientCertificates(nullptr, nullptr, certs, storeMask);
    if (rc != 0) {
        FreeCertificates(certs);
        return rc;
    }
    for (auto it = certs.begin(); it != certs.end(); ++it) {
        std::string fingerprint;
        // A certificate without a readable fingerprint is passed over and does not end the search.
        // The thumbprint is always a SHA-1 one.
        if (*it == nullptr || (*it)->GetFingerprint(fingerprint, HASH_ALG_SHA1) != 0) continue;
        // An empty thumbprint matches nothing, so it ends in CERTIFICATE_ERROR_NO_SUCH_ENTRY and
        // does not pick the first certificate.
        if (!thumbprint.empty() && fingerprint == thumbprint) {
            out = *it;
            // The match is taken out of the list, or FreeCertificates below would free it while
            // the caller gets it. The erase invalidates the iterator, so the loop has to end here.
            certs.erase(it);
            break;
        }
    }
    FreeCertificates(certs);
    return out != nullptr ? 0 : CERTIFICATE_ERROR_NO_SUCH_ENTRY;
}

void CCertHelper::FreeCertificates(std::list<CCertificate*>& certs)
{
    // Without a store the list is left as it is; the store's own routine is what releases the
    // certificates.
    if (m_store) {
        m_store->FreeCertList(certs);
    }
}

long CCertHelper::OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& out)
{
    if (der == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    return m_store->OpenCertificate(length, der, out);
}

long CCertHelper::DeleteCertificate(const std::string& thumbprint, uint32_t storeMask, const std::string& userName)
{
    // Both must be given: an empty thumbprint or a mask without stores is refused before the store
    // is asked to delete anything.
    if (thumbprint.empty() || storeMask == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    return m_store->DeleteCertificate(thumbprint, storeMask, userName);
}

long CCertHelper::ImportPKCS12(unsigned int length, const unsigned char* data, const std::string& password,
                               const std::string& storePassword, CCertificate*& out, uint32_t storeMask)
{
    if (length == 0 || data == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    return m_store->ImportPKCS12(length, data, password, storePassword, out, storeMask);
}

long CCertHelper::ImportCertificate(const std::vector<unsigned char>& der, const std::string& text, eCertType kind,
                                    uint32_t storeMask, CCertificate** out)
{
    if (der.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    return m_store->ImportCertificate(der, text, storeMask, kind, out);
}

bool CCertHelper::FindCertInStore(const std::vector<unsigned char>& der, uint32_t storeMask, eCertType kind)
{
    // The result is a bool, so bad input and a missing store look the same to the caller as a
    // certificate that was not found; only the log tells them apart.
    if (der.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Bad Parameter");
        return false;
    }
    if (!m_store) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Not initialized");
        return false;
    }
    return m_store->FindCertInStore(der, storeMask, kind);
}

bool CCertHelper::ExternalVerificationNeeded()
{
    // Without a store the answer is false.
    return m_store && m_store->ExternalVerificationNeeded();
}

long CCertHelper::SetCertificatePinList(const std::list<std::string>& pins)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // Replaces the earlier pins as a whole. They are passed along with each later verification
    // until the next call, and an empty list removes them.
    m_pins = pins;
    return 0;
}

long CCertHelper::GetCertPKCS7(CCertificate* cert, CCertPKCS7& bag)
{
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::list<CCertificate*> chain;
    // The chain is built first, so the bag is not touched when that fails.
    long rc = GetCertChain(cert, chain);
    if (rc == 0) rc = bag.Reset();
    if (rc == 0) rc = bag.AddCertListToPKCS7(chain);
    FreeCertificates(chain);
    return rc;
}

long CCertHelper::GetCertPKCS7(CCertificate* cert, std::vector<unsigned char>& pkcs7)
{
    long rc = 0;
    CCertPKCS7 bag(rc);
    if (rc == 0) rc = GetCertPKCS7(cert, bag);
    if (rc == 0) rc = bag.GetPKCS7(pkcs7);
    return rc;
}

long CCertHelper::GetCertPKCS7(const std::string& thumbprint, std::vector<unsigned char>& pkcs7)
{
    CCertificate* cert = nullptr;
    // The search covers all stores, not only those this helper was created for as far as the mask
    // passed here goes.
    long rc = OpenClientCertificate(thumbprint, cert, CCollectiveCertStore::ALL_STORES);
    if (rc == 0) rc = GetCertPKCS7(cert, pkcs7);
    // cert is still null if the search failed; otherwise it was taken out of the search's list and
    // is owned here.
    delete cert;
    return rc;
}

long CCertHelper::GetCertPKCS7(const X509_STORE_CTX* ctx, std::vector<unsigned char>& pkcs7)
{
    pkcs7.clear();
    auto* mutableCtx = const_cast<X509_STORE_CTX*>(ctx);
    // The cast pointer may be null; it is used only after this test has shown that there is a
    // context with a certificate.
    X509* own = ctx != nullptr ? X509_STORE_CTX_get0_cert(mutableCtx) : nullptr;
    if (own == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CCertHelper::GetCertPKCS7 - missing peer certificate");
        return CERTIFICATE_ERROR_UNKNOWN;
    }
    long rc = 0;
    CCertPKCS7 bag(rc);
    // The peer's certificate is added before the others; GetServerCertificate takes the first
    // entry of a message as the server's.
    if (rc == 0) rc = bag.AddCertToPKCS7(own);
    STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(mutableCtx);
    for (int i = 0; rc == 0 && untrusted != nullptr && i < sk_X509_num(untrusted); ++i) {
        X509* entry = sk_X509_value(untrusted, i);
        // The peer is left out here, as it was added above and would be in the message twice. The
        // loop ends at the first certificate that cannot be added.
        if (entry != nullptr && X509_cmp(entry, own) != 0) rc = bag.AddCertToPKCS7(entry);
    }
    if (rc == 0) rc = bag.GetPKCS7(pkcs7);
    return rc;
}

long CCertHelper::GetCertDERChain(const std::string& thumbprint, std::list<std::vector<unsigned char>>& ders,
                                  uint32_t storeMask)
{
    CCertificate* cert = nullptr;
    long rc = OpenClientCertificate(thumbprint, cert, storeMask);
    if (rc != 0) {
        return rc;
    }
    std::list<CCertificate*> chain;
    rc = GetCertChain(cert, chain);
    for (auto it = chain.begin(); rc == 0 && it != chain.end(); ++it) {
        unsigned int length = 0;
        // Asked without a buffer, GetCertDER is expected to answer
        // CERTIFICATE_ERROR_INSUFFICIENT_BUFFER and the length needed. Any other answer ends the
        // loop.
        rc = (*it)->GetCertDER(length, nullptr);
        if (rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) break;
        std::vector<unsigned char> der(length, 0);
        rc = (*it)->GetCertDER(length, der.data());
        // The second call may set length anew, so only that many bytes are taken. ders is appended
        // to and not cleared; entries added before a failure stay in it.
        if (rc == 0) ders.emplace_back(der.begin(), der.begin() + length);
    }
    // The chain and cert are freed separately. This relies on GetCertChain filling the list with
    // objects of its own and not with cert itself.
    FreeCertificates(chain);
    delete cert;
    return rc;
}

long CCertHelper::GetCertChain(CCertificate* cert, std::list<CCertificate*>& chain)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    return m_store->GetCertChain(cert, chain);
}

long CCertHelper::stackOfX509ToCertList(STACK_OF(X509)* stack, std::list<CCertificate*>& certs)
{
    if (stack == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // Appends in stack order to what the list already holds. After a failure the certificates
    // opened so far stay in the list, and the caller has to free them.
    for (int i = 0; i < sk_X509_num(stack); ++i) {
        X509* entry = sk_X509_value(stack, i);
        if (entry == nullptr) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "sk_X509_value", CERTSTORE_ERROR_NULL_POINTER);
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        const std::vector<unsigned char> der = helperDerOf(entry);
        if (der.empty()) {
            return CERTSTORE_ERROR_PROVIDER_ERROR;
        }
        CCertificate* cert = nullptr;
        const long rc = m_store->OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), cert);
        if (rc != 0) {
            return rc;
        }
        certs.push_back(cert);
    }
    return 0;
}

long CCertHelper::GetCertCDPsFromChain(const X509_STORE_CTX* ctx, std::list<CHostLocator>& out)
{
    out.clear();
    if (ctx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    auto* mutableCtx = const_cast<X509_STORE_CTX*>(ctx);
    STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(mutableCtx);
    if (untrusted != nullptr) {
        const long rc = AddVerificationCerts(ctx);
        if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CCertHelper::AddVerificationCerts", rc);
    }
    const std::vector<unsigned char> own = helperDerOf(X509_STORE_CTX_get0_cert(mutableCtx));
    if (own.empty()) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "i2d_X509", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    CCertificate* first = nullptr;
    long rc = m_store->OpenCertificate(static_cast<unsigned int>(own.size()), own.data(), first);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCollectiveCertStore::OpenCertificate", rc);
        return rc;
    }
    // The peer comes first. The untrusted stack may hold it again, which gives the same
    // distribution points twice; the search before the push below drops the repeats.
    std::list<CCertificate*> chain{first};
    if (untrusted != nullptr) {
        // A failure is only logged: the list keeps the certificates opened before it, their
        // distribution points are still collected, and rc is set back to 0 before the loop.
        rc = stackOfX509ToCertList(untrusted, chain);
        if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CCertHelper::stackOfX509ToCertList", rc);
    }

    // Unless IPv6 is supported for the VPN connection, the locators are limited to IPv4.
    const ADDR_FAMILY family = CIPv6Util::IsIPv6VpnConnectionSupported() ? ADDR_FAMILY_ANY : ADDR_FAMILY_IPV4;
    rc = 0;
    for (const CCertificate* cert : chain) {
        CERT_PROPERTIES* properties = nullptr;
        rc = cert->GetProperties(properties);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::GetProperties", rc);
            break;
        }
        for (const std::string& text : properties->crlDistributionPoints) {
            URL url;
            rc = url.setURL(text);
            // An address that cannot be parsed ends the whole collection: this break leaves the
            // inner loop, and the test after FreeProperties leaves the outer one. Locators found
            // until then stay in out.
            if (rc != 0) {
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "URL::setURL", rc, "CDP %s", URL::Redacted(text).c_str());
                break;
            }
            // An address without a port gets 80, the port of plain HTTP; one that names a port,
            // such as 8080, keeps it.
            if (url.m_port.empty()) url.m_port = "80";
            const CHostLocator locator(rc, url, nullptr, nullptr, false, nullptr, family,
                                       CHostLocator::DEFAULT_TIME_LIMIT_MS);
            if (rc != 0) break;  // logged by the locator
            if (std::find(out.begin(), out.end(), locator) == out.end()) out.push_back(locator);
        }
        // Comes before the test of rc, so that the properties are also released for the
        // certificate at which the collection stops.
        cert->FreeProperties(properties);
        if (rc != 0) break;
    }
    FreeCertificates(chain);
    return rc;
}

long CCertHelper::GetCertCDPsFromChain(const std::list<const X509*>& chain, std::list<CHostLocator>& out)
{
    out.clear();
    if (chain.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // The temporary context and its copies are gone when this returns; the locators in out were
    // copied into the list and do not depend on them.
    return helperOnChainContext(chain, [&](X509_STORE_CTX* ctx) { return GetCertCDPsFromChain(ctx, out); });
}

long CCertHelper::FlushCachedCRLsIfNeeded(const std::list<const X509*>& /*chain*/, const std::string& /*host*/,
                                          unsigned int /*flags*/)
{
    return 0;
}

long CCertHelper::flushCachedCRL(const std::string& /*url*/)
{
    return 0;
}
