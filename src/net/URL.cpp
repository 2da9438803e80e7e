// URL parsing and normalising (see URL.h).
#include "net/URL.h"

#include "common/CAppLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstddef>

// Splits a text into protocol, host, port and location, and joins those parts again in several
// forms. setURL does the parsing for both the constructor and text assignment; the getters build
// on getHostFragment and getHostURL, which return brackets to an IPv6 host and refuse to render
// without a host. The two tables here are indexed by protocol value, so they must stay in step
// with each other and with the enumeration. The location keeps the query, and is overwritten in
// memory when the object is cleared or destroyed.
const char* const URL::sm_ptstrProtocol[] = {"http://", "https://", "ldap://", "", ""};
const char* const URL::sm_ptstrDefaultPort[] = {"80", "443", "389", nullptr, nullptr};

namespace {

// The length of both tables above; it bounds each index made from a protocol value.
constexpr uint32_t PROTOCOL_COUNT = 5;

// Byte-wise ASCII lower case (the same rule as CStringUtils::toLower).
std::string toLowerBytes(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// clear() alone would leave the old characters in the buffer. explicit_bzero is used because an
// ordinary memset before a discard may be optimised away.
void wipeString(std::string& text)
{
    if (!text.empty()) {
        explicit_bzero(text.data(), text.size());
    }
    text.clear();
}

}  // namespace

// A default object has the root location but no host, so getURL gives an empty string until a host
// is set.
URL::URL() : m_protocol(PROTOCOL_UNKNOWN), m_location("/") {}

URL::URL(long& rc, const std::string& text) : m_protocol(PROTOCOL_UNKNOWN)
{
    rc = setURL(text);
    if (rc != 0) {
        CAppLog::LogReturnCode("URL", __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "URL::setURL",
                               static_cast<unsigned int>(rc), nullptr, "parameter=%s",
                               Redacted(text).c_str());
    }
}

URL::~URL()
{
    wipeString(m_location);
}

bool URL::isIPv6Address(const std::string& text)
{
    // inet_pton stops at the first NUL, so an embedded one is refused beforehand; otherwise "::1"
    // followed by a NUL and more text would pass. Brackets are not accepted here.
    struct in6_addr addr;
    return !text.empty() && text.find('\0') == std::string::npos &&
           inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

// Makes a text fit for the log, even one that setURL refuses. For example "user:p@ss@host/p?q=1"
// becomes "****@host/p".
std::string URL::Redacted(const std::string& text)
{
    // The host part starts after a scheme (letters, digits, "+", "-" and ".") that comes
    // before any "/", else at the start.
    const size_t scheme = text.find("://");
    auto schemeCharacter = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
    };
    // The first "/" must be the one in "://"; otherwise the separator belongs to a path, and the
    // text is treated as having no scheme.
    const bool hasScheme = scheme != std::string::npos && text.find('/') == scheme + 1 &&
                           std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(scheme),
                                       schemeCharacter);
    const size_t hostStart = hasScheme ? scheme + 3 : 0;
    // A password is typed as it is, "/", "?", "#" and "@" among its characters, so the user
    // part runs up to the last "@" of the whole text, wherever that stands: an "@" of a path,
    // query or fragment hides more than it must, never less.
    std::string shown = text.substr(0, hostStart);
    size_t rest = hostStart;
    const size_t at = text.rfind('@');
    if (at != std::string::npos && at >= hostStart) {
        shown += "****@";
        rest = at + 1;
    }
    // What follows keeps no query or fragment.
    const size_t cut = text.find_first_of("?#", rest);
    // The search for the cut starts after the user part, so a "?" within a hidden password does
    // not cut off the host.
    shown.append(text, rest, cut == std::string::npos ? std::string::npos : cut - rest);
    return shown;
}

bool URL::isValidPort(const std::string& port)
{
    // Five digits at most keep std::stoul within range, and the digit test keeps it from throwing.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    unsigned long value = std::stoul(port);
    // Zero is accepted only as "0", not as "00"; other leading zeros pass, so "00080" is valid.
    if (value == 0) {
        return port == "0";
    }
    return value <= 65535;
}

// Parses into local variables and stores host and port only at the very end. After a failed parse
// the host is therefore empty and getHostURL gives nothing, though protocol and location may
// already be set.
long URL::setURL(const std::string& text)
{
    // A text that starts with "/" replaces the location alone; protocol, host and port stay as
    // they were.
    if (!text.empty() && text[0] == '/') {
        m_location = text;
        return 0;
    }
    m_host.clear();
    m_port.clear();
    wipeString(m_location);
    m_protocol = PROTOCOL_UNKNOWN;

    // The scheme and path are sought before the "?" only, so a URL carried in the query cannot be
    // mistaken for them.
    const std::string base = text.substr(0, text.find('?'));
    size_t hostStart = 0;
    size_t schemeEnd = base.find("://");
    if (schemeEnd != std::string::npos) {
        m_protocol = MapStringToProtocol(base.substr(0, schemeEnd + 3));
        hostStart = schemeEnd + 3;
        if (m_protocol == PROTOCOL_UNKNOWN) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown protocol");
            return URL_ERROR_BAD_PROTOCOL;
        }
    } else {
        m_protocol = PROTOCOL_NONE;
    }
    // Catches an empty text as well as a scheme with nothing after it.
    if (hostStart >= text.size()) {
        return URL_ERROR_BAD_URL;
    }

    // The path starts at the first "/" of the part before the query; a "/" inside the query
    // does not start a path (the query is dropped then, as for a text without any "/").
    std::string hostAndPort;
    size_t slash = base.find('/', hostStart);
    if (slash != std::string::npos) {
        hostAndPort = base.substr(hostStart, slash - hostStart);
        // Taken from the whole text, not from base, so that the query stays with the path.
        m_location = text.substr(slash);
    } else {
        hostAndPort = base.substr(hostStart);
    }

    // A user part ("user@host") is refused: its text would pass for the host, and whatever
    // renders or resolves the URL later may read the host after the "@" instead.
    if (hostAndPort.find('@') != std::string::npos) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "User information in URL is not accepted");
        return URL_ERROR_BAD_URL;
    }

    std::string host, port;
    bool hasPort = false;
    // A closing bracket decides the form: without one, colons must be told apart as port separator
    // or IPv6 address.
    size_t bracket = hostAndPort.rfind(']');
    if (bracket == std::string::npos) {
        size_t firstColon = hostAndPort.find(':');
        if (firstColon == std::string::npos) {
            host = hostAndPort;
        } else if (isIPv6Address(hostAndPort)) {
            // Taken whole only when no trailing ":<digits>" could be meant as a port.
            size_t doubleColon = hostAndPort.find("::");
            // "::1" passes, its last colon being part of the "::". "::1:443" is refused, since 443
            // could be a group or a port. An address with all eight groups has no "::" and passes.
            if (doubleColon != std::string::npos && hostAndPort.rfind(':') != doubleColon + 1) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Ambiguous host part in URL %s",
                              Redacted(text).c_str());
                return URL_ERROR_BAD_URL;
            }
            host = hostAndPort;
        } else {
            size_t lastColon = hostAndPort.rfind(':');
            host = hostAndPort.substr(0, lastColon);
            port = hostAndPort.substr(lastColon + 1);
            // Recorded apart from the text, so that "host:" fails the port check instead of
            // counting as a host without a port.
            hasPort = true;
            // A second colon is no host of ours: two "host:port" texts run together
            // ("10.0.0.1:3128 10.0.0.2:8080") or an IPv6 literal that needs brackets.
            if (host.find(':') != std::string::npos) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "More than one port separator in the host part of URL %s",
                              Redacted(text).c_str());
                return URL_ERROR_BAD_URL;
            }
        }
    } else {
        std::string hostPart = hostAndPort;
        // In "[::1]:443" the bracket is at index 4: the host part is the first five characters and
        // the port starts at index 6.
        if (bracket + 1 < hostAndPort.size() && hostAndPort[bracket + 1] == ':') {
            hostPart = hostAndPort.substr(0, bracket + 1);
            port = hostAndPort.substr(bracket + 2);
            hasPort = true;
        }
        // Text after the bracket that is not a port, as in "[::1]x", stays in hostPart and fails
        // here.
        if (hostPart.size() < 2 || hostPart.front() != '[' || hostPart.back() != ']') {
            return URL_ERROR_BAD_URL;
        }
        host = hostPart.substr(1, hostPart.size() - 2);
        if (!isIPv6Address(host)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Expected IPv6 address between brackets in URL %s",
                          Redacted(text).c_str());
            return URL_ERROR_BAD_URL;
        }
    }
    if (bracket == std::string::npos && host.find('[') != std::string::npos) {
        return URL_ERROR_BAD_URL;  // an opening bracket without its closing one
    }
    if (hasPort && !isValidPort(port)) {
        return URL_ERROR_BAD_URL_PORT;
    }
    if (host.empty()) {
        return URL_ERROR_BAD_URL;
    }
    // The parameter is unsigned so that bytes from 0x80 up are not negative and taken for control
    // characters.
    if (std::any_of(host.begin(), host.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; })) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Blank or control character in the host part of URL %s",
                      Redacted(text).c_str());
        return URL_ERROR_BAD_URL;
    }
    m_host = host;
    m_port = port;
    return 0;
}

URL& URL::operator=(const std::string& text)
{
    (void)setURL(text);
    return *this;
}

URL& URL::operator=(const URL& other)
{
    // Without this test, self-assignment would wipe the location before copying it.
    if (this != &other) {
        m_protocol = other.m_protocol;
        m_host = other.m_host;
        m_port = other.m_port;
        wipeString(m_location);
        m_location = other.m_location;
    }
    return *this;
}

bool URL::operator==(const URL& other) const
{
    // Equal sizes are required first, because strncasecmp compares only that many characters.
    // Ports are compared as text, so a missing port differs from an explicit default one.
    return m_protocol == other.m_protocol && m_host.size() == other.m_host.size() &&
           strncasecmp(m_host.c_str(), other.m_host.c_str(), m_host.size()) == 0 &&
           m_port == other.m_port && m_location == other.m_location;
}

void URL::setLocation(const std::string& location)
{
    if (!location.empty() && location[0] == '/') {
        m_location = location;
        return;
    }
    // A relative location replaces what follows the last slash: "c" turns "/a/b" into "/a/c", and
    // an empty one leaves "/a/".
    size_t lastSlash = m_location.rfind('/');
    if (lastSlash != std::string::npos) {
        m_location.replace(lastSlash + 1, std::string::npos, location);
    } else {
        m_location = "/" + location;
    }
}

void URL::setPort(uint16_t port)
{
    m_port = std::to_string(port);
}

std::string URL::getHostFragment() const
{
    // setURL stores an IPv6 host without brackets; they are put back so that a following ":port"
    // cannot be read as part of the address.
    return isIPv6Address(m_host) ? "[" + m_host + "]" : m_host;
}

std::string URL::getHostAndPort(bool addDefaultPort) const
{
    std::string result = getHostFragment();
    if (!m_port.empty()) {
        result.append(":").append(m_port);
    } else if (addDefaultPort && m_protocol < PROTOCOL_COUNT && sm_ptstrDefaultPort[m_protocol] != nullptr) {
        result.append(":").append(sm_ptstrDefaultPort[m_protocol]);
    }
    return result;
}

std::string URL::getHostURL(URL_PROTOCOL protocol) const
{
    // The value comes from the caller and indexes the table below, so it is checked first.
    if (protocol >= PROTOCOL_COUNT) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid protocol %u", static_cast<unsigned>(protocol));
        return std::string();
    }
    if (protocol == PROTOCOL_UNKNOWN || m_host.empty()) {
        return std::string();
    }
    std::string result = sm_ptstrProtocol[protocol] + getHostFragment();
    if (!m_port.empty()) {
        result.append(":").append(m_port);
    }
    return result;
}

std::string URL::getURL(URL_PROTOCOL protocol) const
{
    std::string hostURL = getHostURL(protocol);
    // The location is added only to a host URL that exists, so a bare path is never returned as a
    // URL.
    return hostURL.empty() ? hostURL : hostURL + m_location;
}

std::string URL::getNetworkLocation() const
{
    return getURL(m_protocol);
}

std::string URL::getStoredURL() const
{
    return getURL(m_protocol);
}

std::string URL::getNormalizedURL(URL_PROTOCOL protocol) const
{
    std::string hostURL = getHostURL(protocol);
    // Only the scheme and host are lower-cased; the location keeps its case, as it does in
    // operator==.
    return hostURL.empty() ? hostURL : toLowerBytes(hostURL) + m_location;
}

std::string URL::getNormalizedStoredURL() const
{
    return getNormalizedURL(m_protocol);
}

// Leaves the location empty, unlike the default constructor, which sets "/".
void URL::clear()
{
    m_host.clear();
    m_port.clear();
    wipeString(m_location);
    m_protocol = PROTOCOL_UNKNOWN;
}

URL::URL_PROTOCOL URL::MapStringToProtocol(const std::string& scheme)
{
    const std::string lower = toLowerBytes(scheme);
    for (uint32_t i = 0; i < PROTOCOL_COUNT; ++i) {
        // The table entries include "://", so the caller must pass the separator too. Case is
        // ignored, and the first match wins.
        if (lower == toLowerBytes(sm_ptstrProtocol[i])) {
            return static_cast<URL_PROTOCOL>(i);
        }
    }
    return PROTOCOL_UNKNOWN;
}

std::string URL::MapProtocolToString(URL_PROTOCOL protocol)
{
    if (protocol >= PROTOCOL_COUNT) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid protocol %u", static_cast<unsigned>(protocol));
        return std::string();
    }
    return sm_ptstrProtocol[protocol];
}
