// The extended-key-usage rule on plain values: names and OIDs, every versus one purpose,
// unknown names failing closed, and certificates without purposes.
#include "certs/CVerifyExtKeyUsage.h"
#include "certs/CertStatusCodes.h"

#include <gtest/gtest.h>

namespace {

using Oids = std::list<std::string>;

// The first two OIDs share the arc 1.3.6.1.5.5.7.3 and differ only in the last number, while the
// third lies in another arc. The tables below use this for both near misses and clear mismatches.
const char kServerAuth[] = "1.3.6.1.5.5.7.3.1";
const char kClientAuth[] = "1.3.6.1.5.5.7.3.2";
const char kIkeIntermediate[] = "1.3.6.1.5.5.8.2.2";

TEST(CVerifyExtKeyUsage, NamesBecomeTheirOidsAndDottedItemsStayAsWritten)
{
    // A dotted item is handed back without a check that it is a well-formed OID, as "x.y" shows.
    // Only items without a dot have to be known names.
    const struct {
        const char* item;
        const char* oid;
    } cases[] = {
        {"serverAuth", kServerAuth},         {"clientAuth", kClientAuth},
        {"codeSign", "1.3.6.1.5.5.7.3.3"},   {"emailProtect", "1.3.6.1.5.5.7.3.4"},
        {"ipsecEndSystem", "1.3.6.1.5.5.7.3.5"}, {"ipsecTunnel", "1.3.6.1.5.5.7.3.6"},
        {"ipsecUser", "1.3.6.1.5.5.7.3.7"},  {"timeStamp", "1.3.6.1.5.5.7.3.8"},
        {"OCSPSign", "1.3.6.1.5.5.7.3.9"},   {"dvcs", "1.3.6.1.5.5.7.3.10"},
        {"ikeIntermediate", kIkeIntermediate}, {"1.2.3.4", "1.2.3.4"}, {"x.y", "x.y"},
    };
    // Pins the size of the name table: the first eleven rows above cover it, and the last two are
    // dotted items that do not come from it. A new name needs a row here as well.
    ASSERT_EQ(CVerifyExtKeyUsage::sm_nNameToOid, 11u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        std::string oid;
        ASSERT_EQ(CVerifyExtKeyUsage::getEKUObjFromStr(c.item, oid), 0);
        EXPECT_EQ(oid, c.oid);
    }
}

TEST(CVerifyExtKeyUsage, ListsParseInOrderSkippingEmptyItems)
{
    Oids oids;
    // The commas cut this text into five pieces, three of them empty, and only the other two reach
    // the list. A wholly empty string is a parameter error instead.
    ASSERT_EQ(CVerifyExtKeyUsage::parseEKUs(",serverAuth,,1.2.3,", oids), 0);
    EXPECT_EQ(oids, (Oids{kServerAuth, "1.2.3"}));
    EXPECT_EQ(CVerifyExtKeyUsage::parseEKUs("", oids), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST(CVerifyExtKeyUsage, EveryOrOnePurpose)
{
    const Oids ikeOnly = {kIkeIntermediate};
    const Oids serverAndClient = {kServerAuth, kClientAuth};
    // The column "all" is the result of Verify, which wants every listed purpose, and "one" that
    // of VerifyMatchOne, which is content with a single one. Only the first row separates them:
    // the certificate lacks serverAuth but holds the second OID. In "serverAuth,fooBar" the
    // unknown name outweighs the purpose that does match, even for VerifyMatchOne. A certificate
    // without purposes has its own status, so callers can tell absent from insufficient.
    const struct {
        const char* list;
        Oids certificate;
        long all;
        long one;
    } cases[] = {
        {"serverAuth,1.3.6.1.5.5.8.2.2", ikeOnly, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED, 0},
        {"serverAuth,clientAuth", serverAndClient, 0, 0},
        {"1.3.6.1.5.5.7.3.2", serverAndClient, 0, 0},
        {"codeSign", serverAndClient, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED,
         CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED},
        // Unknown names (wrong case, made up) fail the rule either way: never treated as met.
        {"ServerAuth", serverAndClient, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED,
         CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED},
        {"serverAuth,fooBar", serverAndClient, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED,
         CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED},
        // A list of separators requires nothing and is refused.
        {",,", serverAndClient, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED,
         CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED},
        // An OID is compared as a whole, never as a prefix.
        {"1.3.6.1.5.5.7.3", serverAndClient, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED,
         CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED},
        {"serverAuth", {}, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND,
         CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND},
        {"", serverAndClient, CERTIFICATE_ERROR_BAD_PARAMETER, CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(CVerifyExtKeyUsage::Verify(c.list, c.certificate), c.all);
        EXPECT_EQ(CVerifyExtKeyUsage::VerifyMatchOne(c.list, c.certificate), c.one);
    }
}

}  // namespace
