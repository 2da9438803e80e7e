// The application-facing facade: construction and teardown, attach and detach bookkeeping,
// forwarding to the API core, preference copies, default callbacks and the non-event model.
#include "ApiTestDoubles.h"

#include "common/LogTestSupport.h"
#include "prefs/PreferenceMgr.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Lines = std::vector<std::string>;

// Test bodies create their clients as locals, so each client is gone before TearDown runs and
// before the fixture's own members are destroyed.
class ClientIfcTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        // The base SetUp has to be called explicitly, because GoogleTest runs only the most
        // derived override. It comes first so that the base's preparation is done before startLog.
        CapturedLogTest::SetUp();
        startLog();
    }


    // As a member it is constructed before SetUp and destroyed after the test body, so it outlives
    // each client created there.
    FakeCoreInstaller m_installer;
};

// Keeps the order and removes every exact match of drop. Comparing the result with the input
// therefore proves absence: the two are equal only if drop never occurred.
Lines without(const Lines& calls, const std::string& drop)
{
    Lines out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out), [&](const auto& c) { return c != drop; });
    return out;
}

TEST_F(ClientIfcTest, ConstructionInitialisesTheCoreThenClearsItsInterfaceMarker)
{
    RecordingClient client;
    // The whole list is compared, so an extra, missing or reordered call fails. The marker is true
    // only around the capability query and is false again when the constructor returns.
    EXPECT_EQ(client.core().calls(), (Lines{"Init", "setStandaloneConnection true", "hasFullCapabilities",
                                            "setStandaloneConnection false"}));
    EXPECT_TRUE(logged("Starting vpnapi version 5.1.0.136"));
}

TEST_F(ClientIfcTest, AttachForwardsWithProbeAndRemembersCapabilities)
{
    RecordingClient client;
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
    Lines calls = client.core().calls();
    // Searched for anywhere in the list rather than at its end, so calls that attach makes
    // afterwards do not matter.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "attach 2 110"), calls.end());
    EXPECT_TRUE(client.isVPNServiceAvailable());
}

TEST_F(ClientIfcTest, SecondAttachDoesNotReachTheCore)
{
    RecordingClient client;
    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    Lines calls = client.core().calls();
    // rfind with position 0 is a prefix test: "attach 2 110" would count whatever its arguments,
    // while "detach" would not. The second attach still returns true, although the core sees just
    // one.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.rfind("attach", 0) == 0; }), 1);
    EXPECT_TRUE(logged("Already attached"));
}

TEST_F(ClientIfcTest, RefusedAttachLeavesTheObjectDetached)
{
    RecordingClient client;
    // The result can only be set once the client exists, since the core is reached through it, and
    // it must be set before attach is called.
    client.core().m_attachResult = false;
    EXPECT_FALSE(client.attach(ClientType_GUI, true, false));
    EXPECT_TRUE(logged("ClientIfcBase::attach failure"));
    client.detach();  // nothing to undo
    Lines calls = client.core().calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "detach"), 0);
}

// Of the three detach calls only the middle one follows a successful attach, so exactly one may
// reach the core.
TEST_F(ClientIfcTest, DetachOnlyOnceAndOnlyWhenAttached)
{
    RecordingClient client;
    client.detach();
    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    client.detach();
    client.detach();
    Lines calls = client.core().calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "detach"), 1);
    EXPECT_FALSE(client.isVPNServiceAvailable());
}

struct ForwardCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and limited to
    // characters GoogleTest accepts there.
    const char* name;
    std::function<void(RecordingClient&)> call;
    // The complete text of the recorded call, arguments included.
    const char* expected;
};

// The one-argument connect must reach the core with reason 2, while an explicit reason such as 5
// passes through as given.
const ForwardCase kForwardCases[] = {
    {"ConnectIsAUserRequest", [](RecordingClient& c) { c.connect("vpn.example"); }, "connect vpn.example 2"},
    {"ConnectWithReason", [](RecordingClient& c) { c.connect("vpn.example", 5); }, "connect vpn.example 5"},
    {"Disconnect", [](RecordingClient& c) { c.disconnect(); }, "disconnect"},
    {"Cancel", [](RecordingClient& c) { c.cancel(); }, "cancel"},
    {"GetStats", [](RecordingClient& c) { c.getStats(); }, "getStats"},
    {"ResetStats", [](RecordingClient& c) { c.resetStats(); }, "resetStats"},
    {"StartStats", [](RecordingClient& c) { c.startStats(); }, "startStats"},
    {"StopStats", [](RecordingClient& c) { c.stopStats(); }, "stopStats"},
    {"ExportStats", [](RecordingClient& c) { c.exportStats("/tmp/s.txt"); }, "exportStats /tmp/s.txt"},
    {"TunnelGroup", [](RecordingClient& c) { c.setNewTunnelGroup("staff"); }, "setNewTunnelGroup staff"},
    {"IsConnected", [](RecordingClient& c) { c.isConnected(false); }, "isConnected loud"},
    {"BannerResponse", [](RecordingClient& c) { c.setBannerResponse(true); }, "setBannerResponse true"},
    {"ReminderResponse", [](RecordingClient& c) { c.setPreConnectReminderResponse(); },
     "setPreConnectReminderResponse"},
    {"CertBlockedResponse", [](RecordingClient& c) { c.setCertBlockedResponse(false); },
     "setCertBlockedResponse false"},
    {"CertWarningResponse", [](RecordingClient& c) { c.setCertWarningResponse(true, false); },
     "setCertWarningResponse true false"},
};

// Does not derive from CapturedLogTest, so the log checks used elsewhere are not available to
// these cases.
class ClientIfcForwardTest : public ::testing::TestWithParam<ForwardCase>
{
protected:
    FakeCoreInstaller m_installer;
};

TEST_P(ClientIfcForwardTest, ForwardsToTheCoreUnchanged)
{
    RecordingClient client;
    GetParam().call(client);
    // Construction has already recorded calls, so only the last entry is compared; the request
    // must be the final thing the core sees. The client is never attached here, so forwarding must
    // not depend on it.
    EXPECT_EQ(client.core().calls().back(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Requests, ClientIfcForwardTest, ::testing::ValuesIn(kForwardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientIfcTest, QueriesAnswerTheCoresValues)
{
    RecordingClient client;
    // Two flags are set together, so the query has to test a single bit: comparing the whole mode
    // with OM_FIPS would give false.
    client.core().m_mode = OM_CLI | OM_FIPS;
    EXPECT_TRUE(client.isOperatingMode(OM_FIPS));
    EXPECT_FALSE(client.isOperatingMode(OM_GUI));
    EXPECT_EQ(client.getHostNames(), (std::list<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(client.getDefaultHostName(), "a.example");
    EXPECT_EQ(client.getConnectHost(), "c.example");
    client.setLastVpnError(VPNERR_CLIENT_CERT_EXPIRED);
    EXPECT_EQ(client.getLastVpnError(), VPNERR_CLIENT_CERT_EXPIRED);
}

TEST_F(ClientIfcTest, PreferencesAreHandedOutAsACopyAndSavedBack)
{
    RecordingClient client;
    std::shared_ptr<PreferenceInfo> copy = client.getPreferences();
    ASSERT_NE(copy, nullptr);
    PreferenceInfo* held = client.core().getHeldPreferences();
    ASSERT_NE(held, nullptr);
    // Different addresses rule out an alias of the core's set, and equal counts rule out an empty
    // copy.
    EXPECT_NE(copy.get(), held);
    EXPECT_EQ(copy->countPreferences(), held->countPreferences());
    EXPECT_EQ(client.getPreferencesCount(), held->countPreferences());

    // The core's result must come back to the caller, and the same copy can be saved again after a
    // failure.
    client.core().m_saveResult = false;
    EXPECT_FALSE(client.savePreferences(copy));
    client.core().m_saveResult = true;
    EXPECT_TRUE(client.savePreferences(copy));
    EXPECT_EQ(client.core().calls().back(), "savePreferences");
}

TEST_F(ClientIfcTest, SavingANullSetFails)
{
    RecordingClient client;
    EXPECT_FALSE(client.savePreferences(nullptr));
    EXPECT_TRUE(logged("Null preference info parameter"));
    EXPECT_EQ(without(client.core().calls(), "savePreferences"), client.core().calls());
}

TEST_F(ClientIfcTest, SavingWithoutAHeldSetBuildsOneToCopyInto)
{
    RecordingClient client;
    // This set was not obtained through the client, so getPreferences has not been called before
    // the save.
    auto own = std::shared_ptr<PreferenceInfo>(PreferenceInfoBase::createDefaultPreferenceInfo());
    EXPECT_TRUE(client.savePreferences(own));
    Lines calls = client.core().calls();
    // Stops the test before the index below can wrap: the size is unsigned, so 1 - 2 would be a
    // huge number.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "getPreferences");
    EXPECT_EQ(client.core().getHeldPreferences()->countPreferences(), own->countPreferences());
}

// Each application object holds the preference manager that the API core created, for
// its life; with one in place nothing is logged about it.
TEST_F(ClientIfcTest, EachObjectHoldsThePreferenceManagerForItsLife)
{
    PreferenceMgr* created = nullptr;  // as the API core's Init creates it
    ASSERT_EQ(PreferenceMgr::createSingletonInstance(created, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}), 0);
    // Drops what creating the manager logged, so the counts below cover the two clients alone.
    m_store->Clear();
    {
        RecordingClient first;
        RecordingClient second;
        // One acquisition belongs to the creator and one to each client: 1 + 2 = 3.
        EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 3u);
    }
    // Locals are destroyed in reverse order: second goes first and leaves 2, then first leaves 1,
    // the creator's own.
    EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 1u);
    EXPECT_FALSE(logged("Preference Manager instance has not been created as required."));
    // Acquisitions still held when an object goes (here the creator's and the other
    // object's) are reported as a leak.
    EXPECT_EQ(countLogged("PreferenceMgr instance leak, acquisition count is 2"), 1u);
    EXPECT_EQ(countLogged("PreferenceMgr instance leak, acquisition count is 1"), 1u);
    // Gives up the last acquisition, so the client built next finds no manager.
    EXPECT_EQ(created->releaseInstance(), 0);

    // Without this the leak messages from the first half would still be there and fail the final
    // check.
    m_store->Clear();
    { RecordingClient client; }
    EXPECT_EQ(countLogged("Preference Manager instance has not been created as required."), 1u);
    EXPECT_FALSE(logged("PreferenceMgr instance leak"));
}

TEST_F(ClientIfcTest, TransmigrationReplacesTheCoreWithAnUnattachedOne)
{
    RecordingClient client;
    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    FakeClientIfcInternal::last()->owner().ClientIfcTransmigration();
    // Fetched again because the earlier core has been replaced.
    FakeClientIfcInternal* after = FakeClientIfcInternal::last();
    ASSERT_NE(after, nullptr);
    // A fresh core: initialised, never attached.
    EXPECT_EQ(after->calls(), (Lines{"Init"}));
    EXPECT_FALSE(client.isVPNServiceAvailable());
}

// An application that keeps every default callback.
class DefaultsClient : public ClientIfc
{
public:
    using ClientIfc::ExitNoticeCB;

protected:
    // These overrides log nothing, so a "User did not implement" message can come only from a
    // callback left at its default. The using declaration above makes ExitNoticeCB callable from
    // outside the class.
    void StatsCB(VPNStats&) override {}
    void StateCB(VPNState, VPNSubState, std::string) override {}
    void BannerCB(const std::string&) override {}
    void NoticeCB(const std::string&, MessageType, bool) override {}
    void ServiceReadyCB() override {}
    void UserPromptCB(ConnectPromptInfo&) override {}
    void CertBlockedCB(const std::string&) override {}
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override {}
};

TEST_F(ClientIfcTest, DefaultCallbacksLogAndTheNonEventModelDeliversAtOnce)
{
    DefaultsClient client;
    // This class offers no accessor for its core, so the test takes the most recently created one,
    // which is right only while no other client is built in between.
    FakeClientIfcInternal* core = FakeClientIfcInternal::last();
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    core->queue().setWMHint(MINIMIZE, WMHR_API);
    core->queue().setActiveHost("h");
    core->queue().setPreConnectReminder("r");
    EXPECT_FALSE(core->queue().isEventAvailable());  // delivered on this thread already
    EXPECT_TRUE(logged("User did not implement WMHintCB."));
    EXPECT_TRUE(logged("User did not implement deliverWebLaunchHostCB."));
    EXPECT_TRUE(logged("User did not implement PreConnectReminderCB."));
}

TEST_F(ClientIfcTest, NonEventModelDeliversOnTheProducingThread)
{
    RecordingClient client(false);
    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    // Discards deliveries made so far, so the exact comparison below sees the banner alone.
    client.clearDelivered();
    std::thread::id producerId;
    std::thread producer([&] {
        producerId = std::this_thread::get_id();
        client.queue().setBanner("now");
        // Delivered before setBanner returned.
        EXPECT_EQ(client.delivered(), (Lines{"Banner:now"}));
    });
    // The join also makes producerId and the recorded thread ids safe to read from this thread.
    producer.join();
    ASSERT_EQ(client.callbackThreads.size(), 1u);
    EXPECT_EQ(client.callbackThreads[0], producerId);
}

TEST(ClientIfcDeathTest, DefaultExitNoticeEndsTheProcessWithItsCode)
{
    // In this style the child process runs the test binary again instead of continuing from a
    // fork. The installer and client are therefore created inside the statement, the installer
    // first so that it is in place when the client is built.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakeCoreInstaller installer;
            DefaultsClient client;
            client.ExitNoticeCB("agent exiting", 7);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
