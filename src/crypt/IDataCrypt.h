// Interface through which every holder of a secret keeps it unreadable: bytes or strings
// become one serialised ObfuscatedData record (plain length + 44 bytes, what crosses the
// IPC link) and back. The allocating forms return a pointer 4 bytes into a block whose
// first 4 bytes hold the returned length; such a block is released only by CryptMemFree.
// Implementations may be used from any thread.
#pragma once

#include <cwchar>
#include <memory>

#include "common/StatusCodes.h"

VPN_GENERIC_STATUS_CODES(DATACRYPT, 0x14);
constexpr long DATACRYPT_ERROR_ENCRYPTING = VPN_STATUS(0x14, 0x0A);
constexpr long DATACRYPT_ERROR_DECRYPTING = VPN_STATUS(0x14, 0x0B);
constexpr long DATACRYPT_ERROR_MEMFREE = VPN_STATUS(0x14, 0x0C);
constexpr long DATACRYPT_ERROR_LOADLIBRARY = VPN_STATUS(0x14, 0x0D);
constexpr long DATACRYPT_ERROR_GETPROCADDR = VPN_STATUS(0x14, 0x0E);
constexpr long DATACRYPT_ERROR_UNKNOWN = VPN_STATUS(0x14, 0x0F);

class IDataCrypt
{
public:
    // Factory passed to the owners of protected messages.
    typedef long (*PFDataCryptCreate)(IDataCrypt*& dataCrypt);

    virtual ~IDataCrypt() = default;

    virtual long EncryptData(const unsigned char* plain, unsigned int plainLength, unsigned char* out,
                             unsigned int& outLength) = 0;
    virtual long EncryptDataAlloc(const unsigned char* plain, unsigned int plainLength, unsigned char*& out,
                                  unsigned int& outLength) = 0;
    // The string forms encrypt the terminator too.
    virtual long EncryptString(const char* plain, unsigned char* out, unsigned int& outLength) = 0;
    virtual long EncryptString(const wchar_t* plain, unsigned char* out, unsigned int& outLength) = 0;
    virtual long EncryptStringAlloc(const char* plain, unsigned char*& out, unsigned int& outLength) = 0;
    virtual long EncryptStringAlloc(const wchar_t* plain, unsigned char*& out, unsigned int& outLength) = 0;

    virtual long DecryptData(const unsigned char* cipher, unsigned int cipherLength, unsigned char* out,
                             unsigned int& outLength) = 0;
    virtual long DecryptDataAlloc(const unsigned char* cipher, unsigned int cipherLength, unsigned char*& out,
                                  unsigned int& outLength) = 0;
    // Lengths in bytes, terminator included. The string ends at its first terminator or
    // at the decrypted length, whichever comes first, and is always terminated.
    virtual long DecryptString(const unsigned char* cipher, unsigned int cipherLength, char* out,
                               unsigned int& outLength) = 0;
    virtual long DecryptString(const unsigned char* cipher, unsigned int cipherLength, wchar_t* out,
                               unsigned int& outLength) = 0;
    virtual long DecryptStringAlloc(const unsigned char* cipher, unsigned int cipherLength, char*& out,
                                    unsigned int& outLength) = 0;
    virtual long DecryptStringAlloc(const unsigned char* cipher, unsigned int cipherLength, wchar_t*& out,
                                    unsigned int& outLength) = 0;

    virtual long CryptMemFree(void* buffer, bool wipe) = 0;
    virtual void DestroyDataCrypt() = 0;
};

// Holds a protection object made by a PFDataCryptCreate factory; releasing it calls
// DestroyDataCrypt, the only way such an object may go.
struct DataCryptDestroyer
{
    void operator()(IDataCrypt* crypt) const { crypt->DestroyDataCrypt(); }
};
using DataCryptPtr = std::unique_ptr<IDataCrypt, DataCryptDestroyer>;
