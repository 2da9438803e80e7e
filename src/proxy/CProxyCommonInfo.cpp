// Proxy discovery, list building, bypass and the credential cache; see CProxyCommonInfo.h.
#include "proxy/CProxyCommonInfo.h"

#include "common/CAppLog.h"
#include "common/CStringUtils.h"
#include "common/TTokenParser.h"
#include "net/CHostLocator.h"
#include "net/CIPAddrList.h"
#include "net/CNetInterface.h"
#include "net/CSocketSupportBase.h"
#include "net/URL.h"
#include "proxy/CMacProxyUtility.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

namespace {

// Finds the proxies for a connection, keeps them as a list to walk through, and decides whether
// the gateway is reached without them. ObtainProxySettings must come first, as it records the
// preference and the source; DetermineProxyServers then turns the override list or the system's
// proxy text into server entries and tests the gateway against the exceptions. NextProxyServer
// walks the list, and m_proxyState records how far all this has come. Encrypted credentials are
// cached for one proxy at a time and reported as present only while that proxy is the current one.
constexpr Logging::MessageID MID_KVNAGENT_I_CONNECT_PROXY_CONFIG = 2030;
constexpr Logging::MessageID MID_KVNAGENT_I_CONNECT_PROXY_EXCEPTION = 2031;

// Works in place and keeps the length: "A.example B.example" becomes "a.example;b.example", ready
// for splitEntries.
void lowerAndSplitOnBlanks(std::string& text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            c = ';';
        }
    }
}

// The entries of a ";"-separated text: every piece up to a ";", then the rest when it is
// not empty (so a trailing ";" adds nothing, while an empty piece between two is kept).
std::vector<std::string> splitEntries(const std::string& text)
{
    std::vector<std::string> entries;
    TTokenParser<char> parser(text);
    std::string token;
    while (parser.NextTokenStr(token, ";")) {
        entries.push_back(token);
    }
    if (parser.m_position < text.size()) {
        entries.push_back(text.substr(parser.m_position));
    }
    return entries;
}

std::string lowerCopy(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// An address entry with an optional "/bits" against an address host of the same family,
// as libcurl compares them (no bits, or bits out of range: the whole address).
bool addressEntryMatches(const std::string& entry, const std::string& host, int family)
{
    std::string address = entry;
    unsigned int bits = 0;
    const size_t slash = entry.find('/');
    if (slash != std::string::npos) {
        address = entry.substr(0, slash);
        const std::string digits = entry.substr(slash + 1);
        // At most three digits are accepted, which keeps stoul within range; an entry with
        // anything else after the slash matches nothing.
        if (digits.empty() || digits.size() > 3 ||
            !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
            return false;
        }
        bits = static_cast<unsigned int>(std::stoul(digits));
    }
    // The brackets are removed after the bits were cut off, so "[fe80::]/10" is understood as well
    // as "[::1]".
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    const unsigned int width = family == AF_INET ? 32 : 128;
    if (bits == 0 || bits > width) {
        bits = width;
    }
    unsigned char a[16] = {};
    unsigned char b[16] = {};
    // inet_pton also refuses an address of the other family or a host name, so such an entry
    // simply does not match.
    if (::inet_pton(family, address.c_str(), a) != 1 || ::inet_pton(family, host.c_str(), b) != 1) {
        return false;
    }
    const unsigned int whole = bits / 8;
    if (std::memcmp(a, b, whole) != 0) {
        return false;
    }
    const unsigned int rest = bits % 8;
    // This return is also needed for the full IPv6 width: with 128 bits whole is 16, one past the
    // end of both arrays.
    if (rest == 0) {
        return true;
    }
    const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

// Handed to CHostLocator for each proxy name that addEntry resolves; one value shared by all
// objects.
unsigned long CProxyCommonInfo::sm_resolveTimeLimitMs = 5000;

// A host that is an address is compared with address entries only, never by name suffix. A host
// name matches the entry's domain itself and every name below it, without regard to case.
bool CProxyCommonInfo::NoProxyEntryMatches(const std::string& entry, const std::string& host)
{
    if (entry.empty() || host.empty()) {
        return false;
    }
    if (entry == "*") {
        return true;
    }
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    // Only the success of the conversion matters here: it tells an address from a name. The bytes
    // are not used.
    unsigned char scratch[16];
    if (::inet_pton(AF_INET, name.c_str(), scratch) == 1) {
        return addressEntryMatches(entry, name, AF_INET);
    }
    if (::inet_pton(AF_INET6, name.c_str(), scratch) == 1) {
        return addressEntryMatches(entry, name, AF_INET6);
    }
    name = lowerCopy(name);
    std::string pattern = lowerCopy(entry);
    // A final dot only marks a name as fully qualified, so "gw.example." and "gw.example" have to
    // compare equal.
    if (name.back() == '.') name.pop_back();
    if (!pattern.empty() && pattern.back() == '.') pattern.pop_back();
    // "*.corp.example", ".corp.example" and "corp.example" all become the same pattern.
    if (pattern.rfind("*.", 0) == 0) {
        pattern.erase(0, 2);
    } else if (!pattern.empty() && pattern[0] == '.') {
        pattern.erase(0, 1);
    }
    if (pattern.empty() || name.empty() || pattern.size() > name.size()) {
        return false;
    }
    if (pattern.size() == name.size()) {
        return pattern == name;
    }
    const size_t at = name.size() - pattern.size();
    return name[at - 1] == '.' && name.compare(at, std::string::npos, pattern) == 0;
}

CProxyCommonInfo::CProxyCommonInfo(long& /*rc*/) {}

CProxyCommonInfo::~CProxyCommonInfo()
{
    ClearProxyCredentials();
}

bool CProxyCommonInfo::IsProxyConnectionFeasible(const CIPAddr& /*addr*/)
{
    return true;
}

long CProxyCommonInfo::GetProxySupportedIPProtocols(ADDR_FAMILY& /*primary*/, ADDR_FAMILY& /*secondary*/)
{
    // Given this status, AddProxyServersToList returns before it reads any entry.
    return PROXYCOMMON_ERROR_NOT_IMPLEMENTED;
}

long CProxyCommonInfo::GetDnsServersForNameResolution(CIPAddrList& /*servers*/)
{
    return PROXYCOMMON_ERROR_NOT_IMPLEMENTED;
}

// Old settings and the old server list are dropped before the preference is checked, so after a
// refused call the object behaves as if proxies were to be ignored. Only the source is determined
// here; DetermineProxyServers builds the list.
long CProxyCommonInfo::ObtainProxySettings(const std::string& list, PROXY_PREFERENCE preference, bool unused)
{
    ClearCachedProxySettings();
    ResetProxyState();
    if (preference > PROXY_PREFERENCE_OVERRIDE) {
        return PROXYCOMMON_ERROR_BAD_PARAMETER;
    }
    m_overrideList = list;
    m_preference = preference;
    if (preference == PROXY_PREFERENCE_IGNORE) {
        return 0;
    }
    // An override without a list falls through to the system's settings, and DetermineProxyServers
    // makes the same choice.
    if (preference == PROXY_PREFERENCE_OVERRIDE && !list.empty()) {
        m_settingsType = PROXY_SETTINGS_FIXED_PROXY;
        return 0;
    }
    return getNativeProxySetting(m_settingsType, unused);
}

long CProxyCommonInfo::getNativeProxySetting(PROXY_SETTINGS_TYPE& type, bool /*unused*/)
{
    const CMacProxyUtility system;
    type = system.IsMacProxySettingFixedLocal() ? PROXY_SETTINGS_FIXED_PROXY : PROXY_SETTINGS_NO_FIXED_PROXY;
    return 0;
}

void CProxyCommonInfo::ClearCachedProxySettings()
{
    m_settingsType = PROXY_SETTINGS_NOT_DETERMINED;
    m_overrideList.clear();
    m_preference = PROXY_PREFERENCE_IGNORE;
}

// Keeps the settings type, preference and override list, so DetermineProxyServers can start with
// this and build the list again from the same settings.
void CProxyCommonInfo::ResetProxyState()
{
    m_proxyState = PROXY_STATE_NO_PROXY;
    ClearProxyServerList();
    m_hasLocalProxy = false;
    m_hasRemoteProxy = false;
}

// Can be called again for another gateway, since it starts from an empty list. Without a gateway
// the list is built but no exception is tested.
long CProxyCommonInfo::DetermineProxyServers(const CHostLocator* gateway, bool resolve)
{
    ResetProxyState();
    if (m_preference == PROXY_PREFERENCE_IGNORE) {
        return 0;
    }
    std::string proxies;
    std::string exceptions;
    long failure = 0;
    if (m_preference == PROXY_PREFERENCE_OVERRIDE && !m_overrideList.empty()) {
        // An override list brings no exceptions, so exceptions stays empty and the bypass test
        // below is not reached.
        proxies = m_overrideList;
    } else {
        failure = getProxyStrings(gateway, proxies, exceptions);
        if (failure != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CProxyCommonInfo::getProxyStrings", failure);
            proxies.clear();
        }
    }
    if (proxies.empty()) {
        // A failure to read the settings is reported as such; the status for a missing proxy is
        // used only when reading succeeded and gave nothing.
        return failure != 0 ? failure : PROXYCOMMON_ERROR_NO_PROXY_SERVER;
    }
    // A failure here is logged and does not end the call. Whether an entry was added shows in
    // m_proxyState, which is set to PROXY_STATE_LISTED only then.
    long rc = AddProxyServersToList(proxies, resolve);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CPublicProxies::AddProxyServersToList", rc);
    }
    if (gateway != nullptr && !exceptions.empty()) {
        // This has to follow the building of the list: both steps write m_proxyState, and
        // PROXY_STATE_LISTED would otherwise replace a bypass.
        rc = determineSGProxyBypass(*gateway, exceptions);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CProxyCommonInfo::determineSGProxyBypass", rc);
            return rc;
        }
    }
    return 0;
}

long CProxyCommonInfo::getProxyStrings(const CHostLocator* /*unused*/, std::string& proxies, std::string& exceptions)
{
    // GetMacSystemProxyStrings leaves its arguments alone when there is no proxy, so old content
    // must be removed first.
    proxies.clear();
    exceptions.clear();
    if (m_settingsType == PROXY_SETTINGS_FIXED_PROXY) {
        // This is a new snapshot of the environment. If the proxy has gone since
        // ObtainProxySettings, both texts stay empty and the caller reports that there is no
        // proxy.
        const CMacProxyUtility system;
        const long rc = system.GetMacSystemProxyStrings(proxies, exceptions);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CMacProxyUtility::GetMacSystemProxyStrings", rc);
            return rc;
        }
    }
    if (!proxies.empty()) {
        CAppLog::LogMessage(MID_KVNAGENT_I_CONNECT_PROXY_CONFIG, proxies.c_str());
        lowerAndSplitOnBlanks(proxies);
    }
    if (!exceptions.empty()) {
        CAppLog::LogMessage(MID_KVNAGENT_I_CONNECT_PROXY_EXCEPTION, exceptions.c_str());
        // The exceptions arrive separated by blanks, which this turns into ";". The lower case is
        // also needed later, where they are compared with the gateway's name in lower case.
        lowerAndSplitOnBlanks(exceptions);
        convertNoProxyStringFormat(exceptions);
    }
    return 0;
}

// Commas separate entries like ";" does, and an entry that starts with "." stands for
// every name in that domain ("*.corp.example"), wherever it is in the list.
long CProxyCommonInfo::convertNoProxyStringFormat(std::string& text)
{
    std::string out;
    bool entryStart = true;
    for (const char c : text) {
        if (c == ',' || c == ';') {
            out += ';';
            entryStart = true;
            continue;
        }
        // Only a dot at the start of an entry gets the star: ".corp.example,gw.example" becomes
        // "*.corp.example;gw.example".
        if (entryStart && c == '.') {
            out += '*';
        }
        out += c;
        entryStart = false;
    }
    text.swap(out);
    return 0;
}

// Reads "host", "host:port" or a URL, with or without "https=" before it. On failure name is empty
// and port is 0.
long CProxyCommonInfo::getProxyNamePort(std::string& entry, std::string& name, unsigned short& port)
{
    name.clear();
    port = 0;
    if (entry.empty()) {
        return PROXYCOMMON_ERROR_BAD_PARAMETER;
    }
    size_t begin = 0;
    const size_t https = entry.find("https=");
    // An entry without a protocol serves every protocol, while one that names only others, such as
    // "http=proxy.example:80", is refused. In "https=proxy.example:3128" the proxy starts at index
    // 6.
    if (https != std::string::npos) {
        begin = https + 6;
    } else if (entry.find('=') != std::string::npos) {
        return PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL;
    }
    // Without a ";" the count is larger than the text, and substr stops at its end.
    std::string proxy = entry.substr(begin, entry.find(';', begin) - begin);
    const size_t scheme = proxy.find("://");
    if (scheme != std::string::npos) {
        if (lowerCopy(proxy.substr(0, scheme)) == "https") {
            // TLS to the proxy itself: the transport would speak plain HTTP to it.
            SecureString<std::string>::Reset(proxy);
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "A proxy list entry names an HTTPS proxy (https://); proxies spoken to over TLS are not "
                          "supported, so it is skipped.");
            return PROXYCOMMON_ERROR_PROXY_SETTINGS_IGNORED;
        }
        proxy.erase(0, scheme + 3);
    }
    std::string hostPart = proxy.substr(0, proxy.find('/'));
    // A user name and password in the entry are dropped, never parsed or logged.
    const size_t at = hostPart.rfind('@');
    if (at != std::string::npos) {
        std::string userInfo = hostPart.substr(0, at);
        SecureString<std::string>::Reset(userInfo);
        SecureString<std::string>::Reset(proxy);
        hostPart.erase(0, at + 1);
    }
    // Refused before the URL is parsed: an entry such as ":8080" has a port but no host.
    if (hostPart.empty() || hostPart[0] == ':') {
        return PROXYCOMMON_ERROR_NO_PROXY_SERVER_NAME;
    }
    long rc = 0;
    const URL url(rc, hostPart);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "URL", rc, "invalid proxy setting %s",
                              URL::Redacted(hostPart).c_str());
        return rc;
    }
    if (url.m_host.empty()) {
        return PROXYCOMMON_ERROR_NO_PROXY_SERVER_NAME;
    }
    name = url.m_host;
    port = static_cast<unsigned short>(std::atoi(url.m_port.c_str()));
    // atoi gives 0 for an empty port text, so a proxy without a port gets 80, as in
    // CMacProxyUtility.
    if (port == 0) {
        port = 80;
    }
    return 0;
}

// Merges the two supported families into one filter: IPv4 with IPv6 in either order gives ANY,
// IPv4 with NONE gives IPv4, and NONE results when neither names a family.
ADDR_FAMILY CProxyCommonInfo::FamilyFilter(ADDR_FAMILY primary, ADDR_FAMILY secondary)
{
    const auto either = [&](ADDR_FAMILY f) { return primary == f || secondary == f; };
    if (primary == ADDR_FAMILY_ANY || secondary == ADDR_FAMILY_ANY ||
        (either(ADDR_FAMILY_IPV4) && either(ADDR_FAMILY_IPV6))) {
        return ADDR_FAMILY_ANY;
    }
    if (either(ADDR_FAMILY_IPV4)) return ADDR_FAMILY_IPV4;
    if (either(ADDR_FAMILY_IPV6)) return ADDR_FAMILY_IPV6;
    return ADDR_FAMILY_NONE;
}

void CProxyCommonInfo::appendServer(const std::string& name, unsigned short port, const CIPAddr& address, bool local)
{
    AddProxyServerToList(CProxyServer(name, port, address, local));
    // AddProxyServersToList reads this after addEntry to know which of the two flags to set, so it
    // has meaning only after an entry was appended.
    m_lastAppendedLocal = local;
}

// Handles three cases: an address is checked against the filter and stored, a name that is not to
// be resolved is stored without an address, and a resolved name gives one server per usable
// address. Returns true when at least one server was appended.
bool CProxyCommonInfo::addEntry(const std::string& name, unsigned short port, ADDR_FAMILY filter, bool resolve)
{
    CIPAddr literal;
    const long rc = literal.setIPAddress(name.c_str());
    if (rc == 0) {
        if ((filter != ADDR_FAMILY_ANY && filter != literal.getFamily()) || !IsProxyConnectionFeasible(literal)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Proxy server %s not supported for current connection, skip",
                          literal.getIPAddrStr());
            return false;
        }
        appendServer(name, port, literal, IsLocalProxy(name, resolve));
        return true;
    }
    // This one status means that the text is no address and may be a host name; after other
    // failures the entry is skipped.
    if (rc != IPADDR_ERROR_INVALID_IP_ADDRESS) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", rc);
        return false;
    }
    if (!resolve) {
        appendServer(name, port, CIPAddr(), false);
        return true;
    }
    long locatorRc = 0;
    const CHostLocator locator(locatorRc, name.c_str(), nullptr, nullptr, true, this, filter, sm_resolveTimeLimitMs);
    if (locatorRc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHostLocator", locatorRc);
        return false;
    }
    bool appended = false;
    // IPv4 is appended before IPv6, so a name with both gives two servers in that order. An
    // address that was not found is zero and is passed over.
    for (const CIPAddr* address : {&locator.getIPv4Addr(), &locator.getIPv6Addr()}) {
        if (address->isZero()) {
            continue;
        }
        if (IsProxyConnectionFeasible(*address)) {
            // The address text is passed rather than the name, so no second lookup is needed to
            // tell whether it is local.
            appendServer(name, port, *address, IsLocalProxy(address->getIPAddrStr(), true));
            appended = true;
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Connecting to proxy server %s is not supported, skip",
                          address->getIPAddrStr());
        }
    }
    return appended;
}

// Appends to the present list without clearing it; DetermineProxyServers resets the state
// beforehand. The return value tells only whether the supported families were known, not whether a
// server was added.
long CProxyCommonInfo::AddProxyServersToList(const std::string& list, bool resolve)
{
    ADDR_FAMILY primary = ADDR_FAMILY_IPV4;
    ADDR_FAMILY secondary = ADDR_FAMILY_NONE;
    const long rc = GetProxySupportedIPProtocols(primary, secondary);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CProxyCommonInfo::GetProxySupportedIPProtocols", rc);
        return rc;
    }
    const ADDR_FAMILY filter = FamilyFilter(primary, secondary);
    for (std::string& entry : splitEntries(list)) {
        std::string name;
        unsigned short port = 0;
        const long entryRc = getProxyNamePort(entry, name, port);
        // The entry may hold a user name and password, so it is wiped as soon as name and port are
        // taken from it, whether or not that worked.
        SecureString<std::string>::Reset(entry);
        if (entryRc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CProxyCommonInfo::getProxyNamePort", entryRc);
            // One unusable entry does not cost the others. Empty pieces of the list end here too,
            // as getProxyNamePort refuses them.
            continue;
        }
        if (addEntry(name, port, filter, resolve)) {
            m_proxyState = PROXY_STATE_LISTED;
            if (m_lastAppendedLocal) {
                m_hasLocalProxy = true;
            } else {
                m_hasRemoteProxy = true;
            }
        }
    }
    return 0;
}

// A proxy is local when its address is a loopback address or belongs to an interface of this
// machine. Each failure on the way answers false, so a proxy in doubt is treated as remote.
bool CProxyCommonInfo::IsLocalProxy(const std::string& host, bool resolve)
{
    long rc = 0;
    CIPAddr address(rc, host.c_str());
    if (rc != 0) {
        std::string lower = host;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Answered before any lookup, so it also holds when resolve is false.
        if (lower == "localhost") {
            return true;
        }
        if (!resolve) {
            return false;
        }
        rc = CSocketSupportBase::getHostIPAddrByName(host.c_str(), address, false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSocketSuport::getHostIPAddrByName", rc);
            return false;
        }
    }
    if (address.IsLoopbackAddress()) {
        return true;
    }
    CNetInterface interfaces(rc);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNetInterface", rc);
        return false;
    }
    return interfaces.IsValidInterface(address);
}

// Expects the exceptions as getProxyStrings leaves them, in lower case and separated by ";". The
// answer is in m_proxyState: the return value is 0 whether or not an exception matched.
long CProxyCommonInfo::determineSGProxyBypass(const CHostLocator& gateway, std::string& exceptions)
{
    if (exceptions.empty()) {
        return PROXYCOMMON_ERROR_BAD_PARAMETER;
    }
    const std::string host = gateway.getURL().m_host;
    if (host.empty()) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CVpnParam::getSGDomainName",
                            HOSTLOCATOR_ERROR_DOMAIN_NAME_NOT_PRESENT);
        return HOSTLOCATOR_ERROR_DOMAIN_NAME_NOT_PRESENT;
    }
    const bool hasAddress = !gateway.getIPv4Addr().isZero() || !gateway.getIPv6Addr().isZero();
    if (!hasAddress) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "No Secure Gateway IP Address.  Checking domain name only for proxy bypass.");
    }
    std::string lowerHost = host;
    std::transform(lowerHost.begin(), lowerHost.end(), lowerHost.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    static const std::string LOCAL = "<local>";
    const size_t last = exceptions.rfind(LOCAL);
    // "<local>" counts only as a whole entry at the very end. In "a.example;<local>" it starts at
    // 10, 10 + 7 is the length 17, and the character at 9 is ";".
    const bool localEndsList = last != std::string::npos && last + LOCAL.size() == exceptions.size() &&
                               (last == 0 || exceptions[last - 1] == ';');
    // "<local>" exempts plain names without a dot, such as "gateway"; a gateway given as an
    // address is excluded from this rule.
    if (gateway.getHostKind() != CHostLocator::HOST_KIND_ADDRESS && localEndsList &&
        host.find('.') == std::string::npos) {
        m_proxyState = PROXY_STATE_BYPASS;
        return 0;
    }

    const std::vector<std::string> entries = splitEntries(exceptions);
    const bool lastIsPiece = !exceptions.empty() && exceptions.back() != ';';
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string entry = entries[i];
        // The closing "<local>" was dealt with above and is no host, so it must not reach the URL
        // parser.
        if (entry.empty() || (lastIsPiece && i + 1 == entries.size() && entry == LOCAL)) {
            continue;
        }
        // Whatever libcurl would exempt is exempt here too: this decision is the only one
        // (libcurl is told to read no exceptions of its own).
        if (NoProxyEntryMatches(entry, host)) {
            m_proxyState = PROXY_STATE_BYPASS;
            return 0;
        }
        if (entry.rfind("https://", 0) == 0) {
            entry.erase(0, 8);
        }
        long rc = 0;
        // Parsing the entry as a URL separates an optional port from the host, which the test
        // above does not do.
        const URL url(rc, entry);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "URL", rc, "Invalid proxy exception %s",
                                  URL::Redacted(entry).c_str());
            // An entry that cannot be parsed is left out, and the remaining ones still count.
            continue;
        }
        bool matches = false;
        if (hasAddress) {
            long addrRc = 0;
            // Finds a gateway that was given by name while the list holds its address. It needs a
            // resolved gateway, hence the test of hasAddress.
            const CIPAddr literal(addrRc, url.m_host.c_str());
            matches = addrRc == 0 && (literal == gateway.getIPv4Addr() || literal == gateway.getIPv6Addr());
        }
        if (!matches) {
            matches = CStringUtils::compareWithWildStr(lowerHost, url.m_host);
        }
        // An entry without a port covers every port, while "gw.example:8443" exempts the gateway
        // only when its port is 8443.
        if (matches && (url.m_port.empty() || std::atoi(url.m_port.c_str()) == gateway.getPort())) {
            m_proxyState = PROXY_STATE_BYPASS;
            return 0;
        }
    }
    return 0;
}

bool CProxyCommonInfo::NextProxyServer(bool& reset)
{
    const bool found = CProxyServerList::NextProxyServer(reset);
    // AreCachedCredsForCurProxy relies on this state: only while walking is there a current proxy
    // to compare with.
    m_proxyState = found ? PROXY_STATE_WALKING : PROXY_STATE_EXHAUSTED;
    return found;
}

// Copies the encrypted records and ties them to the current proxy, replacing what was cached. The
// arguments must not come from GetCachedCredential, because the old copies are freed before the
// new ones are made.
long CProxyCommonInfo::CacheProxyCredentials(const _ENCRYPTEDDATA* a, const _ENCRYPTEDDATA* b, const _ENCRYPTEDDATA* c)
{
    ClearProxyCredentials();
    m_cachedCredsProxy = GetCurProxyServer();
    const _ENCRYPTEDDATA* items[3] = {a, b, c};
    for (unsigned int i = 0; i < 3; ++i) {
        // A missing or empty item leaves its slot null, so slot numbers still follow the order of
        // the arguments.
        if (items[i] == nullptr || items[i]->data == nullptr || items[i]->length == 0) {
            continue;
        }
        auto copy = std::make_unique<EncryptedCopy>();
        copy->bytes.assign(items[i]->data, items[i]->data + items[i]->length);
        copy->record.length = items[i]->length;
        // The record points into the bytes beside it. Both live in one heap object, so moving the
        // unique_ptr into the slot keeps the pointer valid; copying an EncryptedCopy would not.
        copy->record.data = copy->bytes.data();
        m_cachedCreds[i] = std::move(copy);
    }
    return 0;
}

bool CProxyCommonInfo::AreCachedCredsForCurProxy() const
{
    if (m_proxyState != PROXY_STATE_WALKING) {
        return false;
    }
    const bool anyFilled = std::any_of(std::begin(m_cachedCreds), std::end(m_cachedCreds),
                                       [](const std::unique_ptr<EncryptedCopy>& slot) { return slot != nullptr; });
    // Cached credentials belong to one proxy only; once the walk has moved on to a different one,
    // they must not be offered to it.
    return anyFilled && m_cachedCredsProxy == GetCurProxyServer();
}

// Frees the copies, so pointers obtained from GetCachedCredential are no longer valid afterwards.
void CProxyCommonInfo::ClearProxyCredentials()
{
    m_cachedCredsProxy.Clear();
    for (auto& slot : m_cachedCreds) {
        slot.reset();
    }
}

// The record stays owned by this object and is valid until the cache is next filled or cleared.
// Null stands for an empty slot or a number above 2.
const _ENCRYPTEDDATA* CProxyCommonInfo::GetCachedCredential(unsigned int slot) const
{
    if (slot >= 3 || !m_cachedCreds[slot]) {
        return nullptr;
    }
    return &m_cachedCreds[slot]->record;
}

void CProxyCommonInfo::ClearLocalProxyServers()
{
    ClearLocalOrRemoteProxyServers(true);
    // The flag has to follow the list, or it would still announce local servers after they were
    // removed.
    m_hasLocalProxy = false;
}

void CProxyCommonInfo::ClearRemoteProxyServers()
{
    ClearLocalOrRemoteProxyServers(false);
    m_hasRemoteProxy = false;
}

std::string CProxyCommonInfo::GetProxyServerList() const
{
    std::string text;
    for (const CProxyServer& server : GetProxyServers()) {
        std::string host = server.GetHostName();
        // A known address is written in place of the name; a server that was not resolved appears
        // by name, as in "proxy.example:3128;".
        if (!server.GetAddress().isZero()) {
            long rc = 0;
            const URL url(rc, server.GetAddress().getIPAddrStr());
            if (rc != 0) {
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "URL", rc, "Invalid proxy host %s",
                                      server.GetAddress().getIPAddrStr());
                // A server whose address cannot be turned into a URL host is missing from the text
                // but stays in the list.
                continue;
            }
            host = url.getHostFragment();
        }
        text += host + ":" + std::to_string(server.GetPort()) + ";";
    }
    return text;
}
