#include "prefs/NVAttributes.h"
#include "prefs/XmlElement.h"

#include <gtest/gtest.h>

TEST(NVAttributes, LaterValueReplacesEarlierButFirstFlagStays)
{
    NVAttributes attrs;
    attrs.addNVPair("a", "1");
    attrs.addNVPair("a", "2", false);
    EXPECT_EQ(attrs.getAttributeValue("a"), "2");
    EXPECT_TRUE(attrs.userOverrideAllowed("a"));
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
    attrs.addNVPair("a", std::string("ab\0cd", 5));
    EXPECT_EQ(attrs.getAttributeValue("a"), "ab");
}

TEST(NVAttributes, AbsentNameReadsEmptyAndIsNotAdded)
{
    NVAttributes attrs;
    EXPECT_EQ(attrs.getAttributeValue("missing"), "");
    EXPECT_FALSE(attrs.hasAttribute("missing"));
    EXPECT_FALSE(attrs.userOverrideAllowed("missing"));
    EXPECT_EQ(attrs.numAttributes(), 0u);
}

TEST(NVAttributes, AttributeListAppendsNamesInNameOrder)
{
    NVAttributes attrs;
    attrs.addNVPair("zeta", "1");
    attrs.addNVPair("Alpha", "2");
    attrs.addNVPair("beta", "3");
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
