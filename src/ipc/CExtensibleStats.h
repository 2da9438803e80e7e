// The agent's session counters: 64-bit values keyed by a 32-bit key made of category
// (bits 24-31), subcategory (bits 16-23) and counter type (bits 0-15), kept in key order.
// The set travels in the statistics message as 16-byte records (u32 key, 4 bytes of
// padding, u64 value, host order, ascending keys); at most MAX_STATS counters can be sent
// or received. Aggregate() sums the user-visible counters of each type into the
// aggregate subcategory. Owned by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>

enum StatCategory : unsigned int {
    STAT_CATEGORY_PLAIN = 0,
    STAT_CATEGORY_USER_VISIBLE = 1,
    STAT_CATEGORY_AGGREGATED = 2,
};
// Source of a counter: 0 to 255.
using StatSubCategory = unsigned int;
// Which counter: 0 to 65535.
using StatType = unsigned int;

class CExtensibleStats
{
public:
    static constexpr unsigned int MAX_STATS = 64;
    static constexpr unsigned int RECORD_SIZE = 16;
    // The subcategory that holds the aggregates.
    static constexpr StatSubCategory AGGREGATE_SUBCATEGORY = 7;

    // An empty set; result 0.
    explicit CExtensibleStats(long& result);
    ~CExtensibleStats() = default;
    CExtensibleStats(const CExtensibleStats&) = delete;
    // Copies the counters, not the serialisation buffer.
    CExtensibleStats& operator=(const CExtensibleStats& other);

    // The three adders answer GLOBAL_ERROR_BAD_PARAMETER for a subcategory above 255 or a
    // type above 65535, which would not fit their fields of the key.
    // Adds to counter (0, subcategory, type), created at 0 first.
    long AddStat(StatSubCategory subCategory, StatType type, unsigned long long value);
    // Adds to counter (1, subcategory, type), created at 0 first.
    long AddUserVisibleStat(StatSubCategory subCategory, StatType type, unsigned long long value);
    // Sets counter (1, subcategory, type).
    long SetUserVisibleStat(StatSubCategory subCategory, StatType type, unsigned long long value);

    bool ContainsStat(StatCategory category, StatSubCategory subCategory, StatType type) const;
    // 0 when absent.
    unsigned long long getStat(StatCategory category, StatSubCategory subCategory, StatType type) const;
    void RemoveStat(StatCategory category, StatSubCategory subCategory, StatType type);

    // For every counter type: (2, 7, type) := the sum of the user-visible counters of that
    // type; an aggregate whose type has no user-visible counter is reset to 0.
    long Aggregate();

    // The records of the set in key order; data points into this object's buffer, valid
    // until the next call or the object's end. More than MAX_STATS counters: null, 0 and
    // GLOBAL_ERROR_BAD_PARAMETER.
    long GetSerialized(const unsigned char*& data, unsigned int& length);
    // Merges records into the set (a key present is overwritten; a key repeated in the data
    // keeps its last value). Refused whole with GLOBAL_ERROR_BAD_PARAMETER: null data, a
    // length that is not a multiple of 16, or a result of more than MAX_STATS counters.
    long DeSerialize(const unsigned char* data, unsigned int length);

    void Clear() { m_stats.clear(); }
    unsigned int Count() const { return static_cast<unsigned int>(m_stats.size()); }

    // The key of a counter; false when a part does not fit its field.
    static bool MakeKey(unsigned int category, StatSubCategory subCategory, StatType type,
                        uint32_t& key);

private:
    long add(unsigned int category, StatSubCategory subCategory, StatType type,
             unsigned long long value, bool replace);

    std::map<uint32_t, uint64_t> m_stats;
    std::array<unsigned char, MAX_STATS * RECORD_SIZE> m_buffer{};
};
