// What the agent's reports do over the real IPC thread: session information (modes, single
// sign-on logout, scripts, host, the state reported again), the start-before-logon exit on
// Connected, the substate-512 rule, event notifications, the preference-update answer and
// the duplicate-application notice.
#include "AgentLinkFixture.h"

#include "ipc/CAcknowledge.h"
#include "ipc/CProxyAuthentication.h"
#include "ipc/CSessionInfoTlv.h"
#include "ipc/CUserMessageTlv.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using agentlinktest::AgentLinkTest;
using agentlinktest::FULL;
using agentlinktest::UI_ONLY;
using Lines = std::vector<std::string>;

// Plays the agent's part over the link: a test opens it, pushes messages from the peer and
// compares the text lines that m_client records for its callbacks. The messages are handled on
// another thread in the order sent, so a test waits for the line of the last message before it
// looks at the rest. pushMarkerAndWait supplies such a last message where the one under test may
// show nothing. Where a case needs a new link, its round ends with renewPeer.
class AgentLinkReportsTest : public AgentLinkTest
{
protected:
    // A status notice pushed behind other messages: once it arrived, they were handled.
    void pushMarkerAndWait()
    {
        long rc = 0;
        CUserMessageTlv marker(rc, USER_MESSAGE_TYPE_STATUS);
        ASSERT_EQ(marker.setMessageText("marker"), 0);
        push(marker);
        // A fatal assertion leaves this helper alone, so after a failed wait the calling test goes
        // on and its checks run against whatever was recorded by then.
        ASSERT_TRUE(m_client.waitFor("notice 4 marker"));
    }
};

// A case sends one session information message and names the beginnings of lines that must and
// must not follow. Matching from the start of a line matters: "unsetMode 64" contains "setMode
// 64", yet the two have to count as different.
TEST_F(AgentLinkReportsTest, SessionInformationSetsModesScriptsAndTheActiveHost)
{
    using Fill = std::function<void(CSessionInfoTlv&)>;
    const struct
    {
        const char* name;
        uint32_t modes;
        // Returns void because the ASSERT macros leave their function with a plain return; a
        // failed one ends the filler, not the test.
        Fill fill;
        Lines present;
        Lines absent;
    } cases[] = {
        {"trusted-network scope carries nothing else", OM_CLI,
         [](CSessionInfoTlv& i) {
             // Host and quarantine state travel in the same message on purpose: with this scope
             // neither may reach the client, while the statistics line still appears.
             ASSERT_EQ(i.SetSessionInfoScope(CSessionInfoTlv::SESSION_INFO_SCOPE_TND), 0);
             ASSERT_EQ(i.setSGHostName("gw.example"), 0);
             ASSERT_EQ(i.SetQuarantineState(QUARANTINE_STATE_QUARANTINED), 0);
         },
         {"stats"}, {"host ", "setMode 64", "unsetMode 64"}},
        {"quarantined", OM_CLI, [](CSessionInfoTlv& i) { ASSERT_EQ(i.SetQuarantineState(QUARANTINE_STATE_QUARANTINED), 0); },
         {"setMode 64"}, {"unsetMode 64"}},
        {"quarantine lifted", OM_CLI, [](CSessionInfoTlv& i) { ASSERT_EQ(i.SetQuarantineState(QUARANTINE_STATE_NONE), 0); },
         {"unsetMode 64"}, {"setMode 64"}},
        {"always-on", OM_CLI, [](CSessionInfoTlv& i) { ASSERT_EQ(i.SetAlwaysOnVPN(ALWAYS_ON_VPN_ON), 0); },
         {"setMode 16"}, {"unsetMode 16"}},
        {"always-on off", OM_CLI, [](CSessionInfoTlv& i) { ASSERT_EQ(i.SetAlwaysOnVPN(ALWAYS_ON_VPN_OFF), 0); },
         {"unsetMode 16"}, {"setMode 16"}},
        {"client modes add, never clear", OM_CLI,
         [](CSessionInfoTlv& i) { ASSERT_EQ(i.SetClientOperatingMode(OM_FIPS | OM_TND), 0); },
         {"setMode 1", "setMode 8"}, {"unsetMode 1", "unsetMode 8"}},
        {"logout address for a graphical client on the full link", OM_GUI,
         [](CSessionInfoTlv& i) { ASSERT_EQ(i.SetExternalSSOLogoutUrl("https://idp.example/logout"), 0); },
         {"ssoLogout https://idp.example/logout"}, {}},
        {"no logout address for the command-line client", OM_CLI,
         [](CSessionInfoTlv& i) { ASSERT_EQ(i.SetExternalSSOLogoutUrl("https://idp.example/logout"), 0); }, {},
         {"ssoLogout"}},
        {"scripts and the start-before-logon code", OM_CLI,
         [](CSessionInfoTlv& i) {
             // "vg" gives "script sbl 1"; the next case sends "tc" and gets "script sbl 0",
             // without any script name.
             ASSERT_EQ(i.SetInvokedByCode("vg"), 0);
             ASSERT_EQ(i.SetOnConnectScriptName("up.sh"), 0);
             ASSERT_EQ(i.SetOnDisconnectScriptName("down.sh"), 0);
         },
         {"script sbl 1", "script connect up.sh", "script disconnect down.sh"}, {}},
        {"another invoking code", OM_CLI, [](CSessionInfoTlv& i) { ASSERT_EQ(i.SetInvokedByCode("tc"), 0); },
         {"script sbl 0"}, {"script connect", "script disconnect"}},
        {"friendly host name", OM_CLI,
         [](CSessionInfoTlv& i) {
             // Both names are sent and the friendly one is shown. The last case sends the host
             // alone and expects "host gw.example 0 0" instead of "host Corporate 1 1".
             ASSERT_EQ(i.setSGHostName("gw.example"), 0);
             ASSERT_EQ(i.SetSGFriendlyHostName("Corporate"), 0);
             ASSERT_EQ(i.SetVpnProtocol(PROTOCOL_TYPE_SSL), 0);
         },
         {"host Corporate 1 1"}, {}},
        {"host without friendly name", OM_CLI, [](CSessionInfoTlv& i) { ASSERT_EQ(i.setSGHostName("gw.example"), 0); },
         {"host gw.example 0 0"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(attachOpen(STATE_DISCONNECTED, 0, c.modes));
        // Attaching records lines of its own, such as "script full 1"; they have to go before the
        // absent entries are tested.
        m_client.clear();
        long rc = 0;
        CSessionInfoTlv info(rc);
        ASSERT_EQ(rc, 0);
        c.fill(info);
        push(info);
        // Without the marker, an absent line might merely not have arrived yet.
        pushMarkerAndWait();
        for (const std::string& line : c.present) EXPECT_TRUE(m_client.has(line)) << line;
        for (const std::string& line : c.absent) EXPECT_FALSE(m_client.has(line)) << line;
        if (std::string(c.name) == "scripts and the start-before-logon code") {
            // The names before the mark that completes the session information.
            Lines order;
            for (const std::string& line : m_client.matching("script ")) {
                if (line.rfind("script connect", 0) == 0 || line.rfind("script disconnect", 0) == 0 ||
                    line.rfind("script sbl", 0) == 0) {
                    order.push_back(line);
                }
            }
            // The filler set the invoking code before the two names, yet its line is expected
            // last: the order comes from the handling, not from the message.
            EXPECT_EQ(order, (Lines{"script connect up.sh", "script disconnect down.sh", "script sbl 1"}));
        }
        renewPeer();
    }
}

// The session information that answers the library's own request reports the current state
// again when it brings no new host (here the host came with a proxy request before).
TEST_F(AgentLinkReportsTest, RequestedSessionInformationReportsTheStateAgain)
{
    ASSERT_TRUE(attachOpen(STATE_CONNECTING));
    long rc = 0;
    CProxyAuthentication proxy(rc, CIpcResponseInfo::GeneralCallbackCookie());
    ASSERT_EQ(proxy.SetServerName("proxy.example"), 0);
    ASSERT_EQ(proxy.SetSGDomainName("gw.example"), 0);
    push(proxy);
    ASSERT_TRUE(m_client.waitFor("host gw.example 0 0"));
    // Connected makes the library ask for session information, which is the request read next.
    pushState(STATE_CONNECTED);
    CIpcMessagePtr request = peer().readId(IPC_MESSAGE_ID_SESSION_INFO);
    ASSERT_TRUE(request);
    m_client.clear();

    // Taking over the request's response info makes this message the answer to it; the table test
    // above pushes information nobody asked for.
    CSessionInfoTlv info(rc, request->getResponseInfo());
    ASSERT_EQ(info.setSGHostName("gw.example"), 0);
    push(info);
    ASSERT_TRUE(m_client.waitFor("tunnelInitiationDone"));
    // The numbers after setState are new state, previous state and substate, so 1 1 0 is Connected
    // repeated. Comparing the whole list also shows that the known host is not reported a second
    // time.
    EXPECT_EQ(m_client.lines(), (Lines{"stats", "setState 1 1 0", "tunnelInitiationDone"}));
}

TEST_F(AgentLinkReportsTest, ConnectedBeforeLogonEndsTheApplicationWithItsCode)
{
    ASSERT_TRUE(attachOpen(STATE_CONNECTED, 0, OM_CLI | OM_START_BEFORE_LOGON));
    ASSERT_TRUE(m_client.waitFor("exit 100002 VPN established.  Continuing with login."));
    // Nothing more is done for that state: no session information is asked for.
    pushMarkerAndWait();
    // The read is expected to find nothing and so uses up its limit; 200 keeps that wait short.
    EXPECT_FALSE(peer().readId(IPC_MESSAGE_ID_SESSION_INFO, 200));
}

// Substate 512 on both sides of a change: the change is not reported.
TEST_F(AgentLinkReportsTest, OptimizingOnBothSidesOfAChangeIsNotReported)
{
    ASSERT_TRUE(attachOpen(STATE_CONNECTED));
    m_client.clear();
    // Substate 0 to 512 is reported as "setState 2 1 512", 512 to 512 is not, and 512 to 0 is
    // reported again. The last line names 2 as the previous state, although a Connected state with
    // substate 512 came in between.
    pushState(STATE_RECONNECTING, 512);
    pushState(STATE_CONNECTED, 512);
    pushState(STATE_CONNECTED, 0);
    ASSERT_TRUE(m_client.waitFor("setState 1 2 0"));
    EXPECT_EQ(m_client.matching("setState"), (Lines{"setState 2 1 512", "setState 1 2 0"}));
}

TEST_F(AgentLinkReportsTest, EventNotificationIsHandedToTheApiCore)
{
    ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
    // The message has id 45 and an empty payload; the client records the id it was handed.
    CIpcMessagePtr event = ipctest::agentMessage(45, 0x03, {});
    ASSERT_TRUE(event);
    ASSERT_TRUE(peer().write(*event));
    ASSERT_TRUE(m_client.waitFor("forward 45"));
    // The log entry may come after the recorded line, so it is waited for.
    EXPECT_TRUE(waitLogged("Unable to process event notification IPC message"));
}

// The agent's answer to a preference update: only a refusal is shown, as an error.
TEST_F(AgentLinkReportsTest, RefusedPreferenceUpdateShowsAnError)
{
    ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
    // 0 stands for acceptance and shows nothing, so the marker alone tells that the answer was
    // handled; 3 is a refusal.
    for (int value : {0, 3}) {
        SCOPED_TRACE(value);
        m_client.clear();
        long rc = 0;
        CAcknowledge ack(rc, IPC_MESSAGE_ID_PREFERENCE_UPDATE_ACK, CIpcResponseInfo::GeneralCallbackCookie());
        ASSERT_EQ(ack.setAckValue(value), 0);
        push(ack);
        pushMarkerAndWait();
        EXPECT_EQ(m_client.has("notice 0 Failed to update preferences."), value != 0);
    }
}

// A global-preferences save that cannot even be asked for tells the user so.
TEST_F(AgentLinkReportsTest, PreferenceUpdateThatCannotBeSentShowsTheSavingError)
{
    const struct
    {
        const char* name;
        bool linked;
        const char* logged;
    } cases[] = {
        {"no link to the agent", false, "Not connected to Agent."},
        {"no preference manager", true, "CInstanceSmrtPointer<PreferenceMgr>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases look for the same final log entry, so those of the round before must be gone.
        m_store->Clear();
        if (c.linked) {
            ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
        } else {
            // Made but not attached, so the save finds no link.
            make(OM_CLI, agentlinktest::noRetryTimings());
        }
        m_client.clear();
        EXPECT_FALSE(m_agent->saveGlobalPreferences({}));
        // The user sees this one notice in both cases; the causes differ in the log alone.
        EXPECT_EQ(m_client.matching("notice"),
                  (Lines{"notice 0 Error saving preferences. Please retry, or restart Vexlo Morrowline."}));
        EXPECT_TRUE(logged(c.logged));
        EXPECT_TRUE(logged("Error requesting the agent to update global preferences."));
        renewPeer();
    }
}

// A reduced grant because another application of the same name holds the link: a
// graphical client is told that another instance runs.
TEST_F(AgentLinkReportsTest, DuplicateApplicationIsToldToAGraphicalClientOnly)
{
    const struct
    {
        uint32_t modes;
        unsigned int sameApplications;
        bool hinted;
    } cases[] = {
        {OM_GUI, 1, true},
        {OM_GUI, 0, false},
        {OM_CLI, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.modes) + "/" + std::to_string(c.sameApplications));
        // The steps of attachOpen are done by hand here, because the grant and the number of
        // same-named applications have to be chosen.
        make(c.modes);
        // The attach waits for answers that this thread gives, so it has to run on another one.
        auto attached = attachAsync();
        ASSERT_TRUE(peer().accept());
        ASSERT_TRUE(peer().answerNegotiation(UI_ONLY, 0, c.sameApplications));
        // No keys are exchanged before this: after a UI-only grant the library goes straight on to
        // the state request.
        ASSERT_TRUE(peer().answerStateRequest(STATE_DISCONNECTED));
        ASSERT_TRUE(attached.get());
        EXPECT_EQ(m_client.matching("wmhint 2"), c.hinted ? Lines{"wmhint 2 0"} : Lines{});
        renewPeer();
        // Cleared after the old link is gone, so that a hint from this round cannot count in the
        // next, which may expect none.
        m_client.clear();
    }
}

}  // namespace
