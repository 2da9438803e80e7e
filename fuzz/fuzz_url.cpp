// Fuzz target: URL parsing and every rendering of the result, plus the URI decoder and the
// host-name check on the same bytes (host:port texts among them). A host never keeps a user
// part ("user@host"), a blank, or a colon outside an IPv6 literal; the form of the text that a
// log line shows keeps no user part, query or fragment. The input is also read as a user part
// and what follows it (cut at the FuzzSplit separator): nothing of such a user part, whatever
// it holds, survives in what a log line shows of the URL it stands in.
#include "FuzzSplit.h"
#include "net/CURIUtility.h"
#include "net/URL.h"

#include <arpa/inet.h>
#include <cstddef>
#include <netinet/in.h>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool isIPv6Literal(const std::string& text)
{
    in6_addr address{};
    return text.find('\0') == std::string::npos && ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// What a log line shows of prefix + user + "@" + rest is what it shows with a one-letter user
// part in its place, for every scheme a user may type and without one: no character of the
// user part survives, wherever its "/", "?", "#", ":" or "@" stand.
void checkUserPartIsHidden(std::string_view user, std::string_view rest)
{
    for (const char* prefix : {"", "https://", "HTTP://", "ldap://", "x-y.z+1://"}) {
        // Without a scheme of its own, a user part that begins like one is read as one.
        if (*prefix == '\0' && user.find("://") != std::string_view::npos) {
            continue;
        }
        const std::string typed = std::string(prefix).append(user).append("@").append(rest);
        const std::string plain = std::string(prefix).append("u@").append(rest);
        if (URL::Redacted(typed) != URL::Redacted(plain)) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    URL url;
    if (url.setURL(text) == 0) {
        if (url.m_host.find('@') != std::string::npos) {
            __builtin_trap();  // a user part is never taken for the host
        }
        // A host holds no blank or control character, and a colon only as an IPv6 literal:
        // "a:1 b:2" is never one host.
        for (const unsigned char c : url.m_host) {
            if (c <= ' ' || c == 0x7F) __builtin_trap();
        }
        if (url.m_host.find(':') != std::string::npos && !isIPv6Literal(url.m_host)) {
            __builtin_trap();
        }
        (void)url.getStoredURL();
        (void)url.getNormalizedStoredURL();
        (void)url.getHostAndPort(true);
        (void)url.getURL(URL::PROTOCOL_HTTPS);
        url.setLocation("next");
        URL copy;
        copy = url;
        if (!(copy == url)) {
            __builtin_trap();
        }
        // A rendered URL parses back to the same URL.
        if (url.m_protocol != URL::PROTOCOL_NONE && url.m_protocol != URL::PROTOCOL_UNKNOWN &&
            url.m_host.find_first_of("?/") == std::string::npos &&
            url.m_location.find('?') == std::string::npos) {
            URL again;
            if (again.setURL(url.getStoredURL()) != 0 || !(again == url)) {
                __builtin_trap();
            }
        }
    }
    std::string decoded;
    if (CURIUtility::URIDecode(text, decoded) == 0 && decoded.find('\0') == std::string::npos) {
        std::string back;
        if (CURIUtility::URIDecode(CURIUtility::URIEncoder(decoded), back) != 0 || back != decoded) {
            __builtin_trap();
        }
    }
    (void)CURIUtility::ValidateFQDN(text);
    // What a log line shows of the text has no query or fragment, and no "@" but the one
    // that follows the "****" standing for a user part.
    const std::string shown = URL::Redacted(text);
    if (shown.find_first_of("?#") != std::string::npos) {
        __builtin_trap();
    }
    const size_t at = shown.find('@');
    if (at != std::string::npos &&
        (at < 4 || shown.compare(at - 4, 4, "****") != 0 || shown.find('@', at + 1) != std::string::npos)) {
        __builtin_trap();
    }
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 2);
    checkUserPartIsHidden(parts.front(), parts.size() > 1 ? parts.back() : "vpn.test/grp?q=1#f");
    return 0;
}
