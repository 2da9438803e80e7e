// The decisions of the IKEv2 relay that stand on their own: which single sign-on refusal a
// client gets where no browser can be used, and which confirm reasons of a gateway
// certificate the user may still accept. The requests and answers themselves are exercised
// against the stand-in agent (tests/integration/AgentRequestIntegrationTest.cpp).
#include "connect/Ikev2AuthRelay.h"

#include <gtest/gtest.h>

#include <string>

TEST(Ikev2AuthRelayTest, OldSystemWinsOverStartBeforeLogonWhichWinsOverTheCommandLine)
{
    const struct
    {
        bool oldSystem, startBeforeLogon, commandLine;
        int code;
        const char* text;
    } cases[] = {
        {true, true, true, 1009, "Single sign-on authentication is not supported on this operating system version."},
        {false, true, true, 1002, "The requested authentication type is not supported during Start Before Logon."},
        {false, false, true, 1003, "The requested authentication type is not supported in Quellaport CLI."},
        {false, false, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::string text;
        int code = 0;
        EXPECT_EQ(Ikev2AuthRelay::singleSignOnRefusal(c.oldSystem, c.startBeforeLogon, c.commandLine, text, code),
                  c.code != 0);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(text, c.text);
    }
}

TEST(Ikev2AuthRelayTest, OnlyRecoverableConfirmReasonsGoToTheUser)
{
    const struct
    {
        unsigned int reasons;
        bool askUser;
    } cases[] = {
        {0x2, true},       // name mismatch
        {0x1, true},       // untrusted source
        {0x80, false},     // malformed
        {0x2 | 0x80, false},
        {0x40000, true},
        {0x200, false},    // none the user may judge
        {0x400 | 0x1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reasons);
        EXPECT_EQ(Ikev2AuthRelay::reasonsAskUser(c.reasons), c.askUser);
    }
}
