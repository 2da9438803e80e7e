// Helpers of the proxy tests: a proxy information object whose IP-protocol answer the test
// chooses (no preference manager needed), and a gateway locator built without resolving.
#pragma once

#include "net/CHostLocator.h"
#include "proxy/CProxyCommonInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace proxy_test {

class TestProxyInfo : public CProxyCommonInfo
{
public:
    TestProxyInfo() : CProxyCommonInfo(m_rc) {}
    long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override
    {
        primary = m_primary;
        secondary = m_secondary;
        return 0;
    }
    ADDR_FAMILY m_primary = ADDR_FAMILY_IPV4;
    ADDR_FAMILY m_secondary = ADDR_FAMILY_IPV6;

private:
    long m_rc = 0;
};

// A gateway given as URL text, with its IPv4 address when known ("" for none).
inline CHostLocator gatewayLocator(const std::string& url, const std::string& ipv4 = "")
{
    long rc = 0;
    CIPAddr address;
    if (!ipv4.empty()) {
        EXPECT_EQ(address.setIPAddress(ipv4.c_str()), 0);
    }
    CHostLocator locator(rc, url.c_str(), ipv4.empty() ? nullptr : &address, nullptr, false, nullptr,
                         ADDR_FAMILY_ANY, 1000);
    EXPECT_EQ(rc, 0) << url;
    return locator;
}

}  // namespace proxy_test
