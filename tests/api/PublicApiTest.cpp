// An application's view of the API: this file includes nothing but the public headers
// (the build also compiles it with only include/ on the include path), derives from
// ClientIfc and implements the callbacks an application must implement.
#include "vpnapi/ClientIfc.h"
#include "vpnapi/PreferenceInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

namespace {

class MinimalApp : public ClientIfc
{
public:
    int callbacks = 0;

protected:
    void StatsCB(VPNStats&) override { ++callbacks; }
    void StateCB(VPNState, VPNSubState, std::string) override { ++callbacks; }
    void BannerCB(const std::string&) override { setBannerResponse(true); }
    void NoticeCB(const std::string&, MessageType, bool) override { ++callbacks; }
    void ServiceReadyCB() override { ++callbacks; }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        for (PromptEntry* entry : prompt.getListPromptEntry()) {
            if (entry->getPromptType() == Prompt_Password) entry->setValue("secret");
        }
        UserSubmit();
    }
    void CertBlockedCB(const std::string&) override { setCertBlockedResponse(false); }
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override
    {
        setCertWarningResponse(false, false);
    }
    // Event model: drain on the application's own thread.
    void EventAvailable() override { ++callbacks; }
};

// The library's internal surface is not reachable through the application's class.
static_assert(!std::is_convertible_v<MinimalApp*, ClientIfcBase*>);
static_assert(std::is_abstract_v<ClientIfc>);

TEST(PublicApiTest, ApplicationClassBuildsAgainstPublicHeadersAlone)
{
    // No API core is installed in this test: requests are refused, queries are empty.
    MinimalApp app;
    EXPECT_FALSE(app.attach(ClientType_CLI, true, true));
    EXPECT_FALSE(app.isVPNServiceAvailable());
    EXPECT_TRUE(app.getHostNames().empty());
    EXPECT_EQ(app.getDefaultHostName(), "");
    EXPECT_FALSE(app.connect("vpn.example.com"));
    EXPECT_EQ(app.getPreferences(), nullptr);
    EXPECT_EQ(app.getPreferencesCount(), 0u);
    app.ProcessEvents();
    app.detach();
    EXPECT_EQ(app.callbacks, 0);
}

// Every type the public class hands out is complete for the application: a preference set
// can be built, read and destroyed with the public headers alone.
TEST(PublicApiTest, PreferenceSetIsUsableThroughPublicHeaders)
{
    std::unique_ptr<PreferenceInfo> defaults(PreferenceInfo::createDefaultPreferenceInfo());
    ASSERT_NE(defaults, nullptr);
    EXPECT_GT(defaults->countPreferences(), 0u);
    for (Preference* preference : defaults->getListPreferences()) {
        ASSERT_NE(preference, nullptr);
        EXPECT_FALSE(Preference::getPreferenceNameFromId(preference->getPreferenceId()).empty());
    }
    PreferenceInfo copy(*defaults);
    EXPECT_EQ(copy.countPreferences(), defaults->countPreferences());
}

}  // namespace
