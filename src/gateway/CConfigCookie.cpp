// Parsing of the gateway's configuration cookie into named entries.
#include "gateway/CConfigCookie.h"

#include "common/CAppLog.h"
#include "common/SecureString.h"
#include "common/StatusCodes.h"

#include <algorithm>

namespace {

// Splits a cookie of "name:value" pairs joined by "&" into a map of decoded values keyed by enum,
// plus a list of module names. ParseConfigCookie drives the work: it cuts the text into pieces,
// then decodes, unquotes and stores each known value, passing the module entry on to
// SetModuleList. The getters read only what parsing stored, so they find nothing before it has
// run. Splitting comes before decoding, so an escaped "&" or ":" inside a value cannot break a
// pair apart.
int configCookieHexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Names are matched exactly and case-sensitively, so "P:1" is ignored while "p:1" is stored.
CConfigCookie::CConfigCookie()
    : m_nameMap{{"p", KVN_CFG_COOKIE_P},   {"m", KVN_CFG_COOKIE_M},   {"bu", KVN_CFG_COOKIE_BU},
                {"fu", KVN_CFG_COOKIE_FU}, {"fh", KVN_CFG_COOKIE_FH}, {"iu", KVN_CFG_COOKIE_IU},
                {"ch", KVN_CFG_COOKIE_CH}, {"sh", KVN_CFG_COOKIE_SH}, {"lu", KVN_CFG_COOKIE_LU},
                {"lh", KVN_CFG_COOKIE_LH}}
{
}

CConfigCookie::~CConfigCookie() = default;

long CConfigCookie::ParseConfigCookie(const std::string& cookie)
{
    if (cookie.empty()) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    m_cookieText = cookie;
    if (m_cookieText.front() == '"') {
        m_cookieText.erase(0, 1);
    }
    // The outer quotes are removed independently, and a text that was a single quote is empty by
    // now. In p:"x" this takes the value's own closing quote; StripSurroundingQuotes still turns
    // the remaining "x into x.
    if (!m_cookieText.empty() && m_cookieText.back() == '"') {
        m_cookieText.pop_back();
    }

    size_t start = 0;
    // With "<=" a trailing "&" gives one last empty piece, which is skipped. After the final piece
    // start is size + 1, which ends the loop.
    while (start <= m_cookieText.size()) {
        size_t end = m_cookieText.find('&', start);
        if (end == std::string::npos) {
            end = m_cookieText.size();
        }
        const std::string piece = m_cookieText.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) {
            continue;
        }
        // Only the first colon separates, so "fh:a:b" gives the name fh and the value a:b.
        const size_t colon = piece.find(':');
        if (colon == std::string::npos || colon == 0) {
            continue;
        }
        const std::string name = piece.substr(0, colon);
        auto known = m_nameMap.find(name);
        if (known == m_nameMap.end()) {
            continue;
        }
        std::string value = piece.substr(colon + 1);
        if (value.empty()) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_INFO, "CTokenParser::RestOfStr", GLOBAL_ERROR_BAD_PARAMETER,
                                  "No value for name: %s", name.c_str());
            continue;
        }
        long rc = UnescapeCookie(value);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConfigCookie::UnescapeCookie", rc);
            continue;
        }
        // Runs after decoding, so quotes written as %22 are stripped too.
        StripSurroundingQuotes(value);
        // A repeated name overwrites the earlier value, whereas the module list below keeps
        // growing.
        m_valueMap[known->second] = value;
        if (known->second == KVN_CFG_COOKIE_M) {
            SetModuleList(value);
        }
    }
    return 0;
}

std::string CConfigCookie::GetCfgCookieValue(KVN_CFG_COOKIE_NAME name) const
{
    auto it = m_valueMap.find(name);
    return it == m_valueMap.end() ? std::string() : it->second;
}

// The alias works one way: asking for "sbl" also matches a listed "quarnel", but asking for
// "quarnel" does not match a listed "sbl".
bool CConfigCookie::HasModule(const std::string& name) const
{
    // Built once, thread-safely, on first use; lives until the program ends.
    static const std::map<std::string, std::string> sModuleAliasMap{{"sbl", "quarnel"}};
    auto alias = sModuleAliasMap.find(name);
    return std::any_of(m_moduleList.begin(), m_moduleList.end(), [&](const std::string& module) {
        return module == name || (alias != sModuleAliasMap.end() && module == alias->second);
    });
}

long CConfigCookie::UnescapeCookie(std::string& value)
{
    // Only the text up to a zero byte counts.
    const size_t length = std::min(value.size(), value.find('\0'));
    std::string decoded;
    decoded.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        if (value[i] != '%') {
            decoded.push_back(value[i]);
            continue;
        }
        // Both digits must lie inside the text: "%41" has length 3 and passes, "%4" has length 2
        // and fails.
        if (i + 2 >= length) {
            SecureString<std::string>::Reset(decoded);
            return GLOBAL_ERROR_BAD_PARAMETER;
        }
        const int high = configCookieHexValue(value[i + 1]);
        const int low = configCookieHexValue(value[i + 2]);
        if (high < 0 || low < 0) {
            SecureString<std::string>::Reset(decoded);
            return GLOBAL_ERROR_BAD_PARAMETER;
        }
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // The whole text is decoded before this cut, so "ab%00cd" becomes "ab", but a malformed escape
    // after the %00 still fails the call.
    const size_t nul = decoded.find('\0');
    SecureString<std::string>::Reset(value);
    value.assign(decoded, 0, nul == std::string::npos ? decoded.size() : nul);
    SecureString<std::string>::Reset(decoded);
    return 0;
}

void CConfigCookie::StripSurroundingQuotes(std::string& value)
{
    if (!value.empty() && value.front() == '"') {
        value.erase(0, 1);
    }
    if (!value.empty() && value.back() == '"') {
        value.pop_back();
    }
}

void CConfigCookie::SetModuleList(const std::string& list)
{
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find_first_of(", ", start);
        if (end == std::string::npos) {
            end = list.size();
        }
        // Adjacent separators give empty names, which are dropped: "a, b" yields a and b.
        // Duplicates are kept.
        if (end > start) {
            m_moduleList.push_back(list.substr(start, end - start));
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Module: '%s' (%u)", m_moduleList.back().c_str(),
                          static_cast<unsigned int>(m_moduleList.size()));
        }
        start = end + 1;
    }
}
