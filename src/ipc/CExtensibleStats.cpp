// Session counter set. See CExtensibleStats.h.
#include "ipc/CExtensibleStats.h"

#include <cstring>
#include <new>
#include <vector>

#include "common/StatusCodes.h"

namespace {
// Keeps 64-bit counters in an ordered map whose 32-bit key packs category, subcategory and type.
// The adders go through one routine that builds the key with MakeKey, and the lookups build it the
// same way, so a part that does not fit its field never reaches the map. Aggregate derives totals
// from the user-visible counters and stores them in the same map, so it has to run again after
// those counters change. GetSerialized writes the map into a fixed buffer inside the object, and
// DeSerialize merges such records back. The limit on the number of counters applies in those two,
// not when a counter is added.
constexpr uint32_t CATEGORY_SHIFT = 24;
constexpr uint32_t SUBCATEGORY_SHIFT = 16;
constexpr size_t RECORD_VALUE_OFFSET = 8;

uint32_t categoryOfKey(uint32_t key)
{
    return key >> CATEGORY_SHIFT;
}

// Drops category and subcategory, which lets Aggregate bring counters of one type from different
// subcategories together.
uint32_t typeOfKey(uint32_t key)
{
    return key & 0xFFFFu;
}
}  // namespace

// Construction cannot fail; result exists to report that in the same way as other constructors do.
CExtensibleStats::CExtensibleStats(long& result)
{
    result = 0;
}

CExtensibleStats& CExtensibleStats::operator=(const CExtensibleStats& other)
{
    if (this != &other) m_stats = other.m_stats;
    return *this;
}

bool CExtensibleStats::MakeKey(unsigned int category, StatSubCategory subCategory, StatType type,
                               uint32_t& key)
{
    // Each part must fit its own field: an unmasked part would run into its neighbour and
    // alias another counter.
    if (category > 0xFF || subCategory > 0xFF || type > 0xFFFF) return false;
    // The shifts bind tighter than the bitwise or. Category 1, subcategory 7, type 5 gives
    // 0x01070005. With the category in the top bits, the map sorts by category, then subcategory,
    // then type.
    key = category << CATEGORY_SHIFT | subCategory << SUBCATEGORY_SHIFT | type;
    return true;
}

long CExtensibleStats::add(unsigned int category, StatSubCategory subCategory, StatType type,
                           unsigned long long value, bool replace)
{
    uint32_t key = 0;
    if (!MakeKey(category, subCategory, type, key)) return GLOBAL_ERROR_BAD_PARAMETER;
    try {
        // operator[] creates a missing counter at 0, which makes adding to a new counter the same
        // as setting it. The reference avoids a second lookup.
        uint64_t& counter = m_stats[key];
        // The addition is unsigned, so a sum past the 64-bit maximum wraps round to a small number
        // and is not reported.
        counter = replace ? value : counter + value;
    } catch (const std::bad_alloc&) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

long CExtensibleStats::AddStat(StatSubCategory subCategory, StatType type, unsigned long long value)
{
    return add(STAT_CATEGORY_PLAIN, subCategory, type, value, false);
}

long CExtensibleStats::AddUserVisibleStat(StatSubCategory subCategory, StatType type,
                                          unsigned long long value)
{
    return add(STAT_CATEGORY_USER_VISIBLE, subCategory, type, value, false);
}

long CExtensibleStats::SetUserVisibleStat(StatSubCategory subCategory, StatType type,
                                          unsigned long long value)
{
    return add(STAT_CATEGORY_USER_VISIBLE, subCategory, type, value, true);
}

bool CExtensibleStats::ContainsStat(StatCategory category, StatSubCategory subCategory,
                                    StatType type) const
{
    uint32_t key = 0;
    return MakeKey(category, subCategory, type, key) && m_stats.count(key) != 0;
}

unsigned long long CExtensibleStats::getStat(StatCategory category, StatSubCategory subCategory,
                                             StatType type) const
{
    uint32_t key = 0;
    // A part that does not fit reads as 0, the same as an absent counter. ContainsStat tells a
    // stored 0 from a missing one.
    if (!MakeKey(category, subCategory, type, key)) return 0;
    auto it = m_stats.find(key);
    return it == m_stats.end() ? 0 : it->second;
}

void CExtensibleStats::RemoveStat(StatCategory category, StatSubCategory subCategory, StatType type)
{
    uint32_t key = 0;
    if (MakeKey(category, subCategory, type, key)) m_stats.erase(key);
}

long CExtensibleStats::Aggregate()
{
    try {
        // The keys of the aggregates, gathered first so the map is not changed while it
        // is walked.
        std::vector<uint32_t> aggregates;
        for (const auto& [key, value] : m_stats) {
            if (categoryOfKey(key) != STAT_CATEGORY_AGGREGATED) continue;
            aggregates.push_back(STAT_CATEGORY_AGGREGATED << CATEGORY_SHIFT |
                                 AGGREGATE_SUBCATEGORY << SUBCATEGORY_SHIFT | typeOfKey(key));
        }
        // Totals are rebuilt from 0 on each call. Otherwise a second call would add the same
        // counters again and turn a total of 30 into 60.
        for (uint32_t key : aggregates) m_stats[key] = 0;

        // Holds one entry per user-visible counter, not per type. Type 5 with 10 in subcategory 1
        // and 20 in subcategory 2 gives two entries for key 0x02070005, and the last loop adds
        // them to 30.
        std::vector<std::pair<uint32_t, uint64_t>> sums;
        for (const auto& [key, value] : m_stats) {
            if (categoryOfKey(key) != STAT_CATEGORY_USER_VISIBLE) continue;
            sums.emplace_back(STAT_CATEGORY_AGGREGATED << CATEGORY_SHIFT |
                                  AGGREGATE_SUBCATEGORY << SUBCATEGORY_SHIFT | typeOfKey(key),
                              value);
        }
        for (const auto& [key, value] : sums) m_stats[key] += value;
    } catch (const std::bad_alloc&) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

long CExtensibleStats::GetSerialized(const unsigned char*& data, unsigned int& length)
{
    data = nullptr;
    length = 0;
    // m_buffer has room for exactly 64 records of 16 bytes, 1024 in all. Since add does not limit
    // the map, this check is what keeps the loop below inside the buffer.
    if (m_stats.size() > MAX_STATS) return GLOBAL_ERROR_BAD_PARAMETER;
    size_t offset = 0;
    for (const auto& [key, value] : m_stats) {
        unsigned char* record = m_buffer.data() + offset;
        // Clears the four padding bytes between key and value, which would otherwise keep bytes
        // from an earlier call.
        std::memset(record, 0, RECORD_SIZE);
        std::memcpy(record, &key, sizeof key);
        std::memcpy(record + RECORD_VALUE_OFFSET, &value, sizeof value);
        offset += RECORD_SIZE;
    }
    // An empty set succeeds with a non-null pointer and length 0.
    data = m_buffer.data();
    length = static_cast<unsigned int>(offset);
    return 0;
}

long CExtensibleStats::DeSerialize(const unsigned char* data, unsigned int length)
{
    // Length 40 is refused because 40 % 16 leaves 8. Length 0 with a non-null pointer passes and
    // merges nothing.
    if (!data || length % RECORD_SIZE != 0) return GLOBAL_ERROR_BAD_PARAMETER;
    const unsigned int records = length / RECORD_SIZE;
    if (records > MAX_STATS) return GLOBAL_ERROR_BAD_PARAMETER;
    // The merge is checked before anything changes: a set that could not be sent on is
    // refused whole.
    try {
        std::map<uint32_t, uint64_t> merged = m_stats;
        for (unsigned int i = 0; i < records; ++i) {
            const unsigned char* record = data + static_cast<size_t>(i) * RECORD_SIZE;
            uint32_t key = 0;
            uint64_t value = 0;
            // Copied with memcpy because data may lie at any alignment.
            std::memcpy(&key, record, sizeof key);
            std::memcpy(&value, record + RECORD_VALUE_OFFSET, sizeof value);
            merged[key] = value;
        }
        // Counts distinct keys after the merge: 60 counters plus 10 records of which 3 are already
        // present gives 67, which is refused, while 4 new keys would still fit.
        if (merged.size() > MAX_STATS) return GLOBAL_ERROR_BAD_PARAMETER;
        // The swap is the only change to the object and cannot run out of memory, so every failure
        // before it leaves the counters as they were.
        m_stats.swap(merged);
    } catch (const std::bad_alloc&) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}
