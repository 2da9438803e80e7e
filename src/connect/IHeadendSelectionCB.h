// What a headend-selection run tells its owner (the API core): the gateways in order of
// preference, the run's status and, when a proxy asked for credentials, its realm. Called
// once per run, on the run's results thread.
#pragma once

#include <string>
#include <vector>

class IHeadendSelectionCB
{
public:
    virtual ~IHeadendSelectionCB() = default;
    virtual void AHSSelectedHost(unsigned int reason, const std::vector<std::string>& hosts, long status,
                                 const std::string& realm) = 0;
};
