// HTTP response heads: status line, fields, status classes, cookies, Location, proxy
// challenges, content types and the gateway's own headers.
#include "gateway/CHttpHeaderResponse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>

namespace {

using Strings = std::list<std::string>;

// Joins the lines with the given line end.
std::string httpHead(const Strings& lines, const std::string& eol)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + eol;
    }
    // The extra line end makes the blank line that closes a head.
    return text + eol;
}

}  // namespace

TEST(CHttpHeaderResponse, CrlfAndLfHeadsParseAlike)
{
    // The cookie field is spelled in three ways to show that field names ignore case and that
    // repeated fields are collected in order.
    const Strings lines{"HTTP/1.1 302 Found", "Location: https://gw.example.com:8443/next",
                        "Set-Cookie: a=1; Secure", "set-cookie:  b=2 ", "SET-COOKIE: c=3",
                        "Content-Type: text/html; charset=utf-8", "X-Custom:\tvalue with tab"};
    for (const char* eol : {"\r\n", "\n"}) {
        CHttpHeaderResponse response;
        // The message gives the size of the line end, 2 or 1, because the characters themselves
        // would not be readable in the output.
        ASSERT_TRUE(response.set(httpHead(lines, eol))) << "eol size " << strlen(eol);
        // Returns the part of the first word before the slash, without the number 1.1.
        EXPECT_EQ(response.getVersion(), "HTTP");
        EXPECT_EQ(response.getResponseCode(), "302");
        EXPECT_TRUE(response.isRedirect());
        EXPECT_TRUE(response.isRedirectFound());
        EXPECT_FALSE(response.isOk());
        // The colons of the port stay in the value.
        EXPECT_EQ(response.getLocation(), "https://gw.example.com:8443/next");
        EXPECT_EQ(response.getCookieCount(), 3u);
        EXPECT_EQ(response.getCookies(), (Strings{"a=1; Secure", "b=2", "c=3"}));
        // Blanks around a value are trimmed, as in "  b=2 ", but a leading tab is kept.
        EXPECT_EQ(response.getUniqueGenericFieldValue("x-custom"), "\tvalue with tab");
        EXPECT_TRUE(response.isContentTypeText());
        EXPECT_TRUE(response.isContentTypeHTML());
        EXPECT_FALSE(response.isContentTypeXML());
    }
}

TEST(CHttpHeaderResponse, TwoLocationsGiveNoUniqueTarget)
{
    CHttpHeaderResponse response;
    ASSERT_TRUE(response.set("HTTP/1.1 301 Moved\nLocation: /a\nlocation: /b\n"));
    // The single-value lookup gives an empty text when a field occurs twice, instead of choosing
    // one. Both targets can still be read through getFieldValues.
    EXPECT_EQ(response.getLocation(), "");
    EXPECT_EQ(response.getFieldCount("LOCATION"), 2u);
    EXPECT_EQ(response.getFieldValues("Location"), (Strings{"/a", "/b"}));
}

TEST(CHttpHeaderResponse, StatusLinesThatFailKeepThePreviousHead)
{
    struct Case {
        const char* line;
        bool accepted;
        const char* code;
    };
    // Blanks around the whole line are trimmed, but inside it one blank separates the words. A
    // second blank before 200 therefore leaves no code where one is expected, and the line is
    // refused.
    const Case cases[] = {
        {"HTTP/1.1 200 OK", true, "200"},
        {"HTTP/1.0 204", true, "204"},          // no reason phrase
        {"  HTTP/1.1 404 Not Found  ", true, "404"},
        {"HTTP/1.1", false, ""},                // version word only
        {"HTTP/1.1  200 OK", false, ""},        // two blanks before the code
        {"/1.1 200 OK", false, ""},             // first word begins with a slash
        {"", false, ""},
    };
    for (const Case& c : cases) {
        CHttpHeaderResponse response;
        // Loads a valid head first, so that a refused one can be told apart from one that cleared
        // the object.
        ASSERT_TRUE(response.set("HTTP/1.1 500 Error\nServer: before\n"));
        // The empty case has to stay a wholly empty text; with the Server line added it would test
        // a head whose first line is blank.
        const std::string text = std::string(c.line).empty() ? "" : std::string(c.line) + "\r\nServer: after\r\n";
        EXPECT_EQ(response.set(text), c.accepted) << c.line;
        if (c.accepted) {
            EXPECT_EQ(response.getResponseCode(), c.code) << c.line;
            // Also proves that the old fields were dropped: with "before" still stored, the name
            // would occur twice and this lookup would give an empty text.
            EXPECT_EQ(response.getUniqueGenericFieldValue("Server"), "after");
        } else {
            EXPECT_EQ(response.getResponseCode(), "500") << c.line;
            EXPECT_EQ(response.getUniqueGenericFieldValue("Server"), "before") << c.line;
        }
    }
}

TEST(CHttpHeaderResponse, StatusLineOnlyLeavesNoFields)
{
    CHttpHeaderResponse response;
    ASSERT_TRUE(response.set("HTTP/1.1 200 OK\r\n\r\n"));
    // empty() speaks only of the fields, so it is true even though a status line was stored.
    EXPECT_TRUE(response.empty());
    EXPECT_TRUE(response.isOk());
}

TEST(CHttpHeaderResponse, WildcardPatternsMatchByLengthAndLowerX)
{
    struct Case {
        const char* code;
        const char* pattern;
        bool match;
    };
    // A lower-case x lets another digit stand in its place, so 307 fits 3xx, while a capital X
    // does not. Lengths must agree, which refuses both 3000 and 30. The empty pattern follows the
    // same rule and fits only an empty code.
    const Case cases[] = {
        {"307", "3xx", true}, {"3000", "3xx", false}, {"30", "3xx", false}, {"307", "3XX", false},
        {"404", "4x4", true}, {"200", "", false},
    };
    for (const Case& c : cases) {
        CHttpHeaderResponse response;
        // Sets the code directly, so lengths can be tried without a status line to parse.
        response.setResponseCode(c.code);
        EXPECT_EQ(response.isResponseCode(c.pattern), c.match) << c.code << " " << c.pattern;
    }
    CHttpHeaderResponse empty;
    EXPECT_TRUE(empty.isResponseCode(""));
}

TEST(CHttpHeaderResponse, ProxyChallengesOnlyForA407)
{
    // The same two challenges go under a 407 and a 401, so the status code alone explains the
    // different answers.
    const std::string fields =
        "Proxy-Authenticate: Basic realm=\"Corp Proxy\",charset=\"UTF-8\"\r\n"
        "Proxy-Authenticate: NTLM\r\n";
    CHttpHeaderResponse response;
    ASSERT_TRUE(response.set("HTTP/1.1 407 Proxy Authentication Required\r\n" + fields));
    EXPECT_TRUE(response.isProxyAuthRequest());
    EXPECT_EQ(response.getProxyAuthSchemes(), (Strings{"Basic", "NTLM"}));
    EXPECT_EQ(response.getProxyAuthParams("NTLM"), "");
    EXPECT_EQ(response.getProxyAuthParams("basic"), "");  // the scheme compares exactly
    // The realm ends at the comma before charset, and its quotes are kept as part of the value.
    EXPECT_EQ(response.getProxyAuthRealm("Basic"), "\"Corp Proxy\"");

    CHttpHeaderResponse unauthorised;
    ASSERT_TRUE(unauthorised.set("HTTP/1.1 401 Unauthorized\r\n" + fields));
    // With a 401 the Proxy-Authenticate fields are still in the head, yet the proxy queries answer
    // as if there were none.
    EXPECT_FALSE(unauthorised.isProxyAuthRequest());
    EXPECT_TRUE(unauthorised.getProxyAuthSchemes().empty());
    EXPECT_EQ(unauthorised.getProxyAuthParams("Basic"), "");
    EXPECT_EQ(unauthorised.getProxyAuthRealm("Basic"), "");
}

TEST(CHttpHeaderResponse, RealmScanTakesTheLastAndStopsAtAnEmptyOne)
{
    struct Case {
        const char* challenge;
        const char* realm;
    };
    // The parameters are cut at commas and read from left to right. In realm=a,realm=b the second
    // overwrites the first. In realm=a,realm=,realm=c the empty one ends the scan, so a stays and
    // c is not reached.
    const Case cases[] = {
        {"Basic realm=a,realm=b", "b"},
        {"Basic realm=a,realm=,realm=c", "a"},
        {"Basic charset=x, realm=a", ""},  // a piece with a leading blank is no realm
        {"Basic", ""},
    };
    for (const Case& c : cases) {
        CHttpHeaderResponse response;
        ASSERT_TRUE(response.set(std::string("HTTP/1.1 407 x\nProxy-Authenticate: ") + c.challenge + "\n"));
        EXPECT_EQ(response.getProxyAuthRealm("Basic"), c.realm) << c.challenge;
    }
}

TEST(CHttpHeaderResponse, ContentTypeVariants)
{
    struct Case {
        const char* fields;
        bool text, html, xml, plain, pkcs12;
    };
    // Field values are compared by case, unlike field names, so TEXT/HTML matches nothing. The
    // list application/xml, text/xml counts as XML but not as text, although text/xml appears in
    // it. Two Content-Type fields match nothing even when they are equal, as no unique value
    // exists.
    const Case cases[] = {
        {"Content-Type: text/html; charset=utf-8\n", true, true, false, false, false},
        {"Content-Type: TEXT/HTML\n", false, false, false, false, false},
        {"Content-Type: application/xml, text/xml\n", false, false, true, false, false},
        {"Content-Type: text/xml\n", true, false, true, false, false},
        {"Content-Type: text/plain\n", true, false, false, true, false},
        {"Content-Type: application/x-pkcs12\n", false, false, false, false, true},
        {"Content-Type: text/xml\nContent-Type: text/xml\n", false, false, false, false, false},
        {"", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        CHttpHeaderResponse response;
        ASSERT_TRUE(response.set(std::string("HTTP/1.1 200 OK\n") + c.fields));
        EXPECT_EQ(response.isContentTypeText(), c.text) << c.fields;
        EXPECT_EQ(response.isContentTypeHTML(), c.html) << c.fields;
        EXPECT_EQ(response.isContentTypeXML(), c.xml) << c.fields;
        EXPECT_EQ(response.isContentTypePLAINTEXT(), c.plain) << c.fields;
        EXPECT_EQ(response.isContentTypePKCS12(), c.pkcs12) << c.fields;
    }
}

TEST(CHttpHeaderResponse, GatewayHeadersCountExactlyOnce)
{
    struct Case {
        const char* fields;
        bool gateway;
    };
    // The two headers are judged separately, and one of them occurring exactly once is enough. A
    // doubled X-Lumivance-Version fails alone but passes beside a single X-Aggregate-Auth. Repeats
    // count even when their values differ.
    const Case cases[] = {
        {"X-Lumivance-Version: 1\n", true},
        {"x-aggregate-auth: 1\n", true},
        {"X-Lumivance-Version: 1\nX-Lumivance-Version: 1\n", false},
        {"X-Lumivance-Version: 1\nX-Lumivance-Version: 1\nX-Aggregate-Auth: 1\n", true},
        {"X-Aggregate-Auth: 1\nX-Aggregate-Auth: 2\n", false},
        {"Server: nginx\n", false},
    };
    for (const Case& c : cases) {
        CHttpHeaderResponse response;
        ASSERT_TRUE(response.set(std::string("HTTP/1.1 200 OK\n") + c.fields));
        EXPECT_EQ(response.hasVexloHeader(), c.gateway) << c.fields;
    }
}

TEST(CHttpHeader, FieldEditingTrimsAndLowerCases)
{
    CHttpHeader header;
    // A value of blanks is empty after trimming and is refused, as are a line without a name and
    // one without a colon.
    EXPECT_FALSE(header.addField("Name", "  "));
    EXPECT_FALSE(header.addField(std::string(":")));
    EXPECT_FALSE(header.addField(std::string("no colon here")));
    // Name and value are both trimmed, including the carriage return left by a CRLF line, so this
    // stores x-one with the value 1.
    EXPECT_TRUE(header.addField(std::string("  X-One :  1 \r")));
    EXPECT_TRUE(header.addField("x-one", "2"));
    EXPECT_TRUE(header.empty() == false);
    // Adding a name that exists appends a value; it does not replace the earlier one.
    EXPECT_EQ(header.getFieldValues("X-ONE"), (Strings{"1", "2"}));
    EXPECT_EQ(header.getFieldValueUnique(" x-one"), "");  // lookups do not trim
    EXPECT_FALSE(header.removeField(""));
    // Removal does trim its argument, and one call takes away both values, which is why the header
    // is empty next.
    EXPECT_TRUE(header.removeField(" X-ONE "));
    EXPECT_TRUE(header.empty());
    EXPECT_FALSE(header.set(""));
    // A continuation line is a line of its own, not folded into the one before.
    ASSERT_TRUE(header.set("A: 1\n  folded: 2\n"));
    // The base class expects no status line, so the first line of the text is already a field.
    EXPECT_EQ(header.getFieldValueUnique("a"), "1");
    EXPECT_EQ(header.getFieldValueUnique("folded"), "2");
}
