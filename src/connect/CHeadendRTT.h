// The result of one headend in a selection: the host text (an IPv6 literal in brackets,
// ":port" when the profile names one) and its round-trip metric in milliseconds (9999 when
// nothing usable was measured). Orders by metric only. A value type.
#pragma once

#include <cstdint>
#include <string>

class CHeadendRTT
{
public:
    static constexpr uint32_t NO_RTT = 9999;

    CHeadendRTT() = default;
    CHeadendRTT(const std::string& headend, uint32_t rtt) : m_headend(headend), m_rtt(rtt) {}

    std::string GetHeadend() const { return m_headend; }
    uint32_t GetRTT() const { return m_rtt; }
    // "headend: <headend>, rtt: <rtt>\n"
    std::string toString() const;

    bool operator<(const CHeadendRTT& other) const { return m_rtt < other.m_rtt; }

private:
    std::string m_headend;
    uint32_t m_rtt = 0;
};
