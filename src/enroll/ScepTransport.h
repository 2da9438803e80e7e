// The SCEP client library's peer and HTTP/1.0 transport: the CA server's description
// (host, port, CGI path, proxy, time-out, capabilities) and its URL, the request text of an
// operation (GET with the message in the query, or POST with the DER message as body),
// blocking IPv4 TCP exchanges (one request and one reply per connection), and the parser
// that splits a reply into status, content type and body.
//
// The transport speaks plain HTTP only: a peer whose URL is https is refused rather than
// sent in the clear. Reading a reply is bounded in time and size. All calls block their
// caller; no locks; a peer and a reply record belong to one caller at a time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "enroll/ScepTypes.h"
#include "platform/CScopedFd.h"

// Default time-out of one exchange when the peer sets none, and the largest reply read.
constexpr int SCEP_HTTP_DEFAULT_TIMEOUT_MS = 30000;
constexpr size_t SCEP_HTTP_MAX_REPLY = 4 * 1024 * 1024;
// Tests scale the transport's limits; 0 restores a default.
void scep_transport_limits_set(int default_timeout_ms, size_t max_reply);
// The largest reply the transport reads now.
size_t scep_transport_max_reply();

ScepPeerPtr scep_peer_new();
int scep_peer_host_set(scep_peer_t* peer, const std::string& host, int port);
std::string scep_peer_host_get(const scep_peer_t* peer, int* port);
int scep_peer_proxy_set(scep_peer_t* peer, const std::string& host, int port, const std::string& user,
                        const std::string& password);
int scep_peer_transport_set(scep_peer_t* peer, int transport);
int scep_peer_transport_get(const scep_peer_t* peer);
int scep_peer_timeout_set(scep_peer_t* peer, int seconds);
int scep_peer_cgi_set(scep_peer_t* peer, const std::string& path);
std::string scep_peer_cgi_get(const scep_peer_t* peer);
int scep_peer_caps_add(scep_peer_t* peer, int bits);
int scep_peer_caps_get(const scep_peer_t* peer);
// "http://host[:port]/path".
std::string scep_peer_url_get(const scep_peer_t* peer);
ScepPeerPtr scep_url_to_peer(const std::string& url);
// Where to connect: the proxy or the host; 0 for an https peer.
int scep_get_dest_info(const scep_peer_t* peer, std::string& host, int& port, int& timeout);

// The whole request text (for POST the DER body follows the head).
std::string make_http_get_string(const scep_peer_t* peer, const char* operation, const unsigned char* message,
                                 size_t length);
std::string scep_pkcs_create_msg(const scep_peer_t* peer, const unsigned char* der, size_t length);
std::string url_encode(const unsigned char* bytes, size_t length);
std::string base64_encode(const unsigned char* bytes, size_t length);
// The bytes of a base64 text (line breaks skipped); the decoded length, 0 when the text is
// empty or not base64 (out is then empty).
size_t base64_decode(const char* text, size_t length, std::vector<unsigned char>& out);

// The socket library needs no set-up or tear-down on this platform.
void scep_socketlib_init();
void scep_socketlib_cleanup();
// A wait of the transport ends early when cancel_fd (-1: none) becomes readable, as the
// read end of a signalled event's pipe does; the caller owns the descriptor and its reset.
// A connection's name look-up and connect wait at most timeout_seconds (0: no limit on the
// connect); with a cancel descriptor the look-up runs on a thread of its own
// (CTimedNameLookup) that a cancel leaves behind. The socket returned is blocking.
CScopedFd scep_open_connection(const std::string& host, int port, int timeout_seconds, int cancel_fd = -1);
size_t scep_send_message(int fd, const unsigned char* bytes, size_t length);
// True when cancel_fd is readable now.
bool scep_cancelled(int cancel_fd);
// Reads until the server closes, within timeout_ms per wait and at most max bytes (a
// larger reply is refused); the number of bytes, or -1 on a failure, time-out, excess or
// cancel.
long scep_read_response(int fd, std::vector<char>& buffer, int timeout_ms, size_t max, int cancel_fd = -1);
// > 0 readable, 0 timed out, < 0 error or cancel. timeout_ms <= 0 waits without limit.
int scep_wait_for_data(int fd, int timeout_ms, int cancel_fd = -1);
// Sleeps; false when cancelled before the time was up.
bool scep_sleep(int seconds, int cancel_fd = -1);
CScopedFd scep_send_msg(const scep_peer_t* peer, const unsigned char* bytes, size_t length, int cancel_fd = -1);
// 3 reply received, 0 connection made but no reply, 7 nothing could be sent.
int send_msg(const scep_peer_t* peer, http_reply_t* reply, const std::string& text);
CScopedFd scep_send_p7_nonblock(const scep_request_t* req, const scep_peer_t* peer, int cancel_fd = -1);
void http_reply_cleanup(http_reply_t* reply);
// The payload length (>= 0), or -1 for a reply that is not HTTP or not of the expected kind.
long scep_analyze_http_response(http_reply_t* reply, int expected);
// The timeout a peer's exchanges use, in milliseconds: at most what is left until its
// deadline (at least 1 ms), when it has one.
int scep_peer_timeout_ms(const scep_peer_t* peer);
// One bound for several exchanges of a peer; a default time point clears it.
int scep_peer_deadline_set(scep_peer_t* peer, std::chrono::steady_clock::time_point deadline);
