// Abstract XML document writer: callers announce the document, its elements, their text
// and their ends in order. A writer belongs to one thread while it composes a document.
#pragma once

#include <list>
#include <string>
#include <utility>

// Attributes of a start tag as (name, value) pairs, written in list order.
using XmlAttributeList = std::list<std::pair<std::string, std::string>>;

class SaxWriterIfc
{
public:
    virtual ~SaxWriterIfc() = default;

    virtual long startDocument(const XmlAttributeList* rootAttributes) = 0;
    virtual long startElement(const std::string& name, const XmlAttributeList* attributes) = 0;
    virtual long characters(const std::string& text) = 0;
    virtual long endElement(const std::string& name) = 0;
    virtual long endDocument() = 0;
    virtual long writeDocument() = 0;
    virtual const std::string& getDocument() = 0;
};
