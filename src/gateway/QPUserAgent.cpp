// The User-Agent texts, made from the identity strings of GatewayIdentity.
#include "gateway/QPUserAgent.h"

#include "gateway/GatewayIdentity.h"

// Picks the User-Agent text for a format by joining GatewayIdentity constants, so a changed
// version or platform string shows up in each text built from it.
std::string QPUserAgent::GenerateUserAgent(QP_USERAGENT_FORMAT format)
{
    using namespace GatewayIdentity;
    switch (format) {
    case QP_USERAGENT_MAC_AGENT:
        return USER_AGENT_MAC_AGENT;
    case QP_USERAGENT_VPN_CLIENT:
        return std::string(USER_AGENT_PREFIX) + USER_AGENT_PLATFORM + " " + CLIENT_VERSION;
    case QP_USERAGENT_DOWNLOADER:
        return std::string(USER_AGENT_PREFIX) + "Downloader " + USER_AGENT_PLATFORM + " " + CLIENT_VERSION;
    case QP_USERAGENT_SSO_BROWSER:
        return std::string("Quellaport/") + CLIENT_VERSION + " (" + DEVICE_ID_PLATFORM + ")";
    }
    // Reached by a value outside the four enumerators, which an int-based enum can hold.
    return USER_AGENT_UNKNOWN;
}
