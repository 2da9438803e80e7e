// Display texts of the store-type bits (see CertificateTypes.h).
#include "certs/CertificateTypes.h"

// Maps one store-type bit to a fixed English text by switching on the whole value, so a text is
// found when exactly one named bit is set. CERT_STORE_PEM_USER (0x400) gives "PEM File User",
// while 0x401, two bits combined, matches no case and gives "Unknown". The result is a string
// literal: never null and not to be freed.
const char* CertStoreTypeText(uint32_t storeType)
{
    switch (storeType) {
    case CERT_STORE_MS_USER: return "Microsoft User";
    case CERT_STORE_MS_MACHINE: return "Microsoft Machine";
    case CERT_STORE_MAC: return "Mac Keychain User";
    case CERT_STORE_FIREFOX: return "Firefox";
    case CERT_STORE_OPENSSL: return "OpenSSL";
    case CERT_STORE_OPENSSL_P12: return "OpenSSL P12";
    case CERT_STORE_MS_SCARD_USER: return "Microsoft Smartcard User";
    case CERT_STORE_MS_SCARD_MACHINE: return "Microsoft Smartcard Machine";
    case CERT_STORE_MAC_SCARD: return "Mac Keychain Smartcard";
    case CERT_STORE_MAC_NONSTANDARD: return "Mac Keychain Non-Standard";
    case CERT_STORE_PEM_USER: return "PEM File User";
    case CERT_STORE_PEM_MACHINE: return "PEM File Machine";
    case CERT_STORE_THIRD_PARTY: return "3rd Party";
    case CERT_STORE_MAC_SYSTEM: return "Mac Keychain System";
    case CERT_STORE_WINDOWS_PHONE: return "Windows Phone";
    default: return "Unknown";
    }
}
