// SAX adapter over libxml2 (see KVNSaxParser.h). Every copy of the document, its text
// pieces and attribute values is wiped before it is released.
#include "prefs/KVNSaxParser.h"

#include "common/CAppLog.h"
#include "common/CStringUtils.h"
#include "common/StatusCodes.h"
#include "common/WipingAllocator.h"
#include "platform/CWholeFileReader.h"
#include "prefs/XmlMgr.h"
#include "prefs/XmlWipe.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Copies a libxml2 string (up to its NUL) into out, reusing out's buffer.
void parseAttribute(std::string& out, const xmlChar* in)
{
    if (in == nullptr) {
        out.clear();
        return;
    }
    out.assign(reinterpret_cast<const char*>(in));
}

// A missing handler is logged under the name of the callback that met it.
bool haveHandler(const XmlMgr* handler, const char* callback)
{
    if (handler == nullptr) {
        CAppLog::LogDebugMessage(callback, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                                 "No XML Manager provided.");
    }
    return handler != nullptr;
}

// Without entity substitution libxml2 reports an ampersand inside an attribute value
// (written as &amp; or &#38;) as the text "&#38;". No other reference can survive into a
// reported value (no entity is ever resolved), so this turns it back into the character,
// in one pass: a value of many ampersands costs as much as any other of its length.
void decodeAttributeAmpersands(std::string& value)
{
    CStringUtils::replaceInPlace(value, "&#38;", "&");
}

bool isXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void initLibxmlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

// One per parse. A profile makes a few events per line; each reuses these buffers rather
// than allocating its own strings. Texts and attribute values are wiped after each event
// and the buffers when the parse ends.
struct KVNSaxParser::Events
{
    explicit Events(XmlMgr* h) : handler(h) {}
    ~Events()
    {
        wipeXmlString(text);
        wipeXmlString(attrValue);
    }
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    XmlMgr* handler;
    std::string name;
    std::string text;
    std::string attrName;
    std::string attrValue;
};

// A document in memory that libxml2 reads as it parses: each request is filled whole
// until the document ends, so the parser meets the same bytes as with a copy of its own,
// through a window of a few kilobytes.
struct KVNSaxParser::DocumentPieces
{
    const char* next;
    size_t left;

    static int read(void* context, char* buffer, int length)
    {
        auto* pieces = static_cast<DocumentPieces*>(context);
        const size_t n = length <= 0 ? 0 : std::min(pieces->left, static_cast<size_t>(length));
        if (n > 0) {
            std::memcpy(buffer, pieces->next, n);
            pieces->next += n;
            pieces->left -= n;
        }
        return static_cast<int>(n);
    }
};

KVNSaxParser::KVNSaxParser(XmlMgr* handler) : m_handler(handler) {}

long KVNSaxParser::startParser(const std::string& source, XmlParserInputType inputType)
{
    if (source.empty()) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    std::string document;
    long rc = GLOBAL_ERROR_UNEXPECTED;
    switch (inputType) {
    case XML_PARSER_INPUT_FILE:
        rc = readFile(source, document);
        if (rc == 0) {
            rc = parseMemory(document.data(), document.size(), LIBXML_READS_IN_PIECES);
        }
        break;
    case XML_PARSER_INPUT_TEXT:
        return parseText(source.data(), source.size());
    default:
        return GLOBAL_ERROR_UNEXPECTED;
    }
    wipeXmlString(document);
    return rc;
}

long KVNSaxParser::parseText(const char* text, size_t length)
{
    size_t start = 0;
    while (start < length && isXmlBlank(text[start])) {
        ++start;
    }
    if (start == length) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (length - start > MAX_DOCUMENT_BYTES) {
        const long rc = XML_ERROR_DOCUMENT_TOO_LARGE;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "KVNSaxParser::startParser", rc,
                              "XML text of %zu bytes refused", length - start);
        return rc;
    }
    // libxml2 only reads the text, so it is parsed in place rather than copied first.
    return parseMemory(text + start, length - start, LIBXML_COPIES);
}

// Reads a regular file of at most MAX_DOCUMENT_BYTES into contents. The file is read here
// rather than by libxml2 so that the size limit holds, a FIFO or device cannot block the
// parse, and a path is never taken for a network URL.
long KVNSaxParser::readFile(const std::string& path, std::string& contents)
{
    CWholeFileReader::Options options;
    options.maxSize = MAX_DOCUMENT_BYTES;
    options.wipe = wipeForRelease;
    const CWholeFileReader::Result read = CWholeFileReader::Read(path, options, contents);
    long rc = 0;
    switch (read.step) {
    case CWholeFileReader::Step::NONE:
        break;
    case CWholeFileReader::Step::OPEN:
    case CWholeFileReader::Step::FSTAT:
    case CWholeFileReader::Step::READ:
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, read.FailedCall(), read.error, "File: %s",
                              path.c_str());
        rc = GLOBAL_ERROR_UNEXPECTED;
        break;
    case CWholeFileReader::Step::NOT_REGULAR:
        rc = GLOBAL_ERROR_UNEXPECTED;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "KVNSaxParser::readFile", rc,
                              "not a regular file: %s", path.c_str());
        break;
    case CWholeFileReader::Step::TOO_LARGE:
        rc = XML_ERROR_DOCUMENT_TOO_LARGE;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "KVNSaxParser::readFile", rc,
                              "file too large: %s", path.c_str());
        break;
    case CWholeFileReader::Step::NO_MEMORY:
        rc = GLOBAL_ERROR_MEMALLOC_FAILED;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "KVNSaxParser::readFile", rc, "File: %s",
                              path.c_str());
        break;
    }
    return rc;
}

long KVNSaxParser::parseMemory(const char* data, size_t length, MemoryInput input)
{
    initLibxmlOnce();
    if (length == 0 || length > MAX_DOCUMENT_BYTES) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "KVNSaxParser::parseMemory",
                              GLOBAL_ERROR_UNEXPECTED, "document of %zu bytes refused", length);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    DocumentPieces pieces{data, length};
    xmlParserCtxtPtr ctxt = nullptr;
    if (input == LIBXML_COPIES) {
        ctxt = xmlCreateMemoryParserCtxt(data, static_cast<int>(length));
        if (ctxt == nullptr) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "xmlCreateMemoryParserCtxt",
                                GLOBAL_ERROR_NULL_POINTER);
            return GLOBAL_ERROR_UNEXPECTED;
        }
    } else {
        ctxt = xmlCreateIOParserCtxt(nullptr, nullptr, &DocumentPieces::read, nullptr, &pieces,
                                     XML_CHAR_ENCODING_NONE);
        if (ctxt == nullptr) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "xmlCreateIOParserCtxt",
                                GLOBAL_ERROR_NULL_POINTER);
            return GLOBAL_ERROR_UNEXPECTED;
        }
    }
    // No network, no entity substitution, no external DTD: undeclared entities are errors.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    ctxt->_private = m_handler;
    // The callbacks get the handler (with their buffers) as their user data rather than the
    // context: libxml2 resolves entities declared in the document's internal subset only
    // when the user data is the context itself, so this way no declared entity is ever
    // expanded (the predefined ones and character references still are).
    Events events(m_handler);
    ctxt->userData = &events;

    // A zeroed record with only these four callbacks; initialized stays 0, so libxml2
    // uses the SAX1 forms (name plus NULL-terminated name/value array).
    xmlSAXHandler sax;
    memset(&sax, 0, sizeof(sax));
    sax.startElement = &KVNSaxParser::startElementCB;
    sax.endElement = &KVNSaxParser::endElementCB;
    sax.characters = &KVNSaxParser::elementValueCB;
    sax.error = &KVNSaxParser::errorCB;

    if (m_handler != nullptr) {
        m_handler->beginDocument();
    }
    xmlSAXHandlerPtr saved = ctxt->sax;
    ctxt->sax = &sax;
    int result = xmlParseDocument(ctxt);
    ctxt->sax = saved;

    long rc = 0;
    if (result != 0) {
        rc = GLOBAL_ERROR_UNEXPECTED;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "xmlParseDocument", rc, "result %d",
                              result);
    }
    if (ctxt->myDoc != nullptr) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    return rc;
}

void KVNSaxParser::startElementCB(void* ctx, const unsigned char* name, const unsigned char** attrs)
{
    Events* events = static_cast<Events*>(ctx);
    if (events == nullptr || !haveHandler(events->handler, __func__)) {
        return;
    }
    parseAttribute(events->name, name);
    events->handler->addElement(events->name);
    if (attrs == nullptr) {
        return;
    }
    std::string& attrName = events->attrName;
    std::string& attrValue = events->attrValue;
    for (size_t i = 0; attrs[i] != nullptr; i += 2) {
        parseAttribute(attrName, attrs[i]);
        parseAttribute(attrValue, attrs[i + 1]);
        decodeAttributeAmpersands(attrValue);
        events->handler->addAttribute(attrName, attrValue);
        wipeXmlString(attrValue);
        if (attrs[i + 1] == nullptr) {
            break;
        }
    }
}

void KVNSaxParser::endElementCB(void* ctx, const unsigned char* name)
{
    Events* events = static_cast<Events*>(ctx);
    if (events == nullptr || !haveHandler(events->handler, __func__)) {
        return;
    }
    parseAttribute(events->name, name);
    events->handler->endElement(events->name);
}

void KVNSaxParser::elementValueCB(void* ctx, const unsigned char* chars, int len)
{
    Events* events = static_cast<Events*>(ctx);
    if (events == nullptr || !haveHandler(events->handler, __func__)) {
        return;
    }
    if (chars == nullptr || len <= 0) {
        return;
    }
    // Character data cannot hold NUL; the copy stops at one all the same.
    const char* piece = reinterpret_cast<const char*>(chars);
    events->text.assign(piece, strnlen(piece, static_cast<size_t>(len)));
    events->handler->setElementValue(events->text);
    wipeXmlString(events->text);
}

void KVNSaxParser::errorCB(void* ctx, const char* format, ...)
{
    (void)ctx;
    char message[1024];
    message[0] = '\0';
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        vsnprintf(message, sizeof(message), format, args);
        va_end(args);
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "xml errorCB: %s", message);
}
