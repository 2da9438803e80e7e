// Flat element collector (see XmlIfcMgr.h).
#include "gateway/XmlIfcMgr.h"

#include "common/CAppLog.h"

namespace {

// Collects elements into a flat list from parse events, with m_current marking the element that
// receives text and attributes. There is no stack: an end event clears m_current instead of going
// back to the parent, so text after a child's end belongs to no element, and is ignored if blank
// or else logged and dropped. m_elements owns the elements while m_list points at them, so both
// are filled and emptied together.
bool ifcHasNonBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\n\r") != std::string::npos;
}

}  // namespace

XmlIfcMgr::~XmlIfcMgr() = default;

void XmlIfcMgr::addElement(const std::string& elementName)
{
    setNewElement(elementName);
}

void XmlIfcMgr::setNewElement(const std::string& elementName)
{
    m_current = &append(elementName);
}

XmlElement& XmlIfcMgr::append(const std::string& elementName)
{
    XmlElement& element = m_elements.emplace_back(elementName);
    m_list.push_back(&element);
    return element;
}

void XmlIfcMgr::reserve(size_t more)
{
    m_list.reserve(m_list.size() + more);
}

void XmlIfcMgr::endElement(const std::string&)
{
    m_current = nullptr;
}

void XmlIfcMgr::setElementValue(const std::string& text)
{
    if (m_current != nullptr) {
        m_current->appendElementValue(text);
    } else if (ifcHasNonBlank(text)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Called when no element is set");
    }
}

void XmlIfcMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (m_current != nullptr) {
        m_current->addNVPair(name, value);
    } else if (ifcHasNonBlank(name) || ifcHasNonBlank(value)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Called when no element is set");
    }
}

void XmlIfcMgr::addWholeElement(const std::string& elementName, const std::string& text,
                                const NVAttributes& attributes)
{
    XmlElement& element = append(elementName);
    element.appendElementValue(text);
    element.getElementAttributes() = attributes;
    // Leaves no element open, as endElement does, so later stray text cannot land in this one.
    m_current = nullptr;
}

void XmlIfcMgr::deleteXmlElements()
{
    m_current = nullptr;
    m_list.clear();
    m_elements.clear();
}
