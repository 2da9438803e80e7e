// The least any client of the agent link can do to open it, on plain sockets and OpenSSL
// with frames written by hand: connect to 127.0.0.1:29754, send the message-type
// negotiation (bitmap 5405, application "cli", its pid, operating mode 0), read the grant,
// answer the agent's key exchange with a fresh key record wrapped in the agent's RSA key
// (PKCS#1 v1.5), send the state request (cookie -1, request id 1) and read the state
// response. Used in process by bench_agent_attach and as a program of its own by
// attach_floor, which links nothing but OpenSSL's libcrypto, so that the floor run as a
// process carries no library it does not use.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace floorlink {

using Clock = std::chrono::steady_clock;

constexpr unsigned short AGENT_PORT = 29754;
constexpr int IO_TIMEOUT_MS = 10000;

constexpr size_t HEADER_LENGTH = 26;
constexpr uint8_t RESPONSE_FLAG = 0x80;
constexpr uint8_t TYPE_MASK = 0x1F;
constexpr uint8_t ID_NEGOTIATION = 0;
constexpr uint8_t ID_STATE = 15;
constexpr uint8_t ID_KEY_EXCHANGE = 29;
constexpr uint8_t TYPE_ACK_OR_KEY = 12;
constexpr uint8_t TYPE_LINK = 5;
constexpr uint8_t TYPE_STATE = 4;
constexpr uint32_t BITMAP_FULL = 5405;
constexpr uint64_t GENERAL_CALLBACK_COOKIE = ~0ULL;

struct Frame
{
    uint8_t typeByte = 0;
    uint8_t id = 0;
    uint64_t cookie = 0;
    uint32_t requestId = 0;
    uint32_t transportId = 0;
    std::vector<uint8_t> payload;
};

struct Attribute
{
    uint16_t type = 0;
    bool isInline = false;
    uint16_t value = 0;  // inline value
    const uint8_t* data = nullptr;
    uint16_t length = 0;
};

template <typename T>
inline void putHost(uint8_t* at, T value)
{
    std::memcpy(at, &value, sizeof value);
}

inline void putBig16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// Header fields in host order; the payload follows.
inline std::vector<uint8_t> frame(uint8_t typeByte, uint8_t id, uint64_t cookie, uint32_t requestId, uint32_t transportId,
                           const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out(HEADER_LENGTH + payload.size());
    std::memcpy(out.data(), "ONRZ", 4);
    putHost<uint16_t>(out.data() + 4, HEADER_LENGTH);
    putHost<uint16_t>(out.data() + 6, static_cast<uint16_t>(payload.size()));
    putHost<uint64_t>(out.data() + 8, cookie);
    putHost<uint32_t>(out.data() + 16, requestId);
    putHost<uint32_t>(out.data() + 20, transportId);
    out[24] = typeByte;
    out[25] = id;
    std::copy(payload.begin(), payload.end(), out.begin() + HEADER_LENGTH);
    return out;
}

// Attribute words are big-endian; number values inside them are in host order.
inline void putAttribute(std::vector<uint8_t>& out, uint16_t type, const void* data, uint16_t length)
{
    putBig16(out, type);
    putBig16(out, length);
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + length);
}

inline void putInline(std::vector<uint8_t>& out, uint16_t type, uint16_t value)
{
    putBig16(out, static_cast<uint16_t>(type | 0x8000));
    putBig16(out, value);
}

inline bool parseAttributes(const std::vector<uint8_t>& payload, std::vector<Attribute>& out)
{
    size_t at = 0;
    while (at < payload.size()) {
        if (payload.size() - at < 4) return false;
        const uint16_t word = static_cast<uint16_t>(payload[at] << 8 | payload[at + 1]);
        const uint16_t second = static_cast<uint16_t>(payload[at + 2] << 8 | payload[at + 3]);
        Attribute a;
        a.isInline = (word & 0x8000) != 0;
        a.type = static_cast<uint16_t>(word & 0x7FFF);
        at += 4;
        if (a.isInline) {
            a.value = second;
        } else {
            if (payload.size() - at < second) return false;
            a.data = payload.data() + at;
            a.length = second;
            at += second;
        }
        out.push_back(a);
    }
    return true;
}

inline const Attribute* findAttribute(const std::vector<Attribute>& attrs, uint16_t type)
{
    for (const Attribute& a : attrs) {
        if (a.type == type) return &a;
    }
    return nullptr;
}

inline bool sendAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

inline bool readExactly(int fd, uint8_t* out, size_t count)
{
    size_t done = 0;
    while (done < count) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, IO_TIMEOUT_MS);
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1) return false;
        const ssize_t n = ::recv(fd, out + done, count - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

template <typename T>
T getHost(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

inline bool readFrame(int fd, Frame& f)
{
    uint8_t header[HEADER_LENGTH];
    if (!readExactly(fd, header, sizeof header)) return false;
    if (std::memcmp(header, "ONRZ", 4) != 0) return false;
    const uint16_t headerLength = getHost<uint16_t>(header + 4);
    const uint16_t payloadLength = getHost<uint16_t>(header + 6);
    if (headerLength != HEADER_LENGTH) return false;
    f.cookie = getHost<uint64_t>(header + 8);
    f.requestId = getHost<uint32_t>(header + 16);
    f.transportId = getHost<uint32_t>(header + 20);
    f.typeByte = header[24];
    f.id = header[25];
    f.payload.assign(payloadLength, 0);
    return payloadLength == 0 || readExactly(fd, f.payload.data(), payloadLength);
}

// The next frame with that id; others are skipped.
inline bool readFrameWithId(int fd, uint8_t id, Frame& f)
{
    for (;;) {
        if (!readFrame(fd, f)) return false;
        if (f.id == id) return true;
    }
}

struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree
{
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// The key record (reference in host order, then a fresh AES-256 key) wrapped in the
// agent's public key, a DER RSAPublicKey.
inline bool wrapKeyRecord(const Attribute& publicKey, std::vector<uint8_t>& wrapped)
{
    const unsigned char* der = publicKey.data;
    std::unique_ptr<EVP_PKEY, KeyFree> key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &der, publicKey.length));
    if (!key) return false;
    uint8_t record[36];
    uint32_t reference = 0xFFFFFFFF;
    while (reference == 0xFFFFFFFF) {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&reference), sizeof reference) != 1) return false;
    }
    std::memcpy(record, &reference, sizeof reference);
    if (RAND_bytes(record + 4, 32) != 1) return false;
    std::unique_ptr<EVP_PKEY_CTX, ContextFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    size_t length = 0;
    bool ok = ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_encrypt(ctx.get(), nullptr, &length, record, sizeof record) == 1;
    if (ok) {
        wrapped.assign(length, 0);
        ok = EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &length, record, sizeof record) == 1;
        wrapped.resize(length);
    }
    OPENSSL_cleanse(record, sizeof record);
    return ok;
}

// Closed with a reset: an orderly close would leave one TIME_WAIT row per attach in the
// kernel's TCP table, which the library reads on every attach to check the listener's owner,
// and so slow down the library's side of the comparison.
class Socket
{
public:
    Socket() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (m_fd < 0) return;
        const linger reset{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// One opening of the link up to the first state; the time from before the connect to the
// state response. Empty, with what failed in error, when the exchange did not complete.
inline std::optional<double> attach(std::string& error)
{
    const auto start = Clock::now();
    Socket s;
    const int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(AGENT_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s.fd() < 0 || ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = "connect: " + std::string(std::strerror(errno));
        return std::nullopt;
    }

    std::vector<uint8_t> body;
    putAttribute(body, 1, &BITMAP_FULL, sizeof BITMAP_FULL);
    putAttribute(body, 2, "cli", 4);
    const int32_t pid = ::getpid();
    putAttribute(body, 4, &pid, sizeof pid);
    const uint32_t mode = 0;
    putAttribute(body, 5, &mode, sizeof mode);
    if (!sendAll(s.fd(), frame(TYPE_LINK, ID_NEGOTIATION, 0, 0, 0, body))) {
        error = "sending the negotiation";
        return std::nullopt;
    }

    Frame f;
    std::vector<Attribute> attrs;
    if (!readFrameWithId(s.fd(), ID_NEGOTIATION, f) || !parseAttributes(f.payload, attrs)) {
        error = "reading the grant";
        return std::nullopt;
    }
    const Attribute* grant = findAttribute(attrs, 1);
    if (grant == nullptr || grant->length != 4 || getHost<uint32_t>(grant->data) != BITMAP_FULL) {
        error = "the grant is not the full bitmap";
        return std::nullopt;
    }

    attrs.clear();
    if (!readFrameWithId(s.fd(), ID_KEY_EXCHANGE, f) || !parseAttributes(f.payload, attrs)) {
        error = "reading the key exchange";
        return std::nullopt;
    }
    const Attribute* publicKey = findAttribute(attrs, 1);
    const Attribute* scope = findAttribute(attrs, 3);
    std::vector<uint8_t> wrapped;
    if (publicKey == nullptr || publicKey->isInline || scope == nullptr || !scope->isInline ||
        !wrapKeyRecord(*publicKey, wrapped)) {
        error = "answering the key exchange";
        return std::nullopt;
    }
    body.clear();
    putAttribute(body, 2, wrapped.data(), static_cast<uint16_t>(wrapped.size()));
    putInline(body, 3, scope->value);
    if (!sendAll(s.fd(), frame(TYPE_ACK_OR_KEY | RESPONSE_FLAG, ID_KEY_EXCHANGE, f.cookie, f.requestId,
                               f.transportId, body)) ||
        !sendAll(s.fd(), frame(TYPE_STATE, ID_STATE, GENERAL_CALLBACK_COOKIE, 1, 0, {}))) {
        error = "sending the key answer and the state request";
        return std::nullopt;
    }
    for (;;) {
        if (!readFrameWithId(s.fd(), ID_STATE, f)) {
            error = "reading the state";
            return std::nullopt;
        }
        if ((f.typeByte & RESPONSE_FLAG) != 0 && (f.typeByte & TYPE_MASK) == TYPE_STATE && f.requestId == 1) break;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace floorlink
