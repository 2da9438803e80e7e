// The SCEP client library's peer and HTTP/1.0 transport. See ScepTransport.h.
#include "enroll/ScepTransport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <sstream>
#include <strings.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "common/lBase64.h"
#include "enroll/ScepCommon.h"
#include "net/CSocketTransport.h"
#include "net/CTimedNameLookup.h"

namespace {

// Holds where a SCEP server is reached and carries requests and replies over plain TCP. The peer
// is filled by setters or from a URL; scep_pkcs_create_msg turns a DER message into request text,
// scep_send_msg picks proxy or host, connects and sends, scep_read_response collects bytes until
// the server closes, and scep_analyze_http_response finds status and payload in them. Time-outs
// come from the peer, else from a process-wide default, and a peer's deadline shortens them. A
// cancel descriptor, where given, is polled beside the socket; a negative one stands for none.
constexpr int kTransportDefaultPort = 80;
constexpr const char* kTransportDefaultCgi = "/cgi-bin/pkiclient.exe";
constexpr size_t kTransportReadBlock = 1024;
constexpr int kTransportEmptyReadRetries = 3;
// These types are searched for inside the header value, so a parameter after the type does no
// harm. None of them is contained in another, so the order of the tests does not matter.
constexpr const char* kMimeGetCa = "application/x-x509-ca-cert";
constexpr const char* kMimeGetCaRa = "application/x-x509-ca-ra-cert";
constexpr const char* kMimeGetRaCaOther = "application/x-x509-ra-ca-certs";
constexpr const char* kMimePki = "application/x-pki-message";
constexpr const char* kMimePkixCrl = "application/pkix-crl";

std::atomic<int> g_transportTimeoutMs{SCEP_HTTP_DEFAULT_TIMEOUT_MS};
std::atomic<size_t> g_transportMaxReply{SCEP_HTTP_MAX_REPLY};

bool transportStartsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// Milliseconds left until deadline (at least 0).
int transportRemainingMs(std::chrono::steady_clock::time_point deadline)
{
    // Rounded up: a wait of it ends at its deadline, never just before.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The first IPv4 address of host, with port, from the system resolver on this thread.
bool transportResolveHere(const std::string& host, int port, sockaddr_in& out)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        scep_log(SCEP_LOG_ERROR, "unknown host '%s' getaddrinfo %s", host.c_str(), gai_strerror(rc));
        if (found != nullptr) freeaddrinfo(found);
        return false;
    }
    std::memcpy(&out, found->ai_addr, std::min<size_t>(sizeof out, found->ai_addrlen));
    freeaddrinfo(found);
    return true;
}

// As transportResolveHere, but the resolver, which cannot be interrupted, runs on a look-up
// thread (CTimedNameLookup); the wait for it ends on a cancel or once the time-out (0: the
// transport's default) has passed, and leaves the look-up to finish alone.
bool transportResolveCancellable(const std::string& host, int port, int timeout_seconds, int cancel_fd,
                                 sockaddr_in& out)
{
    const auto limit = timeout_seconds > 0 ? std::chrono::milliseconds(std::chrono::seconds(timeout_seconds))
                                           : std::chrono::milliseconds(g_transportTimeoutMs.load());
    CSocketSupportBase::HostAddressAnswer answer;
    const long rc = CTimedNameLookup::LookupAddressAnswer(host, false, limit, SOCKETTRANSPORT_ERROR_CONNECT_TIMEOUT,
                                                          cancel_fd, SOCKETTRANSPORT_ERROR_CONNECT_CANCELED, answer);
    if (rc == SOCKETTRANSPORT_ERROR_CONNECT_CANCELED) {
        scep_log(SCEP_LOG_ERROR, "wait cancelled");
        return false;
    }
    if (rc == SOCKETTRANSPORT_ERROR_CONNECT_TIMEOUT) {
        scep_log(SCEP_LOG_ERROR, "unknown host '%s': no answer from the resolver in time", host.c_str());
        return false;
    }
    if (rc != 0) {
        // CTimedNameLookup has logged why no look-up ran.
        scep_log(SCEP_LOG_ERROR, "unknown host '%s': no look-up could run", host.c_str());
        return false;
    }
    if (answer.status != 0) {
        scep_log(SCEP_LOG_ERROR, "unknown host '%s' getaddrinfo %s", host.c_str(), gai_strerror(answer.resolverError));
        return false;
    }
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&out.sin_addr, &answer.address.getAddressBytes(), sizeof out.sin_addr);
    return true;
}

// Waits until a non-blocking connect of fd ends, at most timeout_seconds (0: no limit) and
// no longer than until cancel_fd becomes readable. 0 when connected, else the errno value:
// the connect's own (SO_ERROR), ETIMEDOUT, ECANCELED, or poll's.
int transportAwaitConnect(int fd, int timeout_seconds, int cancel_fd)
{
    pollfd p[2] = {{fd, POLLOUT, 0}, {cancel_fd, POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (true) {
        // Worked out anew on each turn against the fixed deadline, so interrupted polls do not
        // lengthen the wait; -1 makes poll wait without limit.
        const int wait = timeout_seconds > 0 ? transportRemainingMs(deadline) : -1;
        const int rc = ::poll(p, 2, wait);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return errno;
        // Looked at before the socket, so a cancel wins even when the connect ended at the same
        // moment. With a negative cancel_fd poll leaves these revents at 0.
        if (p[1].revents != 0) return ECANCELED;
        if (p[0].revents != 0) break;
        // Tested after the poll, so one last look at the socket is taken even with no time left: a
        // connect that ended right at the deadline still counts.
        if (wait == 0) return ETIMEDOUT;
    }
    // Writable only means that the attempt has ended; SO_ERROR tells how, with 0 for connected or,
    // for example, ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

}  // namespace

size_t scep_transport_max_reply()
{
    return g_transportMaxReply.load();
}

// A value of 0, or a negative time-out, puts the built-in default back rather than meaning no
// limit.
void scep_transport_limits_set(int default_timeout_ms, size_t max_reply)
{
    g_transportTimeoutMs.store(default_timeout_ms > 0 ? default_timeout_ms : SCEP_HTTP_DEFAULT_TIMEOUT_MS);
    g_transportMaxReply.store(max_reply > 0 ? max_reply : SCEP_HTTP_MAX_REPLY);
}

scep_peer_t::~scep_peer_t()
{
    if (!proxy_password.empty()) OPENSSL_cleanse(proxy_password.data(), proxy_password.size());
}

ScepPeerPtr scep_peer_new()
{
    return std::make_unique<scep_peer_t>();
}

int scep_peer_host_set(scep_peer_t* peer, const std::string& host, int port)
{
    if (peer == nullptr || host.empty()) return SCEP_RESULT_ERROR;
    peer->host = host;
    peer->port = port == 0 ? kTransportDefaultPort : port;
    return SCEP_RESULT_SUCCESS;
}

std::string scep_peer_host_get(const scep_peer_t* peer, int* port)
{
    if (peer == nullptr) return {};
    if (port != nullptr) *port = peer->port;
    return peer->host;
}

int scep_peer_proxy_set(scep_peer_t* peer, const std::string& host, int port, const std::string& user,
                        const std::string& password)
{
    if (peer == nullptr || host.empty()) return SCEP_RESULT_ERROR;
    peer->proxy_host = host;
    peer->proxy_user = user;
    // The old password is wiped before the assignment, which may move the string to new memory and
    // free the old block with the password still in it.
    if (!peer->proxy_password.empty()) OPENSSL_cleanse(peer->proxy_password.data(), peer->proxy_password.size());
    peer->proxy_password = password;
    peer->proxy_port = port;
    return SCEP_RESULT_SUCCESS;
}

int scep_peer_transport_set(scep_peer_t* peer, int transport)
{
    if (peer == nullptr || transport != 0) return SCEP_RESULT_ERROR;
    peer->transport = transport;
    return SCEP_RESULT_SUCCESS;
}

int scep_peer_transport_get(const scep_peer_t* peer)
{
    return peer != nullptr ? peer->transport : 0;
}

int scep_peer_timeout_set(scep_peer_t* peer, int seconds)
{
    if (peer == nullptr) return SCEP_RESULT_ERROR;
    peer->timeout = seconds;
    return SCEP_RESULT_SUCCESS;
}

// Without a deadline the answer is the peer's own time-out, or the default when that is 0 or less.
// A deadline can shorten it but not lengthen it: with a time-out of 30 s, 12.3 ms left gives 13,
// 60 s left gives 30000, and a deadline already past gives 1.
int scep_peer_timeout_ms(const scep_peer_t* peer)
{
    const int timeout = peer != nullptr && peer->timeout > 0 ? peer->timeout * 1000 : g_transportTimeoutMs.load();
    if (peer == nullptr || peer->deadline == std::chrono::steady_clock::time_point{}) return timeout;
    // Rounded up, so that a wait of it ends at the deadline and not just before; never 0,
    // which the waits read as no limit at all.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(peer->deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 1, timeout));
}

// A default-constructed time point means no deadline, so passing one clears an earlier limit. The
// deadline is absolute: send_msg asks scep_peer_timeout_ms again before it reads, so the reply
// gets only the time that the sending left over.
int scep_peer_deadline_set(scep_peer_t* peer, std::chrono::steady_clock::time_point deadline)
{
    if (peer == nullptr) return SCEP_RESULT_ERROR;
    peer->deadline = deadline;
    return SCEP_RESULT_SUCCESS;
}

// An empty path keeps the earlier one, so the call then succeeds when a path is already set and
// fails when there is none. The path is appended straight after host and port and so needs its
// leading slash.
int scep_peer_cgi_set(scep_peer_t* peer, const std::string& path)
{
    if (peer == nullptr) return SCEP_RESULT_ERROR;
    if (!path.empty()) peer->cgi_path = path;
    return peer->cgi_path.empty() ? SCEP_RESULT_ERROR : SCEP_RESULT_SUCCESS;
}

std::string scep_peer_cgi_get(const scep_peer_t* peer)
{
    return peer != nullptr ? peer->cgi_path : std::string();
}

int scep_peer_caps_add(scep_peer_t* peer, int bits)
{
    if (peer == nullptr) return SCEP_RESULT_ERROR;
    peer->caps |= bits;
    return SCEP_RESULT_SUCCESS;
}

int scep_peer_caps_get(const scep_peer_t* peer)
{
    return peer != nullptr ? peer->caps : 0;
}

std::string scep_peer_url_get(const scep_peer_t* peer)
{
    if (peer == nullptr) return {};
    std::string url = "http://" + peer->host;
    if (peer->port != kTransportDefaultPort) url += ":" + std::to_string(peer->port);
    url += peer->cgi_path.empty() ? kTransportDefaultCgi : peer->cgi_path;
    return url;
}

// Splits the text at its slashes into scheme, host with optional port, and path. With "http:"
// followed by "//ca:8080/scep" the first slash is at 5 and the authority runs from 7 up to 14,
// which gives host "ca", port 8080 and path "/scep". Null for an unknown scheme, a missing slash,
// user data or an empty host.
ScepPeerPtr scep_url_to_peer(const std::string& url)
{
    const size_t schemeEnd = url.find('/');
    const std::string scheme = url.substr(0, schemeEnd);
    int transport = -1;
    if (transportStartsWithNoCase(scheme, "https:")) {
        transport = 1;
    } else if (transportStartsWithNoCase(scheme, "http:")) {
        transport = 0;
    }
    if (transport < 0 || schemeEnd == std::string::npos) {
        scep_log(SCEP_LOG_ERROR, "Unknown transport %s", scheme.c_str());
        return nullptr;
    }
    size_t start = schemeEnd + 1;
    if (start < url.size() && url[start] == '/') ++start;  // the second slash of "//"
    const size_t authorityEnd = url.find('/', start);
    const std::string authority = url.substr(start, authorityEnd == std::string::npos ? std::string::npos
                                                                                      : authorityEnd - start);
    if (authority.empty()) {
        scep_log(SCEP_LOG_ERROR, "Unknown transport %s", scheme.c_str());
        return nullptr;
    }
    if (authority.find('@') != std::string::npos) {
        scep_log(SCEP_LOG_ERROR, "username and password encoding in the url is not yet supported.");
        return nullptr;
    }
    auto peer = scep_peer_new();
    peer->transport = transport;
    const size_t colon = authority.find(':');
    peer->host = authority.substr(0, colon);
    peer->port = kTransportDefaultPort;
    if (colon != std::string::npos) {
        int port = 0;
        const char* first = authority.c_str() + colon + 1;
        const char* last = authority.c_str() + authority.size();
        auto [end, ec] = std::from_chars(first, last, port);
        // from_chars takes a minus sign and stops at the first foreign character, so range and end
        // are checked too: "8080x", "-1", "70000" and an empty port all become 0, which
        // scep_get_dest_info reads as 80.
        if (ec != std::errc() || end != last || port < 0 || port > 65535) port = 0;
        peer->port = port;
    }
    if (peer->host.empty()) return nullptr;
    if (authorityEnd != std::string::npos && authorityEnd + 1 < url.size()) peer->cgi_path = url.substr(authorityEnd);
    return peer;
}

// Gives the address to connect to: the proxy when one is set, else the server itself. timeout is
// the peer's raw setting in seconds, not shortened by the deadline.
int scep_get_dest_info(const scep_peer_t* peer, std::string& host, int& port, int& timeout)
{
    if (peer == nullptr) return SCEP_RESULT_ERROR;
    if (peer->transport != 0) {
        // Never send what was meant for TLS in the clear.
        scep_log(SCEP_LOG_ERROR, "transport is not HTTP: an https peer is refused by this transport");
        return SCEP_RESULT_ERROR;
    }
    if (!peer->proxy_host.empty()) {
        host = peer->proxy_host;
        port = peer->proxy_port;
    } else {
        host = peer->host;
        port = peer->port;
    }
    if (port == 0) port = kTransportDefaultPort;
    timeout = peer->timeout;
    return host.empty() ? SCEP_RESULT_ERROR : SCEP_RESULT_SUCCESS;
}

// POST is chosen only when the peer's capabilities hold it and the operation is PKIOperation;
// other operations stay GET whatever the capabilities.
std::string make_http_get_string(const scep_peer_t* peer, const char* operation, const unsigned char* message,
                                 size_t length)
{
    if (peer == nullptr || operation == nullptr) return {};
    const bool post = (peer->caps & SCEP_CAPS_POSTPKIOperation) && std::strcmp(operation, "PKIOperation") == 0;
    std::string target;
    // A proxy needs the absolute form, with scheme and host, to know where to forward; a server
    // reached directly gets just the path.
    if (!peer->proxy_host.empty()) {
        target = "http://" + peer->host;
        if (peer->port != kTransportDefaultPort) target += ":" + std::to_string(peer->port);
    }
    target += peer->cgi_path.empty() ? kTransportDefaultCgi : peer->cgi_path;
    const std::string header = "Content-Length: " + std::to_string(post ? length : 0);
    const std::string body = message != nullptr ? std::string(reinterpret_cast<const char*>(message), length) : "";
    if (post) return "POST " + target + "?operation=" + operation + " HTTP/1.0\r\n" + header + "\r\n\r\n" + body;
    // In a GET the message goes into the request line as it stands, so it must arrive already
    // escaped: a raw line feed would cut the line in two.
    return "GET " + target + "?operation=" + operation + "&message=" + body + " HTTP/1.0\r\n" + header + "\r\n\r\n";
}

std::string base64_encode(const unsigned char* bytes, size_t length)
{
    scep_log(SCEP_LOG_INFO, "applying base64 encoding");
    if (bytes == nullptr && length != 0) return {};
    std::istringstream in(length != 0 ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string());
    std::ostringstream out;
    if (lBase64::Encode(in, out, 64) != 0) {
        scep_log(SCEP_LOG_ERROR, "failed to flush.");
        return {};
    }
    std::string text = out.str();
    // Every line of the message ends with a line feed, a short last one too.
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    scep_log(SCEP_LOG_INFO, "base64 encoded size: %d bytes", static_cast<int>(text.size()));
    return text;
}

size_t base64_decode(const char* text, size_t length, std::vector<unsigned char>& out)
{
    out.clear();
    if (text == nullptr || length == 0) return 0;
    std::istringstream in(std::string(text, length));
    std::ostringstream decoded;
    if (lBase64::Decode(in, decoded) != 0) {
        scep_log(SCEP_LOG_ERROR, "base64 decoding failed");
        return 0;
    }
    const std::string bytes = decoded.str();
    out.assign(bytes.begin(), bytes.end());
    return out.size();
}

// Escapes four characters and copies the rest, so it suits base64 text and not arbitrary bytes. A
// line feed would break the request line, and '+' is commonly read back as a space. The text
// "ab+=" with a line feed becomes "ab%2B%3D%0A".
std::string url_encode(const unsigned char* bytes, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        switch (bytes[i]) {
        case '\n': out += "%0A"; break;
        case '+': out += "%2B"; break;
        case '-': out += "%2D"; break;
        case '=': out += "%3D"; break;
        default: out.push_back(static_cast<char>(bytes[i])); break;
        }
    }
    return out;
}

// With the POST capability the DER goes out raw. Otherwise it is turned into base64 first and
// escaped second, in that order, since base64 itself brings in '+', '=' and line feeds.
std::string scep_pkcs_create_msg(const scep_peer_t* peer, const unsigned char* der, size_t length)
{
    if (peer == nullptr || der == nullptr || length == 0) return {};
    if (peer->caps & SCEP_CAPS_POSTPKIOperation) return make_http_get_string(peer, "PKIOperation", der, length);
    const std::string encoded = base64_encode(der, length);
    if (encoded.empty()) return {};
    const std::string query = url_encode(reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size());
    return make_http_get_string(peer, "PKIOperation", reinterpret_cast<const unsigned char*>(query.data()),
                                query.size());
}

// Gives back a connected, blocking socket, or an empty CScopedFd after logging the cause. Without
// a cancel descriptor the resolver runs on the calling thread, outside timeout_seconds. With one,
// look-up and connect each get the full time: with 10 the two can take 20 s together.
CScopedFd scep_open_connection(const std::string& host, int port, int timeout_seconds, int cancel_fd)
{
    sockaddr_in address{};
    const bool resolved = cancel_fd < 0 ? transportResolveHere(host, port, address)
                                        : transportResolveCancellable(host, port, timeout_seconds, cancel_fd, address);
    if (!resolved) return CScopedFd();
    // Non-blocking while it connects, so that the wait for the handshake also watches the
    // cancel descriptor.
    CScopedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        scep_log(SCEP_LOG_ERROR, "cannot open socket: %s", std::strerror(errno));
        return CScopedFd();
    }
    // These take effect once the socket is blocking again: a send or recv that waits longer fails
    // with EAGAIN. With 0 none is set.
    if (timeout_seconds > 0) {
        timeval tv{};
        tv.tv_sec = timeout_seconds;
        if (setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
            scep_log(SCEP_LOG_ERROR, "Error setting Snd Timeout for Blocking: %s", std::strerror(errno));
            return CScopedFd();
        }
        if (setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
            scep_log(SCEP_LOG_ERROR, "Error setting Timeout for Blocking: %s", std::strerror(errno));
            return CScopedFd();
        }
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int connectError = errno == EINPROGRESS ? transportAwaitConnect(fd.get(), timeout_seconds, cancel_fd)
                                                      : errno;
        if (connectError == ECANCELED) {
            scep_log(SCEP_LOG_ERROR, "wait cancelled");
            return CScopedFd();
        }
        if (connectError != 0) {
            scep_log(SCEP_LOG_ERROR, "cannot connect socket: %s", std::strerror(connectError));
            return CScopedFd();
        }
    }
    // The exchange sends and reads blocking, bounded by the socket's time-outs.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // The other flags are kept. Were O_NONBLOCK left on, a full send buffer would answer EAGAIN at
    // once, which scep_send_message takes as the end of sending.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        scep_log(SCEP_LOG_ERROR, "cannot make socket blocking: %s", std::strerror(errno));
        return CScopedFd();
    }
    return fd;
}

// send may take only part of the bytes, so it is repeated from where it stopped: of 3000 bytes
// with 2000 taken, the next call offers the last 1000. The count returned is short after an error
// or time-out, so the caller must compare it with length.
size_t scep_send_message(int fd, const unsigned char* bytes, size_t length)
{
    size_t total = 0;
    while (total < length) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE, which
        // by default ends the process.
        const ssize_t sent = ::send(fd, bytes + total, length - total, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        total += static_cast<size_t>(sent);
    }
    if (total == 0 && length != 0) scep_log(SCEP_LOG_ERROR, "cannot send: %s", std::strerror(errno));
    return total;
}

// A look without waiting. The descriptor is not read, so a cancel stays visible to later checks
// and waits; a closed other end counts as one too.
bool scep_cancelled(int cancel_fd)
{
    if (cancel_fd < 0) return false;
    pollfd p{cancel_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Positive when the socket can be read, 0 on time-out, negative on a failed poll or a cancel. A
// timeout_ms of 0 or less waits without limit, so callers that count down must stop at 0
// themselves.
int scep_wait_for_data(int fd, int timeout_ms, int cancel_fd)
{
    // The cancel descriptor is polled beside the socket; -1 is ignored by poll.
    pollfd p[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int rc = 0;
    while (true) {
        const int wait = timeout_ms > 0 ? transportRemainingMs(deadline) : -1;
        rc = ::poll(p, 2, wait);
        if (rc >= 0 || errno != EINTR) break;
    }
    if (rc < 0) {
        scep_log(SCEP_LOG_ERROR, "select failed: %s", std::strerror(errno));
        return rc;
    }
    if (p[1].revents != 0) {
        scep_log(SCEP_LOG_ERROR, "wait cancelled");
        return -1;
    }
    if (rc == 0) {
        scep_log(SCEP_LOG_ERROR, "select timed out");
        return 0;
    }
    // A hang-up or socket error counts as ready too: the recv that follows then reports the end or
    // the error.
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        scep_log(SCEP_LOG_ERROR, "select said we have data, but we don't?");
        return -1;
    }
    return rc;
}

// Reads until the server closes, which is how HTTP/1.0 can mark the end of a reply; Content-Length
// is not consulted. Returns the byte count, 0 when all four passes met a close without data, and
// -1 with an empty buffer on time-out, cancel, read error or a reply over max.
long scep_read_response(int fd, std::vector<char>& buffer, int timeout_ms, size_t max, int cancel_fd)
{
    buffer.clear();
    // One deadline for the whole reply, so a server that sends a byte now and then cannot stretch
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t used = 0;
    for (int pass = 0; pass <= kTransportEmptyReadRetries; ++pass) {
        while (true) {
            const int left = transportRemainingMs(deadline);
            // 0 must be caught here, since scep_wait_for_data would read it as no limit.
            if (left == 0 || scep_wait_for_data(fd, left, cancel_fd) <= 0) {
                buffer.clear();
                return -1;
            }
            // With max 1500 the buffer starts at 1024 and then grows to 1501, not 2048. After 1500
            // bytes one free byte remains; without it recv would be asked for 0 bytes, and its
            // answer of 0 would pass for the end of the reply.
            if (buffer.size() - used < kTransportReadBlock) {
                // Geometric growth keeps a large reply's copies linear in its size.
                // One byte beyond the cap stays free, so that a reply of exactly max
                // bytes reads whole and one byte more is seen as too large.
                const size_t grown = std::max(buffer.size() * 2, used + kTransportReadBlock);
                buffer.resize(std::min(grown, max < SIZE_MAX ? max + 1 : max));
            }
            const ssize_t got = ::recv(fd, buffer.data() + used, buffer.size() - used, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                scep_log(SCEP_LOG_ERROR, "read failed: %s", std::strerror(errno));
                buffer.clear();
                return -1;
            }
            if (got == 0) break;
            used += static_cast<size_t>(got);
            if (used > max) {
                scep_log(SCEP_LOG_ERROR, "reply larger than %zu bytes refused", max);
                buffer.clear();
                return -1;
            }
        }
        if (used != 0) break;
    }
    buffer.resize(used);
    return static_cast<long>(used);
}

// True once the full time has passed, false on a cancel or a failed poll, so a caller's loop can
// stop on false. With 0 seconds or less it is just a check for a cancel; with a cancel_fd of -1 it
// is a plain sleep.
bool scep_sleep(int seconds, int cancel_fd)
{
    if (seconds <= 0) return !scep_cancelled(cancel_fd);
    pollfd p{cancel_fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
        const int left = transportRemainingMs(deadline);
        if (left == 0) return true;
        const int rc = ::poll(&p, 1, left);
        if (rc > 0) {
            scep_log(SCEP_LOG_ERROR, "wait cancelled");
            return false;
        }
        if (rc < 0 && errno != EINTR) {
            scep_log(SCEP_LOG_ERROR, "select failed: %s", std::strerror(errno));
            return false;
        }
    }
}

void scep_socketlib_init() {}

void scep_socketlib_cleanup() {}

// Sends the whole request and gives back the open socket, from which the caller reads the reply;
// an empty CScopedFd means that the request did not go out in full.
CScopedFd scep_send_msg(const scep_peer_t* peer, const unsigned char* bytes, size_t length, int cancel_fd)
{
    std::string host;
    int port = 0;
    int timeout = 0;
    if (bytes == nullptr || length == 0 || scep_get_dest_info(peer, host, port, timeout) != SCEP_RESULT_SUCCESS)
        return CScopedFd();
    // Checked on its own because scep_peer_timeout_ms gives at least 1 ms even for a deadline long
    // past.
    if (peer->deadline != std::chrono::steady_clock::time_point{} && transportRemainingMs(peer->deadline) == 0) {
        scep_log(SCEP_LOG_ERROR, "The time for this exchange is up: nothing sent.");
        return CScopedFd();
    }
    // Rounded up to whole seconds: 1500 ms gives 2 and 1 ms gives 1. Rounding down would turn the
    // latter into 0, which scep_open_connection takes as no limit.
    const int timeoutSeconds = (scep_peer_timeout_ms(peer) + 999) / 1000;
    CScopedFd fd = scep_open_connection(host, port, timeoutSeconds, cancel_fd);
    if (!fd) return fd;
    if (scep_send_message(fd.get(), bytes, length) != length) {
        scep_log(SCEP_LOG_ERROR, "Bytes sent wasn't what we asked to be sent.");
        return CScopedFd();
    }
    scep_log(SCEP_LOG_INFO, "Sent %d bytes", static_cast<int>(length));
    return fd;
}

// One exchange up to the raw, still unparsed reply. SCEP_RESULT_NO_CONNECTION means that the
// request did not go out in full, SCEP_RESULT_ERROR that it did but no usable reply came; in both
// cases reply keeps its old content.
int send_msg(const scep_peer_t* peer, http_reply_t* reply, const std::string& text)
{
    if (reply == nullptr) return SCEP_RESULT_NO_CONNECTION;
    CScopedFd fd = scep_send_msg(peer, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (!fd) return SCEP_RESULT_NO_CONNECTION;
    std::vector<char> received;
    const long length = scep_read_response(fd.get(), received, scep_peer_timeout_ms(peer), g_transportMaxReply.load());
    if (length <= 0) {
        scep_log(SCEP_LOG_ERROR, "No reply received.");
        return SCEP_RESULT_ERROR;
    }
    http_reply_cleanup(reply);
    reply->raw = std::move(received);
    return SCEP_RESULT_SUCCESS;
}

// Connects and sends before it returns; only the reading of the reply is left to the caller, on
// the returned socket. The message must already be built, as an empty p7_der gives an empty
// CScopedFd.
CScopedFd scep_send_p7_nonblock(const scep_request_t* req, const scep_peer_t* peer, int cancel_fd)
{
    if (req == nullptr || req->p7_der.empty()) return CScopedFd();
    const std::string text = scep_pkcs_create_msg(peer, req->p7_der.data(), req->p7_der.size());
    if (text.empty()) return CScopedFd();
    return scep_send_msg(peer, reinterpret_cast<const unsigned char*>(text.data()), text.size(), cancel_fd);
}

void http_reply_cleanup(http_reply_t* reply)
{
    if (reply == nullptr) return;
    *reply = http_reply_t{};
}

// The payload is recorded as offset and length into reply->raw, not copied, so raw must stay
// unchanged while they are used. -1 means a malformed reply or a content type that does not fit
// the expected operation. The status is stored for the caller; a number such as 404 does not fail
// here by itself.
long scep_analyze_http_response(http_reply_t* reply, int expected)
{
    if (reply == nullptr || reply->raw.empty()) return -1;
    const std::string_view raw(reply->raw.data(), reply->raw.size());
    const size_t lineEnd = raw.find_first_of("\r\n");
    const std::string firstLine(raw.substr(0, lineEnd));
    scep_log(SCEP_LOG_INFO, "Http response is <%s>", firstLine.c_str());

    const size_t firstSpace = firstLine.find(' ');
    if (firstLine.substr(0, firstSpace).find("HTTP/") == std::string::npos) {
        scep_log(SCEP_LOG_ERROR, "Bad http response (no HTTP/ string).");
        return -1;
    }
    int status = -1;
    if (firstSpace != std::string::npos) {
        // Extra spaces are skipped, and the code must be a number to its end: "HTTP/1.0 200 OK"
        // gives 200, while "20x" or a missing code leaves -1.
        const size_t codeStart = firstLine.find_first_not_of(' ', firstSpace);
        const size_t codeEnd = firstLine.find(' ', codeStart);
        const std::string code =
            codeStart == std::string::npos ? std::string() : firstLine.substr(codeStart, codeEnd - codeStart);
        int value = -1;
        auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
        if (!code.empty() && ec == std::errc() && end == code.data() + code.size() && value >= 0) status = value;
    }
    reply->status = status;
    if (status < 0) {
        scep_log(SCEP_LOG_ERROR, "Bad http response (no return code).");
        return -1;
    }
    // The blank line that ends the headers is accepted in three spellings. For "HTTP/1.0 200 OK",
    // CRLF, "Content-Type: x" and two CRLFs the separator is at 32 and the body starts at 36.
    size_t separator = raw.find("\r\n\r\n");
    if (separator == std::string_view::npos) separator = raw.find("\n\n");
    size_t bodyStart = 0;
    if (separator != std::string_view::npos) {
        bodyStart = separator + (raw[separator] == '\r' ? 4 : 2);
    } else if ((separator = raw.find("\n\r\n\r")) != std::string_view::npos) {
        bodyStart = separator + 4;
    } else {
        scep_log(SCEP_LOG_ERROR, "Bad http response (no data).");
        return -1;
    }
    scep_log(SCEP_LOG_INFO, "server returned status code %d", status);

    std::string contentType;
    long announced = 0;
    size_t pos = lineEnd;
    const std::string_view head = raw.substr(0, separator);
    // Each turn starts on a line end and steps over it, two characters for CRLF and one otherwise.
    // head stops before the separator, so nothing of the body is taken for a header.
    while (pos != std::string_view::npos && pos < head.size()) {
        if (head[pos] == '\r' && pos + 1 < head.size() && head[pos + 1] == '\n') {
            pos += 2;
        } else {
            pos += 1;
        }
        const size_t end = head.find_first_of("\r\n", pos);
        const std::string line(head.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (line.empty()) break;
        scep_log(SCEP_LOG_INFO, "header info: <%s>", line.c_str());
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string name = line.substr(0, colon);
            const size_t valueStart = line.find_first_not_of(" \t", colon + 1);
            const std::string value = valueStart == std::string::npos ? std::string() : line.substr(valueStart);
            if (strcasecmp(name.c_str(), "Content-Type") == 0) {
                contentType = value;
            } else if (strcasecmp(name.c_str(), "Content-Length") == 0) {
                long parsed = 0;
                auto [e, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
                (void)e;
                if (ec == std::errc()) announced = parsed;
            }
        }
        pos = end;
    }

    auto requireType = [&contentType]() {
        if (contentType.empty()) scep_log(SCEP_LOG_ERROR, "No mime-type found in reply!");
        return !contentType.empty();
    };
    auto wrongType = []() {
        scep_log(SCEP_LOG_ERROR, "wrong MIME content type");
        return -1L;
    };
    // kind stays as it was where no case sets it: for GETCAPS, whose content type is not looked
    // at, and for a GETCRL reply whose type is not the CRL one.
    switch (expected) {
    case SCEP_OPERATION_GETCA:
        if (!requireType()) return wrongType();
        if (contentType.find(kMimeGetCa) != std::string::npos) {
            reply->kind = SCEP_MIME_GETCA;
            scep_log(SCEP_LOG_INFO, "MIME header: %s", "scep_mime_getca");
        } else if (contentType.find(kMimeGetCaRa) != std::string::npos ||
                   contentType.find(kMimeGetRaCaOther) != std::string::npos) {
            reply->kind = SCEP_MIME_GETCA_RA;
            scep_log(SCEP_LOG_INFO, "MIME header: %s", "scep_mime_getca_ra");
        } else {
            return wrongType();
        }
        break;
    case SCEP_OPERATION_GETCRL:
        if (!requireType()) return wrongType();
        if (contentType.find(kMimePkixCrl) != std::string::npos) {
            reply->kind = SCEP_MIME_PKIX_CRL;
            scep_log(SCEP_LOG_INFO, "MIME header: %s", "scep_mime_pkix_crl");
        }
        break;
    case SCEP_OPERATION_GETCAPS:
        break;
    case SCEP_OPERATION_GETNEXTCA:
        if (!requireType()) return wrongType();
        if (contentType.find(kMimeGetCaRa) == std::string::npos &&
            contentType.find(kMimeGetRaCaOther) == std::string::npos)
            return wrongType();
        reply->kind = SCEP_MIME_GETCA_RA;
        scep_log(SCEP_LOG_INFO, "MIME header: %s", "scep_mime_getca_ra");
        break;
    default:
        if (!requireType()) return wrongType();
        if (contentType.find(kMimePki) == std::string::npos) return wrongType();
        reply->kind = SCEP_MIME_PKI;
        scep_log(SCEP_LOG_INFO, "MIME header: %s", "scep_mime_pki");
        break;
    }
    reply->payload_offset = bodyStart;
    // The length comes from the bytes received; the announced one serves only for the warning
    // below. An empty payload gives 0, which is not a failure.
    reply->payload_len = raw.size() - bodyStart;
    if (announced != 0 && static_cast<size_t>(announced) != reply->payload_len)
        scep_log(SCEP_LOG_WARN, "Header Content-Length lied! (payload is %d)", static_cast<int>(reply->payload_len));
    if (reply->payload_len == 0)
        scep_log(SCEP_LOG_WARN, "WARNING: payload len says it is 0 (this may be OK for some exchanges)");
    return static_cast<long>(reply->payload_len);
}
