// Cookie lookup by name in a response head; see GatewayCookie.h.
#include "gateway/GatewayCookie.h"

#include "common/SecureString.h"
#include "gateway/CHttpHeaderResponse.h"

#include <cstring>

const char* const GatewayCookie::sm_cookieStrs[] = {"sarnelt=", "sarneltc=", "ClientCertAuthFailed="};

namespace {

std::string trimCookieText(const std::string& text)
{
    const char* blanks = " \r\t";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

bool GatewayCookie::Find(const CHttpHeaderResponse& head, CookieType type, std::string& value)
{
    if (type < SESSION || type > CLIENT_CERT_FAILED || head.empty() || head.getCookieCount() == 0) {
        return false;
    }
    const char* prefix = sm_cookieStrs[type];
    const size_t prefixLength = std::strlen(prefix);
    bool found = false;
    for (const std::string& field : head.getCookies()) {
        std::string pair = trimCookieText(field.substr(0, field.find(';')));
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
