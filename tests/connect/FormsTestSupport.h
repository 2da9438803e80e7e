// Fixture of the form, remembered-answer and answer tests: a ConnectMgr built over a
// recording stand-in for the API core (RecordingConnectHost) and an agent link that is never connected, with the
// log captured, a private storage path and installation folder, user preferences in
// memory and the local policy singleton that the remembered answers read. The manager's
// methods run directly on the test's thread.
#pragma once

#include "RecordingConnectHost.h"
#include "common/LogTestSupport.h"
#include "connect/ConnectMgr.h"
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

class ConnectMgrFormsFixture : public PrefsFileTest
{
protected:
    void SetUp() override
    {
        PrefsFileTest::SetUp();
        m_host.eventModel = false;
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
    std::vector<RecordingConnectHost::Notice> noticesOfType(MessageType type) const
    {
        std::vector<RecordingConnectHost::Notice> out;
        for (const auto& n : m_host.notices()) {
            if (n.type == type) out.push_back(n);
        }
        return out;
    }

    RecordingConnectHost m_host;
    RecordingAgentClient m_agentClient;
    std::unique_ptr<AgentIfc> m_agent;
    std::unique_ptr<ConnectMgr> m_mgr;
    XmlLocalQPPolMgr* m_policy = nullptr;
    ConnectPromptInfo m_prompt{""};
};
