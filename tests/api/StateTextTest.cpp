// Tunnel-state, network and state-message texts as tables of cases. No catalogue is loaded,
// so every text reads as its English key.
#include "api/StateText.h"

#include "common/MsgCatalog.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Turns a message into the text a user would read, so the tables can hold plain strings. A message
// that getStateMessage left untouched formats to an empty string, which is how a row says that no
// message is expected.
std::string formattedStateMessage(const MsgWithArg& message)
{
    std::string out;
    // getMessage gets a copy because the parameter is const. Its result is not checked; a failure
    // would show up as a text that differs from the expected one.
    MsgWithArg copy = message;
    MsgCatalog::getMessage(copy, out, false);
    return out;
}

// The inputs are plain integers, cast only at the call, so that a row can also hold values that
// are no named state, such as 9 and -1.
struct StateTextCase
{
    int state;
    uint32_t subState;
    uint32_t environment;
    const char* host;
    const char* expected;
};

TEST(StateTextTest, StateTextsFollowStateSubstateEnvironmentAndHost)
{
    // The host and the sub-state note share one pair of brackets: state 1 with sub-state 2 and
    // host "gw.example" gives both, joined by " - ". For state 2 with sub-state 1 the environment
    // picks the text: 1 waits for connectivity, 2 for an interface, and 4 gives an empty string. A
    // sub-state counts only for the states that know it: 512 adds a note to state 2 but none to
    // state 4, which falls back to plain "Disconnected".
    const StateTextCase cases[] = {
        {0, 0, 32, "", "Connecting"},
        {1, 0, 32, "", "Connected"},
        {1, 2, 32, "", "Connected (session expiring soon)"},
        {1, 0, 32, "gw.example", "Connected (gw.example)"},
        {1, 2, 32, "gw.example", "Connected (gw.example - session expiring soon)"},
        {2, 0, 32, "", "Reconnecting"},
        {2, 512, 1, "", "Reconnecting (optimizing connection)"},
        {2, 1, 1, "", "Reconnecting (waiting for network connectivity)"},
        {2, 1, 2, "", "Reconnecting (waiting for a usable network interface)"},
        {2, 1, 4, "", ""},
        {3, 0, 32, "", "Disconnecting"},
        {4, 0, 32, "", "Disconnected"},
        {4, 4, 32, "", "Disconnected (disabled)"},
        {4, 8, 32, "", "Disconnected (trusted network)"},
        {4, 16, 32, "", "Disconnected (user tunnel active)"},
        {4, 32, 32, "", "Disconnected (process launch failed)"},
        {4, 64, 32, "", "Disconnected (connect failed)"},
        {4, 128, 32, "", "Disconnected (invalid VPN configuration)"},
        {4, 256, 32, "", "Disconnected (software update pending)"},
        {4, 512, 32, "", "Disconnected"},
        {4, 2, 32, "", "Disconnected"},
        {5, 0, 32, "", "Pausing"},
        {6, 0, 32, "", "Paused"},
        {7, 0, 32, "", "Unknown"},
        {8, 0, 32, "", "Single sign-on waiting"},
        {9, 0, 32, "", "Unknown"},
        {-1, 0, 32, "", "Unknown"},
    };
    for (const auto& c : cases) {
        // The inputs are streamed into the failure message because the rows have no name of their
        // own.
        EXPECT_EQ(StateText::getStateText(static_cast<VPNState>(c.state), static_cast<VPNSubState>(c.subState),
                                          static_cast<NETENV_STATE>(c.environment), c.host),
                  c.expected)
            << "state " << c.state << " substate " << c.subState << " environment " << c.environment;
    }
}

TEST(StateTextTest, HostIsSubstitutedNotUsedAsFormat)
{
    // The host holds printf conversions. If it were used as a format, %s would read and %n would
    // write through arguments that were never passed, so the characters must come out unchanged
    // inside the brackets.
    EXPECT_EQ(StateText::getStateText(CONNECTED, VPNSS_NORMAL, NETENV_ACCESSIBLE, "%s%n.example"),
              "Connected (%s%n.example)");
}

TEST(StateTextTest, NetworkTexts)
{
    // Each environment value maps to its long and its short text. Values 1 and 2 share their
    // texts, as do 32 and 64. Both 0 and 128 read as unknown, so zero is not taken for a lack of
    // connectivity.
    const std::map<uint32_t, std::pair<const char*, const char*>> environments = {
        {1, {"No Network Connectivity", "Unavailable"}},
        {2, {"No Network Connectivity", "Unavailable"}},
        {4, {"Limited Access - DNS Failure", "No DNS"}},
        {8, {"Web Authentication Required", "Web Auth"}},
        {16, {"Authenticating Proxy Detected", "Auth Proxy"}},
        {32, {"Network Accessible", "Available"}},
        {64, {"Network Accessible", "Available"}},
        {128, {"Network Access: Unknown", "Unknown"}},
        {0, {"Network Access: Unknown", "Unknown"}},
    };
    for (const auto& [value, texts] : environments) {
        const auto env = static_cast<NETENV_STATE>(value);
        // The second argument picks the form: false gives the long text, true the short one.
        EXPECT_EQ(StateText::getNetEnvText(env, false), texts.first) << value;
        EXPECT_EQ(StateText::getNetEnvText(env, true), texts.second) << value;
    }
    // The value 3 is the first one past the named control states and checks the fallback text.
    const std::map<uint32_t, const char*> controls = {{0, "Network Access: Restricted"},
                                                      {1, "Network Access: Blocked"},
                                                      {2, "Network Access: Available"},
                                                      {3, "Network Access: Unknown"}};
    for (const auto& [value, text] : controls) {
        EXPECT_EQ(StateText::getNetCtrlText(static_cast<NETCTRL_STATE>(value)), text) << value;
    }
    // The value 2 has a text of its own, "Undefined", which differs from the "Unknown" given to
    // values outside the enumeration, up to the largest 32-bit one.
    const std::map<uint32_t, const char*> types = {
        {0, "Trusted"}, {1, "Untrusted"}, {2, "Undefined"}, {3, "Unknown"}, {0xFFFFFFFF, "Unknown"}};
    for (const auto& [value, text] : types) {
        EXPECT_EQ(StateText::getNetTypeText(static_cast<NETWORK_TYPE>(value)), text) << value;
    }
    // The simple text combines both inputs. While control is available, the short environment text
    // is used; once control is blocked, the control text wins and the web authentication
    // environment is no longer mentioned.
    EXPECT_EQ(StateText::getNetworkStatusSimpleText(NETENV_WEB_AUTH_REQUIRED, NETCTRL_AVAILABLE), "Web Auth");
    EXPECT_EQ(StateText::getNetworkStatusSimpleText(NETENV_WEB_AUTH_REQUIRED, NETCTRL_BLOCKED),
              "Network Access: Blocked");
}

// One transition: the state entered, the state left before it, and the context that decides the
// wording. The previous state matters because the same disconnected state can mean a session that
// ended or a client that was idle all along.
struct StateMessageCase
{
    int state;
    int previous;
    uint32_t subState;
    uint32_t environment;
    StateText::StateMessageContext context;
    const char* expected;  // formatted, empty: left untouched
};

// Builds the common context, an untrusted network with the queue attached, so that a row names
// only what differs from it. Fields not set here keep the defaults of StateMessageContext.
StateText::StateMessageContext stateMsgCtx(std::string host = "", NETWORK_TYPE type = NETWORK_UNTRUSTED,
                                   bool attached = true)
{
    StateText::StateMessageContext c;
    c.host = std::move(host);
    c.networkType = type;
    c.queueAttached = attached;
    return c;
}

TEST(StateTextTest, StateMessages)
{
    // Varies the three inputs that decide the message in environment 8. The client's own browser
    // is named only if remediation is allowed, control is blocked or restricted, and ownBrowser is
    // set. With remediation allowed but one of the other two unmet, the text speaks of just a
    // browser; without remediation it reports restricted access.
    auto captive = [](bool allowed, NETCTRL_STATE control, bool ownBrowser) {
        auto c = stateMsgCtx();
        c.remediationAllowed = allowed;
        c.control = control;
        c.ownBrowser = ownBrowser;
        return c;
    };
    // With popups suppressed, the disconnect message is still given if the last notice was itself
    // a state notice, and is left out otherwise.
    auto suppressed = [](bool lastWasState) {
        auto c = stateMsgCtx();
        c.suppressPopups = true;
        c.lastNoticeWasStateNotice = lastWasState;
        return c;
    };
    // In state 4 the environment is looked at before the previous state: coming from 1,
    // environment 1 gives "Verify your network connection." while 32 gives "VPN session ended." In
    // environment 32 a previous state of 0, 1, 2 or 7 counts as an ended session, but 3 gives
    // "Ready to connect." A detached queue also gives "Ready to connect.", even coming from 1.
    // States 8 and -1 produce no message.
    const StateMessageCase cases[] = {
        {0, 4, 0, 32, stateMsgCtx(), "Establishing VPN session..."},
        {1, 0, 0, 32, stateMsgCtx("gw.example"), "Connected to gw.example."},
        {1, 0, 0, 32, stateMsgCtx(), "Connected to secure gateway."},
        {2, 1, 0, 32, stateMsgCtx("gw.example"), "Reconnecting to gw.example..."},
        {2, 1, 512, 32, stateMsgCtx("gw.example"), "Optimizing connection..."},
        {2, 1, 1, 2, stateMsgCtx(), "Reconnecting, waiting for a usable network interface..."},
        {2, 1, 1, 1, stateMsgCtx(), "Reconnecting, waiting for network connectivity..."},
        {2, 1, 1, 4, stateMsgCtx(), ""},
        {3, 1, 0, 32, stateMsgCtx(), "Disconnect in progress, please wait..."},
        {4, 1, 0, 1, stateMsgCtx(), "Verify your network connection."},
        {4, 1, 0, 2, stateMsgCtx(), "Verify your network connection."},
        {4, 1, 0, 4, stateMsgCtx(), "Network error. Unable to lookup host names."},
        {4, 1, 0, 8, captive(false, NETCTRL_BLOCKED, true), "Access restricted by Quellaport protection settings."},
        {4, 1, 0, 8, captive(true, NETCTRL_BLOCKED, true), "Use the Vexlo Morrowline - Web Browser to gain access."},
        {4, 1, 0, 8, captive(true, NETCTRL_RESTRICTED, true), "Use the Vexlo Morrowline - Web Browser to gain access."},
        {4, 1, 0, 8, captive(true, NETCTRL_AVAILABLE, true), "Use a browser to gain access."},
        {4, 1, 0, 8, captive(true, NETCTRL_BLOCKED, false), "Use a browser to gain access."},
        {4, 1, 0, 32, stateMsgCtx(), "VPN session ended."},
        {4, 0, 0, 32, stateMsgCtx(), "VPN session ended."},
        {4, 2, 0, 32, stateMsgCtx(), "VPN session ended."},
        {4, 7, 0, 32, stateMsgCtx(), "VPN session ended."},
        {4, 3, 0, 32, stateMsgCtx(), "Ready to connect."},
        {4, -1, 0, 32, stateMsgCtx("", NETWORK_TRUSTED), "On a trusted network."},
        {4, 1, 0, 32, stateMsgCtx("", NETWORK_UNTRUSTED, false), "Ready to connect."},
        {4, 1, 0, 32, suppressed(false), ""},
        {4, 1, 0, 32, suppressed(true), "VPN session ended."},
        {5, 1, 0, 32, stateMsgCtx(), "Pausing VPN session..."},
        {6, 5, 0, 32, stateMsgCtx("", NETWORK_TRUSTED), "On a trusted network - VPN session paused."},
        {6, 5, 0, 32, stateMsgCtx(), "VPN session paused."},
        {8, 0, 0, 32, stateMsgCtx(), ""},
        {-1, 4, 0, 32, stateMsgCtx(), ""},
    };
    for (const auto& c : cases) {
        // A fresh message for each row; a reused one would still hold the previous row's text
        // where getStateMessage is expected to write nothing.
        MsgWithArg message;
        StateText::getStateMessage(static_cast<VPNState>(c.state), static_cast<VPNState>(c.previous),
                                   static_cast<VPNSubState>(c.subState), static_cast<NETENV_STATE>(c.environment),
                                   c.context, message);
        EXPECT_EQ(formattedStateMessage(message), c.expected)
            << "state " << c.state << " previous " << c.previous << " environment " << c.environment;
    }
}

// The control state appears twice: as the argument of the call here and as storedControl inside
// the context. A row must set both when it means one consistent situation. The name identifies the
// row on failure.
struct NetworkStatusCase
{
    const char* name;
    int state;
    uint32_t environment;
    NETCTRL_STATE control;
    StateText::NetworkStatusContext context;
    const char* expected;
};

// Sets up the context from the two flags that vary most; the defaults describe a client that may
// disconnect, has no failed request and has control available. The quarantine flag and the stored
// network type are not covered and are set by the caller.
StateText::NetworkStatusContext netStatusCtx(bool alwaysOn, bool restricted, bool disconnectAllowed = true,
                                       bool failed = false, NETCTRL_STATE stored = NETCTRL_AVAILABLE,
                                       std::map<PreferenceId, std::string> prefs = {})
{
    StateText::NetworkStatusContext c;
    c.alwaysOn = alwaysOn;
    c.restrictedNetwork = restricted;
    c.disconnectAllowed = disconnectAllowed;
    c.connectRequestFailed = failed;
    c.storedControl = stored;
    // The preferences are captured by copy because the returned context, and this reader within
    // it, outlive the parameter. A missing preference returns -2 and leaves value alone, so a row
    // without an entry tests the case of a preference that cannot be read.
    c.readPref = [prefs](PreferenceId id, std::string& value) -> long {
        auto it = prefs.find(id);
        if (it == prefs.end()) {
            return -2;
        }
        value = it->second;
        return 0;
    };
    return c;
}

TEST(StateTextTest, NetworkStatusTexts)
{
    // These two contexts need fields that netStatusCtx does not take, so they are completed here
    // before the table copies them.
    auto quarantined = netStatusCtx(false, false);
    quarantined.quarantined = true;
    auto trustedCaptive = netStatusCtx(false, true);
    trustedCaptive.storedType = NETWORK_TRUSTED;
    // Quarantine wins over the plain "Connected". On a restricted network the environment text is
    // shown, except for the portal on a trusted network, where the control text takes its place.
    // After a failed always-on request, policy "Closed" gives "Network Access: Denied", or
    // "Limited Local Access" if the local resource rules are "true", while "Open" reports that the
    // server is still being tried. In the last row both flags are set and DNS fails, yet the state
    // text "Reconnecting" is kept.
    const NetworkStatusCase cases[] = {
        {"quarantined", 1, 32, NETCTRL_AVAILABLE, quarantined, "Quarantined - Remediation Required"},
        {"plain connected", 1, 32, NETCTRL_AVAILABLE, netStatusCtx(false, false), "Connected"},
        {"plain disconnected", 4, 32, NETCTRL_AVAILABLE, netStatusCtx(false, false), "Disconnected"},
        {"restricted environment", 4, 4, NETCTRL_BLOCKED, netStatusCtx(false, true), "Limited Access - DNS Failure"},
        {"captive portal", 4, 8, NETCTRL_BLOCKED, netStatusCtx(false, true), "Web Authentication Required"},
        {"captive portal on trusted net", 4, 8, NETCTRL_BLOCKED, trustedCaptive, "Network Access: Blocked"},
        {"accessible without always-on", 4, 32, NETCTRL_AVAILABLE, netStatusCtx(false, true), "Network Accessible"},
        {"always-on, restricted", 4, 32, NETCTRL_RESTRICTED, netStatusCtx(true, false, true, false, NETCTRL_RESTRICTED),
         "VPN Connection Required"},
        {"always-on, control text", 4, 64, NETCTRL_BLOCKED, netStatusCtx(true, false, false, false, NETCTRL_BLOCKED),
         "Network Access: Blocked"},
        {"always-on failed, closed, local rules", 4, 32, NETCTRL_BLOCKED,
         netStatusCtx(true, false, false, true, NETCTRL_BLOCKED,
                {{ConnectFailurePolicy, "Closed"}, {ApplyLastVPNLocalResourceRules, "true"}}),
         "Limited Local Access"},
        {"always-on failed, closed", 4, 32, NETCTRL_BLOCKED,
         netStatusCtx(true, false, false, true, NETCTRL_BLOCKED, {{ConnectFailurePolicy, "Closed"}}),
         "Network Access: Denied"},
        {"always-on failed, open", 4, 32, NETCTRL_BLOCKED,
         netStatusCtx(true, false, false, true, NETCTRL_BLOCKED, {{ConnectFailurePolicy, "Open"}}),
         "Trying to Reach VPN Server"},
        {"reconnecting waits", 2, 4, NETCTRL_AVAILABLE, netStatusCtx(true, true), "Reconnecting"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StateText::getNetworkStatusText(static_cast<VPNState>(c.state), VPNSS_NORMAL,
                                                  static_cast<NETENV_STATE>(c.environment), c.control, c.context),
                  c.expected)
            << c.name;
    }
}

}  // namespace
