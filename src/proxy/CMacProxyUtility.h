// The system's proxy settings, as the proxy discovery asks for them: is a fixed HTTPS
// proxy set, is automatic discovery or a configuration (PAC) file in use, and the proxy
// list string and exception list in the form the discovery parses. On Linux the settings
// are those of the environment (CProxyEnvironmentReader): https_proxy names the fixed
// HTTPS proxy, no_proxy the exceptions; there is no PAC or discovery, so those questions
// answer "not enabled". An object takes one snapshot when it is constructed.
//
// An https_proxy value may carry a user name and password ("http://user:pw@host:port").
// They are never part of any text this class hands out or logs: they only go, encrypted,
// into a ProxyIfc (GetMacSystemProxyCredentials). One thread per object; no locks.
#pragma once

#include "common/SecureString.h"
#include "common/StatusCodes.h"
#include "platform/CProxyEnvironmentReader.h"

#include <cstdint>
#include <string>

class ProxyIfc;

constexpr unsigned int MACPROXYUTILITY_COMPONENT = 0xB9;

// X(index, name): the codes past the shared ones; the name table is made from the same list.
#define MACPROXYUTILITY_OWN_STATUS_LIST(X) \
    X(0x0A, ERROR_NO_PROXY_SERVER)         \
    X(0x0B, ERROR_SYS_CONF_FAILED)         \
    X(0x0C, ERROR_NO_PROXY_STRING)         \
    X(0x0D, ERROR_NO_PROXY_PORT)           \
    X(0x0E, ERROR_NO_PROXY_BYPASS)         \
    X(0x0F, ERROR_UNKNOWN)

VPN_GENERIC_STATUS_CODES(MACPROXYUTILITY, 0xB9);
#define MACPROXYUTILITY_STATUS_CONSTANT_(index, name) \
    constexpr long MACPROXYUTILITY_##name = VPN_STATUS(MACPROXYUTILITY_COMPONENT, index);
MACPROXYUTILITY_OWN_STATUS_LIST(MACPROXYUTILITY_STATUS_CONSTANT_)
#undef MACPROXYUTILITY_STATUS_CONSTANT_

class CMacProxyUtility
{
public:
    // One proxy URL of the environment, taken apart.
    struct ProxyUrl
    {
        std::string host;  // an IPv6 literal without brackets
        uint16_t port = 0;
        bool hasCredentials = false;
        SecureString<std::string> user;      // percent-decoded
        SecureString<std::string> password;  // percent-decoded
    };

    // A snapshot of the process environment.
    CMacProxyUtility();
    explicit CMacProxyUtility(const CProxyEnvironmentReader& reader);

    // A usable HTTPS proxy is set.
    bool IsMacProxySettingFixedLocal() const;
    // No automatic discovery, no PAC on this platform.
    bool IsMacProxySettingAutodetect() const { return false; }
    std::string macGetPACUrl() const { return std::string(); }
    bool IsMacProxySettingLocalPacFile() const { return false; }
    bool IsMacProxySettingRemotePacFile() const { return false; }

    // proxies: "https=host:port;" ("[v6]:port" for an IPv6 literal); exceptions: the
    // no_proxy entries separated by one blank. Both are left as the caller passed them
    // when no usable HTTPS proxy is set. Always 0 here (the snapshot cannot be missing).
    long GetMacSystemProxyStrings(std::string& proxies, std::string& exceptions) const;

    // Stores the user name and password of the HTTPS proxy into proxy (encrypted) when the
    // proxy is host:port (the host as the list wrote it, or the address text) and its URL
    // carries them. 0 when there were none to store; the setter's status otherwise.
    long GetMacSystemProxyCredentials(const std::string& host, uint16_t port, ProxyIfc& proxy) const;

    // [http://][user[:password]@]host[:port][/...]; a missing port is 80.
    // MACPROXYUTILITY_ERROR_NO_PROXY_STRING for a value that names no usable proxy (another
    // scheme, no host, a bad port). An https:// proxy (TLS to the proxy) is refused with a
    // warning: the transport would speak plain HTTP to it.
    static long ParseProxyUrl(const std::string& text, ProxyUrl& out);

private:
    bool m_hasProxy = false;
    ProxyUrl m_proxy;
    std::string m_exceptions;
};
