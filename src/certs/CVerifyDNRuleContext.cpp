// One rule of a distinguished-name filter; see CVerifyDNRuleContext.h.
#include "certs/CVerifyDNRuleContext.h"

#include "certs/COpenSSLCertUtils.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"

#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <strings.h>

#include <cctype>
#include <iterator>

// Rows in the order they are tried: "!*" before "!", so that "CN!*x" is a negated substring.
const CVerifyDNRuleContext::Condition CVerifyDNRuleContext::sm_sFilterConditions[] = {
    {"!*", true, true},
    {"!", true, false},
    {"=", false, false},
    {"*", false, true},
};
const int CVerifyDNRuleContext::sm_nFilterConditions =
    static_cast<int>(std::size(sm_sFilterConditions));

// The last column picks the name to search: 0 the subject, 1 the issuer, so "CN" and "ISSUER-CN"
// share a NID. SP and ST are two spellings of one attribute. parseRule compares whole names, so a
// short name such as "C" cannot shadow "CN", and it stores the row's index.
const CVerifyDNRuleContext::NameToNID CVerifyDNRuleContext::sm_NameToNIDTable[] = {
    {"CN", NID_commonName, 0},
    {"SN", NID_surname, 0},
    {"GN", NID_givenName, 0},
    {"N", NID_pkcs9_unstructuredName, 0},
    {"I", NID_initials, 0},
    {"GENQ", NID_generationQualifier, 0},
    {"DNQ", NID_dnQualifier, 0},
    {"C", NID_countryName, 0},
    {"L", NID_localityName, 0},
    {"SP", NID_stateOrProvinceName, 0},
    {"ST", NID_stateOrProvinceName, 0},
    {"O", NID_organizationName, 0},
    {"OU", NID_organizationalUnitName, 0},
    {"T", NID_title, 0},
    {"EA", NID_pkcs9_emailAddress, 0},
    {"DC", NID_domainComponent, 0},
    {"ISSUER-CN", NID_commonName, 1},
    {"ISSUER-SN", NID_surname, 1},
    {"ISSUER-GN", NID_givenName, 1},
    {"ISSUER-N", NID_pkcs9_unstructuredName, 1},
    {"ISSUER-I", NID_initials, 1},
    {"ISSUER-GENQ", NID_generationQualifier, 1},
    {"ISSUER-DNQ", NID_dnQualifier, 1},
    {"ISSUER-C", NID_countryName, 1},
    {"ISSUER-L", NID_localityName, 1},
    {"ISSUER-SP", NID_stateOrProvinceName, 1},
    {"ISSUER-ST", NID_stateOrProvinceName, 1},
    {"ISSUER-O", NID_organizationName, 1},
    {"ISSUER-OU", NID_organizationalUnitName, 1},
    {"ISSUER-T", NID_title, 1},
    {"ISSUER-EA", NID_pkcs9_emailAddress, 1},
    {"ISSUER-DC", NID_domainComponent, 1},
};
const int CVerifyDNRuleContext::sm_nNameToNID = static_cast<int>(std::size(sm_NameToNIDTable));

namespace {
// Whether no backslash is left without a character to escape.
bool escapesComplete(const std::string& text)
{
    // A backslash consumes the character after it, so two at the end of the text are a complete
    // pair, while a single one there has nothing to escape and fails.
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\\' && i + 1 == text.size()) {
            return false;
        }
        i += (text[i] == '\\') ? 2 : 1;
    }
    return true;
}

// The first unescaped occurrence of the condition string in token; npos when none.
size_t findCondition(const std::string& token, const std::string& condition)
{
    // Only the first character is looked up with escapes in mind; the rest is compared as it
    // stands. For "!*" in "CN!a!*b" the "!" at 2 is followed by "a", so the search resumes at 3
    // and returns 4.
    size_t at = CVerifyDNRuleContext::findUnescaped(token, condition[0], 0, nullptr);
    while (at != std::string::npos) {
        if (token.compare(at, condition.size(), condition) == 0) {
            return at;
        }
        at = CVerifyDNRuleContext::findUnescaped(token, condition[0], at + 1, nullptr);
    }
    return std::string::npos;
}

std::string lowerDnBytes(std::string text)
{
    for (char& c : text) {
        // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
        // behaviour is undefined.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}
}  // namespace

// Returns an index into the whole text, not one relative to start. In "a\=b=c" a search for "="
// from 2 gives 4, because the backslash at 1 claims the character at 2. escapeBroken is only ever
// set to true, and only when the scan reaches a lone final backslash before a hit, so the caller
// must initialise it.
size_t CVerifyDNRuleContext::findUnescaped(const std::string& text, char c, size_t start,
                                           bool* escapeBroken)
{
    // Escapes pair up from the start of the text, whatever the start of the search.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (i + 1 >= text.size()) {
                if (escapeBroken != nullptr) *escapeBroken = true;
                return std::string::npos;
            }
            ++i;
            continue;
        }
        if (i >= start && text[i] == c) {
            return i;
        }
    }
    return std::string::npos;
}

std::string CVerifyDNRuleContext::unescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The character after a backslash is copied without being examined, so an escaped
        // backslash yields one backslash and does not escape what follows. A lone final backslash
        // is kept.
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
        }
        out.push_back(text[i]);
    }
    return out;
}

// Uses the same search as parseRule but checks neither the attribute name nor the value, so a
// token for which this is true can still fail to parse.
bool CVerifyDNRuleContext::HasConditional(const std::string& token)
{
    for (const Condition& condition : sm_sFilterConditions) {
        if (findCondition(token, condition.text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The outcome is reported only through rc, which is written on every path; the caller must check
// it before using the rule.
CVerifyDNRuleContext::CVerifyDNRuleContext(long& rc, const std::string& ruleToken)
{
    if (ruleToken.empty()) {
        rc = CERTIFICATE_ERROR_BAD_PARAMETER;
        return;
    }
    rc = parseRule(ruleToken);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CVerifyDNRuleContext::parseRule", rc);
    }
}

long CVerifyDNRuleContext::parseRule(const std::string& ruleToken)
{
    if (ruleToken.empty()) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (!escapesComplete(ruleToken)) {
        CAPPLOG_DEBUG('E', "Failed to parse: %s", ruleToken.c_str());
        return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
    }
    int condition = -1;
    size_t at = std::string::npos;
    // Table order decides, not position in the token. "CN=a!b" is therefore split at the "!" and
    // refused, since "CN=a" is no known name; a "!" meant as part of the value has to be escaped.
    for (int i = 0; i < sm_nFilterConditions && condition < 0; ++i) {
        at = findCondition(ruleToken, sm_sFilterConditions[i].text);
        if (at != std::string::npos) {
            condition = i;
        }
    }
    if (condition < 0) {
        CAPPLOG_RETURN_CODE_F('E', "CTokenParser::NextToken", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED,
                              "Failed to parse: %s", ruleToken.c_str());
        return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
    }
    const std::string name = unescape(ruleToken.substr(0, at));
    int row = -1;
    for (int i = 0; i < sm_nNameToNID && row < 0; ++i) {
        const char* known = sm_NameToNIDTable[i].name;
        // strcasecmp stops at a NUL, so the length is compared too: a name with a NUL after "CN"
        // must not match the row "CN".
        if (name.size() == std::char_traits<char>::length(known) &&
            ::strcasecmp(name.c_str(), known) == 0) {
            row = i;
        }
    }
    if (row < 0) {
        CAPPLOG_DEBUG('E', "Failed to parse: %s", name.c_str());
        return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
    }
    m_attributeIndex = row;
    // Everything behind the condition is the value, still escaped, so "CN=a=b" asks for "a=b".
    // AddRuleValue needs the escapes to recognise a literal "^".
    long rc = AddRuleValue(ruleToken.substr(at + std::char_traits<char>::length(
                                                      sm_sFilterConditions[condition].text)));
    if (rc != 0) {
        return rc;
    }
    // Set last, once the value has been accepted; testRule refuses a negative index.
    m_condition = condition;
    return 0;
}

// Adds one more alternative for the rule's attribute and condition; CheckRule tries them in the
// order added. A refused value leaves the list unchanged.
long CVerifyDNRuleContext::AddRuleValue(const std::string& value)
{
    if (value.empty()) {
        CAPPLOG_RETURN_CODE('W', "CVerifyDNRuleContext::AddRuleValue", CERTIFICATE_ERROR_BAD_PARAMETER);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (!escapesComplete(value)) {
        CAPPLOG_DEBUG('E', "Failed to parse: %s", value.c_str());
        return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
    }
    // Only an unescaped "^" in front makes the value caseless.
    const bool caseless = value[0] == '^';
    // The marker is tested before unescaping: "^Lab" is stored as "Lab" and matched in any case,
    // while "\^Lab" is stored as "^Lab" and matched exactly.
    m_values.push_back({unescape(caseless ? value.substr(1) : value), caseless});
    return 0;
}

// Walks the entries of one attribute, since a name may hold several, for instance two OU entries.
// With OU "Sales" and "Lab", the rule "OU=Lab" misses the first and passes on the second, while
// "OU!Lab" fails on the second. Without an OU, "OU!Lab" passes and "OU=Lab" fails.
bool CVerifyDNRuleContext::testRule(const X509* cert, const RuleValue& value) const
{
    if (cert == nullptr || m_attributeIndex < 0 || m_condition < 0 ||
        m_condition >= sm_nFilterConditions) {
        return false;
    }
    const NameToNID& row = sm_NameToNIDTable[m_attributeIndex];
    const Condition& condition = sm_sFilterConditions[m_condition];
    const X509_NAME* name = row.issuer ? X509_get_issuer_name(cert) : X509_get_subject_name(cert);
    if (name == nullptr) {
        CAPPLOG_RETURN_CODE('E', "X509_get_some_name", CERTIFICATE_ERROR_NULL_POINTER);
        return false;
    }
    const std::string wanted = value.caseless ? lowerDnBytes(value.text) : value.text;
    // Carried from call to call together with entry; the loop has no count of its own and relies
    // on the helper to report that no entry is left.
    int position = -1;
    std::string entry;
    for (;;) {
        const long rc = COpenSSLCertUtils::GetDistNameStringByNID(name, row.nid, entry, position);
        if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
            break;
        }
        if (rc != 0) {
            // An entry that cannot be read, or that hides a NUL, fails the rule value
            // whatever the condition: a negation must not pass on what was not compared.
            return false;
        }
        if (value.caseless) {
            entry = lowerDnBytes(entry);
        }
        const bool hit = condition.substring ? entry.find(wanted) != std::string::npos
                                             : entry == wanted;
        // Negations: an entry holding the value fails the rule value at once. Otherwise
        // the first entry holding it passes.
        if (hit) {
            return !condition.everyEntry;
        }
    }
    // No entry decided: negations pass, the others fail.
    return condition.everyEntry;
}

// Values are alternatives: the first that passes accepts the certificate, and a rule without
// values accepts none.
long CVerifyDNRuleContext::CheckRule(const X509* cert) const
{
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    for (const RuleValue& value : m_values) {
        if (testRule(cert, value)) {
            return 0;
        }
    }
    return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
}
