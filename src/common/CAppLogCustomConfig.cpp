// Per-component verbose-log levels from "debuglogconfig.json"; see CAppLogCustomConfig.h.
//
// The file is placed by an administrator; its content is still treated as outside input:
// every parser or conversion failure becomes a status code and a log line, the defaults
// stay in force, and nothing is thrown to the caller.
#include "common/CAppLogCustomConfig.h"

#include "platform/CWholeFileReader.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <sstream>
#include <sys/stat.h>

#ifndef VPN_DEFAULT_INSTALL_DIR
#define VPN_DEFAULT_INSTALL_DIR "/opt/vexlo/morrowline"
#endif

const CAppLogCustomConfig::ComponentInfo
    CAppLogCustomConfig::sm_componentsList[CAppLogCustomConfig::COMPONENT_COUNT] = {
        {"vpn_ipsec_ikev2", 1, 0},   {"vpn_android_obq", 4, 0}, {"vpn_pbr", 5, 0},
        {"glintway_config", 6, 0},   {"vpn_strap", 2, 0},       {"vpn_network_env", 7, 0},
        {"vpn_curl", 8, 0},          {"vpn_dtls_mtu", 3, 0},    {"vpn_saml", 9, 0},
        {"vpn_state", 10, 0},        {"web_helper", 11, 0},     {"qp_local_policy", 12, 0},
        {"vpn_api", 13, 0},          {"qp_profiles", 16, 0},    {"shared_access_lock", 17, 0},
        {"vpn_proxy", 18, 0},
};

namespace {

constexpr char kConfigFileName[] = "debuglogconfig.json";

std::mutex& pathOverrideLock()
{
    static std::mutex lock;
    return lock;
}
std::string& pathOverride()
{
    static std::string path;
    return path;
}

// stat-based tests of the file: a missing file is silent, the caller decides what to log.
bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isNonEmptyReadableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR) != 0 &&
           st.st_size > 0;
}

// Deepest nesting of arrays and objects outside strings.
int jsonNestingDepth(const std::string& text)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

std::string CAppLogCustomConfig::DefaultConfigurationFilePath()
{
    return std::string(VPN_DEFAULT_INSTALL_DIR) + "/" + kConfigFileName;
}

void CAppLogCustomConfig::SetConfigurationFilePath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(pathOverrideLock());
    pathOverride() = path;
}

CAppLogCustomConfig::CAppLogCustomConfig()
    : CAppLogCustomConfig([] {
          std::lock_guard<std::mutex> guard(pathOverrideLock());
          return pathOverride().empty() ? DefaultConfigurationFilePath() : pathOverride();
      }())
{
}

CAppLogCustomConfig::CAppLogCustomConfig(std::string configFilePath)
    : m_configFilePath(std::move(configFilePath))
{
    for (const ComponentInfo& row : sm_componentsList) {
        m_nameToComponent[row.name] = row.component;
        m_componentToName[row.component] = row.name;
        m_defaultLevels[row.component] = row.defaultLevel;
    }
}

const CAppLogCustomConfig::ConfigMap& CAppLogCustomConfig::GetConfiguration()
{
    std::call_once(m_loadOnce, [this] {
        long rc = loadConfigurationFromFile(m_activeLevels);
        if (rc == 0) {
            logConfigurationMap();
            return;
        }
        if (rc != APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND) {
            CAppLog::LogReturnCode("initConfigurationMap", __FILE__, __LINE__,
                                   Logging::IMPORTANCE_ERROR,
                                   "CAppLogCustomConfig::loadConfigurationFromFile",
                                   static_cast<unsigned int>(rc), nullptr, nullptr);
        }
        // A file that failed part-way leaves none of its levels in force.
        m_activeLevels = m_defaultLevels;
    });
    return m_activeLevels;
}

void CAppLogCustomConfig::initConfigurationMap() { (void)GetConfiguration(); }

long CAppLogCustomConfig::loadConfigurationFromFile(ConfigMap& out)
{
    if (&out != &m_defaultLevels) {
        out = m_defaultLevels;
    }
    std::string contents;
    long rc = getConfigurationFileContents(contents);
    if (rc != 0) {
        if (rc != APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR,
                                "CAppLogCustomConfig::getConfigurationFileContents", rc);
        }
        return rc;
    }
    if (contents.empty()) {
        return 0;
    }
    return parseConfigurationContents(contents, out);
}

long CAppLogCustomConfig::parseConfigurationContents(const std::string& contents,
                                                     ConfigMap& out) const
{
    if (jsonNestingDepth(contents) > MAX_JSON_NESTING) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to parse configuration file (%s).",
                      "nesting too deep");
        return APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED;
    }
    try {
        boost::property_tree::ptree root;
        std::istringstream in(contents);
        boost::property_tree::read_json(in, root);
        for (const auto& member : root) {
            const std::string& name = member.first;
            CUST_LOG_COMPONENT component = GetComponentID(name);
            if (component == 0) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                              "Skipping entry because of unknown component: %s.", name.c_str());
                continue;
            }
            int value = member.second.get_value<int>();
            if (value >= 0 && static_cast<CUST_LOG_LEVEL>(value) <= MAX_LEVEL) {
                out[component] = static_cast<CUST_LOG_LEVEL>(value);
            } else {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                              "Unexpected value for component \"%s\". Default value will be used.",
                              name.c_str());
                auto def = m_defaultLevels.find(component);
                out[component] = def != m_defaultLevels.end() ? def->second : 0;
            }
        }
    } catch (const std::exception& e) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to parse configuration file (%s).",
                      e.what());
        return APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED;
    } catch (...) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to parse configuration file (%s).",
                      "unknown exception");
        return APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED;
    }
    return 0;
}

void CAppLogCustomConfig::logConfigurationMap()
{
    std::string text;
    for (const ComponentInfo& row : sm_componentsList) {
        auto it = m_activeLevels.find(row.component);
        CUST_LOG_LEVEL level = it != m_activeLevels.end() ? it->second : 0;
        text += row.name;
        text += " : ";
        text += std::to_string(level);
        text += "\n";
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Custom debug log configuration file found:\n%s",
                  text.c_str());
}

CUST_LOG_COMPONENT CAppLogCustomConfig::GetComponentID(const std::string& name) const
{
    auto it = m_nameToComponent.find(name);
    return it != m_nameToComponent.end() ? it->second : 0;
}

std::string CAppLogCustomConfig::GetComponentName(CUST_LOG_COMPONENT component) const
{
    auto it = m_componentToName.find(component);
    return it != m_componentToName.end() ? it->second : std::string("unknown");
}

long CAppLogCustomConfig::getConfigurationFilePath(std::string& out) const
{
    out = m_configFilePath;
    return 0;
}

long CAppLogCustomConfig::getConfigurationFileContents(std::string& out) const
{
    out.clear();
    std::string path;
    getConfigurationFilePath(path);
    if (!isRegularFile(path)) {
        return APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND;
    }
    if (!isNonEmptyReadableFile(path)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "The configuration file for customizing debug logs is empty or is not readable.");
        return APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_READABLE;
    }
    CWholeFileReader::Options options;
    options.maxSize = SIZE_MAX;
    if (!CWholeFileReader::Read(path, options, out).ok()) {
        out.clear();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Unable to open the configuration file for customizing debug logs.");
        return APPLOGCUSTOMCONFIG_ERROR_UNABLE_TO_OPEN_CONFIG_FILE;
    }
    return 0;
}
