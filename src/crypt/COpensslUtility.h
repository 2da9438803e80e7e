// OpenSSL set-up shared by every class that calls OpenSSL: one-time initialisation under a
// process-wide lock, the calling thread's error queue turned into text, and random keys as
// hexadecimal text. Static members only; any thread may call them.
#pragma once

#include <string>

#include "common/CManualLock.h"
#include "common/StatusCodes.h"

VPN_GENERIC_STATUS_CODES(OPENSSLUTILITY, 0x59);
constexpr long OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY = VPN_STATUS(0x59, 10);
constexpr long OPENSSLUTILITY_ERROR_UNKNOWN = VPN_STATUS(0x59, 11);

class COpensslUtility
{
public:
    COpensslUtility() = delete;

    // Room for one OpenSSL error text.
    static constexpr unsigned long ERROR_TEXT_SIZE = 512;

    // true: the crypto library only; false: the SSL library as well.
    static void InitOpenSSL(bool cryptoOnly);

    // Drains the calling thread's error queue; text and code end up as the most recent
    // error ("unknown" and 0 when the queue was empty).
    static long GetLastOpenSSLError(unsigned long& code, char* text, unsigned long size);
    // The text of the oldest queued error (that of code 0 when none is queued); the whole
    // queue is drained.
    static std::string GetLastOpenSSLError();

    // byteCount random bytes as 2 * byteCount upper-case hexadecimal characters and a NUL.
    static long GenerateKey(char* out, unsigned int outSize, unsigned int byteCount);

    static CManualLock sm_OpenSSLLock;
};
