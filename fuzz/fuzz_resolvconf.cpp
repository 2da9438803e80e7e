// resolv.conf contents, as the interface enumerator reads them into DNS domain and servers.
#include "net/CDnsConfiguration.h"
#include "platform/CResolvConfReader.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PlatformResolvConf conf;
    CResolvConfReader::Parse(reinterpret_cast<const char*>(data), size, conf);
    std::string domain;
    std::vector<CIPAddr> servers;
    CDnsConfiguration::Convert(conf, ADDR_FAMILY_ANY, domain, servers);
    return 0;
}
