// A certificate that lives in a store of its own and describes itself through the inner
// OpenSSL certificate, as the file and keychain certificates do; it cannot sign. For tests
// that need a certificate object without a real store (opened from DER, or known only by
// its store type).
#pragma once

#include "certs/CCertificate.h"
#include "certs/CSubjectAltName.h"
#include "certs/CertStatusCodes.h"

#include <cstdint>
#include <list>
#include <string>

namespace certtest {

class StoredCertificate : public CCertificate
{
public:
    explicit StoredCertificate(uint32_t storeType) : m_storeType(storeType) {}
    long Open(unsigned int length, const unsigned char* der) override { return OpenOpenSSLCert(length, der); }
    long DeleteFromStore() override { return 0; }
    long SetPassword(const char*) override { return 0; }
    long Verify(eCertContextID, bool, const char*, unsigned int&) override { return 0; }
    long AddVerificationCert(unsigned int, const unsigned char*) override { return 0; }
    uint32_t GetStoreType() const override { return m_storeType; }
    long SignHash(const unsigned char*, unsigned int, unsigned char*, unsigned int&, eHashAlg,
                  eRSAPaddingType) override
    {
        return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
    }
    long GetCNList(std::list<std::string>& names) const override
    {
        names.clear();
        return 0;
    }
    long GetSubjectAltName(CSubjectAltName& names) const override
    {
        names.Clear();
        return 0;
    }
    size_t pinCount() const { return m_certificatePinList.size(); }
    const std::list<std::string>& pins() const { return m_certificatePinList; }

private:
    uint32_t m_storeType;
};

}  // namespace certtest
