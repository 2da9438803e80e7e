// The attempt's client certificate for the TLS handshake; see CTransportClientCert.h.
#include "gateway/CTransportClientCert.h"

#include "certs/CCertHelper.h"
#include "certs/CCertPKCS7.h"
#include "certs/CCertificate.h"
#include "certs/CertObj.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"

#include <climits>
#include <list>

// Keeps a reference to the certificate object and nothing else: the methods that need the
// certificate ask m_cert for it on every call and return CERTIFICATE_ERROR_NULL_POINTER when there
// is none. The DER methods empty their output first, so a failure leaves no bytes of an earlier
// call behind.
CTransportClientCert::CTransportClientCert(CertObj& cert) : m_cert(cert) {}

long CTransportClientCert::GetCertDER(std::vector<uint8_t>& der) const
{
    der.clear();
    const CCertificate* cert = m_cert.getClientCertificate();
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // Two passes: the call without a buffer yields the length, for which
    // CERTIFICATE_ERROR_INSUFFICIENT_BUFFER is as good an answer as 0; the second call fills a
    // buffer of that size.
    unsigned int length = 0;
    long rc = cert->GetCertDER(length, nullptr);
    if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        return rc;
    }
    der.resize(length);
    rc = cert->GetCertDER(length, der.data());
    if (rc != 0) {
        der.clear();
    }
    return rc;
}

long CTransportClientCert::GetCertChainDER(std::vector<std::vector<uint8_t>>& chain) const
{
    chain.clear();
    CCertificate* cert = m_cert.getClientCertificate();
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    CCertHelper* helper = m_cert.getCertHelperInstance();
    if (helper == nullptr) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    long rc = 0;
    // The constructor reports through rc, so it is checked before the bag is used.
    CCertPKCS7 bag(rc);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS7::CCertPKCS7", rc);
        return rc;
    }
    rc = helper->GetCertPKCS7(cert, bag);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertHelper::GetCertPKCS7", rc);
        return rc;
    }
    std::list<std::vector<unsigned char>> ders;
    rc = bag.GetDERCertList(ders);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS7::GetDERCertList", rc);
        return rc;
    }
    // chain is filled after the last step that can fail, so the caller gets the whole list or an
    // empty one.
    for (std::vector<unsigned char>& der : ders) {
        chain.push_back(std::move(der));
    }
    return 0;
}

bool CTransportClientCert::GetPrivateKeyPEM(SecureString<std::string>&) const
{
    return false;
}

long CTransportClientCert::GetClientSignCapabilities(std::string& sigalgs, bool& tls13Capable,
                                                     eRSADigestFormat& format) const
{
    CCertificate* cert = m_cert.getClientCertificate();
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return cert->GetClientSignCapabilities(sigalgs, tls13Capable, format);
}

long CTransportClientCert::SignHash(const uint8_t* digest, size_t digestLength, uint8_t* signature,
                                   size_t& signatureLength, eHashAlg hash, eRSAPaddingType padding)
{
    CCertificate* cert = m_cert.getClientCertificate();
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // CCertificate::SignHash counts in unsigned int; a larger size_t would be cut by the casts
    // below, so it is refused.
    if (digestLength > UINT_MAX || signatureLength > UINT_MAX) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Goes in as the room in signature and comes back as the signature's length; the caller's
    // count changes on success alone.
    unsigned int length = static_cast<unsigned int>(signatureLength);
    const long rc = cert->SignHash(digest, static_cast<unsigned int>(digestLength), signature, length, hash, padding);
    if (rc == 0) {
        signatureLength = length;
    }
    return rc;
}
