// Fuzz target: the identities a PKCS#11 module's tokens list (CPkcs11Module::ListIdentities)
// and the smart-card store's certificates made of them (CMacCertStore, store 256). The
// module is the target's own (FuzzPkcs11Token.cpp), loaded by path through libp11 like any
// module; the input is its slots and objects (FuzzPkcs11Token.h): certificate values, ids,
// labels, object classes and certificate types as a token may hold them.
// The identities are exactly the X.509 certificates with a non-empty id on the present,
// initialised tokens (but for a token libp11 cannot read), in slot and object order, each
// with its token's serial and label, its own label and id (texts up to a NUL, as libp11
// hands them over) and the other certificates of its token; the store lists each
// certificate it could open once.
#include "FuzzOpenSslErrors.h"
#include "FuzzPkcs11Token.h"
#include "FuzzTempFolder.h"

#include "certs/CCertificate.h"
#include "certs/CMacCertStore.h"
#include "certs/CMacCertificate.h"
#include "certs/CertStatusCodes.h"
#include "platform/CPkcs11Module.h"
#include "platform/CTokenIdentity.h"
#include "platform/OpenSSLPtr.h"

#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <openssl/err.h>
#include <openssl/x509.h>

namespace {

using Bytes = std::vector<unsigned char>;

struct FuzzTokenModule
{
    void (*set)(const uint8_t*, size_t) = nullptr;
    std::shared_ptr<CPkcs11Module> module;  // kept: one load for the process
    std::string identityFolder;
};

const FuzzTokenModule& fuzzTokenModule()
{
    static const FuzzTokenModule loaded = [] {
        FuzzTokenModule made;
        void* library = ::dlopen(FUZZ_PKCS11_TOKEN_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr) {
            made.set = reinterpret_cast<void (*)(const uint8_t*, size_t)>(::dlsym(library, "FuzzPkcs11TokenSet"));
        }
        if (made.set == nullptr || CPkcs11Module::Open(FUZZ_PKCS11_TOKEN_MODULE, made.module) !=
                                       CPkcs11Module::Status::OK) {
            std::abort();
        }
        made.identityFolder = fuzzMakeTempFolder("tokenidentities") + "/identities";
        return made;
    }();
    return loaded;
}

// The certificate as OpenSSL reads it from the value (what follows a certificate is not
// part of it); empty when the value holds none.
Bytes fuzzCertificateDer(const std::string& value)
{
    const unsigned char* in = reinterpret_cast<const unsigned char*>(value.data());
    const X509Ptr cert(value.empty() ? nullptr : d2i_X509(nullptr, &in, static_cast<long>(value.size())));
    Bytes der;
    const int length = cert ? i2d_X509(cert.get(), nullptr) : 0;
    if (length > 0) {
        der.resize(static_cast<size_t>(length));
        unsigned char* out = der.data();
        i2d_X509(cert.get(), &out);
    }
    return der;
}

// A text as a C string carries it.
std::string uptoNul(const std::string& text)
{
    return text.substr(0, text.find('\0'));
}

struct ExpectedIdentity
{
    Bytes der;
    std::string serial;
    std::string tokenLabel;
    std::string label;
    Bytes id;
    std::vector<Bytes> others;
};

std::vector<ExpectedIdentity> fuzzExpectedIdentities(const FuzzTokenState& state)
{
    std::vector<ExpectedIdentity> expected;
    for (unsigned long slot = 0; slot < state.slots.size(); ++slot) {
        const FuzzTokenSlot& token = state.slots[slot];
        if (!token.present || !token.initialized) continue;
        std::vector<const FuzzTokenObject*> certs;
        bool unreadable = false;
        for (const FuzzTokenObject& object : state.objects) {
            if (object.slot != slot || object.objectClass != CKO_CERTIFICATE) continue;
            certs.push_back(&object);
            unreadable = unreadable || object.certificateType.value_or(CKC_X_509) != CKC_X_509;
        }
        // libp11 lists no certificate of a token that holds one of another type than X.509.
        if (unreadable) continue;
        std::vector<Bytes> ders;
        for (const FuzzTokenObject* cert : certs) ders.push_back(fuzzCertificateDer(cert->value));
        for (size_t c = 0; c < certs.size(); ++c) {
            if (ders[c].empty() || !certs[c]->id || certs[c]->id->empty()) continue;
            ExpectedIdentity identity;
            identity.der = ders[c];
            identity.serial = uptoNul(token.serial);
            identity.tokenLabel = uptoNul(token.label);
            identity.label = uptoNul(certs[c]->label.value_or(std::string()));
            identity.id.assign(certs[c]->id->begin(), certs[c]->id->end());
            for (size_t o = 0; o < certs.size(); ++o) {
                if (o != c && !ders[o].empty() && ders[o] != ders[c]) identity.others.push_back(ders[o]);
            }
            expected.push_back(std::move(identity));
        }
    }
    return expected;
}

Bytes fuzzDerOf(const CCertificate& cert)
{
    unsigned char* der = nullptr;
    unsigned int length = 0;
    Bytes bytes;
    if (cert.GetCertDERAlloc(length, der) == 0 && der != nullptr) bytes.assign(der, der + length);
    delete[] der;
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzClearOpenSslErrors clearErrors;
    const FuzzTokenModule& token = fuzzTokenModule();
    token.set(data, size);
    const std::vector<ExpectedIdentity> expected = fuzzExpectedIdentities(fuzzTokenDecode(data, size));

    std::vector<std::shared_ptr<CTokenIdentity>> identities;
    if (token.module->ListIdentities(identities) != CPkcs11Module::Status::OK ||
        identities.size() != expected.size()) {
        __builtin_trap();
    }
    std::vector<Bytes> openable;
    for (size_t i = 0; i < identities.size(); ++i) {
        const CTokenIdentity& identity = *identities[i];
        const ExpectedIdentity& wanted = expected[i];
        if (identity.CertDer() != wanted.der || identity.TokenSerial() != wanted.serial ||
            identity.TokenLabel() != wanted.tokenLabel || identity.Label() != wanted.label ||
            identity.Id() != wanted.id || identity.TokenCertificates() != wanted.others) {
            __builtin_trap();
        }
        long rc = -1;
        const CMacCertificate alone(rc, CERT_STORE_MAC_SCARD, identities[i]);
        if (rc == 0 && std::find(openable.begin(), openable.end(), identity.CertDer()) == openable.end()) {
            openable.push_back(identity.CertDer());
        }
    }

    // The store: every certificate that opens, once, in listing order.
    CMacCertStore::Locations locations;
    locations.tokenModule = FUZZ_PKCS11_TOKEN_MODULE;
    locations.identityFolder = token.identityFolder;
    long rc = -1;
    CMacCertStore store(rc, "", CERT_STORE_MAC_SCARD, locations);
    if (rc != 0) {
        return 0;
    }
    CCertStore::CertList listed;
    const long listing = store.Enumerate(CERT_TYPE_CLIENT, listed);
    std::vector<Bytes> ders;
    for (const CCertificate* cert : listed) ders.push_back(fuzzDerOf(*cert));
    (void)store.FreeCertList(listed);
    if (ders != openable || (expected.empty() && listing != CERTSTORE_ERROR_CERT_NOT_FOUND)) {
        __builtin_trap();
    }
    return 0;
}
