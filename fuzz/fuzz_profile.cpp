// Fuzz target: the profile reader over a profile document held in memory, then the reads a
// profile manager makes of its results (every host entry field, copies, the settings'
// backup servers), and a second parse through the same reader.
#include "prefs/HostInitSettings.h"
#include "prefs/HostProfile.h"
#include "prefs/XmlParser.h"
#include "prefs/XmlProfMgr.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    XmlProfMgr reader;
    XmlParser parser(&reader);
    for (int pass = 0; pass < 2; ++pass) {
        if (parser.parseXml(text) != 0) {
            continue;
        }
        for (const auto& host : reader.getHostProfiles()) {
            HostProfile copy(*host);
            if (copy.GetDescription() != host->GetDescription() ||
                copy.getBackupServerList() != host->getBackupServerList()) {
                __builtin_trap();
            }
            (void)copy.getHostAddress();
            (void)copy.getCAThumbprint();
            (void)copy.getAlwaysConnectDomainList().size();
        }
        if (HostInitSettings* settings = reader.getHostInitSettings()) {
            (void)settings->getBackupServers().size();
        }
    }
    auto hosts = reader.takeHostProfiles();
    auto settings = reader.takeHostInitSettings();
    return 0;
}
