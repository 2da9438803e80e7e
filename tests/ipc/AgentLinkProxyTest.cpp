// The agent's proxy-credential requests over the real IPC thread: which requests ask the
// user and of what kind, requests that come while the user is being asked, stored
// credentials, and an answer whose report races with a new request.
#include "AgentLinkFixture.h"

#include "ipc/CProxyAuthentication.h"
#include "ipc/ProxyIfc.h"
#include "vpnapi/PromptEntry.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

namespace {

using agentlinktest::AgentLinkTest;

class AgentLinkProxyTest : public AgentLinkTest
{
protected:
    struct ProxyRequest
    {
        uint32_t requestId = 1;
        std::string server = "proxy.example";
        const char* scheme = nullptr;  // null: no scheme attribute
        const char* realm = nullptr;   // null: no realm attribute
    };
    // A request of the agent, with the request id its transport would have given it.
    void pushProxyRequest(const ProxyRequest& r)
    {
        long rc = 0;
        CProxyAuthentication request(rc, CIpcResponseInfo::GeneralCallbackCookie());
        ASSERT_EQ(request.SetServerName(r.server), 0);
        if (r.scheme != nullptr) {
            ASSERT_EQ(request.SetScheme(r.scheme), 0);
        }
        if (r.realm != nullptr) {
            ASSERT_EQ(request.SetRealm(r.realm), 0);
        }
        CIpcMessagePtr message = ipctest::serialise(request);
        ASSERT_TRUE(message);
        message->setRequestId(r.requestId);
        ASSERT_TRUE(peer().write(*message));
    }
    // The user's answer to the prompt offered last.
    void answerPrompt(const std::string& user, const std::string& password)
    {
        ConnectPromptInfo prompt = m_client.lastPrompt();
        ASSERT_NE(prompt.getPromptEntry(ProxyIfc::UserTag), nullptr);
        prompt.getPromptEntry(ProxyIfc::UserTag)->setValue(user);
        prompt.getPromptEntry(ProxyIfc::PswdTag)->setValue(password);
        m_agent->sendResponse(prompt);
    }
    // The next answer the agent reads: "<request id> <user> <password>", or "" for none.
    std::string readAnswer()
    {
        CIpcMessagePtr answer = peer().readId(IPC_MESSAGE_ID_PROXY_AUTHENTICATION);
        if (!answer || !answer->isResponse()) return "";
        long rc = 0;
        CProxyAuthentication read(rc, *answer);
        if (rc != 0) return "";
        auto value = [&](long (CProxyAuthentication::*getter)(unsigned char*, unsigned int&) const) {
            std::vector<unsigned char> bytes(1024);
            unsigned int length = static_cast<unsigned int>(bytes.size());
            if ((read.*getter)(bytes.data(), length) != 0) return std::string("?");
            bytes.resize(length);
            return peer().unprotect(bytes);
        };
        return std::to_string(answer->getRequestId()) + " " + value(&CProxyAuthentication::GetEnPrincipal) + " " +
               value(&CProxyAuthentication::GetEnPassword);
    }
};

// The proxy type follows the scheme only when no realm came, and only the exact "NTLM"
// selects NTLM, whose prompt also asks for the domain.
TEST_F(AgentLinkProxyTest, SchemeSelectsNtlmOnlyWhenExactAndWithoutARealm)
{
    const struct
    {
        const char* scheme;
        const char* realm;
        bool ntlm;
    } cases[] = {
        {"NTLM", nullptr, true},  {"ntlm", nullptr, false},   {"NTLM", "corp", false},
        {"Basic", nullptr, false}, {"Negotiate", nullptr, false}, {nullptr, nullptr, false},
    };
    ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
    uint32_t requestId = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheme != nullptr ? c.scheme : "(none)") + (c.realm != nullptr ? " with realm" : ""));
        const size_t prompts = m_client.count("prompt 2");
        pushProxyRequest({requestId++, "proxy.example", c.scheme, c.realm});
        ASSERT_TRUE(m_client.waitFor("prompt 2", prompts + 1));
        EXPECT_EQ(m_client.lastPrompt().getPromptEntry(ProxyIfc::AuthorityTag) != nullptr, c.ntlm);
        answerPrompt("u", "p");
        EXPECT_EQ(readAnswer(), std::to_string(requestId - 1) + " u p");
    }
}

// A request that comes before the user answered the first one waits: the user's answer
// goes to the first, then the user is asked about the second, and that answer goes to it.
TEST_F(AgentLinkProxyTest, SecondRequestBeforeTheAnswerIsAskedInTurn)
{
    ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
    pushProxyRequest({21, "first.example"});
    ASSERT_TRUE(m_client.waitFor("prompt 2"));
    pushProxyRequest({22, "second.example"});
    ASSERT_TRUE(waitLogged("server: second.example"));
    EXPECT_EQ(m_client.count("prompt 2"), 1u);

    answerPrompt("alice", "pw-first");
    EXPECT_EQ(readAnswer(), "21 alice pw-first");
    ASSERT_TRUE(m_client.waitFor("prompt 2", 2));
    answerPrompt("bob", "pw-second");
    EXPECT_EQ(readAnswer(), "22 bob pw-second");
    EXPECT_FALSE(m_client.has("notice 3 Unable to process remote proxy request."));
}

// Credentials the connection manager stored answer a request at once, without a prompt.
TEST_F(AgentLinkProxyTest, StoredCredentialsAnswerAtOnce)
{
    ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
    ProxyIfc stored(PROXY_TYPE_BASIC, false);
    ASSERT_EQ(stored.setProxyUser("carol"), 0);
    ASSERT_EQ(stored.setProxyPswd("pw-stored"), 0);
    m_agent->setProxy(&stored);
    pushProxyRequest({31, "proxy.example"});
    EXPECT_EQ(readAnswer(), "31 carol pw-stored");
    EXPECT_FALSE(m_client.has("prompt"));
}

// The user's answer is taken and the description deleted in one step: a request that the
// IPC thread takes in while the outcome of that answer is still being reported keeps its
// own description, and the user's answer to it goes out.
TEST_F(AgentLinkProxyTest, RequestArrivingWhileAnAnswerIsReportedKeepsItsDescription)
{
    ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
    std::mutex lock;
    std::condition_variable changed;
    bool inNotice = false;
    bool release = false;
    m_client.onNotice = [&](const std::string& text) {
        if (text.rfind("Unable to process remote proxy request.", 0) != 0) return;
        std::unique_lock<std::mutex> guard(lock);
        inNotice = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return release; });
    };
    // An answer without a request: its failure is reported, and held there.
    ConnectPromptInfo unrequested("Connect");
    unrequested.setConnectPromptType(PROXY);
    auto answering = std::async(std::launch::async, [&] { m_agent->sendResponse(unrequested); });
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return inNotice; }));
    }
    pushProxyRequest({41, "proxy.example"});
    const bool prompted = m_client.waitFor("prompt 2");
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    changed.notify_all();
    answering.get();
    ASSERT_TRUE(prompted);

    answerPrompt("dave", "pw-late");
    EXPECT_EQ(readAnswer(), "41 dave pw-late");
    EXPECT_EQ(m_client.count("notice 3 Unable to process remote proxy request."), 1u);
}

}  // namespace
