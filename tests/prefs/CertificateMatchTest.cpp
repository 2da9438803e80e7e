// The certificate-matching section read through the profile reader: accepted and dropped
// key usages, the criteria texts in the rule formats (digits, OIDs, the escaped
// distinguished-name filter), the flags, stray attributes and the log description.
#include "common/LogTestSupport.h"
#include "prefs/CertificateMatch.h"
#include "prefs/HostInitSettings.h"
#include "prefs/XmlParser.h"
#include "prefs/XmlProfMgr.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Pairs a captured log with a reader for the matching section, because a dropped key usage or a
// stray attribute shows up only as a message while the criteria stay as they were.
class CertificateMatchTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }

    // Reads a profile whose client-initialisation section holds the given
    // CertificateMatch contents; null when the section was not made.
    const CertificateMatch* read(const std::string& contents)
    {
        XmlProfMgr reader;
        XmlParser parser(&reader);
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportProfile>"
                                "<ClientInitialization><CertificateMatch>" +
                                contents +
                                "</CertificateMatch></ClientInitialization></QuellaportProfile>";
        // Recorded as a non-fatal failure because this function returns a value; the XML is
        // printed so that a badly formed case can be recognised.
        EXPECT_EQ(parser.parseXml(xml), 0) << xml;
        // The settings are taken out of the reader, which is destroyed on return. The pointer
        // handed to the test points into them and lasts until the next read().
        m_settings = reader.takeHostInitSettings();
        return m_settings == nullptr ? nullptr : m_settings->getCertificateMatch();
    }

    std::unique_ptr<HostInitSettings> m_settings;
};

// Builds one definition element. The attributes are appended straight after the element name, so a
// non-empty text must begin with a blank, as in R"( Operator="NotEqual")". An empty name or
// pattern leaves its element out altogether, which is how the incomplete definitions are made.
// Nothing is escaped for XML.
std::string definition(const std::string& attributes, const std::string& name,
                       const std::string& pattern)
{
    std::string xml = "<DistinguishedNameDefinition" + attributes + ">";
    if (!name.empty()) xml += "<Name>" + name + "</Name>";
    if (!pattern.empty()) xml += "<Pattern>" + pattern + "</Pattern>";
    return xml + "</DistinguishedNameDefinition>";
}

// Definitions count only inside this element; tests leave the wrapper off to show that a loose
// definition adds no rule.
std::string dnSection(const std::string& definitions)
{
    return "<DistinguishedName>" + definitions + "</DistinguishedName>";
}

TEST_F(CertificateMatchTest, KeyUsageNamesBecomeDigitsAndUnknownNamesAreDropped)
{
    // The digits follow document order and are not sorted: the first row gives 8 before 6, the
    // second rises from 0 to 7. MatchKey is accepted with or without a KeyUsage element around it.
    // Names must match exactly, so a lower-case spelling or a leading blank is dropped with one
    // message for each.
    const struct {
        const char* xml;
        const char* digits;
        size_t dropped;
    } cases[] = {
        {"<KeyUsage><MatchKey>Digital_Signature</MatchKey><MatchKey>digital_signature</MatchKey>"
         "<MatchKey>Key_Encipherment</MatchKey></KeyUsage>",
         "8,6", 1},
        {"<MatchKey>Decipher_Only</MatchKey><MatchKey>Encipher_Only</MatchKey>"
         "<MatchKey>CRL_Sign</MatchKey><MatchKey>Key_Cert_Sign</MatchKey>"
         "<MatchKey>Key_Agreement</MatchKey><MatchKey>Data_Encipherment</MatchKey>"
         "<MatchKey>Non_Repudiation</MatchKey>",
         "0,1,2,3,4,5,7", 0},
        {"<MatchKey> Digital_Signature</MatchKey>", "", 1},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        // The count below is for this case alone, so messages left over from earlier rows must go
        // first.
        m_store->Clear();
        const CertificateMatch* m = read(c.xml);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->getFormattedMatchKey(), c.digits);
        EXPECT_EQ(countLogged("Unrecognized certificate match key <"), c.dropped);
    }
}

TEST_F(CertificateMatchTest, ExtendedKeyUsagesBecomeOidsFollowedByCustomOids)
{
    // Known names are replaced by their OIDs in document order, and custom OIDs are appended as
    // written. With only a custom OID there is no leading comma. IKEIntermediate is the one name
    // whose OID lies under 1.3.6.1.5.5.8 and not under 1.3.6.1.5.5.7.3. A name in the wrong case
    // is dropped just like an invented one.
    const struct {
        const char* xml;
        const char* oids;
        size_t dropped;
    } cases[] = {
        {"<ExtendedMatchKey>ClientAuth</ExtendedMatchKey>"
         "<CustomExtendedMatchKey>1.2.3.4</CustomExtendedMatchKey>",
         "1.3.6.1.5.5.7.3.2,1.2.3.4", 0},
        {"<CustomExtendedMatchKey>1.2.3.4</CustomExtendedMatchKey>", "1.2.3.4", 0},
        {"", "", 0},
        {"<ExtendedMatchKey>clientAuth</ExtendedMatchKey><ExtendedMatchKey>Bogus</ExtendedMatchKey>",
         "", 2},
        {"<ExtendedMatchKey>ServerAuth</ExtendedMatchKey><ExtendedMatchKey>ClientAuth</ExtendedMatchKey>"
         "<ExtendedMatchKey>CodeSign</ExtendedMatchKey><ExtendedMatchKey>EmailProtect</ExtendedMatchKey>"
         "<ExtendedMatchKey>IPSecEndSystem</ExtendedMatchKey><ExtendedMatchKey>IPSecTunnel</ExtendedMatchKey>"
         "<ExtendedMatchKey>IPSecUser</ExtendedMatchKey><ExtendedMatchKey>TimeStamp</ExtendedMatchKey>"
         "<ExtendedMatchKey>OCSPSign</ExtendedMatchKey><ExtendedMatchKey>DVCS</ExtendedMatchKey>"
         "<ExtendedMatchKey>IKEIntermediate</ExtendedMatchKey>",
         "1.3.6.1.5.5.7.3.1,1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.3,1.3.6.1.5.5.7.3.4,"
         "1.3.6.1.5.5.7.3.5,1.3.6.1.5.5.7.3.6,1.3.6.1.5.5.7.3.7,1.3.6.1.5.5.7.3.8,"
         "1.3.6.1.5.5.7.3.9,1.3.6.1.5.5.7.3.10,1.3.6.1.5.5.8.2.2",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        m_store->Clear();
        const CertificateMatch* m = read(c.xml);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->getFormattedExtendedMatchKey(), c.oids);
        EXPECT_EQ(countLogged("Unrecognized certificate extended match key <"), c.dropped);
    }
}

TEST_F(CertificateMatchTest, OnlyTheExactTextTrueSetsAFlagAndTheLastElementWins)
{
    // Other spellings such as "True" or "1" count as false. In the last row the second element
    // sets the flag back to false, so an earlier true does not stick.
    const struct {
        const char* xml;
        bool withKU;
        bool withEKU;
    } cases[] = {
        {"", false, false},
        {"<MatchOnlyCertsWithKU>true</MatchOnlyCertsWithKU>", true, false},
        {"<MatchOnlyCertsWithEKU>true</MatchOnlyCertsWithEKU>", false, true},
        {"<MatchOnlyCertsWithKU>True</MatchOnlyCertsWithKU>"
         "<MatchOnlyCertsWithEKU>1</MatchOnlyCertsWithEKU>",
         false, false},
        {"<MatchOnlyCertsWithKU>true</MatchOnlyCertsWithKU>"
         "<MatchOnlyCertsWithKU>false</MatchOnlyCertsWithKU>",
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        const CertificateMatch* m = read(c.xml);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->isMatchOnlyCertsWithKU(), c.withKU);
        EXPECT_EQ(m->isMatchOnlyCertsWithEKU(), c.withEKU);
    }
}

TEST_F(CertificateMatchTest, DefinitionsBecomeFilterRulesWithEscapedPatterns)
{
    // A rule is the name, the condition characters and the escaped pattern. "=" means equal and
    // "!" not equal; "*" marks a wildcard and takes the place of "=" but follows "!"; "^" marks
    // matching without regard to case. NotEqual with both other options on "alpha" thus gives
    // CN!*^alpha. The lower-case operator "equal" is not read as Equal and yields "!".
    const struct {
        std::string xml;
        const char* filter;
    } cases[] = {
        {dnSection(definition("", "CN", "alpha")), "CN=alpha"},
        {dnSection(definition(R"( Operator="equal")", "CN", "alpha")), "CN!alpha"},
        {dnSection(definition(R"( MatchCase="disabled")", "CN", "alpha")), "CN=^alpha"},
        {dnSection(definition(R"( Wildcard="Enabled")", "CN", "alpha")), "CN*alpha"},
        {dnSection(definition(R"( Operator="NotEqual" Wildcard="Enabled" MatchCase="Disabled")",
                              "CN", "alpha")),
         "CN!*^alpha"},
        {dnSection(definition("", "CN", "alpha") +
                   definition(R"( Wildcard="Enabled" MatchCase="Disabled")", "ISSUER-O", "beta")),
         "CN=alpha,ISSUER-O*^beta"},
        // Incomplete definitions are left out without a separator.
        {dnSection(definition("", "CN", "alpha") + definition("", "O", "") +
                   definition("", "", "x") + definition("", "OU", "beta")),
         "CN=alpha,OU=beta"},
        // Characters the filter reader treats specially stay part of the one pattern.
        {dnSection(definition("", "O", "Test CA, Inc.")), "O=Test CA\\, Inc."},
        {dnSection(definition("", "CN", "^a!b*c=d\\e")), "CN=\\^a\\!b\\*c\\=d\\\\e"},
        {dnSection(definition(R"( MatchCase="Disabled")", "CN", "^x")), "CN=^\\^x"},
        // A name with a condition character is escaped too, so it cannot move text into
        // the value: the reader refuses the unknown name.
        {dnSection(definition("", "CN=x", "y")), "CN\\=x=y"},
        // A definition outside the section never gets a name.
        {definition("", "CN", "alpha"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        const CertificateMatch* m = read(c.xml);
        ASSERT_NE(m, nullptr);
        // Compares the whole filter text, so a stray separator left by a skipped definition would
        // show: four definitions with two incomplete ones must give exactly one comma.
        EXPECT_EQ(m->getFormattedDistinguishedName(), c.filter);
    }
}

TEST_F(CertificateMatchTest, UnknownAttributeNamesAreKeptWithAWarning)
{
    // Attribute names are case-sensitive: "cn" is not the known "CN". Unlike an unknown key usage,
    // it is still used, in the spelling given.
    const CertificateMatch* m = read(dnSection(definition("", "cn", "alpha")));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getFormattedDistinguishedName(), "cn=alpha");
    EXPECT_TRUE(logged("Unrecognized distinguished name <cn> found.  Using anyway."));
}

TEST_F(CertificateMatchTest, StrayAttributesAreLoggedAndChangeNothing)
{
    // Each row has one stray attribute and a filter that must come out as if it were absent. In
    // the first, the valid Operator after Colour still applies and gives "!". In the second, the
    // definition lies outside the section, so its Operator is unexpected and only the rule for O
    // remains. In the third, the attribute sits on KeyUsage, away from the names.
    const struct {
        std::string xml;
        const char* log;
        const char* filter;
    } cases[] = {
        {dnSection(definition(R"( Colour="red" Operator="NotEqual")", "CN", "a")),
         "Unrecognized attribute name (Colour).", "CN!a"},
        {definition(R"( Operator="NotEqual")", "CN", "a") + dnSection(definition("", "O", "b")),
         "Unexpected attribute (name: Operator) (value: NotEqual) received.", "O=b"},
        {R"(<KeyUsage Strict="yes"><MatchKey>CRL_Sign</MatchKey></KeyUsage>)" +
             dnSection(definition("", "O", "b")),
         "Unexpected attribute (name: Strict) (value: yes) received.", "O=b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        m_store->Clear();
        const CertificateMatch* m = read(c.xml);
        ASSERT_NE(m, nullptr);
        // Exactly one message is expected; zero would mean the attribute was swallowed, two that
        // it was handled twice.
        EXPECT_EQ(countLogged(c.log), 1u);
        EXPECT_EQ(m->getFormattedDistinguishedName(), c.filter);
    }
}

TEST_F(CertificateMatchTest, DumpDescribesEveryCriterion)
{
    // One criterion of each kind is enough to make every block of the description appear.
    const CertificateMatch* m =
        read("<MatchKey>Digital_Signature</MatchKey><ExtendedMatchKey>ClientAuth</ExtendedMatchKey>"
             "<CustomExtendedMatchKey>1.2.3.4</CustomExtendedMatchKey>" +
             dnSection(definition(R"( Operator="NotEqual")", "CN", "alpha")));
    ASSERT_NE(m, nullptr);
    // The text is compared whole, tabs and line breaks included. Key usages appear by name with
    // the digit or OID in brackets, while the name rule is spelled out in words (Operator :
    // NotEqual) and not in filter characters. Wildcard and MatchCase were not given, so their
    // defaults, Disabled and Enabled, are shown.
    EXPECT_EQ(m->dump(),
              "\nMatch Key:\n\tDigital_Signature\t(8)"
              "\nExtended Match Key:\n\tClientAuth\t(1.3.6.1.5.5.7.3.2)"
              "\nCustom Match Key:\n\t1.2.3.4"
              "\nDistinguished Name Matching:\n\tWildcard : Disabled\tOperator : NotEqual"
              "\tMatchCase : Enabled\n\tName : CN\tPattern : alpha\n");
}

}  // namespace
