// The server-name rule on plain names: exact names before wildcards, the one-label
// wildcard, IP hosts against IP names only, and the common-name fallback.
#include "certs/CSubjectAltName.h"
#include "certs/CVerifyServerName.h"
#include "certs/CertStatusCodes.h"
#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Names = std::list<std::string>;

// A name that hides a NUL: the text before the NUL and the text after it.
std::string withNul(const char* before, const char* after)
{
    // The NUL is added as a counted one-character string, because appending the literal "\0" would
    // stop at its terminator and add nothing.
    return std::string(before) + std::string(1, '\0') + after;
}

// Builds the alternative names of a certificate, with DNS and IP names kept apart so that a test
// can put an address in the wrong kind. Empty lists stand for a certificate without alternative
// names.
CSubjectAltName altNames(const Names& dns, const Names& ips = {})
{
    CSubjectAltName names;
    for (const auto& n : dns) names.addDNSName(n);
    for (const auto& a : ips) names.addIPAddress(a);
    return names;
}

TEST(CVerifyServerName, WildcardCoversExactlyOneWholeLeftMostLabel)
{
    // The star must be the whole first label and must stand for one label that is not empty. At
    // least two labels have to follow it, so "*.example" is refused although "gw.example" has the
    // right shape, and an empty label among them is refused too. A pattern without a star is a
    // parameter error rather than a mismatch, because exact names are not this function's job.
    const struct {
        const char* host;
        const char* wildcard;
        long rc;
    } cases[] = {
        {"gw.corp.example", "*.corp.example", 0},
        {"GW.Corp.Example", "*.CORP.example", 0},
        {"a.b.corp.example", "*.corp.example", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"corp.example", "*.corp.example", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {".corp.example", "*.corp.example", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"gw.example", "*.example", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"gw1.corp.example", "gw*.corp.example", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"a.corp.example", "*a.corp.example", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"a.x.corp.example", "a.*.corp.example", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"ab.corp.example", "a*b*.corp.example", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"gw.corp.example", "*.*.example", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"gw.corp..example", "*.corp..example", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"gw.corp.example", "*", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"gw.corp.example", "*.", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"gw.corp.example.", "*.corp.example", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"gw.corp.example", "gw.corp.example", CERTIFICATE_ERROR_BAD_PARAMETER},
        {"gw.corp.example", "", CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.wildcard);
        EXPECT_EQ(CVerifyServerName::compareWildcardCertName(c.host, c.wildcard), c.rc);
    }
    // A wildcard that hides a NUL covers nothing, whatever stands before the NUL.
    EXPECT_EQ(CVerifyServerName::compareWildcardCertName("gw.corp.example", withNul("*.corp.example", ".evil")),
              CERTIFICATE_ERROR_VERIFY_NAME_FAILED);
    // The same holds for the host: the text before its NUL would match the wildcard if the
    // comparison stopped there.
    EXPECT_EQ(CVerifyServerName::compareWildcardCertName(withNul("gw.corp.example", "x"), "*.corp.example"),
              CERTIFICATE_ERROR_VERIFY_NAME_FAILED);
}

// Fixture for the tests that go through VerifyCertName, whose failure message lists the names it
// tried and is read back from the captured log.
class CVerifyServerNameLog : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
};

TEST_F(CVerifyServerNameLog, HostAgainstTheCertificatesNames)
{
    // Common names are read only when the certificate has no alternative name of either kind, so a
    // lone IP name is enough to shut out a matching common name. An IP host is held against IP
    // names alone, even if the same text stands among the DNS or common names. IPv6 is compared by
    // address, not by text: "2001:DB8:0:0::1" and "2001:DB8::1" are one address. Having no names
    // at all, or an empty host, is a parameter error instead of a failed match.
    const struct {
        const char* what;
        const char* host;
        CSubjectAltName names;
        Names commonNames;
        long rc;
    } cases[] = {
        {"caseless exact DNS name", "GW.Corp.example", altNames({"gw.corp.EXAMPLE"}), {}, 0},
        {"common name ignored when DNS names exist", "gw.corp.example",
         altNames({"a.corp.example"}), {"gw.corp.example"}, CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"wildcard after the exact names", "gw.corp.example",
         altNames({"a.corp.example", "*.corp.example"}), {}, 0},
        {"wildcard never spans a dot", "a.gw.corp.example", altNames({"*.corp.example"}), {},
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"common names without alternative names", "gw.corp.example", altNames({}),
         {"other", "GW.corp.example"}, 0},
        {"wildcard common name", "gw.corp.example", altNames({}), {"*.corp.example"}, 0},
        {"IPv4 host matches an IP name", "10.0.0.1", altNames({"gw.corp.example"}, {"10.0.0.1"}),
         {}, 0},
        {"IPv4 host never matches a DNS name", "10.0.0.1", altNames({"10.0.0.1"}), {},
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"IPv4 host never matches a common name", "10.0.0.1", altNames({}), {"10.0.0.1"},
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"IPv4 host never matches a wildcard", "10.0.0.1", altNames({"*.0.0.1"}), {},
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"other IPv4 address", "10.0.0.2", altNames({}, {"10.0.0.1"}), {},
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"IPv6 host in any spelling", "2001:DB8:0:0::1", altNames({}, {"2001:DB8::1"}), {}, 0},
        {"IP name does not stand for a DNS host", "gw.corp.example", altNames({}, {"10.0.0.1"}),
         {"gw.corp.example"}, CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"no names at all", "gw.corp.example", altNames({}), {}, CERTIFICATE_ERROR_BAD_PARAMETER},
        // A name hiding a NUL is no name, but it is there: the common name stays unread.
        {"DNS name hiding a NUL", "gw.corp.example", altNames({withNul("gw.corp.example", ".evil.example")}),
         {"gw.corp.example"}, CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"wildcard hiding a NUL", "gw.corp.example", altNames({withNul("*.corp.example", ".evil.example")}), {},
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"other names still count", "gw.corp.example",
         altNames({withNul("gw.corp.example", ".evil.example"), "gw.corp.example"}), {}, 0},

        {"empty host", "", altNames({"gw.corp.example"}), {}, CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        // The description goes into the trace because most rows share the same host, which would
        // not tell them apart.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CVerifyServerName::VerifyCertName(c.host, c.names, c.commonNames), c.rc);
    }
}

TEST_F(CVerifyServerNameLog, HostHidingANulMatchesNothing)
{
    // The certificate lists both the identical string and the part before the NUL, so neither an
    // exact comparison nor a shortened one may lead to a match.
    const std::string host = withNul("gw.corp.example", ".evil.example");
    EXPECT_EQ(CVerifyServerName::VerifyCertName(host, altNames({host, "gw.corp.example"}), {}),
              CERTIFICATE_ERROR_VERIFY_NAME_FAILED);
}

TEST_F(CVerifyServerNameLog, FailureLogsTheNamesTried)
{
    // Names are logged in the spelling and order of the certificate, joined by a comma and a
    // blank, although the comparison itself ignores case.
    EXPECT_EQ(CVerifyServerName::VerifyCertName("vpn.example", altNames({"A.example", "b.example"}),
                                                {}),
              CERTIFICATE_ERROR_VERIFY_NAME_FAILED);
    EXPECT_TRUE(logged("Certificate name verification has failed.\n\nServer Name:\nvpn.example\n"
                       "Subject Alternate Name(s):\nA.example, b.example"));
    // With no alternative names the message has a different heading and lists the common names,
    // since those were the ones compared. The log is not cleared in between, so each check looks
    // for text that the earlier failures do not produce.
    EXPECT_EQ(CVerifyServerName::VerifyCertName("vpn.example", altNames({}), {"one", "two"}),
              CERTIFICATE_ERROR_VERIFY_NAME_FAILED);
    EXPECT_TRUE(logged("Common Name(s):\none, two"));
    // A hidden NUL is shown, not a name cut at it.
    EXPECT_EQ(CVerifyServerName::VerifyCertName("vpn.example", altNames({withNul("vpn.example", ".evil")}), {}),
              CERTIFICATE_ERROR_VERIFY_NAME_FAILED);
    // The NUL appears as the two visible characters \0. Cut at the NUL, the logged name would
    // equal the host, and the failure would make no sense to a reader.
    EXPECT_TRUE(logged("Subject Alternate Name(s):\nvpn.example\\0.evil"));
}

}  // namespace
