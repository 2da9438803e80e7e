// XML handler that collects a flat list of elements (name, text, attributes), parent
// before children, from parse events or from ElemToFlatList. The prompts of a gateway
// form are built from that list. The elements are held in chunks rather than one
// allocation each, and the list hands out stable pointers to them. Belongs to the call
// that builds it.
#pragma once

#include "prefs/XmlElement.h"
#include "prefs/XmlMgr.h"

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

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
    // Room for that many more elements in the list, for a caller that knows the count.
    void reserve(size_t more);

    // The collected elements in the order they were added; each pointer stays valid
    // until deleteXmlElements or the manager's end.
    const std::vector<XmlElement*>& getElementList() const { return m_list; }
    void deleteXmlElements();

private:
    XmlElement& append(const std::string& elementName);

    std::deque<XmlElement> m_elements;  // owns the elements; growing never moves one
    std::vector<XmlElement*> m_list;    // m_elements in order
    XmlElement* m_current = nullptr;    // one of m_elements, or null
};
