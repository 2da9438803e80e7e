// OpenSSL set-up, error texts, random hexadecimal keys, and the FIPS switch through both
// the real OpenSSL (no FIPS provider on this machine) and a scripted switch.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypt/CFipsVerifier.h"
#include "crypt/COpenSSLHash.h"
#include "crypt/COpensslUtility.h"

namespace {

// Checks key generation, error reporting and the FIPS switch around OpenSSL's error queue, which
// belongs to the thread and outlives a single test. QueueError plants errors there, so tests that
// depend on the queue's content clear it first or check that it ends up empty. CFipsVerifier runs
// against ScriptedSwitch, where success, refusal and the number of switches can be controlled, and
// once against the real library.
void QueueError(int reason)
{
    ERR_raise(ERR_LIB_EVP, reason);
}

TEST(OpensslUtility, GenerateKeyNeedsRoomForTheTerminator)
{
    COpensslUtility::InitOpenSSL(true);
    COpensslUtility::InitOpenSSL(false);  // again, and the SSL part: harmless

    // 32 random bytes become 64 hexadecimal digits, and the terminator makes 65; a size of 64 is
    // therefore refused.
    char out[65];
    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GenerateKey(out, 64, 32));
    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GenerateKey(nullptr, 65, 32));
    ASSERT_EQ(0, COpensslUtility::GenerateKey(out, 65, 32));
    EXPECT_EQ(64u, std::strlen(out));
    for (char c : std::string(out)) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << c;
    }
    char other[91];
    ASSERT_EQ(0, COpensslUtility::GenerateKey(other, sizeof(other), 32));
    EXPECT_STRNE(out, other);
}

TEST(OpensslUtility, LastErrorDrainsTheQueueToTheNewest)
{
    ERR_clear_error();
    // A value that is neither 0 nor a real result, so the 0 expected for an empty queue must have
    // been written by the call.
    unsigned long code = 99;
    char text[256];
    ASSERT_EQ(0, COpensslUtility::GetLastOpenSSLError(code, text, sizeof(text)));
    EXPECT_STREQ("unknown", text);
    EXPECT_EQ(0u, code);

    QueueError(EVP_R_BAD_DECRYPT);
    QueueError(EVP_R_UNSUPPORTED_CIPHER);
    QueueError(EVP_R_WRONG_FINAL_BLOCK_LENGTH);
    ASSERT_EQ(0, COpensslUtility::GetLastOpenSSLError(code, text, sizeof(text)));
    // The code packs library and reason together, so the reason is taken out before comparing.
    // This overload reports the last error queued, while the one without arguments returns the
    // text of the first.
    EXPECT_EQ(EVP_R_WRONG_FINAL_BLOCK_LENGTH, ERR_GET_REASON(code));
    EXPECT_NE(nullptr, std::strstr(text, "wrong final block length")) << text;
    EXPECT_EQ(0u, ERR_peek_error());

    // A tiny buffer still comes back terminated.
    QueueError(EVP_R_BAD_DECRYPT);
    char tiny[8];
    ASSERT_EQ(0, COpensslUtility::GetLastOpenSSLError(code, tiny, sizeof(tiny)));
    EXPECT_EQ(7u, std::strlen(tiny));
    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GetLastOpenSSLError(code, nullptr, 10));
    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GetLastOpenSSLError(code, text, 0));
}

// The text is the oldest error's, and nothing of the failure stays queued for the next
// report to show.
TEST(OpensslUtility, LastErrorTextTakesTheOldestAndDrainsTheQueue)
{
    ERR_clear_error();
    QueueError(EVP_R_BAD_DECRYPT);
    QueueError(EVP_R_UNSUPPORTED_CIPHER);
    QueueError(EVP_R_UNSUPPORTED_ALGORITHM);
    EXPECT_NE(std::string::npos, COpensslUtility::GetLastOpenSSLError().find("bad decrypt"));
    EXPECT_EQ(0UL, ERR_peek_error());
}

// A switch that does what it is told, or refuses with a queued error.
class ScriptedSwitch : public IFipsModeSwitch
{
public:
    bool IsOn() override { return m_on; }
    bool Set(bool on) override
    {
        ++m_calls;
        if (m_refuse) {
            QueueError(EVP_R_UNSUPPORTED_ALGORITHM);
            return false;
        }
        m_on = on;
        return true;
    }
    bool m_on = false;
    bool m_refuse = false;
    int m_calls = 0;
};

TEST(FipsVerifier, SwitchOnAndOffOnceEach)
{
    ScriptedSwitch modeSwitch;
    CFipsVerifier verifier(modeSwitch);
    EXPECT_EQ(0, verifier.EnableFips());
    EXPECT_TRUE(verifier.IsFipsEnabled());
    EXPECT_EQ(0, verifier.EnableFips());  // already on: nothing switched
    // The verifier asks IsOn first and calls Set just for a real change, so four calls in this
    // test lead to two switches.
    EXPECT_EQ(1, modeSwitch.m_calls);
    EXPECT_EQ(0, verifier.DisableFips());
    EXPECT_EQ(0, verifier.DisableFips());
    EXPECT_EQ(2, modeSwitch.m_calls);
    EXPECT_FALSE(verifier.IsFipsEnabled());
}

TEST(FipsVerifier, RefusedSwitchIsReportedAndItsErrorConsumed)
{
    ScriptedSwitch modeSwitch;
    modeSwitch.m_refuse = true;
    CFipsVerifier verifier(modeSwitch);
    QueueError(EVP_R_BAD_DECRYPT);  // stale error from earlier work must not be reported
    EXPECT_EQ(FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED, verifier.EnableFips());
    EXPECT_FALSE(verifier.IsFipsEnabled());
    EXPECT_EQ(0u, ERR_peek_error());

    // Set behind the verifier's back so that DisableFips has something to switch off; with the
    // mode already off it would return 0 without trying.
    modeSwitch.m_on = true;
    EXPECT_EQ(FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED, verifier.DisableFips());
}

TEST(FipsVerifier, OpensslWithoutFipsProviderRefuses)
{
    CFipsVerifier verifier;
    EXPECT_FALSE(verifier.IsFipsEnabled());
    EXPECT_EQ(FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED, verifier.EnableFips());
    EXPECT_FALSE(verifier.IsFipsEnabled());
    EXPECT_EQ(0, verifier.DisableFips());  // already off
    // Digests outside FIPS still work afterwards.
    long rc = -1;
    // MD5 is not a FIPS digest, so creating it shows that the refused attempt did not leave the
    // library restricted to FIPS algorithms.
    COpenSSLHash md5(rc, "md5");
    EXPECT_EQ(0, rc);
}

TEST(FipsVerifier, StatusTextsAndStrictFlag)
{
    // Status 0 and the unknown error share the general text: the function describes failures and
    // has no wording for success.
    struct Case
    {
        long status;
        const char* text;
    } cases[] = {
        {FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM, "FIPS is not currently supported on this platform."},
        {FIPSVERIFIER_ERROR_REGISTRY_ACCESS, "Unable to verify the necessary registry keys for FIPS."},
        {FIPSVERIFIER_ERROR_BAD_FIPS_MODE_REGISTRY,
         "FIPS compliant algorithms for encryption, hashing, and signing have not been enabled on this system."},
        {FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED,
         "The FIPS verification of the OpenSSL libraries have failed. Reinstalling Vexlo Morrowline might fix this "
         "issue."},
        {0, "Failed to verify FIPS mode."},
        {FIPSVERIFIER_ERROR_UNKNOWN, "Failed to verify FIPS mode."},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.text, CFipsVerifier::MapStatusToString(c.status));
    }
    EXPECT_FALSE(CFipsVerifier::IsStrict());
    CFipsVerifier::SetStrict(true);
    EXPECT_TRUE(CFipsVerifier::IsStrict());
    // The flag is static and shared by the whole process, so it is put back for tests that run
    // later.
    CFipsVerifier::SetStrict(false);
}

}  // namespace
