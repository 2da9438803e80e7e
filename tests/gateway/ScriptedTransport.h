// Test doubles of the gateway dialogue: a transport that answers each request from a
// script and records what each request carried, the dialogue's owner callback, and a
// dialogue whose authentication time-out preference is given by the test.
#pragma once

#include "gateway/CTransport.h"
#include "gateway/ConnectIfc.h"
#include "gateway/IConnectIfcCB.h"
#include "ipc/ProxyIfc.h"
#include "net/CIPAddr.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace dialogue_test {

class ScriptedTransport : public CTransport
{
public:
    struct Reply
    {
        long status = 0;     // SendRequest's result
        std::string head;    // status line and fields; empty for no head
        std::string body;
        uint32_t certReasons = 0;  // confirm reasons the server certificate left
    };

    struct Sent
    {
        bool get = true;
        std::string url;
        std::string savedHost;
        std::string body;
        std::vector<std::string> headers;  // in list order
        std::string peerAddress;
        std::string groupURLCookie;
        int receiveTimeout = 0;
        std::string thumbprint;  // the accepted server certificate when it was sent
        ITransportClientCert* clientCert = nullptr;
        std::string proxy;  // "host:port" of the proxy it went through; empty: direct
        std::string proxyUser;  // the credentials it offered that proxy: user and password
        std::string proxyPassword;
        bool toFile = false;  // the body went to a download file

        bool hasHeader(const std::string& line) const
        {
            for (const std::string& header : headers) {
                if (header == line) {
                    return true;
                }
            }
            return false;
        }
        int countHeader(const std::string& name) const
        {
            int count = 0;
            for (const std::string& header : headers) {
                count += header.compare(0, name.size() + 1, name + ":") == 0 ? 1 : 0;
            }
            return count;
        }
    };

    // A reply with the gateway's version header and the given extra lines.
    static Reply gatewayReply(const std::string& status, const std::string& lines = "",
                              const std::string& body = "")
    {
        return Reply{0, "HTTP/1.1 " + status + "\r\nX-Lumivance-Version: 1\r\n" + lines + "\r\n", body};
    }
    // A proxy's refusal of CONNECT (status 407 asks for credentials), as the libcurl engine
    // reports it: SendRequest's result, written out by the row (a 502 is
    // CTRANSPORT_ERROR_BAD_GATEWAY, any other refusal CTRANSPORT_ERROR_HTTP_RETURNED_ERROR),
    // and the proxy's head; the gateway was never reached.
    static Reply refusedConnect(long result, const std::string& status, const std::string& lines = "")
    {
        return Reply{result, "HTTP/1.1 " + status + "\r\n" + lines + "\r\n", ""};
    }
    // A status of 400 or above, as the engine reports it.
    static Reply errorReply(const std::string& status)
    {
        return Reply{CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, "HTTP/1.1 " + status + "\r\n\r\n", ""};
    }

    long SendRequest() override
    {
        Sent sent;
        sent.get = GetUseHttpGet();
        sent.url = GetPeerURL();
        sent.savedHost = GetSavedHost();
        sent.body = GetRequestString();
        for (const RequestHeader& header : GetRequestHeaders()) {
            sent.headers.push_back(header.text);
        }
        sent.peerAddress = GetPeerAddress().isZero() ? "" : GetPeerAddress().getIPAddrStr();
        sent.groupURLCookie = m_groupURLCookie;
        sent.receiveTimeout = GetReceiveTimeout();
        sent.thumbprint = GetPeerCertThumbprint();
        sent.clientCert = GetClientCert();
        if (GetProxy() != nullptr && GetProxy()->m_proxyType != PROXY_TYPE_DIRECT) {
            sent.proxy = GetProxy()->m_host + ":" + GetProxy()->m_port;
            sent.proxyUser = GetProxy()->getProxyQualifiedUser().c_str();
            sent.proxyPassword = GetProxy()->getProxyPswd().c_str();
        }
        sent.toFile = IsFileDownloaderOpen();
        m_sent.push_back(sent);

        clearResponseBuffers();
        if (m_replies.empty()) {
            return CTRANSPORT_ERROR_EMPTY_REPLY;
        }
        const Reply reply = m_replies.front();
        m_replies.pop_front();
        if (!reply.head.empty()) {
            GetResponseHeader().set(reply.head);
            rawResponseHeader().assign(reply.head.data(), reply.head.size());
        }
        if (!reply.body.empty() && IsFileDownloaderOpen()) {
            // A download goes to its file, as the engine writes it.
            if (!writeDownloadPiece(reply.body.data(), reply.body.size())) {
                return CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED;
            }
        } else if (!reply.body.empty()) {
            setResponseBody(ResponseBody(reply.body.begin(), reply.body.end()));
        }
        setPeerCertThumbprint("AB12");
        setCertConfirmReasons(reply.certReasons);
        return reply.status;
    }
    long Disconnect() override { return 0; }
    long SetSarneltCookie(const std::string&) override { return 0; }
    long OnRequestHeaderRemoved() override { return 0; }
    long SetGroupURLCookie(const std::string& cookie) override
    {
        m_groupURLCookie = cookie;
        return 0;
    }

    std::deque<Reply> m_replies;
    std::vector<Sent> m_sent;

private:
    std::string m_groupURLCookie;
};

class RecordingConnectIfcCB : public IConnectIfcCB
{
public:
    long OnPeerCertVerificationError(const std::string&, uint32_t, const std::vector<uint8_t>&) override
    {
        return 0;
    }
    long NotifyAgentOfConnectHostCB(const std::string& host, bool) override
    {
        m_hosts.push_back(host);
        return m_hostAnswer;
    }
    long NotifyAgentOfAcceptableServerCert(const CIPAddr& address) override
    {
        m_accepted.push_back(address.getIPAddrStr());
        return 0;
    }
    std::string GetCaptivePortalDetectedMsg() override { return "captive portal text"; }
    void PVHTokenPollChanged(bool polling) override { m_pollChanges.push_back(polling); }

    long m_hostAnswer = 0;
    std::vector<bool> m_pollChanges;
    std::vector<std::string> m_hosts;
    std::vector<std::string> m_accepted;
};

// The dialogue with the authentication time-out preference answered by the test.
class TestConnectIfc : public ConnectIfc
{
public:
    TestConnectIfc(long& result, std::unique_ptr<CTransport> transport, IConnectIfcCB* callback)
        : ConnectIfc(result, std::move(transport), callback)
    {
    }

    std::string m_authTimeout = "30";
    long m_authTimeoutStatus = 0;

protected:
    long readAuthenticationTimeout(std::string& value) override
    {
        value = m_authTimeout;
        return m_authTimeoutStatus;
    }
};

// A dialogue over a scripted transport that the test keeps reaching through the pointer.
struct ScriptedDialogue
{
    ScriptedTransport* transport = nullptr;
    std::unique_ptr<TestConnectIfc> dialogue;
};

// Null dialogue when it could not be made.
inline ScriptedDialogue MakeScriptedDialogue(IConnectIfcCB* callback)
{
    ScriptedDialogue made;
    auto transport = std::make_unique<ScriptedTransport>();
    made.transport = transport.get();
    long rc = -1;
    made.dialogue = std::make_unique<TestConnectIfc>(rc, std::move(transport), callback);
    if (rc != 0) made.dialogue.reset();
    return made;
}

}  // namespace dialogue_test
