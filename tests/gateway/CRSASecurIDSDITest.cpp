// The software-token interface, driven through a fake token library whose clock the test
// controls: no library present, passcodes never reused within a minute, the token clock
// moved forward and set back, the waits for a next code, cancellation, and the two modes
// of the library's entry points.
#include "common/LogTestSupport.h"
#include "gateway/CRSASecurIDSDI.h"
#include "gateway/CSWSofTokenIfc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The fake library: a token whose code changes every 60 seconds of its own clock, which
// runs at the system clock's pace from wherever SetTokenTime put it.
struct FakeToken
{
    // This start lies 20 s into a 60 s period, so moving either clock by 60 s advances the period
    // by exactly one.
    int64_t systemNow = 1'700'000'000;
    int64_t libraryOffset = 0;  // library clock minus system clock
    bool frozen = false;        // every reading gives the same codes
    bool nextEqualsCurrent = false;
    int unchangedReadings = 0;  // with nextEqualsCurrent: readings before the next code moves
    bool setTimeFails = false;
    // 1 counts as a successful start of the library.
    int startAnswer = 1;
    int setTimeCalls = 0;
    int64_t lastSetTime = 0;
    // Compared with closes to show that each opened service is closed again.
    int opens = 0;
    int closes = 0;
    // Raised by both ways of reading, GetPRNInfo and GetPasscode. The latter also uses it to
    // choose the next code.
    int readings = 0;
    // Requested pauses in milliseconds. Nothing really waits, so the count and lengths can be
    // checked exactly.
    std::vector<unsigned int> sleeps;
    // Borrowed, not owned: the sleep callback calls RequestCancel on it, so the object has to be
    // alive whenever a pause is requested.
    CRSASecurIDSDI* cancelOnSleep = nullptr;

    // Integer division gives the number of whole minutes on the library's clock. A frozen token
    // stays in period 0, whatever either clock says.
    int64_t period() const { return frozen ? 0 : (systemNow + libraryOffset) / 60; }
    std::string code(int64_t p) const
    {
        char text[16];
        // 7919 shares no factor with 1000000, so neighbouring periods get different codes and a
        // code comes back only after a million periods. Period 0 gives 000000 and period 1 gives
        // 007919; the padding keeps six digits.
        std::snprintf(text, sizeof(text), "%06lld", static_cast<long long>((p * 7919) % 1000000));
        return text;
    }
};

// The fake's functions capture nothing, so their state has to be reachable from outside them.
FakeToken g_token;

void putTokenText(char* out, const std::string& text)
{
    // The extra byte copies the terminator; the caller's buffer must have room for it.
    std::memcpy(out, text.c_str(), text.size() + 1);
}

RSASecurIDFunctions fakeFunctions()
{
    RSASecurIDFunctions f{};
    f.StartSoftID = [] { return g_token.startAnswer; };
    f.StopSoftID = [] { return 1; };
    // The current code goes to byte 56 of the record and the next one to byte 76. The code under
    // test must read the same offsets.
    f.GetPRNInfo = [](unsigned char* record) {
        ++g_token.readings;
        putTokenText(reinterpret_cast<char*>(record) + 56, g_token.code(g_token.period()));
        putTokenText(reinterpret_cast<char*>(record) + 76, g_token.code(g_token.period() + 1));
        return 1;
    };
    f.AddPINtoPRN = [](const char* tokenCode, const char* pin, char* passcode) {
        putTokenText(passcode, std::string(pin) + tokenCode);
        return 1;
    };
    // GetPasscode answers 0 for any handle but the one given out here, so the service must be
    // opened before a passcode is read.
    f.OpenTokenService = [](intptr_t* handle) {
        ++g_token.opens;
        *handle = 42;
        return 1;
    };
    // The call succeeds either way, but a token is counted only if the caller states a record size
    // of 6200.
    f.EnumToken = [](intptr_t, uint64_t* count, uint64_t*, unsigned char*, uint32_t* size) {
        *count = *size == 6200 ? 1 : 0;
        return 1;
    };
    f.GetPasscode = [](intptr_t handle, const char* pin, char* passcode, char* nextPasscode, char* tokenCode,
                       char* nextTokenCode) {
        if (handle != 42) {
            return 0;
        }
        ++g_token.readings;
        const int64_t p = g_token.period();
        bool stuck = g_token.nextEqualsCurrent;
        // With unchangedReadings at 3, readings 1 to 3 repeat the current code and reading 4 is
        // the first to differ. At 0 the next code stays stuck for good.
        if (stuck && g_token.unchangedReadings > 0 && g_token.readings > g_token.unchangedReadings) {
            stuck = false;
        }
        const std::string current = g_token.code(p);
        // The reading count is already at least 1 here, so the first reading in period p offers
        // the code of p + 2, and later readings in that period move further on.
        const std::string next = stuck ? current : g_token.code(p + 1 + g_token.readings);
        putTokenText(tokenCode, current);
        putTokenText(nextTokenCode, next);
        putTokenText(passcode, std::string(pin) + current);
        putTokenText(nextPasscode, std::string(pin) + next);
        return 1;
    };
    // The text fills its whole field, so a reader has to stop at the field's size instead of
    // searching for a terminator.
    f.GetTokenError = [](intptr_t, RSATokenErrorRecord* record) {
        record->code = 7;
        std::memset(record->text, 'x', sizeof(record->text));  // unterminated on purpose
        return 1;
    };
    f.CloseTokenService = [](intptr_t) {
        ++g_token.closes;
        return 1;
    };
    f.SetTokenTime = [](intptr_t, int64_t seconds) {
        // Counted before the failure check, so refused attempts show up in the total too.
        ++g_token.setTimeCalls;
        if (g_token.setTimeFails) {
            return 0;
        }
        g_token.lastSetTime = seconds;
        // Setting the clock to the system time plus 60 gives an offset of 60; setting it to the
        // system time gives 0.
        g_token.libraryOffset = seconds - g_token.systemNow;
        return 1;
    };
    return f;
}

class CRSASecurIDSDITest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        g_token = FakeToken();
        // The record of used passcodes is shared by all token objects. Since the fake restarts at
        // the same time and yields the same codes, a leftover entry would make a later test's
        // first passcode look used.
        CRSASecurIDSDI::ForgetUsedPasscodes();
    }
    void TearDown() override
    {
        CRSASecurIDSDI::ForgetUsedPasscodes();
        CapturedLogTest::TearDown();
    }

    static std::unique_ptr<CRSASecurIDSDI> makeToken(bool serviceMode = true)
    {
        // Starts as a failure, so the constructor has to write the 0 that is expected below.
        long rc = -1;
        auto token = std::make_unique<CRSASecurIDSDI>(
            rc, fakeFunctions(), serviceMode, [] { return g_token.systemNow; },
            [](unsigned int ms) {
                // Waiting moves the system clock; a test may cancel from here.
                g_token.sleeps.push_back(ms);
                // Whole seconds only: a pause shorter than 1000 ms is recorded but does not move
                // the clock.
                g_token.systemNow += ms / 1000;
                if (g_token.cancelOnSleep != nullptr) {
                    g_token.cancelOnSleep->RequestCancel();
                }
            });
        EXPECT_EQ(rc, 0);
        return token;
    }
};

}  // namespace

TEST_F(CRSASecurIDSDITest, WithoutALibraryEveryCallReportsItUnavailable)
{
    long rc = -1;
    CRSASecurIDSDI token(rc);
    ASSERT_EQ(rc, 0);
    EXPECT_FALSE(token.IsTokenSoftwareAvailable());
    EXPECT_EQ(token.GenerateCodes("1234", false), RSASECURIDSDI_ERROR_DLL_UNAVAILABLE);
    EXPECT_EQ(token.setTokenTime(0), RSASECURIDSDI_ERROR_DLL_UNAVAILABLE);
    // The old text must be replaced by an empty one even though GetCode reports success.
    std::string code = "stale";
    EXPECT_EQ(token.GetCode(true, code), 0);
    EXPECT_EQ(code, "");
    EXPECT_EQ(token.GetNextCode(true, code), RSASECURIDSDI_ERROR_DLL_UNAVAILABLE);

    CSWSofTokenIfc safeWord(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(safeWord.IsTokenSoftwareAvailable());
    std::string passcode;
    EXPECT_EQ(safeWord.GeneratePasscode("pin", "challenge", passcode), SWSOFTOKENIFC_ERROR_NOT_IMPLEMENTED);
}

TEST_F(CRSASecurIDSDITest, ServiceModeReadsCodesAndClosesTheServiceEachTime)
{
    auto token = makeToken();
    ASSERT_EQ(token->GenerateCodes("1234", false), 0);
    std::string passcode;
    std::string tokenCode;
    token->GetCode(true, passcode);
    token->GetCode(false, tokenCode);
    EXPECT_EQ(passcode, "1234" + tokenCode);
    EXPECT_EQ(tokenCode.size(), 6u);
    EXPECT_EQ(g_token.opens, g_token.closes);
    // Rules out the trivial match in which neither count ever left 0.
    EXPECT_GT(g_token.opens, 0);
}

TEST_F(CRSASecurIDSDITest, UsedPasscodeMovesTheTokenClockAndIsSetBackOnDestruction)
{
    auto token = makeToken();
    ASSERT_EQ(token->GenerateCodes("1234", false), 0);
    std::string first;
    token->GetCode(true, first);

    // Asked again within the same minute: the clock moves 60 s for a fresh passcode.
    ASSERT_EQ(token->GenerateCodes("1234", true), 0);
    std::string second;
    token->GetCode(true, second);
    EXPECT_NE(second, first);
    EXPECT_EQ(token->getTokenTime(), g_token.systemNow + 60);
    EXPECT_EQ(g_token.libraryOffset, 60);

    // Destruction has to come before the checks, because it is what sets the library's clock back.
    token.reset();
    EXPECT_EQ(g_token.lastSetTime, g_token.systemNow);
    EXPECT_EQ(g_token.libraryOffset, 0);
}

TEST_F(CRSASecurIDSDITest, FirstReadingSetsAMovedClockBack)
{
    auto token = makeToken();
    ASSERT_EQ(token->GenerateCodes("1", false), 0);
    ASSERT_EQ(token->GenerateCodes("1", true), 0);  // moved by 60
    // Ten periods pass, so the passcode at the true time is neither of the two already used, and
    // the clock can return to an offset of 0.
    g_token.systemNow += 600;
    ASSERT_EQ(token->GenerateCodes("1", false), 0);
    EXPECT_EQ(token->getTokenTime(), g_token.systemNow);
    EXPECT_EQ(g_token.libraryOffset, 0);
}

TEST_F(CRSASecurIDSDITest, ClockMovesAtMostWithinTheWindowThenGivesUp)
{
    g_token.frozen = true;  // the library yields the same passcode whatever its clock
    auto token = makeToken();
    ASSERT_EQ(token->GenerateCodes("9", false), 0);
    // Drops any clock call made by the first reading, leaving only the moves of the second.
    g_token.setTimeCalls = 0;
    EXPECT_EQ(token->GenerateCodes("9", true), RSASECURIDSDI_ERROR_UNABLE_TO_GENERATE_NEW_CODES);
    // Readings at +60, +120 and +180: the third is past the 130-second window.
    EXPECT_EQ(g_token.setTimeCalls, 3);
    // Giving up came from moving the clock alone, without a pause.
    EXPECT_TRUE(g_token.sleeps.empty());
}

TEST_F(CRSASecurIDSDITest, RecordForgetsAPasscodeAfter61Seconds)
{
    g_token.frozen = true;
    auto token = makeToken();
    ASSERT_EQ(token->GenerateCodes("9", false), 0);
    // 30 s is still inside the 61 s, so the frozen token's only passcode is refused.
    g_token.systemNow += 30;
    token->resetTokenTime();
    EXPECT_EQ(token->GenerateCodes("9", false), RSASECURIDSDI_ERROR_UNABLE_TO_GENERATE_NEW_CODES);
    auto fresh = makeToken();
    // 400 s is well past the retention time. The code is unchanged, so success here can only mean
    // that the passcode was forgotten.
    g_token.systemNow += 400;
    EXPECT_EQ(fresh->GenerateCodes("9", false), 0);
}

TEST_F(CRSASecurIDSDITest, FailedClockMoveFallsBackToWaitingAndCancelEndsTheWait)
{
    g_token.frozen = true;
    auto token = makeToken();
    ASSERT_EQ(token->GenerateCodes("5", false), 0);
    // Set after the first reading, which has to succeed and record the passcode that the second
    // one then finds used.
    g_token.setTimeFails = true;
    g_token.cancelOnSleep = token.get();
    EXPECT_EQ(token->GenerateCodes("5", true), RSASECURIDSDI_ERROR_UNABLE_TO_GENERATE_NEW_CODES);
    // The cancel arrives during the first pause, so exactly one is recorded.
    EXPECT_EQ(g_token.sleeps, (std::vector<unsigned int>{CRSASecurIDSDI::ADVANCE_RETRY_PAUSE_MS}));
    EXPECT_TRUE(logged("SetTokenTime"));
}

TEST_F(CRSASecurIDSDITest, NextCodeWaitsForTheTokenAndGivesUpAfter70Seconds)
{
    g_token.nextEqualsCurrent = true;
    g_token.unchangedReadings = 3;
    auto token = makeToken();
    ASSERT_EQ(token->GenerateCodes("7", false), 0);
    std::string current;
    token->GetCode(true, current);
    std::string next;
    ASSERT_EQ(token->GetNextCode(true, next), 0);
    EXPECT_NE(next, current);
    EXPECT_EQ(next.rfind("7", 0), 0u);
    // Three repeated readings and three pauses fit together: one reading from GenerateCodes, then
    // one after each pause, the fourth bringing a new code.
    EXPECT_EQ(g_token.sleeps.size(), 3u);

    // Replacing the fake resets its clock and counters but not the used passcodes. PIN 8 with the
    // frozen code gives a passcode that the first part did not use.
    g_token = FakeToken();
    g_token.nextEqualsCurrent = true;
    g_token.frozen = true;
    auto stuck = makeToken();
    ASSERT_EQ(stuck->GenerateCodes("8", false), 0);
    EXPECT_EQ(stuck->GetNextCode(false, next), RSASECURIDSDI_ERROR_UNABLE_TO_ACQUIRE_NEXT_CODE);
    // Readings every 2 s until the codes' time passes the first reading + 70 s.
    EXPECT_EQ(g_token.sleeps.size(), 36u);

    g_token = FakeToken();
    g_token.nextEqualsCurrent = true;
    auto cancelled = makeToken();
    ASSERT_EQ(cancelled->GenerateCodes("8", false), 0);
    // Set only now, so that the cancel falls into the wait for the next code.
    g_token.cancelOnSleep = cancelled.get();
    EXPECT_EQ(cancelled->GetNextCode(true, next), RSASECURIDSDI_ERROR_UNABLE_TO_ACQUIRE_NEXT_CODE);
    EXPECT_EQ(g_token.sleeps.size(), 1u);
}

TEST_F(CRSASecurIDSDITest, SoftIdModeReadsTheRecordAndReportsStartFailures)
{
    auto token = makeToken(false);
    ASSERT_EQ(token->GenerateCodes("42", false), 0);
    std::string tokenCode;
    std::string passcode;
    token->GetCode(false, tokenCode);
    token->GetCode(true, passcode);
    // No pause has moved the clock, so the fake still computes the code that it wrote into the
    // record.
    EXPECT_EQ(tokenCode, g_token.code(g_token.period()));
    EXPECT_EQ(passcode, "42" + tokenCode);
    // The clock cannot be moved outside service mode.
    EXPECT_EQ(token->setTokenTime(0), RSASECURIDSDI_ERROR_NOT_IMPLEMENTED);

    // The start is asked for again on each generation: an earlier success does not hide the new
    // failure answer.
    g_token.startAnswer = 3;
    EXPECT_EQ(token->GenerateCodes("42", false), RSASECURIDSDI_ERROR_STARTSOFTID);
    EXPECT_TRUE(logged("SOFTID_DEAD"));
}
