// XML handler that collects a flat list of elements (name, text, attributes), parent
// before children, from parse events or from ElemToFlatList. The prompts of a gateway
// form are built from that list. Belongs to the call that builds it.
#pragma once

#include "prefs/XmlElement.h"
#include "prefs/XmlMgr.h"

#include <list>
#include <memory>
#include <string>

class XmlIfcMgr : public XmlMgr
{
public:
    XmlIfcMgr() = default;
    ~XmlIfcMgr() override;
    XmlIfcMgr(const XmlIfcMgr&) = delete;
    XmlIfcMgr& operator=(const XmlIfcMgr&) = delete;

    void addElement(const std::string& elementName) override;
    void setNewElement(const std::string& elementName);
    void endElement(const std::string& elementName) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;
    // One whole element at once, as addElement, setElementValue, addAttribute for each
    // attribute and endElement would give it: the attribute set is copied in one piece.
    void addWholeElement(const std::string& elementName, const std::string& text,
                         const NVAttributes& attributes);

    const std::list<std::unique_ptr<XmlElement>>& getElementList() const { return m_elements; }
    void deleteXmlElements();

private:
    std::list<std::unique_ptr<XmlElement>> m_elements;
    XmlElement* m_current = nullptr;  // one of m_elements, or null
};
