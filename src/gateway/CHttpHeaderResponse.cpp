// HTTP response head (see CHttpHeaderResponse.h).
#include "gateway/CHttpHeaderResponse.h"

#include "gateway/GatewayIdentity.h"

CHttpHeaderResponse::~CHttpHeaderResponse() = default;

std::string CHttpHeaderResponse::getHttpVersionFromLine(std::string line) const
{
    TrimWhiteSpace(line);
    // Without a blank, find gives npos and substr takes the whole line as the first word.
    const std::string word = line.substr(0, line.find(' '));
    // Only the part before the slash is returned: "HTTP/1.1 200 OK" gives "HTTP".
    return word.substr(0, word.find('/'));
}

std::string CHttpHeaderResponse::getHttpResponseCodeFromLine(std::string line) const
{
    TrimWhiteSpace(line);
    const size_t first = line.find(' ');
    if (first == std::string::npos) {
        return {};
    }
    const size_t second = line.find(' ', first + 1);
    if (second == std::string::npos) {
        return line.substr(first + 1);
    }
    // In "HTTP/1.1 200 OK" the blanks are at 8 and 12, so three characters from 9 give "200". Two
    // blanks in a row give an empty code, which set() refuses. A line that ends after the code is
    // handled by the branch above.
    return line.substr(first + 1, second - first - 1);
}

// Hides the base class's set and is not virtual: a call through a CHttpHeader reference would
// replace the fields but leave the version and code of the previous head.
bool CHttpHeaderResponse::set(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    const std::string statusLine(text.substr(0, text.find('\n')));
    std::string version = getHttpVersionFromLine(statusLine);
    std::string code = getHttpResponseCodeFromLine(statusLine);
    // The base class parses last, once the status line has passed, so a refused head leaves
    // fields, version and code all as they were.
    if (version.empty() || code.empty() || !CHttpHeader::set(text)) {
        return false;
    }
    m_version = std::move(version);
    m_responseCode = std::move(code);
    return true;
}

bool CHttpHeaderResponse::isResponseCode(const std::string& pattern) const
{
    if (pattern.size() != m_responseCode.size()) {
        return false;
    }
    // "3xx" matches "302" but not "404". Only a lower-case x is a wildcard, and while no code is
    // held only an empty pattern matches.
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != 'x' && pattern[i] != m_responseCode[i]) {
            return false;
        }
    }
    return true;
}

bool CHttpHeaderResponse::isProxyAuthRequest() const
{
    return isResponseCode("407") && getFieldCount("Proxy-Authenticate") > 0;
}

std::list<std::string> CHttpHeaderResponse::getProxyAuthStrings() const
{
    return getFieldValues("Proxy-Authenticate");
}

std::list<std::string> CHttpHeaderResponse::getProxyAuthSchemes() const
{
    std::list<std::string> schemes;
    if (!isProxyAuthRequest()) {
        return schemes;
    }
    for (const std::string& challenge : getProxyAuthStrings()) {
        // A challenge without a blank, such as "Negotiate", is taken whole as the scheme.
        schemes.push_back(challenge.substr(0, challenge.find(' ')));
    }
    return schemes;
}

std::string CHttpHeaderResponse::getProxyAuthParams(const std::string& scheme) const
{
    if (!isProxyAuthRequest()) {
        return {};
    }
    for (const std::string& challenge : getProxyAuthStrings()) {
        const size_t blank = challenge.find(' ');
        // The scheme is compared byte for byte, case included. A bare scheme has no parameters, so
        // the search goes on to a later challenge of the same scheme.
        if (challenge.substr(0, blank) != scheme || blank == std::string::npos) {
            continue;
        }
        std::string params = challenge.substr(blank + 1);
        if (!params.empty()) {
            return params;
        }
    }
    return {};
}

std::string CHttpHeaderResponse::getProxyAuthRealm(const std::string& scheme) const
{
    static const std::string REALM = "realm=";
    const std::string params = getProxyAuthParams(scheme);
    std::string realm;
    size_t start = 0;
    while (!params.empty() && start <= params.size()) {
        size_t end = params.find(',', start);
        if (end == std::string::npos) {
            end = params.size();
        }
        const std::string piece = params.substr(start, end - start);
        // A piece counts only if it begins with "realm=" exactly. From realm="corp",charset=x the
        // result is "corp" with its quotes still on. A later match replaces an earlier one, while
        // an empty "realm=" ends the search and keeps what was found before.
        if (piece.compare(0, REALM.size(), REALM) == 0) {
            if (piece.size() == REALM.size()) {
                break;
            }
            realm = piece.substr(REALM.size());
        }
        start = end + 1;
    }
    return realm;
}

bool CHttpHeaderResponse::contentTypeContains(const char* needle) const
{
    return getContentType().find(needle) != std::string::npos;
}

bool CHttpHeaderResponse::isContentTypeText() const
{
    // A prefix test, unlike contentTypeContains, which accepts its needle anywhere in the value.
    return getContentType().compare(0, 5, "text/") == 0;
}

bool CHttpHeaderResponse::isContentTypeHTML() const
{
    return contentTypeContains("text/html");
}

bool CHttpHeaderResponse::isContentTypeXML() const
{
    return contentTypeContains("text/xml");
}

bool CHttpHeaderResponse::isContentTypePLAINTEXT() const
{
    return contentTypeContains("text/plain");
}

bool CHttpHeaderResponse::isContentTypePKCS12() const
{
    return contentTypeContains("application/x-pkcs12");
}

bool CHttpHeaderResponse::hasVexloHeader() const
{
    // A repeated version header does not count, and the answer then depends on the aggregate-auth
    // header alone.
    return getFieldCount(GatewayIdentity::VERSION_HEADER) == 1 ||
           getFieldCount(GatewayIdentity::AGGREGATE_AUTH_HEADER) == 1;
}
