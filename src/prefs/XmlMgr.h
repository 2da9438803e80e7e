// The document handler of the XML reading layer. An XmlParser turns one document into
// calls on a handler derived from this class, in document order, on the thread that
// runs the parse. A handler cannot stop the parse.
#pragma once

#include <string>

class XmlMgr
{
public:
    virtual ~XmlMgr() = default;

    // A start tag was read.
    virtual void addElement(const std::string& elementName) = 0;
    // An end tag was read (an empty-element tag gives addElement then endElement).
    virtual void endElement(const std::string& elementName) = 0;
    // One piece of character data, untrimmed; a run of text may arrive in several pieces.
    virtual void setElementValue(const std::string& text) = 0;
    // One attribute of the element just started, in document order.
    virtual void addAttribute(const std::string& name, const std::string& value) = 0;

    // Called once at the start of every parse, before the first event, so a handler that
    // is reused for a second document can drop what the earlier one left behind (also
    // after a parse that stopped at an error). The default keeps the handler's state.
    virtual void beginDocument() {}
};
