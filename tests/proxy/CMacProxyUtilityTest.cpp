// The system's proxy settings from the environment: which variables count, the proxy URL
// grammar, the strings handed to the discovery, no PAC, and credentials that only go
// encrypted into a proxy description.
#include "common/LogTestSupport.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "ipc/ProxyIfc.h"
#include "proxy/CMacProxyUtility.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

CProxyEnvironmentReader environment(std::map<std::string, std::string> values)
{
    return CProxyEnvironmentReader([values](const std::string& name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    });
}

struct UrlCase
{
    const char* text;
    long rc;
    const char* host;
    uint16_t port;
    const char* user;
    const char* password;
};

TEST(CMacProxyUtilityTest, ProxyUrlGrammar)
{
    const UrlCase cases[] = {
        {"http://10.0.0.5:3128", 0, "10.0.0.5", 3128, nullptr, nullptr},
        {"10.0.0.5:3128", 0, "10.0.0.5", 3128, nullptr, nullptr},
        {"proxy.corp", 0, "proxy.corp", 80, nullptr, nullptr},
        // TLS to the proxy is refused (with a warning), never spoken to in plain HTTP.
        {"https://proxy.corp/", MACPROXYUTILITY_ERROR_NO_PROXY_STRING, "", 0, nullptr, nullptr},
        {"HTTPS://proxy.corp:3129", MACPROXYUTILITY_ERROR_NO_PROXY_STRING, "", 0, nullptr, nullptr},
        {"HTTP://proxy.corp:8080/path?q", 0, "proxy.corp", 8080, nullptr, nullptr},
        {"http://[2001:db8::1]:3128", 0, "2001:db8::1", 3128, nullptr, nullptr},
        {"http://user:p%40ss@proxy.corp:8080", 0, "proxy.corp", 8080, "user", "p@ss"},
        {"http://user@proxy.corp:8080", 0, "proxy.corp", 8080, "user", ""},
        {"  http://proxy.corp:1  ", 0, "proxy.corp", 1, nullptr, nullptr},
        {"socks5://proxy.corp:1080", MACPROXYUTILITY_ERROR_NO_PROXY_STRING, "", 0, nullptr, nullptr},
        {"http://:8080", MACPROXYUTILITY_ERROR_NO_PROXY_STRING, "", 0, nullptr, nullptr},
        {"http://user:pw@", MACPROXYUTILITY_ERROR_NO_PROXY_STRING, "", 0, nullptr, nullptr},
        {"http://[2001:db8::1", MACPROXYUTILITY_ERROR_NO_PROXY_STRING, "", 0, nullptr, nullptr},
        {"http://[notv6]:1", MACPROXYUTILITY_ERROR_NO_PROXY_STRING, "", 0, nullptr, nullptr},
        {"http://proxy.corp:0", MACPROXYUTILITY_ERROR_NO_PROXY_PORT, "", 0, nullptr, nullptr},
        {"http://proxy.corp:65536", MACPROXYUTILITY_ERROR_NO_PROXY_PORT, "", 0, nullptr, nullptr},
        {"http://proxy.corp:", MACPROXYUTILITY_ERROR_NO_PROXY_PORT, "", 0, nullptr, nullptr},
        {"http://proxy.corp:12a", MACPROXYUTILITY_ERROR_NO_PROXY_PORT, "", 0, nullptr, nullptr},
        {"http://u:%zz@proxy.corp:1", MACPROXYUTILITY_ERROR_NO_PROXY_STRING, "", 0, nullptr, nullptr},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.text);
        CMacProxyUtility::ProxyUrl url;
        EXPECT_EQ(CMacProxyUtility::ParseProxyUrl(c.text, url), c.rc);
        if (c.rc != 0) {
            EXPECT_TRUE(url.host.empty());
            EXPECT_FALSE(url.hasCredentials);
            continue;
        }
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.hasCredentials, c.user != nullptr);
        if (c.user != nullptr) {
            EXPECT_EQ(std::string(url.user.c_str()), c.user);
            EXPECT_EQ(std::string(url.password.c_str()), c.password);
        }
    }
}

class SystemSettingsTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
};

TEST_F(SystemSettingsTest, StringsForTheDiscoveryCarryNoCredentials)
{
    const CMacProxyUtility system(environment({{"https_proxy", "http://alice:Hush-123@10.0.0.5:3128"},
                                               {"no_proxy", "*.local, 169.254/16,,.corp.example"}}));
    EXPECT_TRUE(system.IsMacProxySettingFixedLocal());
    EXPECT_FALSE(system.IsMacProxySettingAutodetect());
    EXPECT_FALSE(system.IsMacProxySettingLocalPacFile());
    EXPECT_FALSE(system.IsMacProxySettingRemotePacFile());
    EXPECT_EQ(system.macGetPACUrl(), "");
    std::string proxies;
    std::string exceptions;
    EXPECT_EQ(system.GetMacSystemProxyStrings(proxies, exceptions), 0);
    EXPECT_EQ(proxies, "https=10.0.0.5:3128;");
    EXPECT_EQ(exceptions, "*.local 169.254/16 .corp.example");
    EXPECT_FALSE(logged("Hush-123"));
}

TEST_F(SystemSettingsTest, WhichVariablesCount)
{
    struct Case { std::map<std::string, std::string> env; bool fixed; const char* proxies; };
    const Case cases[] = {
        {{}, false, ""},
        {{{"HTTPS_PROXY", "http://upper:1"}}, true, "https=upper:1;"},
        {{{"https_proxy", "http://lower:2"}, {"HTTPS_PROXY", "http://upper:1"}}, true, "https=lower:2;"},
        {{{"https_proxy", ""}, {"HTTPS_PROXY", "http://upper:1"}}, true, "https=upper:1;"},
        {{{"http_proxy", "http://plain:3"}}, false, ""},
        {{{"https_proxy", "socks5://s:1080"}}, false, ""},
        {{{"https_proxy", "http://[2001:db8::9]:3"}}, true, "https=[2001:db8::9]:3;"},
        // As libcurl: all_proxy (then ALL_PROXY) when neither https variable is set.
        {{{"all_proxy", "http://all:4"}}, true, "https=all:4;"},
        {{{"ALL_PROXY", "http://ALL:5"}}, true, "https=ALL:5;"},
        {{{"all_proxy", "http://all:4"}, {"ALL_PROXY", "http://ALL:5"}}, true, "https=all:4;"},
        {{{"all_proxy", ""}, {"ALL_PROXY", "http://ALL:5"}}, true, "https=ALL:5;"},
        {{{"all_proxy", "http://all:4"}, {"HTTPS_PROXY", "http://upper:1"}}, true, "https=upper:1;"},
        {{{"HTTP_PROXY", "http://plain:3"}}, false, ""},
        {{{"https_proxy", "https://tls:443"}}, false, ""},
    };
    for (const Case& c : cases) {
        const CMacProxyUtility system(environment(c.env));
        EXPECT_EQ(system.IsMacProxySettingFixedLocal(), c.fixed) << c.proxies;
        std::string proxies;
        std::string exceptions = "kept";
        EXPECT_EQ(system.GetMacSystemProxyStrings(proxies, exceptions), 0);
        EXPECT_EQ(proxies, c.proxies);
        if (!c.fixed) {
            EXPECT_EQ(exceptions, "kept") << "left as passed without a proxy";
        }
    }
    EXPECT_TRUE(logged("The environment names an HTTPS proxy (https://)"));
}

TEST_F(SystemSettingsTest, CredentialsGoEncryptedIntoTheMatchingProxyOnly)
{
    CSingletonObfuscationMgr* manager = nullptr;
    ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(manager, nullptr, 0, false), 0);
    unsigned int keyRef = 0;
    ASSERT_EQ(manager->GenerateSymmetricKey(keyRef), 0);
    {
        const CMacProxyUtility system(environment({{"https_proxy", "http://DOM%5Calice:Hush-123@Proxy.Corp:3128"}}));
        struct Case { const char* host; uint16_t port; bool filled; };
        const Case cases[] = {{"proxy.corp", 3128, true}, {"proxy.corp", 3129, false}, {"other", 3128, false}};
        for (const Case& c : cases) {
            ProxyIfc proxy(PROXY_TYPE_BASIC, false);
            EXPECT_EQ(system.GetMacSystemProxyCredentials(c.host, c.port, proxy), 0);
            const ProxyIfc::UnprotectedCredential user = proxy.getProxyUser();
            const ProxyIfc::UnprotectedCredential password = proxy.getProxyPswd();
            EXPECT_EQ(std::string(user.c_str()), c.filled ? "DOM\\alice" : "") << c.host << c.port;
            EXPECT_EQ(std::string(password.c_str()), c.filled ? "Hush-123" : "");
        }
        const CMacProxyUtility byAddress(environment({{"https_proxy", "http://u:p@[2001:db8::1]:3"}}));
        ProxyIfc proxy(PROXY_TYPE_BASIC, false);
        EXPECT_EQ(byAddress.GetMacSystemProxyCredentials("2001:0db8::0001", 3, proxy), 0);
        EXPECT_EQ(std::string(proxy.getProxyUser().c_str()), "u");
    }
    EXPECT_FALSE(logged("Hush-123"));
    manager->releaseInstance();
}

}  // namespace
