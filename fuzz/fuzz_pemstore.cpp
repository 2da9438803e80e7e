// Fuzz target for the PEM certificate store's readers: the files a user or an
// administrator puts in the store's folders. The input is a certificate file, the
// separator line, its private-key file, the separator line and the key's password; the
// files are written into a user store under a private temporary folder, which is then
// listed, chained, verified against and signed with.
#include "FuzzSplit.h"
#include "FuzzTempFolder.h"
#include "certs/CCertStore.h"
#include "certs/CCertificate.h"
#include "certs/CFileCertStore.h"
#include "platform/OpenSSLPtr.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <openssl/x509.h>

namespace {

// The folder is made once per process and shared by the inputs that follow, so each run has to
// clear what the last one left.
const std::string& fuzzPemStoreRoot()
{
    static const std::string root = fuzzMakeTempFolder("pem");
    return root;
}

void fuzzPemWrite(const std::string& path, std::string_view contents, mode_t mode)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its mode is set and before the store reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(contents.data(),
                                                                  static_cast<std::streamsize>(contents.size()));
    ::chmod(path.c_str(), mode);
}

void fuzzPemStore(CFileCertStore& store, const std::string& password)
{
    for (eCertType kind : {CERT_TYPE_CLIENT, CERT_TYPE_SERVER}) {
        CCertStore::CertList certs;
        (void)store.Enumerate(kind, certs);
        for (CCertificate* cert : certs) {
            CCertStore::CertList chain;
            (void)store.GetCertChain(cert, chain);
            // The chain is a list of its own and is freed here, while cert still belongs to certs
            // and is used further down.
            store.FreeCertList(chain);
            unsigned int length = 0;
            unsigned char* der = nullptr;
            if (cert->GetCertDERAlloc(length, der) == 0) {
                unsigned int reasons = 0;
                (void)store.VerifyServerCertificate(length, der, CERT_CONTEXT_SSL, "vpn.example.com", reasons,
                                                    CERT_VERIFY_REVOCATION_DEFAULT, false);
                // The DER buffer passes to the caller on success and is released with delete[].
                delete[] der;
            }
            // Signing is tried only for client certificates, the one kind that gets a private-key
            // file here.
            if (kind == CERT_TYPE_CLIENT) {
                cert->SetPassword(password.c_str());
                const unsigned char digest[32] = {1};
                // A null buffer with size 0 asks for the signature's length; the second call then
                // signs into a buffer of that size. If size stays 0, the second call runs with an
                // empty buffer.
                unsigned int size = 0;
                (void)cert->SignHash(digest, sizeof digest, nullptr, size, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1);
                std::vector<unsigned char> signature(size);
                (void)cert->SignHash(digest, sizeof digest, signature.data(), size, HASH_ALG_SHA256,
                                     RSA_PADDING_TYPE_PKCS1);
            }
        }
        store.FreeCertList(certs);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 3);
    const std::string_view certText = parts[0];
    // Parts left out count as empty text: an input without a separator line gives an empty key
    // file and an empty password.
    const std::string_view keyText = parts.size() > 1 ? parts[1] : std::string_view();
    const std::string password(parts.size() > 2 ? parts[2] : std::string_view());

    const std::string home = fuzzPemStoreRoot() + "/home";
    const std::string folder = home + CFileCertStore::CERT_FOLDER;
    std::error_code ec;
    // Creating the folders would keep files already in them, so the last input's tree is removed
    // first. Errors go to ec and are ignored, so a failure here does not throw.
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder + "client/private", ec);
    std::filesystem::create_directories(folder + "ca", ec);
    std::filesystem::create_directories(folder + "server", ec);
    fuzzPemWrite(folder + "client/f.pem", certText, 0644);
    // The key shares the stem "f" with the certificate in the folder above it.
    fuzzPemWrite(folder + "client/private/f.key", keyText, 0600);
    fuzzPemWrite(folder + "ca/f.pem", certText, 0644);
    fuzzPemWrite(folder + "server/f.crt", certText, 0644);

    const std::vector<unsigned char> bytes(certText.begin(), certText.end());
    const X509StackPtr stack(sk_X509_new_null());
    if (stack) {
        (void)CFileCertStore::X509StackFromPEMData(bytes, stack.get());
    }

    CFileCertStore::Roots roots;
    // Both roots lie under the temporary folder, which keeps the machine's and the user's real
    // stores out of the run.
    roots.machineRoot = fuzzPemStoreRoot() + "/opt";
    roots.userHome = home;
    long rc = 0;
    CFileCertStore store(rc, "fuzz", CERT_STORE_PEM_USER, roots);
    if (rc == 0) {
        fuzzPemStore(store, password);
    }
    return 0;
}
