// Location resolution for the gateway dialogue; see GatewayRedirect.h.
#include "gateway/GatewayRedirect.h"

#include "gateway/ErrorTableConnectIfc.h"

#include <cctype>
#include <cstdlib>

namespace {

// Decides where a redirect leads and whether two URLs mean one host. Resolve screens the raw
// Location first, cuts its fragment, then takes one of two paths: a reference naming a host is
// parsed afresh, anything else is laid over a copy of the current URL. Target is assigned only
// once a result is complete, so a refused Location leaves it as it was. SameHost compares
// effective scheme, port and name through the small helpers.
bool hasUnsafeLocationByte(const std::string& text)
{
    for (unsigned char c : text) {
        // The loop variable is unsigned so that bytes from 0x80 up do not turn negative and fall
        // under 0x20.
        if (c <= 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// Length of the scheme when the text starts with "scheme:", else 0 (RFC 3986 scheme
// characters; a text with "/", "?" or "#" before the first ":" has none).
size_t locationSchemeLength(const std::string& text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return 0;
    }
    for (size_t i = 1; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ':') {
            return i;
        }
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return 0;
        }
    }
    return 0;
}

std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

URL::URL_PROTOCOL schemeOf(const URL& url)
{
    return url.m_protocol == URL::PROTOCOL_NONE ? URL::PROTOCOL_HTTPS : url.m_protocol;
}

// The port a URL reaches: its own, else its scheme's default; 0 when neither is known.
unsigned long portOf(const URL& url)
{
    const URL::URL_PROTOCOL scheme = schemeOf(url);
    std::string port = url.m_port;
    // The bound keeps a scheme beyond the table from indexing it; the port then stays empty and 0
    // is returned.
    if (port.empty() && scheme <= URL::PROTOCOL_LDAP) {
        port = URL::sm_ptstrDefaultPort[scheme];
    }
    if (port.empty() || !URL::isValidPort(port)) {
        return 0;
    }
    return std::strtoul(port.c_str(), nullptr, 10);
}

}  // namespace

bool GatewayRedirect::SameHost(const URL& a, const URL& b)
{
    const unsigned long port = portOf(a);
    // Port 0 means unknown, so two URLs with unknown ports never match each other.
    return schemeOf(a) == schemeOf(b) && port != 0 && port == portOf(b) && !a.m_host.empty() &&
           lowerAscii(a.m_host) == lowerAscii(b.m_host);
}

long GatewayRedirect::Resolve(const URL& current, const std::string& location, URL& target)
{
    if (location.empty() || hasUnsafeLocationByte(location)) {
        return CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED;
    }
    const std::string reference = location.substr(0, location.find('#'));

    const size_t schemeLength = locationSchemeLength(reference);
    // "host:443/path" reads as scheme "host" here and is refused below, not taken as a relative
    // path.
    if (schemeLength != 0 || reference.compare(0, 2, "//") == 0) {
        const std::string scheme = schemeLength != 0 ? lowerAscii(reference.substr(0, schemeLength)) : "https";
        const std::string rest = schemeLength != 0 ? reference.substr(schemeLength + 1) : reference;
        if ((scheme != "https" && scheme != "http") || rest.compare(0, 2, "//") != 0) {
            return CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED;
        }
        URL parsed;
        if (parsed.setURL(scheme + ":" + rest) != 0 || parsed.m_host.empty()) {
            return CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED;
        }
        if (parsed.m_location.empty()) {
            parsed.m_location.push_back('/');  // (an assignment of "/" here trips GCC 12's -Wrestrict)
        }
        // Written for http as well, so a caller must check the return code before following
        // target.
        target = parsed;
        return scheme == "http" ? CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT : 0;
    }

    // A Location of only "#top" is empty by now and ends here.
    if (current.m_host.empty() || reference.empty()) {
        return CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED;
    }
    URL resolved = current;
    resolved.m_protocol = URL::PROTOCOL_HTTPS;
    // With "/a/b?x=1" as current location this is "/a/b", so "?y=2" gives "/a/b?y=2".
    const std::string currentPath = current.m_location.substr(0, current.m_location.find('?'));
    if (reference[0] == '/') {
        resolved.m_location = reference;
    } else if (reference[0] == '?') {
        resolved.m_location = (currentPath.empty() ? "/" : currentPath) + reference;
    } else {
        // The old query is dropped first so that it is not part of the base setLocation works on.
        resolved.m_location = currentPath;
        resolved.setLocation(reference);
    }
    target = resolved;
    return 0;
}
