// An in-test stand-in for the VPN agent on a loopback port of its own: it accepts the IPC
// thread's connection and lets the test read and write whole frames, with helpers for the
// usual opening (negotiation answer, key exchange, first state). Its RSA key pair is its
// own obfuscation manager's, so the library's key answer is decrypted as the agent would.
// Used from the test's thread only, with a deadline on every wait.
#pragma once

#include "IpcTestUtil.h"
#include "crypt/CObfuscationMgr.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CKeyExchangeTLV.h"
#include "ipc/CMessageTypeBitmapTlv.h"
#include "ipc/CStateTlv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

class FakeAgent
{
public:
    static constexpr int WAIT_MS = 20000;

    FakeAgent()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Accepted connections inherit it, so that listenAgain can take the port back.
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_listener, 4) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        // The key pair is made now, so that no exchange waits for it.
        unsigned int keyLength = static_cast<unsigned int>(m_publicKey.size());
        if (m_keysRc == 0 && m_keys.GetPublicKey(m_publicKey.data(), keyLength) == 0) {
            m_publicKey.resize(keyLength);
        } else {
            m_publicKey.clear();
        }
    }
    ~FakeAgent()
    {
        closeClient();
        if (m_listener >= 0) ::close(m_listener);
    }
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    unsigned short port = 0;

    bool accept(int timeoutMs = WAIT_MS)
    {
        closeClient();
        m_eof = false;
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return false;
        m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_client >= 0;
    }
    void closeClient()
    {
        if (m_client >= 0) ::close(m_client);
        m_client = -1;
    }
    // Stops listening: later connections are refused.
    void stopListening()
    {
        if (m_listener >= 0) ::close(m_listener);
        m_listener = -1;
    }
    // Listens again on the same port after stopListening; the current connection is closed.
    bool listenAgain()
    {
        closeClient();
        stopListening();
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return m_listener >= 0 && ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
               ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(m_listener, 4) == 0;
    }

    // One whole frame, or null on time-out, close or a malformed header.
    CIpcMessagePtr read(int timeoutMs = WAIT_MS)
    {
        std::vector<unsigned char> bytes(CIpcMessage::HEADER_LENGTH);
        if (!readExactly(bytes.data(), bytes.size(), timeoutMs)) return nullptr;
        unsigned int total = 0;
        if (CIpcMessage::checkIpcHeader(bytes.data(), static_cast<unsigned int>(bytes.size()), total) != 0) {
            return nullptr;
        }
        bytes.resize(total);
        if (total > CIpcMessage::HEADER_LENGTH &&
            !readExactly(bytes.data() + CIpcMessage::HEADER_LENGTH, total - CIpcMessage::HEADER_LENGTH, timeoutMs)) {
            return nullptr;
        }
        long rc = 0;
        return ipctest::frame(bytes, rc);
    }
    // The next frame of that id, skipping others; null when none comes in time.
    CIpcMessagePtr readId(IPC_MESSAGE_ID id, int timeoutMs = WAIT_MS)
    {
        for (;;) {
            CIpcMessagePtr message = read(timeoutMs);
            if (!message || message->getId() == id) return message;
        }
    }
    // True when the library closed its end (reads end-of-stream) within the time.
    bool waitForClose(int timeoutMs = WAIT_MS)
    {
        for (;;) {
            CIpcMessagePtr message = read(timeoutMs);
            if (!message) return m_eof;
        }
    }

    bool writeBytes(const std::vector<unsigned char>& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(m_client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool write(const CIpcMessage& message) { return writeBytes(ipctest::bytesOf(message)); }
    template <class Tlv>
    bool send(Tlv& tlv)
    {
        CIpcMessagePtr message = ipctest::serialise(tlv);
        return message && write(*message);
    }

    // The depot's answer to the client's negotiation request.
    bool answerNegotiation(unsigned int grantedBitmap, unsigned int policy = 0, unsigned int sameAppCount = 0)
    {
        CIpcMessagePtr request = readId(IPC_MESSAGE_ID_MESSAGE_TYPE_BITMAP);
        if (!request) return false;
        negotiationRequest = ipctest::bytesOf(*request);
        long rc = 0;
        CMessageTypeBitmapTlv answer(rc, grantedBitmap);
        EXPECT_EQ(answer.SetNotificationFlag(false), 0);
        EXPECT_EQ(answer.SetActiveClientPolicy(policy), 0);
        EXPECT_EQ(answer.SetNumSameAppRegistration(sameAppCount), 0);
        return rc == 0 && send(answer);
    }

    // Sends the key exchange and reads the library's answer; true when the answer carries
    // a symmetric key that this agent's private key opens.
    bool exchangeKeys(VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER)
    {
        if (!sendKeyExchange(scope)) return false;
        CIpcMessagePtr reply = readId(IPC_MESSAGE_ID_KEY_EXCHANGE);
        if (!reply || !reply->isResponse()) return false;
        long rc = 0;
        CKeyExchangeTLV answer(rc, *reply);
        std::vector<unsigned char> key(1024);
        unsigned char* buffer = key.data();
        unsigned int length = static_cast<unsigned int>(key.size());
        if (rc != 0 || answer.GetEncryptedKey(buffer, length) != 0) return false;
        unsigned int keyRef = 0;
        return m_keys.AddEncrSymmetricKey(key.data(), length, keyRef) == 0;
    }
    bool sendKeyExchange(VPN_TUNNEL_SCOPE scope)
    {
        if (m_publicKey.empty()) return false;
        long rc = 0;
        CKeyExchangeTLV request(rc, CIpcResponseInfo::GeneralCallbackCookie());
        EXPECT_EQ(request.SetPublicKey(m_publicKey.data(), static_cast<unsigned int>(m_publicKey.size())), 0);
        EXPECT_EQ(request.SetVpnTunnelScope(scope), 0);
        return rc == 0 && send(request);
    }

    // Reads the state request and answers it with a state report.
    bool answerStateRequest(STATE state, unsigned int subState = 0)
    {
        CIpcMessagePtr request = readId(IPC_MESSAGE_ID_STATE);
        if (!request) return false;
        stateRequest = ipctest::bytesOf(*request);
        long rc = 0;
        CStateTlv report(rc, request->getResponseInfo());
        EXPECT_EQ(report.setSessionState(state), 0);
        EXPECT_EQ(report.setSessionSubState(static_cast<VPNCON_SUBSTATE>(subState)), 0);
        return rc == 0 && send(report);
    }

    // The whole opening of a full client's link.
    bool open(STATE state = STATE_DISCONNECTED, unsigned int bitmap = 0x151D, unsigned int policy = 0)
    {
        return accept() && answerNegotiation(bitmap, policy) && exchangeKeys() && answerStateRequest(state);
    }

    // A value protected with the exchanged key, as plain text ("" when it does not open).
    std::string unprotect(const std::vector<unsigned char>& value)
    {
        ObfuscatedData* record = nullptr;
        if (CObfuscationMgr::DeserializeToObfuscatedData(value.data(), static_cast<unsigned int>(value.size()),
                                                         record) != 0) {
            return "";
        }
        std::vector<unsigned char> plain(value.size());
        unsigned int length = static_cast<unsigned int>(plain.size());
        const long rc = m_keys.SymmetricDecrypt(record, plain.data(), length);
        CObfuscationMgr::FreeObfuscatedData(record);
        if (rc != 0) return "";
        return std::string(reinterpret_cast<const char*>(plain.data()), strnlen(reinterpret_cast<const char*>(plain.data()), length));
    }

    std::vector<unsigned char> negotiationRequest;
    std::vector<unsigned char> stateRequest;

private:
    bool readExactly(unsigned char* out, size_t count, int timeoutMs)
    {
        size_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (done < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{m_client, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
            ssize_t n = ::recv(m_client, out + done, count - done, 0);
            if (n <= 0) {
                m_eof = n == 0;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    int m_listener = -1;
    int m_client = -1;
    bool m_eof = false;
    long m_keysRc = 0;
    CObfuscationMgr m_keys{m_keysRc, false};
    std::vector<unsigned char> m_publicKey = std::vector<unsigned char>(1024);
};
