// Flat XML element (see XmlElement.h).
#include "prefs/XmlElement.h"

#include "prefs/XmlWipe.h"

// Holds one element whose value is wiped before it is replaced and on destruction; the getters
// return copies, except that the attributes are handed out by reference for direct change.
XmlElement::XmlElement(const std::string& elementName) : m_elementName(elementName) {}

XmlElement::~XmlElement()
{
    wipeXmlString(m_elementValue);
}

std::string XmlElement::getElementName() const
{
    return m_elementName;
}

void XmlElement::setElementValue(const std::string& text)
{
    // Assignment alone could leave old characters behind in the buffer.
    wipeXmlString(m_elementValue);
    m_elementValue = text;
}

void XmlElement::appendElementValue(const std::string& text)
{
    m_elementValue.append(text);
}

std::string XmlElement::getElementValue() const
{
    return m_elementValue;
}

void XmlElement::addNVPair(const std::string& name, const std::string& value)
{
    m_attributes.addNVPair(name, value);
}

NVAttributes& XmlElement::getElementAttributes()
{
    return m_attributes;
}
