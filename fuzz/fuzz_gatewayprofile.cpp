// Fuzz target: the profile the gateway names for this client, from the configuration of its
// complete document (aggregate authentication) or from the configuration cookie (older
// gateways), reduced to the file the profile folder gets. Checks that an accepted name is
// always a plain ".xml" file name (no folder part, no "..", no NUL) and that the download
// address ends with it. Input: "xml" or "cookie", a separator line, then the document or
// the cookie text.
#include "FuzzSplit.h"

#include "connect/ConnectMgr.h"
#include "connect/RecordingConnectHost.h"
#include "gateway/XmlAggAuthMgr.h"
#include "ipc/AgentIfc.h"
#include "ipc/RecordingAgentClient.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parts = fuzzSplitInput(data, size, 2);
    if (parts.size() < 2) {
        return 0;
    }
    RecordingConnectHost host;
    host.eventModel = false;
    RecordingAgentClient client;
    AgentIfc agent(&client);
    ConnectMgr manager(host, agent);

    if (parts[0] == "xml") {
        XmlAggAuthMgr reply;
        if (manager.getAggAuth().processXML(std::string(parts[1]), reply, true) != 0) {
            return 0;
        }
        manager.setAggAuthFlag("1");
    } else {
        manager.getConnectIfcData().setConfigCookie(std::string(parts[1]));
    }

    std::string name;
    std::string hash;
    std::string uri;
    const long rc = manager.getProfileConfiguredOnSG(name, hash, uri);
    if (rc != 0 || name.empty()) {
        return 0;
    }
    if (ConnectMgr::safeProfileFileName(name) != name || name.find('/') != std::string::npos ||
        name.find("..") != std::string::npos || name.find('\0') != std::string::npos) {
        __builtin_trap();  // a name that could leave the profile folder was accepted
    }
    if (uri.size() < name.size() || uri.compare(uri.size() - name.size(), name.size(), name) != 0) {
        __builtin_trap();  // the download address names another file than the one written
    }
    return 0;
}
