// Reads the gateway's cookies by name out of a response head: the session cookie, the
// configuration cookie, the marker of a failed client-certificate authentication, and
// the group-URL cookie the client hands back verbatim; and masks cookie values in texts
// bound for the log. Parses outside input, does no I/O, never logs (the values are
// secrets). Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

class CHttpHeaderResponse;

class GatewayCookie
{
public:
    enum CookieType : int {
        SESSION = 0,           // "sarnelt": proves the user authenticated
        CONFIG = 1,            // "sarneltc": needed for downloads and logout
        CLIENT_CERT_FAILED = 2,  // "ClientCertAuthFailed": compared with "1"
    };
    // Name of each cookie followed by "=", indexed by CookieType.
    static const char* const sm_cookieStrs[];

    // Whether a Set-Cookie field of the head sets that cookie to a non-empty value; value
    // is written only then. Only the cookie's own name=value pair counts (the attributes
    // after the first ";" are not cookies); the name is compared exactly. When several
    // fields set it, the last one wins.
    static bool Find(const CHttpHeaderResponse& head, CookieType type, std::string& value);

    // The whole text of the last Set-Cookie field that contains "tg=0"; false when none.
    static bool FindGroupURLCookie(const CHttpHeaderResponse& head, std::string& cookie);

    // A copy of a text for the log in which no cookie value is left: on every line with a
    // "Set-Cookie:" or "Cookie:" header everything after that colon becomes "****"; on any
    // other line that mentions a cookie (libcurl reports each one it stores as
    // 'Added cookie name="value" for domain ...') the value of every name=value pair does.
    static std::string MaskForLog(std::string_view text);
};
