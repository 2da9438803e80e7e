// Element-tree builder (see XmlHierarchicalMgr.h).
#include "prefs/XmlHierarchicalMgr.h"

#include "common/CAppLog.h"
#include "prefs/XmlParser.h"

namespace {

// Turns parser callbacks into an element tree and passes lookups on to its root. The unique_ptr in
// m_root owns the tree, while m_current and m_elementStack only point into it. A start tag moves
// m_current down to a new child and an end tag moves it back to the parent, so text and attributes
// land on the innermost open element. Once the root closes, m_current is null and the finished
// tree stays in m_root. Copying a manager copies the tree but not the open positions.
bool isBlankText(const std::string& text)
{
    return text.find_first_not_of(" \t\n\r") == std::string::npos;
}

}  // namespace

XmlHierarchicalMgr::XmlHierarchicalMgr() = default;

XmlHierarchicalMgr::XmlHierarchicalMgr(long& rc, const std::string& source, bool unused, bool isText)
{
    XmlParser parser(this);
    // Callbacks reach this object while it is still being constructed, so they run this class's
    // overrides, not those of a derived class. A failed parse does not discard the elements built
    // so far; check rc before using the tree.
    rc = isText ? parser.parseXml(source, unused) : parser.parseFile(source, unused);
}

XmlHierarchicalMgr::XmlHierarchicalMgr(const XmlHierarchicalMgr& other) : XmlMgr()
{
    *this = other;
}

XmlHierarchicalMgr::~XmlHierarchicalMgr()
{
    releaseTree();
}

void XmlHierarchicalMgr::releaseTree()
{
    // m_current and the stack are dangling after this reset until the next two lines clear them.
    m_root.reset();
    m_current = nullptr;
    m_elementStack.clear();
}

void XmlHierarchicalMgr::beginDocument()
{
    releaseTree();
}

void XmlHierarchicalMgr::addElement(const std::string& elementName)
{
    // For a root a with a child b, the start of b pushes a and makes b current; the end of b pops
    // a; the end of a finds the stack empty and sets m_current to null.
    if (m_current != nullptr) {
        m_elementStack.push_back(m_current);
        m_current = &m_current->appendChildElement(elementName);
    } else {
        // A new root: the tree of an earlier document is released, not leaked.
        releaseTree();
        m_root = std::make_unique<XmlHierarchicalElement>(elementName);
        m_current = m_root.get();
    }
}

// The name is not compared with the open element, so the nesting relies on balanced start and end
// events.
void XmlHierarchicalMgr::endElement(const std::string&)
{
    if (!m_elementStack.empty()) {
        m_current = m_elementStack.back();
        m_elementStack.pop_back();
    } else {
        m_current = nullptr;
    }
}

void XmlHierarchicalMgr::setElementValue(const std::string& text)
{
    // Text is appended, so a value delivered in pieces is joined. Blank text outside the root,
    // such as a line break after it, is dropped without a log entry.
    if (m_current != nullptr) {
        m_current->setElementValue(text);
    } else if (!isBlankText(text)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Called when no element is set");
    }
}

void XmlHierarchicalMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (m_current != nullptr) {
        m_current->addNVPair(name, value);
    } else if (!isBlankText(name) || !isBlankText(value)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Called when no element is set");
    }
}

XmlHierarchicalElement* XmlHierarchicalMgr::getChild(const std::string& name,
                                                     const std::string& attributeName,
                                                     const std::string& attributeValue) const
{
    return m_root == nullptr ? nullptr : m_root->findChildElement(name, attributeName, attributeValue);
}

XmlHierarchicalElement* XmlHierarchicalMgr::getDescendant(const std::string& name,
                                                          const std::string& attributeName,
                                                          const std::string& attributeValue) const
{
    return m_root == nullptr ? nullptr : m_root->getDescendant(name, attributeName, attributeValue);
}

std::string XmlHierarchicalMgr::getDescendantValue(const std::string& name) const
{
    return m_root == nullptr ? std::string() : m_root->getDescendantValue(name);
}

std::string& XmlHierarchicalMgr::dump(std::string& out)
{
    // Unlike the element's dump, this one discards what out held before.
    out.clear();
    if (m_root != nullptr) {
        m_root->dump(out);
    }
    return out;
}

XmlHierarchicalMgr& XmlHierarchicalMgr::operator=(const XmlHierarchicalMgr& other)
{
    if (this == &other) {
        return *this;
    }
    // The open-element positions refer to the tree being replaced; keeping them would leave
    // dangling pointers after a parse that stopped early.
    m_current = nullptr;
    m_elementStack.clear();
    if (other.m_root == nullptr) {
        m_root.reset();
    } else {
        if (m_root == nullptr) {
            // The placeholder's empty name is overwritten by the assignment below. An existing
            // root is assigned in place, so its address stays the same while its old children are
            // deleted.
            m_root = std::make_unique<XmlHierarchicalElement>(std::string());
        }
        *m_root = *other.m_root;
    }
    return *this;
}

bool XmlHierarchicalMgr::operator==(const XmlHierarchicalMgr& other) const
{
    if (m_root == nullptr || other.m_root == nullptr) {
        // With at least one side null, comparing the pointers gives true only when both are null:
        // two empty managers are equal.
        return m_root == other.m_root;
    }
    return *m_root == *other.m_root;
}

bool XmlHierarchicalMgr::operator!=(const XmlHierarchicalMgr& other) const
{
    return !(*this == other);
}
