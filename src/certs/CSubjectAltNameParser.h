// Reads the subject alternative names of a certificate into a CSubjectAltName. The
// template is specialised per certificate representation; this system has the OpenSSL
// one. Static and reentrant.
#pragma once

#include <openssl/types.h>

class CSubjectAltName;

template <typename Certificate>
class CSubjectAltNameParser;

template <>
class CSubjectAltNameParser<X509>
{
public:
    CSubjectAltNameParser() = delete;

    // Clears names, then adds the e-mail, DNS and IP entries of the certificate's
    // subjectAltName extension (none without one); SUBJECTALTNAME_ERROR_BAD_PARAMETER for a
    // null certificate. A name that hides a NUL is kept whole, NUL and all, so that no
    // name check takes it for the text before the NUL.
    static long ParseContext(CSubjectAltName& names, const X509* cert);
};
