// A gateway or server address: parses URL text into protocol, host, port text and location
// (path and query), and gives back the full URL, the host part or a lower-cased normal form
// for comparisons. A plain copyable value; each holder owns its copy and uses it on its
// own thread.
#pragma once

#include "common/StatusCodes.h"

#include <cstdint>
#include <string>

VPN_GENERIC_STATUS_CODES(URL, 0x4D);
constexpr long URL_ERROR_BAD_URL = VPN_STATUS(0x4D, 10);
constexpr long URL_ERROR_BAD_URL_PORT = VPN_STATUS(0x4D, 11);
constexpr long URL_ERROR_BAD_PROTOCOL = VPN_STATUS(0x4D, 12);

class URL
{
public:
    enum URL_PROTOCOL : uint32_t {
        PROTOCOL_HTTP = 0,
        PROTOCOL_HTTPS = 1,
        PROTOCOL_LDAP = 2,
        PROTOCOL_NONE = 3,     // the text had no scheme
        PROTOCOL_UNKNOWN = 4,  // unset, or a scheme that is not in the table
    };
    // Scheme prefixes ("http://" ...) and default port texts, indexed by URL_PROTOCOL.
    static const char* const sm_ptstrProtocol[];
    static const char* const sm_ptstrDefaultPort[];

    URL();
    URL(long& rc, const std::string& text);
    URL(const URL& other) = default;
    ~URL();

    // URL_ERROR_BAD_URL also for a user part before the host ("user@host").
    long setURL(const std::string& text);
    URL& operator=(const std::string& text);
    URL& operator=(const URL& other);
    // Hosts compare ignoring ASCII case; ports and locations exactly.
    bool operator==(const URL& other) const;

    // Resolves a location against the current one.
    void setLocation(const std::string& location);
    void setPort(uint16_t port);

    std::string getHostFragment() const;
    std::string getHostAndPort(bool addDefaultPort) const;
    std::string getHostURL(URL_PROTOCOL protocol) const;
    std::string getURL(URL_PROTOCOL protocol) const;
    std::string getNetworkLocation() const;
    std::string getStoredURL() const;
    std::string getNormalizedURL(URL_PROTOCOL protocol) const;
    std::string getNormalizedStoredURL() const;

    // A port text is a decimal number 1 to 65535, or exactly "0".
    static bool isValidPort(const std::string& port);
    // URL text (or a host text as typed) as it may be logged: a user part, which runs to the
    // last "@" of the text since a password may hold any character, is shown as "****", and
    // the query and fragment are left out, since any of them may carry a password or a
    // token. Every log line and notice that shows a URL shows it in this form.
    static std::string Redacted(const std::string& text);
    void clear();

    static URL_PROTOCOL MapStringToProtocol(const std::string& scheme);
    static std::string MapProtocolToString(URL_PROTOCOL protocol);

    URL_PROTOCOL m_protocol;
    std::string m_host;      // IPv6 addresses without brackets
    std::string m_port;      // as written; empty when none
    std::string m_location;  // from the first "/" after the host, query included

private:
    static bool isIPv6Address(const std::string& text);
};
