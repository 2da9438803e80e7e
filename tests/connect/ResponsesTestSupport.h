// Fixture of the response-processing, document, answer/cancellation and after-authentication
// tests: a ConnectMgr over a recording stand-in for the API core and an agent link that is
// never connected (so every agent send fails), with the log captured and the preference
// manager loaded over a private storage path and installation folder. The manager's
// methods run directly on the test's thread.
#pragma once

#include "common/LogTestSupport.h"
#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "connect/ConnectMgr.h"
#include "connect/IConnectMgrHost.h"
#include "ipc/AgentIfc.h"
#include "ipc/RecordingAgentClient.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/PreferenceMgrTestSupport.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

struct RespNotice
{
    std::string text;
    MessageType type;
};

struct RespState
{
    VPNState state;
    bool announce;
};

// The API core as the connection manager sees it: notices, states, prompts, banners and
// operating modes are recorded; the banner answer and the network state are set by the test.
class RespHostDouble : public IConnectMgrHost
{
public:
    void notice(const std::string& text, MessageType type, bool, bool, bool, bool) override
    {
        notices.push_back({text, type});
    }
    void notice(const MsgWithArg& text, MessageType type, bool, bool, bool, bool) override
    {
        MsgWithArg copy(text);
        std::string out;
        MsgCatalog::getMessage(copy, out, true);
        notices.push_back({out, type});
    }
    void setState(VPNState state, VPNState, VPNSubState, bool announce, bool) override
    {
        states.push_back({state, announce});
    }
    VPNState getCurrentState() override { return DISCONNECTED; }
    NETENV_STATE getCurrentNetEnvState() override { return netEnv; }
    bool isOperatingMode(OperatingMode mode) override { return (modes & mode) != 0; }
    void setOperatingMode(OperatingMode mode) override { modes |= mode; }
    void unsetOperatingMode(OperatingMode mode) override { modes &= ~static_cast<uint32_t>(mode); }
    bool isUsingEventModel() override { return false; }
    bool isStandaloneConnection() override { return false; }
    bool suppressConnectionErrorPopups() override { return suppressPopups; }
    long setUserPrompt(ConnectPromptInfo& prompt) override
    {
        prompts.push_back(prompt);
        return 0;
    }
    ConnectPromptInfo getConnectPromptInfo() override { return current; }
    void resetConnectPromptPasswordData() override {}
    void sendSSoLogoutPrompt(ConnectPromptInfo&) override { ++ssoLogoutPrompts; }
    void setProxyAuthPrompts(ProxyIfc*, const std::string&) override { ++proxyPrompts; }
    void setBanner(const std::string& banner) override { banners.push_back(banner); }
    void setCertWarning(const std::string&, const std::list<std::string>&, bool) override {}
    void setCertBlocked(const std::string&) override {}
    bool getUserResponse() override { return bannerAccepted; }
    bool isUserResponseSet() override { return true; }
    bool getCertImportResponse() override { return false; }
    void clearUserSetResponseFlag() override {}
    void deliverActiveHost(const std::string&, ConnectProtocolType, bool) override {}
    std::vector<std::string> getAHSHostList() override { return {}; }
    std::string getCaptivePortalDetectedMsg() override { return "captive portal text"; }
    std::shared_ptr<ProfileMgr> getProfileMgr() override { return nullptr; }
    std::shared_ptr<UserPreferences> getUserPreferences() override { return preferences; }
    void setDefaultHost(const std::string& host) override { defaultHost = host; }

    std::vector<RespNotice> notices;
    std::vector<RespState> states;
    std::vector<ConnectPromptInfo> prompts;
    std::vector<std::string> banners;
    ConnectPromptInfo current{""};
    NETENV_STATE netEnv = NETENV_ACCESSIBLE;
    uint32_t modes = 0;
    bool suppressPopups = false;
    bool bannerAccepted = true;
    int ssoLogoutPrompts = 0;
    int proxyPrompts = 0;
    std::string defaultHost;
    std::shared_ptr<UserPreferences> preferences;
};

class ConnectMgrResponsesFixture : public prefmgr_test::PreferenceMgrTest
{
protected:
    void SetUp() override
    {
        PreferenceMgrTest::SetUp();
        beforePreferences();
        m_preferences = create();
        ASSERT_NE(m_preferences, nullptr);
        ASSERT_EQ(m_preferences->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER), 0);
        ASSERT_EQ(m_preferences->getParsedPreferenceFile(UserPreferenceScope, m_host.preferences), 0);
        m_agent = std::make_unique<AgentIfc>(&m_agentClient);
        m_mgr = std::make_unique<ConnectMgr>(m_host, *m_agent);
    }
    // Files the preference service must find when it starts (a local policy).
    virtual void beforePreferences() {}
    void TearDown() override
    {
        m_mgr.reset();
        m_agent.reset();
        m_host.preferences.reset();
        PreferenceMgrTest::TearDown();
    }

    ConnectIfcData& attempt() { return m_mgr->getConnectIfcData(); }

    // An aggregate-authentication reply of the gateway in the attempt record, as the
    // dialogue leaves it.
    void gatewayReplied(const std::string& document, ResponseType type = RESPONSE_CONNECTED)
    {
        attempt().m_aggAuthFlag = "1";
        attempt().m_contentType = CONTENT_TYPE_XML;
        attempt().setResponseType(type);
        attempt().setResponseString(document);
    }

    std::vector<std::string> noticeTexts(MessageType type) const
    {
        std::vector<std::string> out;
        for (const auto& n : m_host.notices) {
            if (n.type == type) out.push_back(n.text);
        }
        return out;
    }

    bool logged(const std::string& needle) const
    {
        for (const auto& entry : entries()) {
            if (entry.text.find(needle) != std::string::npos) return true;
        }
        return false;
    }

    RespHostDouble m_host;
    RecordingAgentClient m_agentClient;
    std::unique_ptr<AgentIfc> m_agent;
    std::unique_ptr<ConnectMgr> m_mgr;
    PreferenceMgr* m_preferences = nullptr;
};

namespace resp_test {

inline std::string document(const std::string& type, const std::string& body,
                            const std::string& rootAttributes = " aggregate-auth-version=\"2\"")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"" + type + "\"" +
           rootAttributes + ">" + body + "</config-auth>";
}

// The stand-in gateway's login form: user name, password and two groups.
inline std::string loginForm(const std::string& extra = "")
{
    return document("auth-request",
                    extra +
                        "<auth id=\"main\"><message>Please enter your username and password.</message>"
                        "<form><input type=\"text\" name=\"username\" label=\"Username:\"></input>"
                        "<input type=\"password\" name=\"password\" label=\"Password:\"></input>"
                        "<select name=\"group_list\" label=\"GROUP:\"><option selected=\"true\">group1</option>"
                        "<option>group2</option></select></form></auth>");
}

inline std::string completeDocument(const std::string& config = "<config client=\"vpn\" type=\"private\">"
                                                                "</config>",
                                    const std::string& auth = "<auth id=\"success\"><message id=\"0\" "
                                                              "param1=\"\" param2=\"\"></message></auth>")
{
    return document("complete", "<session-id>32768</session-id><session-token>TOK@32768</session-token>" + auth +
                                    config);
}

}  // namespace resp_test
