// Cookie lookup by name in a response head; see GatewayCookie.h.
#include "gateway/GatewayCookie.h"

#include "common/SecureString.h"
#include "gateway/CHttpHeaderResponse.h"

#include <algorithm>
#include <cctype>
#include <cstring>

// Pulls single cookies out of a parsed response head and hides cookie values in text bound for the
// log. The lookups walk the head's cookie fields to the end, so a later match replaces an earlier
// one, and the caller's string is touched only on a match. Masking works line by line and picks a
// coarse or a fine rule by what the line holds. No state is kept between calls.
const char* const GatewayCookie::sm_cookieStrs[] = {"sarnelt=", "sarneltc=", "ClientCertAuthFailed="};

namespace {

std::string trimCookieText(const std::string& text)
{
    // With one non-blank found, the search from the end must succeed too. " a=b " gives first 1
    // and last 3, so 3 characters are kept.
    const char* blanks = " \r\t";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string lowerCookieText(const std::string& text)
{
    std::string lower(text);
    for (char& c : lower) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes from 0x80 up can be as plain char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// The value of every name=value pair of the line becomes "****" (a quoted value keeps its
// quotes).
void maskCookieValues(const std::string& line, std::string& out)
{
    static const char* const VALUE_ENDS = ";, \t\r\n";
    size_t at = 0;
    while (at < line.size()) {
        const size_t equals = line.find('=', at);
        if (equals == std::string::npos) {
            out.append(line, at, std::string::npos);
            return;
        }
        out.append(line, at, equals + 1 - at);
        size_t end = equals + 1;
        if (end < line.size() && line[end] == '"') {
            const size_t close = line.find('"', end + 1);
            // An unclosed quote masks the rest of the line.
            end = close == std::string::npos ? line.size() : close + 1;
            out.append("\"****\"");
        } else {
            // min turns npos into the line's end when the value runs that far.
            end = std::min(line.find_first_of(VALUE_ENDS, end), line.size());
            if (end > equals + 1) {
                out.append("****");
            }
        }
        at = end;
    }
}

}  // namespace

std::string GatewayCookie::MaskForLog(std::string_view text)
{
    static const char HEADER[] = "cookie:";
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string line(text.substr(start, end - start));
        std::string lower = lowerCookieText(line);
        const size_t header = lower.find(HEADER);
        if (header != std::string::npos) {
            // Lowering keeps every offset, so a position in lower fits line. For "Set-Cookie: a=b"
            // the match is at 4, and 4 + 7 keeps "Set-Cookie:".
            out.append(line, 0, header + sizeof(HEADER) - 1).append(" ****");
            const size_t lineEnd = line.find_first_of("\r\n");
            if (lineEnd != std::string::npos) {
                out.append(line, lineEnd, std::string::npos);
            }
        } else if (lower.find("cookie") != std::string::npos) {
            maskCookieValues(line, out);
        } else {
            out += line;
        }
        SecureString<std::string>::Reset(line);
        SecureString<std::string>::Reset(lower);
        start = end;
    }
    return out;
}

bool GatewayCookie::Find(const CHttpHeaderResponse& head, CookieType type, std::string& value)
{
    // The range check must come before type indexes the prefix table.
    if (type < SESSION || type > CLIENT_CERT_FAILED || head.empty() || head.getCookieCount() == 0) {
        return false;
    }
    const char* prefix = sm_cookieStrs[type];
    const size_t prefixLength = std::strlen(prefix);
    bool found = false;
    for (const std::string& field : head.getCookies()) {
        std::string pair = trimCookieText(field.substr(0, field.find(';')));
        // The "=" in the prefix keeps "sarnelt=" from matching "sarneltc=x". The strict size test
        // skips an empty value, so a later "sarnelt=" does not undo an earlier hit.
        if (pair.size() > prefixLength && pair.compare(0, prefixLength, prefix) == 0) {
            SecureString<std::string>::Reset(value);
            value = pair.substr(prefixLength);
            found = true;
        }
        SecureString<std::string>::Reset(pair);
    }
    return found;
}

bool GatewayCookie::FindGroupURLCookie(const CHttpHeaderResponse& head, std::string& cookie)
{
    bool found = false;
    for (const std::string& field : head.getCookies()) {
        if (field.find("tg=0") != std::string::npos) {
            SecureString<std::string>::Reset(cookie);
            cookie = field;
            found = true;
        }
    }
    return found;
}
