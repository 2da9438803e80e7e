// The agent's pre-connect notification from the connection manager's side, against an
// in-test stand-in agent on a link of its own: the answer pins the gateway addresses and
// carries the device identity into the first document; a refusal and a missing answer stop
// with their codes; requests relayed through the agent and answers to the agent's own
// requests refuse what they cannot do.
#include "SetupTestSupport.h"

#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/XmlAggAuthMgr.h"
#include "ipc/CConnectIfcDataTLV.h"
#include "ipc/CNotifyAgentPreTunnelTlv.h"
#include "ipc/CStartParameters.h"
#include "ipc/CIpcResponseInfo.h"
#include "ipc/FakeAgent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace {

using setuptest::SetupTest;

// Each test runs a blocking call of the manager on a second thread through std::async, while the
// test thread plays the agent on m_peer: it reads what the manager sent and writes the answer. The
// order matters. attach() comes first, then the call is started, then the answer is given, and
// only then is the future read; a get() before the answer would sit there until the manager's own
// timeout.
class ConnectMgrAgentNotifyTest : public SetupTest
{
protected:
    // The manager over a link that the stand-in agent has opened.
    ConnectMgr& attach(unsigned long notifyTimeoutMs = 20000, unsigned long relayTimeoutMs = 20000)
    {
        // The two timeouts default to 20 s, so a slow machine does not turn an answered request
        // into an unanswered one. Tests that want silence pass 200 ms for the timeout they
        // exercise and leave the other alone.
        ApiIpcTimings timings = agentlinktest::fastTimings();
        timings.notifyConnectHostTimeoutMs = notifyTimeoutMs;
        timings.connectIfcResponseTimeoutMs = relayTimeoutMs;
        m_client.modes = OM_CLI;
        ConnectMgr& mgr = makeMgr(timings, m_peer.port);
        // Attaching waits for the agent's side of the link, so it runs on another thread while
        // this one opens that side. The checks below are EXPECT, not ASSERT, because a fatal
        // assertion needs a function that returns void and this one returns the manager.
        auto attached = std::async(std::launch::async, [this] { return m_agent->AgentAttach(true, false); });
        const bool opened = m_peer.open(STATE_DISCONNECTED);
        EXPECT_TRUE(attached.get());
        EXPECT_TRUE(opened);
        return mgr;
    }
    // The host is captured by value because the call goes on after this function has returned.
    // Keep the returned future: one that comes from std::async blocks in its destructor, so
    // dropping it would wait for the notification before it could be answered.
    std::future<long> notifyAsync(const std::string& host, bool determineProxy = true)
    {
        return std::async(std::launch::async,
                          [this, host, determineProxy] { return m_mgr->NotifyAgentOfConnectHostCB(host, determineProxy); });
    }
    // Reads the notification and answers it as the test's function fills the answer.
    void answer(const std::function<void(CNotifyAgentPreTunnelTlv&)>& fill, std::string* notifiedHost = nullptr,
                std::string* notifiedProtocol = nullptr)
    {
        // Blocks until the notification arrives, so no sleep is needed after starting the call. A
        // failed ASSERT in here leaves only this helper; the test body carries on to its
        // result.get(), which then ends by the manager's timeout.
        CIpcMessagePtr request = m_peer.readId(IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST);
        ASSERT_TRUE(request);
        long rc = 0;
        CNotifyAgentPreTunnelTlv read(rc, *request, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST);
        ASSERT_EQ(rc, 0);
        if (notifiedHost != nullptr) {
            EXPECT_EQ(read.GetHostAddress(*notifiedHost), 0);
        }
        if (notifiedProtocol != nullptr) {
            EXPECT_EQ(read.GetHostProtocol(*notifiedProtocol), 0);
        }
        // The reply is built on the response info of the request just read, which is what ties it
        // to the call that is waiting.
        CNotifyAgentPreTunnelTlv reply(rc, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST, request->getResponseInfo());
        ASSERT_EQ(rc, 0);
        // Defaults that every answer needs, set before fill so that a test adds only what it is
        // about. The host address is the same whatever host was notified: the backup host test is
        // answered with vpn.example.com and still finds backup1.example.com in its start
        // parameters, so that value does not come from the answer.
        ASSERT_EQ(reply.SetHostAddress("vpn.example.com"), 0);
        ASSERT_EQ(reply.SetProxyString(""), 0);
        ASSERT_EQ(reply.SetHostRequiresProxyWithAlwaysOn(false), 0);
        ASSERT_EQ(reply.SetHostMightRequireProxyWithAlwaysOn(false), 0);
        fill(reply);
        ASSERT_TRUE(m_peer.send(reply));
    }

    // Reads one notification within timeoutMs and refuses it because the management tunnel
    // is closing; false when none came.
    bool refuseBehindClosingMgmtTunnel(int timeoutMs)
    {
        // A missing notification is a normal outcome here, not a failure: the retry tests count
        // rounds by calling this until it returns false.
        CIpcMessagePtr request = m_peer.readId(IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST, timeoutMs);
        if (!request) return false;
        long rc = 0;
        CNotifyAgentPreTunnelTlv reply(rc, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST, request->getResponseInfo());
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(reply.SetHostAddress("vpn.example.com"), 0);
        EXPECT_EQ(reply.SetProxyString(""), 0);
        EXPECT_EQ(reply.SetHostRequiresProxyWithAlwaysOn(false), 0);
        EXPECT_EQ(reply.SetHostMightRequireProxyWithAlwaysOn(false), 0);
        EXPECT_EQ(reply.SetConnectContinue(false), 0);
        EXPECT_EQ(reply.SetConnectStopReason(CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_MGMT_TUNNEL_TERMINATING), 0);
        EXPECT_TRUE(m_peer.send(reply));
        return true;
    }

    // As a member of the derived fixture it is constructed after the members of SetupTest and
    // destroyed before them.
    FakeAgent m_peer;
};

TEST_F(ConnectMgrAgentNotifyTest, GoAheadPinsTheAddressesAndCarriesTheDeviceIdentity)
{
    // Checked before attach(), which gives this port to the manager as the place to connect to.
    ASSERT_NE(m_peer.port, 0);
    attach();
    ConnectIfcData& record = m_mgr->getConnectIfcData();
    // Cleared first so that the check for true further down proves that the go-ahead set it.
    record.m_usePeerPrimaryIPAddress = false;
    m_mgr->getAggAuth().SetAggAuthVersion(AGGAUTH_VERSION_2);  // as set-up leaves it

    auto result = notifyAsync("vpn.example.com");
    std::string host;
    std::string protocol;
    answer(
        [](CNotifyAgentPreTunnelTlv& reply) {
            ASSERT_EQ(reply.SetConnectContinue(true), 0);
            ASSERT_EQ(reply.SetPrimaryHostIPAddress("192.0.2.10"), 0);
            ASSERT_EQ(reply.SetSecondaryHostIPAddress("192.0.2.11"), 0);
            ASSERT_EQ(reply.SetDeviceName("test-laptop"), 0);
            ASSERT_EQ(reply.SetDeviceUniqueID("UID-1"), 0);
            ASSERT_EQ(reply.SetStrapPublicKey("STRAPKEY"), 0);
        },
        &host, &protocol);
    // get() also orders the two threads: the record is written by the notifying thread, and the
    // checks below may read it without a lock because that call has finished.
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(host, "vpn.example.com");
    // No profile is loaded here, and the protocol notified is SSL; for a host entry with IPsec as
    // its primary protocol the same field reads IPsec.
    EXPECT_EQ(protocol, "SSL");

    EXPECT_STREQ(record.m_primaryHostAddr.getIPAddrStr(), "192.0.2.10");
    EXPECT_STREQ(record.m_secondaryHostAddr.getIPAddrStr(), "192.0.2.11");
    EXPECT_TRUE(record.m_usePeerPrimaryIPAddress);
    EXPECT_EQ(record.m_strapPubKey, "STRAPKEY");
    EXPECT_EQ(m_mgr->getConnectHostFqdn(), "vpn.example.com");
    // The first document is rebuilt with the identity just received.
    const std::string& init = record.getAggAuthRequest();
    EXPECT_NE(init.find("test-laptop"), std::string::npos);
    EXPECT_NE(init.find("UID-1"), std::string::npos);
}

TEST_F(ConnectMgrAgentNotifyTest, WithoutASecondaryOnlyThePrimaryIsSet)
{
    ASSERT_NE(m_peer.port, 0);
    attach();
    auto result = notifyAsync("vpn.example.com");
    answer([](CNotifyAgentPreTunnelTlv& reply) {
        ASSERT_EQ(reply.SetConnectContinue(true), 0);
        ASSERT_EQ(reply.SetPrimaryHostIPAddress("2001:db8::10"), 0);
    });
    EXPECT_EQ(result.get(), 0);
    // The address is sent as 2001:db8::10 and printed with upper-case hex digits, so the
    // comparison is with the printed form and not with the text that went in.
    EXPECT_STREQ(m_mgr->getConnectIfcData().m_primaryHostAddr.getIPAddrStr(), "2001:DB8::10");
    EXPECT_TRUE(m_mgr->getConnectIfcData().m_secondaryHostAddr.isZero());
}

TEST_F(ConnectMgrAgentNotifyTest, RefusalStopsWithoutTakingTheHost)
{
    ASSERT_NE(m_peer.port, 0);
    attach();
    auto result = notifyAsync("vpn.example.com");
    answer([](CNotifyAgentPreTunnelTlv& reply) {
        ASSERT_EQ(reply.SetConnectContinue(false), 0);
        ASSERT_EQ(reply.SetConnectStopReason(CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_MGMT_TUNNEL_TERMINATING), 0);
    });
    // One answer is enough: the notification itself does not retry behind a closing management
    // tunnel, it returns the refusal at once. The pause and the new round belong to connectRequest
    // and connectIkev2, which the tests at the end cover.
    EXPECT_EQ(result.get(), CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT);
    EXPECT_EQ(m_mgr->getConnectHostFqdn(), "");
    EXPECT_TRUE(m_mgr->getConnectIfcData().m_primaryHostAddr.isZero());
}

TEST_F(ConnectMgrAgentNotifyTest, NoAnswerInTimeStopsWithNoAgentResponse)
{
    ASSERT_NE(m_peer.port, 0);
    // The wait for the answer runs out in full in this test, so its length is the test's length:
    // 200 ms instead of 20 s.
    attach(/*notifyTimeoutMs=*/200);
    auto result = notifyAsync("vpn.example.com");
    ASSERT_TRUE(m_peer.readId(IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST));  // read, never answered
    EXPECT_EQ(result.get(), CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT);
    // Silence differs from a refusal in two places, the returned code and the response type left
    // in the record; as with a refusal, the host is not taken over.
    EXPECT_EQ(m_mgr->getConnectIfcData().getResponseType(), RESPONSE_NO_AGENT_RESPONSE);
    EXPECT_EQ(m_mgr->getConnectHostFqdn(), "");
    EXPECT_EQ(entriesWithId(3033).size(), 1u);
    EXPECT_TRUE(logged("Invalid agent response"));
}

TEST_F(ConnectMgrAgentNotifyTest, RelayedRequestWithoutAnAnswerStopsTheAttempt)
{
    ASSERT_NE(m_peer.port, 0);
    // Only the relay timeout is shortened, since this test sends no pre-connect notification. The
    // cookie is set before the relay, so that there is something to lose in the manager's record
    // and something to leak into the link's copy.
    attach(20000, /*relayTimeoutMs=*/200);
    m_mgr->getConnectIfcData().setAuthCookie("SECRET-COOKIE");
    auto result = std::async(std::launch::async, [this] { return m_mgr->connectViaAgent(AgentConnectRequestSend); });
    ASSERT_TRUE(m_peer.readId(IPC_MESSAGE_ID_CONNECT_IFC_DATA));  // read, never answered
    EXPECT_EQ(result.get(), CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT);
    EXPECT_EQ(m_mgr->getConnectIfcData().getResponseType(), RESPONSE_NO_AGENT_RESPONSE);
    // Nothing of what was sent is read back, and the agent link keeps no cookie.
    EXPECT_EQ(m_mgr->getConnectIfcData().getAuthCookie(), "SECRET-COOKIE");
    m_agent->withConnectIfcData([](IConnectIfcRecord& held) {
        EXPECT_FALSE(static_cast<ConnectIfcData&>(held).hasAuthCookie());
    });
}

TEST_F(ConnectMgrAgentNotifyTest, RelayRefusesWhatItCannotSend)
{
    // No agent is attached. The refusals below rest on the request itself: a connect request
    // without a client certificate ends as a null pointer error, and a request type of 7, forced
    // in by the cast, as an unexpected one.
    makeMgr();
    EXPECT_EQ(m_mgr->connectViaAgent(AgentConnectRequestConnect), GLOBAL_ERROR_NULL_POINTER);
    EXPECT_TRUE(logged("ConnectIfcData::getClientAuthCert"));
    EXPECT_EQ(m_mgr->connectViaAgent(static_cast<AgentConnectRequestType>(7)), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_FALSE(m_mgr->certNeedsAgentConnect(nullptr));
    EXPECT_FALSE(m_mgr->certAgentConnectAllowed());
    // The mode is changed on the host after the manager was made, and the next call already
    // answers differently, so the permission is worked out at each call and not kept from set-up.
    m_host.modes = OM_MGMT_TUNNEL_CLIENT;
    EXPECT_TRUE(m_mgr->certAgentConnectAllowed());
}

// An answer that could not be serialised into a message is refused, not sent.
TEST_F(ConnectMgrAgentNotifyTest, AMissingSerialisedAnswerIsRefused)
{
    makeMgr();
    EXPECT_EQ(m_mgr->sendSerialisedAnswerToAgent(nullptr), CONNECTMGR_ERROR_NULL_POINTER);
    EXPECT_TRUE(logged("UserAuthenticationTlv::getIpcMessage return pIpcMessage equal to NULL"));
}

TEST_F(ConnectMgrAgentNotifyTest, AnAgentRequestIsAnsweredOnce)
{
    ASSERT_NE(m_peer.port, 0);
    attach();
    // Nothing is pending yet, so there is no response info to answer with and the call is refused.
    EXPECT_EQ(m_mgr->sendAggAuthResponseToAgent("<config-auth/>", false, true, false), CONNECTMGR_ERROR_NOT_INITIALIZED);
    EXPECT_TRUE(logged("No Response Info for response"));

    // The manager takes ownership of the pending request. The first answer goes out with its
    // request id, 5, and uses it up, so the same call made again is refused exactly as it was
    // before any request had come in.
    m_mgr->setPendingAgentRequest(std::make_unique<CIpcResponseInfo>(CIpcResponseInfo::GeneralCallbackCookie(), 5, 1));
    EXPECT_EQ(m_mgr->sendAggAuthResponseToAgent("<config-auth/>", false, true, false), 0);
    CIpcMessagePtr sent = m_peer.readId(IPC_MESSAGE_ID_USER_AUTHENTICATION);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->getResponseInfo().GetRequestId(), 5u);
    EXPECT_EQ(m_mgr->sendAggAuthResponseToAgent("<config-auth/>", false, true, false), CONNECTMGR_ERROR_NOT_INITIALIZED);
}

// Two entries that differ in protocol: Ike names IPsec with its own authentication method and
// identity, while Tls names no protocol and is therefore not accepted for an IKEv2 attempt.
const char* const kIkeHosts =
    "<HostEntry><HostName>Ike</HostName><HostAddress>ike.example.com</HostAddress>"
    "<PrimaryProtocol>IPsec</PrimaryProtocol>"
    "<AuthMethodDuringIKENegotiation>EAP-MSCHAPv2</AuthMethodDuringIKENegotiation>"
    "<IKEIdentity>me@example.com</IKEIdentity></HostEntry>"
    "<HostEntry><HostName>Tls</HostName><HostAddress>tls.example.com</HostAddress></HostEntry>";

TEST_F(ConnectMgrAgentNotifyTest, IkeAttemptSendsItsStartParametersAfterTheGoAhead)
{
    ASSERT_NE(m_peer.port, 0);
    ASSERT_NE(loadProfiles("", kIkeHosts), nullptr);
    attach();
    m_host.modes = OM_CLI;
    m_mgr->SetConnectHost("Ike");
    ASSERT_EQ(m_mgr->setConnectionData("Ike"), 0);
    // The protocol comes from the host entry by way of setConnectionData, so this confirms the
    // set-up before the attempt starts on its own thread.
    ASSERT_EQ(m_mgr->getConnectIfcData().m_protocolType, PROTOCOL_TYPE_IPSEC);

    auto result = std::async(std::launch::async, [this] { return m_mgr->connectIkev2("Ike", false, true); });
    std::string protocol;
    answer(
        [](CNotifyAgentPreTunnelTlv& reply) {
            ASSERT_EQ(reply.SetConnectContinue(true), 0);
            ASSERT_EQ(reply.SetPrimaryHostIPAddress("192.0.2.20"), 0);
        },
        nullptr, &protocol);
    EXPECT_EQ(protocol, "IPsec");
    // The start parameters follow the go-ahead, so they can be read only after answer(). Reading
    // them before get() keeps the test in step with the order in which the manager sends.
    CIpcMessagePtr sent = m_peer.readId(IPC_MESSAGE_ID_START_PARAMETERS);
    ASSERT_TRUE(sent);
    EXPECT_EQ(result.get(), 0);

    long rc = 0;
    CStartParameters params(rc, *sent);
    ASSERT_EQ(rc, 0);
    // Both variables start with values other than the expected ones, so a getter that reported
    // success without writing would still fail the checks.
    ConnectProtocolType vpnType = PROTOCOL_TYPE_UNKNOWN;
    USER_AUTH_METHOD method = USER_AUTH_METHOD_STANDARD_AUTH_OFF;
    std::string text;
    EXPECT_EQ(params.GetVpnType(vpnType), 0);
    EXPECT_EQ(vpnType, PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ(params.GetAuthMethod(method), 0);
    EXPECT_EQ(method, USER_AUTH_METHOD_EAP_MSCHAPV2);
    EXPECT_EQ(params.GetIkeIdentity(text), 0);
    EXPECT_EQ(text, "me@example.com");
    EXPECT_EQ(params.GetSGURL(text), 0);
    EXPECT_EQ(text, "ike.example.com");
    EXPECT_EQ(params.GetPrimarySGIPAddr(text), 0);
    EXPECT_EQ(text, "192.0.2.20");
    EXPECT_EQ(params.GetInvokedByCode(text), 0);
    EXPECT_EQ(text, "tc");
    EXPECT_EQ(params.GetSGFriendlyHostName(text), 0);
    EXPECT_EQ(text, "Ike");
    EXPECT_EQ(m_mgr->getConnectionType(), ConnectMgr::CONNECTION_TYPE_IKEV2);
    EXPECT_TRUE(m_mgr->getConnectIfcData().m_aggAuthFlag.empty());
}

TEST_F(ConnectMgrAgentNotifyTest, IkeAttemptAfterAnSslAttemptDoesNotTakeAggregateAuthenticationAsInUse)
{
    ASSERT_NE(m_peer.port, 0);
    ASSERT_NE(loadProfiles("", kIkeHosts), nullptr);
    attach();
    m_mgr->SetConnectHost("Ike");
    ASSERT_EQ(m_mgr->setConnectionData("Ike"), 0);
    m_mgr->setAggAuthFlag("1");  // what the SSL attempt before left behind
    ASSERT_TRUE(m_mgr->isAggAuthEnabled());

    auto result = std::async(std::launch::async, [this] { return m_mgr->connectIkev2("Ike", false, true); });
    answer([](CNotifyAgentPreTunnelTlv& reply) {
        ASSERT_EQ(reply.SetConnectContinue(true), 0);
        ASSERT_EQ(reply.SetPrimaryHostIPAddress("192.0.2.20"), 0);
    });
    ASSERT_TRUE(m_peer.readId(IPC_MESSAGE_ID_START_PARAMETERS));
    EXPECT_EQ(result.get(), 0);
    // The flag is kept in more than one place. Both the manager's view and the copy in the
    // aggregate authentication object must be cleared, or the IKEv2 attempt would be taken for one
    // that uses aggregate authentication.
    EXPECT_FALSE(m_mgr->isAggAuthEnabled());
    EXPECT_TRUE(m_mgr->getAggAuth().m_aggAuthFlag.empty());
}

// Two backups, so that one test can use the first and still find the second, and the other can run
// the list dry.
const char* const kIkeHostWithBackups =
    "<HostEntry><HostName>Ike</HostName><HostAddress>ike.example.com</HostAddress>"
    "<PrimaryProtocol>IPsec</PrimaryProtocol>"
    "<AuthMethodDuringIKENegotiation>EAP-MSCHAPv2</AuthMethodDuringIKENegotiation>"
    "<BackupServerList><HostAddress>backup1.example.com</HostAddress>"
    "<HostAddress>backup2.example.com</HostAddress></BackupServerList></HostEntry>";

TEST_F(ConnectMgrAgentNotifyTest, BackupHostStepStartsTheIkeAttemptOnTheNextBackupHost)
{
    ASSERT_NE(m_peer.port, 0);
    ASSERT_NE(loadProfiles("", kIkeHostWithBackups), nullptr);
    attach();
    m_mgr->SetConnectHost("Ike");
    // The backup list is filled by its own call; the step to the next host has nothing to move to
    // without it. setConnectionData still loads the main host, ike.example.com, which the step
    // then replaces with backup1.example.com.
    m_mgr->setBackupHostList("Ike");
    ASSERT_TRUE(m_mgr->hasBackupServers());
    ASSERT_EQ(m_mgr->setConnectionData("Ike"), 0);

    auto result = std::async(std::launch::async, [this] { return m_mgr->connectToNextIkev2BackupHost(); });
    std::string notifiedHost;
    answer(
        [](CNotifyAgentPreTunnelTlv& reply) {
            ASSERT_EQ(reply.SetConnectContinue(true), 0);
            ASSERT_EQ(reply.SetPrimaryHostIPAddress("192.0.2.30"), 0);
        },
        &notifiedHost);
    EXPECT_EQ(notifiedHost, "backup1.example.com");
    CIpcMessagePtr sent = m_peer.readId(IPC_MESSAGE_ID_START_PARAMETERS);
    ASSERT_TRUE(sent);
    EXPECT_EQ(result.get(), 0);

    long rc = 0;
    CStartParameters params(rc, *sent);
    ASSERT_EQ(rc, 0);
    std::string text;
    EXPECT_EQ(params.GetSGURL(text), 0);
    // The address moves to the backup host, but the friendly name stays Ike, the name of the entry
    // the user asked for.
    EXPECT_EQ(text, "backup1.example.com");
    EXPECT_EQ(params.GetSGFriendlyHostName(text), 0);
    EXPECT_EQ(text, "Ike");
    // The requested host stays; the current host and the record move on; the next backup
    // is still there for a later failure.
    EXPECT_EQ(m_mgr->getConnectHost(), "Ike");
    EXPECT_EQ(m_mgr->GetConnectHostCurrent(), "backup1.example.com");
    // The host records the notice as its template, with the placeholders still in it, so the host
    // names do not appear in this text.
    EXPECT_TRUE(m_host.has("notice 2 Failed contacting %1$s.  Trying backup %2$s"));
    EXPECT_TRUE(m_mgr->hasBackupServers());
    EXPECT_EQ(m_mgr->getNextBackupServer(), "backup2.example.com");
}

TEST_F(ConnectMgrAgentNotifyTest, FailedBackupHostStepReportsDisconnected)
{
    ASSERT_NE(m_peer.port, 0);
    ASSERT_NE(loadProfiles("", kIkeHostWithBackups), nullptr);
    // The call can run on the test thread because nothing has to be answered. Two backups at 200
    // ms each make about 0.4 s; with the default timeout it would be 40 s.
    attach(200);  // the agent never answers the notification
    m_mgr->SetConnectHost("Ike");
    m_mgr->setBackupHostList("Ike");
    ASSERT_EQ(m_mgr->setConnectionData("Ike"), 0);
    // Each backup host in turn goes unanswered; the last failure ends the walk.
    EXPECT_NE(m_mgr->connectToNextIkev2BackupHost(), 0);
    EXPECT_TRUE(m_host.has("setState 4"));
    EXPECT_FALSE(m_mgr->hasBackupServers());
}

// An attempt that went over the gateway's secondary address hands the agent that address as
// its primary one, with the session cookie unescaped.
TEST_F(ConnectMgrAgentNotifyTest, HandOverAfterTheSecondaryAddressSwapsTheAddresses)
{
    ASSERT_NE(m_peer.port, 0);
    writePolicy("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportLocalPolicy qpversion=\"5.1.0.136\">\n"
                "<BypassDownloader>true</BypassDownloader>\n</QuellaportLocalPolicy>\n");
    ASSERT_NE(loadProfiles("", prefmgr_test::hostEntry("Gw", "gw.example.com")), nullptr);
    // Set before attach(), which makes the manager; every test here that changes m_timings does so
    // before that point.
    m_timings.tunnelWaitMs = 200;  // the agent here never reports the tunnel
    attach();
    m_mgr->SetConnectHost("Gw");
    ASSERT_EQ(m_mgr->setConnectionData("Gw"), 0);
    XmlAggAuthMgr reply;
    ASSERT_EQ(m_mgr->getAggAuth().processXML(
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"complete\" "
                  "aggregate-auth-version=\"2\"><session-token>TOK</session-token><auth id=\"success\"></auth>"
                  "<config client=\"vpn\" type=\"private\"><vpn-base-config><server-cert-hash>0123456789ABCDEF"
                  "</server-cert-hash></vpn-base-config></config></config-auth>",
                  reply, true),
              0);
    m_mgr->setAggAuthFlag("1");
    ConnectIfcData& record = m_mgr->getConnectIfcData();
    ASSERT_EQ(record.updateHostAddresses("192.0.2.1", "192.0.2.2"), 0);
    record.m_usePeerPrimaryIPAddress = false;
    // The escaped %40 stands for @, so TOK%40one must reach the agent as TOK@one. The session
    // token in the document above is plain TOK, which shows that the cookie sent is the record's.
    record.setAuthCookie("TOK%40one");

    auto result = std::async(std::launch::async, [this] { return m_mgr->initiateTunnel(); });
    CIpcMessagePtr sent = m_peer.readId(IPC_MESSAGE_ID_START_PARAMETERS);
    ASSERT_TRUE(sent);
    // The parameters have already been sent when this error comes back: it reports that no tunnel
    // was seen within 200 ms, not that the hand-over failed to go out.
    EXPECT_EQ(result.get(), EVENT_ERROR_WAIT_TIMEOUT);  // no tunnel within the wait

    long rc = 0;
    CStartParameters params(rc, *sent);
    ASSERT_EQ(rc, 0);
    std::string text;
    EXPECT_EQ(params.GetPrimarySGIPAddr(text), 0);
    EXPECT_EQ(text, "192.0.2.2");
    EXPECT_EQ(params.GetSecondarySGIPAddr(text), 0);
    EXPECT_EQ(text, "192.0.2.1");
    EXPECT_EQ(params.GetSGCookie(text), 0);
    EXPECT_EQ(text, "TOK@one");
}

TEST_F(ConnectMgrAgentNotifyTest, IkeAttemptWithoutNetworkIsUnableToContactAndReportedAsAGatewayFailure)
{
    ASSERT_NE(m_peer.port, 0);
    ASSERT_NE(loadProfiles("", kIkeHosts), nullptr);
    attach();
    ASSERT_EQ(m_mgr->setConnectionData("Ike"), 0);
    auto result = std::async(std::launch::async, [this] { return m_mgr->connectIkev2("Ike", false, true); });
    answer([](CNotifyAgentPreTunnelTlv& reply) {
        ASSERT_EQ(reply.SetConnectContinue(false), 0);
        ASSERT_EQ(reply.SetConnectStopReason(CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_NO_NETWORK_CONNECTIVITY), 0);
    });
    // The code is the same as for a closing management tunnel; the stop reason decides what
    // follows. Without a network there is no retry: the user gets a notice and the failure is put
    // down to the gateway.
    EXPECT_EQ(result.get(), CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT);
    EXPECT_TRUE(m_host.has("notice 2 Unable to contact %1$s."));
    EXPECT_EQ(m_mgr->getConnectFailureKind(), ConnectMgr::CONNECT_FAILURE_GATEWAY);

    // The failure report: message 21, and the request is marked failed.
    EXPECT_EQ(m_mgr->HandleConnectFailures("ike.example.com"), 0);
    CIpcMessagePtr report = m_peer.readId(IPC_MESSAGE_ID_NOTIFY_CONNECT_FAILED);
    ASSERT_TRUE(report);
    EXPECT_TRUE(m_mgr->isConnectRequestFailed());
    // Reporting uses up the failure kind. A further call would find none and send the abandoned
    // message instead, as the next test shows for that kind.
    EXPECT_EQ(m_mgr->getConnectFailureKind(), ConnectMgr::CONNECT_FAILURE_NONE);
}

TEST_F(ConnectMgrAgentNotifyTest, OtherFailuresAreReportedAsAbandonedWithoutTheFailedMark)
{
    ASSERT_NE(m_peer.port, 0);
    attach();
    for (int kind : {ConnectMgr::CONNECT_FAILURE_OTHER, ConnectMgr::CONNECT_FAILURE_NONE}) {
        m_mgr->setConnectFailureKind(kind);
        EXPECT_EQ(m_mgr->HandleConnectFailures("vpn.example.com"), 0);
        // Takes the next message whatever its id, so a failed report sent in place of the
        // abandoned one is caught by the id check.
        CIpcMessagePtr report = m_peer.read();
        ASSERT_TRUE(report);
        EXPECT_EQ(report->getId(), IPC_MESSAGE_ID_NOTIFY_CONNECT_ABANDONED) << kind;
        EXPECT_FALSE(m_mgr->isConnectRequestFailed());
    }
}

TEST_F(ConnectMgrAgentNotifyTest, IkeAttemptForAnSslEntrySendsNoStartParameters)
{
    ASSERT_NE(m_peer.port, 0);
    ASSERT_NE(loadProfiles("", kIkeHosts), nullptr);
    attach();
    auto result = std::async(std::launch::async, [this] { return m_mgr->connectIkev2("Tls", false, true); });
    answer([](CNotifyAgentPreTunnelTlv& reply) {
        ASSERT_EQ(reply.SetConnectContinue(true), 0);
        ASSERT_EQ(reply.SetPrimaryHostIPAddress("192.0.2.30"), 0);
    });
    // The protocol is checked after the agent's go-ahead: the notification has gone out and been
    // answered before the attempt stops on an entry that is not IPsec.
    EXPECT_EQ(result.get(), GLOBAL_ERROR_UNKNOWN);
    EXPECT_TRUE(logged("Protocol not IPsec in connectIkev2"));
}

TEST_F(ConnectMgrAgentNotifyTest, SslAttemptSendsItsFirstRequestToTheAddressTheAgentPinned)
{
    ASSERT_NE(m_peer.port, 0);
    ASSERT_NE(loadProfiles("", "<HostEntry><HostName>Main</HostName><HostAddress>vpn.example.com</HostAddress></HostEntry>"),
              nullptr);
    attach();
    ASSERT_EQ(m_mgr->setConnectionData("Main"), 0);
    // No reply scripted: the request fails like an unreachable gateway.
    auto result = std::async(std::launch::async, [this] { return m_mgr->connect("Main", true, AGGAUTH_VERSION_2); });
    std::string host;
    answer(
        [](CNotifyAgentPreTunnelTlv& reply) {
            ASSERT_EQ(reply.SetConnectContinue(true), 0);
            ASSERT_EQ(reply.SetPrimaryHostIPAddress("192.0.2.10"), 0);
        },
        &host);
    // The attempt is expected to fail; what counts is the request it made on the way. The ASSERT
    // on m_sent guards the indexing that follows it.
    EXPECT_FALSE(result.get());
    EXPECT_EQ(host, "vpn.example.com");
    ASSERT_FALSE(m_sent.empty());
    EXPECT_EQ(m_sent[0].peerAddress, "192.0.2.10");
    EXPECT_NE(m_sent[0].url.find("vpn.example.com"), std::string::npos);
    EXPECT_NE(m_sent[0].body.find("config-auth"), std::string::npos);
    EXPECT_EQ(m_mgr->getConnectionType(), ConnectMgr::CONNECTION_TYPE_SSL);
    EXPECT_TRUE(m_host.has("standalone 1"));
}

TEST_F(ConnectMgrAgentNotifyTest, SslAttemptRefusedByTheAgentSendsNothingToTheGateway)
{
    ASSERT_NE(m_peer.port, 0);
    ASSERT_NE(loadProfiles("", "<HostEntry><HostName>Main</HostName><HostAddress>vpn.example.com</HostAddress></HostEntry>"),
              nullptr);
    attach();
    ASSERT_EQ(m_mgr->setConnectionData("Main"), 0);
    auto result = std::async(std::launch::async, [this] { return m_mgr->connect("Main", true, AGGAUTH_VERSION_2); });
    answer([](CNotifyAgentPreTunnelTlv& reply) {
        ASSERT_EQ(reply.SetConnectContinue(false), 0);
        ASSERT_EQ(reply.SetConnectStopReason(CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_DNS_RESOLUTION_FAILED), 0);
    });
    EXPECT_FALSE(result.get());
    // Looked at after get(), when the attempt is over and can no longer send anything.
    EXPECT_TRUE(m_sent.empty());
}

TEST_F(ConnectMgrAgentNotifyTest, ErrorNoticeIsAWarningWhenAskedAndMaySuppressPopUps)
{
    makeMgr();
    std::string extra;
    // The flag picks the level of the notice, 0 for false and 2 for true. A detail text that is
    // not empty goes out as a separate notice at level 3.
    m_mgr->errorNotice("Failed.", false, extra);
    EXPECT_TRUE(m_host.has("notice 0 Failed."));

    extra = "More detail.";
    m_host.suppressPopups = true;
    m_mgr->errorNotice("Failed again.", true, extra);
    EXPECT_TRUE(m_host.has("notice 3 More detail."));
    EXPECT_TRUE(m_host.has("notice 2 Failed again."));
    EXPECT_NE(m_host.modes.load() & OM_SUPPRESS_CONNECTION_ERROR_POPUPS, 0u);

    // The suppression bit stays in the host's modes once it is set. Without this reset the last
    // check would see the bit from the second notice and not what the third one did.
    m_host.modes = 0;
    m_host.suppressPopups = false;
    extra.clear();
    m_mgr->errorNotice("Third.", true, extra);
    EXPECT_TRUE(m_host.has("notice 2 Third."));
    EXPECT_EQ(m_host.modes.load() & OM_SUPPRESS_CONNECTION_ERROR_POPUPS, 0u);
}

}  // namespace

namespace {

// An agent that keeps refusing behind a closing management tunnel: each retry is a round of
// the same attempt, so the round budget ends it (it used to start a new request on the same
// stack, without bound).
TEST_F(ConnectMgrAgentNotifyTest, RetriesBehindAClosingMgmtTunnelCountAgainstTheRoundBudget)
{
    ASSERT_NE(m_peer.port, 0);
    m_timings.mgmtTunnelRetryMs = 1;
    m_timings.maxConnectRounds = 3;
    ASSERT_NE(loadProfiles("", prefmgr_test::hostEntry("Gw", "vpn.example.com")), nullptr);
    attach();
    auto result = std::async(std::launch::async, [this] { return m_mgr->connectRequest("Gw", false, true); });
    int refused = 0;
    // The first three rounds may take up to 20 s to arrive; after them a fourth is given 1 s to
    // show up. With a budget of 3 it must not come, so the loop ends at refused == 3, either
    // because the result is ready or because the read times out. The cap of 8 keeps an unbounded
    // retry from hanging the test.
    while (refused < 8 && result.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           refuseBehindClosingMgmtTunnel(refused < 3 ? 20000 : 1000)) {
        ++refused;
    }
    EXPECT_FALSE(result.get());
    EXPECT_EQ(refused, 3);
    EXPECT_TRUE(logged("Delaying the SSL VPN connection as the management tunnel is terminating"));
    EXPECT_TRUE(logged("asked for a new exchange 3 times"));
    EXPECT_FALSE(m_mgr->isConnectRequestActive());
}

// A cancellation during the pause behind a closing management tunnel ends the attempt: the
// agent is not asked again (the retry used to clear the cancel marks).
TEST_F(ConnectMgrAgentNotifyTest, CancelDuringTheMgmtTunnelPauseEndsTheAttempt)
{
    ASSERT_NE(m_peer.port, 0);
    // The pause is 60 s but the result is awaited for 20 s at most, so a pass shows that the
    // cancellation ended the pause and that it did not simply run out.
    m_timings.mgmtTunnelRetryMs = 60000;
    ASSERT_NE(loadProfiles("", prefmgr_test::hostEntry("Gw", "vpn.example.com")), nullptr);
    attach();
    auto result = std::async(std::launch::async, [this] { return m_mgr->connectRequest("Gw", false, true); });
    ASSERT_TRUE(refuseBehindClosingMgmtTunnel(20000));
    // Before or during the pause: either way the pause ends and no new round starts.
    EXPECT_EQ(m_mgr->cancelUserAuth(true), 0);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    // The attempt is already over, so 300 ms of silence is enough to show that no new round had
    // been started.
    EXPECT_FALSE(m_peer.readId(IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST, 300));
}

// The same for an IKEv2 attempt: the restarts share the budget.
TEST_F(ConnectMgrAgentNotifyTest, IkeRetriesBehindAClosingMgmtTunnelAreBounded)
{
    ASSERT_NE(m_peer.port, 0);
    ASSERT_NE(loadProfiles("", kIkeHosts), nullptr);
    m_timings.mgmtTunnelRetryMs = 1;
    m_timings.maxConnectRounds = 2;
    attach();
    m_mgr->SetConnectHost("Ike");
    ASSERT_EQ(m_mgr->setConnectionData("Ike"), 0);
    auto result = std::async(std::launch::async, [this] { return m_mgr->connectIkev2("Ike", false, true); });
    int refused = 0;
    // The same counting as for the SSL attempt with a budget of 2: two refusals are waited for at
    // length, a third gets 1 s, and 6 is the cap.
    while (refused < 6 && result.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           refuseBehindClosingMgmtTunnel(refused < 2 ? 20000 : 1000)) {
        ++refused;
    }
    // Running out of rounds returns this code and not the agent's refusal, although each round was
    // refused.
    EXPECT_EQ(result.get(), CONNECTMGR_ERROR_UNKNOWN);
    EXPECT_EQ(refused, 2);
    EXPECT_TRUE(logged("Delaying the IKEv2 VPN connection as the management tunnel is terminating"));
}

}  // namespace
