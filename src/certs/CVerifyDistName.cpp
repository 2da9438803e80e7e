// Distinguished-name filters; see CVerifyDistName.h.
#include "certs/CVerifyDistName.h"

#include "certs/CVerifyDNRuleContext.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"

#include <string>

// Splits a filter text at its unescaped commas into rules and tests a certificate against them.
// Verify runs one whole check: parseDNFilter fills a local list, then checkFilters walks it and
// stops at the first rule that fails. The list owns the rules, so they end with the call.
// parseDNFilter appends without emptying the list first, and after an error the rules parsed up to
// that point stay in it.
long CVerifyDistName::parseDNFilter(const char* filter, RuleList& rules)
{
    if (filter == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const std::string text(filter);
    long pending = 0;
    CVerifyDNRuleContext* current = nullptr;
    size_t start = 0;
    while (true) {
        bool escapeBroken = false;
        const size_t comma = CVerifyDNRuleContext::findUnescaped(text, ',', start, &escapeBroken);
        if (escapeBroken) {
            CAPPLOG_DEBUG('E', "Failed to parse: %s", text.c_str() + start);
            return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
        }
        const size_t end = (comma == std::string::npos) ? text.size() : comma;
        const std::string token = text.substr(start, end - start);
        // Catches an empty filter as well as a leading, doubled or trailing comma: for "CN=a,"
        // start becomes 5, the size of the text, and the last token is empty.
        if (token.empty()) {
            return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
        }
        if (CVerifyDNRuleContext::HasConditional(token)) {
            long rc = 0;
            auto rule = std::make_unique<CVerifyDNRuleContext>(rc, token);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE('E', "CVerifyDNRuleContext::CVerifyDNRuleContext", rc);
                return rc;
            }
            // Taken before the move, which leaves rule null. The object itself does not move, so
            // the pointer holds for as long as the list keeps the rule.
            current = rule.get();
            rules.push_back(std::move(rule));
            pending = 0;
        } else if (current != nullptr) {
            long rc = current->AddRuleValue(token);
            if (rc != 0) {
                return rc;
            }
            pending = 0;
        } else {
            // A value before any rule belongs to nothing; it is an error only when no rule
            // follows.
            pending = CERTIFICATE_ERROR_NULL_POINTER;
        }
        if (comma == std::string::npos) {
            return pending;
        }
        start = comma + 1;
    }
}

long CVerifyDistName::checkFilters(const RuleList& rules, const X509* cert)
{
    // An empty list is refused because the loop below would return 0 for it with nothing checked.
    if (cert == nullptr || rules.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    for (const auto& rule : rules) {
        if (rule == nullptr) {
            return CERTIFICATE_ERROR_NULL_POINTER;
        }
        if (rule->CheckRule(cert) != 0) {
            return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
        }
    }
    return 0;
}

void CVerifyDistName::clearFilters(RuleList& rules)
{
    rules.clear();
}

long CVerifyDistName::Verify(const char* filter, const X509* cert)
{
    if (filter == nullptr || cert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    RuleList rules;
    long rc = parseDNFilter(filter, rules);
    if (rc == CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED) {
        return rc;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CVerifyDistName::parseDNFilter", rc);
        return rc;
    }
    // A filter of plain values alone has no rule; parseDNFilter reported it above.
    return checkFilters(rules, cert);
}
