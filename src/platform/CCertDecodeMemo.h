// DER certificates decoded once per verification. One verification of a gateway's chain
// decodes the same certificates in every layer and store it passes (the collective store's
// own checks, each keychain store, the PEM stores, the trust evaluation), about a tenth of a
// millisecond each, most of it the public key. While a verification's scope (CVerificationScope) lives on a thread, a decode on
// that thread of bytes that the same scope decoded before is answered with the certificate
// decoded then (one more reference), not a new decode; bytes that do not decode are decoded
// (and refused) again every time. The next verification decodes afresh.
//
// A certificate handed out this way is shared by its holders: they read it and never change
// it (nothing in a verification does).
//
// Per thread; no lock.
#pragma once

#include <cstddef>
#include <span>

#include "platform/OpenSSLPtr.h"

class CCertDecodeMemo
{
public:
    // d2i_X509 of the bytes: null when they do not decode (OpenSSL's error queue as d2i left
    // it). *used, when given, is how many of the bytes the certificate took.
    static X509Ptr Decode(std::span<const unsigned char> der, size_t* used = nullptr);

    // How many times this thread decoded bytes rather than answering from the memo.
    static unsigned long DecodesOnThisThread();
};
