// Switches OpenSSL's FIPS mode on and off, reports it, turns the FIPS status codes into
// user texts (message-catalogue keys) and keeps the process-wide "strict" flag. Used on the
// application's thread during attach; an object can be made, used once and destroyed,
// because FIPS mode belongs to the OpenSSL library of the process, not to the object.
#pragma once

#include <atomic>

#include "common/StatusCodes.h"

VPN_GENERIC_STATUS_CODES(FIPSVERIFIER, 0x35);
constexpr long FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM = VPN_STATUS(0x35, 10);
constexpr long FIPSVERIFIER_ERROR_REGISTRY_ACCESS = VPN_STATUS(0x35, 11);
constexpr long FIPSVERIFIER_ERROR_BAD_FIPS_MODE_REGISTRY = VPN_STATUS(0x35, 12);
constexpr long FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED = VPN_STATUS(0x35, 13);
constexpr long FIPSVERIFIER_ERROR_UNKNOWN = VPN_STATUS(0x35, 14);

// The switch itself. OpenSSL 3 has no single FIPS_mode_set: FIPS mode means that the
// "fips" provider is loaded and that the default property query asks for "fips=yes".
// The real switch is used unless a caller (a test) hands in another.
class IFipsModeSwitch
{
public:
    virtual ~IFipsModeSwitch() = default;
    virtual bool IsOn() = 0;
    // false when OpenSSL refuses; the reason is then on the thread's error queue.
    virtual bool Set(bool on) = 0;
};

class CFipsVerifier
{
public:
    CFipsVerifier();
    explicit CFipsVerifier(IFipsModeSwitch& modeSwitch);
    virtual ~CFipsVerifier();

    virtual long VerifyOSEnvironment();
    virtual long EnableFips();
    virtual long DisableFips();
    virtual bool IsFipsEnabled();

    static void SetStrict(bool strict);
    static bool IsStrict();
    static const char* MapStatusToString(long status);

    // The OpenSSL switch used by default.
    static IFipsModeSwitch& OpenSSLSwitch();

private:
    long setMode(bool on);

    IFipsModeSwitch& m_switch;
    // Written during attach, read by certificate code on other threads.
    static std::atomic<bool> m_bStrictMode;
};
