// FIPS mode switch and texts (see CFipsVerifier.h).
#include "crypt/CFipsVerifier.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "common/CAppLog.h"
#include "crypt/COpensslUtility.h"

std::atomic<bool> CFipsVerifier::m_bStrictMode{false};

namespace {
class COpenSSLFipsSwitch : public IFipsModeSwitch
{
public:
    bool IsOn() override { return EVP_default_properties_is_fips_enabled(nullptr) != 0; }

    bool Set(bool on) override
    {
        CManualLockGuard guard(COpensslUtility::sm_OpenSSLLock);
        if (on) {
            // Loading the provider runs its self-tests; without an installed and
            // configured FIPS module this fails, and FIPS mode stays off. The default
            // provider must stay available as a fallback: a failed plain load would
            // leave the process with no provider at all.
            if (m_fips == nullptr) {
                m_fips = OSSL_PROVIDER_try_load(nullptr, "fips", 1);
                if (m_fips == nullptr) {
                    return false;
                }
            }
            if (m_base == nullptr) {
                // Key encoders and decoders live in the base provider.
                m_base = OSSL_PROVIDER_try_load(nullptr, "base", 1);
            }
        }
        return EVP_default_properties_enable_fips(nullptr, on ? 1 : 0) == 1;
    }

private:
    // Loaded providers stay loaded for the life of the process.
    OSSL_PROVIDER* m_fips = nullptr;
    OSSL_PROVIDER* m_base = nullptr;
};
}  // namespace

IFipsModeSwitch& CFipsVerifier::OpenSSLSwitch()
{
    static COpenSSLFipsSwitch s_switch;
    return s_switch;
}

CFipsVerifier::CFipsVerifier() : m_switch(OpenSSLSwitch()) {}

CFipsVerifier::CFipsVerifier(IFipsModeSwitch& modeSwitch) : m_switch(modeSwitch) {}

CFipsVerifier::~CFipsVerifier() = default;

long CFipsVerifier::VerifyOSEnvironment()
{
    return 0;
}

long CFipsVerifier::setMode(bool on)
{
    long rc = VerifyOSEnvironment();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CFipsVerifier::VerifyOSEnvironment", rc);
        return rc;
    }
    COpensslUtility::InitOpenSSL(true);

    if (m_switch.IsOn() == on) {
        if (on) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "FIPS mode already enabled");
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "FIPS mode already disabled");
        }
        return 0;
    }

    ERR_clear_error();
    if (!m_switch.Set(on)) {
        // The oldest error is the cause; what follows it is consequence.
        unsigned long code = ERR_peek_error();
        char text[COpensslUtility::ERROR_TEXT_SIZE];
        ERR_error_string_n(code, text, sizeof(text));
        ERR_clear_error();
        if (on) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "FIPS_mode_set(1) failed with error %lXh, '%s'",
                          code, text);
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "FIPS_mode_set(0) failed with error %lXh, '%s'",
                          code, text);
        }
        return FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED;
    }
    return 0;
}

long CFipsVerifier::EnableFips()
{
    return setMode(true);
}

long CFipsVerifier::DisableFips()
{
    return setMode(false);
}

bool CFipsVerifier::IsFipsEnabled()
{
    return m_switch.IsOn();
}

void CFipsVerifier::SetStrict(bool strict)
{
    m_bStrictMode = strict;
}

bool CFipsVerifier::IsStrict()
{
    return m_bStrictMode;
}

const char* CFipsVerifier::MapStatusToString(long status)
{
    switch (status) {
    case FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM:
        return "FIPS is not currently supported on this platform.";
    case FIPSVERIFIER_ERROR_REGISTRY_ACCESS:
        return "Unable to verify the necessary registry keys for FIPS.";
    case FIPSVERIFIER_ERROR_BAD_FIPS_MODE_REGISTRY:
        return "FIPS compliant algorithms for encryption, hashing, and signing have not been "
               "enabled on this system.";
    case FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED:
        return "The FIPS verification of the OpenSSL libraries have failed. Reinstalling Vexlo "
               "Morrowline might fix this issue.";
    default:
        return "Failed to verify FIPS mode.";
    }
}
