// XML document writer (see KVNSaxWriter.h).
#include "prefs/KVNSaxWriter.h"

#include "common/CAppLog.h"
#include "common/CAtomicFile.h"
#include "common/FileUtils.h"
#include "common/StatusCodes.h"
#include "common/Utf8.h"
#include "prefs/XmlWipe.h"

#include <cstdint>
#include <cstring>

namespace {

const char XML_DECLARATION[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Length of the character at text[i], or 0 when it is not valid UTF-8 or not a character
// XML 1.0 allows (#x9, #xA, #xD, #x20-#xD7FF, #xE000-#xFFFD, #x10000-#x10FFFF).
size_t validXmlCharAt(const std::string& text, size_t i)
{
    uint32_t cp = 0;
    const size_t len = decodeUtf8(text, i, cp);
    if (len == 0) {
        return 0;
    }
    if (cp < 0x20) {
        return (cp == '\t' || cp == '\n' || cp == '\r') ? 1 : 0;
    }
    return (cp == 0xFFFE || cp == 0xFFFF) ? 0 : len;
}

bool isValidXmlText(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        size_t n = validXmlCharAt(text, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

// Element and attribute names come from the callers' vocabulary; this only keeps out what
// would break the markup around them.
bool isValidXmlName(const std::string& name)
{
    if (name.empty() || !isValidXmlText(name)) {
        return false;
    }
    static const char DELIMITERS[] = " \t\r\n<>&\"'=/!?";
    if (name.find_first_of(DELIMITERS, 0, sizeof(DELIMITERS) - 1) != std::string::npos) {
        return false;
    }
    unsigned char first = static_cast<unsigned char>(name[0]);
    return !(first == '-' || first == '.' || (first >= '0' && first <= '9'));
}

// Attribute values are escaped so that they read back byte for byte: white space other
// than the blank becomes a character reference, since a reader normalises it to blanks.
void appendAttributeValue(std::string& out, const std::string& value)
{
    for (char c : value) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        case '\t': out.append("&#9;"); break;
        case '\n': out.append("&#10;"); break;
        case '\r': out.append("&#13;"); break;
        default: out.push_back(c); break;
        }
    }
}

}  // namespace

KVNSaxWriter::KVNSaxWriter(const std::string& directory, const std::string& fileName,
                           const std::string& rootElementName)
    : m_rootElementName(rootElementName), m_directory(directory), m_fileName(fileName)
{
}

KVNSaxWriter::~KVNSaxWriter()
{
    wipeXmlString(m_document);
}

void KVNSaxWriter::refuse(long rc, const char* what)
{
    if (m_compositionError == 0) {
        m_compositionError = rc;
    }
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "KVNSaxWriter", rc, "%s cannot be written as XML",
                          what);
}

long KVNSaxWriter::startDocument(const XmlAttributeList* rootAttributes)
{
    wipeXmlString(m_document);
    m_compositionError = 0;
    m_document.assign(XML_DECLARATION);
    return startElement(m_rootElementName, rootAttributes);
}

long KVNSaxWriter::startElement(const std::string& name, const XmlAttributeList* attributes)
{
    const std::string& elementName = name;
    if (!isValidXmlName(elementName)) {
        refuse(GLOBAL_ERROR_BAD_PARAMETER, "element name");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::string tag = "\n<" + elementName;
    if (attributes != nullptr) {
        for (const auto& attribute : *attributes) {
            std::string attrName(attribute.first.c_str());
            std::string attrValue(attribute.second);
            if (!isValidXmlName(attribute.first) || !isValidXmlText(attrValue)) {
                wipeXmlString(attrValue);
                wipeXmlString(tag);
                refuse(GLOBAL_ERROR_BAD_PARAMETER, "attribute");
                return GLOBAL_ERROR_BAD_PARAMETER;
            }
            tag.append(" ").append(attrName).append("=\"");
            appendAttributeValue(tag, attrValue);
            tag.append("\"");
            wipeXmlString(attrValue);
        }
    }
    tag.append(">");
    m_document.append(tag);
    wipeXmlString(tag);
    return 0;
}

long KVNSaxWriter::characters(const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    if (!isValidXmlText(text)) {  // also refuses an embedded NUL
        refuse(GLOBAL_ERROR_BAD_PARAMETER, "text");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // A reader turns a raw carriage return into a line feed, even inside CDATA, so each one
    // is written as a character reference between the pieces around it.
    size_t start = 0;
    while (start <= text.size()) {
        size_t cr = text.find('\r', start);
        size_t end = (cr == std::string::npos) ? text.size() : cr;
        std::string piece = text.substr(start, end - start);
        if (piece.find_first_of("&<") != std::string::npos || piece.find("]]>") != std::string::npos) {
            std::string wrapped = cdataWrapper(piece);
            m_document.append(wrapped);
            wipeXmlString(wrapped);
        } else {
            // A ">" right behind "]]" left by an earlier call would close nothing and
            // make the document ill formed.
            for (char c : piece) {
                if (c == '>' && m_document.size() >= 2 &&
                    m_document.compare(m_document.size() - 2, 2, "]]") == 0) {
                    m_document.append("&gt;");
                } else {
                    m_document.push_back(c);
                }
            }
        }
        wipeXmlString(piece);
        if (cr == std::string::npos) {
            break;
        }
        m_document.append("&#13;");
        start = cr + 1;
    }
    return 0;
}

long KVNSaxWriter::endElement(const std::string& name)
{
    std::string elementName(name.c_str());
    if (!isValidXmlName(elementName)) {
        refuse(GLOBAL_ERROR_BAD_PARAMETER, "element name");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    m_document.append("</").append(elementName).append(">");
    return 0;
}

long KVNSaxWriter::endDocument()
{
    m_document.append("\n</").append(m_rootElementName.c_str()).append(">\n");
    return 0;
}

long KVNSaxWriter::writeDocument()
{
    if (m_compositionError != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "KVNSaxWriter::writeDocument",
                              m_compositionError, "document holds refused content; not stored");
        return m_compositionError;
    }
    if (!MakeSureDirectoryPathExists(m_directory.c_str(), DIRECTORY_MODE_MACHINE_WIDE)) {
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                               "MakeSureDirectoryPathExists",
                               static_cast<unsigned int>(GLOBAL_ERROR_UNEXPECTED),
                               "Error creating needed directory", nullptr);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Replaced atomically; an existing file keeps its permission bits. The document is
    // stored up to its first NUL. The file helper logs the failing step; every failure is
    // reported as one status.
    const long rc = CAtomicFile::WriteFile(m_directory + m_fileName, m_document.data(),
                                           std::strlen(m_document.c_str()),
                                           CAtomicFile::MODE_MACHINE_WIDE,
                                           CAtomicFile::KEEP_EXISTING_MODE);
    return rc == GLOBAL_SUCCESS ? GLOBAL_SUCCESS : GLOBAL_ERROR_UNEXPECTED;
}

const std::string& KVNSaxWriter::getDocument()
{
    return m_document;
}

bool KVNSaxWriter::IsXmlText(const std::string& text)
{
    return isValidXmlText(text);
}

std::string KVNSaxWriter::cdataWrapper(const std::string& text) const
{
    std::string rest(text.c_str());
    std::string result;
    size_t p;
    while ((p = rest.find("]]>")) != std::string::npos) {
        result.append("<![CDATA[").append(rest, 0, p + 2).append("]]>");
        explicit_bzero(rest.data(), p + 2);
        rest.erase(0, p + 2);
    }
    result.append("<![CDATA[").append(rest).append("]]>");
    wipeXmlString(rest);
    return result;
}
