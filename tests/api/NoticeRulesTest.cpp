// Notice suppression, management-tunnel exit notices, captive-portal texts and policy, the
// error notice of a state change and the network-mode bits, each as a table of cases.
#include "api/NoticeRules.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Builds a preference reader over a fixed map. The lambda holds its own copy of the map, so the
// reader stays valid after the argument is gone, and any preference left out of a case counts as
// unreadable.
NoticeRules::PrefReader noticePrefsOf(std::map<PreferenceId, std::string> prefs)
{
    return [prefs](PreferenceId id, std::string& value) -> long {
        auto it = prefs.find(id);
        if (it == prefs.end()) {
            // The value is left untouched on failure, so a rule under test must look at the return
            // code and not at the string.
            return -2;  // unreadable
        }
        value = it->second;
        return 0;
    };
}

TEST(NoticeRulesTest, NoticeTypeNames)
{
    // Types 0 to 7 have names. 8 is the first value past the table and 0xFFFFFFFF the largest, and
    // both must give "unknown" instead of indexing beyond the names.
    const std::map<uint32_t, const char*> names = {{0, "error"},        {1, "alert"},       {2, "warning"},
                                                   {3, "information"},  {4, "status"},      {5, "url_error"},
                                                   {6, "announcement"}, {7, "ephemeral_alert"}, {8, "unknown"},
                                                   {9, "unknown"},      {0xFFFFFFFF, "unknown"}};
    for (const auto& [value, name] : names) {
        EXPECT_EQ(NoticeRules::getNoticeTypeText(static_cast<MessageType>(value)), name) << value;
    }
}

TEST(NoticeRulesTest, SensitiveTextIsMaskedInTheLog)
{
    // The whole text is replaced, not just the digits, and the mask has a fixed length that does
    // not reveal how long the text was.
    EXPECT_EQ(NoticeRules::noticeLogText("PIN 1234", true), "****");
    EXPECT_EQ(NoticeRules::noticeLogText("Connected", false), "Connected");
}

// The five flags are positional and all bool, so swapping two in a row still compiles. The last
// field is compared only when the notice is delivered; in dropped rows it just repeats the input
// type.
struct SuppressionCase
{
    const char* name;
    uint32_t type;
    bool suppress, force, previousState, stateNotice, sensitive;
    bool deliver;
    uint32_t delivered;
};

TEST(NoticeRulesTest, SuppressedPopupsDemoteOrDropNotices)
{
    // Without suppression the type passes unchanged. With it, 0, 1 and 7 become 2, and 2 stays. A
    // sensitive alert is dropped, although a sensitive error is still demoted to 2. Information
    // passes only if both it and the notice before it are state notices. The forced rows are
    // delivered with their type kept, so a forced sensitive alert stays 1.
    const SuppressionCase cases[] = {
        {"not suppressed: error stays", 0, false, false, false, false, false, true, 0},
        {"not suppressed: information goes", 3, false, false, false, false, false, true, 3},
        {"not suppressed: sensitive alert goes", 1, false, false, false, false, true, true, 1},
        {"error becomes warning", 0, true, false, false, false, false, true, 2},
        {"sensitive error becomes warning", 0, true, false, false, false, true, true, 2},
        {"alert becomes warning", 1, true, false, false, false, false, true, 2},
        {"ephemeral alert becomes warning", 7, true, false, false, false, false, true, 2},
        {"warning goes", 2, true, false, false, false, false, true, 2},
        {"sensitive alert dropped", 1, true, false, false, false, true, false, 1},
        {"sensitive alert forced keeps its type", 1, true, true, false, false, true, true, 1},
        {"information dropped", 3, true, false, false, false, false, false, 3},
        {"information forced", 3, true, true, false, false, false, true, 3},
        {"information after state notice, itself one", 3, true, false, true, true, false, true, 3},
        {"information after state notice, not one", 3, true, false, true, false, false, false, 3},
        {"state information after other notice", 3, true, false, false, true, false, false, 3},
        {"status dropped", 4, true, false, false, false, false, false, 4},
        {"url error dropped", 5, true, false, false, false, false, false, 5},
        {"announcement forced", 6, true, true, false, false, false, true, 6},
        {"value outside the table dropped", 12, true, false, false, false, false, false, 12},
    };
    for (const auto& c : cases) {
        const auto d = NoticeRules::decideNoticeDelivery(static_cast<MessageType>(c.type), c.suppress, c.force, c.previousState,
                                            c.stateNotice, c.sensitive);
        EXPECT_EQ(d.deliver, c.deliver) << c.name;
        if (d.deliver) {
            EXPECT_EQ(static_cast<uint32_t>(d.type), c.delivered) << c.name;
        }
    }
}

TEST(NoticeRulesTest, ManagementTunnelExitNotices)
{
    // State 1 gives exit code 100006 even after a previous value of -1, while state 4 gives 100007
    // after 1 or 4 but nothing after -1. States 0, 2 and 3 give no notice.
    struct Case
    {
        int state, previous;
        const char* text;  // null: none
        int code;
    } const cases[] = {
        {1, 0, "The management tunnel has been established, exiting.", 100006},
        {1, -1, "The management tunnel has been established, exiting.", 100006},
        {4, 1, "The management tunnel has been terminated, exiting.", 100007},
        {4, 4, "The management tunnel has been terminated, exiting.", 100007},
        {4, -1, nullptr, 0},
        {0, 4, nullptr, 0},
        {2, 1, nullptr, 0},
        {3, 1, nullptr, 0},
    };
    for (const auto& c : cases) {
        const auto notice = NoticeRules::mgmtTunnelExitNotice(static_cast<VPNState>(c.state), static_cast<VPNState>(c.previous));
        // This has to be fatal: it guarantees that a notice which is present has an expected text,
        // so the string comparison below never gets a null by mistake.
        ASSERT_EQ(notice.has_value(), c.text != nullptr) << c.state << " after " << c.previous;
        if (notice) {
            EXPECT_STREQ(notice->text, c.text);
            EXPECT_EQ(notice->exitCode, c.code);
        }
    }
}

TEST(NoticeRulesTest, CaptivePortalRemediationPolicyFailsClosed)
{
    // Without always-on no preference is needed. With it, "Open" allows remediation even though
    // the exception is unreadable in that row, while "Closed" needs the exception to read "true".
    // Either preference being unreadable where it is needed means not allowed.
    struct Case
    {
        const char* name;
        bool alwaysOn;
        std::map<PreferenceId, std::string> prefs;
        bool allowed;
    } const cases[] = {
        {"no always-on, nothing read", false, {}, true},
        {"open policy", true, {{ConnectFailurePolicy, "Open"}}, true},
        {"closed, allowed", true, {{ConnectFailurePolicy, "Closed"}, {AllowCaptivePortalRemediation, "true"}}, true},
        {"closed, not allowed", true, {{ConnectFailurePolicy, "Closed"}, {AllowCaptivePortalRemediation, "false"}},
         false},
        {"closed, exception unreadable", true, {{ConnectFailurePolicy, "Closed"}}, false},
        {"policy unreadable", true, {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NoticeRules::policyAllowsCaptivePortalRemediation(c.alwaysOn, noticePrefsOf(c.prefs)), c.allowed) << c.name;
    }
    // The restricted control state blocks remediation only together with a true first argument;
    // the blocked state does not, even then.
    EXPECT_TRUE(NoticeRules::canRemediateCaptivePortal(false, NETCTRL_RESTRICTED));
    EXPECT_FALSE(NoticeRules::canRemediateCaptivePortal(true, NETCTRL_RESTRICTED));
    EXPECT_TRUE(NoticeRules::canRemediateCaptivePortal(true, NETCTRL_BLOCKED));
}

TEST(NoticeRulesTest, CaptivePortalTextHasTwoParts)
{
    // Both opening sentences end in a space because the expected message is the plain
    // concatenation of the two parts, compared character by character.
    const std::string gateway =
        "The service provider in your current location is restricting access to the secure gateway. ";
    const std::string internet =
        "The service provider in your current location is restricting access to the Internet. ";
    const std::string lowered =
        "The Vexlo Morrowline protection settings must be lowered for you to log on with the service provider. "
        "Your current enterprise security policy does not allow this.";
    const std::string own = "You need to log on with the service provider before you can establish a VPN session, "
                            "using the Vexlo Morrowline - Web Browser.";
    const std::string any = "You need to log on with the service provider before you can establish a VPN session. "
                            "You can try this by visiting any website with your browser.";
    // The network type picks the first part: trusted names the secure gateway, untrusted and
    // undefined name the Internet. The second part is the "lowered" text whenever remediation is
    // not allowed. Otherwise the own browser is named only if ownBrowser is set and the control
    // state is not NETCTRL_AVAILABLE; the last two rows each fail one of these conditions.
    struct Case
    {
        NETWORK_TYPE type;
        bool allowed;
        NETCTRL_STATE control;
        bool ownBrowser;
        std::string expected;
    } const cases[] = {
        {NETWORK_TRUSTED, false, NETCTRL_BLOCKED, true, gateway + lowered},
        {NETWORK_UNTRUSTED, false, NETCTRL_AVAILABLE, false, internet + lowered},
        {NETWORK_UNDEFINED, true, NETCTRL_BLOCKED, true, internet + own},
        {NETWORK_TRUSTED, true, NETCTRL_RESTRICTED, true, gateway + own},
        {NETWORK_UNTRUSTED, true, NETCTRL_AVAILABLE, true, internet + any},
        {NETWORK_UNTRUSTED, true, NETCTRL_BLOCKED, false, internet + any},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NoticeRules::getCaptivePortalDetectedMsg(c.type, c.allowed, c.control, c.ownBrowser), c.expected);
    }
}

TEST(NoticeRulesTest, ErrorMessageOfAStateChange)
{
    using P = NoticeRules::ErrorMessagePlan;
    // Environment 8 is the captive portal, and reason 1 the failure. The first failure there shows
    // the portal text, raises the window and sets the flag; the next finds the flag set and falls
    // back to the connect-failure text, unless pop-ups are suppressed. Reconnecting (2) shows the
    // portal text once and then nothing. Being connected, disconnecting without failure or being
    // in another environment clears the flag.
    struct Case
    {
        const char* name;
        int state;
        unsigned int reason;
        uint32_t environment;
        bool shown, suppress;
        P::Text text;
        bool shownAfter, hint;
    } const cases[] = {
        {"connect failure", 4, 1, 32, false, false, P::CONNECT_FAILURE, false, false},
        {"connect failure clears the flag elsewhere", 4, 1, 32, true, false, P::CONNECT_FAILURE, false, false},
        {"disconnect without failure", 4, 0, 8, true, false, P::NONE, false, false},
        {"connected clears the flag", 1, 1, 8, true, false, P::NONE, false, false},
        {"first captive-portal failure", 4, 1, 8, false, false, P::CAPTIVE_PORTAL, true, true},
        {"second captive-portal failure", 4, 1, 8, true, false, P::CONNECT_FAILURE, true, false},
        {"second failure, pop-ups suppressed", 4, 1, 8, true, true, P::CAPTIVE_PORTAL, true, true},
        {"reconnecting behind a captive portal", 2, 0, 8, false, false, P::CAPTIVE_PORTAL, true, true},
        {"reconnecting again", 2, 0, 8, true, false, P::NONE, true, false},
        {"reconnecting elsewhere", 2, 0, 4, true, false, P::NONE, false, false},
    };
    for (const auto& c : cases) {
        // The flag goes in as an argument and the new value comes back in the plan, so a caller
        // has to carry it from one state change to the next.
        const auto plan = NoticeRules::planStateErrorMessage(static_cast<VPNState>(c.state), c.reason,
                                                static_cast<NETENV_STATE>(c.environment), c.shown, c.suppress);
        EXPECT_EQ(plan.text, c.text) << c.name;
        EXPECT_EQ(plan.captivePortalShown, c.shownAfter) << c.name;
        EXPECT_EQ(plan.showWindow, c.hint) << c.name;
    }
}

TEST(NoticeRulesTest, NetworkModeBits)
{
    // With always-on off, disconnecting is allowed whatever the preferences. With it on, a trusted
    // network whose policy is "Disconnect" allows it without AllowVPNDisconnect being readable;
    // otherwise that preference decides, and an unreadable one means no. Trusted is true for
    // NETWORK_TRUSTED alone, so an undefined network does not count.
    struct Case
    {
        const char* name;
        uint32_t environment;
        NETWORK_TYPE type;
        bool alwaysOn;
        std::map<PreferenceId, std::string> prefs;
        // Environments 1, 2, 4 and 8 are restricted and 16, 32 and 64 are not. For 128 there is no
        // answer, and an empty optional differs from false in the comparison below.
        std::optional<bool> restricted;
        bool disconnectAllowed, trusted;
    } const cases[] = {
        {"no connectivity", 1, NETWORK_UNTRUSTED, false, {}, true, true, false},
        {"no interface", 2, NETWORK_UNTRUSTED, false, {}, true, true, false},
        {"dns failure", 4, NETWORK_UNTRUSTED, false, {}, true, true, false},
        {"captive portal", 8, NETWORK_UNTRUSTED, false, {}, true, true, false},
        {"auth proxy", 16, NETWORK_UNTRUSTED, false, {}, false, true, false},
        {"accessible", 32, NETWORK_TRUSTED, false, {}, false, true, true},
        {"accessible alt", 64, NETWORK_UNDEFINED, false, {}, false, true, false},
        {"outside the table", 128, NETWORK_UNTRUSTED, false, {}, std::nullopt, true, false},
        {"always-on untrusted", 32, NETWORK_UNTRUSTED, true, {{AllowVPNDisconnect, "false"}}, false, false, false},
        {"always-on, disconnect allowed", 32, NETWORK_UNTRUSTED, true, {{AllowVPNDisconnect, "true"}}, false, true,
         false},
        {"always-on trusted, disconnect policy", 32, NETWORK_TRUSTED, true,
         {{TrustedNetworkPolicy, "Disconnect"}}, false, true, true},
        {"always-on trusted, connect policy", 32, NETWORK_TRUSTED, true,
         {{TrustedNetworkPolicy, "Connect"}, {AllowVPNDisconnect, "false"}}, false, false, true},
        {"always-on trusted, policy unreadable", 32, NETWORK_TRUSTED, true, {}, false, false, true},
        {"always-on, nothing readable", 32, NETWORK_UNTRUSTED, true, {}, false, false, false},
    };
    for (const auto& c : cases) {
        const auto bits =
            NoticeRules::deriveNetworkModeBits(static_cast<NETENV_STATE>(c.environment), c.type, c.alwaysOn, noticePrefsOf(c.prefs));
        EXPECT_EQ(bits.restricted, c.restricted) << c.name;
        EXPECT_EQ(bits.disconnectAllowed, c.disconnectAllowed) << c.name;
        EXPECT_EQ(bits.trusted, c.trusted) << c.name;
    }
}

TEST(NoticeRulesTest, RepeatedStatesForPrompts)
{
    // An equal state still counts as new if it is the initial one, if authentication was
    // cancelled, or if the environment changed, as from 8 to 32. A changed substate matters only
    // while reconnecting (2): 0 to 1 is new there, but 0 to 8 under disconnected (4) is a repeat.
    // In each pair the current value comes first.
    struct Case
    {
        const char* name;
        int state, previous;
        uint32_t sub, previousSub, env, previousEnv;
        bool authCancelled, initial, isNew;
    } const cases[] = {
        {"change", 1, 0, 0, 0, 32, 32, false, false, true},
        {"repeat", 4, 4, 0, 0, 32, 32, false, false, false},
        {"repeat, initial", 4, 4, 0, 0, 32, 32, false, true, true},
        {"repeat, auth cancelled", 4, 4, 0, 0, 32, 32, true, false, true},
        {"repeat, environment changed", 4, 4, 0, 0, 32, 8, false, false, true},
        {"reconnecting, substate changed", 2, 2, 1, 0, 1, 1, false, false, true},
        {"reconnecting, same substate", 2, 2, 1, 1, 1, 1, false, false, false},
        {"disconnected, substate changed", 4, 4, 8, 0, 32, 32, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NoticeRules::isNewStateForPrompts(static_cast<VPNState>(c.state), static_cast<VPNState>(c.previous),
                                       static_cast<VPNSubState>(c.sub), static_cast<VPNSubState>(c.previousSub),
                                       static_cast<NETENV_STATE>(c.env), static_cast<NETENV_STATE>(c.previousEnv),
                                       c.authCancelled, c.initial),
                  c.isNew)
            << c.name;
    }
}

}  // namespace
