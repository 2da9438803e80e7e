// PKCS#12 container over OpenSSL: opens an encoded container, takes it apart into the leaf
// certificate, its key and the further certificates, and builds a new one from such parts
// (the collective store's import uses it to drop root certificates before it hands a
// container to the stores). The password is always kept encrypted by a CDataCrypt. One
// thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/pkcs12.h>

#include "certs/CCertPKCS12Base.h"
#include "platform/OpenSSLPtr.h"

class CCertPKCS12OpenSSL : public CCertPKCS12Base
{
public:
    // Opens der under password (the password is not tested yet).
    CCertPKCS12OpenSSL(long& result, const std::vector<unsigned char>& der, const std::string& password);
    ~CCertPKCS12OpenSSL() override;

    // Releases what out holds, then puts a new container there; out stays null on failure.
    static long Create(CCertPKCS12Base*& out, const std::vector<unsigned char>& der, const std::string& password);

    void Release() override;
    long GetPKCS12Der(std::vector<unsigned char>& der) override;
    long GetPKCS12Cracked(std::vector<unsigned char>& leafDer, std::vector<unsigned char>& keyDer,
                          DerList& caCerts, DerList& rootCerts) override;
    // The new container encrypts its certificates with pbeWithSHA1And3-KeyTripleDES-CBC and
    // its key with OpenSSL's default. Whatever was held before is freed first, also when
    // the build fails.
    long OpenPKCS12(const std::string& password, const std::vector<unsigned char>& leafDer,
                    const std::vector<unsigned char>& keyDer, const DerList& caCerts,
                    const DerList& rootCerts) override;
    long OpenPKCS12(const std::string& password, const std::vector<unsigned char>& der) override;
    long CreateCertificate(CCertificate*& cert) const override;
    long ReleaseCertificate(CCertificate*& cert) const override;

private:
    Pkcs12Ptr m_pPKCS12;
};
