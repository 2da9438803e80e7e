// Fuzz target for the user's identity files: what lies in the identity folder of the
// keychain's user store. The input is an identity file, the separator line and the key's
// password; the file is parsed, then written into an identity folder under a private
// temporary folder, which the user store lists and whose identities sign.
#include "FuzzSplit.h"
#include "FuzzTempFolder.h"
#include "certs/CCertStore.h"
#include "certs/CCertificate.h"
#include "certs/CIdentityFolder.h"
#include "certs/CMacCertStore.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string& fuzzIdentityRoot()
{
    static const std::string root = fuzzMakeTempFolder("identity");
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 2);
    const std::string_view text = parts[0];
    const std::string password(parts.size() > 1 ? parts[1] : std::string_view());

    std::vector<unsigned char> certDer;
    (void)CIdentityFolder::ParseIdentityFile(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()), certDer);

    const std::string folder = fuzzIdentityRoot() + "/identities";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    const std::string path = folder + "/f.pem";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    ::chmod(path.c_str(), 0600);

    CMacCertStore::Locations locations;
    locations.identityFolder = folder;
    locations.anchorFolder = fuzzIdentityRoot() + "/no-anchors";
    long rc = 0;
    CMacCertStore store(rc, "", CERT_STORE_MAC, locations);
    if (rc != 0) return 0;
    CCertStore::CertList certs;
    (void)store.Enumerate(CERT_TYPE_CLIENT, certs);
    for (CCertificate* cert : certs) {
        cert->SetPassword(password.c_str());
        const unsigned char digest[32] = {1};
        unsigned int length = 0;
        (void)cert->SignHash(digest, sizeof digest, nullptr, length, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1);
        std::vector<unsigned char> signature(length);
        (void)cert->SignHash(digest, sizeof digest, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1);
    }
    store.FreeCertList(certs);
    return 0;
}
