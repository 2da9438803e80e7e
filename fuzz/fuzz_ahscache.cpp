// Fuzz target: the stored headend-selection cache text. The input is read the way the cache
// reads it (wrapped in its root element); whatever entries come out must write back to a
// text that reads again to the very same entries.
#include "connect/CSelectionCache.h"
#include "connect/XmlAHSMgr.h"
#include "prefs/XmlParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

std::map<std::string, CCacheEntry> readEntries(const std::string& text)
{
    std::map<std::string, CCacheEntry> entries;
    XmlAHSMgr reader([&](const CCacheEntry& entry, const std::string& key) {
        entries[key] = entry;
        return 0L;
    });
    XmlParser parser(&reader);
    if (parser.parseXml("<HeadendSelectionCache>" + text + "</HeadendSelectionCache>") != 0) {
        entries.clear();
    }
    return entries;
}

bool same(const CCacheEntry& a, const CCacheEntry& b)
{
    if (a.GetTimestamp() != b.GetTimestamp() || a.GetKnownHeadends() != b.GetKnownHeadends() ||
        a.GetListSize() != b.GetListSize()) {
        return false;
    }
    for (size_t i = 0; i < a.GetListSize(); ++i) {
        if (a.headends()[i].GetHeadend() != b.headends()[i].GetHeadend() ||
            a.headends()[i].GetRTT() != b.headends()[i].GetRTT()) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::map<std::string, CCacheEntry> first = readEntries(text);
    const std::string written = CSelectionCache::cacheText(first);
    const std::map<std::string, CCacheEntry> second = readEntries(written);
    // Keys the writer cannot carry (control characters) make it refuse the whole text.
    if (!written.empty() || first.empty()) {
        if (second.size() != first.size()) std::abort();
        for (const auto& [key, entry] : first) {
            const auto it = second.find(key);
            if (it == second.end() || !same(entry, it->second)) std::abort();
        }
    }
    return 0;
}
