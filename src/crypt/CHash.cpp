// Digest text form, file and string hashing, one-shot forms (see CHash.h).
#include "crypt/CHash.h"

#include <cstdint>
#include <fstream>

#include <openssl/crypto.h>

#include "common/CAppLog.h"
#include "common/CBinHex.h"
#include "crypt/COpenSSLHash.h"

namespace {
// The position in this table is the value of CHash::CommonHashAlgorithm, so the two must keep the
// same order and length: HASH_SHA256 is 2 and picks "sha256".
constexpr const char* COMMON_DIGEST_NAMES[] = {"sha1", "md5", "sha256", "sha384", "sha512"};
}

// Reads the raw digest through the virtual binary GetHash, then turns it into hexadecimal text.
// Because it goes through the virtual call, a derived class needs to supply just the binary form.
long CHash::GetHash(std::string& hex)
{
    unsigned char digest[MAX_DIGEST_SIZE];
    unsigned int length = sizeof(digest);
    long rc = GetHash(digest, length);
    if (rc != 0) {
        return rc;
    }
    // Two digits per byte plus the terminator: 64 digest bytes need 129 characters.
    char text[2 * MAX_DIGEST_SIZE + 1];
    unsigned int textSize = sizeof(text);
    rc = CBinHex::bin2hex(digest, length, text, textSize);
    if (rc != 0) {
        return rc;
    }
    try {
        // The text length comes from the digest length, not from the buffer: a 20-byte SHA-1
        // digest gives 40 characters. The assignment may allocate, hence the try block.
        hex.assign(text, 2 * static_cast<size_t>(length));
    } catch (...) {
        return HASH_ERROR_MEMALLOC_FAILED;
    }
    m_bFinished = true;
    return 0;
}

// Feeds the file to Update in pieces of FILE_CHUNK_SIZE and then reads the digest out as text.
// Data passed to Update before this call counts towards the result, and a failure midway leaves
// the object with part of the file already hashed.
long CHash::HashFile(const std::string& path, std::string& hex)
{
    // Whatever is thrown in here, by the stream or by Update, ends as HASH_ERROR_IO.
    try {
        std::ifstream file(path, std::ios::in | std::ios::binary);
        if (!file.is_open()) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "std::ifstream::open", HASH_ERROR_IO);
            return HASH_ERROR_IO;
        }
        char chunk[FILE_CHUNK_SIZE];
        for (;;) {
            file.read(chunk, sizeof(chunk));
            // A short last read sets the fail bit together with the eof bit, so fail alone marks
            // an error. A 2500-byte file arrives as 1024, 1024 and 452 bytes, the last with both
            // bits set.
            if ((file.fail() || file.bad()) && !file.eof()) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "std::ifstream::read", HASH_ERROR_IO);
                return HASH_ERROR_IO;
            }
            // A directory opens but cannot be read: bad without eof is caught above,
            // bad together with eof is not a clean end either.
            if (file.bad()) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "std::ifstream::read", HASH_ERROR_IO);
                return HASH_ERROR_IO;
            }
            // This is 0 for an empty file and for the read after an exact multiple of 1024 bytes,
            // so Update must accept a length of 0.
            const unsigned int got = static_cast<unsigned int>(file.gcount());
            long rc = Update(reinterpret_cast<const unsigned char*>(chunk), got);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHash::Update", rc);
                return rc;
            }
            if (file.eof()) {
                break;
            }
        }
        file.close();
    } catch (...) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "std::ifstream::read", HASH_ERROR_IO);
        return HASH_ERROR_IO;
    }
    long rc = GetHash(hex);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHash::GetHash", rc);
    }
    return rc;
}

long CHash::HashString(const std::string& text, std::string& hex)
{
    // Update takes a 32-bit length. Without this check a text of 4294967301 bytes would be cut to
    // 5 by the cast, and the digest would cover those 5 bytes alone.
    if (text.size() > UINT32_MAX) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHash::Update", HASH_ERROR_BAD_PARAMETER);
        return HASH_ERROR_BAD_PARAMETER;
    }
    const unsigned int length = static_cast<unsigned int>(text.size());
    long rc = Update(reinterpret_cast<const unsigned char*>(text.data()), length);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHash::Update", rc);
        return rc;
    }
    rc = GetHash(hex);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHash::GetHash", rc);
    }
    return rc;
}

namespace {
// HASH_PROVIDER_NOT_BUILT is a known value with its own status code; a value outside the
// enumeration, such as 2, counts as a bad parameter.
long checkProvider(CHash::HashProvider provider)
{
    if (provider == CHash::HASH_PROVIDER_NOT_BUILT) {
        return HASH_ERROR_NOT_IMPLEMENTED;
    }
    if (provider != CHash::HASH_PROVIDER_OPENSSL) {
        return HASH_ERROR_BAD_PARAMETER;
    }
    return 0;
}

// Hashes data with a fresh digest of the given name; readOut takes the result from it.
template <typename ReadOut>
long oneShot(CHash::HashProvider provider, const char* digestName, const unsigned char* data,
             const unsigned int& length, ReadOut readOut)
{
    long rc = checkProvider(provider);
    if (rc != 0) {
        return rc;
    }
    // The constructor reports through rc, so rc has to be checked before the object is used.
    COpenSSLHash hash(rc, digestName);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "COpenSSLHash", rc, "provider = %d", static_cast<int>(provider));
        return rc;
    }
    rc = hash.Update(data, length);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHash::Update", rc);
        return rc;
    }
    return readOut(hash);
}
}  // namespace

long CHash::GetHash(HashProvider provider, const char* digestName, const unsigned char* data,
                    const unsigned int& length, unsigned char* digest, unsigned int& digestLength)
{
    return oneShot(provider, digestName, data, length, [&](COpenSSLHash& hash) {
        long rc = hash.GetHash(digest, digestLength);
        // A buffer that is too small is reported to the caller without a log entry, unlike the
        // other failures.
        if (rc != 0 && rc != HASH_ERROR_INSUFFICIENT_BUFFER) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHash::GetHash", rc);
        }
        return rc;
    });
}

long CHash::GetHash(HashProvider provider, CommonHashAlgorithm algorithm, const unsigned char* data,
                    const unsigned int& length, unsigned char* digest, unsigned int& digestLength)
{
    // The bound must be checked before the table lookup below: 5 or more would read past the five
    // names.
    if (static_cast<unsigned int>(algorithm) > HASH_SHA512) {
        return HASH_ERROR_BAD_PARAMETER;
    }
    return GetHash(provider, COMMON_DIGEST_NAMES[algorithm], data, length, digest, digestLength);
}

long CHash::GetHash(HashProvider provider, const char* digestName, const unsigned char* data,
                    const unsigned int& length, std::string& hex)
{
    // This hash is the derived type, but the text form it runs is declared in CHash and fills hex
    // there unless overridden.
    return oneShot(provider, digestName, data, length, [&](COpenSSLHash& hash) {
        long rc = hash.GetHash(hex);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHash::GetHash", rc);
        }
        return rc;
    });
}
