// CHash over an OpenSSL EVP digest fetched by name. One thread at a time.
#pragma once

#include "crypt/CHash.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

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
    EVP_MD_CTX* m_pContext = nullptr;
    EVP_MD* m_pDigest = nullptr;
};
