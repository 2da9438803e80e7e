// CHash over an OpenSSL EVP digest fetched by name. One thread at a time.
#pragma once

#include "crypt/CHash.h"
#include "platform/OpenSSLPtr.h"

class COpenSSLHash : public CHash
{
public:
    // Failure is reported through rc only; the object must still be destroyed.
    COpenSSLHash(long& rc, const char* digestName);
    ~COpenSSLHash() override;

    long Update(const unsigned char* data, const unsigned int& length) override;
    long GetHash(unsigned char* digest, unsigned int& length) override;
    long GetHash(std::string& hex) override;

private:
    EvpMdPtr m_pDigest;
    EvpMdCtxPtr m_pContext;  // freed before the digest it was set up with
};
