// PKCS#12 containers over OpenSSL (see CCertPKCS12OpenSSL.h).
#include "certs/CCertPKCS12OpenSSL.h"

#include <climits>
#include <new>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "certs/COpenSSLCertUtils.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CertPKCSStatusCodes.h"
#include "common/CAppLog.h"
#include "common/SecureString.h"
#include "common/WipingAllocator.h"
#include "crypt/CDataCrypt.h"
#include "crypt/COpensslUtility.h"
#include "platform/OpenSSLPtr.h"

namespace {

// The DER encoding of one certificate of a container into der.
long pkcs12CertDer(X509* cert, std::vector<unsigned char>& der)
{
    // With a null output i2d_X509 only reports the encoded length, which sizes the buffer for the
    // second call.
    const int size = i2d_X509(cert, nullptr);
    if (size < 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "i2d_X509 returned %d: %s", size,
                      COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    der.assign(static_cast<size_t>(size), 0);
    // i2d_X509 moves the pointer it is given past the bytes written, so it gets this copy and der
    // keeps its own start.
    unsigned char* out = der.data();
    if (i2d_X509(cert, &out) != size) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "i2d_X509 copy failed: %s",
                      COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    return 0;
}

}  // namespace

CCertPKCS12OpenSSL::CCertPKCS12OpenSSL(long& result, const std::vector<unsigned char>& der,
                                       const std::string& password)
    : CCertPKCS12Base(result, CDataCrypt::CreateDataCrypt)
{
    // Opening stops without a working protector. With m_pDataCrypt null, SetPassword would take
    // its plain-copy branch, and this class promises an encrypted password.
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS12Base::CCertPKCS12Base", result);
        return;
    }
    COpensslUtility::InitOpenSSL(false);
    // A virtual call inside a constructor resolves to this class's own version, so a further
    // derived class cannot replace this step.
    result = OpenPKCS12(password, der);
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS12OpenSSL::OpenPKCS12", result);
    }
}

CCertPKCS12OpenSSL::~CCertPKCS12OpenSSL()
{
    m_pPKCS12.reset();
}

long CCertPKCS12OpenSSL::Create(CCertPKCS12Base*& out, const std::vector<unsigned char>& der,
                                const std::string& password)
{
    // The previous container is gone before the new one is tried, so a failure does not leave the
    // caller with the old one.
    if (out != nullptr) {
        out->Release();
        out = nullptr;
    }
    long rc = 0;
    CCertPKCS12OpenSSL* container = new (std::nothrow) CCertPKCS12OpenSSL(rc, der, password);
    if (container == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "new", CERTPKCS12_ERROR_MEMALLOC_FAILED);
        return CERTPKCS12_ERROR_MEMALLOC_FAILED;
    }
    // The constructor reports through rc, so a container that failed to open is still an allocated
    // object and has to be released here.
    if (rc != 0) {
        container->Release();
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS12OpenSSL::CCertPKCS12OpenSSL", rc);
        return rc;
    }
    out = container;
    return 0;
}

void CCertPKCS12OpenSSL::Release()
{
    // Only valid for an object made with new, as Create does; the caller must not touch the
    // pointer afterwards.
    delete this;
}

long CCertPKCS12OpenSSL::OpenPKCS12(const std::string& password, const std::vector<unsigned char>& der)
{
    // The upper bound exists because BIO_new_mem_buf takes its length as an int.
    if (der.empty() || der.size() > INT_MAX) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PKCS12 is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    // The BIO reads straight from der without copying it, which works because it lives only for
    // this call.
    BioPtr bio(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    if (!bio) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "BIO is NULL");
        return CERTPKCS12_ERROR_NULL_POINTER;
    }
    // Decoding goes into a local pointer, so bytes that do not decode leave the container and
    // password held before untouched.
    Pkcs12Ptr p12(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "d2i_PKCS12_bio %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    m_pPKCS12 = std::move(p12);
    const long rc = SetPassword(password);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS12Base::SetPassword", rc);
    }
    return rc;
}

long CCertPKCS12OpenSSL::OpenPKCS12(const std::string& password, const std::vector<unsigned char>& leafDer,
                                    const std::vector<unsigned char>& keyDer, const DerList& caCerts,
                                    const DerList& rootCerts)
{
    // After a failure below, GetPKCS12Der and GetPKCS12Cracked answer
    // CERTPKCS12_ERROR_NOT_INITIALIZED. StripRoot can still pass parts of the old container, since
    // they are DER copies that do not point into it.
    m_pPKCS12.reset();
    if (leafDer.empty() || leafDer.size() > LONG_MAX) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Leaf cert DER is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    if (keyDer.empty() || keyDer.size() > LONG_MAX) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Leaf cert private key DER is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    const unsigned char* keyBytes = keyDer.data();
    // Works out the key algorithm from the encoding itself, so the output of i2d_PrivateKey in
    // GetPKCS12Cracked can be fed back without naming a type. The decoder advances keyBytes, not
    // the vector.
    EvpPkeyPtr key(d2i_AutoPrivateKey(nullptr, &keyBytes, static_cast<long>(keyDer.size())));
    if (!key) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Private key is NULL");
        return CERTPKCS12_ERROR_NULL_POINTER;
    }
    const unsigned char* leafBytes = leafDer.data();
    X509Ptr leaf(d2i_X509(nullptr, &leafBytes, static_cast<long>(leafDer.size())));
    if (!leaf) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Leaf cert is NULL");
        return CERTPKCS12_ERROR_NULL_POINTER;
    }
    STACK_OF(X509)* rawStack = nullptr;
    long rc = COpenSSLCertUtils::CreateX509Stack(rawStack);
    // Takes the stack over before rc is checked, so the early returns below free it as well.
    X509StackPtr stack(rawStack);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::CreateX509Stack", rc);
        return rc;
    }
    // Intermediates go in before roots. When StripRoot calls, rootCerts is empty and only caCerts
    // contributes.
    for (const DerList* list : {&caCerts, &rootCerts}) {
        rc = COpenSSLCertUtils::AddToX509Stack(*list, stack.get());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::AddToX509Stack", rc);
            return rc;
        }
    }
    // An empty password is handed over as an empty text, never as a null pointer.
    Pkcs12Ptr p12(PKCS12_create(password.c_str(), nullptr, key.get(), leaf.get(),
                                                          stack.get(), 0, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                                          0, 0, 0));
    // Creation also fails when the private key does not belong to the leaf certificate. On either
    // outcome key, leaf and stack remain owned by this method and are freed on return.
    if (!p12) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PKCS12_create %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    m_pPKCS12 = std::move(p12);
    // The stored password has to be the one the container was just built with, because
    // GetPKCS12Cracked later parses the container with whatever GetPassword returns.
    rc = SetPassword(password);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS12Base::SetPassword", rc);
    }
    return rc;
}

long CCertPKCS12OpenSSL::GetPKCS12Der(std::vector<unsigned char>& der)
{
    // Cleared before the first check, so a caller without a container does not read an earlier
    // result as the current one.
    der.clear();
    if (!m_pPKCS12) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PKCS12 is NULL");
        return CERTPKCS12_ERROR_NOT_INITIALIZED;
    }
    const int size = i2d_PKCS12(m_pPKCS12.get(), nullptr);
    if (size < 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "i2d_PKCS12 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    der.resize(static_cast<size_t>(size));
    // i2d_PKCS12 advances this pointer while writing; the vector's own start must not be lost.
    unsigned char* out = der.data();
    if (i2d_PKCS12(m_pPKCS12.get(), &out) != size) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "i2d_PKCS12 copy failed: %s",
                      COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    return 0;
}

long CCertPKCS12OpenSSL::GetPKCS12Cracked(std::vector<unsigned char>& leafDer, std::vector<unsigned char>& keyDer,
                                          DerList& caCerts, DerList& rootCerts)
{
    leafDer.clear();
    // The wipe has to come before clear, which only sets the size to zero and would leave the old
    // key bytes in the vector's memory.
    secureWipe(keyDer.data(), keyDer.size());
    keyDer.clear();
    caCerts.clear();
    rootCerts.clear();
    if (!m_pPKCS12) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PKCS12 is NULL");
        return CERTPKCS12_ERROR_NOT_INITIALIZED;
    }
    std::string password;
    long rc = GetPassword(password);
    if (rc != 0) {
        SecureString<std::string>::Reset(password);
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS12Base::GetPassword", rc);
        return rc;
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawLeaf = nullptr;
    // These start as null because PKCS12_parse adds to a stack that is already there, and because
    // the owners below must hold nothing when parsing fails.
    STACK_OF(X509)* rawOthers = nullptr;
    const int parsed = PKCS12_parse(m_pPKCS12.get(), password.c_str(), &rawKey, &rawLeaf, &rawOthers);
    // Wiped before the result is examined, so no later return path can leave the plain text
    // behind.
    SecureString<std::string>::Reset(password);
    EvpPkeyPtr key(rawKey);
    X509Ptr leaf(rawLeaf);
    X509StackPtr others(rawOthers);
    // A return of 1 is not enough: a container without a key or without a matching certificate
    // parses too, and leaves those pointers null.
    if (parsed != 1 || !key || !leaf) {
        // A wrong password ends here (the container's MAC does not verify).
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PKCS12_parse %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }

    // Uses the two-pass pattern of pkcs12CertDer: measure, allocate, write, and require the same
    // length both times.
    const int keySize = i2d_PrivateKey(key.get(), nullptr);
    if (keySize < 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "i2d_PrivateKey returned %d: %s", keySize,
                      COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    keyDer.assign(static_cast<size_t>(keySize), 0);
    unsigned char* keyOut = keyDer.data();
    if (i2d_PrivateKey(key.get(), &keyOut) != keySize) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "i2d_PrivateKey copy failed: %s",
                      COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    rc = pkcs12CertDer(leaf.get(), leafDer);
    if (rc != 0) {
        return rc;
    }

    // The stack is null when the container has no further certificates. That counts as zero, so a
    // container with only a leaf and key succeeds with both lists empty.
    const int count = others ? sk_X509_num(others.get()) : 0;
    for (int i = 0; i < count; ++i) {
        std::vector<unsigned char> der;
        rc = pkcs12CertDer(sk_X509_value(others.get(), i), der);
        if (rc != 0) {
            return rc;
        }
        bool isRoot = true;
        // IsRootCert takes its bytes by value, so der is still whole when it is moved into a list
        // below. One certificate that cannot be classified ends the call, which makes StripRoot
        // stop before it rebuilds anything.
        rc = IsRootCert(der, isRoot);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS12Base::IsRootCert", rc);
            return rc;
        }
        (isRoot ? rootCerts : caCerts).push_back(std::move(der));
    }
    return 0;
}

long CCertPKCS12OpenSSL::CreateCertificate(CCertificate*& cert) const
{
    // Frees what cert refers to, so it must be null or a live object on entry. It is null from
    // here on unless creation succeeds.
    ReleaseCertificate(cert);
    long rc = 0;
    COpenSSLCertificate* created = new (std::nothrow) COpenSSLCertificate(rc);
    if (created == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "new", CERTPKCS12_ERROR_MEMALLOC_FAILED);
        return CERTPKCS12_ERROR_MEMALLOC_FAILED;
    }
    if (rc != 0) {
        delete created;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::COpenSSLCertificate", rc);
        return rc;
    }
    cert = created;
    return 0;
}

long CCertPKCS12OpenSSL::ReleaseCertificate(CCertificate*& cert) const
{
    // Deleting null does nothing, and the pointer is nulled afterwards, so releasing twice through
    // the same variable is harmless.
    delete cert;
    cert = nullptr;
    return 0;
}
