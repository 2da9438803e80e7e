// Machine id to application-specific identifier; see CMachineIdReader.h.
#include "platform/CMachineIdReader.h"

#include "platform/CWholeFileReader.h"
#include "platform/OpenSSLPtr.h"

#include <openssl/evp.h>
#include <openssl/crypto.h>

namespace {

// Separates this application's identifier from any other derived from the same id.
constexpr char APPLICATION_LABEL[] = "com.vexlo.morrowline.vpn machine identifier v1";
// SHA-256 gives 32 bytes; the first 16 are kept and written as two digits each, which makes the 32
// characters callers get.
constexpr size_t IDENTIFIER_BYTES = 16;
// A machine id is 32 or 33 bytes; a larger file holds none.
constexpr size_t MAX_MACHINE_ID_FILE = 64;

// The -1 for anything but a hexadecimal digit is what lets ParseMachineId reject the whole id.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

CMachineIdReader::CMachineIdReader(std::vector<std::string> paths) : m_paths(std::move(paths)) {}

bool CMachineIdReader::ParseMachineId(const char* data, size_t size, unsigned char (&id)[16])
{
    if (data == nullptr) return false;
    // Only a single newline as byte 33 is dropped, so a file ending in "\r\n" (34 bytes) is
    // refused by the length check below.
    if (size == 33 && data[32] == '\n') size = 32;
    if (size != 32) return false;
    // Collects the bits of every byte, so it is still 0 at the end only when all 16 bytes are
    // zero.
    unsigned char any = 0;
    for (size_t i = 0; i < 16; ++i) {
        int high = hexValue(data[2 * i]);
        int low = hexValue(data[2 * i + 1]);
        // On failure id may already be partly filled; the caller must go by the result alone.
        if (high < 0 || low < 0) return false;
        id[i] = static_cast<unsigned char>(high << 4 | low);
        any |= id[i];
    }
    return any != 0;
}

bool CMachineIdReader::DeriveIdentifier(const unsigned char (&id)[16], std::string& out)
{
    out.clear();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // The hash covers the label without its terminating NUL, then the 16 binary bytes, not their
    // text. Changing the label, the order or the length kept changes the identifier of every
    // machine.
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx.get(), APPLICATION_LABEL, sizeof(APPLICATION_LABEL) - 1) == 1 &&
              EVP_DigestUpdate(ctx.get(), id, sizeof(id)) == 1 &&
              EVP_DigestFinal_ex(ctx.get(), digest, &digestLen) == 1 && digestLen >= IDENTIFIER_BYTES;
    if (ok) {
        static const char HEX[] = "0123456789ABCDEF";
        for (size_t i = 0; i < IDENTIFIER_BYTES; ++i) {
            out += HEX[digest[i] >> 4];
            out += HEX[digest[i] & 0x0F];
        }
    }
    // Runs on failure too, and also clears the digest bytes that are not part of the identifier.
    OPENSSL_cleanse(digest, sizeof(digest));
    return ok;
}

bool CMachineIdReader::Read(std::string& out) const
{
    out.clear();
    CWholeFileReader::Options options;
    options.maxSize = MAX_MACHINE_ID_FILE;
    options.wipe = OPENSSL_cleanse;
    std::string contents;
    for (const std::string& path : m_paths) {
        if (!CWholeFileReader::Read(path, options, contents).ok()) continue;
        unsigned char id[16];
        bool valid = ParseMachineId(contents.data(), contents.size(), id);
        // Wiped before valid is looked at, so a file that is refused leaves no copy here either
        // before the next path is tried.
        OPENSSL_cleanse(contents.data(), contents.size());
        bool derived = valid && DeriveIdentifier(id, out);
        OPENSSL_cleanse(id, sizeof(id));
        if (derived) return true;
    }
    return false;
}
