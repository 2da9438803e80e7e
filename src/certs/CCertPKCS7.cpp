// PKCS#7 certificate bag over OpenSSL (see CCertPKCS7.h).
#include "certs/CCertPKCS7.h"

#include <climits>

#include <openssl/objects.h>

#include "certs/CCertificate.h"
#include "certs/COpenSSLCertUtils.h"
#include "certs/CertPKCSStatusCodes.h"
#include "common/CAppLog.h"
#include "crypt/COpensslUtility.h"
#include "platform/OpenSSLPtr.h"

namespace {

// The certificate set of a signed or signed-and-enveloped bag. False for any other content
// type; set is null when the content or its certificate set is absent.
bool pkcs7CertificateSet(const PKCS7* p7, int& type, STACK_OF(X509)*& set)
{
    // Set first, so a true result with a null set means a supported bag that carries no
    // certificates.
    set = nullptr;
    // Filled in for unsupported content too, because GetX509Stack logs the number when this
    // function returns false.
    type = OBJ_obj2nid(p7->type);
    if (type == NID_pkcs7_signed) {
        // The content is optional in the encoding: a bag may decode without it.
        if (p7->d.sign != nullptr) set = p7->d.sign->cert;
        return true;
    }
    if (type == NID_pkcs7_signedAndEnveloped) {
        if (p7->d.signed_and_enveloped != nullptr) set = p7->d.signed_and_enveloped->cert;
        return true;
    }
    return false;
}

}  // namespace

CCertPKCS7::CCertPKCS7(long& result)
{
    // Leaves a signed bag without certificates, ready for the AddCertToPKCS7 overloads.
    result = initPKCS7();
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "initPKCS7", result);
    }
}

CCertPKCS7::CCertPKCS7(long& result, const std::vector<unsigned char>& der)
{
    // d2i_PKCS7 takes its length as a long, hence the upper bound.
    if (der.empty() || der.size() > LONG_MAX) {
        result = CERTPKCS7_ERROR_BAD_PARAMETER;
        return;
    }
    const unsigned char* p = der.data();
    // Bags of other content types decode here as well; the type is first examined when
    // GetX509Stack is called. d2i_PKCS7 advances p, a copy of the vector's pointer.
    m_pPKCS7.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (!m_pPKCS7) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "d2i_PKCS7 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        result = CERTPKCS7_ERROR_OPENSSL_LIB;
        return;
    }
    result = 0;
}

CCertPKCS7::CCertPKCS7(long& result, const std::list<CCertificate*>& certs)
{
    // Rejected before a bag is made, so m_pPKCS7 stays null for an empty list.
    if (certs.empty()) {
        result = CERTPKCS7_ERROR_BAD_PARAMETER;
        return;
    }
    result = initPKCS7();
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "initPKCS7", result);
        return;
    }
    result = AddCertListToPKCS7(certs);
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS7::AddCertListToPKCS7", result);
    }
}

CCertPKCS7::~CCertPKCS7() = default;

long CCertPKCS7::initPKCS7()
{
    // The old bag is dropped first and the new one is installed only when complete. After a
    // failure m_pPKCS7 is null, and methods that need a bag return CERTPKCS7_ERROR_NULL_POINTER
    // instead of working on a half-built one.
    m_pPKCS7.reset();
    Pkcs7Ptr p7(PKCS7_new());
    if (!p7) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PKCS7_new %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    // The type must be set before the content: PKCS7_content_new places its inner content in the
    // signed structure that this call allocates.
    if (PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PKCS7_set_type %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    // The inner content is empty data, as the bag only serves to carry certificates and no signer
    // is added.
    if (PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PKCS7_content_new %s",
                      COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    m_pPKCS7 = std::move(p7);
    return 0;
}

long CCertPKCS7::Reset()
{
    // Also replaces a bag decoded from DER, so stack pointers obtained earlier from GetX509Stack
    // are invalid afterwards.
    return initPKCS7();
}

// The overload the other two end in. The bag takes its own reference to cert, so the caller keeps
// and later frees its own.
long CCertPKCS7::AddCertToPKCS7(X509* cert)
{
    if (cert == nullptr) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    if (!m_pPKCS7) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    // Fails for a decoded bag that is neither signed nor signed-and-enveloped, since other types
    // have no certificate set.
    if (PKCS7_add_certificate(m_pPKCS7.get(), cert) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PKCS7_add_certificate %s",
                      COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    return 0;
}

long CCertPKCS7::AddCertToPKCS7(unsigned int length, const unsigned char* der)
{
    if (length == 0 || der == nullptr) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    X509* raw = X509_new();
    if (raw == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "X509_new %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    // GetX509FromDER frees the structure and sets it null when the bytes do not decode.
    const long rc = COpenSSLCertUtils::GetX509FromDER(length, der, raw);
    // Wrapped only after the call, because decoding may have freed the structure and nulled raw;
    // an owner created earlier would free it a second time.
    const X509Ptr x509(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetX509FromDER", rc);
        return rc;
    }
    // x509 is freed on return, while the certificate lives on through the reference the bag took.
    return AddCertToPKCS7(x509.get());
}

// Goes by way of DER: the certificate object is encoded, and the overload taking bytes decodes it
// into an X509 for the bag. The bag thus shares nothing with cert.
long CCertPKCS7::AddCertToPKCS7(const CCertificate* cert)
{
    if (cert == nullptr) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    if (!m_pPKCS7) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    unsigned int length = 0;
    unsigned char* der = nullptr;
    long rc = cert->GetCertDERAlloc(length, der);
    // Takes the buffer before rc is checked, so it is freed on each path. Release is by delete[],
    // so GetCertDERAlloc has to allocate with new[].
    const std::unique_ptr<unsigned char[]> owned(der);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::GetCertDERAlloc", rc);
        return rc;
    }
    rc = AddCertToPKCS7(length, owned.get());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::AddCertToPKCS7", rc);
    }
    return rc;
}

// Adds in list order and does not undo on failure. For A, null, B, C with B failing, A stays in
// the bag, the null is skipped with a warning and C is not tried.
long CCertPKCS7::AddCertListToPKCS7(const std::list<CCertificate*>& certs)
{
    if (certs.empty()) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    for (const CCertificate* cert : certs) {
        if (cert == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unexpected NULL element in certificate list");
            continue;
        }
        const long rc = AddCertToPKCS7(cert);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS7::AddCertToPKCS7", rc);
            return rc;
        }
    }
    return 0;
}

long CCertPKCS7::GetPKCS7(std::vector<unsigned char>& der) const
{
    if (!m_pPKCS7) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    // The first call only measures. der is not touched until a size is known, so a missing bag or
    // a failed measurement leaves the caller's old bytes.
    const int size = i2d_PKCS7(m_pPKCS7.get(), nullptr);
    if (size <= 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "i2d_PKCS7 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    der.assign(static_cast<size_t>(size), 0);
    unsigned char* out = der.data();
    // Writes through out, which i2d_PKCS7 advances. A length other than the measured one is
    // treated as failure.
    if (i2d_PKCS7(m_pPKCS7.get(), &out) != size) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "i2d_PKCS7 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    return 0;
}

// Hands out the bag's own stack, not a copy: the caller must not free it or use it after the bag
// is reset or destroyed. Status 0 with a null stack means the bag has no certificate set, so
// callers check both.
long CCertPKCS7::GetX509Stack(STACK_OF(X509)*& stack) const
{
    // A non-null pointer is refused because overwriting it could lose a stack the caller still
    // owns.
    if (stack != nullptr) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    if (!m_pPKCS7) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    int type = NID_undef;
    STACK_OF(X509)* set = nullptr;
    if (!pkcs7CertificateSet(m_pPKCS7.get(), type, set)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected PKCS7 type (%d)", type);
        return CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE;
    }
    stack = set;
    return 0;
}

long CCertPKCS7::GetDERCertList(std::list<std::vector<unsigned char>>& ders) const
{
    if (!m_pPKCS7) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    // Cleared after the bag check, so without a bag the caller's list stays as it was. Later
    // failures leave the certificates encoded so far.
    ders.clear();
    STACK_OF(X509)* set = nullptr;
    long rc = GetX509Stack(set);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS7::GetX509Stack", rc);
        return rc;
    }
    // A missing set is an error here, whereas a set that is present with zero entries gives status
    // 0 and an empty list.
    if (set == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PKCS7 certificate chain is empty");
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    const int count = sk_X509_num(set);
    for (int i = 0; i < count; ++i) {
        X509* cert = sk_X509_value(set, i);
        if (cert == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "sk_X509_value returned NULL");
            return CERTPKCS7_ERROR_OPENSSL_LIB;
        }
        const int size = i2d_X509(cert, nullptr);
        if (size <= 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "i2d_X509 %s", COpensslUtility::GetLastOpenSSLError().c_str());
            return CERTPKCS7_ERROR_OPENSSL_LIB;
        }
        // A new vector for each certificate, as its storage is moved into ders at the end of the
        // round.
        std::vector<unsigned char> der(static_cast<size_t>(size));
        unsigned char* out = der.data();
        if (i2d_X509(cert, &out) != size) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "i2d_X509 %s", COpensslUtility::GetLastOpenSSLError().c_str());
            return CERTPKCS7_ERROR_OPENSSL_LIB;
        }
        ders.push_back(std::move(der));
    }
    return 0;
}

// Builds an independent copy of the bag's certificates, which the caller owns and must free along
// with the stack. A pointer already in stack is overwritten without being freed. If the bag gives
// no certificate set, stack is left unchanged; later failures set it to null.
long CCertPKCS7::GetX509StackAlloc(STACK_OF(X509)*& stack) const
{
    STACK_OF(X509)* set = nullptr;
    long rc = GetX509Stack(set);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS7::GetX509Stack", rc);
        return rc;
    }
    if (set == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PKCS7 certificate chain is empty");
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    // Filled locally and handed over at the end, so the caller gets the complete set or none of
    // it.
    X509StackPtr copies(sk_X509_new_null());
    if (!copies) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "sk_new_null %s", COpensslUtility::GetLastOpenSSLError().c_str());
        stack = nullptr;
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    const int count = sk_X509_num(set);
    for (int i = 0; i < count; ++i) {
        rc = 0;
        X509* cert = sk_X509_value(set, i);
        if (cert == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "unexpected null pointer in X509 stack");
            rc = CERTPKCS7_ERROR_UNEXPECTED;
        } else {
            // A real duplicate, not another reference, so the result stays usable after Reset or
            // destruction of the bag. copy owns it until the push succeeds, so a failed push frees
            // it.
            X509Ptr copy(X509_dup(cert));
            if (!copy) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "X509_dup returned NULL");
                rc = CERTPKCS7_ERROR_UNEXPECTED;
            } else if (sk_X509_push(copies.get(), copy.get()) <= 0) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "sk_X509_push %s",
                              COpensslUtility::GetLastOpenSSLError().c_str());
                rc = CERTPKCS7_ERROR_OPENSSL_LIB;
            } else {
                (void)copy.release();  // the stack holds it now
            }
        }
        if (rc != 0) {
            stack = nullptr;
            return rc;
        }
    }
    // Gives up ownership without freeing; from here the stack belongs to the caller.
    stack = copies.release();
    return 0;
}
