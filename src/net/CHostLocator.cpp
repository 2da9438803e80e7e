// The host locator; see CHostLocator.h.
#include "net/CHostLocator.h"

#include "common/CAppLog.h"
#include "net/CIPAddrList.h"
#include "net/CTimedNameLookup.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

// Keeps one host's URL together with at most one IPv4 and one IPv6 address, taken from a literal,
// from the caller or from timed look-ups. buildHostLocator stores the family and time limit first,
// because the later steps depend on them, then parses the URL, finds the addresses and may replace
// the host by its reverse name. SetLocation reuses those settings for another host. m_URL is the
// working copy, while m_initialURL and m_locationURL record the URL as built and as last pointed
// elsewhere. A name that cannot be resolved is logged but does not fail a build or a move.
const CIPAddr CHostLocator::sm_zeroAddr;

namespace {

bool locatorIsLiteral(const std::string& host)
{
    return CIPAddr::IsIPv6Address(host.c_str()) || CIPAddr::IsIPv4Address(host.c_str());
}

}  // namespace

CHostLocator::CHostLocator()
    : m_hostKind(HOST_KIND_NAME),
      m_addrFamily(ADDR_FAMILY_NONE),
      m_timeLimitMs(DEFAULT_TIME_LIMIT_MS),
      m_pCallback(nullptr)
{
}

// Delegating to the default constructor gives every member a value before the build can return
// early. The object exists even when rc is not 0, so callers must check rc before using it.
CHostLocator::CHostLocator(long& rc, const char* text, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolve,
                           IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs)
    : CHostLocator()
{
    rc = buildHostLocator(text, ipv4, ipv6, resolve, callback, family, timeLimitMs);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHostLocator::buildHostLocator", rc);
}

CHostLocator::CHostLocator(long& rc, const URL& url, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolve,
                           IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs)
    : CHostLocator()
{
    // The URL is turned back into text so that both constructors share the parsing and checks of
    // buildHostLocator.
    const std::string text = url.getURL(URL::PROTOCOL_HTTPS);
    rc = buildHostLocator(text.c_str(), ipv4, ipv6, resolve, callback, family, timeLimitMs);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHostLocator::buildHostLocator", rc);
}

// ADDR_FAMILY_NONE matches neither this test nor the one for IPv6, so such a locator takes no
// address.
bool CHostLocator::acceptsIPv4() const
{
    return m_addrFamily == ADDR_FAMILY_ANY || m_addrFamily == ADDR_FAMILY_IPV4;
}

bool CHostLocator::acceptsIPv6() const
{
    return m_addrFamily == ADDR_FAMILY_ANY || m_addrFamily == ADDR_FAMILY_IPV6;
}

void CHostLocator::resetAddresses()
{
    m_IPv4Addr = CIPAddr();
    m_IPv6Addr = CIPAddr();
}

long CHostLocator::buildHostLocator(const char* text, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolve,
                                    IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs)
{
    // Both parameter checks come before any member is written, so a refused call leaves the
    // locator as it was.
    if (text == nullptr || *text == '\0') {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid URL.");
        return HOSTLOCATOR_ERROR_BAD_PARAMETER;
    }
    if ((ipv4 != nullptr && ipv4->isIPv6()) || (ipv6 != nullptr && !ipv6->isIPv6())) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid IP address family.");
        return HOSTLOCATOR_ERROR_BAD_PARAMETER;
    }
    m_hostKind = HOST_KIND_NAME;
    m_addrFamily = family;
    m_timeLimitMs = timeLimitMs;
    m_pCallback = callback;

    long rc = m_URL.setURL(text);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "URL::setURL", rc, "Failed to parse URL %s",
                              URL::Redacted(text).c_str());
        return rc;
    }
    // The port is filled in before the URL is copied below, so the initial and location URLs carry
    // it too.
    if (m_URL.m_port.empty()) m_URL.setPort(443);

    const std::string host = m_URL.m_host;
    // For a literal, the caller's ipv4 and ipv6 are ignored, as the host text is itself the
    // address. A literal of a family that is not accepted fails the build.
    if (locatorIsLiteral(host)) {
        const CIPAddr literal(rc, host.c_str());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPAddr", rc);
            return rc;
        }
        m_hostKind = HOST_KIND_ADDRESS;
        if (literal.isIPv6()) {
            if (!acceptsIPv6()) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CHostLocator not configured to support IPv6 addresses");
                return HOSTLOCATOR_ERROR_BAD_PARAMETER;
            }
            m_IPv6Addr = literal;
        } else {
            if (!acceptsIPv4()) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CHostLocator not configured to support IPv4 addresses");
                return HOSTLOCATOR_ERROR_BAD_PARAMETER;
            }
            m_IPv4Addr = literal;
        }
    } else {
        // For a name, a known address of a family that is not accepted is only dropped with a
        // warning, since the name may still resolve to another.
        if (ipv4 != nullptr && !ipv4->isZero()) {
            if (acceptsIPv4()) {
                m_IPv4Addr = *ipv4;
            } else {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "CHostLocator not configured to support IPv4 addresses");
            }
        }
        if (ipv6 != nullptr && !ipv6->isZero()) {
            if (acceptsIPv6()) {
                m_IPv6Addr = *ipv6;
            } else {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "CHostLocator not configured to support IPv6 addresses");
            }
        }
        // One usable known address is enough to skip the look-up. If the look-up fails, the build
        // still returns 0 with no address, and ResolveHostname can be called again later.
        if (resolve && m_IPv4Addr.isZero() && m_IPv6Addr.isZero()) {
            rc = ResolveHostname(nullptr);
            if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHostLocator::ResolveHostname", rc);
        }
    }

    // Both copies are taken before reverseResolve, so they keep the host as it was given even when
    // m_URL gets a new name.
    m_initialURL = m_URL;
    m_locationURL = m_initialURL;

    const bool dotless = host.find('.') == std::string::npos;
    // A dotless name such as "vpn" is looked up in reverse to find its full name;
    // "vpn.example.com" is left alone. Without an address there is nothing to look up.
    if (resolve && (m_hostKind == HOST_KIND_ADDRESS || dotless) && (!m_IPv4Addr.isZero() || !m_IPv6Addr.isZero())) {
        reverseResolve();
    }
    return 0;
}

// Replaces the URL's host by the name the address resolves back to, when it has one.
void CHostLocator::reverseResolve()
{
    // IPv4 is preferred when both addresses are known.
    const CIPAddr& address = !m_IPv4Addr.isZero() ? m_IPv4Addr : m_IPv6Addr;
    const unsigned short port = getPort();
    std::string name;
    const long rc = CTimedNameLookup::LookupName(address, port, std::chrono::milliseconds(m_timeLimitMs),
                                                 HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED, name);
    // A failure here is harmless to the build: the URL and host kind stay as they were.
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CSocketSupport::getHostName", rc,
                              "failed to resolve IP address %s", address.getIPAddrStr());
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "FQDN: %s", name.c_str());
    // Only the host changes; port and addresses stay. A host that was a literal is now a name, so
    // a later ResolveHostname will look it up instead of returning at once.
    m_URL.m_host = name;
    m_hostKind = HOST_KIND_FQDN;
}

long CHostLocator::ResolveHostname(IHostLocatorCB* callback)
{
    const std::string host = m_URL.m_host;
    if (locatorIsLiteral(host)) return 0;
    if (callback != nullptr) m_pCallback = callback;

    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(m_timeLimitMs);
    // Both look-ups share one limit: with 5000 ms, an IPv4 look-up that takes 3200 ms leaves 1800
    // ms for IPv6. The result stops at 0 because a negative rest would turn into a huge unsigned
    // limit.
    const auto remaining = [&] {
        const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start);
        return static_cast<unsigned int>(std::max<long long>(0, left.count()));
    };

    long failure = 0;
    bool ipv4Resolved = false;
    if (acceptsIPv4()) {
        CIPAddr address;
        const long rc = resolveHostName(host, false, remaining(), address);
        // A failed look-up does not end the call, as IPv6 may still answer. The address already
        // held for that family is left in place.
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CHostLocator::resolveHostName", rc,
                                  "failed to resolve host name %s to IPv4 address", host.c_str());
            failure = rc;
        } else {
            m_IPv4Addr = address;
            ipv4Resolved = true;
        }
    }
    if (m_addrFamily == ADDR_FAMILY_ANY || m_addrFamily == ADDR_FAMILY_IPV6) {
        CIPAddr address;
        const long rc = resolveHostName(host, true, remaining(), address);
        // An IPv6 answer is success even when the IPv4 look-up failed before it.
        if (rc == 0) {
            m_IPv6Addr = address;
            logResolutionResult();
            return 0;
        }
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CHostLocator::resolveHostName", rc,
                              "failed to resolve host name %s to IPv6 address", host.c_str());
        failure = rc;
    }
    // Reached when IPv6 failed or was not wanted. An IPv4 answer alone is success; failure is
    // still 0 without one only when no family is accepted, and then no look-up was made.
    if (ipv4Resolved || failure == 0) {
        logResolutionResult();
        return 0;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Another error counts as a timeout too once the whole call has run past the limit; otherwise
    // the last failed look-up's code is returned.
    if (failure == HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED || elapsed > limit) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Failed to resolve host %s after more than %lu ms", host.c_str(),
                      m_timeLimitMs);
        return HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED;
    }
    return failure;
}

long CHostLocator::resolveHostName(const std::string& host, bool ipv6, unsigned int timeLimitMs, CIPAddr& out)
{
    // No time left is a look-up that timed out; no thread is started for it.
    const long rc = timeLimitMs == 0
                        ? HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED
                        : CTimedNameLookup::LookupAddress(host, ipv6, std::chrono::milliseconds(timeLimitMs),
                                                          HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED, out);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CSocketSupport::getHostIPAddrByName", rc);
    return rc;
}

long CHostLocator::resolveHostNameAlt(const std::string& /*host*/, bool /*ipv6*/, unsigned int /*timeLimitMs*/,
                                      CIPAddr& /*out*/)
{
    return HOSTLOCATOR_ERROR_NOT_IMPLEMENTED;
}

void CHostLocator::logResolutionResult() const
{
    // The address of a literal came from the host text, so there is no resolution to report.
    if (m_hostKind == HOST_KIND_ADDRESS) return;
    CIPAddrList list;
    if (!m_IPv4Addr.isZero()) list.AddAddress(m_IPv4Addr);
    if (!m_IPv6Addr.isZero()) list.AddAddress(m_IPv6Addr);
    // Reached with no addresses when ResolveHostname succeeds without an accepted family.
    if (list.empty()) return;
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Host %s has been resolved to IP address%s %s", m_URL.m_host.c_str(),
                  list.size() > 1 ? "es" : "", list.GetAddrListString().c_str());
}

// Replaces the URL and addresses but keeps family, time limit, callback and m_initialURL. The
// address must not be a reference to this locator's own address members, because they are reset
// before it is read.
long CHostLocator::SetLocation(const CIPAddr& address, unsigned short port)
{
    m_URL.clear();
    resetAddresses();
    m_hostKind = HOST_KIND_ADDRESS;

    long rc = 0;
    if (address.isIPv6() && !acceptsIPv6()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CHostLocator not configured to support IPv6 addresses");
        rc = HOSTLOCATOR_ERROR_BAD_PARAMETER;
    } else if (!address.isIPv6() && !acceptsIPv4()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CHostLocator not configured to support IPv4 addresses");
        rc = HOSTLOCATOR_ERROR_BAD_PARAMETER;
    } else {
        (address.isIPv6() ? m_IPv6Addr : m_IPv4Addr) = address;
        // In brackets, an IPv6 address cannot be mistaken for a host and a port.
        const std::string text = address.isIPv6() ? "[" + std::string(address.getIPAddrStr()) + "]"
                                                  : std::string(address.getIPAddrStr());
        rc = m_URL.setURL(text);
        if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "URL::setURL", rc);
    }
    if (rc == 0) {
        // The port is set after parsing because the text built above holds only the address.
        m_URL.setPort(port);
        // Updated only on success, so after a refusal m_locationURL still names the previous
        // location.
        m_locationURL = m_URL;
        return 0;
    }
    // Undoes the partial change, leaving the same state as ClearLocation.
    m_URL.clear();
    resetAddresses();
    m_hostKind = HOST_KIND_NAME;
    return rc;
}

long CHostLocator::SetLocation(const std::string& text, unsigned short port)
{
    m_URL.clear();
    resetAddresses();
    m_hostKind = HOST_KIND_NAME;

    long rc = m_URL.setURL(text);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "URL::setURL", rc, "Failed to parse URL %s",
                              URL::Redacted(text).c_str());
        // Removes whatever the failed parse may have left in m_URL.
        ClearLocation();
        return rc;
    }
    // A port written in the text wins over the argument, as far as host names are concerned.
    if (m_URL.m_port.empty()) m_URL.setPort(port);
    m_locationURL = m_URL;

    if (locatorIsLiteral(m_URL.m_host)) {
        const CIPAddr literal(rc, m_URL.m_host.c_str());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPAddr", rc);
        } else {
            rc = SetLocation(literal, port);
            if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHostLocator::SetLocation", rc);
        }
        if (rc != 0) ClearLocation();
        return rc;
    }
    // A return of 0 therefore does not promise an address; callers that need one must check that
    // an address is not zero.
    rc = ResolveHostname(nullptr);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHostLocator::ResolveHostname", rc);
    return 0;
}

// The initial and location URLs are not touched, nor are the family, time limit and callback.
void CHostLocator::ClearLocation()
{
    m_URL.clear();
    resetAddresses();
    m_hostKind = HOST_KIND_NAME;
}

void CHostLocator::ClearAddr(ADDR_FAMILY family)
{
    // The URL and host kind stay, so a name can be resolved again afterwards. ADDR_FAMILY_NONE
    // clears nothing.
    if (family == ADDR_FAMILY_ANY || family == ADDR_FAMILY_IPV6) m_IPv6Addr = CIPAddr();
    if (family == ADDR_FAMILY_ANY || family == ADDR_FAMILY_IPV4) m_IPv4Addr = CIPAddr();
}

// Text after the digits is ignored, so "8443x" gives 8443; "70000" gives 4464, which is 70000 -
// 65536.
unsigned short CHostLocator::getPort() const
{
    // Leading digits in decimal, cut to 16 bits; 0 when there are none.
    return static_cast<unsigned short>(std::strtoul(m_URL.m_port.c_str(), nullptr, 10));
}

bool CHostLocator::needToResolve(const std::string& host) const
{
    return !locatorIsLiteral(host);
}

bool CHostLocator::operator==(const CHostLocator& other) const
{
    // Settings count as well as the host: two locators for the same URL differ if their time
    // limits differ, or if only one had its host replaced by reverse resolution.
    return m_hostKind == other.m_hostKind && m_IPv4Addr == other.m_IPv4Addr && m_IPv6Addr == other.m_IPv6Addr &&
           m_URL == other.m_URL && m_initialURL == other.m_initialURL && m_timeLimitMs == other.m_timeLimitMs &&
           m_addrFamily == other.m_addrFamily && m_locationURL == other.m_locationURL;
}
