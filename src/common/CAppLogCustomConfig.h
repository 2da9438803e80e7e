// Per-component levels of verbose tracing, read once from "debuglogconfig.json" in the
// installation directory. Created and deleted by CAppLog (under its lock); the first
// request for a level loads the file, exactly once even when several threads ask at the
// same time; afterwards the active levels are only read, by any thread.
#pragma once

#include "common/CAppLog.h"
#include "common/StatusCodes.h"

#include <map>
#include <mutex>
#include <string>

VPN_GENERIC_STATUS_CODES(APPLOGCUSTOMCONFIG, 0xDE);

class CAppLogCustomConfig
{
public:
    struct ComponentInfo
    {
        const char* name;
        CUST_LOG_COMPONENT component;
        CUST_LOG_LEVEL defaultLevel;
    };
    static constexpr size_t COMPONENT_COUNT = 16;
    static const ComponentInfo sm_componentsList[COMPONENT_COUNT];

    static constexpr CUST_LOG_LEVEL MAX_LEVEL = 3;
    // Deeper JSON than this is refused before parsing: the parser recurses per level.
    static constexpr int MAX_JSON_NESTING = 64;

    using ConfigMap = std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>;

    // Uses the path set by SetConfigurationFilePath, else the installation's file.
    CAppLogCustomConfig();
    explicit CAppLogCustomConfig(std::string configFilePath);
    CAppLogCustomConfig(const CAppLogCustomConfig&) = delete;
    CAppLogCustomConfig& operator=(const CAppLogCustomConfig&) = delete;

    // The active levels, one per component; loaded on first use.
    const ConfigMap& GetConfiguration();
    void initConfigurationMap();
    long loadConfigurationFromFile(ConfigMap& out);
    void logConfigurationMap();

    CUST_LOG_COMPONENT GetComponentID(const std::string& name) const;
    std::string GetComponentName(CUST_LOG_COMPONENT component) const;
    long getConfigurationFilePath(std::string& out) const;
    long getConfigurationFileContents(std::string& out) const;

    // Applies a JSON text to out (which holds the defaults already); the parser half of
    // loadConfigurationFromFile. 0 or APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED.
    long parseConfigurationContents(const std::string& contents, ConfigMap& out) const;

    // The file that instances created from now on read; empty restores the default path.
    // For tests and tools; the library itself never changes it.
    static void SetConfigurationFilePath(const std::string& path);
    static std::string DefaultConfigurationFilePath();

private:
    std::string m_configFilePath;
    std::map<std::string, CUST_LOG_COMPONENT> m_nameToComponent;
    std::map<CUST_LOG_COMPONENT, std::string> m_componentToName;
    ConfigMap m_defaultLevels;
    ConfigMap m_activeLevels;
    std::once_flag m_loadOnce;
};
