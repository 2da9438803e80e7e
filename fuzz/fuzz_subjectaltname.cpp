// Fuzz target for the subject-alternative-name reader of a gateway's certificate (DER, as
// the handshake hands it over) and the name check over what it reads. Every IP name must
// be address text; a DNS name that hides a NUL must never vouch for the text before the
// NUL; both readings (the rule's and the properties') must agree.
#include "FuzzOpenSslErrors.h"
#include "certs/COpenSSLCertUtils.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CSubjectAltName.h"
#include "certs/CSubjectAltNameParser.h"
#include "certs/CertStatusCodes.h"
#include "net/CIPAddr.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <openssl/err.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzClearOpenSslErrors clearErrors;
    long rc = 0;
    COpenSSLCertificate cert(rc);
    if (rc != 0 || size == 0 || cert.Open(static_cast<unsigned int>(size), data) != 0) {
        return 0;
    }
    CSubjectAltName names;
    if (CSubjectAltNameParser<X509>::ParseContext(names, cert.GetX509Cert()) != 0) {
        __builtin_trap();  // a certificate that opened always has a readable answer
    }
    CSubjectAltName properties;
    if (cert.GetAltNameExtensions(properties) != 0 || properties.getDNSNames() != names.getDNSNames() ||
        properties.getIPAddresses() != names.getIPAddresses()) {
        __builtin_trap();
    }
    for (const std::string& ip : names.getIPAddresses()) {
        CIPAddr address;
        if (address.setIPAddress(ip.c_str()) != 0) {
            __builtin_trap();
        }
    }
    bool everyNameHidesNul = !names.getDNSNames().empty() && names.getIPAddresses().empty();
    for (const std::string& dns : names.getDNSNames()) {
        everyNameHidesNul = everyNameHidesNul && dns.find('\0') != std::string::npos;
    }
    for (const std::string& dns : names.getDNSNames()) {
        const std::string before = dns.substr(0, dns.find('\0'));
        if (before.empty()) {
            continue;
        }
        const long verdict = COpenSSLCertUtils::VerifyCertName(cert.GetX509Cert(), before);
        if (everyNameHidesNul && verdict == 0) {
            __builtin_trap();
        }
    }
    return 0;
}
