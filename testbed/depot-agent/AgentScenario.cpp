// The C++ stand-in's scenario; see AgentScenario.h.
#include "AgentScenario.h"

#include <boost/property_tree/json_parser.hpp>

#include <set>

namespace {

using boost::property_tree::ptree;

ptree DefaultState()
{
    ptree s;
    s.put("session_state", 4);
    s.put("substate", 0);
    s.put("net_env", 32);
    s.put("net_ctrl", 2);
    s.put("net_type", 1);
    return s;
}

}  // namespace

bool AgentScenario::load(const std::string& path, std::string& error)
{
    state = DefaultState();
    counters = {{2, 7, 1, 4096}, {2, 7, 2, 8192}, {2, 7, 3, 32}, {2, 7, 4, 64},
                {2, 7, 5, 3000}, {2, 7, 6, 6000}, {1, 7, 21, 60}};
    // Without a file the defaults just set are the whole scenario.
    if (path.empty()) {
        return true;
    }
    ptree root;
    try {
        boost::property_tree::read_json(path, root);
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    }
    static const std::set<std::string> known{"name", "state", "statistics", "pushes", "connect_host", "negotiation"};
    for (const auto& [key, value] : root) {
        // Checked before any value is read, so an unknown key is reported even when a known one is
        // malformed too.
        if (known.count(key) == 0) {
            error = "'" + key + "' is not played by this stand-in";
            return false;
        }
    }
    try {
        name = root.get<std::string>("name", "");
        if (auto s = root.get_child_optional("state")) {
            // Replaces the default state as a whole: a file that gives only "session_state" leaves
            // net_env, net_ctrl and the rest unset, and these are then left out of state messages.
            state = *s;
        }
        if (auto list = root.get_child_optional("statistics.counters")) {
            // A list in the file, even an empty one, takes the place of the default counters and
            // isn't added to them.
            counters.clear();
            for (const auto& [unused, row] : *list) {
                std::array<uint64_t, 4> c{};
                size_t i = 0;
                for (const auto& [k, v] : row) {
                    if (i < 4) c[i++] = v.get_value<uint64_t>();
                }
                // Fewer than four values would leave the counter half filled with zeros.
                if (i != 4) {
                    error = "statistics.counters: rows of four numbers";
                    return false;
                }
                counters.push_back(c);
            }
        }
        if (auto answers = root.get_child_optional("connect_host.answers")) {
            for (const auto& [unused, a] : *answers) connectHostAnswers.push_back(a);
        }
        policy = root.get<unsigned int>("negotiation.policy", 0);
        if (auto n = root.get_child_optional("negotiation")) {
            for (const auto& [key, value] : *n) {
                if (key != "policy") {
                    error = "negotiation." + key + " is not played by this stand-in";
                    return false;
                }
            }
        }
        if (auto list = root.get_child_optional("pushes")) {
            return readPushes(*list, error);
        }
    } catch (const std::exception& failure) {
        // Values of the wrong type, such as text for a counter, throw in get_value and end here.
        error = failure.what();
        return false;
    }
    return true;
}

bool AgentScenario::readPushes(const ptree& list, std::string& error)
{
    static const std::set<std::string> kinds{"state", "statistics", "session_info"};
    static const std::set<std::string> fields{"at", "kind", "delay_ms", "every_ms", "times", "state"};
    for (const auto& [unused, p] : list) {
        Push push;
        push.kind = p.get<std::string>("kind", "");
        // A missing "at" becomes "accept", which the next test refuses, so each push has to name
        // "after_first_state_request" itself.
        const std::string at = p.get<std::string>("at", "accept");
        if (kinds.count(push.kind) == 0 || at != "after_first_state_request") {
            error = "push '" + push.kind + "' at '" + at + "' is not played by this stand-in";
            return false;
        }
        for (const auto& [key, value] : p) {
            if (fields.count(key) == 0) {
                error = "push field '" + key + "' is not played by this stand-in";
                return false;
            }
        }
        // Missing times give 0: the push then fires at once, and only once.
        push.delayMs = p.get<double>("delay_ms", 0);
        push.everyMs = p.get<double>("every_ms", 0);
        push.times = p.get<unsigned int>("times", 0);
        if (auto s = p.get_child_optional("state")) {
            push.state = *s;
        }
        pushes.push_back(push);
    }
    return true;
}
