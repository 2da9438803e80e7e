// Dates and time stamps of the value layer, booleans and real numbers, and property-list
// files: written files checked by xmllint against the property-list DTD and read back,
// malformed and oversized files refused with a status.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "CatalogFixtures.h"
#include "common/TempDir.h"
#include "common/CAppLog.h"
#include "common/CCaptureLogger.h"
#include "common/CPropertyList.h"
#include "common/CoreFoundationUtils.h"
#include "common/StatusCodes.h"
#include "common/ToolRunnerSupport.h"
#include "platform/CFDateFormatter.h"

using namespace i18ntest;

namespace {

using CFU = CoreFoundationUtils;

// The result owns the new string, so callers have nothing to release. The text is passed as a C
// string and thus ends at its first zero byte.
auto_cfref<CFStringRef> cfString(const std::string& text)
{
    return auto_cfref<CFStringRef>(CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
}

std::string readText(const std::string& file)
{
    // Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an
    // empty text, not an error.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether text has the shape given: '0' stands for any digit, other characters for themselves.
bool hasShape(const std::string& text, const std::string& shape)
{
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A '0' in the shape accepts any digit, so 00-00 matches 01-02 but not 1-02x; other
        // characters have to be equal.
        if (shape[i] == '0' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

auto_cfref<CFDateFormatterRef> formatterFor(const std::string& pattern)
{
    // No locale and no styles, the one combination this layer offers; the pattern set below alone
    // decides the format.
    auto_cfref<CFDateFormatterRef> f(CFDateFormatterCreate(nullptr, nullptr, kCFDateFormatterNoStyle,
                                                           kCFDateFormatterNoStyle));
    auto p = cfString(pattern);
    // An unusable pattern is not reported here. It shows later, when the formatter fails to parse
    // or to format.
    CFDateFormatterSetFormat(f.get(), p.get());
    return f;
}

// Parses text with one pattern and formats the date with another; "(null)" when either fails.
std::string reformat(const std::string& from, const std::string& text, const std::string& to)
{
    // Both formatters are made the same way, so the tests need not know which time zone they work
    // in.
    auto in = formatterFor(from);
    auto out = formatterFor(to);
    auto t = cfString(text);
    // A null date means that text does not match from. The second "(null)" below comes from an
    // unusable output pattern, so callers cannot tell the two apart.
    auto_cfref<CFDateRef> date(CFDateFormatterCreateDateFromString(nullptr, in.get(), t.get(), nullptr));
    if (!date) return "(null)";
    auto_cfref<CFStringRef> s(CFDateFormatterCreateStringWithDate(nullptr, out.get(), date.get()));
    return s ? CFU::CFStringToSTDString(s.get()) : "(null)";
}

TEST(DateFormatterTest, PatternsRoundTrip)
{
    // The weekdays have to be right for their dates, since formatting derives them from the date:
    // 2 January 2023 is a Monday and 30 December 2023 a Saturday. In the last pattern, two quotes
    // stand for one quote character and 'at' is literal text.
    struct Case {
        const char* pattern;
        const char* text;
    } cases[] = {
        {CFU::DEFAULT_DATE_FORMAT, "01-02-23 10:00:00:000"},
        {CFU::DEFAULT_DATE_FORMAT, "12-31-99 23:59:59:999"},
        {"yyyy-MM-dd'T'HH:mm:ss.SSS", "2023-01-02T10:00:00.123"},
        {"EEE, d MMM yyyy h:mm a", "Mon, 2 Jan 2023 9:05 AM"},
        {"EEEE dd MMMM yyyy hh a", "Saturday 30 December 2023 12 PM"},
        {"HHmmss", "235959"},
        {"''yy'' 'at' H", "'23' at 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(reformat(c.pattern, c.text, c.pattern), c.text) << c.pattern;
}

TEST(DateFormatterTest, FieldsAndTheTwoDigitYearWindow)
{
    const char* full = "yyyy-MM-dd HH:mm:ss.SSS";
    // The result is printed with all fields down to the millisecond, so a wrong default or century
    // shows. Two-digit 23 becomes 2023 and 99 becomes 1999; 12 am is hour 0 and 12 PM hour 12;
    // month names match in any case.
    struct Case {
        const char* pattern;
        const char* text;
        const char* expected;
    } cases[] = {
        {CFU::DEFAULT_DATE_FORMAT, "01-02-23 10:00:00:000", "2023-01-02 10:00:00.000"},
        {CFU::DEFAULT_DATE_FORMAT, "01-02-99 10:00:00:000", "1999-01-02 10:00:00.000"},
        {"MMM d yyyy h a", "feb 3 2024 12 am", "2024-02-03 00:00:00.000"},
        {"MMM d yyyy h a", "FEBRUARY 3 2024 12 PM", "2024-02-03 12:00:00.000"},
        {"yyyy S", "2024 5", "2024-01-01 00:00:00.500"},       // a fraction of a second
        {"yyyy SSSSSS", "2024 123456", "2024-01-01 00:00:00.123"},
        {"d", "15", "1970-01-15 00:00:00.000"},                 // missing fields: 1970-01-01
    };
    for (const auto& c : cases) EXPECT_EQ(reformat(c.pattern, c.text, full), c.expected) << c.text;
    // Single letters print without leading zeros, and a shorter fraction is cut, not rounded: .789
    // gives 78, not 79.
    EXPECT_EQ(reformat(full, "2024-02-03 04:05:06.789", "M/d/y H:m:s SS"), "2/3/2024 4:5:6 78");
    // Digits beyond the milliseconds are filled with zeros, and five letters give the initial
    // alone: S for Saturday, F for February.
    EXPECT_EQ(reformat(full, "2024-02-03 04:05:06.789", "SSSSS EEEEE MMMMM"), "78900 S F");
}

TEST(DateFormatterTest, TextThatDoesNotMatchIsRefused)
{
    // Covers a missing part, trailing characters, fields out of range, an empty text and wrong
    // separators. Fields do not roll over: 30 February is refused, not read as 1 March.
    for (const char* text : {"01-02-23 10:00:00", "01-02-23 10:00:00:000 ", "13-02-23 10:00:00:000",
                             "02-30-23 10:00:00:000", "01-02-23 24:00:00:000", "01-02-23 10:60:00:000",
                             "1-2-23 10:00:00:000x", "", "01/02/23 10:00:00:000"}) {
        EXPECT_EQ(reformat(CFU::DEFAULT_DATE_FORMAT, text, CFU::DEFAULT_DATE_FORMAT), "(null)") << text;
    }
    // A number followed at once by another takes exactly its width.
    EXPECT_EQ(reformat("HHmm", "0930", "H:mm"), "9:30");
    // HH takes two digits because mm follows without a separator: 93 is no hour. In 0930 the same
    // rule gives 09 and 30.
    EXPECT_EQ(reformat("HHmm", "930", "H:mm"), "(null)");  // hour 93
    EXPECT_EQ(reformat("HHmm", "9", "H:mm"), "(null)");
    // With h the hour runs from 1 to 12, so 13 is refused even with PM.
    EXPECT_EQ(reformat("h a", "13 PM", "h a"), "(null)");
    // A letter this layer does not know makes the pattern unusable both ways.
    EXPECT_EQ(reformat("yyyy Q", "2024 1", "yyyy"), "(null)");
    EXPECT_EQ(reformat("yyyy", "2024", "yyyy zzz"), "(null)");
    // Only the formatter without locale or style exists.
    EXPECT_EQ(CFDateFormatterCreate(nullptr, nullptr, kCFDateFormatterShortStyle, kCFDateFormatterNoStyle), nullptr);
}

TEST(CoreFoundationUtilsTimeTest, CurrentTimeInTheDefaultAndAGivenFormat)
{
    auto_cfref<CFStringRef> now;
    // A null format selects the default one, and the last argument is an offset in seconds from
    // now.
    ASSERT_EQ(CFU::GetCurrentTime(now, nullptr, 0), 0);
    const std::string text = CFU::CFStringToSTDString(now.get());
    // The time itself is not known beforehand, so the shape alone is checked.
    EXPECT_TRUE(hasShape(text, "00-00-00 00:00:00:000")) << text;

    auto_cfref<CFStringRef> later;
    ASSERT_EQ(CFU::GetCurrentTime(later, nullptr, 3600), 0);
    // Starts as equal, so the "less than" expected below has to come from the call.
    CFComparisonResult order = kCFCompareEqualTo;
    ASSERT_EQ(CFU::CompareTimeStamps(now.get(), later.get(), order), 0);
    EXPECT_EQ(order, kCFCompareLessThan);

    // The year in a format of our own, a day ahead.
    auto format = cfString("yyyy-MM-dd");
    auto_cfref<CFStringRef> tomorrow;
    ASSERT_EQ(CFU::GetCurrentTime(tomorrow, format.get(), 86400), 0);
    const time_t t = ::time(nullptr) + 86400;
    // The expected day is computed in local time, as the formatter has been given no other zone.
    struct tm f {};
    localtime_r(&t, &f);
    char expected[16];
    std::strftime(expected, sizeof expected, "%Y-%m-%d", &f);
    EXPECT_EQ(CFU::CFStringToSTDString(tomorrow.get()), expected);

    // An unusable format: no text, and out keeps what it held.
    auto bad = cfString("yyyy Q");
    EXPECT_EQ(CFU::GetCurrentTime(tomorrow, bad.get(), 0), GLOBAL_ERROR_MEMALLOC_FAILED);
    // Still tomorrow's text, from the successful call before.
    EXPECT_EQ(CFU::CFStringToSTDString(tomorrow.get()), expected);
}

TEST(CoreFoundationUtilsTimeTest, CompareTimeStampsTable)
{
    // The fourth row shows that dates are compared, not characters: as text, 12-31-22 would sort
    // after 01-01-23. The last two rows put the unreadable stamp first and then second; either one
    // makes the whole comparison fail.
    struct Case {
        const char* first;
        const char* second;
        long rc;
        CFComparisonResult order;
    } cases[] = {
        {"01-02-23 10:00:00:000", "01-02-23 09:59:59:999", 0, kCFCompareGreaterThan},
        {"01-02-23 09:59:59:999", "01-02-23 10:00:00:000", 0, kCFCompareLessThan},
        {"01-02-23 10:00:00:000", "01-02-23 10:00:00:000", 0, kCFCompareEqualTo},
        {"12-31-22 23:59:59:999", "01-01-23 00:00:00:000", 0, kCFCompareLessThan},
        {"2023-01-02 10:00:00", "01-02-23 10:00:00:000", GLOBAL_ERROR_MEMALLOC_FAILED, kCFCompareEqualTo},
        {"01-02-23 10:00:00:000", "garbage", GLOBAL_ERROR_MEMALLOC_FAILED, kCFCompareEqualTo},
    };
    for (const auto& c : cases) {
        auto a = cfString(c.first);
        auto b = cfString(c.second);
        CFComparisonResult order = kCFCompareEqualTo;  // untouched on failure
        EXPECT_EQ(CFU::CompareTimeStamps(a.get(), b.get(), order), c.rc) << c.first << " / " << c.second;
        EXPECT_EQ(order, c.order) << c.first << " / " << c.second;
    }
    CFComparisonResult order = kCFCompareEqualTo;
    EXPECT_EQ(CFU::CompareTimeStamps(nullptr, nullptr, order), GLOBAL_ERROR_MEMALLOC_FAILED);
}

TEST(ValueLayerTest, BooleansAndRealNumbers)
{
    // The booleans are constants: releasing them does nothing.
    CFRetain(kCFBooleanTrue);
    CFRelease(kCFBooleanTrue);
    // One release more than the retain above; on a counted object this would give up a reference
    // the test does not own.
    CFRelease(kCFBooleanTrue);
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    EXPECT_EQ(CFGetTypeID(kCFBooleanFalse), CFBooleanGetTypeID());

    const double half = 2.5;
    const long long two = 2;
    auto_cfref<CFNumberRef> real(CFNumberCreate(nullptr, kCFNumberDoubleType, &half));
    auto_cfref<CFNumberRef> integer(CFNumberCreate(nullptr, kCFNumberSInt64Type, &two));
    EXPECT_TRUE(CFNumberIsFloatType(real.get()));
    EXPECT_FALSE(CFNumberIsFloatType(integer.get()));
    int asInt = 0;
    // False reports that the value did not fit exactly, yet the output is still written: 2.5
    // arrives as 2.
    EXPECT_FALSE(CFNumberGetValue(real.get(), kCFNumberIntType, &asInt));  // truncated
    EXPECT_EQ(asInt, 2);
    double asDouble = 0;
    EXPECT_TRUE(CFNumberGetValue(integer.get(), kCFNumberDoubleType, &asDouble));
    EXPECT_EQ(asDouble, 2.0);
    const double twoReal = 2.0;
    auto_cfref<CFNumberRef> same(CFNumberCreate(nullptr, kCFNumberFloat64Type, &twoReal));
    // Numbers compare by value and not by stored type, so the real 2.0 equals the integer 2.
    EXPECT_TRUE(CFEqual(same.get(), integer.get()));
    EXPECT_FALSE(CFEqual(real.get(), integer.get()));
    const double huge = 1e300;
    auto_cfref<CFNumberRef> big(CFNumberCreate(nullptr, kCFNumberDoubleType, &huge));
    // Starts at 7 to show that the failed conversion overwrites it: 1e300 is far outside the range
    // and gives 0.
    long long asLong = 7;
    EXPECT_FALSE(CFNumberGetValue(big.get(), kCFNumberSInt64Type, &asLong));
    EXPECT_EQ(asLong, 0);
}

// Value equality, also inside arrays and dictionaries (which the value layer compares by
// identity); NaN equals NaN here.
bool sameValue(CFTypeRef a, CFTypeRef b)
{
    if (CFGetTypeID(a) != CFGetTypeID(b)) return false;
    // Both types are the same from here on, so the casts of b below follow from the type of a.
    const CFTypeID type = CFGetTypeID(a);
    if (type == CFArrayGetTypeID()) {
        auto x = static_cast<CFArrayRef>(a);
        auto y = static_cast<CFArrayRef>(b);
        if (CFArrayGetCount(x) != CFArrayGetCount(y)) return false;
        for (CFIndex i = 0; i < CFArrayGetCount(x); ++i) {
            if (!sameValue(CFArrayGetValueAtIndex(x, i), CFArrayGetValueAtIndex(y, i))) return false;
        }
        return true;
    }
    if (type == CFDictionaryGetTypeID()) {
        auto x = static_cast<CFDictionaryRef>(a);
        auto y = static_cast<CFDictionaryRef>(b);
        const auto n = static_cast<size_t>(CFDictionaryGetCount(x));
        // With equal counts it is enough to find the keys of x in y: y then has no room for an
        // extra key.
        if (CFDictionaryGetCount(y) != static_cast<CFIndex>(n)) return false;
        std::vector<const void*> keys(n), values(n);
        // The pointers are borrowed from the dictionary, so they are not released here.
        CFDictionaryGetKeysAndValues(x, keys.data(), values.data());
        for (size_t i = 0; i < n; ++i) {
            // Null means that y lacks the key, which counts as a difference.
            const void* other = CFDictionaryGetValue(y, keys[i]);
            if (other == nullptr || !sameValue(values[i], other)) return false;
        }
        return true;
    }
    // Real numbers are compared here and not by CFEqual because of NaN, which is unequal to itself
    // under ==. Integers fall through to CFEqual.
    if (type == CFNumberGetTypeID() && CFNumberIsFloatType(static_cast<CFNumberRef>(a))) {
        double x = 0, y = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(a), kCFNumberDoubleType, &x);
        CFNumberGetValue(static_cast<CFNumberRef>(b), kCFNumberDoubleType, &y);
        return (std::isnan(x) && std::isnan(y)) || x == y;
    }
    return CFEqual(a, b);
}

// A dictionary built from key/value pairs; each value is released after it is added.
class DictBuilder
{
public:
    // The callbacks make the dictionary retain its keys and values and find keys by value. The
    // temporary key in set can therefore go at once, and lookups work with another string of the
    // same text.
    DictBuilder()
        : m_dict(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks))
    {
    }
    // Takes over the caller's reference: after the release the dictionary alone holds a new value.
    // A value that the caller keeps, or a constant, is therefore passed through CFRetain.
    DictBuilder& set(const std::string& key, CFTypeRef value)
    {
        auto k = cfString(key);
        CFDictionarySetValue(m_dict.get(), k.get(), value);
        if (value != nullptr) CFRelease(value);
        return *this;
    }
    // Borrowed: the dictionary goes with the builder, so callers do not release it.
    CFMutableDictionaryRef get() const { return m_dict.get(); }

private:
    auto_cfref<CFMutableDictionaryRef> m_dict;
};

// Returns a reference that the receiver has to release. DictBuilder::set and array do so, which
// lets the calls be nested without named variables; real, text, bytes and array follow the same
// rule.
CFTypeRef number(long long v)
{
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
}
// Stored as a double even when the value is whole, so real(1000) stays a real number.
CFTypeRef real(double v)
{
    return CFNumberCreate(nullptr, kCFNumberDoubleType, &v);
}
CFTypeRef text(const std::string& s)
{
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}
// Uses the size and not a terminator, so zero bytes are kept.
CFTypeRef bytes(const std::string& b)
{
    return CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(b.data()), static_cast<CFIndex>(b.size()));
}
// Takes over the references of its items, as DictBuilder::set does, and returns a new one for the
// array itself.
CFTypeRef array(std::initializer_list<CFTypeRef> items)
{
    // Capacity 0 sets no limit on the number of items.
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFTypeRef item : items) {
        CFArrayAppendValue(a, item);
        CFRelease(item);
    }
    return a;
}

// The property-list DTD, for xmllint to check what is written.
constexpr const char* kPlistDtd = R"dtd(<!ENTITY % plistObject "(array | data | date | dict | real | integer | string | true | false )" >
<!ELEMENT plist %plistObject;>
<!ATTLIST plist version CDATA "1.0" >
<!ELEMENT array (%plistObject;)*>
<!ELEMENT dict (key, %plistObject;)*>
<!ELEMENT key (#PCDATA)>
<!ELEMENT string (#PCDATA)>
<!ELEMENT data (#PCDATA)>
<!ELEMENT date (#PCDATA)>
<!ELEMENT true EMPTY>
<!ELEMENT false EMPTY>
<!ELEMENT real (#PCDATA)>
<!ELEMENT integer (#PCDATA)>
)dtd";

// Gives a test its own folder and a log whose entries it can read back. The logger shares m_store
// with the fixture, so a test calls the code under test and then looks in the store, through
// logged or directly, for the lines that explain a refusal.
class PropertyListFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // folder or a log.
        ASSERT_FALSE(m_dir.Root().empty());
        // Starts at -1, so the 0 checked below has to come from the constructor.
        long rc = -1;
        m_log = std::make_unique<CAppLog>(rc, "vmr_test", new CCaptureLogger(m_store));
        ASSERT_EQ(rc, 0);
    }
    // Ends the log while m_store and m_dir still exist.
    void TearDown() override { m_log.reset(); }

    std::string path(const std::string& name) const { return m_dir.Root() + "/" + name; }
    std::string write(const std::string& name, const std::string& contents) const
    {
        // The stream is a temporary and closes at the end of this statement, so the contents are
        // in the file before its path is returned. An earlier file of that name is replaced.
        std::ofstream(path(name), std::ios::binary | std::ios::trunc) << contents;
        return path(name);
    }
    // xmllint's verdict on a file, against the property-list DTD, without the network.
    bool validPropertyList(const std::string& file) const
    {
        // A local copy of the DTD stands in for the address in the DOCTYPE line, which --nonet
        // keeps xmllint from fetching.
        const std::string dtd = write("plist.dtd", kPlistDtd);
        std::string output;
        return tool_test::runTool({"/usr/bin/xmllint", "--noout", "--nonet", "--dtdvalid", dtd, file}, output);
    }
    // The body has to be equal as a whole, and the importance has to belong to that same entry.
    bool logged(const std::string& text, Logging::DebugImportance importance) const
    {
        for (const auto& e : m_store->Entries()) {
            if (e.importance == importance && e.Body() == text) return true;
        }
        return false;
    }

    TempDir m_dir;
    std::shared_ptr<CCaptureLogger::Store> m_store = std::make_shared<CCaptureLogger::Store>();
    std::unique_ptr<CAppLog> m_log;
};

TEST_F(PropertyListFileTest, WrittenFileIsValidAndReadsBackTheSame)
{
    // Skips the whole test, the reading back included, not just the check by xmllint.
    if (::access("/usr/bin/xmllint", X_OK) != 0) GTEST_SKIP() << "xmllint not installed";
    DictBuilder inner;
    inner.set("empty", text("")).set("nothing", array({}));
    DictBuilder dict;
    // Values that are easily lost on the way: markup characters, a line end of CR and LF, which an
    // XML parser reads as LF alone unless the CR is written as a reference, both ends of the
    // 64-bit range, infinity and NaN. The length 10 for Bytes is given because the text starts
    // with a zero byte. Shared values go through CFRetain since set and array release what they
    // get.
    dict.set("Name", text("Gateway <Ost> & \"Süd\" 'x' \xE2\x82\xAC"))
        .set("Lines", text("one\ttwo\nthree\r\nfour"))
        .set("Zero", number(0))
        .set("Negative", number(-1))
        .set("Largest", number(LLONG_MAX))
        .set("Smallest", number(LLONG_MIN))
        .set("Half", real(0.5))
        .set("Tiny", real(-1.25e-300))
        .set("Infinite", real(-INFINITY))
        .set("NotANumber", real(NAN))
        .set("Yes", CFRetain(kCFBooleanTrue))
        .set("No", CFRetain(kCFBooleanFalse))
        .set("When", CFDateCreate(nullptr, 694346400.0))  // 2023-01-02T10:00:00Z
        .set("Bytes", bytes(std::string("\0\x01\xFF binary", 10)))
        .set("NoBytes", bytes(""))
        .set("List", array({text("a"), number(2), array({CFRetain(kCFBooleanTrue)})}))
        .set("Inner", CFRetain(inner.get()));
    const std::string file = path("settings.plist");
    ASSERT_EQ(CFU::WriteDictionaryToFile(file, dict.get()), 0);
    EXPECT_TRUE(validPropertyList(file));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps the permission and special bits and drops the file type. A new file gets
    // 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    const std::string written = readText(file);
    EXPECT_NE(written.find("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\""), std::string::npos);
    EXPECT_NE(written.find("<date>2023-01-02T10:00:00Z</date>"), std::string::npos);

    CFDictionaryRef read = nullptr;
    ASSERT_EQ(CFU::ParseFileToDict(file, read), 0);
    // Success hands over a reference; held releases it, and read stays usable as long as held
    // lives.
    auto_cfref<CFDictionaryRef> held(read);
    EXPECT_TRUE(sameValue(read, dict.get()));

    // Replacing the file keeps the permission bits it has.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    DictBuilder small;
    small.set("Only", number(1));
    ASSERT_EQ(CFU::WriteDictionaryToFile(file, small.get()), 0);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // 0600 differs from the 0644 of a new file, so this shows that the bits were carried over and
    // not set afresh.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(validPropertyList(file));
}

TEST_F(PropertyListFileTest, DatesKeepWholeSeconds)
{
    DictBuilder dict;
    // Seconds count from the start of 2001 and are rounded down, not toward zero: 694346400.75
    // gives 694346400, but -86400.5 gives -86401, which is 23:59:59 on 30 December 2000.
    dict.set("When", CFDateCreate(nullptr, 694346400.75)).set("Before2001", CFDateCreate(nullptr, -86400.5));
    const std::string file = path("dates.plist");
    ASSERT_EQ(CFU::WriteDictionaryToFile(file, dict.get()), 0);
    CFDictionaryRef read = nullptr;
    ASSERT_EQ(CFU::ParseFileToDict(file, read), 0);
    auto_cfref<CFDictionaryRef> held(read);
    auto key = cfString("When");
    EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(CFDictionaryGetValue(read, key.get()))), 694346400.0);
    auto before = cfString("Before2001");
    EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(CFDictionaryGetValue(read, before.get()))), -86401.0);
    EXPECT_NE(readText(file).find("<date>2000-12-30T23:59:59Z</date>"), std::string::npos);
}

TEST_F(PropertyListFileTest, ValuesAPropertyListCannotCarryAreRefused)
{
    auto_cfref<CFStringRef> keyText = cfString("k");
    // The values are made by functions so that they come into being in the loop, where
    // DictBuilder::set takes over the reference.
    struct Case {
        const char* what;
        std::function<CFTypeRef()> value;
    } cases[] = {
        {"control character", [] { return text("bell \x07"); }},
        {"number as key",
         [] {
             // The value is fine here, but the key is a number, and a property list takes strings
             // as keys.
             CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks);
             auto_cfref<CFTypeRef> k(number(1));
             CFDictionarySetValue(d, k.get(), kCFBooleanTrue);
             return static_cast<CFTypeRef>(d);
         }},
        {"error value",
         [] {
             auto domain = cfString("d");
             return static_cast<CFTypeRef>(CFErrorCreate(nullptr, domain.get(), 1, nullptr));
         }},
        {"too deep",
         [] {
             CFTypeRef v = array({});
             // Starts from one empty array and wraps it MAX_DEPTH times, so MAX_DEPTH + 1 arrays
             // are nested inside the dictionary.
             for (unsigned int i = 0; i < CPropertyList::MAX_DEPTH; ++i) v = array({v});
             return v;
         }},
    };
    for (auto& c : cases) {
        DictBuilder dict;
        dict.set("Value", c.value());
        const std::string file = path("refused.plist");
        EXPECT_EQ(CFU::WriteDictionaryToFile(file, dict.get()), GLOBAL_ERROR_UNEXPECTED) << c.what;
        // A refusal must not leave an empty or half-written file behind.
        EXPECT_FALSE(std::filesystem::exists(file)) << c.what;
    }
    EXPECT_TRUE(logged("CFPropertyListCreateXMLData returned NULL.", Logging::IMPORTANCE_ERROR));

    DictBuilder fine;
    EXPECT_EQ(CFU::WriteDictionaryToFile("", fine.get()), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CFU::WriteDictionaryToFile(path("x.plist"), nullptr), GLOBAL_ERROR_BAD_PARAMETER);
    auto_cfref<CFTypeRef> list(array({}));
    // The cast gets an array past the compiler; the call has to check the type at run time.
    EXPECT_EQ(CFU::WriteDictionaryToFile(path("x.plist"), static_cast<CFDictionaryRef>(list.get())),
              GLOBAL_ERROR_BAD_PARAMETER);
    // The target is never reached through a symbolic link.
    const std::string target = write("target", "keep");
    ASSERT_EQ(::symlink(target.c_str(), path("link.plist").c_str()), 0);
    EXPECT_EQ(CFU::WriteDictionaryToFile(path("link.plist"), fine.get()), GLOBAL_ERROR_UNEXPECTED);
    // The link is refused, not followed, so the file behind it keeps its text.
    EXPECT_EQ(readText(target), "keep");
}

TEST_F(PropertyListFileTest, HandWrittenFileIsRead)
{
    // Uses forms that a program would hardly write but XML allows: a comment, a CDATA section,
    // blanks and a plus sign around a number, an exponent, and base64 split over lines.
    const std::string file = write("hand.plist", R"xml(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<!-- written by hand -->
<plist version="1.0">
<dict>
	<key>Host</key>
	<string><![CDATA[vpn<1>.example]]></string>
	<key>Port</key> <integer> +443 </integer>
	<key>Ratio</key><real>1e3</real>
	<key>Raw</key>
	<data>
	AAEC
	/w==
	</data>
	<key>Flag</key><true/>
	<key>Host</key><string>replaced &amp; kept</string>
</dict>
</plist>
)xml");
    CFDictionaryRef read = nullptr;
    ASSERT_EQ(CFU::ParseFileToDict(file, read), 0);
    auto_cfref<CFDictionaryRef> held(read);
    DictBuilder expected;
    // In the data, AAEC gives the bytes 0, 1 and 2 and /w== gives 255, so the line break between
    // them adds nothing. The ratio 1e3 is 1000.
    expected.set("Host", text("replaced & kept"))  // a repeated key: the last value
        .set("Port", number(443))
        .set("Ratio", real(1000))
        .set("Raw", bytes(std::string("\0\x01\x02\xFF", 4)))
        .set("Flag", CFRetain(kCFBooleanTrue));
    EXPECT_TRUE(sameValue(read, expected.get()));
}

TEST_F(PropertyListFileTest, MalformedFilesAreRefused)
{
    const std::string head = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">";
    auto plist = [&head](const std::string& body) { return head + body + "</plist>"; };
    std::string deep;
    // The bound is inclusive, so there are MAX_DEPTH + 1 arrays, one more than the limit.
    for (unsigned int i = 0; i <= CPropertyList::MAX_DEPTH; ++i) deep += "<array>";
    for (unsigned int i = 0; i <= CPropertyList::MAX_DEPTH; ++i) deep += "</array>";
    // The array and the string are well-formed lists without a dictionary at the root, hence their
    // own log line. The cut-short text keeps 40 characters and so ends inside the opening plist
    // tag, which closes at the 43rd. The large integer is one above LLONG_MAX. The entity is
    // refused although the file declares it.
    struct Case {
        const char* what;
        std::string contents;
        const char* log;  // the line logged, null: "returned with error"
    } cases[] = {
        {"not XML", "just text", nullptr},
        {"cut short", plist("<dict><key>a</key>").substr(0, 40), nullptr},
        {"another root", "<?xml version=\"1.0\"?><dict></dict>", nullptr},
        {"two values", plist("<dict/><dict/>"), nullptr},
        {"no value", plist(""), nullptr},
        {"an array", plist("<array/>"), "Unexpect plist type."},
        {"a string", plist("<string>x</string>"), "Unexpect plist type."},
        {"key without value", plist("<dict><key>a</key></dict>"), nullptr},
        {"value without key", plist("<dict><string>a</string><string>b</string></dict>"), nullptr},
        {"unknown element", plist("<dict><key>a</key><float>1</float></dict>"), nullptr},
        {"text between elements", plist("<dict>x<key>a</key><true/></dict>"), nullptr},
        {"element in a string", plist("<dict><key>a</key><string>x<b/></string></dict>"), nullptr},
        {"integer with letters", plist("<dict><key>a</key><integer>12a</integer></dict>"), nullptr},
        {"integer too large", plist("<dict><key>a</key><integer>9223372036854775808</integer></dict>"), nullptr},
        {"empty integer", plist("<dict><key>a</key><integer/></dict>"), nullptr},
        {"real with two points", plist("<dict><key>a</key><real>1.2.3</real></dict>"), nullptr},
        {"date without zone", plist("<dict><key>a</key><date>2023-01-02T10:00:00</date></dict>"), nullptr},
        {"31 April", plist("<dict><key>a</key><date>2023-04-31T10:00:00Z</date></dict>"), nullptr},
        {"bad base64", plist("<dict><key>a</key><data>A*B=</data></dict>"), nullptr},
        {"text in true", plist("<dict><key>a</key><true>no</true></dict>"), nullptr},
        {"entity reference",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"boom\">]><plist><dict><key>a</key>"
         "<string>&e;</string></dict></plist>",
         nullptr},
        {"too deep", plist("<dict><key>a</key>" + deep + "</dict>"), nullptr},
        {"not UTF-8", plist("<dict><key>a</key><string>\xC3(</string></dict>"), nullptr},
    };
    for (const auto& c : cases) {
        // Drops the lines of the case before, which could otherwise satisfy the search below.
        m_store->Clear();
        const std::string file = write("bad.plist", c.contents);
        // The fixture's address serves as a marker that is not null and that the parser could not
        // produce; it is compared, not used as a dictionary.
        CFDictionaryRef out = reinterpret_cast<CFDictionaryRef>(this);  // untouched on failure
        EXPECT_EQ(CFU::ParseFileToDict(file, out), GLOBAL_ERROR_UNEXPECTED) << c.what;
        EXPECT_EQ(out, reinterpret_cast<CFDictionaryRef>(this)) << c.what;
        bool found = false;
        for (const auto& e : m_store->Entries()) {
            const std::string body = e.Body();
            // Position 0 with rfind tests for a beginning: what follows the prefix differs with
            // the error, so it is not compared.
            found = found || (c.log != nullptr ? body == c.log
                                               : body.rfind("CFPropertyListCreateFromXMLData returned with error: ", 0) == 0);
        }
        EXPECT_TRUE(found) << c.what;
    }
}

TEST_F(PropertyListFileTest, FilesThatCannotBeReadAreRefused)
{
    CFDictionaryRef out = nullptr;
    EXPECT_EQ(CFU::ParseFileToDict("", out), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CFU::ParseFileToDict(path("missing.plist"), out), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(logged("CFURLCreateDataAndPropertiesFromResource returned with error code: " + std::to_string(ENOENT),
                       Logging::IMPORTANCE_ERROR));
    EXPECT_EQ(CFU::ParseFileToDict(m_dir.Root(), out), GLOBAL_ERROR_UNEXPECTED);  // a folder
    // An empty file can be read but has no data, so it is logged as a warning and not as a read
    // error.
    EXPECT_EQ(CFU::ParseFileToDict(write("empty.plist", ""), out), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(logged("Could not get data from plist file.", Logging::IMPORTANCE_WARNING));
    // A valid file just over the size limit is not read.
    std::string big = "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>";
    const std::string tail = "</string></dict></plist>";
    // Fills the text so that the whole file has exactly the limit: the part before it has 54
    // characters and the tail 24, so limit - 78 are added.
    big.append(CFU::MAX_PROPERTY_LIST_FILE_SIZE - big.size() - tail.size(), 'x');
    big += tail;
    ASSERT_EQ(big.size(), CFU::MAX_PROPERTY_LIST_FILE_SIZE);
    ASSERT_EQ(CFU::ParseFileToDict(write("limit.plist", big), out), 0);
    // The file at the limit was read, so out holds a reference to release. Setting it to null lets
    // the last check show that the refused file left it alone.
    CFRelease(out);
    out = nullptr;
    // Inserted before the closing tags, so the file stays valid and its size, one over the limit,
    // is the one reason left to refuse it.
    big.insert(big.size() - tail.size(), "x");
    EXPECT_EQ(CFU::ParseFileToDict(write("over.plist", big), out), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(logged("CFURLCreateDataAndPropertiesFromResource returned with error code: " + std::to_string(EFBIG),
                       Logging::IMPORTANCE_ERROR));
    EXPECT_EQ(out, nullptr);
}

}  // namespace
