// Fuzz target: a gateway authentication form turned into a prompt set and answered. Input:
// the form's XML, a separator line, then the text every answerable entry is given. Checks
// that a visible input always carries a label of the manager's own table (the gateway
// never names a field the client does not know), and that a GET answer only ever adds an
// encoded query to the form's location: the names and values can add no parameter, path,
// fragment or line break of their own.
#include "FuzzSplit.h"

#include "connect/ConnectMgr.h"
#include "connect/RecordingConnectHost.h"
#include "gateway/XmlIfcMgr.h"
#include "ipc/AgentIfc.h"
#include "ipc/RecordingAgentClient.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool isQueryByte(unsigned char c)
{
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '%' || c == '&' || c == '=';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RecordingConnectHost host;
    host.eventModel = false;
    RecordingAgentClient client;
    AgentIfc agent(&client);
    ConnectMgr manager(host, agent);

    const auto parts = fuzzSplitInput(data, size, 2);
    const std::string answer = parts.size() > 1 ? std::string(parts[1]) : std::string("a b&c=d");

    XmlIfcMgr form;
    if (manager.processXml(form, std::string(parts[0])) != 0) {
        return 0;
    }
    ConnectPromptInfo prompt("");
    const bool valid = manager.setPromptAttributes(form, prompt);

    for (PromptEntry* entry : prompt.getListPromptEntry()) {
        const PromptType type = entry->getPromptType();
        if ((type == Prompt_Input || type == Prompt_Password || type == Prompt_Combo) &&
            entry->getPromptLabel().empty()) {
            __builtin_trap();  // an unknown field reached the prompt
        }
        (void)entry->setValue(answer);
    }
    if (!valid) {
        return 0;
    }

    ConnectIfcData& attempt = manager.getConnectIfcData();
    attempt.setLocation("/");
    attempt.clearCredentialsMap();
    attempt.setOpcode(OPERATION_GET);
    prompt.setConnectPromptType(CREDENTIALS);
    manager.generateResponse(attempt, prompt);
    const std::string location = attempt.getLocation();
    const size_t mark = location.find('?');
    if (location.compare(0, 1, "/") != 0 || (mark != std::string::npos && mark != 1)) {
        __builtin_trap();
    }
    if (mark != std::string::npos) {
        for (size_t i = mark + 1; i < location.size(); ++i) {
            if (!isQueryByte(static_cast<unsigned char>(location[i]))) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
