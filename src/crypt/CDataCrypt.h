// The data-protection object: IDataCrypt over the keys of the process-wide obfuscation
// manager. It holds one reference to the manager and no other state, so an object may be
// used from several threads at once; the manager serialises key and cipher use.
#pragma once

#include "common/CInstanceSmartPtr.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "crypt/IDataCrypt.h"

class CDataCrypt : public IDataCrypt
{
public:
    // Fails (0xFE730005) when the process-wide manager does not exist yet.
    static long CreateDataCrypt(IDataCrypt*& dataCrypt);

    explicit CDataCrypt(long& rc);
    ~CDataCrypt() override;
    CDataCrypt(const CDataCrypt&) = delete;
    CDataCrypt& operator=(const CDataCrypt&) = delete;

    long EncryptData(const unsigned char* plain, unsigned int plainLength, unsigned char* out,
                     unsigned int& outLength) override;
    long EncryptDataAlloc(const unsigned char* plain, unsigned int plainLength, unsigned char*& out,
                          unsigned int& outLength) override;
    long EncryptString(const char* plain, unsigned char* out, unsigned int& outLength) override;
    long EncryptString(const wchar_t* plain, unsigned char* out, unsigned int& outLength) override;
    long EncryptStringAlloc(const char* plain, unsigned char*& out, unsigned int& outLength) override;
    long EncryptStringAlloc(const wchar_t* plain, unsigned char*& out, unsigned int& outLength) override;

    long DecryptData(const unsigned char* cipher, unsigned int cipherLength, unsigned char* out,
                     unsigned int& outLength) override;
    long DecryptDataAlloc(const unsigned char* cipher, unsigned int cipherLength, unsigned char*& out,
                          unsigned int& outLength) override;
    long DecryptString(const unsigned char* cipher, unsigned int cipherLength, char* out,
                       unsigned int& outLength) override;
    long DecryptString(const unsigned char* cipher, unsigned int cipherLength, wchar_t* out,
                       unsigned int& outLength) override;
    long DecryptStringAlloc(const unsigned char* cipher, unsigned int cipherLength, char*& out,
                            unsigned int& outLength) override;
    long DecryptStringAlloc(const unsigned char* cipher, unsigned int cipherLength, wchar_t*& out,
                            unsigned int& outLength) override;

    long CryptMemFree(void* buffer, bool wipe) override;
    void DestroyDataCrypt() override;

private:
    CInstanceSmartPtr<CSingletonObfuscationMgr> m_pObfuscationMgr;  // one acquisition for the object's life
};
