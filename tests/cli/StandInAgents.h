// The two stand-in agents the program's end-to-end cases run against: the Python one
// (testbed/agent/agent.py) and the C++ one on the library's depot
// (testbed/depot-agent). A parameterised case takes the agent's name as its parameter and
// hands runExample the options that choose it.
#pragma once

#include <string>
#include <vector>

namespace clitest {

inline const char* const kStandInAgents[] = {"Python", "Depot"};

// testbed/run-example options that start the named stand-in (none: the Python default).
inline std::vector<std::string> StandInAgentOptions(const std::string& name)
{
    if (name == "Depot") {
        return {"--agent-program", std::string(VPN_BINARY_DIR) + "/testbed/depot-agent/depot-agent"};
    }
    return {};
}

}  // namespace clitest
