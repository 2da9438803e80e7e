// Fuzz target: the element-tree parser over an XML text held in memory, followed by the
// operations consumers run on the tree (lookups, copy, comparison, dump) and a re-parse
// into the same manager.
#include "prefs/XmlHierarchicalMgr.h"
#include "prefs/XmlParser.h"

#include <cstddef>
#include <cstdint>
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
    XmlParser parser(&mgr);
    (void)parser.parseXml(text);
    return 0;
}
