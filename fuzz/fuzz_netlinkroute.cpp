// rtnetlink answers to route requests (dumps and single routes), as the route reader walks them.
#include "platform/CRouteNetlinkReader.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<PlatformRoute> routes;
    CRouteNetlinkReader::ParseRouteMessages(data, size, routes);
    return 0;
}
