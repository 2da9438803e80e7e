// Fuzz target: the element-tree parser over an XML text held in memory, followed by the
// operations consumers run on the tree (lookups, copy, comparison, dump) and a re-parse
// into the same manager. The same bytes read from a file (which libxml2 reads piece by
// piece) must give the same result and tree as the text.
#include "prefs/XmlHierarchicalMgr.h"
#include "prefs/XmlParser.h"

#include "FuzzTempFolder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    long rc = 0;
    XmlHierarchicalMgr mgr(rc, text, false, true);
    if (mgr.m_root != nullptr) {
        const std::string& name = mgr.m_root->m_name;
        (void)mgr.getChild(name, "", "");
        (void)mgr.getDescendant(name, "id", "1");
        (void)mgr.getDescendantValue(name);
        XmlHierarchicalMgr copy;
        copy = mgr;
        if (copy != mgr) {
            __builtin_trap();
        }
        std::string out;
        mgr.dump(out);
    }
    // A text ends at its first NUL and may start with blanks that are skipped; a file is
    // taken as it is, so only inputs without either are compared.
    const bool comparable = !text.empty() && std::memchr(data, 0, size) == nullptr &&
                            std::strchr(" \t\r\n", text[0]) == nullptr;
    if (comparable) {
        static const std::string path = fuzzMakeTempFolder("xmltree") + "/doc.xml";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        long fileRc = 0;
        XmlHierarchicalMgr fromFile(fileRc, path, false, false);
        if (fileRc != rc || fromFile != mgr) {
            __builtin_trap();
        }
    }
    XmlParser parser(&mgr);
    (void)parser.parseXml(text);
    return 0;
}
