// Fuzz target: the choice of the posture module for an attempt (PostureDownloader::chooseModule):
// the version the gateway offers, read from its version file, and the form it offers, read
// from its paths file (PostureDownloader::getPvhDllFileInformation: the library when the
// file names this platform's location, else the legacy stub), and the test of the cached
// copy. The input is cut (see FuzzSplit.h) into the gateway's reply to the version-file
// request and its reply to the paths-file request; a reply is a response head and, after
// its first blank line, a body. No network: the dialogue's transport is scripted. The
// posture cache is a private temporary folder.
//
// What must hold: the record says the library is used exactly when it is chosen, and then
// holds the location the paths file gave.
#include "FuzzConnectMgr.h"
#include "FuzzScriptedReply.h"
#include "FuzzSplit.h"
#include "FuzzTempFolder.h"
#include "connect/ConnectMgr.h"
#include "connect/PostureDownloader.h"
#include "gateway/ConnectIfc.h"
#include "gateway/ScriptedTransport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using dialogue_test::ScriptedTransport;

const std::string& postureCache()
{
    static const std::string folder = fuzzMakeTempFolder("posture") + "/cache/";
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 3);
    FuzzConnectMgr fixture;
    ConnectMgr& manager = fixture.manager;
    ScriptedTransport* scripted = nullptr;
    manager.setConnectIfcFactory([&scripted](ConnectMgr& owner) {
        long rc = 0;
        auto transport = std::make_unique<ScriptedTransport>();
        scripted = transport.get();
        auto dialogue = std::make_unique<ConnectIfc>(rc, std::move(transport), &owner);
        return rc == 0 ? std::move(dialogue) : std::unique_ptr<ConnectIfc>();
    });
    if (manager.getConnectIfc() == nullptr || scripted == nullptr) __builtin_trap();
    for (const std::string_view part : parts) {
        scripted->m_replies.push_back(fuzzScriptedReply(part));
    }

    ConnectIfcData& record = manager.getConnectIfcData();
    record.setURL("https://vpn.test/");
    (void)record.updateHostAddresses("10.0.0.1", "10.0.0.2");
    record.m_pvhToken = "token";
    record.m_pvhTicket = "ticket";
    record.m_pvhStartUrl = "/CACHE/sdesktop/install/start.htm";
    record.m_pvhStubUrl = "/CACHE/sdesktop/install/binaries/sfinst";

    PostureDownloader downloader(manager);
    PostureDownloader::Environment environment;
    environment.cacheDir = postureCache();
    downloader.setEnvironment(environment);
    PostureDownloader::Choice choice;
    if (downloader.chooseModule(choice) != 0) return 0;
    const bool library = choice.moduleName == PostureDownloader::LIBRARY_NAME;
    if (library != choice.library || library != record.getUsePvhApi()) __builtin_trap();
    if (library && record.m_pvhStubUrl.empty()) __builtin_trap();
    return 0;
}
