// Message digests by OpenSSL digest name ("sha1", "sha512", ...), handed out as raw bytes
// or upper-case hexadecimal text. A digest object is used by one thread at a time:
// construct, Update any number of times, read out once, destroy. The static forms hash a
// buffer in one call.
#pragma once

#include <string>

#include "common/StatusCodes.h"

VPN_GENERIC_STATUS_CODES(HASH, 0x30);
constexpr long HASH_ERROR_GET_DIGEST = VPN_STATUS(0x30, 0x0A);
constexpr long HASH_ERROR_INIT = VPN_STATUS(0x30, 0x0B);
constexpr long HASH_ERROR_UPDATE = VPN_STATUS(0x30, 0x0C);
constexpr long HASH_ERROR_GET_HASH = VPN_STATUS(0x30, 0x0D);
constexpr long HASH_ERROR_IO = VPN_STATUS(0x30, 0x0E);
constexpr long HASH_ERROR_ALGORITHM_NOT_SUPPORTED = VPN_STATUS(0x30, 0x0F);
constexpr long HASH_ERROR_UNKNOWN = VPN_STATUS(0x30, 0x10);

class CHash
{
public:
    enum HashProvider : unsigned int {
        HASH_PROVIDER_OPENSSL = 0,
        HASH_PROVIDER_NOT_BUILT = 1,
    };
    enum CommonHashAlgorithm : unsigned int {
        HASH_SHA1 = 0,
        HASH_MD5 = 1,
        HASH_SHA256 = 2,
        HASH_SHA384 = 3,
        HASH_SHA512 = 4,
    };
    static constexpr unsigned int MAX_DIGEST_SIZE = 64;
    static constexpr unsigned int FILE_CHUNK_SIZE = 1024;

    CHash() = default;
    virtual ~CHash() = default;
    CHash(const CHash&) = delete;
    CHash& operator=(const CHash&) = delete;

    virtual long Update(const unsigned char* data, const unsigned int& length) = 0;
    virtual long GetHash(unsigned char* digest, unsigned int& length) = 0;
    virtual long GetHash(std::string& hex);

    long HashFile(const std::string& path, std::string& hex);
    long HashString(const std::string& text, std::string& hex);

    static long GetHash(HashProvider provider, const char* digestName, const unsigned char* data,
                        const unsigned int& length, unsigned char* digest, unsigned int& digestLength);
    static long GetHash(HashProvider provider, CommonHashAlgorithm algorithm, const unsigned char* data,
                        const unsigned int& length, unsigned char* digest, unsigned int& digestLength);
    static long GetHash(HashProvider provider, const char* digestName, const unsigned char* data,
                        const unsigned int& length, std::string& hex);

protected:
    bool m_bInitialized = false;
    bool m_bFinished = false;
};
