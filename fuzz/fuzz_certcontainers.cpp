// Fuzz target for the certificate containers read from outside: PKCS#7 bags as a gateway
// or the agent sends them, and PKCS#12 files as a user imports them. The input is a
// password, the separator line and the container's DER; the bytes go to both readers.
// The names a bag's certificates carry also stand in for a server's list of acceptable
// issuers: its issuers go into an issuer list, and every subject is looked up there. A
// PKCS#12 file is also taken apart (leaf, key, others) with the password.
//
// What must hold: an issuer list holds every issuer it was given, and finds each of them.
#include "FuzzProtectedAttributes.h"
#include "FuzzSplit.h"
#include "certs/CCertDistName.h"
#include "certs/CCertNameList.h"
#include "certs/CCertPKCS12OpenSSL.h"
#include "certs/CCertPKCS7.h"
#include "platform/OpenSSLPtr.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <openssl/x509.h>

namespace {

// The issuers of the bag's certificates as a server's acceptable-issuer list.
void fuzzIssuerList(const STACK_OF(X509)* certs)
{
    const X509NameStackPtr issuers(sk_X509_NAME_new_null());
    if (!issuers) return;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509NamePtr copy(X509_NAME_dup(X509_get_issuer_name(sk_X509_value(certs, i))));
        if (!copy || sk_X509_NAME_push(issuers.get(), copy.get()) == 0) return;
        (void)copy.release();  // the stack owns it now
    }
    long rc = 0;
    CCertNameList list(rc);
    if (rc != 0 || list.AddStack(issuers.get()) != 0) return;
    if (list.size() != static_cast<size_t>(sk_X509_NAME_num(issuers.get()))) __builtin_trap();
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        CCertDistName issuer(rc, X509_get_issuer_name(cert));
        if (rc == 0 && list.FindName(&issuer) != 0) __builtin_trap();
        CCertDistName subject(rc, X509_get_subject_name(cert));
        if (rc == 0) (void)list.FindName(&subject);
    }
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
    if (copies) fuzzIssuerList(copies.get());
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
    std::vector<unsigned char> leaf;
    std::vector<unsigned char> key;
    CCertPKCS12Base::DerList others;
    CCertPKCS12Base::DerList roots;
    (void)container.GetPKCS12Cracked(leaf, key, others, roots);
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
    // PKCS#12 containers keep their password through the process-wide data protector.
    if (fuzzProcessKeyReady()) {
        fuzzPkcs12(der, password);
    }
    return 0;
}
