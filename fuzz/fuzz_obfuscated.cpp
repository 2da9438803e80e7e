// Fuzz target: an obfuscated value as received from the agent or read back from memory,
// through record deserialisation, decryption and the string forms of data protection.
// Each input is also tried with its key reference set to "newest", so that decryption
// with a real key runs on the fuzzed ciphertext.
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypt/CDataCrypt.h"
#include "crypt/CSingletonObfuscationMgr.h"

namespace {

CSingletonObfuscationMgr* Manager()
{
    static CSingletonObfuscationMgr* mgr = [] {
        CSingletonObfuscationMgr* created = nullptr;
        if (CSingletonObfuscationMgr::createSingletonInstance(created, nullptr, 0, false) != 0) {
            return static_cast<CSingletonObfuscationMgr*>(nullptr);
        }
        unsigned int ref = 0;
        created->GenerateSymmetricKey(ref);
        return created;
    }();
    return mgr;
}

void Exercise(CSingletonObfuscationMgr* mgr, IDataCrypt* crypt, const unsigned char* data, unsigned int size)
{
    ObfuscatedData* record = nullptr;
    if (CSingletonObfuscationMgr::DeserializeToObfuscatedData(data, size, record) == 0) {
        unsigned int length = 0;
        if (mgr->SymmetricDecrypt(record, nullptr, length) == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
            std::vector<unsigned char> out(length);
            mgr->SymmetricDecrypt(record, out.data(), length);
        }
        unsigned int serialised = 0;
        if (CSingletonObfuscationMgr::SerializeObfuscatedData(record, serialised, nullptr) ==
            OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
            std::vector<unsigned char> copy(serialised);
            CSingletonObfuscationMgr::SerializeObfuscatedData(record, serialised, copy.data());
        }
        CSingletonObfuscationMgr::FreeObfuscatedData(record);
    }

    char* narrow = nullptr;
    unsigned int length = 0;
    if (crypt->DecryptStringAlloc(data, size, narrow, length) == 0) {
        volatile size_t n = std::strlen(narrow);
        (void)n;
        crypt->CryptMemFree(narrow, true);
    }
    wchar_t* wide = nullptr;
    if (crypt->DecryptStringAlloc(data, size, wide, length) == 0) {
        volatile size_t n = std::wcslen(wide);
        (void)n;
        crypt->CryptMemFree(wide, true);
    }
    std::vector<char> buffer(64);
    length = static_cast<unsigned int>(buffer.size());
    crypt->DecryptString(data, size, buffer.data(), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CSingletonObfuscationMgr* mgr = Manager();
    if (mgr == nullptr || size > (1u << 20)) {
        return 0;
    }
    IDataCrypt* crypt = nullptr;
    if (CDataCrypt::CreateDataCrypt(crypt) != 0) {
        return 0;
    }
    // Copies, so that a read past the input is caught by the sanitizer at its exact end.
    std::vector<unsigned char> input(data, data + size);
    Exercise(mgr, crypt, input.data(), static_cast<unsigned int>(size));
    if (size >= sizeof(uint32_t)) {
        const uint32_t newest = OBFUSCATION_KEY_REF_NEWEST;
        std::memcpy(input.data(), &newest, sizeof(newest));
        Exercise(mgr, crypt, input.data(), static_cast<unsigned int>(size));
    }
    crypt->DestroyDataCrypt();
    return 0;
}
