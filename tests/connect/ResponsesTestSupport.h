// Fixture of the response-processing, document, answer/cancellation and after-authentication
// tests: a ConnectMgr over the recording stand-in for the API core and an agent link that is
// never connected (so every agent send fails), with the log captured and the preference
// manager loaded over a private storage path and installation folder. The manager's
// methods run directly on the test's thread.
#pragma once

#include "RecordingConnectHost.h"
#include "common/LogTestSupport.h"
#include "connect/ConnectMgr.h"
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

class ConnectMgrResponsesFixture : public prefmgr_test::PreferenceMgrTest
{
protected:
    void SetUp() override
    {
        PreferenceMgrTest::SetUp();
        if (HasFatalFailure()) {
            return;  // no folders: nothing may be written
        }
        // The non-event model; every yes/no question is answered "yes" as it is asked.
        m_host.eventModel = false;
        m_host.answerQuestions = true;
        m_host.response = true;
        m_host.captivePortalText = "captive portal text";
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

    std::vector<std::string> noticeTexts(MessageType type) const { return m_host.noticeTexts(type); }

    bool logged(const std::string& needle) const
    {
        for (const auto& entry : entries()) {
            if (entry.text.find(needle) != std::string::npos) return true;
        }
        return false;
    }

    RecordingConnectHost m_host;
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
