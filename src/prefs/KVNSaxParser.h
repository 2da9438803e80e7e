// Adapter between libxml2's SAX (version 1) callbacks and the XmlMgr handler interface.
// One object runs one parse at a time on the calling thread; the handler is not owned.
// libxml2 runs without network access, without entity substitution and without loading
// external DTDs; documents larger than MAX_DOCUMENT_BYTES are refused.
#pragma once

#include "common/StatusCodes.h"
#include "prefs/XmlParser.h"

#include <cstddef>
#include <string>

class XmlMgr;

// A text or file above KVNSaxParser::MAX_DOCUMENT_BYTES.
constexpr long XML_ERROR_DOCUMENT_TOO_LARGE = GLOBAL_ERROR_BAD_PARAMETER;

class KVNSaxParser
{
public:
    // Largest document (text or file) that is parsed at all.
    static constexpr size_t MAX_DOCUMENT_BYTES = 16 * 1024 * 1024;

    explicit KVNSaxParser(XmlMgr* handler);
    virtual ~KVNSaxParser() = default;

    long startParser(const std::string& source, XmlParserInputType inputType);
    // Parses length bytes of XML text where they lie (leading blanks skipped).
    long parseText(const char* text, size_t length);

    // libxml2 SAX callbacks; the context argument is the libxml2 parser context.
    static void startElementCB(void* ctx, const unsigned char* name, const unsigned char** attrs);
    static void endElementCB(void* ctx, const unsigned char* name);
    static void elementValueCB(void* ctx, const unsigned char* chars, int len);
    static void errorCB(void* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    // The callbacks' user data: the handler and the buffers every event of one parse reuses.
    struct Events;
    // A document in memory handed to libxml2 piece by piece.
    struct DocumentPieces;

    // Whether libxml2 takes its own copy of a document in memory first (a text, usually
    // small), or reads it piece by piece while parsing (a file's content, which may be
    // megabytes: a second copy would cost as much memory again and its page faults).
    enum MemoryInput { LIBXML_COPIES, LIBXML_READS_IN_PIECES };

    long parseMemory(const char* data, size_t length, MemoryInput input);
    static long readFile(const std::string& path, std::string& contents);

    XmlMgr* m_handler;
};
