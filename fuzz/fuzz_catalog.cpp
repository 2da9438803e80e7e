// Fuzz target for the catalogue reader: any bytes as a catalogue image, then lookups of
// keys taken from the input and the formatting of what was found.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "common/CMoCatalog.h"
#include "common/MsgCatalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMoCatalog catalog;
    uint32_t magic = 0;
    CMoCatalog::checkVersionMagic(data, static_cast<unsigned int>(size), &magic);
    if (catalog.loadImage(data, size) != 0) return 0;
    // Keys: the header, fixed texts and the input's tail as text.
    const std::string tail(reinterpret_cast<const char*>(data) + size / 2, size - size / 2);
    std::list<std::string> args = {"a", "b"};
    for (const char* key : {"", "Connect", "%d file", tail.c_str()}) {
        if (const char* t = catalog.find(key)) {
            std::string text = MsgCatalog::substituteArguments(t, args);
            MsgCatalog::translateHtmlEntities(text);
        }
    }
    (void)catalog.charset();
    return 0;
}
