// CHostLocator describes one remote host the library wants to reach, given as URL text or
// as a URL: the URL (port 443 unless one is given), the host's IPv4 and IPv6 address (the
// zero address stands for none), and what kind of host text it holds (an address literal,
// a host name, or the fully qualified name found by reverse resolution). It resolves a host
// name to at most one address of each family the caller allows, through the system
// resolver, and never keeps its caller past its time limit: a resolution that has not
// answered by then fails with HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED (its late answer
// is dropped). It can be pointed at another host (SetLocation) and cleared.
//
// A plain copyable value, used by one thread at a time; no locks.
#pragma once

#include "common/StatusCodes.h"
#include "net/CIPAddr.h"
#include "net/URL.h"

#include <cstdint>
#include <string>

class IHostLocatorCB;

constexpr unsigned int HOSTLOCATOR_COMPONENT = 0x55;

// X(index, name): the codes past the shared ones; the name table (ErrorTableCHostLocator.cpp)
// is made from the same list.
#define HOSTLOCATOR_OWN_STATUS_LIST(X)   \
    X(0x0A, ERROR_DOMAIN_NAME_NOT_PRESENT) \
    X(0x0B, ERROR_DNS_TIME_LIMIT_EXCEEDED) \
    X(0x0C, ERROR_UNKNOWN)

VPN_GENERIC_STATUS_CODES(HOSTLOCATOR, 0x55);
#define HOSTLOCATOR_STATUS_CONSTANT_(index, name) \
    constexpr long HOSTLOCATOR_##name = VPN_STATUS(HOSTLOCATOR_COMPONENT, index);
HOSTLOCATOR_OWN_STATUS_LIST(HOSTLOCATOR_STATUS_CONSTANT_)
#undef HOSTLOCATOR_STATUS_CONSTANT_

class CHostLocator
{
public:
    // What the URL's host text is.
    enum HOST_KIND : uint32_t {
        HOST_KIND_ADDRESS = 0,  // an IPv4 or IPv6 address literal
        HOST_KIND_NAME = 1,     // a host name
        HOST_KIND_FQDN = 2,     // replaced by the name found by reverse resolution
    };

    static constexpr unsigned long DEFAULT_TIME_LIMIT_MS = 5000;

    // Kind HOST_KIND_NAME, no addresses, empty URLs, family ADDR_FAMILY_NONE (accepts no
    // address until it is built with a family), 5000 ms, no callback.
    CHostLocator();
    CHostLocator(const CHostLocator& other) = default;
    CHostLocator& operator=(const CHostLocator& other) = default;
    ~CHostLocator() = default;

    // Builds from URL text: rc is buildHostLocator's result (logged when it fails).
    // ipv4 and ipv6 are addresses already known for a host name (null or zero: none);
    // resolve: look a name up now (and look an address literal or a name without a dot
    // up in reverse); family: which address families the locator accepts; timeLimitMs:
    // how long one resolution may take.
    CHostLocator(long& rc, const char* text, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolve,
                 IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs);
    // The same from a URL, taken as an https URL whatever its scheme.
    CHostLocator(long& rc, const URL& url, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolve,
                 IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs);

    long buildHostLocator(const char* text, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolve,
                          IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs);

    // Resolves the URL's host (a name) into the addresses of the families the locator
    // accepts, IPv4 first; an address literal is left as it is. A non-null callback
    // replaces the kept one. 0 when a look-up succeeded or none failed; the failed
    // look-up's code; HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED when the time limit passed.
    long ResolveHostname(IHostLocatorCB* callback);

    // Points the locator at an address and port (URL text is the address's).
    long SetLocation(const CIPAddr& address, unsigned short port);
    // Points the locator at URL text (port given when the text has none, and always for an
    // address literal); a host name is resolved, and a failure to resolve is only logged.
    long SetLocation(const std::string& text, unsigned short port);
    // Clears the URL and both addresses; kind HOST_KIND_NAME.
    void ClearLocation();
    // Resets the address of ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6, or both (ADDR_FAMILY_ANY).
    void ClearAddr(ADDR_FAMILY family);

    // The URL's port text as a number; 0 when it does not start with a digit.
    unsigned short getPort() const;
    // False for an IPv4 or IPv6 literal.
    bool needToResolve(const std::string& host) const;

    // One look-up of the host for a family within the time limit (logged when it fails).
    long resolveHostName(const std::string& host, bool ipv6, unsigned int timeLimitMs, CIPAddr& out);
    // An alternative resolver: none on this platform (HOSTLOCATOR_ERROR_NOT_IMPLEMENTED).
    long resolveHostNameAlt(const std::string& host, bool ipv6, unsigned int timeLimitMs, CIPAddr& out);
    // Logs the addresses a name was resolved to.
    void logResolutionResult() const;

    // Kind, addresses, the three URLs, time limit and family; not the callback.
    bool operator==(const CHostLocator& other) const;
    bool operator!=(const CHostLocator& other) const { return !(*this == other); }

    HOST_KIND getHostKind() const { return m_hostKind; }
    const CIPAddr& getIPv4Addr() const { return m_IPv4Addr; }
    const CIPAddr& getIPv6Addr() const { return m_IPv6Addr; }
    const URL& getURL() const { return m_URL; }
    const URL& getInitialURL() const { return m_initialURL; }
    const URL& getLocationURL() const { return m_locationURL; }
    ADDR_FAMILY getAddrFamily() const { return m_addrFamily; }
    unsigned long getTimeLimit() const { return m_timeLimitMs; }
    IHostLocatorCB* getCallback() const { return m_pCallback; }

    static const CIPAddr sm_zeroAddr;

private:
    bool acceptsIPv4() const;
    bool acceptsIPv6() const;
    void resetAddresses();
    void reverseResolve();

    HOST_KIND m_hostKind;
    CIPAddr m_IPv4Addr;
    CIPAddr m_IPv6Addr;
    URL m_URL;
    URL m_initialURL;
    URL m_locationURL;
    ADDR_FAMILY m_addrFamily;
    unsigned long m_timeLimitMs;
    IHostLocatorCB* m_pCallback;  // not owned; never called
};
