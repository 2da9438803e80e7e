#include "net/URL.h"

#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* input;
    long rc;
    URL::URL_PROTOCOL protocol;
    const char* host;
    const char* port;
    const char* location;
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << '"' << c.input << '"';
}

class URLParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(URLParse, SplitsIntoFields)
{
    const ParseCase& c = GetParam();
    URL url;
    EXPECT_EQ(url.setURL(c.input), c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(url.m_protocol, c.protocol);
        EXPECT_EQ(url.m_host, c.host);
        EXPECT_EQ(url.m_port, c.port);
        EXPECT_EQ(url.m_location, c.location);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, URLParse,
    ::testing::Values(
        ParseCase{"https://gw", 0, URL::PROTOCOL_HTTPS, "gw", "", ""},
        ParseCase{"http://gw.example.com/", 0, URL::PROTOCOL_HTTP, "gw.example.com", "", "/"},
        ParseCase{"gw:81/a/b?x=1", 0, URL::PROTOCOL_NONE, "gw", "81", "/a/b?x=1"},
        ParseCase{"gw?x=1", 0, URL::PROTOCOL_NONE, "gw", "", ""},
        ParseCase{"https://gw?next=/a/b", 0, URL::PROTOCOL_HTTPS, "gw", "", ""},
        ParseCase{"HTTPS://GW/Path", 0, URL::PROTOCOL_HTTPS, "GW", "", "/Path"},
        ParseCase{"ldap://gw", 0, URL::PROTOCOL_LDAP, "gw", "", ""},
        ParseCase{"ldap://[::1]:81/x", 0, URL::PROTOCOL_LDAP, "::1", "81", "/x"},
        ParseCase{"https://[fe80::1:2]/", 0, URL::PROTOCOL_HTTPS, "fe80::1:2", "", "/"},
        ParseCase{"https://[2001:db8::1]:443", 0, URL::PROTOCOL_HTTPS, "2001:db8::1", "443", ""},
        ParseCase{"1:2:3:4:5:6:7:8", 0, URL::PROTOCOL_NONE, "1:2:3:4:5:6:7:8", "", ""},
        ParseCase{"https://fe80::1/p", 0, URL::PROTOCOL_HTTPS, "fe80::1", "", "/p"},
        ParseCase{"https://::1", 0, URL::PROTOCOL_HTTPS, "::1", "", ""},
        ParseCase{"http://gw:0", 0, URL::PROTOCOL_HTTP, "gw", "0", ""},
        ParseCase{"http://gw:65535/", 0, URL::PROTOCOL_HTTP, "gw", "65535", "/"},
        ParseCase{"http://10.1.2.3:8443/x", 0, URL::PROTOCOL_HTTP, "10.1.2.3", "8443", "/x"},
        ParseCase{"ftp://gw", URL_ERROR_BAD_PROTOCOL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"://gw", URL_ERROR_BAD_PROTOCOL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://?x", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https:///path", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://:443/", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://fe80::1:2/", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://[gw]:443/", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://[::1/", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://x[::1]/", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://[::1]x/", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://[]/", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://gw:/", URL_ERROR_BAD_URL_PORT, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://gw:abc", URL_ERROR_BAD_URL_PORT, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://gw:65536", URL_ERROR_BAD_URL_PORT, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://gw:-1", URL_ERROR_BAD_URL_PORT, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://gw:00", URL_ERROR_BAD_URL_PORT, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://gw:443x", URL_ERROR_BAD_URL_PORT, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://gw:99999999999999999999", URL_ERROR_BAD_URL_PORT, URL::PROTOCOL_UNKNOWN,
                  "", "", ""},
        ParseCase{"https://[::1]:", URL_ERROR_BAD_URL_PORT, URL::PROTOCOL_UNKNOWN, "", "", ""},
        // A user part before the host is refused, with or without a password or a scheme;
        // an "@" in the path or the query is no user part.
        ParseCase{"https://vpn.test@evil.test/", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://user:pass@vpn.test:443/x", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://@vpn.test/", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://[::1]@evil.test/", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"vpn.test@evil.test", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://vpn.test/a@b?c=d@e", 0, URL::PROTOCOL_HTTPS, "vpn.test", "", "/a@b?c=d@e"},
        ParseCase{"https://vpn.test?u=a@b", 0, URL::PROTOCOL_HTTPS, "vpn.test", "", ""},
        // Host texts with a blank or a second colon are no host: two "host:port" texts run
        // together, or an IPv6 literal with a port that lacks its brackets.
        ParseCase{"10.0.0.1:3128 10.0.0.2:8080", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"proxy one:3128", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"https://gw\tx/", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"gw ", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"a:1:2", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"gw.test:443:443", URL_ERROR_BAD_URL, URL::PROTOCOL_UNKNOWN, "", "", ""},
        ParseCase{"[2001:db8::1]:3128", 0, URL::PROTOCOL_NONE, "2001:db8::1", "3128", ""}));

TEST(URL, DefaultAndParsingConstructors)
{
    URL empty;
    EXPECT_EQ(empty.m_protocol, URL::PROTOCOL_UNKNOWN);
    EXPECT_EQ(empty.m_location, "/");
    EXPECT_EQ(empty.getStoredURL(), "");

    long rc = -1;
    URL parsed(rc, "https://gw.example.com:8443/vpn");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(parsed.getStoredURL(), "https://gw.example.com:8443/vpn");
    URL bad(rc, "ftp://gw");
    EXPECT_EQ(rc, URL_ERROR_BAD_PROTOCOL);
}

TEST(URL, RenderingForms)
{
    URL url;
    ASSERT_EQ(url.setURL("https://gw"), 0);
    EXPECT_EQ(url.getURL(URL::PROTOCOL_HTTPS), "https://gw");

    ASSERT_EQ(url.setURL("gw:81/a/b?x=1"), 0);
    EXPECT_EQ(url.getNetworkLocation(), "gw:81/a/b?x=1");
    EXPECT_EQ(url.getURL(URL::PROTOCOL_HTTPS), "https://gw:81/a/b?x=1");
    EXPECT_EQ(url.getHostURL(URL::PROTOCOL_HTTP), "http://gw:81");
    EXPECT_EQ(url.getURL(URL::PROTOCOL_UNKNOWN), "");
    EXPECT_EQ(url.getURL(static_cast<URL::URL_PROTOCOL>(9)), "");

    ASSERT_EQ(url.setURL("HTTPS://GW/Path"), 0);
    EXPECT_EQ(url.getNormalizedStoredURL(), "https://gw/Path");
    EXPECT_EQ(url.getStoredURL(), "https://GW/Path");

    ASSERT_EQ(url.setURL("ldap://gw"), 0);
    EXPECT_EQ(url.getHostAndPort(true), "gw:389");
    EXPECT_EQ(url.getHostAndPort(false), "gw");

    ASSERT_EQ(url.setURL("ldap://[::1]:81/x"), 0);
    EXPECT_EQ(url.getHostFragment(), "[::1]");
    EXPECT_EQ(url.getHostAndPort(true), "[::1]:81");
    EXPECT_EQ(url.getStoredURL(), "ldap://[::1]:81/x");

    ASSERT_EQ(url.setURL("gw"), 0);
    EXPECT_EQ(url.getHostAndPort(true), "gw");  // no scheme, no default port
    url.setPort(443);
    EXPECT_EQ(url.getHostAndPort(false), "gw:443");
}

TEST(URL, LocationOnlyTextsAndResolution)
{
    URL url;
    ASSERT_EQ(url.setURL("https://gw:444/a/b"), 0);
    ASSERT_EQ(url.setURL("/path?q"), 0);
    EXPECT_EQ(url.getStoredURL(), "https://gw:444/path?q");

    url.setLocation("/a/b");
    url.setLocation("c");
    EXPECT_EQ(url.m_location, "/a/c");
    url.setLocation("/root");
    EXPECT_EQ(url.m_location, "/root");
    url.m_location = "noslash";
    url.setLocation("d");
    EXPECT_EQ(url.m_location, "/d");
}

TEST(URL, ClearLeavesNothingToRender)
{
    URL url;
    ASSERT_EQ(url.setURL("https://gw/x"), 0);
    url.clear();
    EXPECT_EQ(url.m_location, "");
    EXPECT_EQ(url.m_protocol, URL::PROTOCOL_UNKNOWN);
    for (auto p : {URL::PROTOCOL_HTTP, URL::PROTOCOL_HTTPS, URL::PROTOCOL_NONE}) {
        EXPECT_EQ(url.getURL(p), "");
        EXPECT_EQ(url.getNormalizedURL(p), "");
    }
    EXPECT_EQ(url.getStoredURL(), "");
}

TEST(URL, EqualityIgnoresHostCaseOnly)
{
    URL a, b;
    ASSERT_EQ(a.setURL("https://GW.example/Path"), 0);
    ASSERT_EQ(b.setURL("https://gw.EXAMPLE/Path"), 0);
    EXPECT_TRUE(a == b);
    ASSERT_EQ(b.setURL("https://gw.example/path"), 0);
    EXPECT_FALSE(a == b);
    ASSERT_EQ(b.setURL("http://gw.example/Path"), 0);
    EXPECT_FALSE(a == b);
    ASSERT_EQ(b.setURL("https://gw.example:443/Path"), 0);
    EXPECT_FALSE(a == b);
    URL c;
    c = a;
    EXPECT_TRUE(c == a);
    c = std::string("https://other");
    EXPECT_EQ(c.m_host, "other");
}

TEST(URL, ProtocolMapping)
{
    EXPECT_EQ(URL::MapStringToProtocol("HTTP://"), URL::PROTOCOL_HTTP);
    EXPECT_EQ(URL::MapStringToProtocol("https://"), URL::PROTOCOL_HTTPS);
    EXPECT_EQ(URL::MapStringToProtocol("LdAp://"), URL::PROTOCOL_LDAP);
    EXPECT_EQ(URL::MapStringToProtocol(""), URL::PROTOCOL_NONE);
    EXPECT_EQ(URL::MapStringToProtocol("https"), URL::PROTOCOL_UNKNOWN);
    EXPECT_EQ(URL::MapProtocolToString(URL::PROTOCOL_LDAP), "ldap://");
    EXPECT_EQ(URL::MapProtocolToString(URL::PROTOCOL_UNKNOWN), "");
    EXPECT_EQ(URL::MapProtocolToString(static_cast<URL::URL_PROTOCOL>(77)), "");
}

// What a log line may show of a URL or of a host as typed: no user part, no query, no
// fragment (any of them may carry a password or a token).
TEST(URL, RedactedTextKeepsNoUserPartQueryOrFragment)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://vpn.test/grp", "https://vpn.test/grp"},
        {"vpn.test", "vpn.test"},
        {"", ""},
        {"https://vpn.test/a?password=s3cret", "https://vpn.test/a"},
        {"https://vpn.test/a#x?y", "https://vpn.test/a"},
        {"https://vpn.test?token=t", "https://vpn.test"},
        {"https://alice:S3cretPw@vpn.test/grp", "https://****@vpn.test/grp"},
        {"https://alice@vpn.test:8443/grp?x=1", "https://****@vpn.test:8443/grp"},
        {"alice:S3cretPw@vpn.test/grp", "****@vpn.test/grp"},
        {"HTTP://a:b@[::1]:81/", "HTTP://****@[::1]:81/"},
        // A password typed with a "/" or an "@" in it: the user part ends at the last "@".
        {"https://alice:pa/ss@vpn.test/grp", "https://****@vpn.test/grp"},
        {"https://alice:p@ss@vpn.test/", "https://****@vpn.test/"},
        // A "?" or "#" in a password, also after a "/" of it: the user part still ends at
        // the last "@".
        {"https://alice:pa?ss@vpn.test/grp", "https://****@vpn.test/grp"},
        {"alice:pa#ss@vpn.test", "****@vpn.test"},
        {"https://alice:Pa/ssWd?Xy@vpn.test/grp", "https://****@vpn.test/grp"},
        {"https://alice:Pa/ssWd#Xy@vpn.test/grp", "https://****@vpn.test/grp"},
        {"alice:Pa/ss?W#d@vpn.test/grp?q=1#f", "****@vpn.test/grp"},
        {"https://alice:a@b/c?d#e@vpn.test?f@g", "https://****@g"},
        // An "@" in a query or fragment cannot be told from one ending such a password: the
        // text before it is hidden as well.
        {"https://idp.test/sso?login_hint=alice@example.test", "https://****@example.test"},
        {"https://vpn.test/grp#alice@example.test", "https://****@example.test"},
        // A scheme after the first "/", or of characters no scheme has, is no scheme.
        {"vpn.test/a://b@c", "****@c"},
        {"a@b://c/d", "****@b://c/d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URL::Redacted(c.in), c.out) << c.in;
    }
}

// A refused URL is logged in its redacted form only.
class URLLogTest : public CapturedLogTest
{
};

TEST_F(URLLogTest, RefusalsLogTheUrlWithoutItsSecrets)
{
    startLog();
    const struct
    {
        const char* text;
        long rc;
        // Lines naming the URL: the refusal's own and the constructor's report.
        size_t lines;
    } refused[] = {
        {"https://a:1:2/p?token=Q-SECRET-1", URL_ERROR_BAD_URL, 2},             // a second port separator
        {"https://gw\tx/p?token=Q-SECRET-2", URL_ERROR_BAD_URL, 2},             // a control character in the host
        {"https://2001:db8::1:5/p?token=Q-SECRET-3", URL_ERROR_BAD_URL, 2},     // an IPv6 host that could end in a port
        {"https://[2001:db8::zz]/p?token=Q-SECRET-4#f", URL_ERROR_BAD_URL, 2},  // no IPv6 address between the brackets
        {"https://alice:Q-SECRET-5@vpn.test/grp", URL_ERROR_BAD_URL, 1},        // a user part
        {"https://alice:Q-SECRET-6@vpn.test:99999/grp", URL_ERROR_BAD_URL, 1},
        {"https://vpn.test:99999/grp?token=Q-SECRET-7", URL_ERROR_BAD_URL_PORT, 1},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        const std::string shown = URL::Redacted(c.text);
        const size_t before = countLogged(shown);
        long rc = 0;
        URL url(rc, c.text);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(countLogged(shown) - before, c.lines);
    }
    for (const auto& entry : entries()) EXPECT_EQ(entry.text.find("Q-SECRET"), std::string::npos) << entry.text;
}

TEST(URL, PortRule)
{
    for (const char* ok : {"0", "1", "80", "0443", "65535"}) {
        EXPECT_TRUE(URL::isValidPort(ok)) << ok;
    }
    for (const char* bad : {"", "00", "65536", "-1", "+80", " 80", "80 ", "8o", "123456"}) {
        EXPECT_FALSE(URL::isValidPort(bad)) << bad;
    }
}

}  // namespace
