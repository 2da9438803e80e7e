// One selection result as the cache keeps it: the ordered headends with their metrics, the
// time it was stored (seconds since the epoch; 0 = not yet stamped) and the set of
// candidate headends it was measured for. A value type.
#pragma once

#include "connect/CHeadendRTT.h"

#include <cstdint>
#include <string>
#include <vector>

class CCacheEntry
{
public:
    CCacheEntry() = default;
    explicit CCacheEntry(const std::vector<CHeadendRTT>& headends) : m_headends(headends) {}

    void SetHeadendList(const std::vector<CHeadendRTT>& headends);
    // Always 0.
    long GetHeadendList(std::vector<CHeadendRTT>& out) const;
    const std::vector<CHeadendRTT>& headends() const { return m_headends; }
    size_t GetListSize() const { return m_headends.size(); }
    void AddHeadend(const CHeadendRTT& headend) { m_headends.push_back(headend); }
    void SetTimestamp(uint64_t timestamp) { m_timestamp = timestamp; }
    uint64_t GetTimestamp() const { return m_timestamp; }
    void SetKnownHeadends(const std::string& known) { m_knownHeadends = known; }
    std::string GetKnownHeadends() const { return m_knownHeadends; }

    // "headend list: \n", a tab and each headend's toString(), "timestamp: <n>\n".
    std::string toString() const;

private:
    std::vector<CHeadendRTT> m_headends;
    uint64_t m_timestamp = 0;
    std::string m_knownHeadends;
};
