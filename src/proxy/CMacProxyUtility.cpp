// The system's proxy settings from the environment; see CMacProxyUtility.h.
#include "proxy/CMacProxyUtility.h"

#include "common/CAppLog.h"
#include "ipc/ProxyIfc.h"
#include "net/CIPAddr.h"
#include "net/CURIUtility.h"

#include <algorithm>
#include <cctype>

namespace {

// Takes the HTTPS proxy and the exception list from one reading of the environment and answers the
// proxy discovery from that snapshot. The constructor parses the URL into m_proxy and sets
// m_hasProxy only when that succeeded; the query methods test this flag first and leave the
// caller's values alone when it is false. Host, port and exceptions go out as text, while user
// name and password go only to a ProxyIfc, for a proxy that matches by host and port. A later
// change of the environment needs a new object.
std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Accepts 1 to 65535 and leaves port unchanged on failure. The limit of five digits keeps stoul
// from overflowing; "65536" passes it and is refused by the range test.
bool parsePort(const std::string& text, uint16_t& port)
{
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return false;
    }
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

// Percent-decodes into a holder that wipes; the plain intermediate is wiped too.
bool decodeInto(const std::string& encoded, SecureString<std::string>& out)
{
    std::string plain;
    const bool ok = CURIUtility::URIDecode(encoded, plain) == 0;
    // When decoding fails, out keeps its former content and the caller has to discard it.
    if (ok) {
        out = SecureString<std::string>(plain.c_str(), plain.size());
    }
    SecureString<std::string>::Reset(plain);
    return ok;
}

// The no_proxy list (separated by commas or blanks) as entries separated by one blank.
std::string exceptionsOf(const std::string& noProxy)
{
    std::string out;
    std::string entry;
    auto flush = [&] {
        // An empty entry adds nothing, so a run of separators counts as one: "a.example,
        // ,b.example" becomes "a.example b.example".
        if (!entry.empty()) {
            out += (out.empty() ? "" : " ") + entry;
            entry.clear();
        }
    };
    for (const char c : noProxy) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            flush();
        } else {
            entry += c;
        }
    }
    // The last entry has no separator after it and would be lost without this call.
    flush();
    return out;
}

}  // namespace

CMacProxyUtility::CMacProxyUtility() : CMacProxyUtility(CProxyEnvironmentReader()) {}

CMacProxyUtility::CMacProxyUtility(const CProxyEnvironmentReader& reader)
{
    CProxyEnvironmentReader::Settings settings = reader.Read();
    if (!settings.httpsProxy.empty()) {
        m_hasProxy = ParseProxyUrl(settings.httpsProxy, m_proxy) == 0;
        if (!m_hasProxy) {
            // The value may hold a password: it is not shown.
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "The HTTPS proxy of the environment names no usable HTTP proxy; it is ignored.");
        }
    }
    SecureString<std::string>::Reset(settings.httpsProxy);
    m_exceptions = exceptionsOf(settings.noProxy);
}

long CMacProxyUtility::ParseProxyUrl(const std::string& text, ProxyUrl& out)
{
    // Each failure after this point also leaves out in its initial state, so a caller never sees a
    // half-parsed proxy.
    out = ProxyUrl();
    std::string rest = trimmed(text);
    std::string scheme = "http";
    const size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        scheme = rest.substr(0, schemeEnd);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        rest.erase(0, schemeEnd + 3);
    }
    if (scheme == "https") {
        // TLS to the proxy itself: the gateway transport speaks plain HTTP to a proxy, and
        // would speak it to this one, sending in clear what was meant to be encrypted.
        SecureString<std::string>::Reset(rest);
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "The environment names an HTTPS proxy (https://); proxies spoken to over TLS are not "
                      "supported, so it is not used.");
        return MACPROXYUTILITY_ERROR_NO_PROXY_STRING;
    }
    if (scheme != "http") {
        SecureString<std::string>::Reset(rest);
        return MACPROXYUTILITY_ERROR_NO_PROXY_STRING;
    }
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    SecureString<std::string>::Reset(rest);
    // The last "@" ends the credentials, so a password may hold an unescaped one: "u:p@x@host"
    // gives "u:p@x" and "host".
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        // The first colon ends the user name; further colons belong to the password.
        const size_t colon = userInfo.find(':');
        out.hasCredentials = decodeInto(userInfo.substr(0, colon), out.user) &&
                             decodeInto(colon == std::string::npos ? std::string() : userInfo.substr(colon + 1),
                                        out.password);
        std::string wipe = userInfo;
        SecureString<std::string>::Reset(wipe);
        authority.erase(0, at + 1);
        // Credentials that cannot be decoded make the whole URL unusable; the proxy is not used
        // without them.
        if (!out.hasCredentials) {
            out = ProxyUrl();
            return MACPROXYUTILITY_ERROR_NO_PROXY_STRING;
        }
    }
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            out = ProxyUrl();
            return MACPROXYUTILITY_ERROR_NO_PROXY_STRING;
        }
        // For "[::1]:3128" close is 4, so the host is the 3 characters "::1" and ":3128" remains
        // for the port.
        out.host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                out = ProxyUrl();
                return MACPROXYUTILITY_ERROR_NO_PROXY_STRING;
            }
            portText = after.substr(1);
            if (portText.empty()) portText = "x";  // "[::1]:" names no port
        }
        if (!CIPAddr::IsIPv6Address(out.host.c_str())) {
            out = ProxyUrl();
            return MACPROXYUTILITY_ERROR_NO_PROXY_STRING;
        }
    } else {
        // Without brackets the first colon starts the port. A bare "::1" therefore gives an empty
        // host, and "fe80::1" the port text ":1"; both are refused below.
        const size_t colon = authority.find(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
            // Not a number, so parsePort refuses it: "host:" is an error and does not get the
            // default port.
            if (portText.empty()) portText = "x";
        }
    }
    // The host is later written into "https=host:port;", where these characters would be read as
    // list syntax. Blanks and control characters are refused too.
    if (out.host.empty() || out.host.find_first_of(";,=") != std::string::npos ||
        std::any_of(out.host.begin(), out.host.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; })) {
        out = ProxyUrl();
        return MACPROXYUTILITY_ERROR_NO_PROXY_STRING;
    }
    if (portText.empty()) {
        out.port = 80;
    } else if (!parsePort(portText, out.port)) {
        out = ProxyUrl();
        return MACPROXYUTILITY_ERROR_NO_PROXY_PORT;
    }
    return 0;
}

bool CMacProxyUtility::IsMacProxySettingFixedLocal() const
{
    return m_hasProxy;
}

long CMacProxyUtility::GetMacSystemProxyStrings(std::string& proxies, std::string& exceptions) const
{
    if (!m_hasProxy) {
        return 0;
    }
    // Only an IPv6 literal can hold a colon here, as ParseProxyUrl cuts other hosts at the first
    // one. "::1" with port 3128 gives "https=[::1]:3128;".
    const bool ipv6 = m_proxy.host.find(':') != std::string::npos;
    proxies = "https=" + (ipv6 ? "[" + m_proxy.host + "]" : m_proxy.host) + ":" + std::to_string(m_proxy.port) + ";";
    exceptions = m_exceptions;
    return 0;
}

long CMacProxyUtility::GetMacSystemProxyCredentials(const std::string& host, uint16_t port, ProxyIfc& proxy) const
{
    // Returning 0 without calling a setter means there is nothing to store; it is not an error.
    if (!m_hasProxy || !m_proxy.hasCredentials || port != m_proxy.port) {
        return 0;
    }
    bool sameHost = host.size() == m_proxy.host.size() &&
                    std::equal(host.begin(), host.end(), m_proxy.host.begin(), [](unsigned char a, unsigned char b) {
                        return std::tolower(a) == std::tolower(b);
                    });
    if (!sameHost) {
        // The list may name the proxy by its address where the environment wrote the same
        // address differently (an IPv6 literal); compare as addresses then.
        long rcA = 0;
        long rcB = 0;
        const CIPAddr a(rcA, host.c_str());
        const CIPAddr b(rcB, m_proxy.host.c_str());
        // The comparison counts only when both texts were read as addresses; two different host
        // names never match here.
        sameHost = rcA == 0 && rcB == 0 && a == b;
    }
    if (!sameHost) {
        return 0;
    }
    std::string plain(m_proxy.user.c_str(), m_proxy.user.length());
    long rc = proxy.setProxyUser(plain);
    // The readable copy is wiped before the status is looked at, so the error path does not leave
    // it behind either.
    SecureString<std::string>::Reset(plain);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ProxyIfc::setProxyUser", rc);
        return rc;
    }
    // Reached only after the user name was accepted. If the password is then refused, the user
    // name has already been handed to proxy.
    plain.assign(m_proxy.password.c_str(), m_proxy.password.length());
    rc = proxy.setProxyPswd(plain);
    SecureString<std::string>::Reset(plain);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ProxyIfc::setProxyPswd", rc);
    }
    return rc;
}
