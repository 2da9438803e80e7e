// The abstract PKCS#12 container: a client certificate, its private key and the
// certificates of its issuing chain under one password. The base keeps the password in
// protected form (through the data protector its factory makes, or as a plain copy without
// one) and rebuilds a container without its root certificates over the container
// operations a concrete class supplies. Used by one thread at a time, inside the
// collective store's PKCS#12 import.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "crypt/IDataCrypt.h"

class CCertificate;

class CCertPKCS12Base
{
public:
    using DerList = std::list<std::vector<unsigned char>>;

    // With a factory the password is stored encrypted by the protector it makes; a failing
    // factory's status is left in result.
    CCertPKCS12Base(long& result, IDataCrypt::PFDataCryptCreate dataCryptFactory);
    virtual ~CCertPKCS12Base();
    CCertPKCS12Base(const CCertPKCS12Base&) = delete;
    CCertPKCS12Base& operator=(const CCertPKCS12Base&) = delete;

    // Deletes the object.
    virtual void Release() = 0;
    virtual long GetPKCS12Der(std::vector<unsigned char>& der) = 0;
    // Takes the container apart; the further certificates go to caCerts or, when
    // self-signed, to rootCerts, in container order. Outputs stay partly filled on failure.
    virtual long GetPKCS12Cracked(std::vector<unsigned char>& leafDer, std::vector<unsigned char>& keyDer,
                                  DerList& caCerts, DerList& rootCerts) = 0;
    // Builds a new container from its parts under password.
    virtual long OpenPKCS12(const std::string& password, const std::vector<unsigned char>& leafDer,
                            const std::vector<unsigned char>& keyDer, const DerList& caCerts,
                            const DerList& rootCerts) = 0;
    // Opens an encoded container; the password is not tested until it is taken apart.
    virtual long OpenPKCS12(const std::string& password, const std::vector<unsigned char>& der) = 0;
    // A new empty certificate object able to open DER.
    virtual long CreateCertificate(CCertificate*& cert) const = 0;
    virtual long ReleaseCertificate(CCertificate*& cert) const = 0;

    // Replaces the stored password.
    long SetPassword(const std::string& password);
    // The stored password in plain text; whatever out held is wiped first.
    long GetPassword(std::string& out);
    void ClearPassword();
    // Rebuilds the container from its leaf, key and the further certificates that are not
    // self-signed, under the same password. On failure the container is left as it was
    // unless the rebuild itself failed.
    long StripRoot();
    // Whether a DER certificate is self-signed.
    long IsRootCert(std::vector<unsigned char> der, bool& isRoot);
    // The same with a caller's certificate object, which is opened with the bytes. isRoot
    // stays true when the certificate cannot be examined.
    static long isRootCert(std::vector<unsigned char> der, CCertificate* cert, bool& isRoot);

private:
    unsigned char* m_pPassword = nullptr;  // protector's encrypted form, or plain text with its NUL
    uint32_t m_passwordLength = 0;
    DataCryptPtr m_pDataCrypt;
};
