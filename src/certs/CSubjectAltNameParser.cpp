// Subject-alternative-name reader over OpenSSL; see CSubjectAltNameParser.h.
#include "certs/CSubjectAltNameParser.h"

#include "certs/CSubjectAltName.h"
#include "common/CAppLog.h"
#include "net/CIPAddr.h"
#include "platform/OpenSSLPtr.h"

#include <openssl/x509v3.h>

#include <string>

namespace {
// The string's bytes, all of them: a name that hides a NUL ("gw.example.com\0.evil") is
// kept whole, so that no name check takes it for the text before the NUL.
std::string sanWholeString(const ASN1_STRING* value)
{
    // The pointer is borrowed from the ASN1_STRING and its bytes need not end in a NUL, so the
    // copy below goes by the stored length.
    const unsigned char* data = ASN1_STRING_get0_data(value);
    const int length = ASN1_STRING_length(value);
    if (data == nullptr || length <= 0) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}
}  // namespace

// A null certificate is refused before the clear, so names then keeps what it held. Later, an
// unusable entry is skipped and the rest are still read.
long CSubjectAltNameParser<X509>::ParseContext(CSubjectAltName& names, const X509* cert)
{
    if (cert == nullptr) {
        return SUBJECTALTNAME_ERROR_BAD_PARAMETER;
    }
    names.Clear();
    // The decoded list is a new object that must be freed; the smart pointer does so on every
    // return.
    GeneralNamesPtr general(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    if (general == nullptr) {
        return 0;
    }
    for (int i = 0; i < sk_GENERAL_NAME_num(general.get()); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(general.get(), i);
        if (entry == nullptr) {
            continue;
        }
        // GENERAL_NAME holds a union, so type is tested before d is read; both kinds here use ia5.
        // Kinds without a branch, such as URIs, are passed over.
        if (entry->type == GEN_EMAIL || entry->type == GEN_DNS) {
            const std::string text = sanWholeString(entry->d.ia5);
            if (text.empty()) {
                continue;
            }
            if (entry->type == GEN_EMAIL) {
                names.addEmailAddress(text);
            } else {
                names.addDNSName(text);
            }
        } else if (entry->type == GEN_IPADD) {
            const int length = ASN1_STRING_length(entry->d.iPAddress);
            // Four bytes are an IPv4 address, sixteen an IPv6 one; another size drops this entry
            // alone.
            if (length != 4 && length != 16) {
                CAPPLOG_DEBUG('W', "Unexpected size for IP address");
                continue;
            }
            long rc = 0;
            CIPAddr address(rc, ASN1_STRING_get0_data(entry->d.iPAddress),
                            static_cast<unsigned int>(length));
            const char* text = rc == 0 ? address.getIPAddrStr() : nullptr;
            if (text == nullptr) {
                CAPPLOG_RETURN_CODE('W', "CIPAddr", rc);
                continue;
            }
            names.addIPAddress(text);
        }
    }
    return 0;
}
