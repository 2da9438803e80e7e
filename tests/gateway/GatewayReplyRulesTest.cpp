// What the dialogue reads out of a gateway's reply before any request is made from it:
// cookies by name, the group-URL cookie, redirect targets and the captive-portal test,
// the User-Agent texts and the dialogue's status names.
#include "gateway/CHttpHeaderResponse.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/GatewayCookie.h"
#include "gateway/GatewayRedirect.h"
#include "gateway/QPUserAgent.h"

#include "common/LogTestSupport.h"
#include "common/StatusNamesTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a parsed response head that carries one Set-Cookie field per entry, in the order given,
// so a row can test which of several fields wins. The status line and the version field are the
// same in each head, and the blank line that ends the fields is added only at the parse. A head
// that fails to parse is reported with EXPECT_TRUE, since gtest's ASSERT macros cannot be used in
// a function that returns a value.
CHttpHeaderResponse headWithCookies(const std::vector<std::string>& cookies)
{
    std::string text = "HTTP/1.1 200 OK\r\nX-Lumivance-Version: 1\r\n";
    for (const std::string& cookie : cookies) {
        text += "Set-Cookie: " + cookie + "\r\n";
    }
    CHttpHeaderResponse head;
    EXPECT_TRUE(head.set(text + "\r\n"));
    return head;
}

// One row: the Set-Cookie values of a reply, the cookie looked for and the expected outcome. The
// value column counts only when found is true; in the other rows it is a filler, because the
// output must then keep its old text.
struct SetCookieCase {
    const char* name;
    std::vector<std::string> setCookies;
    GatewayCookie::CookieType type;
    bool found;
    const char* value;
};

TEST(GatewayCookie, FindsEachCookieByItsExactName)
{
    // The rows fix how a field is read. Only the pair before the first semicolon is a cookie, so
    // "other=1; sarnelt=abc" holds no session. The pair is split at its first equals sign, so
    // "sarnelt=a=b" gives "a=b". Among several fields the last non-empty value wins: "a" then "b"
    // gives "b", but "a" then an empty one still gives "a".
    const SetCookieCase cases[] = {
        {"session with attributes", {"sarnelt=abc; path=/; secure"}, GatewayCookie::SESSION, true, "abc"},
        {"empty session value", {"sarnelt=; path=/"}, GatewayCookie::SESSION, false, ""},
        {"last of two wins", {"sarnelt=a", "sarnelt=b"}, GatewayCookie::SESSION, true, "b"},
        {"empty later value keeps the earlier", {"sarnelt=a", "sarnelt="}, GatewayCookie::SESSION, true, "a"},
        {"config is not the session", {"sarneltc=x"}, GatewayCookie::SESSION, false, ""},
        {"session is not the config", {"sarnelt=y"}, GatewayCookie::CONFIG, false, ""},
        {"config", {"sarnelt=y; secure", "sarneltc=bu:/CACHE/&iu:1; path=/"}, GatewayCookie::CONFIG, true,
         "bu:/CACHE/&iu:1"},
        {"blanks around the pair", {"  sarnelt=v2 ; secure"}, GatewayCookie::SESSION, true, "v2"},
        {"value keeps its own =", {"sarnelt=a=b"}, GatewayCookie::SESSION, true, "a=b"},
        {"client certificate failed", {"ClientCertAuthFailed=1"}, GatewayCookie::CLIENT_CERT_FAILED, true, "1"},
        {"longer name is another cookie", {"ClientCertAuthFailedX=1"}, GatewayCookie::CLIENT_CERT_FAILED, false, ""},
        {"an attribute is no cookie", {"other=1; sarnelt=abc"}, GatewayCookie::SESSION, false, ""},
        {"names are case-sensitive", {"SARNELT=abc"}, GatewayCookie::SESSION, false, ""},
        {"no Set-Cookie", {}, GatewayCookie::SESSION, false, ""},
    };
    for (const SetCookieCase& c : cases) {
        const CHttpHeaderResponse head = headWithCookies(c.setCookies);
        // Preset to a text that no row expects as a value, so a lookup that fails but still clears
        // or overwrites the caller's string is caught below.
        std::string value = "unchanged";
        EXPECT_EQ(GatewayCookie::Find(head, c.type, value), c.found) << c.name;
        EXPECT_EQ(value, c.found ? std::string(c.value) : std::string("unchanged")) << c.name;
    }
}

// Unlike the lookup by type, this one hands back the field's full text and not just a value.
TEST(GatewayCookie, GroupURLCookieIsTheWholeLastFieldCarryingTg0)
{
    std::string cookie;
    EXPECT_FALSE(GatewayCookie::FindGroupURLCookie(headWithCookies({"sarnelt=a"}), cookie));
    EXPECT_TRUE(cookie.empty());
    // Two of the three fields carry "tg=0", and the later one is expected. Its "tg=0YmFy" stands
    // behind "grp=1; ", so the search is not limited to the first pair of a field, and the text in
    // front of the match is returned with it.
    EXPECT_TRUE(GatewayCookie::FindGroupURLCookie(
        headWithCookies({"tg=0Zm9v; path=/; secure", "x=1", "grp=1; tg=0YmFy"}), cookie));
    EXPECT_EQ(cookie, "grp=1; tg=0YmFy");
}

// One redirect: the URL the request went to, the Location text that came back and the code Resolve
// must return. The target is compared only in rows whose rc is 0.
struct LocationCase {
    const char* current;
    const char* location;
    long rc;
    const char* target;  // rendered for https; empty when not followed
};

TEST(GatewayRedirect, LocationsResolveAgainstTheCurrentURLAndOnlyHttpsIsFollowed)
{
    const LocationCase cases[] = {
        {"https://vpn.test/", "https://other.test/g", 0, "https://other.test/g"},
        {"https://vpn.test/", "HTTPS://Other.test:8443/g?a=b", 0, "https://Other.test:8443/g?a=b"},
        {"https://vpn.test:4443/a/b?q=1", "/next?x=1", 0, "https://vpn.test:4443/next?x=1"},
        {"https://vpn.test/a/b?q=1", "c/d", 0, "https://vpn.test/a/c/d"},
        {"https://vpn.test/a/b?q=1", "?z=2", 0, "https://vpn.test/a/b?z=2"},
        {"https://vpn.test/a", "//other.test/x", 0, "https://other.test/x"},
        {"https://vpn.test/a", "https://other.test", 0, "https://other.test/"},
        {"https://vpn.test/a", "/p#frag", 0, "https://vpn.test/p"},
        // A plain-http scheme is a captive portal; "http://" inside a query is not.
        {"https://vpn.test/", "http://portal.test/login", CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT, ""},
        {"https://vpn.test/", "HTTP://portal.test/", CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT, ""},
        {"https://vpn.test/", "/login?next=http://vpn.test/", 0, "https://vpn.test/login?next=http://vpn.test/"},
        {"https://vpn.test/", "https://vpn.test/r?u=http://x/", 0, "https://vpn.test/r?u=http://x/"},
        // Nothing else is followed.
        {"https://vpn.test/", "", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, ""},
        {"https://vpn.test/", "ftp://files.test/x", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, ""},
        {"https://vpn.test/", "javascript:alert(1)", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, ""},
        {"https://vpn.test/", "https:/no-host", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, ""},
        {"https://vpn.test/", "https://", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, ""},
        {"https://vpn.test/", "https://bad host/", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, ""},
        {"https://vpn.test/", "/a\r\nX-Injected: 1", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, ""},
        {"https://vpn.test/", "https://vpn.test:99999/", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, ""},
        // A user part is never read as the host, nor followed to the host behind it.
        {"https://vpn.test/", "https://vpn.test@evil.test/", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, ""},
        {"https://vpn.test/", "https://u:p@evil.test/", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, ""},
        {"https://vpn.test/", "//vpn.test@evil.test/x", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, ""},
        {"https://vpn.test/", "http://vpn.test@portal.test/", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, ""},
        {"https://vpn.test/", "/next@step?a=b@c", 0, "https://vpn.test/next@step?a=b@c"},
        {"", "/relative", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, ""},
    };
    for (const LocationCase& c : cases) {
        URL current;
        // An empty current text leaves the URL as constructed, which gives the "/relative" row no
        // host to resolve against. For the other rows a base that cannot be parsed ends the test,
        // since its result would mean nothing.
        if (*c.current != '\0') {
            ASSERT_EQ(current.setURL(c.current), 0) << c.current;
        }
        URL target;
        // The code is compared in each row, so a captive portal and a target that is merely not
        // followed must stay distinct results.
        EXPECT_EQ(GatewayRedirect::Resolve(current, c.location, target), c.rc) << c.location;
        if (c.rc == 0) {
            EXPECT_EQ(target.getURL(URL::PROTOCOL_HTTPS), c.target) << c.location;
        }
    }
}

TEST(GatewayRedirect, TheSameHostIsTheSameSchemeNameAndPort)
{
    const struct
    {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"https://vpn.test/", "https://vpn.test/other?x=1", true},
        {"https://vpn.test/", "https://VPN.Test/", true},
        {"https://vpn.test/", "https://vpn.test:443/", true},
        {"https://vpn.test:8443/", "https://vpn.test:08443/a", true},
        {"vpn.test", "https://vpn.test/", true},  // no scheme: the dialogue's https
        {"https://vpn.test/", "https://vpn.test:8443/", false},
        {"https://vpn.test:4443/", "https://vpn.test:4444/", false},
        {"https://vpn.test/", "http://vpn.test/", false},
        {"https://vpn.test/", "http://vpn.test:443/", false},
        {"https://vpn.test/", "https://other.test/", false},
        {"https://vpn.test/", "https://vpn.test.other.test/", false},
        {"https://[::1]/", "https://[::1]:443/", true},
        {"https://[::1]/", "https://[::1]:8443/", false},
    };
    for (const auto& c : cases) {
        URL a;
        URL b;
        ASSERT_EQ(a.setURL(c.a), 0) << c.a;
        ASSERT_EQ(b.setURL(c.b), 0) << c.b;
        EXPECT_EQ(GatewayRedirect::SameHost(a, b), c.same) << c.a << " " << c.b;
        // Asked in both orders, because the answer must not depend on which URL is the current one
        // and which the target.
        EXPECT_EQ(GatewayRedirect::SameHost(b, a), c.same) << c.b << " " << c.a;
    }
}

TEST(GatewayCookie, NoCookieValueReachesALogLine)
{
    // In libcurl's reports each value is replaced and the rest of the line stays; a value whose
    // closing quote is missing is masked to the end and gets a quote. In header lines everything
    // after the name goes, attributes included, while the line end is kept. "COOKIE:sarnelt=TOK"
    // shows that the name keeps its case and that a blank is put after the colon.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        // libcurl's report of each cookie it stores.
        {"Added cookie sarnelt=\"TOK-1@F00D\" for domain vpn.test, path /, expire 0\n",
         "Added cookie sarnelt=\"****\" for domain vpn.test, path /, expire 0\n"},
        {"Replaced cookie sarneltc=\"bu:/CACHE/&iu:1\" for domain vpn.test, path /, expire 0",
         "Replaced cookie sarneltc=\"****\" for domain vpn.test, path /, expire 0"},
        {"Added cookie tg=0RW1w; x=\"unterminated", "Added cookie tg=****; x=\"****\""},
        // Header lines, whatever their case, keep their name only.
        {"Set-Cookie: sarnelt=TOK; path=/; secure\r\n", "Set-Cookie: ****\r\n"},
        {"HTTP/1.1 200 OK\r\nset-cookie: a=1\r\nCookie: sarnelt=TOK; b=2\r\nX-Other: v=1\r\n",
         "HTTP/1.1 200 OK\r\nset-cookie: ****\r\nCookie: ****\r\nX-Other: v=1\r\n"},
        {"COOKIE:sarnelt=TOK", "COOKIE: ****"},
        // Lines about anything else stay as they are.
        {"Connected to vpn.test (127.0.0.1) port 443 (#0)\n", "Connected to vpn.test (127.0.0.1) port 443 (#0)\n"},
        {"ALPN: server accepted http/1.1", "ALPN: server accepted http/1.1"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GatewayCookie::MaskForLog(c.in), c.out) << c.in;
    }
}

// The texts are compared whole. Three of them contain the version number, so a change of version
// in the generated text has to be followed here.
TEST(QPUserAgent, EachFormatGivesItsText)
{
    EXPECT_EQ(QPUserAgent::GenerateUserAgent(QP_USERAGENT_VPN_CLIENT), "Quellaport Darwin_i386 5.1.0.136");
    EXPECT_EQ(QPUserAgent::GenerateUserAgent(QP_USERAGENT_MAC_AGENT), "Vexlo Quellaport VPN Agent for Mac OS X");
    EXPECT_EQ(QPUserAgent::GenerateUserAgent(QP_USERAGENT_DOWNLOADER), "Quellaport Downloader Darwin_i386 5.1.0.136");
    EXPECT_EQ(QPUserAgent::GenerateUserAgent(QP_USERAGENT_SSO_BROWSER), "Quellaport/5.1.0.136 (mac-intel)");
    // The cast makes a format that none of the calls above uses; it must give the fixed fallback
    // text, not an empty string.
    EXPECT_EQ(QPUserAgent::GenerateUserAgent(static_cast<QP_USERAGENT_FORMAT>(7)), "Unknown Quellaport UserAgent");
}

using ConnectIfcStatusNames = StatusNamesTest;

TEST_F(ConnectIfcStatusNames, EachDialogueCodeIsLoggedWithItsOwnName)
{
    // Only the codes listed here have their names checked, so a new dialogue code needs its own
    // row.
    expectOwnNames({
        GENERIC_STATUS_NAMES(CONNECTIFC, 0x36),
        STATUS_NAME(CONNECTIFC_ERROR_TRANSPORT_INIT),
        STATUS_NAME(CONNECTIFC_ERROR_NEED_CONFIG_COOKIE),
        STATUS_NAME(CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND),
        STATUS_NAME(CONNECTIFC_ERROR_NEED_PVH_DATA),
        STATUS_NAME(CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED),
        STATUS_NAME(CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED),
        STATUS_NAME(CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT),
        STATUS_NAME(CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA),
        STATUS_NAME(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT),
        STATUS_NAME(CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED),
        STATUS_NAME(CONNECTIFC_ERROR_UNKNOWN),
    });
}

}  // namespace
