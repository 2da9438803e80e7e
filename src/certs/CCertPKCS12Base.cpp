// Password keeping and root stripping of PKCS#12 containers (see CCertPKCS12Base.h).
#include "certs/CCertPKCS12Base.h"

#include <cstring>
#include <new>

#include "certs/CCertificate.h"
#include "certs/CertPKCSStatusCodes.h"
#include "certs/CertificateTypes.h"
#include "common/CAppLog.h"
#include "common/SecureString.h"
#include "common/WipingAllocator.h"
#include "common/safe_string.h"

// Holds a container password between calls and rebuilds a container without its self-signed
// further certificates. Whether m_pDataCrypt is set, decided at construction, selects how
// SetPassword, GetPassword and ClearPassword treat the shared buffer: as protector memory or as a
// new[] copy. StripRoot runs GetPKCS12Cracked, GetPassword and OpenPKCS12 in that order and wipes
// its key and password copies on the way out. IsRootCert wraps the static isRootCert with a
// temporary certificate object.
CCertPKCS12Base::CCertPKCS12Base(long& result, IDataCrypt::PFDataCryptCreate dataCryptFactory)
{
    result = 0;
    if (dataCryptFactory == nullptr) {
        return;
    }
    IDataCrypt* crypt = nullptr;
    result = dataCryptFactory(crypt);
    m_pDataCrypt.reset(crypt);
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IDataCrypt::PFDataCryptCreate", result);
    }
}

CCertPKCS12Base::~CCertPKCS12Base()
{
    // Must run in the destructor body, while m_pDataCrypt still exists: members are destroyed
    // afterwards, and an encrypted buffer goes back to the protector that allocated it.
    ClearPassword();
}

long CCertPKCS12Base::SetPassword(const std::string& password)
{
    // The old password goes first, so a failure below leaves none stored, and GetPassword then
    // yields an empty text with status 0.
    ClearPassword();
    if (m_pDataCrypt) {
        unsigned char* encrypted = nullptr;
        unsigned int length = 0;
        const long rc = m_pDataCrypt->EncryptStringAlloc(password.c_str(), encrypted, length);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IDataCrypt::EncryptStringAlloc", rc);
            return rc;
        }
        m_pPassword = encrypted;
        m_passwordLength = length;
        return 0;
    }
    // strlen stops at the first NUL and the terminator is added: "abc" gives 4, an empty password
    // 1. The recorded length thus covers each byte ClearPassword has to wipe.
    const size_t size = std::strlen(password.c_str()) + 1;
    m_pPassword = new (std::nothrow) unsigned char[size];
    if (m_pPassword == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "new", CERTPKCS12_ERROR_MEMALLOC_FAILED);
        return CERTPKCS12_ERROR_MEMALLOC_FAILED;
    }
    safe_strlcpyA(reinterpret_cast<char*>(m_pPassword), password.c_str(), size);
    m_passwordLength = static_cast<uint32_t>(size);
    return 0;
}

long CCertPKCS12Base::GetPassword(std::string& out)
{
    SecureString<std::string>::Reset(out);
    if (m_pPassword == nullptr) {
        return 0;
    }
    if (m_pDataCrypt) {
        char* plain = nullptr;
        unsigned int length = 0;
        long rc = m_pDataCrypt->DecryptStringAlloc(m_pPassword, m_passwordLength, plain, length);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IDataCrypt::DecryptStringAlloc", rc);
            return rc;
        }
        out.assign(plain);
        // out is already filled here, so a failing release returns an error with the plain text
        // still in out. StripRoot therefore wipes its copy on that path too.
        rc = m_pDataCrypt->CryptMemFree(plain, true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IDataCrypt::CryptMemFree", rc);
            return rc;
        }
        return 0;
    }
    out.assign(reinterpret_cast<const char*>(m_pPassword));
    return 0;
}

void CCertPKCS12Base::ClearPassword()
{
    if (m_pPassword == nullptr) {
        return;
    }
    if (m_pDataCrypt) {
        const long rc = m_pDataCrypt->CryptMemFree(m_pPassword, true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "IDataCrypt::CryptMemFree", rc);
        }
    } else {
        secureWipe(m_pPassword, m_passwordLength);
        delete[] m_pPassword;
    }
    // Both fields are reset even when CryptMemFree failed, so a later call does not hand the same
    // buffer back twice.
    m_pPassword = nullptr;
    m_passwordLength = 0;
}

long CCertPKCS12Base::StripRoot()
{
    std::vector<unsigned char> leafDer;
    std::vector<unsigned char> keyDer;
    DerList caCerts;
    DerList rootCerts;
    long rc = GetPKCS12Cracked(leafDer, keyDer, caCerts, rootCerts);
    if (rc != 0) {
        secureWipe(keyDer.data(), keyDer.size());
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS12Base::GetPKCS12Cracked", rc);
        return rc;
    }
    // Emptying this list is the whole removal: with one intermediate and one root, only the
    // intermediate reaches OpenPKCS12. The leaf is kept even if self-signed, because only the
    // further certificates are sorted.
    rootCerts.clear();

    std::string password;
    rc = GetPassword(password);
    if (rc != 0) {
        SecureString<std::string>::Reset(password);
        secureWipe(keyDer.data(), keyDer.size());
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS12Base::GetPassword", rc);
        return rc;
    }
    rc = OpenPKCS12(password, leafDer, keyDer, caCerts, rootCerts);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS12Base::OpenPKCS12", rc);
    }
    SecureString<std::string>::Reset(password);
    secureWipe(keyDer.data(), keyDer.size());
    return rc;
}

long CCertPKCS12Base::IsRootCert(std::vector<unsigned char> der, bool& isRoot)
{
    CCertificate* cert = nullptr;
    long rc = CreateCertificate(cert);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS12Base::CreateCertificate", rc);
        return rc;
    }
    rc = isRootCert(std::move(der), cert, isRoot);
    // Released before rc is looked at, so the temporary object goes on both outcomes.
    ReleaseCertificate(cert);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS12Base::isRootCert", rc);
    }
    return rc;
}

long CCertPKCS12Base::isRootCert(std::vector<unsigned char> der, CCertificate* cert, bool& isRoot)
{
    isRoot = true;
    if (cert == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CCertificate is NULL");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    if (der.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Cert DER is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    long rc = cert->Open(static_cast<unsigned int>(der.size()), der.data());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::Open", rc);
        return rc;
    }
    eCertType type = CERT_TYPE_UNKNOWN;
    rc = cert->GetCertType(type);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::GetCertType", rc);
        return rc;
    }
    // Only the type decides: once GetCertType succeeds, each value other than
    // CERT_TYPE_SELF_SIGNED, CERT_TYPE_UNKNOWN included, gives false.
    isRoot = type == CERT_TYPE_SELF_SIGNED;
    return 0;
}
