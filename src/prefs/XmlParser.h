// Facade of the XML reading layer: runs one SAX parse over an XML text or file and feeds
// the events to a handler (XmlMgr). The parse runs entirely on the calling thread; a parser
// object may be reused, each parse has its own libxml2 context.
#pragma once

#include <string>

class XmlMgr;

// What the source string handed to the parser holds.
enum XmlParserInputType : int {
    XML_PARSER_INPUT_TEXT = 0,  // the XML text itself
    XML_PARSER_INPUT_FILE = 1,  // the path of a file
};

class XmlParser
{
public:
    explicit XmlParser(XmlMgr* handler);
    virtual ~XmlParser() = default;

    // The bool arguments have no effect; they are kept for the callers' signatures.
    long parseXml(const std::string& xmlText, bool unused = false);
    long parseFile(const std::string& filePath, bool unused = false);
    long invokeParser(const std::string& source, bool unused, XmlParserInputType inputType);

private:
    XmlMgr* m_handler;
};
