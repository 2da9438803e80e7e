// Distinguished-name filters: a text of comma-separated tokens that puts conditions on a
// certificate's subject and issuer names (see CVerifyDNRuleContext for one rule). A token
// without an unescaped condition character is a further alternative value of the rule
// before it: "OU=alpha,beta" means an OU equals alpha or beta. Every rule must pass.
// Malformed filters fail closed. The filter is parsed anew at every call; static and
// reentrant.
#pragma once

#include <openssl/types.h>

#include <list>
#include <memory>

class CVerifyDNRuleContext;

class CVerifyDistName
{
public:
    CVerifyDistName() = delete;

    // 0 when the certificate passes every rule of the filter; VERIFY_DISTNAME_FAILED when
    // a rule fails or the filter is malformed; BAD_PARAMETER for a null argument.
    static long Verify(const char* filter, const X509* cert);

    using RuleList = std::list<std::unique_ptr<CVerifyDNRuleContext>>;

    // Appends the rules of the filter to rules.
    static long parseDNFilter(const char* filter, RuleList& rules);
    // 0 when every rule has a passing value.
    static long checkFilters(const RuleList& rules, const X509* cert);
    static void clearFilters(RuleList& rules);
};
