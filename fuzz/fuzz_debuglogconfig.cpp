// Fuzzes the reader of "debuglogconfig.json": any bytes must give a status code and
// levels from 0 to 3 for the known components, never a crash or an exception.
#include "common/CAppLogCustomConfig.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CAppLogCustomConfig config("/nonexistent/debuglogconfig.json");
    std::string contents(reinterpret_cast<const char*>(data), size);
    CAppLogCustomConfig::ConfigMap levels;
    for (const auto& c : CAppLogCustomConfig::sm_componentsList) {
        levels[c.component] = c.defaultLevel;
    }
    long rc = config.parseConfigurationContents(contents, levels);
    if (rc != 0 && rc != APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED) {
        std::abort();
    }
    if (levels.size() != CAppLogCustomConfig::COMPONENT_COUNT) {
        std::abort();
    }
    for (const auto& [component, level] : levels) {
        if (level > CAppLogCustomConfig::MAX_LEVEL) {
            std::abort();
        }
    }
    return 0;
}
