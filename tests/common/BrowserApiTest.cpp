// Browser launch through a recording program in place of the URL opener: what is opened,
// with which arguments, and what is refused before anything starts.
#include "common/BrowserApi.h"

#include "common/ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The accepted flag is the answer expected from both the URL check and the launch, so the two
// cannot drift apart unnoticed.
struct UrlCase {
    const char* name;
    const char* url;
    bool accepted;
};

// The scheme matches in either case, but something must follow its two slashes. Blanks, control
// characters and bytes outside ASCII are refused even after a good prefix.
const UrlCase URL_CASES[] = {
    {"https", "https://vpn.example.com/+CSCOE+/saml/sp/login?tgname=a&x=%20y", true},
    {"http", "http://example.com/", true},
    {"schemeInCapitals", "HTTPS://example.com/", true},
    {"file", "file:///etc/passwd", false},
    {"leadingDash", "--https://example.com/", false},
    {"leadingDashOption", "-a", false},
    {"newline", "https://example.com/\nfile:///etc/passwd", false},
    {"carriageReturn", "https://example.com/\r", false},
    {"delete", "https://example.com/\x7f", false},
    {"blank", "https://example.com/ a", false},
    {"nonAscii", "https://ex\xc3\xa4mple.com/", false},
    {"customScheme", "myapp://callback?code=1", false},
    {"javascript", "javascript:alert(1)", false},
    {"noSlashes", "https:example.com", false},
    {"schemeOnly", "https://", false},
    {"empty", "", false},
};

TEST(BrowserApi, OpensOnlyPlainWebUrlsAsOneArgument)
{
    TempDir dir;
    std::string records = dir.Path("records");
    std::filesystem::create_directory(records);
    // Writes its argument count and arguments to a file of its own, which appears whole.
    std::string opener = proctest::WriteScript(
        dir, "opener",
        "out='" + records + "'/$$\nprintf '%s\\n' \"$#\" \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out.rec\"\n");

    size_t accepted = 0;
    for (const UrlCase& c : URL_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrowserApiIsAcceptableUrl(c.url), c.accepted);
        // The launch result does not show that the opener has finished its record, so the records
        // are collected later, by polling.
        long rc = BrowserApiLaunchWith(opener.c_str(), false, "", "text", c.url);
        EXPECT_EQ(rc, c.accepted ? 0 : BROWSER_API_ERROR_BAD_PARAMETER);
        if (c.accepted) ++accepted;
    }
    EXPECT_EQ(BrowserApiLaunchWith(opener.c_str(), false, "", nullptr, nullptr), BROWSER_API_ERROR_BAD_PARAMETER);

    // Only names ending in .rec count. The script writes under .tmp and renames afterwards, so a
    // half-written record is never read.
    auto recorded = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(records)) {
            if (entry.path().extension() == ".rec") found.push_back(TempDir::Read(entry.path().string()));
        }
        return found;
    };
    // Three URLs are accepted, so the wait ends once three records exist. It also ends with more
    // than three, and the full comparison below then fails.
    ASSERT_TRUE(proctest::Eventually([&] { return recorded().size() >= accepted; }));
    std::vector<std::string> got = recorded();
    // Neither the openers' finishing order nor the directory's listing order is fixed, so both
    // sides are sorted before they are compared.
    std::sort(got.begin(), got.end());
    std::vector<std::string> want;
    for (const UrlCase& c : URL_CASES) {
        if (c.accepted) want.push_back(std::string("1\n") + c.url + "\n");
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(BrowserApi, OpenerMustBeAnAbsolutePath)
{
    // The URL is a good one, so the refusal can only come from the opener's bare name.
    EXPECT_EQ(BrowserApiLaunchWith("xdg-open", false, "", nullptr, "https://example.com/"),
              BROWSER_API_ERROR_BAD_PARAMETER);
    // Where long has 64 bits, a code stored as a negative 32-bit value would be sign-extended by
    // this cast and fail to match.
    EXPECT_EQ(static_cast<unsigned long>(BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED), 0xFE10000DUL);
}

}  // namespace
