// A cached selection result; see CCacheEntry.h.
#include "connect/CCacheEntry.h"

// Copies headend lists into and out of a cache entry and renders it as text; replacing the list
// leaves the timestamp and known headends unchanged, so callers set those separately.
void CCacheEntry::SetHeadendList(const std::vector<CHeadendRTT>& headends)
{
    if (&headends != &m_headends) {
        m_headends = headends;
    }
}

long CCacheEntry::GetHeadendList(std::vector<CHeadendRTT>& out) const
{
    out = m_headends;
    return 0;
}

std::string CCacheEntry::toString() const
{
    std::string text = "headend list: \n";
    for (const CHeadendRTT& headend : m_headends) {
        text += "\t" + headend.toString();
    }
    text += "timestamp: " + std::to_string(m_timestamp) + "\n";
    return text;
}
