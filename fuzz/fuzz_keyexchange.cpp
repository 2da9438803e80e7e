// Fuzz target: what the agent sends in the key exchange, as the obfuscation manager takes
// it. The input is cut (see FuzzSplit.h) into the agent's public key (DER RSAPublicKey)
// and symmetric key records.
//
// The public key is set on a fresh manager, which must then hand the same key back, carry
// a key of its own under it and refuse to take keys (it holds no private key). Each record
// is offered twice to a manager with its own key pair: as it stands, as an RSA block that
// should decrypt under that pair, and wrapped under the pair's public key, so the record
// behind the RSA layer is fuzzed too. A record that is taken must be usable, must come back
// out of GetEncrKeyData in a form that is taken again, and must not be taken twice.
//
// The seeds were made with the openssl command: the agent's key by
// `openssl genrsa 2048 | openssl rsa -RSAPublicKey_out -outform DER`, a record (key
// reference, little-endian, then 32 key bytes) encrypted under it by
// `openssl pkeyutl -encrypt -pubin -inkey <the key as PEM> -pkeyopt rsa_padding_mode:pkcs1`.
#include "crypt/CObfuscationMgr.h"

#include "FuzzSplit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Records beyond the key list's bound, so that dropping the oldest key is reached.
constexpr size_t KEYEXCHANGE_MAX_RECORDS = OBFUSCATION_MAX_SYMMETRIC_KEYS + 2;

const unsigned char* bytesOf(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The client's own manager. Its key pair is made once: generating one per input would
// take far longer than the input itself.
CObfuscationMgr& ownKeyManager()
{
    static long rc = 0;
    static CObfuscationMgr mgr(rc, false);
    static const bool ready = [] {
        unsigned int length = 0;
        return rc == 0 && mgr.GetPublicKey(nullptr, length) == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }();
    if (!ready) {
        __builtin_trap();
    }
    return mgr;
}

std::vector<unsigned char> encryptedKey(CObfuscationMgr& mgr, unsigned int keyRef, long& rc)
{
    unsigned int length = 0;
    rc = mgr.GetEncrKeyData(nullptr, length, keyRef);
    if (rc != OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        return {};
    }
    std::vector<unsigned char> blob(length);
    rc = mgr.GetEncrKeyData(blob.data(), length, keyRef);
    return blob;
}

void usePeerKey(std::string_view der, std::string_view sample)
{
    long rc = 0;
    CObfuscationMgr peer(rc, bytesOf(der), static_cast<unsigned int>(der.size()), false);
    if (rc != 0) {
        return;
    }
    if (!peer.HoldsRsaKey()) {
        __builtin_trap();
    }
    // An accepted key encodes, and its encoding is accepted again and encodes the same.
    unsigned int length = 0;
    if (peer.GetPublicKey(nullptr, length) != OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        __builtin_trap();
    }
    std::vector<unsigned char> encoded(length);
    if (peer.GetPublicKey(encoded.data(), length) != 0 || peer.SetPublicKey(encoded.data(), length) != 0) {
        __builtin_trap();
    }
    std::vector<unsigned char> again(length);
    if (peer.GetPublicKey(again.data(), length) != 0 || again != encoded) {
        __builtin_trap();
    }

    unsigned int keyRef = 0;
    if (peer.GenerateSymmetricKey(keyRef) == 0) {
        (void)encryptedKey(peer, keyRef, rc);
    }
    if (!sample.empty()) {
        unsigned int outLength = 0;
        if (peer.PublicEncrypt(bytesOf(sample), static_cast<unsigned int>(sample.size()), nullptr, outLength) ==
            OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
            std::vector<unsigned char> out(outLength);
            (void)peer.PublicEncrypt(bytesOf(sample), static_cast<unsigned int>(sample.size()), out.data(),
                                     outLength);
        }
    }
    // Only the public half is known: nothing may be decrypted or taken.
    unsigned int taken = 0;
    if (peer.AddEncrSymmetricKey(bytesOf(der), static_cast<unsigned int>(der.size()), taken) !=
        OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY) {
        __builtin_trap();
    }
}

// A key that was just taken: data encrypted under it decrypts back, and it travels out
// and in again through the RSA layer.
void useTakenKey(CObfuscationMgr& own, unsigned int keyRef, std::string_view sample)
{
    if (own.SetActiveSymmetricKey(keyRef) != 0) {
        __builtin_trap();
    }
    ObfuscatedData* record = nullptr;
    if (own.SymmetricEncrypt(bytesOf(sample), static_cast<unsigned int>(sample.size()), record) != 0 ||
        record->uiKeyRef != keyRef) {
        __builtin_trap();
    }
    unsigned int length = 0;
    std::vector<unsigned char> plain;
    if (own.SymmetricDecrypt(record, nullptr, length) == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        plain.resize(length);
        if (own.SymmetricDecrypt(record, plain.data(), length) != 0) {
            __builtin_trap();
        }
        plain.resize(length);
    }
    CObfuscationMgr::FreeObfuscatedData(record);
    if (plain.size() != sample.size() || std::memcmp(plain.data(), sample.data(), sample.size()) != 0) {
        __builtin_trap();
    }

    long rc = 0;
    const std::vector<unsigned char> blob = encryptedKey(own, keyRef, rc);
    unsigned int again = 0;
    if (rc != 0 || own.AddEncrSymmetricKey(blob.data(), static_cast<unsigned int>(blob.size()), again) !=
                       OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY) {
        __builtin_trap();  // the key is held already
    }
    if (own.RemoveSymmetricKey(keyRef) != 0 ||
        own.AddEncrSymmetricKey(blob.data(), static_cast<unsigned int>(blob.size()), again) != 0 ||
        again != keyRef) {
        __builtin_trap();  // once removed, it is taken back under its reference
    }
}

void offerRecord(CObfuscationMgr& own, std::string_view record)
{
    unsigned int keyRef = 0;
    if (own.AddEncrSymmetricKey(bytesOf(record), static_cast<unsigned int>(record.size()), keyRef) == 0 &&
        own.GetSymmetricKeyCount() > OBFUSCATION_MAX_SYMMETRIC_KEYS) {
        __builtin_trap();
    }

    unsigned int length = 0;
    if (record.empty() ||
        own.PublicEncrypt(bytesOf(record), 1, nullptr, length) != OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        return;
    }
    std::vector<unsigned char> wrapped(length);
    if (own.PublicEncrypt(bytesOf(record), static_cast<unsigned int>(record.size()), wrapped.data(), length) != 0) {
        return;  // longer than one RSA block can carry
    }
    const long rc = own.AddEncrSymmetricKey(wrapped.data(), length, keyRef);
    uint32_t declared = 0;
    std::memcpy(&declared, record.data(), std::min(record.size(), sizeof(declared)));
    const bool wellFormed = record.size() >= sizeof(KeyData) && declared != OBFUSCATION_KEY_REF_NEWEST;
    if (rc == 0) {
        if (!wellFormed || keyRef != declared || own.GetSymmetricKeyCount() > OBFUSCATION_MAX_SYMMETRIC_KEYS) {
            __builtin_trap();
        }
        useTakenKey(own, keyRef, record);
    } else if (wellFormed && rc != OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY) {
        __builtin_trap();  // a well-formed record is refused only when its key is held
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 1 + KEYEXCHANGE_MAX_RECORDS);
    usePeerKey(parts[0], parts.size() > 1 ? parts[1] : std::string_view());

    CObfuscationMgr& own = ownKeyManager();
    for (size_t i = 1; i < parts.size(); ++i) {
        offerRecord(own, parts[i]);
    }
    // The next input starts from an empty key list.
    own.DeleteSymmetricKeys();
    return 0;
}
