// Machine id to application-specific identifier; see CMachineIdReader.h.
#include "platform/CMachineIdReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <unistd.h>

namespace {

// Separates this application's identifier from any other derived from the same id.
constexpr char APPLICATION_LABEL[] = "com.vexlo.morrowline.vpn machine identifier v1";
constexpr size_t IDENTIFIER_BYTES = 16;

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
    if (size == 33 && data[32] == '\n') size = 32;
    if (size != 32) return false;
    unsigned char any = 0;
    for (size_t i = 0; i < 16; ++i) {
        int high = hexValue(data[2 * i]);
        int low = hexValue(data[2 * i + 1]);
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
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, APPLICATION_LABEL, sizeof(APPLICATION_LABEL) - 1) == 1 &&
              EVP_DigestUpdate(ctx, id, sizeof(id)) == 1 &&
              EVP_DigestFinal_ex(ctx, digest, &digestLen) == 1 && digestLen >= IDENTIFIER_BYTES;
    EVP_MD_CTX_free(ctx);
    if (ok) {
        static const char HEX[] = "0123456789ABCDEF";
        for (size_t i = 0; i < IDENTIFIER_BYTES; ++i) {
            out += HEX[digest[i] >> 4];
            out += HEX[digest[i] & 0x0F];
        }
    }
    OPENSSL_cleanse(digest, sizeof(digest));
    return ok;
}

bool CMachineIdReader::Read(std::string& out) const
{
    out.clear();
    for (const std::string& path : m_paths) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[64];
        ssize_t n;
        do {
            n = read(fd, buffer, sizeof(buffer));
        } while (n < 0 && errno == EINTR);
        close(fd);
        unsigned char id[16];
        bool valid = n > 0 && ParseMachineId(buffer, static_cast<size_t>(n), id);
        OPENSSL_cleanse(buffer, sizeof(buffer));
        if (!valid) continue;
        bool derived = DeriveIdentifier(id, out);
        OPENSSL_cleanse(id, sizeof(id));
        if (derived) return true;
    }
    return false;
}
