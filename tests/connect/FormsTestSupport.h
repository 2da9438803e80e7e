// Fixture of the form, remembered-answer and answer tests: a ConnectMgr built over a
// recording stand-in for the API core and an agent link that is never connected, with the
// log captured, a private storage path and installation folder, user preferences in
// memory and the local policy singleton that the remembered answers read. The manager's
// methods run directly on the test's thread.
#pragma once

#include "common/LogTestSupport.h"
#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "connect/ConnectMgr.h"
#include "connect/IConnectMgrHost.h"
#include "gateway/XmlIfcMgr.h"
#include "ipc/AgentIfc.h"
#include "ipc/RecordingAgentClient.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/PrefsFileTestSupport.h"
#include "prefs/UserPreferences.h"
#include "prefs/XmlLocalQPPolMgr.h"
#include "prefs/XmlParser.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

struct FormsNotice
{
    std::string text;
    MessageType type;
};

// The API core as the connection manager sees it: notices and operating modes are
// recorded, everything else answers with fixed values.
class FormsHostDouble : public IConnectMgrHost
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
    void setState(VPNState, VPNState, VPNSubState, bool, bool) override {}
    VPNState getCurrentState() override { return DISCONNECTED; }
    NETENV_STATE getCurrentNetEnvState() override { return NETENV_ACCESSIBLE; }
    bool isOperatingMode(OperatingMode mode) override { return (modes & mode) != 0; }
    void setOperatingMode(OperatingMode mode) override { modes |= mode; }
    bool isUsingEventModel() override { return false; }
    bool isStandaloneConnection() override { return false; }
    bool suppressConnectionErrorPopups() override { return suppressPopups; }
    long setUserPrompt(ConnectPromptInfo&) override { return 0; }
    ConnectPromptInfo getConnectPromptInfo() override { return ConnectPromptInfo(""); }
    void resetConnectPromptPasswordData() override {}
    void sendSSoLogoutPrompt(ConnectPromptInfo&) override {}
    void setProxyAuthPrompts(ProxyIfc*, const std::string&) override {}
    void setBanner(const std::string&) override {}
    void setCertWarning(const std::string&, const std::list<std::string>&, bool) override {}
    void setCertBlocked(const std::string&) override {}
    bool getUserResponse() override { return false; }
    bool isUserResponseSet() override { return false; }
    bool getCertImportResponse() override { return false; }
    void clearUserSetResponseFlag() override {}
    void deliverActiveHost(const std::string&, ConnectProtocolType, bool) override {}
    std::vector<std::string> getAHSHostList() override { return {}; }
    std::string getCaptivePortalDetectedMsg() override { return {}; }
    std::shared_ptr<ProfileMgr> getProfileMgr() override { return nullptr; }
    std::shared_ptr<UserPreferences> getUserPreferences() override { return preferences; }

    std::vector<FormsNotice> notices;
    uint32_t modes = 0;
    bool suppressPopups = false;
    std::shared_ptr<UserPreferences> preferences;
};

class ConnectMgrFormsFixture : public PrefsFileTest
{
protected:
    void SetUp() override
    {
        PrefsFileTest::SetUp();
        m_host.preferences = std::make_shared<UserPreferences>(UserPreferenceScope, std::vector<bool>(6, false), "");
        m_agent = std::make_unique<AgentIfc>(&m_agentClient);
        m_mgr = std::make_unique<ConnectMgr>(m_host, *m_agent);
    }
    void TearDown() override
    {
        m_mgr.reset();
        m_agent.reset();
        m_host.preferences.reset();
        if (m_policy != nullptr) {
            m_policy->releaseInstance();
            m_policy = nullptr;
        }
        PrefsFileTest::TearDown();
    }

    // The local policy with the given preference-caching restriction text.
    void setCachingRestriction(const std::string& restriction)
    {
        ASSERT_EQ(m_policy, nullptr);
        ASSERT_EQ(XmlLocalQPPolMgr::createSingletonInstance(m_policy), 0);
        const std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<QuellaportLocalPolicy qpversion=\"5.1.0.136\">\n"
            "<RestrictPreferenceCaching>" + restriction + "</RestrictPreferenceCaching>\n"
            "</QuellaportLocalPolicy>\n";
        XmlParser parser(m_policy);
        ASSERT_EQ(parser.parseXml(text), 0);
    }

    // Builds the prompt from a form given as XML text.
    bool buildForm(const std::string& xml)
    {
        XmlIfcMgr form;
        EXPECT_EQ(m_mgr->processXml(form, xml), 0);
        return m_mgr->setPromptAttributes(form, m_prompt);
    }

    std::vector<std::string> entryNames() const
    {
        std::vector<std::string> out;
        for (const PromptEntry* entry : m_prompt.getListPromptEntry()) out.push_back(entry->getPromptName());
        return out;
    }
    std::vector<FormsNotice> noticesOfType(MessageType type) const
    {
        std::vector<FormsNotice> out;
        for (const auto& n : m_host.notices) {
            if (n.type == type) out.push_back(n);
        }
        return out;
    }

    FormsHostDouble m_host;
    RecordingAgentClient m_agentClient;
    std::unique_ptr<AgentIfc> m_agent;
    std::unique_ptr<ConnectMgr> m_mgr;
    XmlLocalQPPolMgr* m_policy = nullptr;
    ConnectPromptInfo m_prompt{""};
};
