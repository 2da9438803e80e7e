// Portable socket-layer helpers: address text, resolution, host names, source address.
#include "net/CSocketSupportBase.h"

#include "common/CAppLog.h"
#include "net/CIPAddr.h"
#include "platform/CScopedFd.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

namespace {

// Wraps resolver and socket calls, turning their failures into status codes. Forward and reverse
// name lookups are split in two: one half records the outcome in an answer struct without logging,
// the other reads that struct and logs, and the combined methods run them in that order. Results
// are built in locals and handed over on success, except that the source address probe resets its
// output first. Resolver errors are EAI codes described by gai_strerror, whereas system calls
// report errno, which is saved before logging can change it.
struct AddrInfoDeleter
{
    // unique_ptr does not call its deleter for a null pointer, so a failed lookup that leaves the
    // list null never reaches freeaddrinfo.
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

constexpr size_t HOST_NAME_BUFFER = 256;

// Compares the first 12 bytes, ten of 0x00 and two of 0xFF; the last four hold the embedded IPv4
// address and may have any value.
bool isIPv4Mapped(const in6_addr& a)
{
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a.s6_addr, prefix, sizeof(prefix)) == 0;
}

}  // namespace

CSocketSupportBase::CSocketSupportBase()
{
    long rc = startSocketSupport();
    // A failure here would only be logged, since a constructor has no status to return; the object
    // is still built.
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSocketSupport::startSocketSupport", rc);
    }
}

CSocketSupportBase::~CSocketSupportBase()
{
    stopSocketSupport();
}

long CSocketSupportBase::startSocketSupport()
{
    return 0;
}

long CSocketSupportBase::startSocketSupport(unsigned short /*version*/)
{
    return 0;
}

long CSocketSupportBase::stopSocketSupport()
{
    return 0;
}

long CSocketSupportBase::stringToAddress(const char* text, in_addr& out)
{
    if (text == nullptr) {
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    }
    // inet_pton, not inet_addr: text that is not an address must not become 255.255.255.255,
    // and "010" must not silently mean octal.
    in_addr value{};
    // inet_pton returns 1 only for accepted text, so this one test covers both refused text (0)
    // and an error (-1).
    if (inet_pton(AF_INET, text, &value) != 1) {
        return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
    }
    out = value;
    return 0;
}

long CSocketSupportBase::stringFromAddress(const sockaddr_storage& address, std::string& out)
{
    // Works on a copy because the family may be rewritten below while the caller's address is
    // const. Family and length must agree for getnameinfo, so they are set together.
    sockaddr_storage copy = address;
    socklen_t length;
    if (copy.ss_family == AF_INET6) {
        length = sizeof(sockaddr_in6);
    } else {
        copy.ss_family = AF_INET;
        length = sizeof(sockaddr_in);
    }
    char host[INET6_ADDRSTRLEN] = {};
    // NI_NUMERICHOST formats the address itself, so no name lookup takes place.
    int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&copy), length, host, sizeof(host),
                         nullptr, 0, NI_NUMERICHOST);
    if (rc != 0) {
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                               "::getnameinfo", static_cast<unsigned int>(rc), gai_strerror(rc),
                               nullptr);
        return SOCKETSUPPORT_ERROR_GETNAMEINFO;
    }
    out = host;
    return 0;
}

// Uses only the first resolver result; when that one is refused, later ones are not tried. The
// answer's fields tell the failures apart: resolverError is set only when getaddrinfo failed, and
// ipv4Mapped only when an address was found but refused.
CSocketSupportBase::HostAddressAnswer CSocketSupportBase::lookupHostIPAddr(const char* host, bool ipv6)
{
    HostAddressAnswer answer;
    if (host == nullptr || *host == '\0') {
        answer.status = SOCKETSUPPORT_ERROR_BAD_PARAMETER;
        return answer;
    }
    addrinfo hints{};
    hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
    addrinfo* raw = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &raw);
    // Takes ownership before rc is checked, so every return below frees the list.
    AddrInfoList list(raw);
    if (rc != 0) {
        answer.status = SOCKETSUPPORT_ERROR_GETADDRINFO;
        answer.resolverError = rc;
        return answer;
    }
    if (!list || list->ai_addr == nullptr) {
        answer.status = SOCKETSUPPORT_ERROR_NULL_POINTER;
        return answer;
    }
    const sockaddr* address = list->ai_addr;
    answer.status = answer.address.setIPAddress(*address);
    // The family is checked before the cast, because sin6_addr exists only in an IPv6 address. The
    // refused address stays in the answer so that the logging half can print it.
    if (answer.status == 0 && ipv6 && address->sa_family == AF_INET6 &&
        isIPv4Mapped(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr)) {
        answer.status = SOCKETSUPPORT_ERROR_GETADDRINFO;
        answer.ipv4Mapped = true;
    }
    return answer;
}

void CSocketSupportBase::logHostLookup(const char* host, const HostAddressAnswer& answer)
{
    // The order matters little for success but decides the failures: a resolver error and a mapped
    // address share SOCKETSUPPORT_ERROR_GETADDRINFO, so the two extra fields are tested before the
    // status. Missing host names and null results are deliberately passed over without an entry,
    // which leaves a setIPAddress failure for the last branch.
    if (answer.resolverError != 0) {
        CAppLog::LogReturnCode("getHostIPAddrByName", __FILE__, __LINE__, Logging::IMPORTANCE_WARNING,
                               "::getaddrinfo", static_cast<unsigned int>(answer.resolverError),
                               gai_strerror(answer.resolverError), nullptr);
    } else if (answer.ipv4Mapped) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Host %s resolved to unacceptable IPv4-mapped IPv6 address %s",
                      host != nullptr ? host : "", answer.address.getIPAddrStr());
    } else if (answer.status != 0 && answer.status != SOCKETSUPPORT_ERROR_BAD_PARAMETER &&
               answer.status != SOCKETSUPPORT_ERROR_NULL_POINTER) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", answer.status);
    }
}

long CSocketSupportBase::getHostIPAddrByName(const char* host, CIPAddr& out, bool ipv6)
{
    const HostAddressAnswer answer = lookupHostIPAddr(host, ipv6);
    logHostLookup(host, answer);
    // On failure out keeps its former value, even when the answer holds a refused mapped address.
    if (answer.status == 0) {
        out = answer.address;
    }
    return answer.status;
}

long CSocketSupportBase::getHostIPAddrByName(const char* /*host*/, std::vector<CIPAddr>& /*out*/,
                                             bool /*ipv6*/)
{
    return SOCKETSUPPORT_ERROR_NOT_IMPLEMENTED;
}

long CSocketSupportBase::getHostName(std::string& out)
{
    char name[HOST_NAME_BUFFER] = {};
    // The buffer is zeroed and one byte is held back, so the text stays terminated even if the
    // system cuts a long name without adding a terminator: at most 255 of the 256 bytes are
    // written.
    if (gethostname(name, sizeof(name) - 1) != 0) {
        int error = errno;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "::gethostname", error);
        return SOCKETSUPPORT_ERROR_GETHOSTNAME;
    }
    out = name;
    return 0;
}

CSocketSupportBase::HostNameAnswer CSocketSupportBase::lookupHostName(const CIPAddr& address, unsigned short port)
{
    HostNameAnswer answer;
    // Zeroed so that fields not set below, such as the IPv6 scope and flow information, are 0
    // rather than stack contents.
    sockaddr_storage storage{};
    socklen_t length;
    if (address.isIPv6()) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        std::memcpy(&sin6->sin6_addr, &address.getAddressBytes(), 16);
        length = sizeof(sockaddr_in6);
    } else {
        auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        // An IPv4 address occupies the first four of the address bytes; IPv6 uses all 16.
        std::memcpy(&sin->sin_addr, &address.getAddressBytes(), 4);
        length = sizeof(sockaddr_in);
    }
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name an error; without it getnameinfo would succeed
    // and return the numeric text as if it were a name. No service buffer is passed, so the port
    // is not translated.
    const int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, host, sizeof(host), nullptr, 0,
                               NI_NAMEREQD);
    if (rc != 0) {
        answer.status = SOCKETSUPPORT_ERROR_GETNAMEINFO;
        answer.resolverError = rc;
    } else if (host[0] == '\0') {
        answer.status = SOCKETSUPPORT_ERROR_EMPTY_HOSTNAME;
    } else {
        answer.name = host;
    }
    return answer;
}

void CSocketSupportBase::logHostNameLookup(const HostNameAnswer& answer)
{
    // An empty host name has a status but no resolver error, so it is returned to the caller
    // without a log entry.
    if (answer.resolverError != 0) {
        CAppLog::LogReturnCode("getHostName", __FILE__, __LINE__, Logging::IMPORTANCE_WARNING, "::getnameinfo",
                               static_cast<unsigned int>(answer.resolverError), gai_strerror(answer.resolverError),
                               nullptr);
    }
}

long CSocketSupportBase::getHostName(const CIPAddr& address, unsigned short port, std::string& out)
{
    const HostNameAnswer answer = lookupHostName(address, port);
    logHostNameLookup(answer);
    if (answer.status == 0) {
        out = answer.name;
    }
    return answer.status;
}

// The family, socket type and protocol go to the resolver as hints, so AF_UNSPEC lets the first
// answer be of either family. out is written only after a usable answer has been found.
long CSocketSupportBase::resolveAddress(const char* host, unsigned short port,
                                        sockaddr_storage& out, int family, int socketType,
                                        int protocol)
{
    if (host == nullptr || *host == '\0') {
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    }
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = socketType;
    hints.ai_protocol = protocol;
    addrinfo* raw = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &raw);
    AddrInfoList list(raw);
    if (rc != 0) {
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                               "getaddrinfo", static_cast<unsigned int>(rc), gai_strerror(rc),
                               nullptr);
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }
    if (!list || list->ai_addr == nullptr) {
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }
    size_t length = list->ai_addrlen;
    // Keeps the copy within out. Bytes past the answer's length are not cleared: an IPv4 answer
    // fills 16 bytes and leaves the rest of the storage as the caller had it.
    if (length > sizeof(out)) {
        length = sizeof(out);
    }
    std::memcpy(&out, list->ai_addr, length);
    // The port field sits at the same offset in both families.
    uint16_t networkPort = htons(port);
    std::memcpy(reinterpret_cast<unsigned char*>(&out) + offsetof(sockaddr_in, sin_port),
                &networkPort, sizeof(networkPort));
    return 0;
}

// Finds the source address by connecting a datagram socket and reading back its local end. On a
// socket, connect or getsockname failure, source is left at its default values rather than its
// former ones.
long CSocketSupportBase::DetermineSourceAddress(const CIPAddr& destination, CIPAddr& source)
{
    source.freeAddressString();
    source.setDefaultValues();

    int family = destination.isIPv6() ? AF_INET6 : AF_INET;
    const CScopedFd fd(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!fd) {
        int error = errno;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "::socket", error);
        return SOCKETSUPPORT_ERROR_SOCKET;
    }

    sockaddr_storage peer{};
    socklen_t peerLength;
    if (destination.isIPv6()) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&peer);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(SOURCE_PROBE_PORT);
        std::memcpy(&sin6->sin6_addr, &destination.getAddressBytes(), 16);
        peerLength = sizeof(sockaddr_in6);
    } else {
        auto* sin = reinterpret_cast<sockaddr_in*>(&peer);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(SOURCE_PROBE_PORT);
        std::memcpy(&sin->sin_addr, &destination.getAddressBytes(), 4);
        peerLength = sizeof(sockaddr_in);
    }

    long result = 0;
    sockaddr_storage local{};
    // getsockname reads this as the room available and overwrites it with the address length, so
    // it must start at the full size.
    socklen_t localLength = sizeof(local);
    // For UDP, connect only fixes the peer: the kernel picks a route and a local address without
    // exchanging packets. Success therefore says nothing about whether the destination answers,
    // and a missing route shows up as a failure here.
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer), peerLength) != 0) {
        int error = errno;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "::connect", error);
        result = SOCKETSUPPORT_ERROR_CONNECT;
    } else if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        int error = errno;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "::getsockname", error);
        result = SOCKETSUPPORT_ERROR_GETSOCKNAME;
    } else {
        result = source.setIPAddress(*reinterpret_cast<const sockaddr*>(&local));
        if (result != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", result);
        }
    }
    return result;
}
