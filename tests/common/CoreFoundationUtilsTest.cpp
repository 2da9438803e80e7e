// Conversions between the CoreFoundation-style values and native types, the reference
// holder, and the server-field parser.
#include <gtest/gtest.h>

#include <cstring>
#include <netinet/in.h>

#include "common/CoreFoundationUtils.h"
#include "common/StatusCodes.h"

namespace {

using CFU = CoreFoundationUtils;

TEST(CoreFoundationUtilsTest, StringRoundTripTable)
{
    struct Case {
        std::string in;
        long rc;
        std::string out;
    } cases[] = {
        {"plain", 0, "plain"},
        {"", 0, ""},
        {"Verbindung über \xE2\x82\xAC", 0, "Verbindung über \xE2\x82\xAC"},
        {std::string("cut\0here", 8), 0, "cut"},          // taken up to the first NUL
        {"bad \xC3(", GLOBAL_ERROR_UNEXPECTED, ""},        // not UTF-8: no string
        {"overlong \xC0\xAF", GLOBAL_ERROR_UNEXPECTED, ""},
    };
    for (const auto& c : cases) {
        CFStringRef s = nullptr;
        EXPECT_EQ(CFU::STDStringToCFString(c.in, s), c.rc);
        auto_cfref<CFStringRef> held(s);
        if (c.rc != 0) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        std::string out = "stale";
        EXPECT_EQ(CFU::ConvertCFTypeToNativeType(s, out), 0);
        EXPECT_EQ(out, c.out);
    }
    std::string out = "stale";
    EXPECT_EQ(CFU::CFStringToSTDString(nullptr, out, 10), 0);
    EXPECT_EQ(out, "");
}

TEST(CoreFoundationUtilsTest, StringWithoutDirectBytesNeedsRoom)
{
    // UTF-16 held: converted through the buffer. 515 x U+00E9 = 1030 UTF-8 bytes.
    std::vector<UniChar> units(515, 0x00E9);
    auto_cfref<CFStringRef> s(CFStringCreateWithCharacters(nullptr, units.data(), static_cast<CFIndex>(units.size())));
    ASSERT_TRUE(s);
    EXPECT_EQ(CFStringGetCStringPtr(s.get(), kCFStringEncodingUTF8), nullptr);
    std::string out = "stale";
    EXPECT_EQ(CFU::CFStringToSTDString(s.get(), out, 1024), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(out, "");
    EXPECT_EQ(CFU::CFStringToSTDString(s.get()), "");
    EXPECT_EQ(CFU::CFStringToSTDString(s.get(), out, 1031), 0);
    EXPECT_EQ(out.size(), 1030u);
    const UniChar lone[] = {'a', 0xD800};
    auto_cfref<CFStringRef> broken(CFStringCreateWithCharacters(nullptr, lone, 2));
    EXPECT_EQ(CFU::CFStringToSTDString(broken.get(), out, 100), GLOBAL_ERROR_UNEXPECTED);
}

TEST(CoreFoundationUtilsTest, NumberTable)
{
    for (unsigned int v : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        CFNumberRef n = nullptr;
        ASSERT_EQ(CFU::ConvertNativeTypeToCFType(v, n), 0);
        auto_cfref<CFNumberRef> held(n);
        unsigned int back = 1;
        EXPECT_EQ(CFU::CFNumberToUnsignedInt(n, back), 0);
        EXPECT_EQ(back, v);
    }
    for (unsigned long v : {0ul, 42ul, 0xFFFFFFFFFFFFFFFFul}) {
        CFNumberRef n = nullptr;
        ASSERT_EQ(CFU::UnsignedLongToCFNumber(v, n), 0);
        auto_cfref<CFNumberRef> held(n);
        unsigned long back = 1;
        EXPECT_EQ(CFU::ConvertCFTypeToNativeType(n, back), 0);
        EXPECT_EQ(back, v);
    }
    // A long that does not fit an int is reported, with the truncated value stored.
    long big = 0x100000005L;
    auto_cfref<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberLongType, &big));
    unsigned int out = 9;
    EXPECT_EQ(CFU::CFNumberToUnsignedInt(n.get(), out), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(out, 5u);
    EXPECT_EQ(CFU::CFNumberToUnsignedInt(nullptr, out), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(out, 0u);
}

TEST(CoreFoundationUtilsTest, DataTable)
{
    struct Case {
        size_t length;
        long toVector, toSockaddr, toSocket;
    } cases[] = {
        {1, 0, 0, GLOBAL_ERROR_BAD_PARAMETER},
        {3, 0, 0, GLOBAL_ERROR_BAD_PARAMETER},
        {4, 0, 0, 0},
        {8, 0, 0, GLOBAL_ERROR_BAD_PARAMETER},
        {16, 0, 0, GLOBAL_ERROR_BAD_PARAMETER},
        {128, 0, 0, GLOBAL_ERROR_BAD_PARAMETER},
        {129, 0, GLOBAL_ERROR_BAD_PARAMETER, GLOBAL_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes(c.length);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i + 1);
        CFDataRef d = nullptr;
        ASSERT_EQ(CFU::ConvertNativeTypeToCFType(bytes, d), 0);
        auto_cfref<CFDataRef> held(d);
        std::vector<unsigned char> back;
        EXPECT_EQ(CFU::CFDataToVector(d, back), c.toVector);
        EXPECT_EQ(back, bytes);
        sockaddr_storage ss;
        std::memset(&ss, 0xEE, sizeof ss);
        EXPECT_EQ(CFU::CFDataToSockaddr(d, ss), c.toSockaddr) << c.length;
        if (c.toSockaddr == 0) {
            EXPECT_EQ(std::memcmp(&ss, bytes.data(), c.length), 0);
            if (c.length < sizeof ss) {
                EXPECT_EQ(reinterpret_cast<unsigned char*>(&ss)[c.length], 0xEE);
            }
        }
        int sock = -7;
        EXPECT_EQ(CFU::CFDataToSocket(d, sock), c.toSocket) << c.length;
    }
    CFDataRef d = nullptr;
    EXPECT_EQ(CFU::VectorToCFData({}, d), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(d, nullptr);
    std::vector<unsigned char> v;
    EXPECT_EQ(CFU::CFDataToVector(nullptr, v), GLOBAL_ERROR_BAD_PARAMETER);

    ASSERT_EQ(CFU::SocketToCFData(0x01020304, d), 0);
    auto_cfref<CFDataRef> socketData(d);
    int sock = 0;
    EXPECT_EQ(CFU::ConvertCFTypeToNativeType(d, sock), 0);
    EXPECT_EQ(sock, 0x01020304);

    sockaddr sa{};
    sa.sa_family = AF_INET;
    ASSERT_EQ(CFU::SockaddrToCFData(sa, d), 0);
    auto_cfref<CFDataRef> addressData(d);
    EXPECT_EQ(CFDataGetLength(d), 16);
}

TEST(CoreFoundationUtilsTest, ArrayFromStringList)
{
    auto_cfref<CFMutableArrayRef> array;
    EXPECT_EQ(CFU::CFArrayCreateWithSTDStringList({}, array), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_FALSE(array);
    ASSERT_EQ(CFU::CFArrayCreateWithSTDStringList({"a", "b", "c"}, array), 0);
    ASSERT_EQ(CFArrayGetCount(array.get()), 3);
    EXPECT_EQ(CFU::CFStringToSTDString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array.get(), 2))), "c");
    EXPECT_EQ(CFArrayGetValueAtIndex(array.get(), 3), nullptr);
    // A string that is not UTF-8 stops the fill; what came before stays.
    EXPECT_EQ(CFU::CFArrayCreateWithSTDStringList({"x", "bad \xFF", "y"}, array), GLOBAL_ERROR_MEMALLOC_FAILED);
    EXPECT_EQ(CFArrayGetCount(array.get()), 1);
}

TEST(CoreFoundationUtilsTest, DictionaryHoldsItsValues)
{
    auto_cfref<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                      &kCFTypeDictionaryValueCallBacks));
    CFStringRef key = nullptr, value = nullptr, sameKey = nullptr;
    ASSERT_EQ(CFU::STDStringToCFString("host", key), 0);
    ASSERT_EQ(CFU::STDStringToCFString("gw.example", value), 0);
    ASSERT_EQ(CFU::STDStringToCFString("host", sameKey), 0);
    CFDictionarySetValue(dict.get(), key, value);
    CFRelease(key);
    CFRelease(value);  // the dictionary keeps its own references
    EXPECT_EQ(CFDictionaryGetCount(dict.get()), 1);
    EXPECT_EQ(CFU::CFStringToSTDString(static_cast<CFStringRef>(CFDictionaryGetValue(dict.get(), sameKey))), "gw.example");
    CFDictionaryRemoveValue(dict.get(), sameKey);
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), sameKey), nullptr);
    CFRelease(sameKey);
}

TEST(CoreFoundationUtilsTest, ErrorToString)
{
    auto_cfref<CFStringRef> domain(CFStringCreateWithCString(nullptr, "NSOSStatusErrorDomain", kCFStringEncodingUTF8));
    auto_cfref<CFStringRef> text(CFStringCreateWithCString(nullptr, "bad parameter", kCFStringEncodingUTF8));
    auto_cfref<CFErrorRef> error(CFErrorCreate(nullptr, domain.get(), -50, text.get()));
    EXPECT_EQ(CFU::CFErrorToString(error.get()),
              "Error occurred. Domain: NSOSStatusErrorDomain Code: 0xffffffffffffffceDescription: bad parameter");
    EXPECT_EQ(CFU::CFErrorToString(nullptr), "");
}

TEST(CoreFoundationUtilsTest, ServerFieldTable)
{
    struct Case {
        const char* field;
        long rc;
        const char* host;
        const char* user;
        const char* password;
    } cases[] = {
        {"ipsec://alice:s3cret@gw.example", 0, "gw.example", "alice", "s3cret"},
        {"ipsec://alice@gw.example", 0, "gw.example", "alice", "untouched"},
        {"ipsec://gw.example", 0, "gw.example", "untouched", "untouched"},
        {"prefix ipsec://a:b:c@h@x", 0, "h@x", "a", "b:c"},
        {"https://gw.example", GLOBAL_ERROR_UNEXPECTED, "untouched", "untouched", "untouched"},
        {"ipsec:/", GLOBAL_ERROR_UNEXPECTED, "untouched", "untouched", "untouched"},
    };
    for (const auto& c : cases) {
        auto_cfref<CFStringRef> field(CFStringCreateWithCString(nullptr, c.field, kCFStringEncodingUTF8));
        std::string host = "untouched", user = "untouched", password = "untouched";
        EXPECT_EQ(CFU::ParseIPCUConfigurationServerAddressField(field.get(), host, user, password), c.rc) << c.field;
        EXPECT_EQ(host, c.host) << c.field;
        EXPECT_EQ(user, c.user) << c.field;
        EXPECT_EQ(password, c.password) << c.field;
    }
}

TEST(CoreFoundationUtilsTest, FileExists)
{
    bool exists = true;
    EXPECT_EQ(CFU::FileExistsAtPath("/nonexistent/file", exists), 0);
    EXPECT_FALSE(exists);
    EXPECT_EQ(CFU::FileExistsAtPath("/", exists), 0);
    EXPECT_TRUE(exists);
    EXPECT_EQ(CFU::FileExistsAtPath("", exists), GLOBAL_ERROR_BAD_PARAMETER);
}

TEST(AutoCfRefTest, ReleasesOnResetAndMove)
{
    CFStringRef s = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8);
    CFRetain(s);  // our own reference to watch the object survive the holder
    {
        auto_cfref<CFStringRef> a(s);
        auto_cfref<CFStringRef> b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), s);
    }
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(s), "x");
    CFRelease(s);  // last reference; LeakSanitizer checks nothing is left
}

}  // namespace
