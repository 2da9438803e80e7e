// Fuzz target for the gateway transport's production verifier (the certificate helper over
// the collective store and the PEM stores): the input is the host name, then the separator
// line and a CA certificate (DER) that the user's store trusts, then the peer's chain, one
// DER certificate per part, the leaf first. A chain that is accepted has no reason against
// it, a thumbprint of the leaf and a name that covers the host.
#include "FuzzOpenSslErrors.h"
#include "FuzzSplit.h"
#include "FuzzTempFolder.h"
#include "certs/CCertHelper.h"
#include "certs/CCollectiveCertStore.h"
#include "certs/CFileCertStore.h"
#include "certs/COpenSSLCertUtils.h"
#include "gateway/CCertHelperServerCertVerifier.h"
#include "platform/OpenSSLPtr.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <openssl/err.h>

namespace {

const CFileCertStore::Roots& fuzzVerifierRoots()
{
    static const CFileCertStore::Roots roots = [] {
        const std::string root = fuzzMakeTempFolder("verifier");
        CFileCertStore::Roots made;
        made.machineRoot = root + "/opt";
        made.userHome = root + "/home";
        std::filesystem::create_directories(made.userHome + CFileCertStore::CERT_FOLDER + "ca");
        std::filesystem::create_directories(made.machineRoot);
        const CFileCertStore::Roots captured = made;
        CCollectiveCertStore::SetStoreFactory(
            [captured](uint32_t bit, const std::string& user, std::unique_ptr<CCertStore>& out) -> long {
                if (bit != CERT_STORE_PEM_USER && bit != CERT_STORE_PEM_MACHINE) return CERTSTORE_ERROR_NOT_IMPLEMENTED;
                long status = 0;
                auto store = std::make_unique<CFileCertStore>(status, user, bit, captured);
                if (status == 0) out = std::move(store);
                return status;
            });
        return made;
    }();
    return roots;
}

X509Ptr fuzzVerifierX509(std::string_view der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// The CA as the one anchor of the user's CA folder (an empty folder without one).
void fuzzVerifierTrust(const X509* ca)
{
    const std::string file = fuzzVerifierRoots().userHome + CFileCertStore::CERT_FOLDER + "ca/anchor.pem";
    std::string pem;
    if (ca != nullptr) {
        const BioPtr bio(BIO_new(BIO_s_mem()));
        char* text = nullptr;
        if (bio && PEM_write_bio_X509(bio.get(), ca) == 1) {
            const long length = BIO_get_mem_data(bio.get(), &text);
            if (length > 0) pem.assign(text, static_cast<size_t>(length));
        }
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << pem;
    ::chmod(file.c_str(), 0644);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzClearOpenSslErrors clearErrors;
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 6);
    if (parts.size() < 3) {
        return 0;
    }
    const std::string host(parts[0]);
    const X509Ptr ca = fuzzVerifierX509(parts[1]);
    fuzzVerifierTrust(ca.get());
    std::list<X509Ptr> owned;
    std::list<const X509*> chain;
    for (size_t i = 2; i < parts.size(); ++i) {
        owned.push_back(fuzzVerifierX509(parts[i]));
        if (owned.back()) chain.push_back(owned.back().get());
    }
    if (chain.empty()) {
        return 0;
    }
    const X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || CCertHelper::initStoreCtx(chain, ctx.get()) != 0) {
        return 0;
    }
    CCertHelperServerCertVerifier verifier("fuzz");
    std::string thumbprint;
    uint32_t reasons = 0;
    const long status = verifier.VerifyServerCertificate(ctx.get(), host, {}, thumbprint, reasons);
    if (status == 0 && (reasons != 0 || thumbprint.size() != 40 ||
                        COpenSSLCertUtils::VerifyCertName(chain.front(), host) != 0)) {
        __builtin_trap();
    }
    CCertHelper::clearStoreCtx(ctx.get());
    return 0;
}
