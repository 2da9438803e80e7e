// Data protection and the process-wide manager: cipher-form sizes, size probes, strings
// with and without terminators, sharing across objects and threads, singleton lifetime.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypt/CDataCrypt.h"
#include "crypt/CSingletonObfuscationMgr.h"

namespace {

// Each test gets a fresh process-wide manager with one symmetric key.
class DataCryptTest : public ::testing::Test
{
protected:
    // The order matters: CreateDataCrypt fails while no manager exists, as
    // LifetimeFollowsTheHolders shows, and encryption needs a key. Passing nullptr and 0 starts
    // the manager without stored data.
    void SetUp() override
    {
        ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(m_mgr, nullptr, 0, false));
        unsigned int ref = 0;
        ASSERT_EQ(0, m_mgr->GenerateSymmetricKey(ref));
        ASSERT_EQ(0, CDataCrypt::CreateDataCrypt(m_crypt));
    }
    // Runs even when SetUp stopped at a failed assertion, hence the null checks. The data-crypt
    // object and the creator each hold a reference to the manager, and both must be given back
    // here.
    void TearDown() override
    {
        if (m_crypt != nullptr) {
            m_crypt->DestroyDataCrypt();
        }
        if (m_mgr != nullptr) {
            m_mgr->releaseInstance();
        }
        EXPECT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());
    }

    // Copies the allocated cipher form into a vector and frees the original, so tests can alter
    // the bytes without owning the buffer. It uses EXPECT because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    std::vector<unsigned char> Encrypt(const void* plain, unsigned int length)
    {
        unsigned char* out = nullptr;
        unsigned int outLength = 0;
        EXPECT_EQ(0, m_crypt->EncryptDataAlloc(static_cast<const unsigned char*>(plain), length, out, outLength));
        std::vector<unsigned char> bytes(out, out + outLength);
        // The tests free cipher bytes with false and decrypted plain text with true.
        m_crypt->CryptMemFree(out, false);
        return bytes;
    }

    // Holds the creator's reference, given back with releaseInstance.
    CSingletonObfuscationMgr* m_mgr = nullptr;
    IDataCrypt* m_crypt = nullptr;
};

// A size probe passes a null buffer and length 0, and gets the needed size back with the
// insufficient-buffer error. The size is the plain length plus 44: 28 bytes ahead of the cipher
// blocks and up to 16 of padding.
TEST_F(DataCryptTest, StringCipherFormSizes)
{
    unsigned int length = 0;
    // The terminator is encrypted too, so an empty string is 1 byte of plain text and needs 1 + 44
    // = 45.
    EXPECT_EQ(DATACRYPT_ERROR_INSUFFICIENT_BUFFER, m_crypt->EncryptString("", nullptr, length));
    EXPECT_EQ(45u, length);
    length = 0;
    // Three wide characters with the terminator, at 4 bytes each, make 12, and 12 + 44 = 56. The
    // number holds where wchar_t is 4 bytes, as on Linux.
    EXPECT_EQ(DATACRYPT_ERROR_INSUFFICIENT_BUFFER, m_crypt->EncryptString(L"ab", nullptr, length));
    EXPECT_EQ(56u, length);

    const unsigned char plain[] = {1, 2, 3, 4, 5, 6, 7};
    length = 0;
    EXPECT_EQ(DATACRYPT_ERROR_INSUFFICIENT_BUFFER, m_crypt->EncryptData(plain, sizeof(plain), nullptr, length));
    // 7 + 44 = 51, although 7 bytes pad to a single 16-byte block.
    EXPECT_EQ(sizeof(plain) + 44, length);
    std::vector<unsigned char> out(length);
    ASSERT_EQ(0, m_crypt->EncryptData(plain, sizeof(plain), out.data(), length));
    // Comparing vectors also compares their sizes, so the allocating call has to report the same
    // 51 bytes as the probe.
    EXPECT_EQ(Encrypt(plain, sizeof(plain)), out);  // fixed key: the same bytes every time

    // Zero bytes of data are refused, unlike the empty string above, which still has its
    // terminator to encrypt.
    EXPECT_EQ(DATACRYPT_ERROR_BAD_PARAMETER, m_crypt->EncryptData(plain, 0, out.data(), length));
    // The cast picks the char overload; a bare nullptr would fit the wchar_t one as well.
    EXPECT_EQ(DATACRYPT_ERROR_BAD_PARAMETER, m_crypt->EncryptString(static_cast<const char*>(nullptr), out.data(), length));
}

// The decrypt buffer has to hold the padded cipher length plus one more block, even though the
// plain text is shorter. A buffer of exactly the plain size is therefore refused.
TEST_F(DataCryptTest, DecryptNeedsOneBlockMoreThanTheCipher)
{
    const std::string plain = "exactly-sixteen!";
    std::vector<unsigned char> cipher = Encrypt(plain.data(), static_cast<unsigned int>(plain.size()));
    std::vector<unsigned char> out(plain.size());
    unsigned int length = static_cast<unsigned int>(out.size());
    EXPECT_EQ(DATACRYPT_ERROR_INSUFFICIENT_BUFFER,
              m_crypt->DecryptData(cipher.data(), static_cast<unsigned int>(cipher.size()), out.data(), length));
    // Sixteen bytes already fill a block, so padding adds a whole second one: the cipher is 32
    // bytes, and one spare block makes 48.
    EXPECT_EQ(32u + 16u, length);
    out.resize(length);
    ASSERT_EQ(0, m_crypt->DecryptData(cipher.data(), static_cast<unsigned int>(cipher.size()), out.data(), length));
    // On success length drops from the capacity of 48 to the 16 bytes of real text, so only that
    // part of the buffer is compared.
    EXPECT_EQ(plain, std::string(out.begin(), out.begin() + length));
}

// Takes narrow and wide strings through the allocating calls, then reads the wide one again into a
// buffer owned by the caller.
TEST_F(DataCryptTest, StringsRoundTrip)
{
    unsigned char* cipher = nullptr;
    unsigned int cipherLength = 0;
    ASSERT_EQ(0, m_crypt->EncryptStringAlloc("p@ssw0rd", cipher, cipherLength));
    char* narrow = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(0, m_crypt->DecryptStringAlloc(cipher, cipherLength, narrow, length));
    EXPECT_STREQ("p@ssw0rd", narrow);
    // Eight characters and the terminator.
    EXPECT_EQ(9u, length);
    m_crypt->CryptMemFree(narrow, true);
    m_crypt->CryptMemFree(cipher, false);

    // cipher was freed just above, so the variable can take the next buffer without a leak.
    ASSERT_EQ(0, m_crypt->EncryptStringAlloc(L"d\u00f6main", cipher, cipherLength));
    wchar_t* wide = nullptr;
    ASSERT_EQ(0, m_crypt->DecryptStringAlloc(cipher, cipherLength, wide, length));
    EXPECT_EQ(std::wstring(L"d\u00f6main"), std::wstring(wide));
    // Lengths are in bytes for wide strings too: six characters and the terminator are 7 units, or
    // 28 bytes where wchar_t is 4.
    EXPECT_EQ(7u * sizeof(wchar_t), length);
    m_crypt->CryptMemFree(wide, true);

    std::vector<wchar_t> buffer(64);
    // The capacity is passed in bytes, so the 64 elements are multiplied by the size of wchar_t.
    length = static_cast<unsigned int>(buffer.size() * sizeof(wchar_t));
    ASSERT_EQ(0, m_crypt->DecryptString(cipher, cipherLength, buffer.data(), length));
    EXPECT_EQ(std::wstring(L"d\u00f6main"), std::wstring(buffer.data()));
    m_crypt->CryptMemFree(cipher, false);
}

// Values that were not encrypted as strings come back as strings cut at their first NUL
// or their end, never read past it.
TEST_F(DataCryptTest, DecryptedStringsAreBoundedByTheirLength)
{
    // The strings with an explicit count keep their NUL characters, where a bare literal would end
    // at the first. Sixteen z's fill a block exactly, so the plain text leaves no room for a
    // terminator and the call has to add one.
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"no terminator", std::string("abc"), "abc"},
        {"no terminator, one full block", std::string(16, 'z'), std::string(16, 'z')},
        {"inner terminator", std::string("ab\0cd", 5), "ab"},
        {"terminated", std::string("xyz\0", 4), "xyz"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> cipher = Encrypt(c.bytes.data(), static_cast<unsigned int>(c.bytes.size()));

        char* alloc = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(0, m_crypt->DecryptStringAlloc(cipher.data(), static_cast<unsigned int>(cipher.size()), alloc, length))
            << c.what;
        EXPECT_EQ(c.expected, std::string(alloc)) << c.what;
        // The length covers the cut string and one terminator, not the decrypted bytes: the five
        // bytes of "ab\0cd" give 3.
        EXPECT_EQ(c.expected.size() + 1, length) << c.what;
        m_crypt->CryptMemFree(alloc, true);

        // The buffer is filled with Q so that a missing terminator shows up as extra characters in
        // the comparison.
        std::vector<char> buffer(64, 'Q');
        length = static_cast<unsigned int>(buffer.size());
        ASSERT_EQ(0, m_crypt->DecryptString(cipher.data(), static_cast<unsigned int>(cipher.size()), buffer.data(), length))
            << c.what;
        EXPECT_EQ(c.expected, std::string(buffer.data())) << c.what;
        EXPECT_EQ(c.expected.size() + 1, length) << c.what;
    }

    // Wide: 8 bytes, two characters, no terminator; and 7 bytes, one whole character.
    const wchar_t two[] = {L'h', L'i'};
    std::vector<unsigned char> cipher = Encrypt(two, sizeof(two));
    wchar_t* wide = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(0, m_crypt->DecryptStringAlloc(cipher.data(), static_cast<unsigned int>(cipher.size()), wide, length));
    EXPECT_EQ(std::wstring(L"hi"), std::wstring(wide));
    // Two characters plus the terminator that decryption adds.
    EXPECT_EQ(3 * sizeof(wchar_t), length);
    m_crypt->CryptMemFree(wide, true);

    // With a 4-byte wchar_t, 7 bytes hold one character and 3 bytes of the next. The incomplete
    // one is dropped, which leaves "h".
    cipher = Encrypt(two, 7);
    std::vector<wchar_t> buffer(32, L'Q');
    length = static_cast<unsigned int>(buffer.size() * sizeof(wchar_t));
    ASSERT_EQ(0, m_crypt->DecryptString(cipher.data(), static_cast<unsigned int>(cipher.size()), buffer.data(), length));
    EXPECT_EQ(std::wstring(L"h"), std::wstring(buffer.data()));
}

// Keys belong to the shared manager and not to the data-crypt object, so a second object can
// decrypt what m_crypt encrypted.
TEST_F(DataCryptTest, AnyObjectReadsAnotherObjectsCipherForm)
{
    long rc = -1;
    // A constructor cannot return a status, so it reports through rc, which starts at -1 to show
    // that it was set.
    CDataCrypt other(rc);
    ASSERT_EQ(0, rc);
    const std::string plain = "shared key";
    std::vector<unsigned char> cipher = Encrypt(plain.data(), static_cast<unsigned int>(plain.size()));
    unsigned char* out = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(0, other.DecryptDataAlloc(cipher.data(), static_cast<unsigned int>(cipher.size()), out, length));
    EXPECT_EQ(plain, std::string(out, out + length));
    uint32_t word = 0;
    // An allocated result has its length stored in the 4 bytes before the returned pointer. The
    // pointer is therefore not the start of the allocation and has to go back through
    // CryptMemFree. memcpy reads the word without relying on alignment.
    std::memcpy(&word, out - 4, 4);
    EXPECT_EQ(length, word);
    other.CryptMemFree(out, true);
}

// Each case damages one part of a good form and expects the error for that part. Ten bytes of
// plain text give a 54-byte form with one cipher block.
TEST_F(DataCryptTest, DamagedCipherFormsAreRefused)
{
    const std::string plain = "0123456789";
    const std::vector<unsigned char> good = Encrypt(plain.data(), static_cast<unsigned int>(plain.size()));

    std::vector<unsigned char> shortForm(good.begin(), good.end() - 1);
    std::vector<unsigned char> unknownKey = good;
    // The form starts with the reference to its key, so flipping the first byte names a key the
    // manager does not have.
    unknownKey[0] ^= 0xFF;
    std::vector<unsigned char> cipherTooLong = good;
    // Byte 8 lies in the cipher length. Setting it to 0xFF makes that length at least 255, far
    // more than the 54 bytes present.
    cipherTooLong[8] = 0xFF;
    // The first block in place of the last: it decrypts to digits, which is no padding.
    const std::string block = "0123456789abcdef";
    // Sixteen bytes encrypt to two blocks, at offsets 28 and 44, and the second is nothing but
    // padding.
    std::vector<unsigned char> badPadding = Encrypt(block.data(), 16);
    std::memcpy(&badPadding[28 + 16], &badPadding[28], 16);

    struct Case
    {
        const char* what;
        // A reference, so the damaged vectors above must outlive the table.
        const std::vector<unsigned char>& bytes;
        long expected;
    } cases[] = {
        {"one byte short", shortForm, OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"unknown key", unknownKey, OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND},
        {"cipher length beyond buffer", cipherTooLong, OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"padding does not check", badPadding, OBFUSCATIONMGR_ERROR_OPENSSL_LIB},
    };
    for (const Case& c : cases) {
        unsigned char* out = reinterpret_cast<unsigned char*>(1);
        unsigned int length = 0;
        EXPECT_EQ(c.expected, m_crypt->DecryptDataAlloc(c.bytes.data(), static_cast<unsigned int>(c.bytes.size()), out,
                                                        length))
            << c.what;
        // A refused form must report no length, and the loop has no buffer to free.
        EXPECT_EQ(0u, length) << c.what;
    }
    unsigned int length = 0;
    EXPECT_EQ(DATACRYPT_ERROR_BAD_PARAMETER, m_crypt->DecryptData(nullptr, 10, nullptr, length));
    // Freeing null succeeds, so the thread tests can free both pointers after a failed step.
    EXPECT_EQ(0, m_crypt->CryptMemFree(nullptr, true));
}

// Threads use one common object and one of their own in turn, all drawing on the same manager and
// key. Failures are counted in an atomic and checked after the join.
TEST_F(DataCryptTest, ObjectsShareTheManagerAcrossThreads)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop changes it while threads run. The rest is
        // captured by reference and stays alive until the join.
        threads.emplace_back([&, t] {
            IDataCrypt* crypt = nullptr;
            if (CDataCrypt::CreateDataCrypt(crypt) != 0) {
                ++failures;
                return;
            }
            for (int i = 0; i < ROUNDS; ++i) {
                const std::string plain = "thread " + std::to_string(t) + " round " + std::to_string(i);
                unsigned char* cipher = nullptr;
                unsigned int cipherLength = 0;
                char* back = nullptr;
                unsigned int length = 0;
                // Alternate between the shared object and this thread's own.
                IDataCrypt* use = (i % 2) ? crypt : m_crypt;
                // The order of the tests matters: back is compared only after both calls have
                // succeeded, so a null pointer never reaches the comparison.
                if (use->EncryptStringAlloc(plain.c_str(), cipher, cipherLength) != 0 ||
                    use->DecryptStringAlloc(cipher, cipherLength, back, length) != 0 || plain != back) {
                    ++failures;
                }
                use->CryptMemFree(cipher, false);
                use->CryptMemFree(back, true);
            }
            // Each thread drops its own hold on the manager, otherwise the check in TearDown would
            // find it still alive.
            crypt->DestroyDataCrypt();
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(0, failures.load());
}

// The handed-out manager guards its own state: new keys are made and chosen while other
// threads encrypt and decrypt (ThreadSanitizer checks the sharing).
TEST_F(DataCryptTest, KeysChangeWhileOtherThreadsEncrypt)
{
    constexpr int THREADS = 3;
    constexpr int ROUNDS = 200;
    constexpr int NEW_KEYS = 8;  // fewer than the keys kept, so no record loses its key
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < ROUNDS; ++i) {
                const std::string plain = "thread " + std::to_string(t) + " round " + std::to_string(i);
                unsigned char* cipher = nullptr;
                unsigned int cipherLength = 0;
                char* back = nullptr;
                unsigned int length = 0;
                // The active key may change between these two calls. Decryption still works
                // because the cipher form names the key it was made with.
                if (m_crypt->EncryptStringAlloc(plain.c_str(), cipher, cipherLength) != 0 ||
                    m_crypt->DecryptStringAlloc(cipher, cipherLength, back, length) != 0 || plain != back) {
                    ++failures;
                }
                m_crypt->CryptMemFree(cipher, false);
                m_crypt->CryptMemFree(back, true);
            }
        });
    }
    for (int k = 0; k < NEW_KEYS; ++k) {
        unsigned int ref = 0;
        // EXPECT lets the loop go on to the joins. An ASSERT would return early and destroy
        // running threads, which ends the process.
        EXPECT_EQ(0, m_mgr->GenerateSymmetricKey(ref));
        EXPECT_EQ(0, m_mgr->SetActiveSymmetricKey(ref));
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(0, failures.load());
    // One key from SetUp and the eight made here, so 9.
    EXPECT_EQ(1u + NEW_KEYS, m_mgr->GetSymmetricKeyCount());
}

// Uses no fixture because it has to start without a manager. It follows the reference count from
// creation to the last release.
TEST(SingletonObfuscationMgr, LifetimeFollowsTheHolders)
{
    // The pointer starts as a non-null value to show that a failed creation resets it to null.
    IDataCrypt* crypt = reinterpret_cast<IDataCrypt*>(1);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NULL_POINTER, CDataCrypt::CreateDataCrypt(crypt));
    EXPECT_EQ(nullptr, crypt);
    EXPECT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());

    CSingletonObfuscationMgr* first = nullptr;
    ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(first, nullptr, 0, false));
    ASSERT_NE(nullptr, first);
    CSingletonObfuscationMgr* second = reinterpret_cast<CSingletonObfuscationMgr*>(1);
    // A second creation is refused while an instance exists. Sharing goes through acquireInstance.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED,
              CSingletonObfuscationMgr::createSingletonInstance(second, nullptr, 0, false));
    EXPECT_EQ(nullptr, second);

    ASSERT_EQ(0, CDataCrypt::CreateDataCrypt(crypt));
    // The third holder, after the creator and the data-crypt object.
    CSingletonObfuscationMgr* acquired = CSingletonObfuscationMgr::acquireInstance();
    EXPECT_EQ(first, acquired);

    // Two of three references go here. The next acquire raises the count from 1 to 2, its release
    // brings it back to 1, and destroying the data-crypt object ends it.
    first->releaseInstance();   // the creator's reference
    acquired->releaseInstance();
    CSingletonObfuscationMgr* still = CSingletonObfuscationMgr::acquireInstance();
    EXPECT_EQ(first, still);    // the data-crypt object holds it
    still->releaseInstance();
    crypt->DestroyDataCrypt();  // the last holder
    EXPECT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());

    // A failed creation hands nothing out and registers nothing.
    const unsigned char junk[] = {0x01, 0x02, 0x03};
    // Three bytes that do not parse as stored manager data make creation fail after it has begun.
    CSingletonObfuscationMgr* failed = reinterpret_cast<CSingletonObfuscationMgr*>(1);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_OPENSSL_LIB,
              CSingletonObfuscationMgr::createSingletonInstance(failed, junk, sizeof(junk), false));
    EXPECT_EQ(nullptr, failed);
    EXPECT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());
    EXPECT_EQ(0u, CSingletonObfuscationMgr::GetAcquisitionCount());
}

}  // namespace
