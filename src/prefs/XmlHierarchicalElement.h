// One node of an XML element tree: name, text value, attributes and owned children, with
// lookups, deep copy, deep comparison and a text dump for logs. Consumers read the fields
// directly. The value is sensitive and wiped when dropped. A tree belongs to the thread
// that built or copied it.
#pragma once

#include "prefs/NVAttributes.h"
#include "prefs/SaxWriterIfc.h"

#include <list>
#include <memory>
#include <string>

class XmlHierarchicalElement
{
public:
    explicit XmlHierarchicalElement(const std::string& name);
    XmlHierarchicalElement(const XmlHierarchicalElement& other);
    virtual ~XmlHierarchicalElement();

    // Wipes the value and deletes every child; the name and attributes stay.
    void Clear();
    void deleteChildElements();
    void deleteChildElements(const std::list<std::string>& names);

    void setElementValue(const std::string& text);    // appends
    void resetElementValue(const std::string& text);  // replaces
    void addNVPair(const std::string& name, const std::string& value);
    // Takes ownership; null is ignored.
    void addChildElement(XmlHierarchicalElement* child);
    // Appends a new child with that name and returns it (owned by this element).
    XmlHierarchicalElement& appendChildElement(const std::string& name);

    // An empty attribute name matches on the element name only.
    XmlHierarchicalElement* findChildElement(const std::string& name,
                                             const std::string& attributeName,
                                             const std::string& attributeValue) const;
    std::string getAttribute(const std::string& name) const;
    // Direct children first, then each child's subtree in order; never this element.
    XmlHierarchicalElement* getDescendant(const std::string& name, const std::string& attributeName,
                                          const std::string& attributeValue) const;
    std::string getDescendantValue(const std::string& name) const;
    void getAttributesList(XmlAttributeList& attributes) const;

    XmlHierarchicalElement& operator=(const XmlHierarchicalElement& other);
    bool operator==(const XmlHierarchicalElement& other) const;
    bool operator!=(const XmlHierarchicalElement& other) const;
    bool areChildElementsEqual(const XmlHierarchicalElement& other) const;

    std::string& dump(std::string& out) const;

    std::string m_name;
    std::string m_value;
    NVAttributes m_attributes;
    std::list<std::unique_ptr<XmlHierarchicalElement>> m_children;
};
