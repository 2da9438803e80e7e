/*
 * Checks how parser events become a tree of named elements with text, attributes and children, and
 * how that tree is searched, copied, compared, pruned and dumped. The manager tests build the tree
 * through a constructor, a separate parser or events fed by hand, then inspect it through m_root.
 * While a document is being read, m_current and m_elementStack track the open elements, and both
 * must be empty again once the root has closed. The element tests build nodes by hand and pass
 * them to a parent with addChildElement, after which the tests never delete them.
 */
#include "common/StatusCodes.h"
#include "prefs/XmlHierarchicalMgr.h"
#include "prefs/XmlParser.h"
#include "XmlTestSupport.h"

namespace {

// Returns a node made with new, so the caller has to hand it to a parent through addChildElement.
XmlHierarchicalElement* leaf(const std::string& name, const std::string& value = "")
{
    auto* e = new XmlHierarchicalElement(name);
    e->setElementValue(value);
    return e;
}

}  // namespace

TEST(XmlHierarchicalMgr, ValuesKeepTheirOwnTextIncludingBlankRuns)
{
    long rc = -1;
    // The last argument is true when the second is XML text and false when it is a file path, as
    // in FileParseAndMissingFile.
    XmlHierarchicalMgr mgr(rc, "<R>\n  <A>1</A>\n  <B>2</B>\n</R>", false, true);
    ASSERT_EQ(rc, 0);
    ASSERT_NE(mgr.m_root, nullptr);
    EXPECT_EQ(mgr.m_root->m_name, "R");
    // The root's text is split by its children and joined again: newline and two spaces before A,
    // the same before B, and a newline before the end tag.
    EXPECT_EQ(mgr.m_root->m_value, "\n  \n  \n");
    ASSERT_EQ(mgr.m_root->m_children.size(), 2u);
    EXPECT_EQ(mgr.m_root->m_children.front()->m_value, "1");
    EXPECT_EQ(mgr.m_root->m_children.back()->m_value, "2");
    EXPECT_EQ(mgr.m_current, nullptr);
    EXPECT_TRUE(mgr.m_elementStack.empty());
}

TEST(XmlHierarchicalMgr, LookupsFollowSearchOrder)
{
    long rc = -1;
    XmlHierarchicalMgr mgr(rc,
                           "<R><A><B id=\"2\">deep</B><C>c</C></A><B id=\"1\">direct</B>"
                           "<D><B id=\"2\">second</B></D></R>",
                           false, true);
    ASSERT_EQ(rc, 0);
    // A direct child wins over a deeper match.
    ASSERT_NE(mgr.getDescendant("B", "", ""), nullptr);
    // A stands first in the document, so a plain depth-first walk would have returned "deep" here.
    EXPECT_EQ(mgr.getDescendant("B", "", "")->m_value, "direct");
    // With an attribute: direct children first (none match), then A's subtree before D's.
    ASSERT_NE(mgr.getDescendant("B", "id", "2"), nullptr);
    EXPECT_EQ(mgr.getDescendant("B", "id", "2")->m_value, "deep");
    EXPECT_EQ(mgr.getDescendant("B", "id", "3"), nullptr);
    EXPECT_EQ(mgr.getDescendantValue("C"), "c");
    EXPECT_EQ(mgr.getDescendantValue("nowhere"), "");
    // getChild looks only at the root's direct children.
    EXPECT_EQ(mgr.getChild("C", "", ""), nullptr);
    ASSERT_NE(mgr.getChild("B", "id", "1"), nullptr);
    EXPECT_EQ(mgr.getChild("B", "id", "2"), nullptr);
    // Attribute names are matched with case, so ID does not find id.
    EXPECT_EQ(mgr.getChild("B", "ID", "1"), nullptr);

    // With no root at all, lookups report no match instead of following a null pointer.
    XmlHierarchicalMgr empty;
    EXPECT_EQ(empty.getChild("B", "", ""), nullptr);
    EXPECT_EQ(empty.getDescendant("B", "", ""), nullptr);
    EXPECT_EQ(empty.getDescendantValue("B"), "");
}

TEST(XmlHierarchicalMgr, SecondParseReplacesTheFirstTree)
{
    XmlHierarchicalMgr mgr;
    XmlParser parser(&mgr);
    ASSERT_EQ(parser.parseXml("<first><x>1</x></first>"), 0);
    ASSERT_EQ(parser.parseXml("<second><y>2</y></second>"), 0);
    ASSERT_NE(mgr.m_root, nullptr);
    EXPECT_EQ(mgr.m_root->m_name, "second");
    EXPECT_EQ(mgr.getDescendant("x", "", ""), nullptr);
    EXPECT_EQ(mgr.getDescendantValue("y"), "2");
}

TEST(XmlHierarchicalMgr, ParseAfterFailedParseStartsAFreshTree)
{
    XmlHierarchicalMgr mgr;
    XmlParser parser(&mgr);
    // The input ends with two elements open. The next parse has to drop that open state, or "good"
    // would hang below "open" instead of becoming the root.
    EXPECT_EQ(parser.parseXml("<broken><open>"), GLOBAL_ERROR_UNEXPECTED);
    ASSERT_NE(mgr.m_root, nullptr);  // the part built before the error stays
    EXPECT_EQ(mgr.m_root->m_name, "broken");
    ASSERT_EQ(parser.parseXml("<good/>"), 0);
    EXPECT_EQ(mgr.m_root->m_name, "good");
    EXPECT_TRUE(mgr.m_root->m_children.empty());
    EXPECT_EQ(mgr.m_current, nullptr);
}

TEST(XmlHierarchicalMgr, EventsWithoutElementAreDropped)
{
    XmlHierarchicalMgr mgr;
    mgr.setElementValue(" \n\t");
    mgr.setElementValue("stray");
    mgr.addAttribute("", " ");
    mgr.addAttribute("a", "b");
    mgr.endElement("none");
    EXPECT_EQ(mgr.m_root, nullptr);
    // Events fed directly: a second root replaces the first.
    mgr.addElement("r1");
    mgr.endElement("r1");
    // r1 is already closed, so this text has no element to go to; it must not be kept and given to
    // r2 either.
    mgr.setElementValue("after");
    mgr.addElement("r2");
    EXPECT_EQ(mgr.m_root->m_name, "r2");
    EXPECT_EQ(mgr.m_root->m_value, "");
}

TEST(XmlHierarchicalMgr, FileParseAndMissingFile)
{
    TempDir tmp;
    writeTextFile(tmp.Path("t.xml"), "<r><k a=\"v\">x</k></r>");
    long rc = -1;
    XmlHierarchicalMgr mgr(rc, tmp.Path("t.xml"), false, false);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(mgr.getChild("k", "a", "v")->m_value, "x");
    // rc still holds 0 from the good parse, so the check below also proves that the constructor
    // sets it on failure.
    XmlHierarchicalMgr missing(rc, tmp.Path("none.xml"), false, false);
    EXPECT_EQ(rc, GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(missing.m_root, nullptr);
}

TEST(XmlHierarchicalMgr, CopyAndCompareManagers)
{
    long rc = -1;
    XmlHierarchicalMgr a(rc, "<r x=\"1\"><c>v</c><d/></r>", false, true);
    ASSERT_EQ(rc, 0);
    XmlHierarchicalMgr none, otherNone;
    EXPECT_TRUE(none == otherNone);
    EXPECT_TRUE(a != none);

    XmlHierarchicalMgr copy;
    copy = a;
    EXPECT_TRUE(copy == a);
    // Equal content in separate nodes: the change made to the copy below must not reach a.
    ASSERT_NE(copy.m_root, a.m_root);
    copy.m_root->m_children.front()->resetElementValue("changed");
    EXPECT_TRUE(copy != a);
    EXPECT_EQ(a.getDescendantValue("c"), "v");

    XmlHierarchicalMgr constructed(a);
    EXPECT_TRUE(constructed == a);

    copy = none;
    EXPECT_EQ(copy.m_root, nullptr);
    copy = copy;
    EXPECT_TRUE(copy == none);

    std::string out = "garbage";
    EXPECT_EQ(none.dump(out), "");
    // The manager's dump replaces what the string held, so "garbage" is gone. Each element starts
    // with a newline, then name and value, then its attributes, then its children.
    EXPECT_EQ(a.dump(out), "\nr : \n\t- x : 1\n\nc : v\n\nd : \n");
}

TEST(XmlHierarchicalElement, DeepCopyEqualityAndSelfAssignment)
{
    XmlHierarchicalElement root("R");
    root.addNVPair("k", "v");
    root.setElementValue("text");
    auto* a = leaf("A", "1");
    a->addChildElement(leaf("B", "2"));
    root.addChildElement(a);
    root.addChildElement(nullptr);
    EXPECT_EQ(root.m_children.size(), 1u);

    // Self-assignment must not release the children before they have been copied.
    root = root;
    EXPECT_EQ(root.m_value, "text");
    EXPECT_EQ(root.m_children.size(), 1u);

    XmlHierarchicalElement copy(root);
    EXPECT_TRUE(copy == root);
    EXPECT_NE(copy.m_children.front(), root.m_children.front());
    // The change is two levels down, so both comparisons below have to descend through the whole
    // tree.
    copy.m_children.front()->m_children.front()->resetElementValue("3");
    EXPECT_TRUE(copy != root);
    EXPECT_FALSE(copy.areChildElementsEqual(root));

    // Assigning a descendant of the element itself.
    XmlHierarchicalElement tree(root);
    // The source belongs to the target's own children, so it must be copied before those are
    // released.
    tree = *tree.m_children.front();
    EXPECT_EQ(tree.m_name, "A");
    EXPECT_EQ(tree.getDescendantValue("B"), "2");
    EXPECT_TRUE(tree.m_attributes.numAttributes() == 0);
}

TEST(XmlHierarchicalElement, AttributeOrderDoesNotMatterChildOrderDoes)
{
    XmlHierarchicalElement x("E"), y("E");
    x.addNVPair("a", "1");
    x.addNVPair("b", "2");
    y.addNVPair("b", "2");
    y.addNVPair("a", "1");
    EXPECT_TRUE(x == y);
    x.addChildElement(leaf("P"));
    x.addChildElement(leaf("Q"));
    y.addChildElement(leaf("Q"));
    y.addChildElement(leaf("P"));
    EXPECT_TRUE(x != y);

    XmlAttributeList list{{"pre", "x"}};
    x.getAttributesList(list);
    // The attributes are appended in the order they were added, and the entry already in the list
    // stays.
    EXPECT_EQ(list, (XmlAttributeList{{"pre", "x"}, {"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(x.getAttribute("b"), "2");
    EXPECT_EQ(x.getAttribute("zz"), "");
}

TEST(XmlHierarchicalElement, DeleteChildrenByName)
{
    XmlHierarchicalElement e("E");
    e.setElementValue("keep");
    for (const char* n : {"A", "B", "C", "A"}) {
        e.addChildElement(leaf(n));
    }
    // A name removes every child that bears it, so both A nodes go and one of four children is
    // left.
    e.deleteChildElements(std::list<std::string>{"A", "C"});
    ASSERT_EQ(e.m_children.size(), 1u);
    EXPECT_EQ(e.m_children.front()->m_name, "B");
    e.deleteChildElements();
    EXPECT_TRUE(e.m_children.empty());
    EXPECT_EQ(e.m_value, "keep");
    e.addChildElement(leaf("X"));
    // Clear drops the value as well, which deleteChildElements leaves alone; the name survives
    // both.
    e.Clear();
    EXPECT_EQ(e.m_value, "");
    EXPECT_TRUE(e.m_children.empty());
    EXPECT_EQ(e.m_name, "E");
}

TEST(XmlHierarchicalElement, ValuesStopAtNulAndDumpHasNoIndentation)
{
    XmlHierarchicalElement e("E");
    // The length of 8 covers v, the NUL and the six letters after it; without it the string itself
    // would already end at the NUL.
    e.setElementValue(std::string("v\0hidden", 8));
    EXPECT_EQ(e.m_value, "v");
    e.addNVPair("k", "w");
    e.addChildElement(new XmlHierarchicalElement("F"));
    std::string out = "prefix";
    // Unlike the manager's dump, this one appends to the string it is given.
    EXPECT_EQ(e.dump(out), "prefix\nE : v\n\t- k : w\n\nF : \n");
}
