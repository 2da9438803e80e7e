// The set-up the connect scenarios share: the preference service loaded with the default
// preferences (the dialogue reads its authentication time-out there), a folder for the
// stand-ins' files, the stand-in gateway started on a free port of 127.0.0.1, and a gateway
// dialogue over libcurl that trusts the test CA. A scenario that needs a local policy writes
// it in beforePreferences.
#pragma once

#include "common/TempDir.h"
#include "gateway/COpenSSLServerCertVerifier.h"
#include "gateway/CTransportCurlStatic.h"
#include "gateway/ConnectIfc.h"
#include "gateway/IConnectIfcCB.h"
#include "integration/StandInGateway.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/PreferenceMgrTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace gateway_test {

// A dialogue over libcurl whose transport trusts the test CA; null when it cannot be made.
inline std::unique_ptr<ConnectIfc> dialogueTrustingTestCa(IConnectIfcCB* callback)
{
    long rc = 0;
    auto transport = std::make_unique<CTransportCurlStatic>(rc);
    if (rc != 0) return nullptr;
    transport->SetServerCertVerifier(std::make_shared<COpenSSLServerCertVerifier>(pki("ca.pem")));
    auto dialogue = std::make_unique<ConnectIfc>(rc, std::move(transport), callback);
    if (rc != 0) return nullptr;
    return dialogue;
}

class GatewayDialogueTest : public prefmgr_test::PreferenceMgrTest
{
protected:
    void SetUp() override
    {
        PreferenceMgrTest::SetUp();
        ASSERT_FALSE(testPki().empty());
        beforePreferences();
        m_preferences = create();
        ASSERT_NE(m_preferences, nullptr);
        ASSERT_EQ(m_preferences->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER), 0);
    }
    // Files the preference service must find when it starts (a local policy).
    virtual void beforePreferences() {}

    std::unique_ptr<StandInGateway> startGateway(const std::string& scenario, const std::string& cert = "server",
                                                 const std::string& name = "gateway")
    {
        auto gateway = std::make_unique<StandInGateway>(m_dir, scenario, name);
        EXPECT_TRUE(gateway->start(cert));
        return gateway;
    }

    TempDir m_dir;
    PreferenceMgr* m_preferences = nullptr;
};

}  // namespace gateway_test
