// One headend's selection result; see CHeadendRTT.h.
#include "connect/CHeadendRTT.h"

std::string CHeadendRTT::toString() const
{
    return "headend: " + m_headend + ", rtt: " + std::to_string(m_rtt) + "\n";
}
