// The scripted trust evaluation; see CScriptedTrustEvaluator.h.
#include "platform/CScriptedTrustEvaluator.h"

long CScriptedTrustEvaluator::Evaluate(const TrustRequest& request, TrustOutcome& outcome) const
{
    ++m_calls;
    m_lastRequest = request;
    m_lastRequest.anchors = nullptr;  // borrowed for that call only
    outcome = m_status == 0 ? m_outcome : TrustOutcome{};
    return m_status;
}
