/*
 * Checks how a JSON file of component names and levels becomes the map of active debug log levels,
 * and what is logged on the way. Each file-based test writes or names a file, builds a
 * configuration object on its path and compares the complete map, in which a component without a
 * valid setting stays at 0. Loading happens once per object, so a changed file needs a new object.
 * Log checks depend on the captured entries being cleared between steps, since they look at the
 * first debug message. The last tests cover name and number lookups and the default path.
 */
#include "LogTestSupport.h"

#include "common/StatusCodes.h"

#include <sys/stat.h>

namespace {

using Levels = std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>;

// Holds an explicit 0 for each component in the table. Comparing with it therefore also catches a
// component missing from a result, which a look at the non-zero levels would not.
Levels allOff()
{
    Levels l;
    for (const auto& c : CAppLogCustomConfig::sm_componentsList) l[c.component] = 0;
    return l;
}

// The changes are keyed by component number, not name: 13 is vpn_api, 8 is vpn_curl and 9 is
// vpn_saml.
Levels with(std::initializer_list<std::pair<const CUST_LOG_COMPONENT, CUST_LOG_LEVEL>> changes)
{
    Levels l = allOff();
    for (const auto& [c, v] : changes) l[c] = v;
    return l;
}

}  // namespace

using CAppLogCustomConfigTest = CapturedLogTest;

TEST_F(CAppLogCustomConfigTest, FileContentsGiveLevelsAndLogLines)
{
    struct Case
    {
        const char* what;
        std::string json;
        // What a direct load returns. A bad level or an unknown name still gives 0, because only
        // that entry is passed over; a file that cannot be parsed or read gives an error.
        long loadResult;
        Levels active;           // after GetConfiguration
        std::string firstDebug;  // prefix of the first debug message's text, "" for none
        bool returnCodeLogged;   // initConfigurationMap logs the load's failure
    };
    // A level out of range costs only its own entry: with vpn_api at -1, vpn_saml still becomes 1.
    // A value of the wrong type rejects the whole file: a boolean for vpn_api also discards the
    // good vpn_saml level before it. The 100000 nested brackets must end as an ordinary parse
    // error rather than exhaust the stack.
    const Case cases[] = {
        {"numbers", R"({"vpn_api": 3, "vpn_curl": 1})", 0, with({{13, 3}, {8, 1}}),
         "Custom debug log configuration file found:\n", false},
        {"string number", R"({"vpn_api": "2"})", 0, with({{13, 2}}),
         "Custom debug log configuration file found:\n", false},
        {"too high", R"({"vpn_api": 7})", 0, allOff(),
         "Unexpected value for component \"vpn_api\". Default value will be used.", false},
        {"negative", R"({"vpn_api": -1, "vpn_saml": 1})", 0, with({{9, 1}}),
         "Unexpected value for component \"vpn_api\". Default value will be used.", false},
        {"unknown name", R"({"vpn_apii": 3})", 0, allOff(),
         "Skipping entry because of unknown component: vpn_apii.", false},
        {"later member wins", R"({"vpn_api": 1, "vpn_api": 3})", 0, with({{13, 3}}),
         "Custom debug log configuration file found:\n", false},
        {"fraction", R"({"vpn_api": 2.5})", APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED, allOff(),
         "Failed to parse configuration file (", true},
        {"boolean after a good member", R"({"vpn_saml": 3, "vpn_api": true})",
         APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED, allOff(), "Failed to parse configuration file (", true},
        {"nested", R"({"vpn_api": {"level": 3}})", APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED, allOff(),
         "Failed to parse configuration file (", true},
        {"truncated", R"({"vpn_api": 3, "vpn_cu)", APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED, allOff(),
         "Failed to parse configuration file (", true},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']'),
         APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED, allOff(), "Failed to parse configuration file (", true},
        {"empty file", "", APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_READABLE, allOff(),
         "The configuration file for customizing debug logs is empty or is not readable.", true},
    };
    startLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = m_dir.write("config.json", c.json);

        CAppLogCustomConfig loader(path);
        Levels out;
        EXPECT_EQ(loader.loadConfigurationFromFile(out), c.loadResult);
        // Drops what the direct load logged, so that the entries examined below come from the
        // second object alone.
        m_store->Clear();

        CAppLogCustomConfig config(path);
        EXPECT_EQ(config.GetConfiguration(), c.active);
        auto debug = entriesWithId(Logging::MID_DEBUG_MESSAGE);
        ASSERT_FALSE(debug.empty());
        // A search from the end limited to position 0 matches only a prefix, so the parts of the
        // text that vary, such as the path, need not be spelled out.
        EXPECT_EQ(debug[0].Body().rfind(c.firstDebug, 0), 0u) << debug[0].Body();
        // The report of a found configuration is informational; the other first messages in the
        // table are errors.
        EXPECT_EQ(debug[0].importance, c.firstDebug.rfind("Custom", 0) == 0 ? 'I' : 'E');

        bool initLogged = false;
        for (const auto& e : entriesWithId(Logging::MID_DEBUG_RETURN_CODE)) {
            // Other functions may log return codes too, so the entry is picked out by its function
            // name.
            if (e.Function() == "initConfigurationMap") {
                initLogged = true;
                EXPECT_EQ(e.Field("Invoked Function"), "CAppLogCustomConfig::loadConfigurationFromFile");
                char hex[16];
                // The code is expected as eight upper-case hex digits, and the cast to unsigned
                // keeps the low 32 bits of the long.
                std::snprintf(hex, sizeof(hex), "(0x%.8X)", static_cast<unsigned>(c.loadResult));
                EXPECT_NE(e.Field("Return Code").find(hex), std::string::npos);
            }
        }
        EXPECT_EQ(initLogged, c.returnCodeLogged);
        m_store->Clear();
    }
}

TEST_F(CAppLogCustomConfigTest, FoundConfigurationIsLoggedOneLinePerComponentInTableOrder)
{
    startLog();
    CAppLogCustomConfig config(m_dir.write("c.json", R"({"vpn_api": 3, "vpn_curl": 1})"));
    (void)config.GetConfiguration();
    auto debug = entriesWithId(Logging::MID_DEBUG_MESSAGE);
    // The whole listing is one message with line breaks in it, not one message per component.
    ASSERT_EQ(debug.size(), 1u);
    std::string expected = "Custom debug log configuration file found:\n";
    // The expected text follows the table, because walking a Levels map would give the order of
    // component numbers instead.
    for (const auto& c : CAppLogCustomConfig::sm_componentsList) {
        expected += std::string(c.name) + " : " + (c.component == 13 ? "3" : c.component == 8 ? "1" : "0") + "\n";
    }
    EXPECT_EQ(debug[0].Body(), expected);
}

TEST_F(CAppLogCustomConfigTest, MissingFileIsSilentAndAllLevelsOff)
{
    startLog();
    CAppLogCustomConfig config(m_dir.file("absent.json"));
    Levels out;
    EXPECT_EQ(config.loadConfigurationFromFile(out), APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND);
    // The load fills the map with zeros even when it returns an error, so a caller never sees an
    // empty one.
    EXPECT_EQ(out, allOff());
    EXPECT_EQ(config.GetConfiguration().size(), 16u);
    EXPECT_EQ(config.GetConfiguration(), allOff());
    // A directory in its place is no file either.
    CAppLogCustomConfig dir(m_dir.path());
    EXPECT_EQ(dir.GetConfiguration(), allOff());
    // Covers both objects: neither the missing file nor the directory may leave any entry, unlike
    // an empty file, which is logged as an error.
    EXPECT_TRUE(entries().empty());
}

TEST_F(CAppLogCustomConfigTest, FileWithoutReadPermissionIsNotReadable)
{
    startLog();
    const std::string path = m_dir.write("c.json", R"({"vpn_api": 3})");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    CAppLogCustomConfig config(path);
    std::string contents;
    // A file that exists but cannot be opened has its own result, distinct from that of a missing
    // file.
    EXPECT_EQ(config.getConfigurationFileContents(contents), APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_READABLE);
    EXPECT_EQ(config.GetConfiguration(), allOff());
}

TEST_F(CAppLogCustomConfigTest, FileIsReadOnlyOnce)
{
    startLog();
    const std::string path = m_dir.write("c.json", R"({"vpn_api": 2})");
    CAppLogCustomConfig config(path);
    EXPECT_EQ(config.GetConfiguration().at(13), 2u);
    m_dir.write("c.json", R"({"vpn_api": 3})");
    // Even a direct call to the initialisation does not reload: the level stays 2 although the
    // file now says 3.
    config.initConfigurationMap();
    EXPECT_EQ(config.GetConfiguration().at(13), 2u);
    // A new instance reads the file again.
    CAppLogCustomConfig fresh(path);
    EXPECT_EQ(fresh.GetConfiguration().at(13), 3u);
}

TEST(CAppLogCustomConfigNames, ComponentNamesAndNumbers)
{
    CAppLogCustomConfig config("/nonexistent/debuglogconfig.json");
    EXPECT_EQ(config.GetComponentID("vpn_state"), 10u);
    // Names are matched with their case, and 0 is the answer for a name that is not found.
    EXPECT_EQ(config.GetComponentID("VPN_STATE"), 0u);
    EXPECT_EQ(config.GetComponentID("qp_profiles"), 16u);
    // Component numbers have gaps: 14 has no name although 13 and 16 do, so a number must not be
    // used as an index into the table.
    EXPECT_EQ(config.GetComponentName(14), "unknown");
    EXPECT_EQ(config.GetComponentName(18), "vpn_proxy");
    std::string path;
    EXPECT_EQ(config.getConfigurationFilePath(path), 0);
    EXPECT_EQ(path, "/nonexistent/debuglogconfig.json");
}

TEST(CAppLogCustomConfigNames, DefaultPathIsTheInstallationFile)
{
    EXPECT_EQ(CAppLogCustomConfig::DefaultConfigurationFilePath(),
              "/opt/vexlo/morrowline/debuglogconfig.json");
    // An object built without a path must report the same path as the static function.
    CAppLogCustomConfig config;
    std::string path;
    config.getConfigurationFilePath(path);
    EXPECT_EQ(path, CAppLogCustomConfig::DefaultConfigurationFilePath());
}
