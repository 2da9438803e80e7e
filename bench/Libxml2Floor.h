// The floor of the XML readers' rows: libxml2 alone reading the same bytes as the library's
// SAX reader does (no network, no entity substitution), with callbacks that only count the
// elements, attributes and text pieces, so the parse cannot be left out. Rows compare the
// library against it with BenchSummary::PrintScalingAgainstFloor.
#pragma once

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

class Libxml2Floor
{
public:
    // Counts of one parse; 0 elements when libxml2 refused the document.
    struct Counts
    {
        long elements = 0;
        long attributes = 0;
        long textPieces = 0;
    };

    static Counts parseMemory(const std::string& bytes)
    {
        xmlInitParser();
        Counts counts;
        xmlSAXHandler sax;
        std::memset(&sax, 0, sizeof(sax));
        // SAX1 callbacks, as the library's reader has: a name and a NULL-ended name/value array.
        sax.startElement = [](void* ctx, const xmlChar*, const xmlChar** attrs) {
            Counts* c = static_cast<Counts*>(ctx);
            ++c->elements;
            for (size_t i = 0; attrs != nullptr && attrs[i] != nullptr; i += 2) ++c->attributes;
        };
        sax.characters = [](void* ctx, const xmlChar*, int) { ++static_cast<Counts*>(ctx)->textPieces; };
        xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
        if (ctxt == nullptr) return {};
        xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
        xmlSAXHandlerPtr saved = ctxt->sax;
        ctxt->sax = &sax;
        ctxt->userData = &counts;
        const int result = xmlParseDocument(ctxt);
        ctxt->sax = saved;
        if (ctxt->myDoc != nullptr) xmlFreeDoc(ctxt->myDoc);
        xmlFreeParserCtxt(ctxt);
        return result == 0 ? counts : Counts{};
    }

    // The file's bytes read whole, then parsed as above.
    static Counts parseFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return parseMemory(bytes);
    }
};
