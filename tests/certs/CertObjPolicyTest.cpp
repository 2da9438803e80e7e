// The certificate stores the local policy leaves to the API's certificate objects: client
// certificates from the stores it does not exclude, gateways vouched for by the machine's
// stores when it restricts them, and the restrictive reading when the policy file exists
// but cannot be read.
#include "certs/CertObj.h"
#include "certs/CertificateTypes.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/PreferenceMgrTestSupport.h"

#include <gtest/gtest.h>

namespace {

using prefmgr_test::PreferenceMgrTest;

constexpr const char* kPolicyHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<QuellaportLocalPolicy xmlns=\"http://schemas.xmlsoap.org/encoding/\" "
    "qpversion=\"5.1.0.136\">\n";
constexpr uint32_t kExcludable = EXCLUDE_FIREFOX_NSS_CERT_STORES | EXCLUDE_PEM_FILE_CERT_STORES |
                                 EXCLUDE_MAC_NATIVE_CERT_STORES | EXCLUDE_WIN_NATIVE_CERT_STORES;

class CertObjPolicyTest : public PreferenceMgrTest
{};

TEST_F(CertObjPolicyTest, StoreMasksFollowThePolicyAndAnUnreadableOneRestricts)
{
    const struct
    {
        const char* name;
        const char* policy;  // null: no policy file
        uint32_t allowed;
        uint32_t serverVerification;
    } cases[] = {
        {"no policy", nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"nothing restricted", "", 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"server stores restricted", "<RestrictServerCertStore>true</RestrictServerCertStore>", 0xFFFFFFFFu,
         CERT_STORE_MACHINE_STORES},
        {"PEM stores excluded", "<ExcludePemFileCertStore>true</ExcludePemFileCertStore>",
         ~EXCLUDE_PEM_FILE_CERT_STORES, ~EXCLUDE_PEM_FILE_CERT_STORES},
        // The file exists but is no policy: every excludable family is excluded from client
        // certificates, and only the machine's stores vouch for a gateway.
        {"unreadable", "<RestrictServerCertStore>false</Restrict", ~kExcludable, CERT_STORE_MACHINE_STORES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.policy != nullptr) writePolicy(std::string(kPolicyHeader) + c.policy + "</QuellaportLocalPolicy>\n");
        PreferenceMgr* mgr = create();
        ASSERT_NE(mgr, nullptr);
        EXPECT_EQ(CertObj::AllowedStoreMask(), c.allowed);
        EXPECT_EQ(CertObj::ServerVerificationStoreMask(), c.serverVerification);
        mgr->releaseInstance();
    }
}

}  // namespace
