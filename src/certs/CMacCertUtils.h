// Start and stop of the certificate services the keychain stores share, with reference
// counts: every CMacCertStore starts the certificate library (StartAPI) when it is made and
// stops it when it goes; the cryptographic service (StartCrypto) is counted apart. On this
// platform both are OpenSSL, which is always ready, so a start only counts and a stop
// refuses to go below zero; the counts show that starts and stops pair up.
// Static only; every start and stop holds sm_staticDataLock.
#pragma once

#include <cstdint>

#include "common/CManualLock.h"

class CMacCertUtils
{
public:
    static long StartAPI();
    static long ShutdownAPI();
    static long StartCrypto();
    static long ShutdownCrypto();

    // The current counts (tests).
    static uint32_t APICount();
    static uint32_t CryptoCount();

private:
    static long start(uint32_t& count);
    static long shutdown(uint32_t& count);

    static CManualLock& sm_staticDataLock();
    static uint32_t sm_uiCLHandleCount;
    static uint32_t sm_uiCSPHandleCount;
};
