// Data protection over the process-wide obfuscation manager (see CDataCrypt.h).
#include "crypt/CDataCrypt.h"

#include <cstdint>
#include <cstring>
#include <new>

#include <openssl/crypto.h>

#include "common/CAppLog.h"
#include "platform/OpenSSLPtr.h"

namespace {
constexpr size_t LENGTH_WORD = sizeof(uint32_t);

// A block of length + 4 bytes; the pointer handed out is the byte after the length word.
unsigned char* allocBlock(unsigned int length)
{
    // A length of 16 allocates 20 bytes and hands out the address 4 bytes in. The memory is
    // zeroed, so the length word reads 0 until setBlockLength() is called, which must happen
    // before a block with plain text is freed.
    unsigned char* block = static_cast<unsigned char*>(OPENSSL_zalloc(LENGTH_WORD + length));
    return block == nullptr ? nullptr : block + LENGTH_WORD;
}

void setBlockLength(unsigned char* buffer, unsigned int length)
{
    uint32_t word = length;
    std::memcpy(buffer - LENGTH_WORD, &word, LENGTH_WORD);
}

uint32_t blockLength(const unsigned char* buffer)
{
    uint32_t word = 0;
    std::memcpy(&word, buffer - LENGTH_WORD, LENGTH_WORD);
    return word;
}

void freeBlock(unsigned char* buffer)
{
    // Plain text and ciphertext alike are wiped: the block may have held either.
    OPENSSL_cleanse(buffer, blockLength(buffer));
    // The temporary owner releases the block at the end of this statement. The payload had to be
    // wiped first, since its size is read from the word that goes with it.
    OpenSSLSecretPtr<unsigned char>(buffer - LENGTH_WORD, OpenSSLClearFree{LENGTH_WORD});
}

// Length in characters of a string held in `bytes` bytes that may lack its terminator.
size_t boundedLength(const char* s, size_t bytes)
{
    return strnlen(s, bytes);
}
size_t boundedLength(const wchar_t* s, size_t bytes)
{
    // Rounded down to whole characters: with a 4-byte wchar_t, 10 bytes count as 2 characters and
    // the last 2 bytes are not looked at.
    const size_t units = bytes / sizeof(wchar_t);
    size_t n = 0;
    while (n < units && s[n] != L'\0') {
        ++n;
    }
    return n;
}

// Cuts decrypted bytes down to the string they start with: terminated at its first NUL,
// or at the end of the bytes when there is none (the caller guarantees room for it).
// Bytes after the terminator are wiped. Returns the string's size in bytes.
template <typename CharT>
unsigned int terminateString(CharT* s, unsigned int plainBytes)
{
    // Six bytes "ab", NUL, "xyz" give n = 2, a returned size of 3 and 3 wiped bytes. Four bytes
    // "abcd" without a NUL give n = 4, so the terminator lands just past the data and the size is
    // 5.
    const size_t n = boundedLength(s, plainBytes);
    s[n] = CharT(0);
    const size_t used = (n + 1) * sizeof(CharT);
    if (used < plainBytes) {
        OPENSSL_cleanse(reinterpret_cast<unsigned char*>(s) + used, plainBytes - used);
    }
    return static_cast<unsigned int>(used);
}

template <typename CharT>
bool hasTerminator(const CharT* s, unsigned int plainBytes)
{
    // The bounded length reaches the number of whole characters exactly when no NUL was found
    // among them.
    return boundedLength(s, plainBytes) < plainBytes / sizeof(CharT);
}

// Encrypted length of a string including its terminator; false when it does not fit.
template <typename CharT>
bool stringBytes(const CharT* s, unsigned int& bytes)
{
    size_t n = 0;
    if constexpr (sizeof(CharT) == 1) {
        n = std::strlen(reinterpret_cast<const char*>(s));
    } else {
        n = std::wcslen(reinterpret_cast<const wchar_t*>(s));
    }
    // Counted in 64 bits, so the sum cannot wrap before the check against the 32-bit lengths used
    // by the interface. "abc" gives 4 bytes, or 16 with a 4-byte wchar_t.
    const uint64_t total = (static_cast<uint64_t>(n) + 1) * sizeof(CharT);
    if (total > UINT32_MAX) {
        return false;
    }
    bytes = static_cast<unsigned int>(total);
    return true;
}
}  // namespace

// On success the caller owns the object and ends it with DestroyDataCrypt(); on failure dataCrypt
// is null.
long CDataCrypt::CreateDataCrypt(IDataCrypt*& dataCrypt)
{
    dataCrypt = nullptr;
    long rc = 0;
    CDataCrypt* created = new (std::nothrow) CDataCrypt(rc);
    if (created == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "new CDataCrypt", DATACRYPT_ERROR_MEMALLOC_FAILED);
        return DATACRYPT_ERROR_MEMALLOC_FAILED;
    }
    if (rc != 0) {
        // The constructor reports through rc, so a failed object still exists here and must be
        // destroyed.
        created->DestroyDataCrypt();
        return rc;
    }
    dataCrypt = created;
    return 0;
}

// A constructor cannot return a status, hence the reference. The object is built even without a
// manager, and the encrypting and decrypting methods test the pointer again.
CDataCrypt::CDataCrypt(long& rc)
{
    if (!m_pObfuscationMgr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::acquireInstance",
                              OBFUSCATIONMGR_ERROR_NULL_POINTER, "CSingletonObfuscationMgr::acquireInstance returned NULL");
        rc = OBFUSCATIONMGR_ERROR_NULL_POINTER;
        return;
    }
    rc = 0;
}

CDataCrypt::~CDataCrypt() = default;

// The factory hands its object across the IDataCrypt interface; this is where it ends
// (holders keep it in a DataCryptPtr).
void CDataCrypt::DestroyDataCrypt()
{
    // Valid only for an object made with new, as CreateDataCrypt() does; nothing may touch it
    // after this call.
    delete this;
}

// Encrypts into a record, asks for its serialized size, then serializes it into a new block. The
// outputs are cleared first, so out is null after a failure. On success the caller frees out with
// CryptMemFree().
long CDataCrypt::EncryptDataAlloc(const unsigned char* plain, unsigned int plainLength, unsigned char*& out,
                                  unsigned int& outLength)
{
    out = nullptr;
    outLength = 0;
    if (plain == nullptr || plainLength == 0) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    if (!m_pObfuscationMgr) {
        return OBFUSCATIONMGR_ERROR_NULL_POINTER;
    }
    ObfuscatedData* encrypted = nullptr;
    long rc = m_pObfuscationMgr->SymmetricEncrypt(plain, plainLength, encrypted);
    // Takes ownership before the status is checked, so the record is freed on the error paths as
    // well.
    ObfuscatedDataPtr record(encrypted);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::SymmetricEncrypt", rc);
        return rc;
    }
    unsigned int size = 0;
    rc = CSingletonObfuscationMgr::SerializeObfuscatedData(record.get(), size, nullptr);
    if (rc != OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        // The size query must answer "insufficient buffer"; success is a failure here too.
        rc = rc == 0 ? DATACRYPT_ERROR_UNEXPECTED : rc;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::SerializeObfuscatedData", rc);
        return rc;
    }
    unsigned char* buffer = allocBlock(size);
    if (buffer == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "OPENSSL_zalloc", DATACRYPT_ERROR_MEMALLOC_FAILED);
        return DATACRYPT_ERROR_MEMALLOC_FAILED;
    }
    rc = CSingletonObfuscationMgr::SerializeObfuscatedData(record.get(), size, buffer);
    record.reset();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::SerializeObfuscatedData", rc);
        freeBlock(buffer);
        return rc;
    }
    setBlockLength(buffer, size);
    out = buffer;
    outLength = size;
    return 0;
}

long CDataCrypt::EncryptData(const unsigned char* plain, unsigned int plainLength, unsigned char* out,
                             unsigned int& outLength)
{
    if (plain == nullptr || plainLength == 0) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    // A null buffer counts as no room, whatever outLength says, which turns the call into a size
    // query. With 50 bytes of room and 80 needed, the caller gets the insufficient-buffer status
    // and 80 in outLength.
    const unsigned int room = out == nullptr ? 0 : outLength;
    unsigned char* encrypted = nullptr;
    unsigned int encryptedLength = 0;
    // Encrypts fully even for a size query, and copies afterwards if the result fits.
    long rc = EncryptDataAlloc(plain, plainLength, encrypted, encryptedLength);
    if (rc != 0) {
        outLength = 0;
        return rc;
    }
    if (room >= encryptedLength) {
        std::memcpy(out, encrypted, encryptedLength);
    } else {
        rc = DATACRYPT_ERROR_INSUFFICIENT_BUFFER;
    }
    // Set whether or not the data fitted, so the caller knows what to allocate.
    outLength = encryptedLength;
    CryptMemFree(encrypted, false);
    return rc;
}

namespace {
// The terminator is encrypted with the text, so an empty string is one character of data and is
// accepted, although EncryptData() refuses a length of 0.
template <typename CharT>
long encryptString(CDataCrypt& crypt, const CharT* plain, unsigned char* out, unsigned int& outLength)
{
    unsigned int bytes = 0;
    if (plain == nullptr || !stringBytes(plain, bytes)) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    return crypt.EncryptData(reinterpret_cast<const unsigned char*>(plain), bytes, out, outLength);
}

template <typename CharT>
long encryptStringAlloc(CDataCrypt& crypt, const CharT* plain, unsigned char*& out, unsigned int& outLength)
{
    unsigned int bytes = 0;
    if (plain == nullptr || !stringBytes(plain, bytes)) {
        // Clears the outputs as EncryptDataAlloc() does, because that method is not reached on
        // this path.
        out = nullptr;
        outLength = 0;
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    return crypt.EncryptDataAlloc(reinterpret_cast<const unsigned char*>(plain), bytes, out, outLength);
}
}  // namespace

long CDataCrypt::EncryptString(const char* plain, unsigned char* out, unsigned int& outLength)
{
    return encryptString(*this, plain, out, outLength);
}

long CDataCrypt::EncryptString(const wchar_t* plain, unsigned char* out, unsigned int& outLength)
{
    return encryptString(*this, plain, out, outLength);
}

long CDataCrypt::EncryptStringAlloc(const char* plain, unsigned char*& out, unsigned int& outLength)
{
    return encryptStringAlloc(*this, plain, out, outLength);
}

long CDataCrypt::EncryptStringAlloc(const wchar_t* plain, unsigned char*& out, unsigned int& outLength)
{
    return encryptStringAlloc(*this, plain, out, outLength);
}

// Parses the record and decrypts it into out. On entry outLength is the room, on return the length
// the manager reports, also after a decryption that failed. A null out with a length of 0 asks for
// the size needed.
long CDataCrypt::DecryptData(const unsigned char* cipher, unsigned int cipherLength, unsigned char* out,
                             unsigned int& outLength)
{
    if (cipher == nullptr || cipherLength == 0) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    if (!m_pObfuscationMgr) {
        return OBFUSCATIONMGR_ERROR_NULL_POINTER;
    }
    ObfuscatedData* received = nullptr;
    long rc = CSingletonObfuscationMgr::DeserializeToObfuscatedData(cipher, cipherLength, received);
    // Owned from here on, so a refused record is released too.
    ObfuscatedDataPtr record(received);
    if (rc != 0) {
        // Logged where the record was refused.
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    unsigned int length = outLength;
    rc = m_pObfuscationMgr->SymmetricDecrypt(record.get(), out, length);
    record.reset();
    outLength = length;
    if (rc == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        // Returned without a log line, since it is the normal answer to a size query.
        return DATACRYPT_ERROR_INSUFFICIENT_BUFFER;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::SymmetricDecrypt", rc);
    }
    return rc;
}

// Asks for the size, allocates, then decrypts. On failure out and outLength are left as they were,
// so a caller should initialise them.
long CDataCrypt::DecryptDataAlloc(const unsigned char* cipher, unsigned int cipherLength, unsigned char*& out,
                                  unsigned int& outLength)
{
    unsigned int needed = 0;
    long rc = DecryptData(cipher, cipherLength, nullptr, needed);
    if (rc != DATACRYPT_ERROR_INSUFFICIENT_BUFFER) {
        // A size query that succeeds makes no sense with no buffer given, so success is turned
        // into an error.
        rc = rc == 0 ? DATACRYPT_ERROR_UNEXPECTED : rc;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CDataCrypt::DecryptData", rc);
        return rc;
    }
    unsigned char* buffer = allocBlock(needed);
    if (buffer == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "OPENSSL_zalloc", DATACRYPT_ERROR_MEMALLOC_FAILED);
        return DATACRYPT_ERROR_MEMALLOC_FAILED;
    }
    // A separate variable, because the second call may report fewer bytes than were asked for,
    // while the error path needs the full size.
    unsigned int length = needed;
    rc = DecryptData(cipher, cipherLength, buffer, length);
    if (rc != 0) {
        // Wipe the whole block: a failed decryption may have written into it.
        setBlockLength(buffer, needed);
        freeBlock(buffer);
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CDataCrypt::DecryptData", rc);
        return rc;
    }
    setBlockLength(buffer, length);
    out = buffer;
    outLength = length;
    return 0;
}

namespace {
template <typename CharT>
long decryptString(CDataCrypt& crypt, const unsigned char* cipher, unsigned int cipherLength, CharT* out,
                   unsigned int& outLength)
{
    // Saved now because DecryptData() overwrites outLength with the length of the plain text.
    const unsigned int room = out == nullptr ? 0 : outLength;
    long rc = crypt.DecryptData(cipher, cipherLength, reinterpret_cast<unsigned char*>(out), outLength);
    if (rc != 0) {
        return rc;
    }
    // A successful decryption leaves at least one block of room behind the plain text;
    // the terminator needs one character of it.
    if (static_cast<uint64_t>(outLength) + sizeof(CharT) > room) {
        // Room is required for one character beyond the decrypted bytes: 4 bytes of char text need
        // a buffer of at least 5. Otherwise the plain text just written is wiped before the error
        // is returned.
        OPENSSL_cleanse(out, room);
        return DATACRYPT_ERROR_UNEXPECTED;
    }
    // The size given back counts the terminator but not the bytes that followed it.
    outLength = terminateString(out, outLength);
    return 0;
}

// Terminates a decrypted block in place when it holds a terminator, else moves it into a
// block one character longer.
template <typename CharT>
long terminateBlock(CDataCrypt& crypt, unsigned char*& buffer, unsigned int& length)
{
    if (hasTerminator(reinterpret_cast<CharT*>(buffer), length)) {
        length = terminateString(reinterpret_cast<CharT*>(buffer), length);
        // The stored length shrinks with the string; terminateString() has already wiped the bytes
        // behind the terminator.
        setBlockLength(buffer, length);
        return 0;
    }
    // Six bytes without a terminator need a block of 7. The 64-bit sum keeps a length close to the
    // 32-bit limit from wrapping to a tiny block.
    const uint64_t grown = static_cast<uint64_t>(length) + sizeof(CharT);
    unsigned char* larger = grown > UINT32_MAX ? nullptr : allocBlock(static_cast<unsigned int>(grown));
    if (larger == nullptr) {
        // The plain text is released here and the caller's pointer cleared, so
        // decryptStringAlloc() can return without a cleanup of its own.
        crypt.CryptMemFree(buffer, true);
        buffer = nullptr;
        length = 0;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "OPENSSL_zalloc", DATACRYPT_ERROR_MEMALLOC_FAILED);
        return DATACRYPT_ERROR_MEMALLOC_FAILED;
    }
    std::memcpy(larger, buffer, length);
    crypt.CryptMemFree(buffer, true);
    // Writes the terminator into the extra character of the new block, just past the copied bytes.
    length = terminateString(reinterpret_cast<CharT*>(larger), length);
    setBlockLength(larger, length);
    buffer = larger;
    return 0;
}

// Works on local variables and sets out and outLength only after both steps have succeeded.
template <typename CharT>
long decryptStringAlloc(CDataCrypt& crypt, const unsigned char* cipher, unsigned int cipherLength, CharT*& out,
                        unsigned int& outLength)
{
    unsigned char* buffer = nullptr;
    unsigned int length = 0;
    long rc = crypt.DecryptDataAlloc(cipher, cipherLength, buffer, length);
    if (rc != 0) {
        return rc;
    }
    rc = terminateBlock<CharT>(crypt, buffer, length);
    if (rc != 0) {
        return rc;
    }
    out = reinterpret_cast<CharT*>(buffer);
    outLength = length;
    return 0;
}
}  // namespace

long CDataCrypt::DecryptString(const unsigned char* cipher, unsigned int cipherLength, char* out,
                               unsigned int& outLength)
{
    return decryptString(*this, cipher, cipherLength, out, outLength);
}

long CDataCrypt::DecryptString(const unsigned char* cipher, unsigned int cipherLength, wchar_t* out,
                               unsigned int& outLength)
{
    return decryptString(*this, cipher, cipherLength, out, outLength);
}

// On success outLength includes the terminator, and the block is freed with CryptMemFree().
long CDataCrypt::DecryptStringAlloc(const unsigned char* cipher, unsigned int cipherLength, char*& out,
                                    unsigned int& outLength)
{
    return decryptStringAlloc(*this, cipher, cipherLength, out, outLength);
}

long CDataCrypt::DecryptStringAlloc(const unsigned char* cipher, unsigned int cipherLength, wchar_t*& out,
                                    unsigned int& outLength)
{
    return decryptStringAlloc(*this, cipher, cipherLength, out, outLength);
}

// Accepts null and returns 0 in either case. A non-null pointer must be one handed out by the
// allocating methods here, because freeBlock() reads the length from the four bytes before it.
long CDataCrypt::CryptMemFree(void* buffer, bool /*wipe*/)
{
    // Every block is wiped before it is freed, whatever the caller asks: a cipher-form
    // block costs little to wipe, and a mistaken flag must not leave plain text behind.
    if (buffer != nullptr) {
        freeBlock(static_cast<unsigned char*>(buffer));
    }
    return 0;
}
