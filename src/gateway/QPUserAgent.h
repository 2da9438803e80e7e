// The User-Agent texts the client shows the secure gateway and the single sign-on browser.
// The gateway tells this client apart from browsers by these exact texts. Stateless; any
// thread.
#pragma once

#include <string>

enum QP_USERAGENT_FORMAT : int {
    QP_USERAGENT_MAC_AGENT = 0,
    QP_USERAGENT_VPN_CLIENT = 1,  // the gateway dialogue's User-Agent
    QP_USERAGENT_DOWNLOADER = 2,
    QP_USERAGENT_SSO_BROWSER = 3,  // the browser used for single sign-on
};

class QPUserAgent
{
public:
    static std::string GenerateUserAgent(QP_USERAGENT_FORMAT format);
};
