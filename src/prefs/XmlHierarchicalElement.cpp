// XML element tree node (see XmlHierarchicalElement.h).
#include "prefs/XmlHierarchicalElement.h"

#include "prefs/XmlWipe.h"

#include <algorithm>
#include <cstring>

// Builds, searches, copies and compares a tree of elements in which a parent owns its children
// through unique_ptr. Deleting a node therefore deletes its subtree, and raw pointers returned by
// the lookups last only as long as the node they point to. Copying and comparing recurse through
// the children: the copy constructor uses assignment, which copy-constructs the children in turn.
// The value is wiped before it is replaced and when the node is cleared or destroyed.
XmlHierarchicalElement::XmlHierarchicalElement(const std::string& name) : m_name(name) {}

XmlHierarchicalElement::XmlHierarchicalElement(const XmlHierarchicalElement& other)
{
    *this = other;
}

XmlHierarchicalElement::~XmlHierarchicalElement()
{
    Clear();
}

void XmlHierarchicalElement::Clear()
{
    wipeXmlString(m_value);
    deleteChildElements();
}

void XmlHierarchicalElement::deleteChildElements()
{
    m_children.clear();
}

// Looks at direct children only; a matching child goes with its whole subtree, whatever names that
// holds. erase returns the next position, so the iterator is advanced by hand only when nothing
// was removed.
void XmlHierarchicalElement::deleteChildElements(const std::list<std::string>& names)
{
    for (auto it = m_children.begin(); it != m_children.end();) {
        if (std::find(names.begin(), names.end(), (*it)->m_name) != names.end()) {
            it = m_children.erase(it);
        } else {
            ++it;
        }
    }
}

void XmlHierarchicalElement::setElementValue(const std::string& text)
{
    // Copying stops at the first NUL, so "ab\0cd" appends "ab". The size bounds the scan.
    m_value.append(text.c_str(), strnlen(text.c_str(), text.size()));
}

void XmlHierarchicalElement::resetElementValue(const std::string& text)
{
    // The old value is wiped before text is read, so text must not refer to this element's own
    // m_value.
    wipeXmlString(m_value);
    setElementValue(text);
}

void XmlHierarchicalElement::addNVPair(const std::string& name, const std::string& value)
{
    m_attributes.addNVPair(name, value);
}

void XmlHierarchicalElement::addChildElement(XmlHierarchicalElement* child)
{
    // The list deletes the child later, so it must come from new and have no other owner.
    if (child != nullptr) {
        m_children.emplace_back(child);
    }
}

XmlHierarchicalElement& XmlHierarchicalElement::appendChildElement(const std::string& name)
{
    // List nodes do not move, so the returned reference stays valid while siblings are added.
    return *m_children.emplace_back(std::make_unique<XmlHierarchicalElement>(name));
}

XmlHierarchicalElement* XmlHierarchicalElement::findChildElement(const std::string& name,
                                                                 const std::string& attributeName,
                                                                 const std::string& attributeValue) const
{
    for (const auto& child : m_children) {
        if (child->m_name != name) {
            continue;
        }
        if (attributeName.empty()) {
            return child.get();
        }
        if (child->m_attributes.hasAttribute(attributeName)) {
            // The comparison works on a copy of the attribute value; its result is saved first
            // because the wipe destroys that copy.
            std::string value = child->m_attributes.getAttributeValue(attributeName);
            bool match = (value == attributeValue);
            wipeXmlString(value);
            if (match) {
                return child.get();
            }
        }
    }
    return nullptr;
}

std::string XmlHierarchicalElement::getAttribute(const std::string& name) const
{
    return m_attributes.getAttributeValue(name);
}

XmlHierarchicalElement* XmlHierarchicalElement::getDescendant(const std::string& name,
                                                              const std::string& attributeName,
                                                              const std::string& attributeValue) const
{
    XmlHierarchicalElement* found = findChildElement(name, attributeName, attributeValue);
    // The search goes deep into one child before trying the next. With children a(b(x)) and c(x),
    // looking for x finds the one under b, although the one under c is nearer the top.
    for (auto it = m_children.begin(); found == nullptr && it != m_children.end(); ++it) {
        found = (*it)->getDescendant(name, attributeName, attributeValue);
    }
    return found;
}

std::string XmlHierarchicalElement::getDescendantValue(const std::string& name) const
{
    XmlHierarchicalElement* found = getDescendant(name, std::string(), std::string());
    // An empty result means either no such element or one with an empty value.
    return found == nullptr ? std::string() : found->m_value;
}

void XmlHierarchicalElement::getAttributesList(XmlAttributeList& attributes) const
{
    for (const NVAttributes::Entry& entry : m_attributes.getEntries()) {
        attributes.emplace_back(entry.name, entry.value);
    }
}

XmlHierarchicalElement& XmlHierarchicalElement::operator=(const XmlHierarchicalElement& other)
{
    if (this == &other) {
        return *this;
    }
    m_name = other.m_name;
    wipeXmlString(m_value);
    m_value = other.m_value;
    // An element's attributes are all added with the override flag set, so the set is
    // copied whole.
    m_attributes = other.m_attributes;
    // Copy first, then replace: other may be a descendant of this element.
    std::list<std::unique_ptr<XmlHierarchicalElement>> copies;
    // The copy constructor calls this operator again for the child, which carries the copy down to
    // the leaves.
    for (const auto& child : other.m_children) {
        copies.push_back(std::make_unique<XmlHierarchicalElement>(*child));
    }
    // After the swap, copies holds the old children and deletes them on return, when other is no
    // longer needed.
    m_children.swap(copies);
    return *this;
}

bool XmlHierarchicalElement::operator==(const XmlHierarchicalElement& other) const
{
    return m_name == other.m_name && m_value == other.m_value &&
           m_attributes == other.m_attributes && areChildElementsEqual(other);
}

bool XmlHierarchicalElement::operator!=(const XmlHierarchicalElement& other) const
{
    return !(*this == other);
}

bool XmlHierarchicalElement::areChildElementsEqual(const XmlHierarchicalElement& other) const
{
    // This std::equal form takes no end for the second list, so unequal sizes must be ruled out
    // first. Children are compared by position: the same children in another order are unequal.
    if (m_children.size() != other.m_children.size()) {
        return false;
    }
    return std::equal(m_children.begin(), m_children.end(), other.m_children.begin(),
                      [](const auto& a, const auto& b) {
                          return *a == *b;
                      });
}

std::string& XmlHierarchicalElement::dump(std::string& out) const
{
    // Text is added to what out already holds, which lets the recursive calls share one string.
    out.append("\n").append(m_name).append(" : ").append(m_value).append("\n");
    for (const NVAttributes::Entry& entry : m_attributes.getEntries()) {
        out.append("\t- ").append(entry.name).append(" : ").append(entry.value).append("\n");
    }
    for (const auto& child : m_children) {
        child->dump(out);
    }
    return out;
}
