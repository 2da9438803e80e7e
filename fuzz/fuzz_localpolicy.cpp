// Fuzz target: the local policy reader, from memory and from its file, and the generator.
// The input is also taken as newline-separated "abbreviation=value" arguments; when a file
// is generated from them it must load, and a file generated again from what was read must
// read back to the same record.
#include "prefs/XmlLocalQPPolMgr.h"
#include "prefs/XmlParser.h"

#include "FuzzStorageRoot.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Turns a policy record back into generator arguments, so that a policy that was read can be
// generated a second time. Each setting has to appear under the abbreviation the generator takes
// for it: one left out or mismatched could make the second record differ from the first and trap
// in the comparison at the end.
std::vector<std::string> argumentsOf(const LocalQPPolicyInfo& info)
{
    const auto flag = [](const char* abbreviation, bool on) {
        return std::string(abbreviation) + (on ? "=true" : "=false");
    };
    std::vector<std::string> args = {
        flag("fm", info.UseFIPSMode()),
        flag("bd", info.BypassDownloader()),
        flag("rswd", info.RestrictScriptWebDeploy()),
        flag("rhwd", info.RestrictHelpWebDeploy()),
        flag("rrwd", info.RestrictResourceWebDeploy()),
        flag("rlwd", info.RestrictLocalizationWebDeploy()),
        flag("rwl", info.RestrictWebLaunchMode()),
        flag("sct", info.StrictCertTrustSetting()),
        flag("ecc", info.IsCRLCheckEnabled()),
        flag("orc", info.IsOCSPRevocationEnabled()),
        "rpc=" + info.RestrictPrefCachingStr(),
        std::string("rtp=") + (info.RestrictTunnelProtocols() == RESTRICT_TUNNEL_PROTOCOL_TLS_ONLY     ? "TLS"
                               : info.RestrictTunnelProtocols() == RESTRICT_TUNNEL_PROTOCOL_IPSEC_ONLY ? "IPSec"
                                                                                                       : "false"),
        flag("efn", info.ExcludeFirefoxNSSCertStores()),
        flag("epf", info.ExcludePemFileCertStores()),
        flag("emn", info.ExcludeMacNativeCertStores()),
        flag("ewn", info.ExcludeWinNativeCertStores()),
        flag("rsc", info.IsRestrictServerCertStore()),
        flag("upsu", info.IsSoftwareUpdateAllowed()),
        flag("upcu", info.IsComplianceModuleSoftwareUpdateAllowed()),
        flag("upvp", info.IsVPNProfileUpdateAllowed()),
        flag("upmv", info.IsMgmtVPNProfileUpdateAllowed()),
        flag("upip", info.IsYRMProfileUpdateAllowed()),
        flag("upsp", info.IsServiceProfileUpdateAllowed()),
        flag("upscr", info.IsScriptUpdateAllowed()),
        flag("uphlp", info.IsHelpUpdateAllowed()),
        flag("upres", info.IsResourceUpdateAllowed()),
        flag("uploc", info.IsLocalizationUpdateAllowed()),
    };
    // Joins the servers with commas and puts none before the first: "a" and "b" give "upal=a,b",
    // and an empty list gives "upal=".
    std::string servers;
    for (const auto& server : info.GetAuthorizedServerList()) {
        servers += (servers.empty() ? "" : ",") + server;
    }
    args.push_back("upal=" + servers);
    return args;
}

// Lays the arguments out like a main() argv: the closing null pointer is not included in the
// count. The pointers borrow from args, which must stay unchanged during the call, and an argument
// holding a NUL byte is seen only up to it.
bool generate(XmlLocalQPPolMgr& mgr, const std::vector<std::string>& args)
{
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return mgr.GenerateLocalPolicy(argv.data(), static_cast<int>(args.size()), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string root = fuzzStorageRoot();
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The parse result is ignored on purpose: the record is queried even after a failed parse, so
    // a partly filled one is exercised too.
    XmlLocalQPPolMgr fromMemory;
    XmlParser parser(&fromMemory);
    (void)parser.parseXml(text);
    (void)fromMemory.GetLocalPolicyInfo().RestrictPrefCachingStr();

    const std::string path = root + "/install/QuellaportLocalPolicy.xml";
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before the load below opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    XmlLocalQPPolMgr fromFile;
    (void)fromFile.LoadLocalQuellaportPolicy();

    std::vector<std::string> args;
    size_t start = 0;
    // Takes at most 64 lines. An empty line in the middle becomes an empty argument, but a final
    // newline adds none: "fm=true\n" yields one argument, after which start equals the text's size
    // and the loop stops.
    while (start < text.size() && args.size() < 64) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    XmlLocalQPPolMgr generator;
    if (generate(generator, args)) {
        if (generator.LoadLocalQuellaportPolicy() != 0) {
            __builtin_trap();  // a generated file must read
        }
        // This is a copy, because the second load works on the same manager and the comparison
        // needs the record as it was before.
        const LocalQPPolicyInfo first = generator.GetLocalPolicyInfo();
        // A refusal to generate from these arguments is not treated as an error; only a file that
        // was generated has to load and match.
        if (generate(generator, argumentsOf(first))) {
            if (generator.LoadLocalQuellaportPolicy() != 0 || !(generator.GetLocalPolicyInfo() == first)) {
                __builtin_trap();  // what was read must generate the same policy
            }
        }
    }
    return 0;
}
