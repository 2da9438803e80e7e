// XML handler that builds an element tree (XmlHierarchicalElement) from the parse events.
// Users read m_root directly. A manager holds the tree of one document: parsing a second
// document into it releases the first tree. Not synchronised; a tree belongs to the thread
// that built or copied it.
#pragma once

#include "prefs/XmlHierarchicalElement.h"
#include "prefs/XmlMgr.h"

#include <deque>
#include <memory>
#include <string>

class XmlHierarchicalMgr : public XmlMgr
{
public:
    XmlHierarchicalMgr();
    // Parses at once (text when isText, else a file path); the parse status goes to rc.
    XmlHierarchicalMgr(long& rc, const std::string& source, bool unused, bool isText);
    XmlHierarchicalMgr(const XmlHierarchicalMgr& other);
    ~XmlHierarchicalMgr() override;

    void addElement(const std::string& elementName) override;
    void endElement(const std::string& elementName) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;
    void beginDocument() override;

    XmlHierarchicalElement* getChild(const std::string& name, const std::string& attributeName,
                                     const std::string& attributeValue) const;
    XmlHierarchicalElement* getDescendant(const std::string& name, const std::string& attributeName,
                                          const std::string& attributeValue) const;
    std::string getDescendantValue(const std::string& name) const;
    std::string& dump(std::string& out);

    XmlHierarchicalMgr& operator=(const XmlHierarchicalMgr& other);
    bool operator==(const XmlHierarchicalMgr& other) const;
    bool operator!=(const XmlHierarchicalMgr& other) const;

    std::deque<XmlHierarchicalElement*> m_elementStack;  // open ancestors of m_current
    std::unique_ptr<XmlHierarchicalElement> m_root;
    XmlHierarchicalElement* m_current = nullptr;

private:
    void releaseTree();
};
