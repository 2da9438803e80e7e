// Test double of the data-protection interface: a reversible transform that makes the
// cipher form 3 bytes longer than the plain value ("ENC" + bytes XOR 0x5A). Counts the
// objects alive and the buffers released with and without wiping.
#pragma once

#include <cstring>

#include "crypt/IDataCrypt.h"

// Lets tests check the ownership rules around data protection through static counters that all
// instances share. Create hands out a heap object that ends with DestroyDataCrypt, and the two
// Alloc methods hand out new[] blocks that must come back through CryptMemFree, where the release
// is counted.
class FakeDataCrypt : public IDataCrypt
{
public:
    static inline int s_alive = 0;
    static inline int s_wipedFrees = 0;
    static inline int s_plainFrees = 0;
    static inline bool s_failCreate = false;

    FakeDataCrypt() { ++s_alive; }
    ~FakeDataCrypt() override { --s_alive; }

    // With s_failCreate set, this returns an error before constructing anything, so out and
    // s_alive keep their values.
    static long Create(IDataCrypt*& out)
    {
        if (s_failCreate) return 0xFE730005L;
        out = new FakeDataCrypt;
        return 0;
    }
    // Destroys nothing: call it while no object is alive, or a later destructor takes s_alive to
    // -1.
    static void Reset() { s_alive = s_wipedFrees = s_plainFrees = 0; s_failCreate = false; }

    long EncryptDataAlloc(const unsigned char* plain, unsigned int n, unsigned char*& out,
                          unsigned int& outLength) override
    {
        out = nullptr;
        outLength = 0;
        if (!plain || n == 0) return 0xFE140002L;
        out = new unsigned char[n + 3];
        std::memcpy(out, "ENC", 3);
        // A single byte 0x41 becomes 45 4E 43 1B, with outLength 4.
        for (unsigned int i = 0; i < n; ++i) out[3 + i] = plain[i] ^ 0x5A;
        outLength = n + 3;
        return 0;
    }
    long DecryptDataAlloc(const unsigned char* cipher, unsigned int n, unsigned char*& out,
                          unsigned int& outLength) override
    {
        // A refused input leaves out and outLength as the caller set them.
        if (!cipher || n < 3 || std::memcmp(cipher, "ENC", 3) != 0) return 0xFE730002L;
        // The spare byte is neither written nor counted: a bare "ENC" (n = 3) gets a one-byte
        // block and outLength 0.
        out = new unsigned char[n - 3 + 1];
        for (unsigned int i = 3; i < n; ++i) out[i - 3] = cipher[i] ^ 0x5A;
        outLength = n - 3;
        return 0;
    }
    long CryptMemFree(void* buffer, bool zeroFill) override
    {
        if (!buffer) return 0;
        // zeroFill only selects the counter; null buffers have already returned uncounted.
        ++(zeroFill ? s_wipedFrees : s_plainFrees);
        delete[] static_cast<unsigned char*>(buffer);
        return 0;
    }
    // Valid only for objects made with new, as Create does; the pointer is dead afterwards.
    void DestroyDataCrypt() override { delete this; }

    // Not used by the message base.
    long EncryptData(const unsigned char*, unsigned int, unsigned char*, unsigned int&) override { return 1; }
    long EncryptString(const char*, unsigned char*, unsigned int&) override { return 1; }
    long EncryptString(const wchar_t*, unsigned char*, unsigned int&) override { return 1; }
    long EncryptStringAlloc(const char*, unsigned char*&, unsigned int&) override { return 1; }
    long EncryptStringAlloc(const wchar_t*, unsigned char*&, unsigned int&) override { return 1; }
    long DecryptData(const unsigned char*, unsigned int, unsigned char*, unsigned int&) override { return 1; }
    long DecryptString(const unsigned char*, unsigned int, char*, unsigned int&) override { return 1; }
    long DecryptString(const unsigned char*, unsigned int, wchar_t*, unsigned int&) override { return 1; }
    long DecryptStringAlloc(const unsigned char*, unsigned int, char*&, unsigned int&) override { return 1; }
    long DecryptStringAlloc(const unsigned char*, unsigned int, wchar_t*&, unsigned int&) override { return 1; }
};
