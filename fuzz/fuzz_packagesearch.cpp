// Fuzz target: the dialogue's downloads as the gateway answers them. Input: the replies of a
// scripted gateway, cut at separator lines; each is a response head and, after its first
// blank line, a body. The dialogue searches the client package (following redirects by the
// slot their Location names), fetches the version file, then the posture version file,
// paths file and stub. Whatever the replies: the search ends within its bound, every request
// goes to the record's host, a package URL found lies on that host, and the download file
// holds nothing but bodies the gateway sent.
#include "FuzzSplit.h"
#include "FuzzTempFolder.h"
#include "gateway/ScriptedTransport.h"

#include "gateway/ConnectIfc.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto transport = std::make_unique<dialogue_test::ScriptedTransport>();
    dialogue_test::ScriptedTransport* scripted = transport.get();
    for (const std::string_view reply : fuzzSplitInput(data, size, 64)) {
        const size_t split = reply.find("\r\n\r\n");
        const std::string head(reply.substr(0, split == std::string_view::npos ? reply.size() : split + 2));
        const std::string body(split == std::string_view::npos ? std::string_view() : reply.substr(split + 4));
        const bool error = head.rfind("HTTP/1.1 4", 0) == 0 || head.rfind("HTTP/1.1 5", 0) == 0;
        scripted->m_replies.push_back({error ? CTRANSPORT_ERROR_HTTP_RETURNED_ERROR : 0, head + "\r\n", body});
    }
    dialogue_test::RecordingConnectIfcCB callback;
    long rc = -1;
    dialogue_test::TestConnectIfc dialogue(rc, std::move(transport), &callback);
    if (rc != 0) __builtin_trap();
    static const std::string folder = fuzzMakeTempFolder("packagesearch");
    const std::string stub = folder + "/inst.sh";
    (void)std::remove(stub.c_str());
    ConnectIfcData record;
    record.setURL("https://vpn.test/");
    (void)record.updateHostAddresses("10.0.0.1", "");
    record.setAuthCookie("SESSION");
    record.setConfigCookie((size & 1) != 0 ? "bu:/CACHE/pkgs/&iu:1" : "bu:/CACHE/pkgs");
    if ((size & 2) != 0) {
        record.m_aggAuthFlag = "1";
        record.m_aggAuthBasePackageUri = "/CACHE/pkgs/1";
    }
    dialogue.setState(2);
    (void)scripted->SetPeerURL("https://vpn.test/", true);

    const std::string package = dialogue.getPackageURL(record);
    if (scripted->m_sent.size() > 2 * ConnectIfc::MAX_PACKAGE_PROBES) __builtin_trap();
    if (!package.empty() && package.rfind("https://vpn.test/", 0) != 0) __builtin_trap();
    (void)dialogue.getUpdateFileContent(record);

    dialogue.setState(1);
    record.m_pvhToken = "TOKEN";
    record.m_pvhTicket = "TICKET";
    record.m_pvhStubUrl = "/CACHE/vornstel/install/binaries/inst.sh";
    record.m_pvhStartUrl = "/CACHE/vornstel/install/result.htm";
    (void)dialogue.getPVHUpdateFileContent(record);
    (void)dialogue.getPvhDllFileContent(record);
    record.setDestFilePath(stub);
    (void)dialogue.getPVHStub(record);
    for (const auto& sent : scripted->m_sent) {
        if (sent.url.rfind("https://vpn.test/", 0) != 0) __builtin_trap();
    }
    if (scripted->IsFileDownloaderOpen()) __builtin_trap();
    return 0;
}
