// Fuzz target for the certificate containers read from outside: PKCS#7 bags as a gateway
// or the agent sends them, and PKCS#12 files as a user imports them. The input is a
// password, the separator line and the container's DER; the bytes go to both readers.
#include "FuzzSplit.h"
#include "certs/CCertPKCS12OpenSSL.h"
#include "certs/CCertPKCS7.h"
#include "platform/OpenSSLPtr.h"
#include "crypt/CSingletonObfuscationMgr.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <openssl/x509.h>

namespace {

// PKCS#12 containers keep their password through the process-wide data protector; made
// once and kept for the whole run.
bool fuzzDataProtectorReady()
{
    static const bool ready = [] {
        CSingletonObfuscationMgr* mgr = nullptr;
        if (CSingletonObfuscationMgr::createSingletonInstance(mgr, nullptr, 0, false) != 0) return false;
        unsigned int ref = 0;
        return mgr->GenerateSymmetricKey(ref) == 0;
    }();
    return ready;
}

void fuzzPkcs7(const std::vector<unsigned char>& der)
{
    long rc = 0;
    CCertPKCS7 bag(rc, der);
    if (rc != 0) return;
    std::list<std::vector<unsigned char>> certs;
    (void)bag.GetDERCertList(certs);
    STACK_OF(X509)* made = nullptr;
    (void)bag.GetX509StackAlloc(made);
    const X509StackPtr copies(made);
    std::vector<unsigned char> written;
    if (bag.GetPKCS7(written) == 0) {
        CCertPKCS7 again(rc, written);
    }
}

void fuzzPkcs12(const std::vector<unsigned char>& der, const std::string& password)
{
    long rc = 0;
    CCertPKCS12OpenSSL container(rc, der, password);
    if (rc != 0) return;
    std::vector<unsigned char> encoded;
    (void)container.GetPKCS12Der(encoded);
    if (container.StripRoot() == 0) {
        (void)container.GetPKCS12Der(encoded);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 2);
    const std::string password(parts.size() == 2 ? parts[0] : std::string_view());
    const std::string_view body = parts.back();
    const std::vector<unsigned char> der(body.begin(), body.end());
    fuzzPkcs7(der);
    if (fuzzDataProtectorReady()) {
        fuzzPkcs12(der, password);
    }
    return 0;
}
