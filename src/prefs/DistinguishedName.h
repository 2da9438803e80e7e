// One "DistinguishedNameDefinition" of a profile's certificate-matching section: a
// condition on one subject or issuer name attribute (operator, wildcard, case) and the
// pattern it compares with. Filled by the thread that reads the profile; no lock.
#pragma once

#include <list>
#include <string>

class DistinguishedName
{
public:
    DistinguishedName();
    virtual ~DistinguishedName() = default;
    DistinguishedName(const DistinguishedName&) = delete;
    DistinguishedName& operator=(const DistinguishedName&) = delete;

    // Whether name is one of the 32 attribute names (exact, case-sensitive).
    bool isDNValid(const std::string& name) const;

    void setOperator(const std::string& value) { m_operator = value; }
    void setWildcard(const std::string& value) { m_wildcard = value; }
    void setMatchCase(const std::string& value) { m_matchCase = value; }
    void setName(const std::string& value) { m_name = value; }
    void setPattern(const std::string& value) { m_pattern = value; }

    const std::string& getOperator() const { return m_operator; }
    const std::string& getWildcard() const { return m_wildcard; }
    const std::string& getMatchCase() const { return m_matchCase; }
    const std::string& getName() const { return m_name; }
    const std::string& getPattern() const { return m_pattern; }
    // Both a name and a pattern were given: the definition takes part in the filter.
    bool isComplete() const { return !m_name.empty() && !m_pattern.empty(); }

    // The rule token of this definition in the filter text: the name, the condition ("=",
    // "*", "!" or "!*"), "^" for a caseless match, then the pattern; name and pattern are
    // escaped (see escapePattern).
    std::string getFormattedRule() const;
    // A backslash before each character the filter reader treats specially (",", "!",
    // "*", "=", "^" and the backslash itself), so that a pattern is always one literal
    // value: it cannot split into alternative values, change the condition or turn
    // caseless.
    static std::string escapePattern(const std::string& pattern);

    static const std::string DistinguishedNm;
    static const std::string DistinguishedNmDef;
    static const std::string DefinitionName;
    static const std::string DefinitionPattern;
    static const std::string Wildcard;
    static const std::string Oper;
    static const std::string MatchCase;
    static const std::string Enabled;
    static const std::string Disabled;
    static const std::string Equal;
    static const std::string NotEqual;

private:
    std::string m_operator;
    std::string m_wildcard;
    std::string m_matchCase;
    std::string m_name;
    std::string m_pattern;
    std::list<std::string> m_knownNames;
};
