// The certificate-enrollment section read through the profile reader: the SCEP block and
// its subject attributes, key sizes (2048 by default, 1024 read but reported as weak), the
// expiry threshold, the CA URL's attributes and where each element counts.
#include "common/LogTestSupport.h"
#include "prefs/CertificateEnrollment.h"
#include "prefs/HostInitSettings.h"
#include "prefs/XmlParser.h"
#include "prefs/XmlProfMgr.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Strings = std::list<std::string>;

// Each test reads a small profile through the real reader and then asks the enrollment object for
// its values. The base class captures the log, so a test can check both the value kept and the
// message written.
class CertificateEnrollmentTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        // The base fixture has to be set up before startLog(), since the log assertions depend on
        // what it captures.
        CapturedLogTest::SetUp();
        startLog();
    }

    // Pastes the contents unescaped between the CertificateEnrollment tags, so they must be
    // well-formed XML. The pointer returned belongs to m_settings: the next read() or the end of
    // the test makes it invalid. It is null when the reader produced no settings, which is why
    // callers assert on it first.
    const CertificateEnrollment* read(const std::string& contents)
    {
        XmlProfMgr reader;
        XmlParser parser(&reader);
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportProfile>"
                                "<ClientInitialization><CertificateEnrollment>" +
                                contents +
                                "</CertificateEnrollment></ClientInitialization></QuellaportProfile>";
        // A fatal ASSERT cannot be used in a function that returns a value, so a parse failure is
        // recorded here and the method carries on to the null check.
        EXPECT_EQ(parser.parseXml(xml), 0) << xml;
        m_settings = reader.takeHostInitSettings();
        return m_settings == nullptr ? nullptr : m_settings->getCertificateEnrollment();
    }

    // Keeps the settings alive after the local reader and parser in read() are gone. Assigning a
    // new result destroys the previous one.
    std::unique_ptr<HostInitSettings> m_settings;
};

std::string scep(const std::string& inside)
{
    return "<CertificateSCEP>" + inside + "</CertificateSCEP>";
}

// Checks the object without a reader, so these are the values a profile that says nothing is left
// with. A threshold of 0 lies outside the accepted range of 1 to 180 and therefore stands for "not
// set".
TEST_F(CertificateEnrollmentTest, ConstructedStateHasTheSafeDefaults)
{
    CertificateEnrollment e;
    EXPECT_EQ(e.GetKeySize(), 2048u);
    EXPECT_EQ(e.GetExpirationThreshold(), 0u);
    EXPECT_FALSE(e.HasSCEPData());
    EXPECT_FALSE(e.GetPromptForChallengePW());
    EXPECT_TRUE(e.GetDNAttrList().empty());
}

TEST_F(CertificateEnrollmentTest, SubjectAttributesKeepDocumentOrderAndTheirText)
{
    // Sixteen known elements give sixteen entries. The prefix is not always the end of the element
    // name: Qualifier_GEN becomes GENQ and Qualifier_DN becomes DNQ. Unknown_X adds no entry, and
    // the comma in the company name stays unescaped in this list.
    const CertificateEnrollment* e =
        read(scep("<Name_CN>%USER%</Name_CN><Company_O>Example, Inc.</Company_O>"
                  "<Department_OU>A</Department_OU><State_ST>B</State_ST><State_SP>C</State_SP>"
                  "<Country_C>D</Country_C><Email_EA>E</Email_EA><Domain_DC>F</Domain_DC>"
                  "<SurName_SN>G</SurName_SN><GivenName_GN>H</GivenName_GN>"
                  "<UnstructName_N>I</UnstructName_N><Initials_I>J</Initials_I>"
                  "<Qualifier_GEN>K</Qualifier_GEN><Qualifier_DN>L</Qualifier_DN>"
                  "<City_L>M</City_L><Title_T>N</Title_T><Unknown_X>Z</Unknown_X>"));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->HasSCEPData());
    EXPECT_EQ(e->GetDNAttrList(),
              (Strings{"CN=%USER%", "O=Example, Inc.", "OU=A", "ST=B", "SP=C", "C=D", "EA=E",
                       "DC=F", "SN=G", "GN=H", "N=I", "I=J", "GENQ=K", "DNQ=L", "L=M", "T=N"}));
}

TEST_F(CertificateEnrollmentTest, KeySizes)
{
    // The number is read from the front of the text: leading blanks, a plus sign and trailing
    // words are accepted, so "2048 bits" gives 2048. Being a larger number is not enough, as 3072
    // is refused. A refused value leaves the current one in place: after 4096, a second element of
    // 512 is logged and the size stays 4096.
    const struct {
        std::string xml;
        unsigned int size;
        bool invalid;
        bool weak;
    } cases[] = {
        {scep(""), 2048, false, false},
        {scep("<KeySize>4096</KeySize>"), 4096, false, false},
        {scep("<KeySize>2048 bits</KeySize>"), 2048, false, false},
        {scep("<KeySize>  +4096</KeySize>"), 4096, false, false},
        {scep("<KeySize>1024</KeySize>"), 1024, false, true},
        {scep("<KeySize>3072</KeySize>"), 2048, true, false},
        {scep("<KeySize>large</KeySize>"), 2048, true, false},
        {scep("<KeySize>99999999999999999999999</KeySize>"), 2048, true, false},
        {scep("<KeySize>4096</KeySize><KeySize>512</KeySize>"), 4096, true, false},
        // Outside the SCEP block the element does not count.
        {"<KeySize>4096</KeySize>", 2048, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        // Drops the messages of the previous case; otherwise one invalid size would make the later
        // cases with no expected message fail.
        m_store->Clear();
        const CertificateEnrollment* e = read(c.xml);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetKeySize(), c.size);
        EXPECT_EQ(logged("Invalid CertificateSCEP KeySize=\""), c.invalid);
        // The weak warning is separate from the invalid one: 1024 is taken over as the size and
        // logs only the warning.
        EXPECT_EQ(logged("KeySize=1024 in profile is weak"), c.weak);
    }
}

TEST_F(CertificateEnrollmentTest, ExpirationThresholdTakesOneTo180Days)
{
    // Both ends of the range are covered from each side: 1 and 180 are kept, 0 and 181 are
    // refused. A refused value does not reset an earlier good one, so 14 followed by 0 stays 14
    // with one message. In the SCEP block the element is passed over without that message.
    const struct {
        std::string xml;
        unsigned int days;
        size_t invalid;
    } cases[] = {
        {"<CertificateExpirationThreshold>30</CertificateExpirationThreshold>", 30, 0},
        {"<CertificateExpirationThreshold>180</CertificateExpirationThreshold>", 180, 0},
        {"<CertificateExpirationThreshold>1</CertificateExpirationThreshold>", 1, 0},
        {"<CertificateExpirationThreshold>0</CertificateExpirationThreshold>", 0, 1},
        {"<CertificateExpirationThreshold>181</CertificateExpirationThreshold>", 0, 1},
        {"<CertificateExpirationThreshold>-5</CertificateExpirationThreshold>", 0, 1},
        {"<CertificateExpirationThreshold>soon</CertificateExpirationThreshold>", 0, 1},
        {"<CertificateExpirationThreshold>14</CertificateExpirationThreshold>"
         "<CertificateExpirationThreshold>0</CertificateExpirationThreshold>",
         14, 1},
        // Inside the SCEP block the element does not count.
        {scep("<CertificateExpirationThreshold>30</CertificateExpirationThreshold>"), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        m_store->Clear();
        const CertificateEnrollment* e = read(c.xml);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetExpirationThreshold(), c.days);
        // Counts messages instead of only looking for one, so a value reported twice would fail
        // too.
        EXPECT_EQ(countLogged("Invalid CertificateEnrollment CertificateExpirationThreshold=\""),
                  c.invalid);
    }
}

TEST_F(CertificateEnrollmentTest, CaUrlAttributesAndWhereTheyCount)
{
    // The prompt flag is compared exactly, so "TRUE" leaves it false. A missing Thumbprint gives
    // an empty text. The URL text and the attributes follow different rules for position, which
    // the last row shows: its URL stays empty while the prompt and thumbprint are taken.
    const struct {
        std::string xml;
        const char* url;
        bool prompt;
        const char* thumbprint;
    } cases[] = {
        {R"(<CAURL PromptForChallengePW="true" Thumbprint="AB12">http://ca</CAURL>)", "http://ca",
         true, "AB12"},
        {R"(<CAURL PromptForChallengePW="TRUE">http://ca</CAURL>)", "http://ca", false, ""},
        // Inside the SCEP block the attributes count, the text does not.
        {scep(R"(<CAURL PromptForChallengePW="true" Thumbprint="CD34">http://ca</CAURL>)"), "",
         true, "CD34"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        const CertificateEnrollment* e = read(c.xml);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetCAURL(), c.url);
        EXPECT_EQ(e->GetPromptForChallengePW(), c.prompt);
        EXPECT_EQ(e->GetCAThumbprint(), c.thumbprint);
    }
}

TEST_F(CertificateEnrollmentTest, StrayAttributesAreLoggedAndIgnored)
{
    // The two stray attributes take different paths. CAURL has attributes of its own, so a strange
    // one is reported as an unrecognized name; on KeySize the attribute is reported as unexpected,
    // with its value. The element texts are still read in both cases.
    const CertificateEnrollment* e =
        read(R"(<CAURL Colour="red">http://ca</CAURL>)" + scep(R"(<KeySize Bits="8">4096</KeySize>)"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(countLogged("Unrecognized attribute name (Colour)."), 1u);
    EXPECT_EQ(countLogged("Unexpected attribute (name: Bits) (value: 8) received."), 1u);
    EXPECT_EQ(e->GetKeySize(), 4096u);
    EXPECT_EQ(e->GetCAURL(), "http://ca");
}

TEST_F(CertificateEnrollmentTest, FlagsAndTextsOfBothBlocks)
{
    // AutomaticSCEPHost counts only outside the SCEP block, so the later one inside does not
    // overwrite it. The other three elements are read inside the block.
    const CertificateEnrollment* e = read(
        "<AutomaticSCEPHost>vpn.example/scep</AutomaticSCEPHost>" +
        scep("<CADomain>example.com</CADomain><DisplayGetCertButton>true</DisplayGetCertButton>"
             "<CertificateAccessControl>true</CertificateAccessControl>"
             "<AutomaticSCEPHost>ignored</AutomaticSCEPHost>"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetAutomaticSCEPHost(), "vpn.example/scep");
    EXPECT_EQ(e->GetCADomain(), "example.com");
    EXPECT_TRUE(e->GetDisplayGetCertButton());
    EXPECT_TRUE(e->GetCertAccessControl());

    // This read replaces m_settings and so ends the life of the object e pointed to; e must be
    // assigned again before it is used. Neither "yes" nor "True" turns a flag on, and a CADomain
    // outside the SCEP block is not taken.
    e = read(scep("<DisplayGetCertButton>yes</DisplayGetCertButton>"
                  "<CertificateAccessControl>True</CertificateAccessControl>") +
             "<CADomain>outside</CADomain>");
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->GetDisplayGetCertButton());
    EXPECT_FALSE(e->GetCertAccessControl());
    EXPECT_EQ(e->GetCADomain(), "");

    // The presence of the SCEP element alone sets HasSCEPData(), even with nothing inside it.
    e = read("<CertificateSCEP/>");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->HasSCEPData());
}

}  // namespace
