// Parsing distinguished-name filters: the 32 attribute names (case ignored), the four
// conditions in their order, alternative values, escapes, and malformed filters failing
// closed. Checking against certificates is in CertRulesOnCertificatesTest.
#include "certs/CVerifyDNRuleContext.h"
#include "certs/CVerifyDistName.h"
#include "certs/CertStatusCodes.h"
#include "common/CStringUtils.h"
#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/obj_mac.h>

namespace {

// Fixture for the filter-parsing tests, which need a captured log because parseDNFilter reports
// some failures only through a log line besides its status code. Each test works from plain
// strings: a rule built directly by CVerifyDNRuleContext, a whole filter split into a list of such
// rules by parseDNFilter, or the escape helpers on their own.
class CVerifyDistNameParse : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
};

TEST_F(CVerifyDistNameParse, ThirtyTwoNamesIgnoringCase)
{
    const struct {
        const char* name;
        int nid;
    } subject[] = {
        {"CN", NID_commonName},         {"SN", NID_surname},
        {"GN", NID_givenName},          {"N", NID_pkcs9_unstructuredName},
        {"I", NID_initials},            {"GENQ", NID_generationQualifier},
        {"DNQ", NID_dnQualifier},       {"C", NID_countryName},
        {"L", NID_localityName},        {"SP", NID_stateOrProvinceName},
        {"ST", NID_stateOrProvinceName}, {"O", NID_organizationName},
        {"OU", NID_organizationalUnitName}, {"T", NID_title},
        {"EA", NID_pkcs9_emailAddress}, {"DC", NID_domainComponent},
    };
    ASSERT_EQ(CVerifyDNRuleContext::sm_nNameToNID, 32);
    // Rows 0 to 15 are the subject names and rows 16 to 31 repeat them in the same order with the
    // prefix ISSUER- and the issuer flag set. Row 27, for example, takes entry 27 % 16 = 11, which
    // is O, and must be named ISSUER-O. The table order matters because getAttributeIndex returns
    // the row.
    for (int row = 0; row < 32; ++row) {
        const auto& expected = subject[row % 16];
        const std::string name = (row < 16 ? "" : "ISSUER-") + std::string(expected.name);
        SCOPED_TRACE(name);
        const auto& entry = CVerifyDNRuleContext::sm_NameToNIDTable[row];
        EXPECT_EQ(entry.name, name);
        EXPECT_EQ(entry.nid, expected.nid);
        EXPECT_EQ(entry.issuer, row < 16 ? 0 : 1);
        for (const std::string& spelled : {name, CStringUtils::toLower(name)}) {
            // Starts at a value that is not success, so a constructor that never wrote its status
            // would be noticed.
            long rc = -1;
            CVerifyDNRuleContext rule(rc, spelled + "=x");
            EXPECT_EQ(rc, 0) << spelled;
            EXPECT_EQ(rule.getAttributeIndex(), row) << spelled;
        }
    }
}

TEST_F(CVerifyDistNameParse, ConditionsAreTriedInTheirOrder)
{
    // Conditions are numbered in the order they are tried: 0 is "!*", 1 is "!", 2 is "=" and 3 is
    // "*". The two-character form has to come first, or "CN!*alpha" would be read as "!" with the
    // value "*alpha". An attribute of -1 marks a token that must be refused.
    const struct {
        const char* token;
        int condition;
        int attribute;
    } cases[] = {
        {"CN!*alpha", 0, 0},  {"CN!alpha", 1, 0},  {"CN=alpha", 2, 0}, {"CN*alpha", 3, 0},
        {"CN=a*b", 2, 0},     {"CN*a=b", 2, -1},   {"ISSUER-O!*^beta", 0, 27},
        {"OU=^x", 2, 12},     {"CN*^", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        long rc = -1;
        CVerifyDNRuleContext rule(rc, c.token);
        if (c.attribute < 0) {
            // "=" is tried before "*": the name becomes "CN*a", which is unknown.
            EXPECT_EQ(rc, CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(rule.getCondition(), c.condition);
        EXPECT_EQ(rule.getAttributeIndex(), c.attribute);
    }
}

TEST_F(CVerifyDistNameParse, FiltersParseIntoRulesWithAlternativeValues)
{
    // An item without a condition adds a value to the rule before it, so "CN=alpha,beta,O=gamma"
    // gives two rules with two values and one. Rules finished before a failure stay in the list:
    // "CN=a,b*c" stores the CN rule, then fails on the unknown name "b". In "CN=a!b" the "!" is
    // tried before "=", so the name becomes "CN=a".
    const struct {
        const char* filter;
        long rc;
        std::vector<size_t> valuesPerRule;
        bool parseLogged;
    } cases[] = {
        {"CN=alpha", 0, {1}, false},
        {"CN=alpha,beta,O=gamma", 0, {2, 1}, false},
        {"OU=alpha,beta", 0, {2}, false},
        {"alpha,CN=beta", 0, {1}, false},
        // Escaped separators and conditions stay inside one value.
        {"O=Test CA\\, Inc.", 0, {1}, false},
        {"CN=a\\!b", 0, {1}, false},
        {"CN=a\\,b\\*c,O=d", 0, {1, 1}, false},
        {"", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, {}, false},
        {"CN=alpha,", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, {1}, false},
        {",CN=alpha", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, {}, false},
        {"CN=alpha,,O=beta", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, {1}, false},
        {"XY=alpha", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, {}, true},
        {" CN=alpha", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, {}, true},
        {"CN=a!b", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, {}, true},
        {"CN=a,b*c", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, {1}, true},
        {"CN\\=x=y", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, {}, true},
        {"CN=alpha\\", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, {}, true},
        {"CN=", CERTIFICATE_ERROR_BAD_PARAMETER, {}, false},
        {"alpha", CERTIFICATE_ERROR_NULL_POINTER, {}, false},
        {"CN", CERTIFICATE_ERROR_NULL_POINTER, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        // Clearing the captured lines keeps a parse failure of an earlier row from satisfying this
        // row's log check.
        m_store->Clear();
        CVerifyDistName::RuleList rules;
        EXPECT_EQ(CVerifyDistName::parseDNFilter(c.filter, rules), c.rc);
        std::vector<size_t> counts;
        for (const auto& rule : rules) counts.push_back(rule->getValueCount());
        EXPECT_EQ(counts, c.valuesPerRule);
        // Unknown names and a dangling backslash are logged, while empty items, a missing value
        // and a filter without any condition are told apart by the status code alone.
        EXPECT_EQ(logged("Failed to parse: "), c.parseLogged);
    }
    CVerifyDistName::RuleList rules;
    // A null filter is a parameter error, unlike the empty filter above, which counts as a failed
    // verification.
    EXPECT_EQ(CVerifyDistName::parseDNFilter(nullptr, rules), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CVerifyDistName::Verify("CN=x", nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST_F(CVerifyDistNameParse, EscapesResolveAndFindSkipsEscapedCharacters)
{
    // Once the C++ escapes are resolved the input is a\,b\\c\^ and each backslash gives way to the
    // character after it, so a doubled one leaves a single backslash.
    EXPECT_EQ(CVerifyDNRuleContext::unescape("a\\,b\\\\c\\^"), "a,b\\c^");
    // The comma at index 2 is escaped and passed over, which leaves the one at index 4.
    EXPECT_EQ(CVerifyDNRuleContext::findUnescaped("a\\,b,c", ',', 0, nullptr), 4u);
    // Here the backslash at index 1 escapes the one at index 2, so the comma at index 3 is a real
    // separator. Looking only at the character before the comma would miss it.
    EXPECT_EQ(CVerifyDNRuleContext::findUnescaped("a\\\\,b", ',', 0, nullptr), 3u);
    bool broken = false;
    // A backslash with nothing after it is reported through the optional last argument, since npos
    // alone would look like a plain "not found".
    EXPECT_EQ(CVerifyDNRuleContext::findUnescaped("ab\\", ',', 0, &broken), std::string::npos);
    EXPECT_TRUE(broken);
    EXPECT_FALSE(CVerifyDNRuleContext::HasConditional("a\\=b\\!\\*"));
    EXPECT_TRUE(CVerifyDNRuleContext::HasConditional("a\\=b*"));
}

}  // namespace
