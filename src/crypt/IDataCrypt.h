// Data-protection interface: turns secrets into their protected form and back with the
// keys of the process-wide obfuscation manager. The IPC message base uses it for every
// attribute value of the protected messages; each holder owns its own object and releases
// it with DestroyDataCrypt. Buffers of the allocating forms are released only through
// CryptMemFree of the same object. Lengths are in bytes; every operation but the
// destructor and DestroyDataCrypt returns a status code.
#pragma once

class IDataCrypt
{
public:
    // Factory: creates a protection object; returns a status code.
    typedef long (*PFDataCryptCreate)(IDataCrypt*& dataCrypt);

    virtual ~IDataCrypt() = default;

    virtual long EncryptData(const unsigned char* plain, unsigned int plainLength,
                             unsigned char* out, unsigned int& outLength) = 0;
    virtual long EncryptDataAlloc(const unsigned char* plain, unsigned int plainLength,
                                  unsigned char*& out, unsigned int& outLength) = 0;
    virtual long EncryptString(const char* plain, unsigned char* out,
                               unsigned int& outLength) = 0;
    virtual long EncryptString(const wchar_t* plain, unsigned char* out,
                               unsigned int& outLength) = 0;
    virtual long EncryptStringAlloc(const char* plain, unsigned char*& out,
                                    unsigned int& outLength) = 0;
    virtual long EncryptStringAlloc(const wchar_t* plain, unsigned char*& out,
                                    unsigned int& outLength) = 0;
    virtual long DecryptData(const unsigned char* cipher, unsigned int cipherLength,
                             unsigned char* out, unsigned int& outLength) = 0;
    virtual long DecryptDataAlloc(const unsigned char* cipher, unsigned int cipherLength,
                                  unsigned char*& out, unsigned int& outLength) = 0;
    virtual long DecryptString(const unsigned char* cipher, unsigned int cipherLength, char* out,
                               unsigned int& outLength) = 0;
    virtual long DecryptString(const unsigned char* cipher, unsigned int cipherLength,
                               wchar_t* out, unsigned int& outLength) = 0;
    virtual long DecryptStringAlloc(const unsigned char* cipher, unsigned int cipherLength,
                                    char*& out, unsigned int& outLength) = 0;
    virtual long DecryptStringAlloc(const unsigned char* cipher, unsigned int cipherLength,
                                    wchar_t*& out, unsigned int& outLength) = 0;
    virtual long CryptMemFree(void* buffer, bool zeroFill) = 0;
    virtual void DestroyDataCrypt() = 0;
};
