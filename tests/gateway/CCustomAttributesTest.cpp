// The gateway's custom attributes: rules and defaults of each query, the log of found
// and unknown attributes, and the post-tunnel list.
#include "common/LogTestSupport.h"
#include "gateway/CCustomAttributes.h"
#include "prefs/XmlHierarchicalMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace {

// Starts log capture and builds the XML element that CCustomAttributes is constructed from, so a
// test states its attributes as plain pairs.
class CCustomAttributesTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }

    // A custom-attr element with one child per (name, text).
    static XmlHierarchicalElement element(const std::vector<std::pair<std::string, std::string>>& children)
    {
        // The pairs are a vector and not a map because names may repeat and their order matters:
        // later tests rely on the first or on every occurrence of a name.
        XmlHierarchicalElement custom("custom-attr");
        for (const auto& [name, text] : children) {
            custom.appendChildElement(name).setElementValue(text);
        }
        return custom;
    }
};

}  // namespace

TEST_F(CCustomAttributesTest, FlagsAreExactlyTrue)
{
    struct Case {
        const char* text;  // null: attribute absent
        bool plain, defaultTrue, skipUpdate;
    };
    // Three rules share one table. A plain flag is on only for the exact text true, so "True" and
    // "true " leave it off. A defaultTrue flag follows the same rule but is also on when the
    // attribute is absent. The skipUpdate flag is reversed: only the exact text false turns it
    // off, so "no" and the empty text leave it on.
    const Case cases[] = {
        {nullptr, false, true, true}, {"true", true, true, true}, {"True", false, false, true},
        {"true ", false, false, true}, {"", false, false, true}, {"false", false, false, false},
        {"no", false, false, true},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> children;
        // Absent means no child element at all, which is not the same as a child with empty text:
        // IsDSCPPreservationAllowed is true for the first and false for the second.
        if (c.text != nullptr) {
            for (const char* name : {"UseLocalProfileAsAlternative", "DSCPPreservationAllowed",
                                     "TunnelOptimizationsEnabled", "SkipUpdateOnUnsupportedOS",
                                     "ManagementTunnelAllAllowed"}) {
                children.emplace_back(name, c.text);
            }
        }
        const CCustomAttributes attributes(element(children));
        const std::string label = c.text ? c.text : "(absent)";
        EXPECT_EQ(attributes.UseLocalProfileAsAlternative(), c.plain) << label;
        EXPECT_EQ(attributes.IsMgmtTunnelAllAllowed(), c.plain) << label;
        EXPECT_EQ(attributes.IsDSCPPreservationAllowed(), c.defaultTrue) << label;
        EXPECT_EQ(attributes.IsTunnelOptimizationsEnabled(), c.defaultTrue) << label;
        EXPECT_EQ(attributes.IsSkipUpdateOnUnsupportedOS(), c.skipUpdate) << label;
    }
}

TEST_F(CCustomAttributesTest, DismissTimeoutIsAWholeNumberUpTo300)
{
    struct Case {
        const char* text;
        bool enabled;
        unsigned int seconds;
    };
    // Both ends of the range, 0 and 300, are accepted and 301 is not. Blanks are treated unevenly:
    // " 45" reads as 45, but "12 " is refused because something follows the digits.
    const Case cases[] = {
        {"120", true, 120}, {"300", true, 300}, {"0", true, 0}, {" 45", true, 45}, {"301", false, 7},
        {"-5", false, 7}, {"12s", false, 7}, {"12 ", false, 7}, {"", false, 7},
    };
    for (const Case& c : cases) {
        const CCustomAttributes attributes(element({{"DeferredUpdateDismissTimeout", c.text}}));
        // No accepted case yields 7, so finding 7 afterwards proves that a refused text leaves the
        // caller's variable alone. It is set anew for each case to keep an earlier result from
        // leaking in.
        unsigned int seconds = 7;
        EXPECT_EQ(attributes.IsDeferredUpdateAutoDismissEnabled(seconds), c.enabled) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
    unsigned int untouched = 9;
    // An absent attribute behaves like a refused one: the query is false and the output keeps its
    // value.
    EXPECT_FALSE(CCustomAttributes(element({})).IsDeferredUpdateAutoDismissEnabled(untouched));
    EXPECT_EQ(untouched, 9u);
}

TEST_F(CCustomAttributesTest, TextsAndTheirDefaults)
{
    // The two minimum versions have defaults of different length, three parts for the first and
    // four for the compliance module.
    const CCustomAttributes none(element({}));
    EXPECT_EQ(none.GetDeferredUpdateMinimumVersion(), "0.0.0");
    EXPECT_EQ(none.GetComplianceModuleDeferredUpdateMinimumVersion(), "0.0.0.0");
    EXPECT_EQ(none.GetDynamicSplitExcludeDomains(), "");
    EXPECT_FALSE(none.DeferUpdateOnAutoDismiss());
    EXPECT_TRUE(none.GetPerAppPolicyBlob().empty());

    // Mixes empty, repeated and unknown attributes in one element, to show that they do not
    // disturb one another.
    const CCustomAttributes some(element({
        {"DeferredUpdateMinimumVersion", ""},
        {"DeferredUpdateMinimumVersion_ComplianceModule", "4.3.1.0"},
        {"dynamic-split-exclude-domains", " a.com, b.com "},
        {"DeferredUpdateDismissResponse", "defer"},
        {"perapp", "line1\nline2\n"},
        {"Unrelated", "x"},
        {"perapp", "\nsecond"},
        {"dynamic-split-exclude-domains", "ignored second"},
    }));
    // An empty text counts as no version, so the default comes back.
    EXPECT_EQ(some.GetDeferredUpdateMinimumVersion(), "0.0.0");
    EXPECT_EQ(some.GetComplianceModuleDeferredUpdateMinimumVersion(), "4.3.1.0");
    // The text is returned with its blanks, and the first of two attributes with this name wins.
    EXPECT_EQ(some.GetDynamicSplitExcludeDomains(), " a.com, b.com ");
    EXPECT_TRUE(some.DeferUpdateOnAutoDismiss());
    // Unlike the domains, every perapp child counts and gives one entry, in document order. Line
    // feeds are removed, so "line1\nline2\n" becomes "line1line2".
    EXPECT_EQ(some.GetPerAppPolicyBlob(), (std::vector<std::string>{"line1line2", "second"}));
}

TEST_F(CCustomAttributesTest, BypassVirtualSubnetsReadsTheFamilysAttribute)
{
    // Only the V4 attribute is present, so a true answer shows which families read it: IPV4 and
    // NONE do, while IPV6 and ANY do not.
    const CCustomAttributes v4Only(element({{"BypassVirtualSubnetsOnlyV4", "true"}}));
    EXPECT_TRUE(v4Only.BypassVirtualSubnetsOnly(ADDR_FAMILY_IPV4));
    EXPECT_TRUE(v4Only.BypassVirtualSubnetsOnly(ADDR_FAMILY_NONE));
    EXPECT_FALSE(v4Only.BypassVirtualSubnetsOnly(ADDR_FAMILY_IPV6));
    EXPECT_FALSE(v4Only.BypassVirtualSubnetsOnly(ADDR_FAMILY_ANY));
}

TEST_F(CCustomAttributesTest, EveryChildIsLoggedAsFoundOrIgnored)
{
    const CCustomAttributes attributes(element({{"UseLocalProfileAsAlternative", "true"}, {"Mystery", "42"}}));
    // Both lines are written during construction, since no query has run yet.
    EXPECT_TRUE(logged("Found custom attribute UseLocalProfileAsAlternative=true"));
    EXPECT_TRUE(logged("Ignoring unknown custom attribute Mystery=42"));
    // Validity depends on the name being known, not on its presence: perapp is not in this
    // element. The comparison is case-sensitive.
    EXPECT_TRUE(attributes.isValidAttribute("perapp"));
    EXPECT_FALSE(attributes.isValidAttribute("Perapp"));
}

TEST_F(CCustomAttributesTest, PostTunnelListReplacesTheGivenList)
{
    std::list<std::string> names{"stale"};
    CCustomAttributes::GetPostTunnelCustomAttributes(names);
    // Must stop the test on a mismatch, because front() and back() are undefined on an empty list.
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names.front(), "circumvent-host-filtering");
    EXPECT_EQ(names.back(), "BypassVirtualSubnetsOnlyV6");
    // This name is a known attribute, as the flags test shows, but it is not part of the
    // post-tunnel list.
    EXPECT_EQ(std::count(names.begin(), names.end(), "TunnelOptimizationsEnabled"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "stale"), 0);
}
