// One flat XML element (name, value, attributes), used by readers that collect a flat list
// of elements. Not synchronised.
#pragma once

#include "prefs/NVAttributes.h"

#include <string>

class XmlElement
{
public:
    explicit XmlElement(const std::string& elementName);
    virtual ~XmlElement();

    std::string getElementName() const;
    void setElementValue(const std::string& text);
    void appendElementValue(const std::string& text);
    std::string getElementValue() const;
    void addNVPair(const std::string& name, const std::string& value);
    NVAttributes& getElementAttributes();

private:
    std::string m_elementName;
    std::string m_elementValue;
    NVAttributes m_attributes;
};
