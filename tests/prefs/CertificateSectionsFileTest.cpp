// Both certificate sections read from a real profile file and written back: the written
// document equals the golden file, and reading it again gives the same criteria and
// enrollment settings.
#include "common/LogTestSupport.h"
#include "prefs/CertificateEnrollment.h"
#include "prefs/CertificateMatch.h"
#include "prefs/HostInitSettings.h"
#include "prefs/KVNSaxWriter.h"
#include "prefs/XmlParser.h"
#include "prefs/XmlProfMgr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace {

// VPN_SOURCE_DIR is supplied by the build, so the data files are found whatever directory the test
// is started from.
const std::string kDataDir = std::string(VPN_SOURCE_DIR) + "/tests/prefs/data/";

// Reads in binary mode so that line ends are compared byte for byte. A file that cannot be opened
// gives an empty text, which then shows up as a mismatch with the written document.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads either a file path or XML text, so the first pass and the repeated pass go through the
// same reader. The caller owns the result, which may be null.
std::unique_ptr<HostInitSettings> readSettings(const std::string& source, bool isFile)
{
    XmlProfMgr reader;
    XmlParser parser(&reader);
    const long rc = isFile ? parser.parseFile(source) : parser.parseXml(source);
    EXPECT_EQ(rc, 0);
    return reader.takeHostInitSettings();
}

// Writes both sections under a fresh root element. Both must be present, since they are used
// without a check. The calls are nested like the document, and its text is fetched only after
// endDocument().
std::string writeBack(const HostInitSettings& settings)
{
    KVNSaxWriter writer("", "", "QuellaportProfile");
    EXPECT_EQ(writer.startDocument(nullptr), 0);
    EXPECT_EQ(writer.startElement("ClientInitialization", nullptr), 0);
    EXPECT_EQ(settings.getCertificateMatch()->writeXml(writer), 0);
    EXPECT_EQ(settings.getCertificateEnrollment()->writeXml(writer), 0);
    EXPECT_EQ(writer.endElement("ClientInitialization"), 0);
    EXPECT_EQ(writer.endDocument(), 0);
    return writer.getDocument();
}

// What the rest of the system reads of the two sections, as one comparable text.
std::string criteria(const HostInitSettings& settings)
{
    // Both sections must exist; the tests assert this before calling.
    const CertificateMatch& m = *settings.getCertificateMatch();
    const CertificateEnrollment& e = *settings.getCertificateEnrollment();
    // Neighbouring flags are joined without a separator: "10" means the key-usage flag is set and
    // the extended one is not, and "101" stands for the certificate button, access control and
    // SCEP data in that order.
    std::string out = m.getFormattedMatchKey() + "|" + m.getFormattedExtendedMatchKey() + "|" +
                      m.getFormattedDistinguishedName() + "|" +
                      std::to_string(m.isMatchOnlyCertsWithKU()) +
                      std::to_string(m.isMatchOnlyCertsWithEKU()) + "|" +
                      std::to_string(e.GetExpirationThreshold()) + "|" + e.GetAutomaticSCEPHost() +
                      "|" + e.GetCAURL() + "|" + std::to_string(e.GetPromptForChallengePW()) + "|" +
                      e.GetCAThumbprint() + "|" + e.GetCADomain() + "|" +
                      std::to_string(e.GetKeySize()) + "|" +
                      std::to_string(e.GetDisplayGetCertButton()) +
                      std::to_string(e.GetCertAccessControl()) + std::to_string(e.HasSCEPData());
    for (const std::string& attribute : e.GetDNAttrList()) out += "|" + attribute;
    return out;
}

class CertificateSectionsFileTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
};

TEST_F(CertificateSectionsFileTest, ProfileFileIsReadAndWrittenBackAsTheGoldenSections)
{
    std::unique_ptr<HostInitSettings> settings =
        readSettings(kDataDir + "certificate-sections-profile.xml", true);
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(settings->getCertificateMatch(), nullptr);
    ASSERT_NE(settings->getCertificateEnrollment(), nullptr);
    // Spelled out as a literal so that the first reading is checked on its own; comparing two
    // readings alone would not notice an error made in both.
    EXPECT_EQ(criteria(*settings),
              "8,6|1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.8.2.2,1.3.6.1.4.1.99999.1|"
              "CN=gw-client,ISSUER-O!*^Test CA\\, Inc.,OU*\\^Sales\\*\\!|10|"
              "30|vpn.example.com/scep-group|http://ca.example.com/certsrv/mscep/mscep.dll|1|"
              "8475B661202E3414D4BB223A464E6AAB8CA123AB|example.com|4096|101|"
              "CN=%USER%|OU=Engineering & Test|O=Example|EA=%USER%@example.com");
    // The misspelt usage is dropped on reading, which is why the criteria begin with only 8 and 6.
    EXPECT_EQ(countLogged("Unrecognized certificate match key <Typo_Usage> found."), 1u);

    const std::string written = writeBack(*settings);
    EXPECT_EQ(written, fileText(kDataDir + "certificate-sections-written.xml"));

    // The second reading takes the written text and not the source file, so a setting lost or
    // wrongly escaped by the writer would change the criteria.
    std::unique_ptr<HostInitSettings> again = readSettings(written, false);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->getCertificateMatch(), nullptr);
    ASSERT_NE(again->getCertificateEnrollment(), nullptr);
    EXPECT_EQ(criteria(*again), criteria(*settings));
    // Writing the second reading must reproduce the text exactly; the output is stable after one
    // round.
    EXPECT_EQ(writeBack(*again), written);
}

TEST_F(CertificateSectionsFileTest, DefaultKeySizeIsWrittenOutExplicitly)
{
    // The profile names no key size and leaves CertificateMatch empty, so what is written for them
    // comes from the defaults.
    std::unique_ptr<HostInitSettings> settings = readSettings(
        "<QuellaportProfile><ClientInitialization><CertificateMatch/><CertificateEnrollment>"
        "<CertificateSCEP><Name_CN>x</Name_CN></CertificateSCEP></CertificateEnrollment>"
        "</ClientInitialization></QuellaportProfile>",
        false);
    ASSERT_NE(settings, nullptr);
    const std::string written = writeBack(*settings);
    // An empty section is still written, as a start and end tag, and is not left out.
    EXPECT_NE(written.find("<CertificateMatch></CertificateMatch>"), std::string::npos) << written;
    // The key size follows the subject attributes, and no line break stands between it and the
    // closing tag; the search text includes this layout.
    EXPECT_NE(written.find("<CertificateSCEP>\n<Name_CN>x</Name_CN>\n<KeySize>2048</KeySize>"
                           "</CertificateSCEP>"),
              std::string::npos)
        << written;
}

}  // namespace
