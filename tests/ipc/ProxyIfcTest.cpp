// The proxy description: credentials kept only as cipher forms, copies that can still read
// them, the credential prompt per proxy type and the answers read back from it.
#include "crypt/CSingletonObfuscationMgr.h"
#include "ipc/CStartParameters.h"
#include "ipc/ProxyIfc.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

namespace {

class ProxyIfcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with half of
        // this setup.
        ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(m_manager, nullptr, 0, false), 0);
        unsigned int keyRef = 0;  // the key that the key exchange with the agent sets up
        ASSERT_EQ(m_manager->GenerateSymmetricKey(keyRef), 0);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when the pointer can still be null. An instance
        // left unreleased could carry over into later tests of the same process, one of which
        // expects no manager.
        if (m_manager != nullptr) m_manager->releaseInstance();
    }

    static std::string plain(const ProxyIfc::UnprotectedCredential& credential)
    {
        // The length is passed along so that the comparison covers the whole credential and does
        // not stop at a NUL inside it.
        return std::string(credential.c_str(), credential.length());
    }
    static std::list<std::string> names(const ConnectPromptInfo& prompt)
    {
        // The names keep the prompt's order, so comparing the returned list checks the order of
        // the entries as well as their presence.
        std::list<std::string> out;
        prompt.getListPromptNames(out);
        return out;
    }

    CSingletonObfuscationMgr* m_manager = nullptr;
};

TEST_F(ProxyIfcTest, CredentialsAreKeptEncryptedAndReadBackByCopies)
{
    // The second argument comes back as m_agentRequest, and setConnectPromptInfo hands it on to
    // the prompt, where isAgentRequest reports it.
    ProxyIfc proxy(PROXY_TYPE_NTLM, true);
    ASSERT_TRUE(proxy.hasDataCrypt());
    ASSERT_EQ(proxy.setProxyUser("alice"), 0);
    ASSERT_EQ(proxy.setProxyPswd("s3cret"), 0);
    ASSERT_EQ(proxy.setProxyAuthority("CORP"), 0);

    const unsigned char* cipher = proxy.getEncryptedProxyPswd();
    ASSERT_NE(cipher, nullptr);
    // The cipher form is binary and may contain zero bytes, so the string is built from pointer
    // and length. Searching it as a C string could stop early and miss the password.
    const std::string cipherText(reinterpret_cast<const char*>(cipher), proxy.getEncryptedProxyPswdLength());
    EXPECT_EQ(cipherText.find("s3cret"), std::string::npos);

    // Reading the credentials through the copy shows that it received the cipher forms together
    // with the means to decrypt them.
    ProxyIfc copy(proxy);
    EXPECT_EQ(plain(copy.getProxyUser()), "alice");
    EXPECT_EQ(plain(copy.getProxyPswd()), "s3cret");
    // NTLM puts the authority and one backslash before the user: CORP and alice give CORP\alice.
    EXPECT_EQ(plain(copy.getProxyQualifiedUser()), "CORP\\alice");
    EXPECT_TRUE(copy.m_agentRequest);

    ProxyIfc::UnprotectedCredential decrypted;
    // This static call needs no proxy object, just the length and the bytes.
    ASSERT_EQ(ProxyIfc::getUnencryptedProxyString(proxy.getEncryptedProxyPswdLength(), cipher, decrypted), 0);
    EXPECT_EQ(plain(decrypted), "s3cret");
    // A length of 0 is refused even though the pointer is valid.
    EXPECT_EQ(ProxyIfc::getUnencryptedProxyString(0, cipher, decrypted), GLOBAL_ERROR_BAD_PARAMETER);
}

TEST_F(ProxyIfcTest, StartParametersGiveTheProxyWithCipherFormsBeforePlainOnes)
{
    // This proxy serves to produce cipher bytes. The start parameters take credentials that are
    // already encrypted, and the proxy under test must be able to decrypt them.
    ProxyIfc source(PROXY_TYPE_NTLM, false);
    ASSERT_EQ(source.setProxyUser("cipher-user"), 0);
    ASSERT_EQ(source.setProxyPswd("cipher-pass"), 0);
    // Starting at -1 makes the check below prove that the constructor wrote its status.
    long rc = -1;
    CStartParameters params(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(params.SetProxyHost("proxy.test"), 0);
    ASSERT_EQ(params.SetProxyPort("3128"), 0);
    ASSERT_EQ(params.SetProxyRealm("Corp"), 0);
    ASSERT_EQ(params.SetProxyType(PROXY_TYPE_NTLM), 0);
    // The setter takes an unsigned short, so the cipher length must stay within 65535 to survive
    // the cast.
    ASSERT_EQ(params.SetProxyEnUser(static_cast<unsigned short>(source.getEncryptedProxyUserLength()),
                                    source.getEncryptedProxyUser()),
              0);
    ASSERT_EQ(params.SetProxyEnPswd(static_cast<unsigned short>(source.getEncryptedProxyPswdLength()),
                                    source.getEncryptedProxyPswd()),
              0);
    // The three credentials now cover three cases: the user has both forms, the password has just
    // a cipher form and the authority just a plain one.
    ASSERT_EQ(params.SetProxyUser("plain-user"), 0);
    ASSERT_EQ(params.SetProxyAuthority("PLAINDOM"), 0);

    // Starting as Basic makes the later NTLM check prove that the type came from the parameters.
    ProxyIfc proxy(PROXY_TYPE_BASIC, false);
    EXPECT_EQ(proxy.transferFromStartParams(params), 0);
    EXPECT_EQ(proxy.m_host, "proxy.test");
    EXPECT_EQ(proxy.m_port, "3128");
    EXPECT_EQ(proxy.m_realm, "Corp");
    EXPECT_EQ(proxy.m_message, ProxyIfc::DefaultMessage) << "no message attribute keeps the default";
    EXPECT_EQ(proxy.m_proxyType, PROXY_TYPE_NTLM);
    EXPECT_EQ(plain(proxy.getProxyUser()), "cipher-user") << "the cipher form wins over the plain one";
    EXPECT_EQ(plain(proxy.getProxyPswd()), "cipher-pass");
    EXPECT_EQ(plain(proxy.getProxyAuthority()), "PLAINDOM") << "a plain attribute fills what is left";

    // Without a proxy host nothing changes.
    CStartParameters empty(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(empty.SetProxyRealm("Other"), 0);
    ProxyIfc untouched(PROXY_TYPE_NTLM, false);
    untouched.m_realm = "kept";
    EXPECT_EQ(untouched.transferFromStartParams(empty), 0);
    EXPECT_EQ(untouched.m_realm, "kept");
    EXPECT_EQ(untouched.m_proxyType, PROXY_TYPE_NTLM);

    // A host without a type attribute gives type 0 (Basic).
    CStartParameters bare(rc);
    // The same proxy is reused while it still holds NTLM and the realm "kept", so both resets are
    // visible.
    ASSERT_EQ(bare.SetProxyHost("p2.test"), 0);
    EXPECT_EQ(untouched.transferFromStartParams(bare), 0);
    EXPECT_EQ(untouched.m_proxyType, PROXY_TYPE_BASIC);
    EXPECT_EQ(untouched.m_realm, "") << "the realm is set even when empty";
    // With no port set the host stands alone, without a colon.
    EXPECT_EQ(untouched.getProxyHostData(), "p2.test");
}

TEST_F(ProxyIfcTest, ACredentialNeverSetReadsEmptyButHasACipherForm)
{
    ProxyIfc proxy(PROXY_TYPE_BASIC, false);
    EXPECT_EQ(plain(proxy.getProxyAuthority()), "");
    EXPECT_EQ(proxy.getEncryptedProxyAuthorityLength(), 0u);
    // Asking for the cipher form creates it: the length is 0 before this call and above 0 after
    // it. Code that passes both on has to fetch the pointer first, otherwise it hands over a
    // length of 0, which getUnencryptedProxyString refuses.
    const unsigned char* cipher = proxy.getEncryptedProxyAuthority();
    ASSERT_NE(cipher, nullptr);
    EXPECT_GT(proxy.getEncryptedProxyAuthorityLength(), 0u);
    EXPECT_EQ(plain(proxy.getProxyAuthority()), "");
    // Basic never qualifies the user with the authority.
    ASSERT_EQ(proxy.setProxyAuthority("CORP"), 0);
    ASSERT_EQ(proxy.setProxyUser("bob"), 0);
    EXPECT_EQ(plain(proxy.getProxyQualifiedUser()), "bob");
}

TEST_F(ProxyIfcTest, PromptEntriesFollowTheProxyType)
{
    // NTLM asks for the authority after the four Basic entries, and a direct connection asks for
    // nothing.
    const struct
    {
        ProxyType type;
        std::list<std::string> entries;
    } cases[] = {
        {PROXY_TYPE_BASIC, {"proxyhostdata", "proxyrealm", "proxyuser", "proxypswd"}},
        {PROXY_TYPE_NTLM, {"proxyhostdata", "proxyrealm", "proxyuser", "proxypswd", "proxyauthority"}},
        {PROXY_TYPE_DIRECT, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ProxyIfc proxy(c.type, true);
        // Host, port and realm are plain fields, while the credentials go through setters that
        // encrypt and can fail, hence the checked results.
        proxy.m_host = "proxy.example";
        proxy.m_port = "8080";
        proxy.m_realm = "corp";
        ASSERT_EQ(proxy.setProxyUser("alice"), 0);
        ASSERT_EQ(proxy.setProxyPswd("stored-pw"), 0);
        ConnectPromptInfo prompt("Connect");
        proxy.setConnectPromptInfo(prompt);
        EXPECT_EQ(names(prompt), c.entries);
        // These three checks hold for the direct type too: the prompt is marked as a proxy prompt
        // even when it gets no entries.
        EXPECT_EQ(prompt.getConnectPromptType(), PROXY);
        EXPECT_TRUE(prompt.isAgentRequest());
        EXPECT_EQ(prompt.getMessage(), ProxyIfc::DefaultMessage);
        if (!c.entries.empty()) {
            EXPECT_EQ(prompt.getPromptEntry("proxyhostdata")->getPromptLabel(), "Proxy Server:   proxy.example:8080");
            EXPECT_EQ(prompt.getPromptEntry("proxyrealm")->getPromptLabel(), "Proxy Realm:    corp");
            EXPECT_EQ(prompt.getPromptEntry("proxyuser")->getValue(), "alice");
            EXPECT_EQ(prompt.getPromptEntry("proxypswd")->getPromptType(), Prompt_Password);
            // The copy handed to the application never carries the stored password.
            EXPECT_EQ(prompt.getPromptEntry("proxypswd")->getValue(), "");
            EXPECT_EQ(prompt.getPromptEntry("proxypswd")->getTrueValue(), "");
        }
    }
}

TEST_F(ProxyIfcTest, WithoutHostOrRealmThePromptAsksForCredentialsOnly)
{
    // With no host the first entry stays but its label becomes a general heading, and with no
    // realm the realm entry is left out.
    ProxyIfc proxy(PROXY_TYPE_BASIC, false);
    proxy.setProxyMessage("");  // an empty text keeps the default
    ConnectPromptInfo prompt("Connect");
    // A message already on the prompt survives setConnectPromptInfo. The default text goes in when
    // the prompt has none, as in the test before.
    prompt.setMessage("The proxy refused the credentials.");
    proxy.setConnectPromptInfo(prompt);
    EXPECT_EQ(names(prompt), (std::list<std::string>{"proxyhostdata", "proxyuser", "proxypswd"}));
    EXPECT_EQ(prompt.getPromptEntry("proxyhostdata")->getPromptLabel(), "Proxy Credentials");
    EXPECT_EQ(prompt.getMessage(), "The proxy refused the credentials.");
}

TEST_F(ProxyIfcTest, AnswersAreStoredEncryptedFromThePrompt)
{
    ProxyIfc proxy(PROXY_TYPE_NTLM, true);
    ConnectPromptInfo prompt("Connect");
    // This call creates the entries that the lines below fill in, so it has to come before any
    // answer is set.
    proxy.setConnectPromptInfo(prompt);
    prompt.getPromptEntry("proxyuser")->setValue("carol");
    prompt.getPromptEntry("proxypswd")->setValue("pa55");
    prompt.getPromptEntry("proxyauthority")->setValue("EAST");
    proxy.transferFromConnectPromptInfo(prompt);
    EXPECT_EQ(plain(proxy.getProxyUser()), "carol");
    EXPECT_EQ(plain(proxy.getProxyPswd()), "pa55");
    EXPECT_EQ(plain(proxy.getProxyQualifiedUser()), "EAST\\carol");
}

TEST_F(ProxyIfcTest, AnUntouchedPasswordEntryKeepsTheStoredPassword)
{
    // The prompt never shows the stored password: its entry comes back empty unless typed.
    const struct
    {
        const char* what;
        const char* user;      // typed into the user entry (the prompt shows "alice")
        const char* password;  // typed into the password entry; null: left alone
        const char* storedPassword;
    } cases[] = {
        {"resubmitted untouched", nullptr, nullptr, "stored-pw"},
        {"a new password typed", nullptr, "typed-pw", "typed-pw"},
        {"another user without a password", "bob", nullptr, ""},
        {"another user with a password", "bob", "bobs-pw", "bobs-pw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProxyIfc proxy(PROXY_TYPE_BASIC, false);
        ASSERT_EQ(proxy.setProxyUser("alice"), 0);
        ASSERT_EQ(proxy.setProxyPswd("stored-pw"), 0);
        ConnectPromptInfo prompt("Connect");
        proxy.setConnectPromptInfo(prompt);
        // Without a typed user the entry still holds the "alice" that the prompt was given, so the
        // answer matches the stored user.
        if (c.user != nullptr) prompt.getPromptEntry("proxyuser")->setValue(c.user);
        if (c.password != nullptr) prompt.getPromptEntry("proxypswd")->setValue(c.password);
        // An empty password is judged by the user that comes with it. For alice, the stored user,
        // "stored-pw" stays; for bob it is cleared, so alice's password is not kept under bob's
        // name. A typed password replaces the stored one in both cases.
        proxy.transferFromConnectPromptInfo(prompt);
        EXPECT_EQ(plain(proxy.getProxyUser()), c.user != nullptr ? c.user : "alice");
        EXPECT_EQ(plain(proxy.getProxyPswd()), c.storedPassword);
    }
}

// A plain TEST in a suite of its own does not run the fixture's SetUp, so no manager or key is
// created for it.
TEST(ProxyIfcWithoutKeysTest, WithoutTheObfuscationManagerStoringFailsWithAStatus)
{
    ProxyIfc proxy(PROXY_TYPE_BASIC, false);
    EXPECT_FALSE(proxy.hasDataCrypt());
    // Never success while nothing is stored.
    EXPECT_NE(proxy.setProxyUser("alice"), 0);
    EXPECT_NE(proxy.setProxyPswd("pw"), 0);
    EXPECT_EQ(proxy.getProxyUser().length(), 0u);
    // Here the cipher form is null, whereas with a key even a credential that was not set yields
    // one.
    EXPECT_EQ(proxy.getEncryptedProxyUser(), nullptr);
}

}  // namespace
