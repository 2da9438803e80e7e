/*
 * Checks the conversions between ASN.1 times, calendar records and seconds since 1970. Text goes
 * in through parseTime() as an ASN.1 string of a chosen type, calendar fields through fields(),
 * and the C library's timegm and gmtime_r give the expected values. The failure values differ by
 * function: the ASN.1 reader gives 0, TimeGM gives -1 for an impossible date and 0 for one before
 * 1970, and GMTime clamps to the ends of its range.
 */
#include "certs/COpenSSLCertUtils.h"
#include "platform/OpenSSLPtr.h"

#include <gtest/gtest.h>

#include <openssl/asn1.h>

#include <array>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <functional>
#include <thread>

namespace {

// Builds the string object directly, because ASN1_STRING_set stores text without checking that it
// is a time. That is what lets malformed times and a non-time type reach the function under test.
int64_t parseTime(int type, const std::string& text)
{
    const Asn1StringPtr time(ASN1_STRING_type_new(type));
    ASN1_STRING_set(time.get(), text.data(), static_cast<int>(text.size()));
    return COpenSSLCertUtils::ASN1_UTCTIME_get(time.get());
}

// Converts calendar numbers to the offsets struct tm uses: February 2024 becomes tm_year 124 and
// tm_mon 1. Nothing is range checked or normalised, since the tests also build impossible dates
// with it.
struct tm fields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// The C library's own conversion, as an independent reference.
int64_t libcTimeGm(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    struct tm t = fields(year, month, day, hour, minute, second);
    return static_cast<int64_t>(::timegm(&t));
}

}  // namespace

TEST(CertTimeTest, UtcAndGeneralizedTimeVectors)
{
    // Two-digit years split at 50: 49 is 2049 and 50 is 1950, and times before 1970 read as 0. A
    // zone offset is subtracted to get UTC, so 12:00 at +0100 is 11:00 and 12:00 at -0130 is
    // 13:30.
    const struct
    {
        int type;
        const char* text;
        int64_t expected;
    } cases[] = {
        {V_ASN1_UTCTIME, "491231235959Z", libcTimeGm(2049, 12, 31, 23, 59, 59)},
        {V_ASN1_UTCTIME, "500101000000Z", 0},  // 1950
        {V_ASN1_UTCTIME, "991231235959Z", libcTimeGm(1999, 12, 31, 23, 59, 59)},
        {V_ASN1_UTCTIME, "700101000000Z", 0},
        {V_ASN1_UTCTIME, "700101000001Z", 1},
        {V_ASN1_UTCTIME, "240229120000+0100", libcTimeGm(2024, 2, 29, 11)},
        {V_ASN1_UTCTIME, "240229120000-0130", libcTimeGm(2024, 2, 29, 13, 30)},
        {V_ASN1_UTCTIME, "240229120000+01", libcTimeGm(2024, 2, 29, 12)},  // offset too short: UTC
        {V_ASN1_GENERALIZEDTIME, "20240101000000Z", libcTimeGm(2024, 1, 1)},
        {V_ASN1_GENERALIZEDTIME, "21000301000000Z", libcTimeGm(2100, 3, 1)},
        {V_ASN1_GENERALIZEDTIME, "19691231235959Z", 0},
        {V_ASN1_UTCTIME, "240101000000", 0},        // twelve characters
        {V_ASN1_GENERALIZEDTIME, "2024010100000", 0},  // too short
        {V_ASN1_IA5STRING, "240101000000Z", 0},     // not a time type
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseTime(c.type, c.text), c.expected) << c.text;
    }
    EXPECT_EQ(COpenSSLCertUtils::ASN1_UTCTIME_get(nullptr), 0);
}

// Fields are checked before use: a time that is no calendar time reads as 0.
TEST(CertTimeTest, MalformedFieldsReadAsZero)
{
    // In order: month 13, month 0, 30 February, 29 February in a common year, day 0, hour 24,
    // minute 60, second 60, then a letter, a space and a sign among the digits, three bad zone
    // offsets, and bytes above 0x7F, which are negative where char is signed.
    for (const char* text : {"241301000000Z", "240001000000Z", "240230000000Z", "230229000000Z",
                             "240100000000Z", "240101240000Z", "240101006000Z", "240101000060Z",
                             "2401a1000000Z", "24 101000000Z", "-40101000000Z", "240101000000+2400",
                             "240101000000+0060", "240101000000+01x0", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xffZ"}) {
        EXPECT_EQ(parseTime(V_ASN1_UTCTIME, text), 0) << text;
    }
    EXPECT_EQ(parseTime(V_ASN1_GENERALIZEDTIME, "20241301000000Z"), 0);
}

TEST(CertTimeTest, TimeGmFollowsTheGregorianLeapRule)
{
    const struct tm feb2000 = fields(2000, 2, 1), mar2000 = fields(2000, 3, 1);
    const struct tm feb2100 = fields(2100, 2, 1), mar2100 = fields(2100, 3, 1);
    // 2000 is divisible by 400 and so a leap year, with 29 days between the two dates. 2100 is
    // divisible by 100 but not by 400 and has 28.
    EXPECT_EQ(COpenSSLCertUtils::TimeGM(&mar2000) - COpenSSLCertUtils::TimeGM(&feb2000), 29 * 86400);
    EXPECT_EQ(COpenSSLCertUtils::TimeGM(&mar2100) - COpenSSLCertUtils::TimeGM(&feb2100), 28 * 86400);

    // 2038-01-19 03:14:08 is 2^31 seconds, the first value that does not fit a signed 32-bit
    // count. 2400 is a leap year by the rule of 400, and 9999 is the last year GMTime returns.
    for (const auto& [y, m, d, h, mi, s] : {std::array<int, 6>{1970, 1, 1, 0, 0, 0}, {1972, 12, 31, 23, 59, 59},
                                            {2000, 2, 29, 12, 0, 0}, {2038, 1, 19, 3, 14, 8},
                                            {2400, 12, 31, 1, 2, 3}, {9999, 12, 31, 23, 59, 59}}) {
        const struct tm t = fields(y, m, d, h, mi, s);
        EXPECT_EQ(COpenSSLCertUtils::TimeGM(&t), libcTimeGm(y, m, d, h, mi, s)) << y << "-" << m << "-" << d;
    }

    EXPECT_EQ(COpenSSLCertUtils::TimeGM(nullptr), -1);
    // A real date before 1970 gives 0, whereas the impossible dates below give -1, so a caller can
    // tell the two apart.
    const struct tm before1970 = fields(1969, 12, 31);
    EXPECT_EQ(COpenSSLCertUtils::TimeGM(&before1970), 0);
    for (const struct tm& bad : {fields(2024, 13, 1), fields(2024, 0, 1), fields(2023, 2, 29), fields(2024, 4, 31),
                                 fields(2024, 1, 0), fields(2024, 1, 1, 24), fields(2024, 1, 1, 0, -1)}) {
        EXPECT_EQ(COpenSSLCertUtils::TimeGM(&bad), -1) << bad.tm_mon << "/" << bad.tm_mday;
    }
}

TEST(CertTimeTest, GmTimeFillsTheCallersRecord)
{
    const struct
    {
        int64_t seconds;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {libcTimeGm(2000, 2, 29), 2000, 2, 29, 0, 0, 0},
        {libcTimeGm(2100, 3, 1, 23, 59, 59), 2100, 3, 1, 23, 59, 59},
        {libcTimeGm(1972, 12, 31, 23, 59, 59), 1972, 12, 31, 23, 59, 59},
        {libcTimeGm(2049, 12, 31, 23, 59, 59), 2049, 12, 31, 23, 59, 59},
        {-5, 1970, 1, 1, 0, 0, 0},
        {0, 1970, 1, 1, 0, 0, 0},
        {INT64_MAX, 9999, 12, 31, 23, 59, 59},  // clamped to the last calendar second
    };
    for (const auto& c : cases) {
        struct tm result;
        // Filling the record with 0x5A makes a field that GMTime leaves untouched visible in the
        // checks below.
        std::memset(&result, 0x5A, sizeof(result));
        struct tm& returned = COpenSSLCertUtils::GMTime(&c.seconds, result);
        EXPECT_EQ(&returned, &result);
        EXPECT_EQ(result.tm_year, c.year - 1900) << c.seconds;
        EXPECT_EQ(result.tm_mon, c.month - 1) << c.seconds;
        EXPECT_EQ(result.tm_mday, c.day) << c.seconds;
        EXPECT_EQ(result.tm_hour, c.hour) << c.seconds;
        EXPECT_EQ(result.tm_min, c.minute) << c.seconds;
        EXPECT_EQ(result.tm_sec, c.second) << c.seconds;
        // Weekday and day of the year are set to 0 and not computed: 29 February 2000 would have
        // day-of-year 59. Callers must not rely on these two fields.
        EXPECT_EQ(result.tm_wday, 0);
        EXPECT_EQ(result.tm_yday, 0);
    }
    struct tm fromNull;
    COpenSSLCertUtils::GMTime(nullptr, fromNull);
    // A null time is read as second 0, so the record holds 1 January 1970: tm_year 70, tm_mday 1.
    EXPECT_EQ(fromNull.tm_year, 70);
    EXPECT_EQ(fromNull.tm_mday, 1);
}

// Each caller has its own record, so threads converting at once never see each other's.
TEST(CertTimeTest, GmTimeOnSeveralThreadsAgreesWithTheCLibrary)
{
    auto convert = [](int64_t start, bool& ok) {
        ok = true;
        // The step is a day, an hour and seven seconds, so the time of day shifts on each pass.
        // The 400 days take one thread past February 2000 and the other past February 2100, one
        // with a leap day and one without.
        for (int64_t t = start; t < start + 400 * 86400; t += 86400 + 3607) {
            struct tm mine, reference;
            COpenSSLCertUtils::GMTime(&t, mine);
            const time_t asTimeT = static_cast<time_t>(t);
            ::gmtime_r(&asTimeT, &reference);
            // The flag can go from true to false but not back, so one mismatch anywhere in the
            // range is kept to the end.
            ok = ok && mine.tm_year == reference.tm_year && mine.tm_mon == reference.tm_mon &&
                 mine.tm_mday == reference.tm_mday && mine.tm_hour == reference.tm_hour &&
                 mine.tm_min == reference.tm_min && mine.tm_sec == reference.tm_sec &&
                 COpenSSLCertUtils::TimeGM(&mine) == t;
        }
    };
    bool first = false, second = false;
    // std::thread copies its arguments, so std::ref is needed for the results to reach these
    // variables. Each thread writes its own flag, and both are read after the joins.
    std::thread a(convert, libcTimeGm(1999, 6, 1), std::ref(first));
    std::thread b(convert, libcTimeGm(2099, 6, 1), std::ref(second));
    a.join();
    b.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}
