// XML parser facade (see XmlParser.h).
#include "prefs/XmlParser.h"

#include "common/CAppLog.h"
#include "common/StatusCodes.h"
#include "prefs/KVNSaxParser.h"
#include "prefs/XmlWipe.h"

#include <cstring>

XmlParser::XmlParser(XmlMgr* handler) : m_handler(handler) {}

long XmlParser::parseXml(const std::string& xmlText, bool unused)
{
    return invokeParser(xmlText, unused, XML_PARSER_INPUT_TEXT);
}

long XmlParser::parseFile(const std::string& filePath, bool unused)
{
    return invokeParser(filePath, unused, XML_PARSER_INPUT_FILE);
}

long XmlParser::invokeParser(const std::string& source, bool, XmlParserInputType inputType)
{
    if (m_handler == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "XML Manager not provided");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    KVNSaxParser saxParser(m_handler);
    // The source counts up to its first NUL. A text is parsed where it lies, without a copy.
    const size_t length = strnlen(source.c_str(), source.size());
    if (inputType == XML_PARSER_INPUT_TEXT) {
        return saxParser.parseText(source.data(), length);
    }
    // A path holding no NUL is used as it is; only one cut at a NUL needs a copy.
    if (length == source.size()) {
        return saxParser.startParser(source, inputType);
    }
    std::string copy(source.c_str(), length);
    long rc = saxParser.startParser(copy, inputType);
    wipeXmlString(copy);
    return rc;
}
