// Composes an XML document in memory and stores it as a file (or hands the text to the
// caller). The writer checks no structure: callers balance their start and end calls.
// Everything it writes is well formed: attribute values are escaped, text that needs it is
// wrapped in CDATA sections (split at "]]>"), carriage returns become character references,
// and names or texts that XML cannot carry (control characters, invalid UTF-8) are refused;
// a refused call makes writeDocument refuse too, so a damaged document is never stored.
// Files are replaced atomically (a new file gets 0644, an existing one keeps its permission
// bits) and missing folders are created 0755. Used by one thread at a time; the document
// text is wiped whenever it is discarded.
#pragma once

#include "prefs/SaxWriterIfc.h"

#include <string>

class KVNSaxWriter : public SaxWriterIfc
{
public:
    KVNSaxWriter(const std::string& directory, const std::string& fileName,
                 const std::string& rootElementName);
    ~KVNSaxWriter() override;
    KVNSaxWriter(const KVNSaxWriter&) = delete;
    KVNSaxWriter& operator=(const KVNSaxWriter&) = delete;

    long startDocument(const XmlAttributeList* rootAttributes) override;
    long startElement(const std::string& name, const XmlAttributeList* attributes) override;
    long characters(const std::string& text) override;
    long endElement(const std::string& name) override;
    long endDocument() override;
    // Stores the document as directory + file name (no separator is inserted).
    long writeDocument() override;
    const std::string& getDocument() override;

    // The text (up to its first NUL) as one or more CDATA sections, split at each "]]>".
    std::string cdataWrapper(const std::string& text) const;

    // Whether characters() takes the text: UTF-8 of characters XML 1.0 allows (no NUL).
    static bool IsXmlText(const std::string& text);
    // The first refusal since startDocument (0: the document holds everything given).
    long GetCompositionError() const { return m_compositionError; }

private:
    void refuse(long rc, const char* what);

    std::string m_document;
    std::string m_rootElementName;
    std::string m_directory;
    std::string m_fileName;
    long m_compositionError = 0;  // first refusal since startDocument
};
