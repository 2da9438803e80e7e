// One distinguished-name condition of a certificate-matching section; see DistinguishedName.h.
#include "prefs/DistinguishedName.h"

#include <algorithm>

// Holds one name condition and renders it as a filter token. The setters store attribute texts
// unchecked, and meaning is given to them only when the token is built, by comparison with the
// constants below. Escaping keeps the token's own condition characters distinct from those in the
// name or pattern.
const std::string DistinguishedName::DistinguishedNm = "DistinguishedName";
const std::string DistinguishedName::DistinguishedNmDef = "DistinguishedNameDefinition";
const std::string DistinguishedName::DefinitionName = "Name";
const std::string DistinguishedName::DefinitionPattern = "Pattern";
const std::string DistinguishedName::Wildcard = "Wildcard";
const std::string DistinguishedName::Oper = "Operator";
const std::string DistinguishedName::MatchCase = "MatchCase";
const std::string DistinguishedName::Enabled = "Enabled";
const std::string DistinguishedName::Disabled = "Disabled";
const std::string DistinguishedName::Equal = "Equal";
const std::string DistinguishedName::NotEqual = "NotEqual";

// Copies the static strings above, so no instance may be built before they are initialized. The
// known names are 16 subject names plus the same 16 with an "ISSUER-" prefix.
DistinguishedName::DistinguishedName()
    : m_operator(Equal), m_wildcard(Disabled), m_matchCase(Enabled)
{
    static const char* const subjectNames[] = {"CN", "DC", "SN", "GN", "N",  "I", "GENQ", "DNQ",
                                               "C",  "L",  "SP", "ST", "O",  "OU", "T", "EA"};
    for (const char* name : subjectNames) {
        m_knownNames.emplace_back(name);
    }
    for (const char* name : subjectNames) {
        m_knownNames.push_back(std::string("ISSUER-") + name);
    }
}

bool DistinguishedName::isDNValid(const std::string& name) const
{
    return std::find(m_knownNames.begin(), m_knownNames.end(), name) != m_knownNames.end();
}

std::string DistinguishedName::escapePattern(const std::string& pattern)
{
    std::string out;
    out.reserve(pattern.size());
    for (char c : pattern) {
        // For example, the pattern a,b*c becomes a\,b\*c in the output.
        if (c == ',' || c == '!' || c == '*' || c == '=' || c == '^' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

std::string DistinguishedName::getFormattedRule() const
{
    const bool wildcard = (m_wildcard == Enabled);
    // The name is escaped too: a name holding a condition character then fails to parse
    // instead of moving text into the value.
    std::string rule = escapePattern(m_name);
    // Any operator text other than "Equal" counts as not equal.
    if (m_operator == Equal) {
        rule += wildcard ? "*" : "=";
    } else {
        rule += wildcard ? "!*" : "!";
    }
    // Any value but "Enabled" makes the match caseless: CN with wildcard on, case matching off and
    // pattern "lab" gives "CN*^lab".
    if (m_matchCase != Enabled) {
        rule += "^";
    }
    rule += escapePattern(m_pattern);
    return rule;
}
