// The test mode of the trust evaluation: answers a scripted outcome (or failure) instead
// of evaluating, so that every trust result, status code and chain shape a caller must
// classify can be produced on purpose. It keeps what it was last asked, for the test to
// check. One thread at a time.
#pragma once

#include "platform/CTrustEvaluator.h"

class CScriptedTrustEvaluator : public CTrustEvaluator
{
public:
    explicit CScriptedTrustEvaluator(TrustOutcome outcome, long status = 0)
        : m_outcome(std::move(outcome)), m_status(status)
    {
    }

    long Evaluate(const TrustRequest& request, TrustOutcome& outcome) const override;

    // The certificates, policy and host name of the last evaluation asked for.
    const TrustRequest& LastRequest() const { return m_lastRequest; }
    int Calls() const { return m_calls; }

private:
    TrustOutcome m_outcome;
    long m_status;
    mutable TrustRequest m_lastRequest;
    mutable int m_calls = 0;
};
