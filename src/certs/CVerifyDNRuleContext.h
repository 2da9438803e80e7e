// One rule of a distinguished-name filter: an attribute of the certificate's subject or
// issuer name, a condition and one or more alternative values. A rule token reads
// NAME COND VALUE, for example "CN=alpha" or "ISSUER-O!*^beta"; the conditions are
//   "!*" no entry contains the value     "!" no entry equals the value
//   "="  an entry equals the value       "*" an entry contains the value
// and a value that begins with "^" is compared without regard to case. A backslash makes
// the next character literal ("\," "\!" "\*" "\=" "\^" "\\"), so an escaped pattern is one
// plain value: it cannot split the rule, change its condition or make it caseless.
// Made and used within one filter check; tables constant, so reentrant.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <list>
#include <string>

class CVerifyDNRuleContext
{
public:
    // Parses the rule token; rc is 0, or the reason it is not a rule.
    CVerifyDNRuleContext(long& rc, const std::string& ruleToken);
    CVerifyDNRuleContext(const CVerifyDNRuleContext&) = delete;
    CVerifyDNRuleContext& operator=(const CVerifyDNRuleContext&) = delete;

    // Whether the token holds a condition character outside an escape.
    static bool HasConditional(const std::string& token);
    // An alternative value (as written, escapes and "^" included); BAD_PARAMETER when empty.
    long AddRuleValue(const std::string& value);
    // 0 when one of the values passes; VERIFY_DISTNAME_FAILED when none does.
    long CheckRule(const X509* cert) const;

    int getAttributeIndex() const { return m_attributeIndex; }
    int getCondition() const { return m_condition; }
    size_t getValueCount() const { return m_values.size(); }

    // Index of the first character of text at or after start that is not escaped and
    // equals c; npos when none. escapeBroken is set when text ends in a lone backslash.
    static size_t findUnescaped(const std::string& text, char c, size_t start, bool* escapeBroken);
    // text with its escapes resolved.
    static std::string unescape(const std::string& text);

    struct Condition
    {
        const char* text;
        bool everyEntry;  // every entry must pass (negations) or one entry must
        bool substring;
    };
    static const Condition sm_sFilterConditions[];
    static const int sm_nFilterConditions;

    struct NameToNID
    {
        const char* name;
        int nid;
        unsigned char issuer;
    };
    static const NameToNID sm_NameToNIDTable[];
    static const int sm_nNameToNID;

private:
    struct RuleValue
    {
        std::string text;
        bool caseless;
    };

    long parseRule(const std::string& ruleToken);
    bool testRule(const X509* cert, const RuleValue& value) const;

    int m_attributeIndex = -1;
    std::list<RuleValue> m_values;
    int m_condition = 4;
};
