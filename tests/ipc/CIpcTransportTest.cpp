// The client IPC transport against a plain loopback socket that the test drives byte by
// byte as the depot; the transport's completions run on an execution context whose wait
// loop the test pumps.
#include "ipc/CIpcTransport.h"

#include "ipc/CMessageTypeBitmapTlv.h"
#include "ipc/IIpcResponseCB.h"
#include "ipc/IIpcTransportCB.h"
#include "ipc/IpcTransportStatus.h"
#include "net/CSocketTransport.h"

#include "IpcTestUtil.h"
#include "net/SocketTestSupport.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ipctransporttest {

using socktest::LoopbackListener;
using socktest::RecvExactly;
using socktest::SendAll;

// The cookie that routes an answer to the owner's general callback and not to a response object.
// On the wire it is eight FF bytes.
constexpr uint64_t GENERAL_COOKIE = ~static_cast<uint64_t>(0);

// One message as the depot would put it on the wire: header in host order, then payload.
std::string Wire(unsigned int id, unsigned int type, const std::string& payload = "",
                 uint64_t cookie = 0, uint32_t requestId = 0, bool response = false)
{
    // Written out by hand and not with the library's writer, so the transport's reader is tested
    // against an independent encoding. The fields add up to 4 + 2 + 2 + 8 + 4 + 4 + 1 + 1 = 26
    // bytes.
    std::string out("ONRZ", 4);
    // Appends the object's own bytes, so the type of the argument decides the field width. That is
    // why the lengths and the transport id are cast at the call.
    auto put = [&out](const auto& value) {
        out.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    put(static_cast<uint16_t>(26));
    put(static_cast<uint16_t>(payload.size()));
    put(cookie);
    put(requestId);
    put(static_cast<uint32_t>(0));
    // The response flag shares a byte with the type: type 12 as a response is sent as 0x8C.
    out.push_back(static_cast<char>(type | (response ? 0x80 : 0)));
    out.push_back(static_cast<char>(id));
    return out + payload;
}

// Copies header and payload into a string, so what a test recorded stays valid after the transport
// has finished with the message.
std::string Bytes(const CIpcMessage& m)
{
    return std::string(reinterpret_cast<const char*>(m.getBytes()), m.getTotalLength());
}

// The depot's answer to a negotiation, or its notice of another application's.
std::string NegotiationAnswer(unsigned int bitmap, bool notification, const std::string& app,
                              unsigned int policy, unsigned int count)
{
    long rc = -1;
    CMessageTypeBitmapTlv m(rc, bitmap);
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(m.SetNotificationFlag(notification), 0);
    // An empty name leaves the attribute out of the answer altogether.
    if (!app.empty()) {
        EXPECT_EQ(m.SetApplicationName(app), 0);
    }
    EXPECT_EQ(m.SetActiveClientPolicy(policy), 0);
    EXPECT_EQ(m.SetNumSameAppRegistration(count), 0);
    CIpcMessagePtr msg = ipctest::serialise(m);
    return msg ? Bytes(*msg) : std::string();
}

uint32_t RequestIdOf(const std::string& header)
{
    // The request id sits at offset 16, after magic, two lengths and cookie (4 + 2 + 2 + 8). A
    // header cut short before offset 20 gives 0, which is also what a message without a request id
    // carries.
    uint32_t id = 0;
    if (header.size() >= 20) std::memcpy(&id, header.data() + 16, sizeof id);
    return id;
}

// A message built by the library's writer, owned by the test.
CIpcMessagePtr Built(IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, IIpcResponseCB* cookie,
                     uint32_t requestId = 0, bool response = false, unsigned int payload = 0)
{
    CIpcMessage* raw = nullptr;
    EXPECT_EQ(CIpcMessage::buildIpcMessage(raw, payload, id, type,
                                           CIpcResponseInfo(cookie, requestId, 0), response),
              0);
    return CIpcMessagePtr(raw);
}

// Stores what the transport reports, in order of arrival and with one list per callback, so a test
// can tell which route a result took. The callbacks run while the test pumps the wait loop, so the
// lists need no lock.
class RecordingIpcOwner : public IIpcTransportCB
{
public:
    struct Received
    {
        long rc;
        bool hadMessage;
        std::string bytes;
        void* context;
    };
    struct Negotiated
    {
        long rc;
        unsigned int bitmap;
        std::string application;
        unsigned int policy;
        unsigned int count;
    };
    struct Other
    {
        unsigned int bitmap;
        std::string application;
    };

    void OnIpcMessageReceived(long result, CIpcMessage* message, void* context) override
    {
        // The flag keeps a null message apart from one whose bytes are empty. Failures are
        // expected to come with a null message.
        received.push_back({result, message != nullptr, message ? Bytes(*message) : "", context});
    }
    void OnNegotiateMessageTypesComplete(long result, unsigned int bitmap,
                                         const std::string& application,
                                         unsigned int activeClientPolicy,
                                         unsigned int sameApplicationCount, void*) override
    {
        negotiated.push_back({result, bitmap, application, activeClientPolicy, sameApplicationCount});
    }
    void OnOtherApplicationNegotiation(unsigned int bitmap, const std::string& application,
                                       void*) override
    {
        others.push_back({bitmap, application});
    }

    std::vector<Received> received;
    std::vector<Negotiated> negotiated;
    std::vector<Other> others;
};

// Stands for a requester with its own callback. Its address is the cookie of its requests, so it
// must stay alive until they are answered or deregistered.
class RecordingResponse : public IIpcResponseCB
{
public:
    void OnIpcResponseReceived(CIpcMessage* message) override
    {
        responses.push_back(message ? Bytes(*message) : "");
    }
    std::vector<std::string> responses;
};

// Reaches the process-wide request-id counter.
struct RequestIdCounter : CIpcTransport
{
    // The derived type exists to reach the static members and is not instantiated. The value set
    // is the next id handed out. The counter belongs to the process, so it stays changed for later
    // tests, which read their ids back and don't assume them.
    static void SetNext(uint32_t next)
    {
        CManualLockGuard guard(sm_reqMsgIdGeneratorLock);
        sm_requestMsgIdGenerator = next;
    }
};

class IpcTransportTest : public socktest::ContextTest
{
protected:
    void SetUp() override
    {
        socktest::ContextTest::SetUp();
        long rc = -1;
        // The address of m_marker is the context pointer. Tests compare it with what the callbacks
        // receive, and its value plays no part.
        m_transport = std::make_unique<CIpcTransport>(rc, &m_owner, &m_marker);
        ASSERT_EQ(rc, 0);
    }
    void TearDown() override
    {
        // The transport goes first, while the peer socket and the base fixture's context still
        // exist. The reset does nothing if the test has already destroyed it.
        m_transport.reset();
        closePeer();
        // The wait time is static and would otherwise carry over into the next test.
        CIpcTransport::sm_peerCloseWaitMs = CIpcTransport::PEER_CLOSE_WAIT_MS;
        socktest::ContextTest::TearDown();
    }
    // Connects to a fresh listener and accepts the connection as the depot.
    void connectPeer()
    {
        // Drops the peer of an earlier connection, so the helper can be called repeatedly in one
        // test without leaking a descriptor.
        closePeer();
        m_listener = std::make_unique<LoopbackListener>();
        ASSERT_TRUE(m_listener->ok);
        // One thread can play both ends here: the kernel completes the connection from the listen
        // queue, so the connect returns before Accept is called.
        ASSERT_EQ(m_transport->connectIpc(socktest::CONTEXT_ID, IPCDEPOT_ID_VPN_AGENT,
                                          m_listener->port),
                  0);
        ASSERT_TRUE(m_transport->isConnected());
        m_peer = m_listener->Accept();
        ASSERT_GE(m_peer, 0);
    }
    void closePeer()
    {
        if (m_peer >= 0) ::close(m_peer);
        // With -1 meaning no socket, a second call is harmless, and a descriptor number the system
        // has since reused is not closed by mistake.
        m_peer = -1;
    }
    bool send(const std::string& bytes) { return SendAll(m_peer, bytes); }
    // The count is the total since the list was last cleared, not the number of new messages.
    // After one message, waiting for the next means passing 2.
    bool pumpUntilReceived(size_t n)
    {
        return pumpUntil([&] { return m_owner.received.size() >= n; });
    }
    // Everything the transport wrote up to its close.
    std::string readToEnd()
    {
        std::string out;
        char buffer[4096];
        // Blocks until the transport's end is closed, so call it after termination or destruction.
        // A receive error ends the loop just like an orderly end of stream.
        for (;;) {
            ssize_t n = ::recv(m_peer, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

    int m_marker = 0;
    RecordingIpcOwner m_owner;
    std::unique_ptr<CIpcTransport> m_transport;
    std::unique_ptr<LoopbackListener> m_listener;
    int m_peer = -1;
};

TEST_F(IpcTransportTest, ConnectWithNobodyListeningLeavesItUnconnectedAndReadyToConnectAgain)
{
    LoopbackListener bound(false);  // bound, not listening: the connect is refused
    ASSERT_TRUE(bound.ok);
    // The failure comes back as the return value. The check at the end of the test shows that the
    // owner's callback was not told as well.
    EXPECT_EQ(m_transport->connectIpc(socktest::CONTEXT_ID, IPCDEPOT_ID_VPN_AGENT, bound.port),
              SOCKETTRANSPORT_ERROR_CONNECT);
    EXPECT_FALSE(m_transport->isConnected());
    EXPECT_TRUE(logged("CSocketTransport::connectTransport"));
    EXPECT_FALSE(logged("Closing IPC connection")) << "nothing to close on a socket never connected";

    // The same transport object connects now, so the refused attempt left nothing behind. While it
    // is connected, a further connect is turned down.
    connectPeer();
    EXPECT_EQ(m_transport->connectIpc(socktest::CONTEXT_ID, IPCDEPOT_ID_VPN_AGENT,
                                      m_listener->port),
              IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE);
    EXPECT_TRUE(m_owner.received.empty());
}

TEST_F(IpcTransportTest, PortZeroMeansTheDepotsWellKnownPort)
{
    unsigned short port = 0;
    ASSERT_EQ(CIpcTransport::GetDepotPort(IPCDEPOT_ID_VPN_AGENT, port), 0);
    EXPECT_EQ(port, 29754);
    // Another depot id is the depot's bad parameter (0xFE050002), also through connectIpc.
    EXPECT_EQ(CIpcTransport::GetDepotPort(static_cast<IPCDEPOT_ID>(2), port), static_cast<long>(0xFE050002));
    // Port 0 makes connectIpc look the port up from the depot id, so an unknown id fails before
    // there is a connection.
    EXPECT_EQ(m_transport->connectIpc(socktest::CONTEXT_ID, static_cast<IPCDEPOT_ID>(2), 0),
              static_cast<long>(0xFE050002));
    EXPECT_FALSE(m_transport->isConnected());
    EXPECT_TRUE(logged("CIpcDepot::GetDepotPort"));
}

TEST_F(IpcTransportTest, WithoutAConnectionOnlyTerminationSucceeds)
{
    long rc = -1;
    // A constructor can't return a status, so the missing callback is reported through its first
    // argument.
    CIpcTransport noCallback(rc, nullptr, nullptr);
    EXPECT_EQ(rc, IPCTRANSPORT_ERROR_BAD_PARAMETER);

    CIpcMessagePtr message = Built(IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE, nullptr);
    EXPECT_EQ(m_transport->writeIpc(*message, nullptr), IPCTRANSPORT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(m_transport->negotiateMessageTypes(1305, "cli", 0),
              IPCTRANSPORT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(m_transport->terminateIpcConnection(true, 1000), 0);
    // Depot-only operations on a client transport.
    EXPECT_EQ(m_transport->initiateIpcReads(), IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT);
    connectPeer();
    // Tried on a live connection, so that the refusal must come from the transport's role and not
    // from the missing connection tested above.
    EXPECT_EQ(m_transport->sendMessageTypes(false, 1, "cli", 0, 0),
              IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT);

    // Connects and writes are synchronous: these completions are only logged.
    m_transport->OnTransportInitiateComplete(0);
    m_transport->OnSocketWriteComplete(0, nullptr, 0, nullptr);
    EXPECT_TRUE(logged("CIpcTransport::OnTransportInitiateComplete"));
    EXPECT_TRUE(logged("CIpcTransport::OnSocketWriteComplete"));
    EXPECT_EQ(countLogged("IPCTRANSPORT_ERROR_NOT_IMPLEMENTED"), 2u);
}

TEST_F(IpcTransportTest, NegotiationRequestBytesAndTheDepotsAnswer)
{
    connectPeer();
    // An empty application name is refused before anything is written: the first 58 bytes read
    // below belong to the valid request that follows.
    EXPECT_EQ(m_transport->negotiateMessageTypes(1305, "", 0), IPCTRANSPORT_ERROR_BAD_PARAMETER);
    ASSERT_EQ(m_transport->negotiateMessageTypes(1305, "cli", 2), 0);

    const uint32_t pid = static_cast<uint32_t>(::getpid());
    // Payload length 0x20 = 32, four attributes of 8 bytes, which makes 26 + 32 = 58 bytes in all.
    // The attributes' tag and length are big-endian (00 01 00 04) but the numbers in them are in
    // host order: 1305 = 0x519 is sent as 19 05 00 00. The name carries its terminating zero, so
    // "cli" has length 4. The last two attributes hold the process id and the policy argument, 2.
    const std::string expected =
        "4F 4E 52 5A 1A 00 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 00"
        " 00 01 00 04 19 05 00 00"
        " 00 02 00 04 63 6C 69 00"
        " 00 04 00 04 " +
        ipctest::toHex(reinterpret_cast<const unsigned char*>(&pid), 4) +
        " 00 05 00 04 02 00 00 00";
    const std::string sent = RecvExactly(m_peer, 58);
    EXPECT_EQ(ipctest::toHex(reinterpret_cast<const unsigned char*>(sent.data()), sent.size()),
              expected);
    EXPECT_EQ(m_transport->getPendingResponseCount(), 0u) << "cookie 0: nothing awaited";

    // Name and policy differ from those in the request, so the values checked below can only have
    // come from the answer.
    ASSERT_TRUE(send(NegotiationAnswer(1305, false, "gui", 3, 2)));
    ASSERT_TRUE(pumpUntil([&] { return m_owner.negotiated.size() == 1; }));
    EXPECT_EQ(m_owner.negotiated[0].rc, 0);
    EXPECT_EQ(m_owner.negotiated[0].bitmap, 1305u);
    EXPECT_EQ(m_owner.negotiated[0].application, "gui");
    EXPECT_EQ(m_owner.negotiated[0].policy, 3u);
    EXPECT_EQ(m_owner.negotiated[0].count, 2u);
    EXPECT_EQ(m_transport->getNegotiatedBitmap(), 1305u);

    // Reading goes on; a later failure no longer goes to the negotiation callback.
    ASSERT_TRUE(send(Wire(15, 4)));
    ASSERT_TRUE(pumpUntilReceived(1));
    EXPECT_EQ(m_owner.received[0].rc, 0);
    EXPECT_EQ(m_owner.received[0].context, &m_marker);
    // Replaces the four magic bytes and keeps the rest of a valid header. With negotiation
    // finished, the error has to arrive through the general callback.
    ASSERT_TRUE(send("XXXX" + Wire(15, 4).substr(4)));
    ASSERT_TRUE(pumpUntilReceived(2));
    EXPECT_EQ(m_owner.received[1].rc, IPCTRANSPORT_ERROR_BAD_ID_TAG);
    EXPECT_EQ(m_owner.negotiated.size(), 1u);

    EXPECT_EQ(m_transport->terminateIpcConnection(false, 0), 0);
    // Termination clears the bitmap, so a new connection doesn't start with the result of the old
    // one.
    EXPECT_EQ(m_transport->getNegotiatedBitmap(), 0u);
}

TEST_F(IpcTransportTest, NoticeOfAnotherApplicationLeavesNegotiationPending)
{
    connectPeer();
    ASSERT_EQ(m_transport->negotiateMessageTypes(5405, "gui", 0), 0);
    ASSERT_EQ(RecvExactly(m_peer, 58).size(), 58u);
    // The notification flag is what separates this notice from an answer. Without it the same
    // message would complete the negotiation.
    ASSERT_TRUE(send(NegotiationAnswer(0xFFFFFFFF, true, "cli", 0, 0)));
    ASSERT_TRUE(pumpUntil([&] { return m_owner.others.size() == 1; }));
    EXPECT_EQ(m_owner.others[0].bitmap, 0xFFFFFFFFu);
    EXPECT_EQ(m_owner.others[0].application, "cli");
    EXPECT_TRUE(m_owner.negotiated.empty());
    EXPECT_EQ(m_transport->getNegotiatedBitmap(), 0u);

    // Still negotiating: a header with the wrong magic ends reading and the failure
    // reaches the negotiation callback, not the general one.
    ASSERT_TRUE(send("ONRX" + Wire(0, 5).substr(4)));
    ASSERT_TRUE(pumpUntil([&] { return m_owner.negotiated.size() == 1; }));
    EXPECT_EQ(m_owner.negotiated[0].rc, IPCTRANSPORT_ERROR_BAD_ID_TAG);
    EXPECT_EQ(m_owner.negotiated[0].bitmap, 0u);
    EXPECT_TRUE(m_owner.received.empty());
}

TEST_F(IpcTransportTest, ABadHeaderEndsReadingAndIsReportedOnce)
{
    std::string longHeader = Wire(15, 4);
    // Changes the low byte of the header length at offset 4, making it 30 where 26 is required.
    longHeader[4] = 30;
    std::string tooLarge = Wire(15, 4);
    const uint16_t oversize = 65510;  // 26 + 65510 = 65536
    std::memcpy(tooLarge.data() + 6, &oversize, sizeof oversize);
    const struct
    {
        const char* name;
        std::string header;
        long rc;
        const char* line;
    } cases[] = {
        {"bad magic", "ONRX" + Wire(15, 4).substr(4), IPCTRANSPORT_ERROR_BAD_ID_TAG,
         "CIpcMessage::checkIpcHeader"},
        {"header length 30", longHeader, IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH,
         "Invalid IPC header length 30"},
        {"one byte too large", tooLarge, IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH,
         "Message too large (65536, maximum expected 65535)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts below start from zero for each case, because the owner and the transport are
        // shared by the whole loop.
        m_owner.received.clear();
        connectPeer();
        // A valid message follows directly behind the bad header. If reading went on, it would
        // show up as a second entry.
        ASSERT_TRUE(send(c.header + Wire(15, 4)));
        ASSERT_TRUE(pumpUntilReceived(1));
        EXPECT_EQ(m_owner.received[0].rc, c.rc);
        EXPECT_FALSE(m_owner.received[0].hadMessage);
        EXPECT_TRUE(logged(c.line));
        // No read is armed any more: the message behind it is not read.
        drain();
        EXPECT_EQ(m_owner.received.size(), 1u);
        EXPECT_EQ(m_transport->terminateIpcConnection(false, 0), 0);
        // Termination must not report the failure a second time.
        EXPECT_EQ(m_owner.received.size(), 1u);
    }
}

TEST_F(IpcTransportTest, HeaderOnlyMessagesAreDeliveredWithoutWaitingForMore)
{
    connectPeer();
    // Two header-only messages and nothing after them: a transport that waited for a
    // payload would deliver neither.
    const std::string first = Wire(11, 6, "", 0, 5);
    // This one has the general cookie and a request id but no response bit. It is therefore
    // delivered without being matched against pending requests, of which there are none.
    const std::string second = Wire(45, 3, "", GENERAL_COOKIE, 6);
    ASSERT_TRUE(send(first + second));
    ASSERT_TRUE(pumpUntilReceived(2));
    EXPECT_EQ(m_owner.received[0].bytes, first);
    EXPECT_EQ(m_owner.received[1].bytes, second);
    EXPECT_EQ(m_owner.received[1].rc, 0);
}

TEST_F(IpcTransportTest, TheLargestMessageAReaderAcceptsIsReadWhole)
{
    connectPeer();
    std::string payload(65509, '\0');
    // Multiplying by 7 runs through all 256 byte values before repeating, so a lost, doubled or
    // shifted piece shows up unless its size is a multiple of 256.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    const std::string message = Wire(16, 8, payload);
    ASSERT_EQ(message.size(), 65535u);
    ASSERT_TRUE(send(message));
    ASSERT_TRUE(pumpUntilReceived(1));
    EXPECT_EQ(m_owner.received[0].rc, 0);
    // A plain comparison keeps a failure from printing two strings of 65535 bytes.
    EXPECT_TRUE(m_owner.received[0].bytes == message);
}

TEST_F(IpcTransportTest, MessagesArriveWholeHoweverTheBytesAreCut)
{
    connectPeer();
    const std::string trickled = Wire(5, 3, "0123456789", 0, 0);
    // The message has 26 + 10 = 36 bytes. The check runs before each send, so it covers every
    // partial length from 0 to 35, including 26, where the header is complete and the payload is
    // still missing.
    for (size_t i = 0; i < trickled.size(); ++i) {
        EXPECT_TRUE(m_owner.received.empty()) << "delivered after " << i << " bytes";
        ASSERT_TRUE(send(trickled.substr(i, 1)));
        drain();
    }
    ASSERT_TRUE(pumpUntilReceived(1));
    EXPECT_EQ(m_owner.received[0].bytes, trickled);

    // Several messages in one write, with and without payloads.
    const std::string a = Wire(15, 4);
    const std::string b = Wire(4, 8, std::string(5, 'b'));
    const std::string c = Wire(16, 8, std::string(300, 'c'));
    // The cut now falls the other way: a single write holds a header-only message and two with
    // payloads, and the reader must split them by their lengths.
    ASSERT_TRUE(send(a + b + c));
    ASSERT_TRUE(pumpUntilReceived(4));
    EXPECT_EQ(m_owner.received[1].bytes, a);
    EXPECT_EQ(m_owner.received[2].bytes, b);
    EXPECT_EQ(m_owner.received[3].bytes, c);
}

TEST_F(IpcTransportTest, ResponsesFindTheirRequestsAndUnmatchedOnesAreDropped)
{
    connectPeer();
    // A request answered through the general callback.
    CIpcMessagePtr request = Built(IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE,
                                   CIpcResponseInfo::GeneralCallbackCookie());
    unsigned int id = 0;
    // The message was built with request id 0. writeIpc assigns the id, puts it on the wire and
    // returns it, and keeps a record that the answer must match.
    ASSERT_EQ(m_transport->writeIpc(*request, &id), 0);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(RequestIdOf(RecvExactly(m_peer, 26)), id);
    EXPECT_EQ(m_transport->getPendingResponseCount(), 1u);

    const std::string answer = Wire(15, 4, "s", GENERAL_COOKIE, id, true);
    ASSERT_TRUE(send(answer));
    ASSERT_TRUE(pumpUntilReceived(1));
    EXPECT_EQ(m_owner.received[0].bytes, answer);
    // The match uses up the record, which is why the same answer is refused when it comes again
    // below.
    EXPECT_EQ(m_transport->getPendingResponseCount(), 0u);

    // The same answer again, and one nobody asked for: logged and dropped; the next
    // message is still read.
    ASSERT_TRUE(send(answer + Wire(16, 8, "", GENERAL_COOKIE, 0xBEEF, true) + Wire(5, 3)));
    ASSERT_TRUE(pumpUntilReceived(2));
    EXPECT_EQ(m_owner.received[1].rc, 0);
    EXPECT_EQ(m_owner.received[1].bytes, Wire(5, 3));
    EXPECT_EQ(countLogged("CIpcTransport::verifyResponseInfo"), 2u);
    EXPECT_TRUE(m_transport->isConnected());

    // A request whose cookie is a response object: its answer goes to that object.
    RecordingResponse requester;
    CIpcMessagePtr own = Built(IPC_MESSAGE_ID_LOCAL_LAN, IPC_MESSAGE_TYPE_REQUEST, &requester);
    ASSERT_EQ(m_transport->writeIpc(*own, &id), 0);
    // The pointer is converted to the interface first, because the cookie was made from an
    // IIpcResponseCB pointer, and a base class pointer need not have the same address as the
    // object.
    const uint64_t cookie = reinterpret_cast<uintptr_t>(static_cast<IIpcResponseCB*>(&requester));
    const std::string ownAnswer = Wire(7, 12, "", cookie, id, true);
    ASSERT_TRUE(send(ownAnswer + Wire(5, 3)));
    // Three because the marker message goes to the owner. The answer itself must not appear there.
    ASSERT_TRUE(pumpUntilReceived(3));
    ASSERT_EQ(requester.responses.size(), 1u);
    EXPECT_EQ(requester.responses[0], ownAnswer);

    // Deregistered requesters and request ids get nothing more.
    unsigned int first = 0, second = 0, third = 0;
    // Writing the same message twice creates two records for one requester, and the third belongs
    // to the general callback.
    ASSERT_EQ(m_transport->writeIpc(*own, &first), 0);
    ASSERT_EQ(m_transport->writeIpc(*own, &second), 0);
    ASSERT_EQ(m_transport->writeIpc(*request, &third), 0);
    EXPECT_EQ(m_transport->getPendingResponseCount(), 3u);
    // Removing by requester takes both of its records, 3 to 1, and removing by id takes the
    // remaining one. After the first call a late answer no longer reaches the object, which a
    // requester needs before it is destroyed.
    m_transport->deregisterResponseInfo(&requester);
    EXPECT_EQ(m_transport->getPendingResponseCount(), 1u);
    m_transport->deregisterResponseInfo(third);
    EXPECT_EQ(m_transport->getPendingResponseCount(), 0u);
    ASSERT_TRUE(send(Wire(7, 12, "", cookie, first, true) +
                     Wire(15, 4, "", GENERAL_COOKIE, third, true) + Wire(5, 3)));
    ASSERT_TRUE(pumpUntilReceived(4));
    EXPECT_EQ(m_owner.received[3].bytes, Wire(5, 3));
    EXPECT_EQ(requester.responses.size(), 1u);
}

TEST_F(IpcTransportTest, OnlyRequestsTakeARequestIdAndTheIdSkipsZero)
{
    connectPeer();
    // Puts the counter at its last value, so the second request makes it wrap. Zero is skipped
    // because it marks a message without a request id.
    RequestIdCounter::SetNext(0xFFFFFFFF);
    CIpcMessagePtr request = Built(IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE,
                                   CIpcResponseInfo::GeneralCallbackCookie());
    CIpcMessagePtr response = Built(IPC_MESSAGE_ID_KEY_EXCHANGE, IPC_MESSAGE_TYPE_REQUEST,
                                    CIpcResponseInfo::GeneralCallbackCookie(), 99, true);
    CIpcMessagePtr notice = Built(IPC_MESSAGE_ID_SESSION_DISCONNECT,
                                  IPC_MESSAGE_TYPE_SESSION_COMMAND, nullptr, 0);
    // The response keeps the 99 it was built with, and the notice with cookie 0 keeps 0. The
    // request appears twice and gets a new id each time: 0xFFFFFFFF, then 1.
    struct
    {
        CIpcMessage* message;
        uint32_t id;
    } writes[] = {
        {request.get(), 0xFFFFFFFF}, {response.get(), 99}, {notice.get(), 0}, {request.get(), 1},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.id);
        // A value that none of the rows expects, so an output left unwritten is noticed, even for
        // the notice whose id is 0.
        unsigned int id = 12345;
        ASSERT_EQ(m_transport->writeIpc(*w.message, &id), 0);
        EXPECT_EQ(id, w.id);
        EXPECT_EQ(RequestIdOf(RecvExactly(m_peer, 26)), w.id);
    }
    // The two writes of the request. The response and the notice await no answer and leave no
    // record.
    EXPECT_EQ(m_transport->getPendingResponseCount(), 2u);
}

TEST_F(IpcTransportTest, PendingRequestsAreBoundedOldestFirst)
{
    connectPeer();
    CIpcMessagePtr request = Built(IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE,
                                   CIpcResponseInfo::GeneralCallbackCookie());
    // One more than the limit, so the last write has to push out the first record. The write
    // itself still succeeds.
    std::vector<unsigned int> ids(CIpcTransport::MAX_PENDING_RESPONSES + 1);
    for (unsigned int& id : ids) ASSERT_EQ(m_transport->writeIpc(*request, &id), 0);
    EXPECT_EQ(m_transport->getPendingResponseCount(), CIpcTransport::MAX_PENDING_RESPONSES);
    EXPECT_TRUE(logged("(request id " + std::to_string(ids[0]) + ") is no longer awaited"));
    ASSERT_EQ(RecvExactly(m_peer, 26 * ids.size()).size(), 26 * ids.size());

    // The oldest was given up; the next is still awaited.
    ASSERT_TRUE(send(Wire(15, 4, "", GENERAL_COOKIE, ids[0], true) +
                     Wire(15, 4, "", GENERAL_COOKIE, ids[1], true)));
    ASSERT_TRUE(pumpUntilReceived(1));
    EXPECT_EQ(RequestIdOf(m_owner.received[0].bytes), ids[1]);
    EXPECT_TRUE(logged("CIpcTransport::verifyResponseInfo"));
}

TEST_F(IpcTransportTest, AFailedWriteWithdrawsItsPendingRecord)
{
    connectPeer();
    // The depot resets the connection; the transport's read sees it first.
    linger reset{1, 0};
    ASSERT_EQ(::setsockopt(m_peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    closePeer();
    // Waiting for the read to fail makes sure that the reset has reached the transport before the
    // write is tried.
    ASSERT_TRUE(pumpUntilReceived(1));
    EXPECT_NE(m_owner.received[0].rc, 0);

    CIpcMessagePtr request = Built(IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE,
                                   CIpcResponseInfo::GeneralCallbackCookie());
    EXPECT_NE(m_transport->writeIpc(*request, nullptr), 0);
    // Without the withdrawal, the record of a request that was not sent would wait for an answer
    // that can't come.
    EXPECT_EQ(m_transport->getPendingResponseCount(), 0u);
    EXPECT_TRUE(logged("CSocketTransport::writeSocketBlocking"));
}

TEST_F(IpcTransportTest, ThePeersClosingMessageEndsReadingAndSkipsOurOwn)
{
    connectPeer();
    // Id 13 with type 5 is the closing message. The owner gets it as a status code with no message
    // attached.
    ASSERT_TRUE(send(Wire(13, 5)));
    ASSERT_TRUE(pumpUntilReceived(1));
    EXPECT_EQ(m_owner.received[0].rc, IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN);
    EXPECT_FALSE(m_owner.received[0].hadMessage);

    // No closing message and no wait for a peer that said it is closing.
    EXPECT_EQ(m_transport->terminateIpcConnection(true, 30000), 0);
    EXPECT_FALSE(logged("Closing IPC connection"));
    EXPECT_EQ(readToEnd(), "");
    EXPECT_EQ(m_owner.received.size(), 1u);
}

TEST_F(IpcTransportTest, OrderlyCloseSendsClosingAndWaitsForThePeer)
{
    connectPeer();
    std::string seen;
    const int peer = m_peer;
    // The depot needs its own thread, because termination blocks this one until the peer closes or
    // the time is up. The descriptor is passed by value, so the thread doesn't touch the fixture.
    // It shuts the socket down but leaves closing the descriptor to closePeer.
    std::thread depot([&seen, peer] {
        seen = RecvExactly(peer, 26);
        ::shutdown(peer, SHUT_RDWR);
    });
    EXPECT_EQ(m_transport->terminateIpcConnection(true, 30000), 0);
    // The string is written by the other thread and may be read only after the join.
    depot.join();
    EXPECT_EQ(seen, Wire(13, 5));
    EXPECT_TRUE(logged("Closing IPC connection with '30000'ms timeout for peer closure"));
    EXPECT_FALSE(logged("IPC peer has not closed socket"));
    EXPECT_FALSE(m_transport->isConnected());
    EXPECT_TRUE(m_owner.received.empty()) << "termination ends the pending read quietly";

    // A peer that keeps its end open is waited for only as long as asked.
    connectPeer();
    // Nothing acts for the peer this time, so the 50 ms run out. The call still returns 0, and the
    // unclean end shows in the log alone.
    EXPECT_EQ(m_transport->terminateIpcConnection(true, 50), 0);
    EXPECT_TRUE(logged("IPC peer has not closed socket. IPC connection will not terminate "
                       "cleanly. Wait timeout was 50 ms"));
    EXPECT_EQ(readToEnd(), Wire(13, 5));
    EXPECT_TRUE(m_owner.received.empty());
}

TEST_F(IpcTransportTest, APeerClosingInMidMessageIsReportedOnce)
{
    connectPeer();
    // 36 bytes are the complete header and 10 of the 100 payload bytes, so the connection ends
    // during the payload read.
    ASSERT_TRUE(send(Wire(16, 8, std::string(100, 'x')).substr(0, 36)));
    closePeer();
    ASSERT_TRUE(pumpUntilReceived(1));
    EXPECT_EQ(m_owner.received[0].rc, SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN);
    EXPECT_FALSE(m_owner.received[0].hadMessage);
    drain();
    EXPECT_EQ(m_owner.received.size(), 1u);
    // Closing after the peer has gone still succeeds, and the failure already reported isn't
    // repeated.
    EXPECT_EQ(m_transport->terminateIpcConnection(true, 1000), 0);
    EXPECT_EQ(m_owner.received.size(), 1u);
}

TEST_F(IpcTransportTest, DestroyingItInMidMessageCallsNothingBack)
{
    connectPeer();
    // 40 bytes are the header and 14 of the 100 payload bytes, which leaves a read outstanding
    // when the transport is destroyed.
    ASSERT_TRUE(send(Wire(16, 8, std::string(100, 'x')).substr(0, 40)));
    drain();  // the payload read is armed now
    m_transport.reset();
    EXPECT_EQ(readToEnd(), "") << "destruction closes without a closing message";
    EXPECT_TRUE(m_owner.received.empty());
}

// ---- who listens -------------------------------------------------------------------

struct LookupSeen
{
    unsigned short listenerPort = 0;
    unsigned short ourPort = 0;
};
// A global, because the lookups are plain functions and have no object in which to keep what they
// were asked.
LookupSeen g_lookupSeen;

uid_t OtherUser()
{
    // Any uid but our own and root's will do: 1000 gives 1001. If adding one wraps round to 0,
    // that would be root, which is accepted, so 2 is used instead.
    uid_t other = ::geteuid() + 1;
    return other == 0 ? 2 : other;
}

int LookupOtherUser(const sockaddr_storage& listenerEnd, const sockaddr_storage& ourEnd,
                    uid_t& uid)
{
    // Keeps the two ports in the order of the arguments, so the test can tell if the listener's
    // end and ours were swapped.
    g_lookupSeen = {CSocketTransport::portOf(listenerEnd), CSocketTransport::portOf(ourEnd)};
    uid = OtherUser();
    return 0;
}
// Reports failure with an error number and leaves uid unset, so the caller must not look at it.
int LookupNotFound(const sockaddr_storage&, const sockaddr_storage&, uid_t&) { return ENOENT; }
int LookupRoot(const sockaddr_storage&, const sockaddr_storage&, uid_t& uid)
{
    uid = 0;
    return 0;
}
int LookupSelf(const sockaddr_storage&, const sockaddr_storage&, uid_t& uid)
{
    uid = ::geteuid();
    return 0;
}

TEST_F(IpcTransportTest, AListenerOfAnotherUserIsRefusedBeforeAnythingIsSent)
{
    const struct
    {
        const char* name;
        CIpcTransport::PeerOwnerLookup lookup;
        bool accepted;
        std::string line;
    } cases[] = {
        {"another user", LookupOtherUser, false,
         "belongs to uid " + std::to_string(OtherUser()) + ", not to root or uid " +
             std::to_string(::geteuid())},
        {"owner not found", LookupNotFound, false, "CTcpSocketOwner::FindOwner"},
        {"root", LookupRoot, true, ""},
        {"this user", LookupSelf, true, ""},
        {"the kernel's tables", nullptr, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_transport->setPeerOwnerLookup(c.lookup);
        LoopbackListener listener;
        ASSERT_TRUE(listener.ok);
        const long rc =
            m_transport->connectIpc(socktest::CONTEXT_ID, IPCDEPOT_ID_VPN_AGENT, listener.port);
        closePeer();
        // Even a refused connection can be accepted here: the owner is checked once the connection
        // exists, and it stays in the listen queue after the transport has closed its end.
        m_peer = listener.Accept();
        ASSERT_GE(m_peer, 0);
        if (c.accepted) {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(m_transport->isConnected());
            EXPECT_EQ(m_transport->terminateIpcConnection(false, 0), 0);
            continue;
        }
        EXPECT_EQ(rc, IPCTRANSPORT_ERROR_BAD_HANDLE);
        EXPECT_FALSE(m_transport->isConnected());
        if (c.lookup == LookupOtherUser) {
            // Asked about the listener's side of our connection.
            sockaddr_storage ours{};
            socklen_t length = sizeof ours;
            // Seen from the accepted socket, the peer is the transport, so this gives the local
            // port it connected from.
            ASSERT_EQ(::getpeername(m_peer, reinterpret_cast<sockaddr*>(&ours), &length), 0);
            EXPECT_EQ(g_lookupSeen.listenerPort, listener.port);
            EXPECT_EQ(g_lookupSeen.ourPort, CSocketTransport::portOf(ours));
        }
        EXPECT_TRUE(logged(c.line));
        // Nothing was sent, not even a closing message.
        EXPECT_EQ(readToEnd(), "");
        EXPECT_FALSE(logged("Closing IPC connection"));
    }
    EXPECT_TRUE(m_owner.received.empty());
}

}  // namespace ipctransporttest
