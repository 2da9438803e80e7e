// Preference sets: the default set, insertion rules, moves, removal, walks and copies.
#include "common/LogTestSupport.h"
#include "vpnapi/PreferenceInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Exercises a preference set as a tree: top-level entries in an ordered list, children hanging off
// their parent, and lookup by id across both. Tests either start from the full default set of 43
// entries or build a small one by adding parents before children, then reduce the pointers to
// numeric ids so that order can be compared in one step. Tests that look for log text use a
// fixture that starts the log before the body runs.
std::vector<int> ids(const std::vector<Preference*>& prefs)
{
    std::vector<int> out;
    for (auto* p : prefs) out.push_back(p->getPreferenceId());
    return out;
}

// Gives the direct children only, in stored order. An absent id yields an empty list, the same as
// a preference without children.
std::vector<int> childIds(const PreferenceInfo& info, PreferenceId id)
{
    Preference* p = nullptr;
    std::vector<int> out;
    if (!info.getPreference(id, p)) return out;
    for (auto* c : p->getChildren()) out.push_back(c->getPreferenceId());
    return out;
}

// Wraps the new set so that it is deleted even when a failed ASSERT leaves the test early.
std::unique_ptr<PreferenceInfo> defaults()
{
    return std::unique_ptr<PreferenceInfo>(PreferenceInfoBase::createDefaultPreferenceInfo());
}

// The 22 top-level ids in expected order. The topPosition of a row in the table below is an index
// into this list: id 24 has position 12.
const std::vector<int> kDefaultTopLevel = {0,  3,  5,  6,  7,  8,  9,  10, 14, 20, 21,
                                           22, 24, 39, 43, 49, 52, 56, 57, 58, 59, 61};

// The default preference set: every row valid here, its default value and its position.
struct DefaultRow
{
    PreferenceId id;
    const char* value;
    int topPosition;  // -1 for a child
};

// 22 top-level rows numbered 0 to 21, and 21 children marked -1, make up the 43 that the test
// expects.
const DefaultRow kDefaultSet[] = {
    {ServiceDisable, "false", 0},
    {CertificateStoreMac, "All", 1},
    {ShowPreConnectMessage, "false", 2},
    {AutoConnectOnStart, "false", 3},
    {MinimizeOnConnect, "true", 4},
    {LocalLanAccess, "false", 5},
    {DisableCaptivePortalDetection, "false", 6},
    {AutoReconnect, "true", 7},
    {AutoReconnectBehavior, "ReconnectAfterResume", -1},
    {AutoUpdate, "true", 8},
    {ProxySettings, "Native", 9},
    {AllowLocalProxyConnections, "true", 10},
    {PPPExclusion, "Disable", 11},
    {PPPExclusionServerIP, "", -1},
    {AutomaticVPNPolicy, "false", 12},
    {TrustedNetworkPolicy, "Disconnect", -1},
    {UntrustedNetworkPolicy, "Connect", -1},
    {BypassConnectUponSessionTimeout, "false", -1},
    {TrustedDNSDomains, "", -1},
    {TrustedDNSServers, "", -1},
    {TrustedHttpsServerList, "", -1},
    {DisableUntrustedInterfaces, "false", -1},
    {AlwaysOn, "false", -1},
    {ConnectFailurePolicy, "Closed", -1},
    {AllowCaptivePortalRemediation, "false", -1},
    {CaptivePortalRemediationTimeout, "5", -1},
    {ApplyLastVPNLocalResourceRules, "false", -1},
    {AllowVPNDisconnect, "true", -1},
    {AllowedHosts, "", -1},
    {EnableScripting, "false", 13},
    {TerminateScriptOnNextEvent, "false", -1},
    {RetainVpnOnLogoff, "false", 14},
    {UserEnforcement, "SameUserOnly", -1},
    {EnableAutomaticServerSelection, "false", 15},
    {AutoServerSelectionImprovement, "20", -1},
    {AutoServerSelectionSuspendTime, "4", -1},
    {AuthenticationTimeout, "30", 16},
    {IPProtocolSupport, "IPv4,IPv6", 17},
    {CaptivePortalRemediationBrowserFailover, "false", 18},
    {AllowManualHostInput, "true", 19},
    {BlockUntrustedServers, "true", 20},
    {PublicProxyServerAddress, "", -1},
    {CertificatePinning, "false", 21},
};

TEST(PreferenceInfo, DefaultSetHoldsEveryValidRowAtItsDefault)
{
    auto info = defaults();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->countPreferences(), 43u);
    // Guards the table itself: a row missing from it would otherwise go unchecked.
    EXPECT_EQ(std::size(kDefaultSet), 43u);
    EXPECT_EQ(ids(info->getListPreferences()), kDefaultTopLevel);
    for (const auto& row : kDefaultSet) {
        Preference* p = nullptr;
        ASSERT_TRUE(info->getPreference(row.id, p)) << row.id;
        EXPECT_EQ(p->getPreferenceValue(), row.value) << row.id;
        if (row.topPosition >= 0) {
            EXPECT_EQ(info->getListPreferences()[row.topPosition], p) << row.id;
        }
    }
    EXPECT_EQ(info->getPreferencesType(), UserPreferenceScope);
    EXPECT_EQ(info->getPreferenceHeading(), "");
    // In the default set children stand in ascending id order; the sorted walk and copied sets
    // give them in reverse.
    EXPECT_EQ(childIds(*info, AutomaticVPNPolicy), (std::vector<int>{25, 26, 27, 28, 29, 30, 31, 32}));
    EXPECT_EQ(childIds(*info, AlwaysOn), (std::vector<int>{33, 37, 38}));
    EXPECT_EQ(childIds(*info, ConnectFailurePolicy), (std::vector<int>{34, 36}));
    EXPECT_EQ(childIds(*info, ProxySettings), (std::vector<int>{60}));

    std::vector<int> all = ids(info->getAllPreferences());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(all.size(), 43u);
}

TEST(PreferenceInfo, LookupOfIdsNotInTheSet)
{
    auto info = defaults();
    // The non-null start value shows that a failed lookup resets the output pointer; it is never
    // dereferenced.
    Preference* p = reinterpret_cast<Preference*>(0x1);
    EXPECT_FALSE(info->getPreference(CertificateStore, p));
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(info->getPreference(UnknownPreference, p));
    PreferenceInfo empty;
    EXPECT_FALSE(empty.getPreference(ServiceDisable, p));
}

// Each entry pairs a preference with its depth, 0 for top level. A parent comes directly before
// its descendants and top-level order is kept, but siblings further down come out last to first.
TEST(PreferenceInfo, SortedWalkIsDepthFirstWithSiblingsReversed)
{
    auto info = defaults();
    std::list<std::pair<Preference*, unsigned int>> sorted;
    info->getAllPreferencesSorted(sorted);
    ASSERT_EQ(sorted.size(), 43u);
    std::vector<std::pair<int, unsigned>> seq;
    for (auto& [p, d] : sorted) seq.emplace_back(p->getPreferenceId(), d);

    const std::vector<std::pair<int, unsigned>> head = {
        {0, 0}, {3, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 1}, {14, 0}};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), seq.begin()));

    // AlwaysOn (32) is the last child of 24 and so comes first, followed by its whole subtree: 38,
    // 37 and 33 at depth 2, then 36 and 34 below 33, and 35 below 34. Only then come 31 down to
    // 25.
    const std::vector<std::pair<int, unsigned>> vpnPolicy = {
        {24, 0}, {32, 1}, {38, 2}, {37, 2}, {33, 2}, {36, 3}, {34, 3}, {35, 4},
        {31, 1}, {30, 1}, {29, 1}, {28, 1}, {27, 1}, {26, 1}, {25, 1}};
    auto it = std::find(seq.begin(), seq.end(), std::make_pair(24, 0u));
    ASSERT_NE(it, seq.end());
    // std::equal with three iterators reads as many elements from the third as the first range
    // has, so the remaining length is checked first.
    ASSERT_GE(std::distance(it, seq.end()), static_cast<long>(vpnPolicy.size()));
    EXPECT_TRUE(std::equal(vpnPolicy.begin(), vpnPolicy.end(), it));
}

// The base set-up has to run before startLog; test bodies can then search the messages with
// logged.
class PreferenceInfoLogTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
};

TEST_F(PreferenceInfoLogTest, ChildNeedsItsParentFirst)
{
    PreferenceInfo info;
    Preference* child = PreferenceBase::createPreferenceFromId(AutoReconnectBehavior);
    // A refused child stays with the caller, which is why the same pointer can be added again once
    // its parent is in the set.
    EXPECT_FALSE(info.addPreference(child));
    EXPECT_TRUE(logged("Parent of AutoReconnectBehavior has not been added"));

    Preference* parent = PreferenceBase::createPreferenceFromId(AutoReconnect);
    ASSERT_TRUE(info.addPreference(parent));
    ASSERT_TRUE(info.addPreference(child));
    EXPECT_EQ(ids(info.getListPreferences()), std::vector<int>{AutoReconnect});
    EXPECT_EQ(childIds(info, AutoReconnect), std::vector<int>{AutoReconnectBehavior});
    EXPECT_EQ(info.countPreferences(), 2u);
}

TEST_F(PreferenceInfoLogTest, DuplicateAndInvalidIdsAreRefused)
{
    PreferenceInfo info;
    ASSERT_TRUE(info.addPreference(PreferenceBase::createPreferenceFromId(ServiceDisable)));
    std::unique_ptr<Preference> second(PreferenceBase::createPreferenceFromId(ServiceDisable));
    EXPECT_FALSE(info.addPreference(second.get()));  // stays ours
    EXPECT_TRUE(logged("Trying to add an existing preference: ServiceDisable."));

    // Id 1 is not valid on this platform, so the object is built directly with the constructor. It
    // can live on the stack because a refused preference is not kept by the set.
    Preference foreign(CertificateStoreOverride, "x", Prompt_Checkbox, "false", nullptr, nullptr);
    EXPECT_FALSE(info.addPreference(&foreign));
    EXPECT_TRUE(logged("Invalid preference 1"));
    EXPECT_EQ(info.countPreferences(), 1u);
}

// Names select the preference and its parent, with an empty parent name for a top-level entry. A
// wrong parent or a name not valid here refuses the call, whereas a bad value does not.
TEST_F(PreferenceInfoLogTest, AddNewPreferenceChecksStructureAndValue)
{
    PreferenceInfo info;
    std::map<std::string, std::string> options;
    ASSERT_TRUE(info.addNewPreference("AutoReconnect", "false", options, ""));
    // AutoReconnect is already in the set, yet the call fails, because the parent named by the
    // caller must match the one in the table.
    EXPECT_FALSE(info.addNewPreference("AutoReconnectBehavior", "DisconnectOnSuspend", options,
                                       "AutoUpdate"));
    EXPECT_TRUE(logged("Invalid structure. The allowed structure is AutoReconnect parent of "
                       "AutoReconnectBehavior"));
    ASSERT_TRUE(info.addNewPreference("AutoReconnectBehavior", "DisconnectOnSuspend", options,
                                      "AutoReconnect"));
    Preference* p = nullptr;
    ASSERT_TRUE(info.getPreference(AutoReconnectBehavior, p));
    EXPECT_EQ(p->getPreferenceValue(), "DisconnectOnSuspend");

    // A refused value keeps the default; the preference is still added.
    ASSERT_TRUE(info.addNewPreference("ProxySettings", "Sometimes", options, ""));
    ASSERT_TRUE(info.getPreference(ProxySettings, p));
    EXPECT_EQ(p->getPreferenceValue(), "Native");

    EXPECT_FALSE(info.addNewPreference("CertificateStore", "All", options, ""));
    EXPECT_FALSE(info.addNewPreference("NoSuchPreference", "x", options, ""));
    // The three are AutoReconnect, AutoReconnectBehavior and ProxySettings; the refused calls
    // leave the count alone.
    EXPECT_EQ(info.countPreferences(), 3u);
}

// The position is the index that the entry has after the move. From {0, 14, 8, 52}, moving 52 to 1
// gives {0, 52, 14, 8}; moving 0 to 3 then gives {52, 14, 8, 0}.
TEST_F(PreferenceInfoLogTest, MoveTopLevelPreference)
{
    PreferenceInfo info;
    const PreferenceId order[] = {ServiceDisable, AutoUpdate, LocalLanAccess, AuthenticationTimeout};
    for (auto id : order) ASSERT_TRUE(info.addPreference(PreferenceBase::createPreferenceFromId(id)));
    Preference* d = info.getListPreferences()[3];
    unsigned int pos = 1;
    ASSERT_TRUE(info.movePreference(d, pos));
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(ids(info.getListPreferences()), (std::vector<int>{0, 52, 14, 8}));

    Preference* a = info.getListPreferences()[0];
    pos = 3;
    ASSERT_TRUE(info.movePreference(a, pos));
    EXPECT_EQ(ids(info.getListPreferences()), (std::vector<int>{52, 14, 8, 0}));

    // Positions stay consistent: moving by the reported position lands where expected.
    pos = 0;
    ASSERT_TRUE(info.movePreference(a, pos));
    EXPECT_EQ(ids(info.getListPreferences()), (std::vector<int>{0, 52, 14, 8}));

    // Four entries allow positions 0 to 3; 4 is refused even though the entry is already in the
    // list.
    pos = 4;
    EXPECT_FALSE(info.movePreference(a, pos));
    EXPECT_TRUE(logged("Trying to add preference 0 to position 4"));
}

// For a child the call succeeds without changing the top-level order, and it overwrites pos with
// the index of the child's top-level ancestor. The 3 passed in comes back as 12, so callers must
// read pos again afterwards.
TEST_F(PreferenceInfoLogTest, MoveChildReportsAncestorPosition)
{
    auto info = defaults();
    Preference* servers = nullptr;
    ASSERT_TRUE(info->getPreference(TrustedDNSServers, servers));
    const auto before = ids(info->getListPreferences());
    unsigned int pos = 3;
    ASSERT_TRUE(info->movePreference(servers, pos));
    EXPECT_EQ(pos, 12u);  // AutomaticVPNPolicy
    EXPECT_EQ(ids(info->getListPreferences()), before);
}

TEST_F(PreferenceInfoLogTest, RemoveDeletesDescendants)
{
    auto info = defaults();
    ASSERT_TRUE(info->removeAndDeletePreference(AlwaysOn, false));
    // Seven go: AlwaysOn itself, 33, 37 and 38 below it, 34 and 36 below 33, and 35 below 34.
    EXPECT_EQ(info->countPreferences(), 43u - 7u);
    Preference* p = nullptr;
    for (PreferenceId id : {AlwaysOn, ConnectFailurePolicy, AllowCaptivePortalRemediation,
                            CaptivePortalRemediationTimeout, ApplyLastVPNLocalResourceRules,
                            AllowVPNDisconnect, AllowedHosts}) {
        EXPECT_FALSE(info->getPreference(id, p)) << id;
    }
    EXPECT_EQ(childIds(*info, AutomaticVPNPolicy), (std::vector<int>{25, 26, 27, 28, 29, 30, 31}));
    EXPECT_EQ(ids(info->getListPreferences()), kDefaultTopLevel);

    ASSERT_TRUE(info->removeAndDeletePreference(AutomaticVPNPolicy, false));
    // The 15 are the seven removed before plus 24 itself and its other seven children, 25 to 31.
    EXPECT_EQ(info->countPreferences(), 43u - 15u);
    std::vector<int> expected = kDefaultTopLevel;
    expected.erase(std::find(expected.begin(), expected.end(), 24));
    EXPECT_EQ(ids(info->getListPreferences()), expected);
    // Positions shifted: moving the last one to the end is a no-op at the right index.
    Preference* last = info->getListPreferences().back();
    unsigned int pos = static_cast<unsigned>(expected.size() - 1);
    ASSERT_TRUE(info->movePreference(last, pos));
    EXPECT_EQ(ids(info->getListPreferences()), expected);

    EXPECT_FALSE(info->removeAndDeletePreference(AutomaticVPNPolicy, false));
    EXPECT_TRUE(logged("AutomaticVPNPolicy not found"));
    EXPECT_FALSE(info->removeAndDeletePreference(CertificateStore, false));
}

TEST(PreferenceInfo, CopyKeepsOrderValuesAndReversesChildLists)
{
    auto info = defaults();
    Preference* p = nullptr;
    ASSERT_TRUE(info->getPreference(LocalLanAccess, p));
    // Value, attribute, position, scope and heading are all moved off their defaults, so a copy
    // that merely built a fresh default set would fail.
    p->setPreferenceValue("true");
    p->setPreferenceAttribute(PostAuthVerification, true);
    unsigned int pos = 0;
    ASSERT_TRUE(info->movePreference(p, pos));
    info->setPreferencesType(GlobalPreferenceScope);
    info->setPreferenceHeading("Preferences");

    PreferenceInfo copy(*info);
    EXPECT_EQ(ids(copy.getListPreferences()), ids(info->getListPreferences()));
    EXPECT_EQ(copy.countPreferences(), 43u);
    EXPECT_EQ(copy.getPreferencesType(), GlobalPreferenceScope);
    EXPECT_EQ(copy.getPreferenceHeading(), "Preferences");
    Preference* q = nullptr;
    ASSERT_TRUE(copy.getPreference(LocalLanAccess, q));
    // Different pointers show that the copy has its own preference objects.
    EXPECT_NE(q, p);
    EXPECT_EQ(q->getPreferenceValue(), "true");
    EXPECT_TRUE(q->getPreferenceAttribute(PostAuthVerification));
    // The source lists these children as 25 to 32 and the copy as 32 to 25. Code that depends on
    // child order must allow for this; top-level order is kept.
    EXPECT_EQ(childIds(copy, AutomaticVPNPolicy), (std::vector<int>{32, 31, 30, 29, 28, 27, 26, 25}));
    EXPECT_EQ(copy.getString(), info->getString());

    // Assignment over a populated set replaces it; the source is untouched.
    PreferenceInfo other;
    other = copy;
    EXPECT_EQ(other.countPreferences(), 43u);
    // Self-assignment must not empty the set before reading from it.
    other = other;
    EXPECT_EQ(other.countPreferences(), 43u);
}

TEST(PreferenceInfo, SummaryStringListsTopLevelOnly)
{
    PreferenceInfo info;
    EXPECT_EQ(info.getString(), "");
    ASSERT_TRUE(info.addPreference(PreferenceBase::createPreferenceFromId(ServiceDisable)));
    ASSERT_TRUE(info.addPreference(PreferenceBase::createPreferenceFromId(AutoUpdate)));
    ASSERT_TRUE(info.addPreference(PreferenceBase::createPreferenceFromId(AutoReconnect)));
    ASSERT_TRUE(info.addPreference(PreferenceBase::createPreferenceFromId(AutoReconnectBehavior)));
    // Entries appear in insertion order as name:value, each followed by a space, including the
    // last. The child is left out.
    EXPECT_EQ(info.getString(), "ServiceDisable:false AutoUpdate:true AutoReconnect:true ");
}

TEST(PreferenceInfo, RemoveAllForgetsWithoutDeleting)
{
    PreferenceInfo info;
    Preference* p = PreferenceBase::createPreferenceFromId(ServiceDisable);
    ASSERT_TRUE(info.addPreference(p));
    // Unlike removeAndDeletePreference, this only drops the pointers, so a caller must still hold
    // them to be able to free them.
    info.removeAllPreferences();
    EXPECT_EQ(info.countPreferences(), 0u);
    EXPECT_TRUE(info.getListPreferences().empty());
    delete p;  // still alive: ours again
}

}  // namespace
