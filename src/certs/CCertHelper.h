// The facade through which the API's certificate objects, the gateway transport's TLS
// callbacks and the connection manager reach the collective certificate store: it holds
// one acquisition of the store, converts what its callers hold (OpenSSL store contexts,
// stacks and lists of X509, DER certificates, PKCS#7 bags, thumbprint texts) into what the
// store takes, and converts the answers back.
//
// A server verification hands the store everything it needs in one call: the stores it
// may consult (those of the helper's own mask that the call's mask leaves), the
// intermediates the peer sent and the pins set on this helper. Nothing of it is written
// into the process-wide store, so helpers on several threads verify with their own masks
// and pins without disturbing each other.
//
// A helper is used by one thread at a time; each user makes its own (an API object for its
// lifetime, each TLS callback for its invocation).
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "certs/CCollectiveCertStore.h"
#include "certs/CertificateTypes.h"
#include "common/CInstanceSmartPtr.h"

class CCertificate;
class CCertNameList;
class CCertPKCS7;
class CHostLocator;

class CCertHelper
{
public:
    // Acquires the collective store for mask and user; result is the acquisition's status.
    // Server verifications through this helper consult only the stores of mask. A helper
    // whose acquisition failed answers CERTSTORE_ERROR_NOT_INITIALIZED.
    CCertHelper(long& result, uint32_t storeMask, const std::string& userName);
    ~CCertHelper() = default;
    CCertHelper(const CCertHelper&) = delete;
    CCertHelper& operator=(const CCertHelper&) = delete;

    // The peer chain of a TLS handshake: thumbprint receives the peer's SHA-1 thumbprint,
    // reasons the confirm-reason bits; storeMask further limits the stores consulted.
    long VerifyServerCertificate(const X509_STORE_CTX* ctx, eCertContextID context, const char* hostName,
                                 std::string& thumbprint, unsigned int& reasons,
                                 eCertVerifyRevocationType revocation, bool gatherAllReasons, uint32_t storeMask);
    // A DER PKCS#7 bag, the peer first.
    long VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                 const char* hostName, unsigned int& reasons, eCertVerifyRevocationType revocation,
                                 bool gatherAllReasons, uint32_t storeMask);
    // A stack, the peer first.
    long VerifyServerCertificate(const STACK_OF(X509)* chain, eCertContextID context, const char* hostName,
                                 unsigned int& reasons, eCertVerifyRevocationType revocation, bool gatherAllReasons,
                                 uint32_t storeMask);
    // A list, the peer first.
    long VerifyServerCertificate(const std::list<const X509*>& chain, eCertContextID context, const char* hostName,
                                 unsigned int& reasons, eCertVerifyRevocationType revocation, bool gatherAllReasons,
                                 uint32_t storeMask);

    // Intermediates kept by this helper for its next verification only (the context's
    // untrusted certificates other than its own; one DER certificate).
    long AddVerificationCerts(const X509_STORE_CTX* ctx);
    long AddVerificationCert(unsigned int length, const unsigned char* der);

    // A new array (delete[]) with the DER of cert.
    static long X509ToDER(X509* cert, unsigned int& length, unsigned char*& der);
    // Resets ctx to hold copies of the list: the first as its certificate, the others as
    // its untrusted chain (no trusted store).
    static long initStoreCtx(const std::list<const X509*>& chain, X509_STORE_CTX* ctx);
    // Frees what initStoreCtx put into ctx.
    static void clearStoreCtx(X509_STORE_CTX* ctx);

    // The certificates of a DER PKCS#7 bag as DER, in bag order.
    static long GetCertificateChain(const std::vector<unsigned char>& pkcs7,
                                    std::list<std::vector<unsigned char>>& ders);
    // The first certificate of the bag; CERTIFICATE_ERROR_UNKNOWN when it has none.
    static long GetServerCertificate(const std::vector<unsigned char>& pkcs7, std::vector<unsigned char>& der);
    long GetServerCertThumbprint(const X509_STORE_CTX* ctx, eHashAlg algorithm, std::string& thumbprint);
    long GetCertThumbprintPKCS7(std::vector<unsigned char> pkcs7, std::string& thumbprint, eHashAlg algorithm);
    long GetCertThumbprint(std::vector<unsigned char> der, std::string& thumbprint, eHashAlg algorithm);
    // 0 when the peer has exactly this thumbprint (case counts); CERTSTORE_ERROR_HASH_MISMATCH.
    long CheckServerCertThumbprint(const X509_STORE_CTX* ctx, const std::string& expected, eHashAlg algorithm);

    // The certificate authorities the TLS peer accepts, as a new list the caller deletes
    // (also when the status is not 0, once the list was made).
    long GetAcceptableIssuerList(const SSL* ssl, CCertNameList*& out);
    // The store's certificates of a kind, within storeMask; the list is emptied first.
    long Enumerate(eCertType kind, std::list<CCertificate*>& certs, uint32_t storeMask);
    // The client certificates matching criteria and issuers (all client certificates when
    // both are null), within storeMask. With partial given (emptied first), the certificates
    // that match the criteria only in part (a usage extension missing) go there, the full
    // matches to certs.
    long GetClientCertificates(CERT_ENTRY* criteria, CCertNameList* issuers, std::list<CCertificate*>& certs,
                               uint32_t storeMask, std::list<CCertificate*>* partial = nullptr);
    // Client-certificate order: EC before RSA, longer keys first, later expiry first; the
    // rank of each certificate is computed once and equal ranks keep their order.
    static void SortCertList(std::list<CCertificate*>& certs);
    // The client certificate with this SHA-1 thumbprint; CERTIFICATE_ERROR_NO_SUCH_ENTRY.
    long OpenClientCertificate(const std::string& thumbprint, CCertificate*& out, uint32_t storeMask);
    void FreeCertificates(std::list<CCertificate*>& certs);
    long OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& out);

    long DeleteCertificate(const std::string& thumbprint, uint32_t storeMask, const std::string& userName);
    long ImportPKCS12(unsigned int length, const unsigned char* data, const std::string& password,
                      const std::string& storePassword, CCertificate*& out, uint32_t storeMask);
    long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text, eCertType kind,
                           uint32_t storeMask, CCertificate** out);
    bool FindCertInStore(const std::vector<unsigned char>& der, uint32_t storeMask, eCertType kind);
    bool ExternalVerificationNeeded();
    // Pins for this helper's following TLS and IPsec verifications (empty: no pin check).
    long SetCertificatePinList(const std::list<std::string>& pins);

    long GetCertPKCS7(CCertificate* cert, CCertPKCS7& bag);
    long GetCertPKCS7(CCertificate* cert, std::vector<unsigned char>& pkcs7);
    long GetCertPKCS7(const std::string& thumbprint, std::vector<unsigned char>& pkcs7);
    // The context's certificate followed by its other untrusted certificates.
    static long GetCertPKCS7(const X509_STORE_CTX* ctx, std::vector<unsigned char>& pkcs7);
    long GetCertDERChain(const std::string& thumbprint, std::list<std::vector<unsigned char>>& ders,
                         uint32_t storeMask);
    long GetCertChain(CCertificate* cert, std::list<CCertificate*>& chain);
    // Appends every certificate of the stack, opened by the store.
    long stackOfX509ToCertList(STACK_OF(X509)* stack, std::list<CCertificate*>& certs);

    // The distinct CRL distribution points of a chain (the context's certificate, then its
    // untrusted ones; or the list, the first entry standing for the certificate) as host
    // locators, unresolved, with port 80 where the URL names none. A distribution point
    // that is not a URL ends the walk with its code; the locators found before stay.
    long GetCertCDPsFromChain(const X509_STORE_CTX* ctx, std::list<CHostLocator>& out);
    long GetCertCDPsFromChain(const std::list<const X509*>& chain, std::list<CHostLocator>& out);

    // Revocation lists are not cached here: 0.
    long FlushCachedCRLsIfNeeded(const std::list<const X509*>& chain, const std::string& host, unsigned int flags);
    long flushCachedCRL(const std::string& url);

    uint32_t GetStoreMask() const { return m_storeMask; }

private:
    long verifyDer(const std::vector<unsigned char>& peer, eCertContextID context, const char* hostName,
                   unsigned int& reasons, eCertVerifyRevocationType revocation, bool gatherAllReasons,
                   uint32_t storeMask, bool logAsError);
    // Keeps only certificates whose store lies in storeMask.
    static void filterByStore(std::list<CCertificate*>& certs, uint32_t storeMask);

    uint32_t m_storeMask;
    CInstanceSmartPtr<CCollectiveCertStore> m_store{CInstanceSmartPtr<CCollectiveCertStore>::Empty{}};
    // For the next verification only.
    std::list<std::vector<unsigned char>> m_intermediates;
    std::list<std::string> m_pins;
};
