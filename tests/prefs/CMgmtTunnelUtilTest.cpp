// The management tunnel's mandatory preference values.
#include "prefs/CMgmtTunnelUtil.h"
#include "vpnapi/PreferenceInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

struct Forced
{
    PreferenceId id;
    const char* value;
};

// Holds 20 different preferences, the number both the table test and the thread test expect. A
// preference added to or removed from the forced set needs a change here and in those counts.
const Forced kForced[] = {
    {CertificateStoreOverride, "true"},  {CertificateStore, "Machine"},
    {CertificateStoreMac, "System"},     {CertificateStoreLinux, "Machine"},
    {ShowPreConnectMessage, "false"},    {AutoConnectOnStart, "false"},
    {MinimizeOnConnect, "false"},        {AutoReconnect, "true"},
    {AutoReconnectBehavior, "ReconnectAfterResume"},
    {UseStartBeforeLogon, "false"},      {AutoUpdate, "false"},
    {WindowsVPNEstablishment, "AllowRemoteUsers"},
    {AlwaysOn, "false"},                 {EnableScripting, "false"},
    {AutomaticCertSelection, "true"},    {RetainVpnOnLogoff, "true"},
    {UserEnforcement, "AnyUser"},        {EnableAutomaticServerSelection, "false"},
    {AllowManualHostInput, "false"},     {BlockUntrustedServers, "true"},
};

// The count over all ids and the check of each row work together: 20 ids are overridable and these
// 20 rows are among them, so no other id can be.
TEST(CMgmtTunnelUtil, ForcedValuesTable)
{
    int overridable = 0;
    for (int i = 0; i <= UnknownPreference; ++i) {
        if (CMgmtTunnelUtil::IsPreferenceOverridable(static_cast<PreferenceId>(i))) ++overridable;
    }
    EXPECT_EQ(overridable, 20);
    int validHere = 0;
    for (const auto& f : kForced) {
        EXPECT_TRUE(CMgmtTunnelUtil::IsPreferenceOverridable(f.id)) << f.id;
        // Matches none of the forced values, so every row has to report a change.
        std::string value = "something else";
        bool changed = false;
        CMgmtTunnelUtil::OverridePreferenceValue(f.id, value, changed);
        EXPECT_TRUE(changed);
        EXPECT_EQ(value, f.value) << f.id;
        // A forced value is always one the preference accepts.
        if (PreferenceBase::isValidPreference(f.id)) {
            ++validHere;
            std::unique_ptr<Preference> p(PreferenceBase::createPreferenceFromId(f.id));
            EXPECT_TRUE(p->setPreferenceValue(value)) << f.id;
        }
    }
    // Guards the check above against being skipped unnoticed: 14 of the 20 rows must have reached
    // it.
    EXPECT_EQ(validHere, 14);
}

struct OverrideCase
{
    PreferenceId id;
    const char* in;
    const char* out;
    bool changed;
};

// The comparison is exact, so "False" is replaced by "false" and counts as changed, while "false"
// stays and does not. A preference outside the forced set keeps its value.
TEST(CMgmtTunnelUtil, OverrideComparesBytes)
{
    const OverrideCase cases[] = {
        {AutoConnectOnStart, "False", "false", true},
        {AutoConnectOnStart, "false", "false", false},
        {AutoConnectOnStart, "true", "false", true},
        {CertificateStoreMac, "system", "System", true},
        {LocalLanAccess, "true", "true", false},
        {UnknownPreference, "x", "x", false},
    };
    for (const auto& c : cases) {
        std::string value = c.in;
        // Starts as the opposite of the expected answer, so the call must write the flag in both
        // cases and not only when it changes something.
        bool changed = !c.changed;
        CMgmtTunnelUtil::OverridePreferenceValue(c.id, value, changed);
        EXPECT_EQ(value, c.out) << c.id << " " << c.in;
        EXPECT_EQ(changed, c.changed) << c.id << " " << c.in;
    }
    EXPECT_FALSE(CMgmtTunnelUtil::IsPreferenceOverridable(LocalLanAccess));
}

// Four threads query the table at once, and each must find all 20 rows; a thread that saw a
// half-filled table would count fewer.
TEST(CMgmtTunnelUtil, ConcurrentFirstUseSeesTheFullTable)
{
    std::vector<std::thread> threads;
    std::vector<int> counts(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Each thread writes only its own element and the vector is never resized meanwhile, so no
        // lock is needed. The index is captured by value because the loop goes on changing it.
        threads.emplace_back([&counts, t] {
            for (const auto& f : kForced) {
                if (CMgmtTunnelUtil::IsPreferenceOverridable(f.id)) ++counts[t];
            }
        });
    }
    // The counts may be read only after every thread has ended.
    for (auto& th : threads) th.join();
    for (int c : counts) EXPECT_EQ(c, 20);
}

}  // namespace
