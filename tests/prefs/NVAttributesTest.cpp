/*
 * Exercises the name/value attribute set and the XML element that carries one. entriesOf copies a
 * set into a plain map, checking name order and count on the way, so that whole sets can be
 * compared with an expected map. insideWipedBuffer looks an address up among the released buffers
 * that the wipe observer records. The wipe test therefore notes the address of a value while its
 * set is alive and asks about it only after the memory has gone back.
 */
#include "common/WipeObserver.h"
#include "prefs/NVAttributes.h"
#include "prefs/XmlElement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Every attribute of the set as a map, read through the name-ordered entries; the names
// must come in strictly ascending order.
std::map<std::string, std::pair<std::string, bool>> entriesOf(const NVAttributes& attrs)
{
    std::map<std::string, std::pair<std::string, bool>> out;
    std::string previous;
    bool first = true;
    for (const NVAttributes::Entry& entry : attrs.getEntries()) {
        // The first entry has no predecessor: previous is still empty, and an empty first name
        // would fail the strict comparison. Strictness also catches a duplicate name, which the
        // map would silently merge.
        EXPECT_TRUE(first || previous < entry.name) << entry.name;
        previous = std::string(entry.name);
        first = false;
        out[std::string(entry.name)] = {std::string(entry.value), entry.userOverride};
    }
    EXPECT_EQ(out.size(), attrs.numAttributes());
    return out;
}

// Whether the bytes [p, p + length) lay inside a buffer that was zeroed before release.
bool insideWipedBuffer(const void* p, size_t length)
{
    const auto* at = static_cast<const unsigned char*>(p);
    std::lock_guard<std::mutex> lock(g_wipedLock);
    return std::any_of(g_wiped.begin(), g_wiped.end(), [&](const WipedBuffer& w) {
        const auto* start = static_cast<const unsigned char*>(w.p);
        // The whole range has to fit in one buffer. For 24 characters in a 32-byte buffer, offset
        // 8 ends exactly at the end and passes, while offset 9 does not.
        return w.zeroed && at >= start && at + length <= start + w.bytes;
    });
}

}  // namespace

TEST(NVAttributes, LaterValueReplacesEarlierButFirstFlagStays)
{
    NVAttributes attrs;
    attrs.addNVPair("a", "1");
    attrs.addNVPair("a", "2", false);
    EXPECT_EQ(attrs.getAttributeValue("a"), "2");
    EXPECT_TRUE(attrs.userOverrideAllowed("a"));
    // The opposite order: a pair first added as not overridable stays so, although leaving out the
    // flag means allowed for a new name.
    attrs.addNVPair("b", "x", false);
    attrs.addNVPair("b", "y");
    EXPECT_FALSE(attrs.userOverrideAllowed("b"));
    EXPECT_EQ(attrs.numAttributes(), 2u);
    attrs.clear();
    attrs.addNVPair("b", "z");
    EXPECT_TRUE(attrs.userOverrideAllowed("b")) << "clear forgets the flag";
}

TEST(NVAttributes, ValueIsTakenUpToFirstNul)
{
    NVAttributes attrs;
    // The explicit length 5 puts the NUL and the two characters after it into the string; built
    // from the literal alone it would end at ab and the test would prove nothing.
    attrs.addNVPair("a", std::string("ab\0cd", 5));
    EXPECT_EQ(attrs.getAttributeValue("a"), "ab");
}

TEST(NVAttributes, AbsentNameReadsEmptyAndIsNotAdded)
{
    NVAttributes attrs;
    EXPECT_EQ(attrs.getAttributeValue("missing"), "");
    EXPECT_FALSE(attrs.hasAttribute("missing"));
    // An absent name answers false, the same as a forbidden one, and reads as empty, the same as
    // an empty value, so hasAttribute is what tells them apart.
    EXPECT_FALSE(attrs.userOverrideAllowed("missing"));
    EXPECT_EQ(attrs.numAttributes(), 0u);
}

TEST(NVAttributes, AttributeListAppendsNamesInNameOrder)
{
    NVAttributes attrs;
    attrs.addNVPair("zeta", "1");
    attrs.addNVPair("Alpha", "2");
    attrs.addNVPair("beta", "3");
    // The list starts non-empty to show that names are appended: existing keeps its place in front
    // although it would sort between beta and zeta. Alpha leads the rest because capitals come
    // before small letters in byte order.
    std::list<std::string> names{"existing"};
    attrs.getAttributeList(names);
    EXPECT_EQ(names, (std::list<std::string>{"existing", "Alpha", "beta", "zeta"}));
}

TEST(NVAttributes, EqualityIgnoresInsertionOrderButNotValuesOrFlags)
{
    NVAttributes a, b;
    a.addNVPair("x", "1");
    a.addNVPair("y", "2");
    b.addNVPair("y", "2");
    b.addNVPair("x", "1");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);

    NVAttributes c;
    c.addNVPair("x", "1");
    c.addNVPair("y", "2", false);
    EXPECT_TRUE(a != c);

    NVAttributes d;
    d.addNVPair("x", "1");
    // 22 begins with 2, so a comparison that stopped at the shorter value would wrongly call the
    // sets equal.
    d.addNVPair("y", "22");
    EXPECT_TRUE(a != d);

    NVAttributes e = a;
    EXPECT_TRUE(e == a);
    e.clear();
    EXPECT_EQ(e.numAttributes(), 0u);
    EXPECT_TRUE(e != a);
}

TEST(XmlElement, HoldsNameValueAndAttributes)
{
    XmlElement element("host");
    EXPECT_EQ(element.getElementName(), "host");
    EXPECT_EQ(element.getElementValue(), "");
    element.setElementValue("gw");
    element.appendElementValue(".example");
    EXPECT_EQ(element.getElementValue(), "gw.example");
    element.setElementValue("other");
    EXPECT_EQ(element.getElementValue(), "other");
    element.addNVPair("k", "v");
    element.getElementAttributes().addNVPair("k2", "v2", false);
    EXPECT_EQ(element.getElementAttributes().getAttributeValue("k"), "v");
    EXPECT_TRUE(element.getElementAttributes().userOverrideAllowed("k"));
    EXPECT_FALSE(element.getElementAttributes().userOverrideAllowed("k2"));
}

// Sets that grow past their first room, arrive in any order and have values replaced by
// longer, shorter and empty ones keep every other attribute intact and in name order.
TEST(NVAttributes, GrowthOrderAndReplacementKeepEveryOtherAttribute)
{
    struct Case {
        const char* name;
        std::vector<int> order;
    };
    std::vector<int> ascending(40);
    for (int i = 0; i < 40; ++i) {
        ascending[i] = i;
    }
    std::vector<int> descending(ascending.rbegin(), ascending.rend());
    std::vector<int> interleaved;
    for (int i = 0; i < 20; ++i) {
        interleaved.push_back(i);
        interleaved.push_back(39 - i);
    }
    const Case cases[] = {{"ascending", ascending}, {"descending", descending}, {"interleaved", interleaved}};
    for (const Case& c : cases) {
        NVAttributes attrs;
        std::map<std::string, std::pair<std::string, bool>> expected;
        for (int i : c.order) {
            // Adding 100 keeps the number at three digits, attr100 to attr139, so name order
            // equals numeric order.
            const std::string name = "attr" + std::to_string(100 + i);
            // Lengths vary from 1 to 32: 0 gives a single digit, 6 gives 30 letters and one digit,
            // 20 gives 30 letters and two digits.
            const std::string value = std::string(static_cast<size_t>(i % 7) * 5, 'v') + std::to_string(i);
            attrs.addNVPair(name, value, i % 2 == 0);
            expected[name] = {value, i % 2 == 0};
        }
        EXPECT_EQ(entriesOf(attrs), expected) << c.name;
        // The first name in order grows to 300 characters and later shrinks to 4, a middle one
        // shrinks from 32 to 1, and the last becomes empty while still counting as present.
        const std::pair<const char*, std::string> replacements[] = {
            {"attr100", std::string(300, 'L')}, {"attr120", "s"}, {"attr139", ""}, {"attr100", "back"}};
        for (const auto& [name, value] : replacements) {
            // The flag passed is the opposite of the stored one, so a replacement that took it
            // over would show in the comparison.
            attrs.addNVPair(name, value, !expected[name].second);
            expected[name].first = value;  // the first flag stays
        }
        EXPECT_EQ(entriesOf(attrs), expected) << c.name;
        EXPECT_EQ(attrs.getAttributeValue("attr139"), "");
        EXPECT_TRUE(attrs.hasAttribute("attr139"));
        std::list<std::string> names;
        attrs.getAttributeList(names);
        EXPECT_EQ(names.size(), 40u);
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << c.name;
    }
}

TEST(NVAttributes, CopiesAreEqualAndIndependentAndMovesLeaveAnEmptySet)
{
    NVAttributes original;
    original.addNVPair("type", "password");
    original.addNVPair("name", "secret");
    original.addNVPair("label", "Password:", false);
    NVAttributes copy(original);
    EXPECT_TRUE(copy == original);
    copy.addNVPair("name", "changed");
    copy.addNVPair("extra", "1");
    EXPECT_EQ(original.getAttributeValue("name"), "secret");
    EXPECT_FALSE(original.hasAttribute("extra"));
    EXPECT_FALSE(copy.userOverrideAllowed("label"));

    NVAttributes assigned;
    assigned.addNVPair("old", "gone");
    assigned = original;
    EXPECT_TRUE(assigned == original);
    EXPECT_FALSE(assigned.hasAttribute("old"));

    NVAttributes moved(std::move(assigned));
    EXPECT_TRUE(moved == original);
    EXPECT_EQ(assigned.numAttributes(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty
    assigned.addNVPair("again", "1");
    EXPECT_EQ(assigned.getAttributeValue("again"), "1");
    NVAttributes target;
    target = std::move(moved);
    EXPECT_TRUE(target == original);
    EXPECT_EQ(moved.numAttributes(), 0u);  // NOLINT(bugprone-use-after-move)

    NVAttributes empty;
    NVAttributes emptyCopy(empty);
    EXPECT_TRUE(emptyCopy == empty);
    EXPECT_EQ(emptyCopy.getEntries().size(), 0u);
}

class NVAttributesWipeTest : public WipeObserverTest
{
};

// A value's characters are zeroed before its memory goes back: when the set is cleared,
// destroyed or grows into a larger buffer.
TEST_F(NVAttributesWipeTest, ValuesAreZeroedWhenTheirMemoryIsReleased)
{
    const std::string secret = "s3cret-value-of-the-form";
    const void* cleared = nullptr;
    {
        NVAttributes attrs;
        attrs.addNVPair("password", secret);
        cleared = (*attrs.getEntries().begin()).value.data();
        attrs.clear();
        // Asked inside the block, while attrs still lives, so the zeroing can only come from clear
        // and not from the destructor.
        EXPECT_TRUE(insideWipedBuffer(cleared, secret.size()));
    }
    const void* destroyed = nullptr;
    {
        NVAttributes attrs;
        attrs.addNVPair("password", secret);
        NVAttributes copy(attrs);
        destroyed = (*copy.getEntries().begin()).value.data();
    }
    EXPECT_TRUE(insideWipedBuffer(destroyed, secret.size()));
    {
        NVAttributes attrs;
        attrs.addNVPair("password", secret);
        const void* before = (*attrs.getEntries().begin()).value.data();
        // Twenty values of 40 characters, 800 in all, push the set out of its first buffer while
        // it stays alive, so the zeroing checked below belongs to the growth.
        for (int i = 0; i < 20; ++i) {
            attrs.addNVPair("more" + std::to_string(i), std::string(40, 'x'));
        }
        EXPECT_TRUE(insideWipedBuffer(before, secret.size()));
        EXPECT_EQ(attrs.getAttributeValue("password"), secret);
    }
}
