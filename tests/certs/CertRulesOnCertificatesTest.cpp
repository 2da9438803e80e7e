// The certificate rules against real certificates made with the openssl command line:
// distinguished-name filters (conditions, caseless values, issuer names, alternative
// values, escaped patterns from the profile writer), key usage, extended key usage,
// subject alternative names and server names.
#include "certs/COpenSSLCertUtils.h"
#include "certs/CSubjectAltName.h"
#include "certs/CSubjectAltNameParser.h"
#include "certs/CVerifyDistName.h"
#include "certs/CertFixtures.h"
#include "certs/CertStatusCodes.h"
#include "common/LogTestSupport.h"
#include "net/CIPAddr.h"
#include "platform/OpenSSLPtr.h"
#include "prefs/DistinguishedName.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <map>

namespace {

using Strings = std::list<std::string>;
using certtest::CertFactory;
using certtest::CertSpec;

// Certificates of these tests, made once per program.
CertFactory& RuleCerts()
{
    static CertFactory* factory = [] {
        auto* made = new CertFactory();
        // Only rules_twocn has a separate issuer, which gives the ISSUER- filters a name that
        // differs from the subject. The entries with an empty extension list serve the cases where
        // key usage, extended key usage or alternative names are absent.
        const std::vector<CertSpec> specs = {
            {"rules_root", "rsa:2048", "", "/CN=Test Root CA/O=Example", "",
             {"basicConstraints = critical, CA:true", "keyUsage = keyCertSign, cRLSign"}},
            {"rules_twocn", "rsa:2048", "", "/CN=beta/CN=alpha/O=Example Org/OU=Sales, East",
             "rules_root", {"keyUsage = digitalSignature, keyEncipherment"}},
            {"rules_alpha", "rsa:2048", "", "/CN=Alpha", "", {}},
            {"rules_caret", "rsa:2048", "", "/CN=^admin", "", {}},
            {"rules_upper", "rsa:2048", "", "/CN=ADMIN", "", {}},
            {"rules_decipher", "ec:P-256", "", "/CN=agree", "",
             {"keyUsage = keyAgreement, decipherOnly"}},
            {"rules_eku_ike", "rsa:2048", "", "/CN=ike", "",
             {"extendedKeyUsage = 1.3.6.1.5.5.8.2.2"}},
            {"rules_eku_two", "rsa:2048", "", "/CN=two", "",
             {"extendedKeyUsage = serverAuth, clientAuth"}},
            {"rules_san", "rsa:2048", "", "/CN=gw.corp.example", "",
             {"subjectAltName = DNS:a.corp.example, DNS:*.corp.example, IP:10.0.0.1, "
              "IP:2001:db8::1, email:user@example.com"}},
            {"rules_dnsip", "rsa:2048", "", "/CN=dns-ip", "", {"subjectAltName = DNS:10.0.0.1"}},
            {"rules_cnonly", "rsa:2048", "", "/CN=gw.corp.example/CN=other.example", "", {}},
            {"rules_ipcn", "rsa:2048", "", "/CN=10.0.0.1", "", {}},
            {"rules_nonames", "rsa:2048", "", "/O=Nobody", "", {}},
        };
        // Registering is cheap; openssl first runs when cert() asks for a name, so a filtered test
        // run makes only what it uses.
        for (const CertSpec& spec : specs) made->Define(spec);
        return made;
    }();
    return *factory;
}

// Gives each test parsed certificates and a captured log. GoogleTest builds a new object per test,
// so the parsed certificates are per test while the files behind them are shared through
// RuleCerts().
class CertRulesOnCertificates : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        // The base class is set up before logging starts; ServerNames later looks for a message in
        // that log.
        CapturedLogTest::SetUp();
        startLog();
    }

    // Parses the fixture's DER on first use and returns a pointer that m_x509 keeps owning, so
    // callers must not free it and may use it until the test ends. Null means that the fixture
    // could not be made or parsed.
    X509* cert(const std::string& name)
    {
        auto found = m_x509.find(name);
        if (found != m_x509.end()) return found->second.get();
        const certtest::CertFixture* fixture = RuleCerts().Get(name);
        if (fixture == nullptr) return nullptr;
        // d2i_X509 advances the pointer it is given, so it works on a local copy.
        const unsigned char* p = fixture->der.data();
        X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(fixture->der.size())));
        EXPECT_NE(x, nullptr) << name;
        // A failed parse is stored as null as well, so a later request for the name returns null
        // without a second failure message.
        return (m_x509[name] = std::move(x)).get();
    }

    std::map<std::string, X509Ptr> m_x509;
};

// Each row runs one filter against one certificate. In the rules_twocn rows a positive rule can be
// met by either common name: CN=alpha passes, and so does CN=gamma,beta. The rules are joined by
// "and", so CN=alpha,beta,O=gamma fails on the organisation although the common name fits.
TEST_F(CertRulesOnCertificates, DistinguishedNameFilters)
{
    const long FAILED = CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
    const struct {
        const char* cert;
        // The text as Verify receives it, after C++ has read the literal: "OU=Sales\\, East" holds
        // a single backslash.
        const char* filter;
        // A mismatch and most malformed filters give FAILED. Two malformed ones have codes of
        // their own: text without an operator gives the null pointer code, and an operator without
        // a value gives the bad parameter code.
        long rc;
    } cases[] = {
        // The second common name decides; case counts unless the value is caseless.
        {"rules_twocn", "CN=alpha", 0},
        {"rules_alpha", "CN=alpha", FAILED},
        {"rules_alpha", "CN=^alpha", 0},
        {"rules_twocn", "CN!alpha", FAILED},
        {"rules_twocn", "CN!gamma", 0},
        {"rules_twocn", "CN!*lph", FAILED},
        {"rules_twocn", "CN*lph", 0},
        // An attribute the name lacks passes the negations and fails the others.
        {"rules_alpha", "OU!alpha", 0},
        {"rules_alpha", "OU!*alpha", 0},
        {"rules_alpha", "OU=alpha", FAILED},
        {"rules_alpha", "OU*alpha", FAILED},
        // Issuer names, attribute names in any case.
        {"rules_twocn", "ISSUER-CN*Root", 0},
        {"rules_twocn", "issuer-cn=Test Root CA", 0},
        {"rules_twocn", "ISSUER-O=Example", 0},
        {"rules_twocn", "ISSUER-CN*alpha", FAILED},
        {"rules_twocn", "cn=alpha", 0},
        // Alternative values, and every rule must pass.
        {"rules_twocn", "CN=alpha,beta,O=gamma", FAILED},
        {"rules_twocn", "CN=gamma,beta,O=Example Org", 0},
        {"rules_twocn", "CN*^", 0},
        {"rules_twocn", "CN!*^", FAILED},
        {"rules_nonames", "CN*^", FAILED},
        // A comma in a value: escaped it is part of the value; unescaped it splits the
        // value into alternatives that do not match.
        {"rules_twocn", "OU=Sales\\, East", 0},
        {"rules_twocn", "OU=Sales, East", FAILED},
        // An escaped "^" is a character of the value, not the caseless marker.
        {"rules_caret", "CN=\\^admin", 0},
        {"rules_upper", "CN=\\^admin", FAILED},
        {"rules_upper", "CN=^admin", 0},
        // Malformed filters never pass.
        {"rules_twocn", "", FAILED},
        {"rules_twocn", "XY=alpha", FAILED},
        {"rules_twocn", "CN=alpha\\", FAILED},
        {"rules_twocn", "alpha", CERTIFICATE_ERROR_NULL_POINTER},
        {"rules_twocn", "CN=", CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        // The failing line is the same for every row, so the trace names the certificate and the
        // filter.
        SCOPED_TRACE(std::string(c.cert) + ": " + c.filter);
        X509* x = cert(c.cert);
        // A missing certificate ends the whole test, while a wrong result below lets the remaining
        // rows run.
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(CVerifyDistName::Verify(c.filter, x), c.rc);
    }
}

// Takes each definition through getFormattedRule and hands the text straight to Verify, so writer
// and reader are checked against each other rather than against a fixed spelling. The caret rows
// show the point: a bare CN=^admin matches ADMIN in the filter test above, so "^admin" may fail on
// rules_upper only if the writer escapes the caret.
TEST_F(CertRulesOnCertificates, ProfilePatternsMatchOnlyAsWritten)
{
    // What the profile writer makes of a definition is read back as that one literal value.
    const struct {
        const char* name;
        // The pattern as a user would type it, with no escapes. "Sales" must not match "Sales,
        // East", and the "!" and "*" must not act as operators.
        const char* pattern;
        // "Enabled" asks for an exact match of case; "Disabled" lets "admin" match ADMIN.
        const char* matchCase;
        const char* cert;
        long rc;
    } cases[] = {
        {"OU", "Sales, East", "Enabled", "rules_twocn", 0},
        {"OU", "Sales", "Enabled", "rules_twocn", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED},
        {"CN", "^admin", "Enabled", "rules_caret", 0},
        {"CN", "^admin", "Enabled", "rules_upper", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED},
        {"CN", "admin", "Disabled", "rules_upper", 0},
        {"CN", "alpha!beta", "Enabled", "rules_twocn", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED},
        {"CN", "a*", "Enabled", "rules_twocn", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED},
    };
    for (const auto& c : cases) {
        // A new definition for each row keeps settings from carrying over to the next.
        DistinguishedName definition;
        definition.setName(c.name);
        definition.setPattern(c.pattern);
        definition.setMatchCase(c.matchCase);
        const std::string filter = definition.getFormattedRule();
        // The trace shows the generated filter, which is what matters when a row fails and does
        // not appear in the table.
        SCOPED_TRACE(filter);
        X509* x = cert(c.cert);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(CVerifyDistName::Verify(filter.c_str(), x), c.rc);
    }
}

TEST_F(CertRulesOnCertificates, KeyUsage)
{
    unsigned long value = 0;
    ASSERT_EQ(COpenSSLCertUtils::GetKUFromCert(cert("rules_twocn"), value), 0);
    // digitalSignature is 0x80 and keyEncipherment 0x20, together 0xA0.
    EXPECT_EQ(value, 0xA0u);
    ASSERT_EQ(COpenSSLCertUtils::GetKUFromCert(cert("rules_decipher"), value), 0);
    // decipherOnly lies in the second byte as 0x8000 and keyAgreement is 0x08, so this also checks
    // that the ninth usage bit is not lost.
    EXPECT_EQ(value, 0x8008u);
    // A certificate without the extension is reported as having no entry, not as a value of zero.
    // VerifyKeyUsage gives the same certificate a "not found" code of its own in the table below.
    EXPECT_EQ(COpenSSLCertUtils::GetKUFromCert(cert("rules_alpha"), value),
              CERTIFICATE_ERROR_NO_SUCH_ENTRY);
    EXPECT_EQ(COpenSSLCertUtils::GetKUFromCert(nullptr, value), CERTIFICATE_ERROR_NULL_POINTER);

    const struct {
        const char* cert;
        // The numbers in these rows count down from the first usage bit: 8 is digitalSignature, 6
        // keyEncipherment, 4 keyAgreement and 0 decipherOnly. Every listed usage must be present,
        // so "8,5" fails on the 5, and the empty item in "8," fails too.
        const char* list;
        long rc;
    } cases[] = {
        {"rules_twocn", "8,6", 0},
        {"rules_twocn", "8", 0},
        {"rules_twocn", "8,5", CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},
        {"rules_twocn", "8,", CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},
        {"rules_decipher", "0", 0},
        {"rules_decipher", "4,0", 0},
        {"rules_decipher", "8", CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},
        {"rules_alpha", "8", CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND},
        {"rules_twocn", "", CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + ": " + c.list);
        EXPECT_EQ(COpenSSLCertUtils::VerifyKeyUsage(cert(c.cert), c.list), c.rc);
    }
}

// Checks reading the usages, which come back as dotted identifiers in certificate order, and then
// matching them against a list that may mix names and identifiers.
TEST_F(CertRulesOnCertificates, ExtendedKeyUsage)
{
    Strings ekus;
    ASSERT_EQ(COpenSSLCertUtils::GetEKUFromCert(cert("rules_eku_two"), ekus), 0);
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(ekus, (Strings{"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2"}));
    EXPECT_EQ(COpenSSLCertUtils::GetEKUFromCert(cert("rules_alpha"), ekus),
              CERTIFICATE_ERROR_NO_SUCH_ENTRY);

    const struct {
        const char* cert;
        // Names are matched by exact case, so "ServerAuth" fails where "serverAuth" passes. An
        // unknown name such as "fooBar" counts as a usage the certificate lacks, not as a bad
        // parameter.
        const char* list;
        // True demands every listed usage, false is content with one. The first two rows differ
        // only in this: the certificate has the second usage but not serverAuth.
        bool all;
        long rc;
    } cases[] = {
        {"rules_eku_ike", "serverAuth,1.3.6.1.5.5.8.2.2", false, 0},
        {"rules_eku_ike", "serverAuth,1.3.6.1.5.5.8.2.2", true,
         CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED},
        {"rules_eku_ike", "serverAuth,ikeIntermediate", false, 0},
        {"rules_eku_two", "serverAuth,clientAuth", true, 0},
        {"rules_eku_two", "1.3.6.1.5.5.7.3.2", true, 0},
        {"rules_eku_two", "ServerAuth", true, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED},
        {"rules_eku_two", "fooBar", false, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED},
        {"rules_alpha", "serverAuth", true, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND},
        {"rules_alpha", "", true, CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + ": " + c.list + (c.all ? " (all)" : " (one)"));
        EXPECT_EQ(COpenSSLCertUtils::VerifyExtKeyUsage(cert(c.cert), c.list, c.all), c.rc);
    }
}

// Checks that one extension with mixed entries is sorted into DNS, address and e-mail lists, each
// in certificate order.
TEST_F(CertRulesOnCertificates, SubjectAlternativeNamesByKind)
{
    CSubjectAltName names;
    ASSERT_EQ(CSubjectAltNameParser<X509>::ParseContext(names, cert("rules_san")), 0);
    EXPECT_EQ(names.getDNSNames(), (Strings{"a.corp.example", "*.corp.example"}));
    // IP names in the text the address value writes.
    long rc = -1;
    // The 16 bytes of 2001:db8::1 in network order, the same address as in the rules_san
    // extension.
    const unsigned char v6Bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const CIPAddr v6(rc, v6Bytes, sizeof(v6Bytes));
    // rc started at -1, so zero here shows that the constructor accepted the bytes.
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(names.getIPAddresses(), (Strings{"10.0.0.1", v6.getIPAddrStr()}));
    EXPECT_EQ(names.getEmailAddresses(), (Strings{"user@example.com"}));

    // The same object is parsed into again on purpose: the names from rules_san must be gone
    // afterwards. A certificate without the extension counts as success with empty lists.
    ASSERT_EQ(CSubjectAltNameParser<X509>::ParseContext(names, cert("rules_alpha")), 0);
    EXPECT_TRUE(names.getDNSNames().empty());
    EXPECT_TRUE(names.getIPAddresses().empty());
    EXPECT_EQ(CSubjectAltNameParser<X509>::ParseContext(names, nullptr),
              SUBJECTALTNAME_ERROR_BAD_PARAMETER);

    Strings commonNames;
    // Both common names are returned, in subject order; ServerNames relies on either one being
    // accepted.
    ASSERT_EQ(COpenSSLCertUtils::GetCNList(cert("rules_cnonly"), commonNames), 0);
    EXPECT_EQ(commonNames, (Strings{"gw.corp.example", "other.example"}));
}

// Shows which names may vouch for a host. Alternative names are used when the certificate has
// them, and common names serve DNS hosts when it has none. The wildcard stands for exactly one
// label, so neither x.y.corp.example nor corp.example fits *.corp.example.
TEST_F(CertRulesOnCertificates, ServerNames)
{
    const long FAILED = CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    const struct {
        const char* cert;
        // An address is compared by value, not by spelling: 2001:db8:0:0::1 matches the entry
        // 2001:db8::1. It is not accepted from a DNS entry or a common name, as rules_dnsip and
        // rules_ipcn show.
        const char* host;
        long rc;
    } cases[] = {
        {"rules_san", "a.corp.example", 0},
        {"rules_san", "GW.Corp.Example", 0},  // by the wildcard; the common name is not used
        {"rules_san", "x.y.corp.example", FAILED},
        {"rules_san", "corp.example", FAILED},
        {"rules_san", "10.0.0.1", 0},
        {"rules_san", "2001:db8:0:0::1", 0},
        {"rules_san", "10.0.0.2", FAILED},
        {"rules_dnsip", "10.0.0.1", FAILED},  // an address needs an IP name
        {"rules_cnonly", "other.example", 0},
        {"rules_cnonly", "gw.corp.example", 0},
        {"rules_cnonly", "gw2.corp.example", FAILED},
        {"rules_ipcn", "10.0.0.1", FAILED},
        {"rules_nonames", "gw.corp.example", FAILED},
        {"rules_san", "", CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + ": " + c.host);
        EXPECT_EQ(COpenSSLCertUtils::VerifyCertName(cert(c.cert), c.host), c.rc);
    }
    // The message belongs to the rules_nonames row, the one certificate in the table whose subject
    // has no common name, so this check must follow the loop.
    EXPECT_TRUE(logged("Common name is not present."));
    // A null certificate gives the bad parameter code here, unlike GetKUFromCert, which answers
    // with the null pointer code.
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertName(nullptr, "gw.corp.example"),
              CERTIFICATE_ERROR_BAD_PARAMETER);
}

}  // namespace
