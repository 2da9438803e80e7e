// The part of the Python stand-in's scenario format that the C++ stand-in plays: the
// agent's state, its counters, the answers to the connect-host notification, the policy of
// negotiation answers and pushes of state, statistics and session information after a
// client's first state request. A key or push it does not play is refused when the file
// loads, so a scenario never runs half understood. Read once at start.
#pragma once

#include <boost/property_tree/ptree.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class AgentScenario
{
public:
    struct Push
    {
        std::string kind;  // "state", "statistics" or "session_info"
        double delayMs = 0;
        double everyMs = 0;    // 0: once
        unsigned int times = 0;  // with everyMs: how often in all, 0 without bound
        boost::property_tree::ptree state;  // kind "state": the fields merged into the agent's
    };

    // Loads the file (empty path: the defaults); false with the reason in error.
    bool load(const std::string& path, std::string& error);

    std::string name;
    boost::property_tree::ptree state;
    std::vector<std::array<uint64_t, 4>> counters;  // category, subcategory, type, value
    std::vector<Push> pushes;
    std::vector<boost::property_tree::ptree> connectHostAnswers;
    unsigned int policy = 0;

private:
    bool readPushes(const boost::property_tree::ptree& list, std::string& error);
};
