// The profile reader: which elements become host-entry fields and list items, how the
// client-initialisation section reaches its settings, text trimming, and reuse of a reader.
#include "prefs/HostInitSettings.h"
#include "prefs/HostProfile.h"
#include "prefs/XmlParser.h"
#include "prefs/XmlProfMgr.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::list<std::string>;

const char* const kProfile = R"(<?xml version="1.0" encoding="UTF-8"?>
<Profile>
  <ClientInitialization>
    <AutoReconnect>false</AutoReconnect>
    <BackupServerList><HostAddress>init-backup-1</HostAddress><Other>init-backup-2</Other></BackupServerList>
    <CertificatePinList><Pin Subject="ignored">PIN-A</Pin></CertificatePinList>
    <SomethingElse>kept</SomethingElse>
  </ClientInitialization>
  <ServerList>
    <HostEntry>
      <HostName>Alpha </HostName>
      <HostAddress>alpha.example</HostAddress>
      <UserGroup>  staff
      </UserGroup>
      <BackupServerList><HostAddress>b1</HostAddress><Anything>b2</Anything></BackupServerList>
      <LoadBalancingServerList><HostAddress>lb1</HostAddress></LoadBalancingServerList>
      <CertificatePinList><Pin Subject="x">P1</Pin><Pin>P2</Pin></CertificatePinList>
      <CAURL PromptForChallengePW="true" Thumbprint="AA:BB">http://ca.example</CAURL>
      <MobileHostEntryInfo>
        <ConnectOnDemand>true</ConnectOnDemand>
        <AlwaysConnectDomainList><Domain>a1</Domain><Domain>a2</Domain></AlwaysConnectDomainList>
        <NeverConnectDomainList><Domain>n1</Domain></NeverConnectDomainList>
        <ConnectIfNeededDomainList><Domain>c1</Domain></ConnectIfNeededDomainList>
      </MobileHostEntryInfo>
      <PrimaryProtocol>IPsec<!-- comment splits the text -->
      </PrimaryProtocol>
    </HostEntry>
    <HostEntry><HostName>Beta</HostName></HostEntry>
  </ServerList>
</Profile>
)";

TEST(XmlProfMgr, HostEntriesTakeTheirFieldsAndListItemsInDocumentOrder)
{
    XmlProfMgr reader;
    XmlParser parser(&reader);
    ASSERT_EQ(parser.parseXml(kProfile), 0);
    ASSERT_EQ(reader.getHostProfiles().size(), 2u);

    const HostProfile& alpha = *reader.getHostProfiles().front();
    EXPECT_EQ(alpha.getHostName(), "Alpha");  // trailing blanks go
    EXPECT_EQ(alpha.getUserGroup(), "  staff");  // leading blanks stay
    EXPECT_EQ(alpha.getBackupServerList(), (Strings{"b1", "b2"}));
    EXPECT_EQ(alpha.getLoadBalancingServerList(), (Strings{"lb1"}));
    EXPECT_EQ(alpha.getCertificatePinList(), (Strings{"P1", "P2"}));
    EXPECT_TRUE(alpha.getPromptForChallengePW());
    EXPECT_EQ(alpha.getCAThumbprint(), "AA:BB");
    EXPECT_EQ(alpha.getCAURL(), "http://ca.example");
    EXPECT_TRUE(alpha.isConnectOnDemandEnabled());
    EXPECT_EQ(alpha.getAlwaysConnectDomainList(), (Strings{"a1", "a2"}));
    EXPECT_EQ(alpha.getNeverConnectDomainList(), (Strings{"n1"}));
    EXPECT_EQ(alpha.getConnectIfNeededDomainList(), (Strings{"c1"}));
    EXPECT_EQ(alpha.getPrimaryProtocol(), "IPsec");
    EXPECT_TRUE(alpha.isHostInProfile());

    const HostProfile& beta = *reader.getHostProfiles().back();
    EXPECT_EQ(beta.getHostName(), "Beta");
    EXPECT_EQ(beta.getHostAddress(), "Beta");
}

TEST(XmlProfMgr, ClientInitializationReachesTheSettings)
{
    XmlProfMgr reader;
    XmlParser parser(&reader);
    ASSERT_EQ(parser.parseXml(kProfile), 0);
    HostInitSettings* settings = reader.getHostInitSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->getBackupServers(), (Strings{"init-backup-1", "init-backup-2"}));
    EXPECT_EQ(settings->getCertificatePins(), (Strings{"PIN-A"}));
    EXPECT_TRUE(settings->compareValue(AutoReconnect, "false"));
    EXPECT_EQ(settings->getNVAttributes().getAttributeValue("SomethingElse"), "kept");
}

TEST(XmlProfMgr, ASecondParseStartsEmptyAndResultsCanBeTaken)
{
    XmlProfMgr reader;
    XmlParser parser(&reader);
    ASSERT_EQ(parser.parseXml(kProfile), 0);
    // A document that stops half-way leaves nothing of the first parse behind.
    EXPECT_NE(parser.parseXml("<Profile><HostEntry><HostName>Half</HostName>"), 0);
    ASSERT_EQ(parser.parseXml("<HostEntry><HostName>Only</HostName></HostEntry>"), 0);
    ASSERT_EQ(reader.getHostProfiles().size(), 1u);
    EXPECT_EQ(reader.getHostProfiles().front()->getHostName(), "Only");
    EXPECT_TRUE(reader.getHostInitSettings()->getBackupServers().empty());

    auto hosts = reader.takeHostProfiles();
    auto settings = reader.takeHostInitSettings();
    EXPECT_EQ(hosts.size(), 1u);
    EXPECT_NE(settings, nullptr);
    EXPECT_TRUE(reader.getHostProfiles().empty());
    EXPECT_EQ(reader.getHostInitSettings(), nullptr);
}

// The text of an element is what stands between its start tag and the next tag; text after
// an end tag belongs to no element. Each element's text starts empty, however long the
// same element's text was before.
TEST(XmlProfMgr, TextBelongsToTheElementItFollowsUntilTheNextTag)
{
    XmlProfMgr reader;
    XmlParser parser(&reader);
    ASSERT_EQ(parser.parseXml("<ServerList>"
                              "<HostEntry><HostName>A rather long name of the first host</HostName>"
                              "<HostAddress>first.example</HostAddress>stray text"
                              "<BackupServerList><HostAddress>a-long-backup-server.example</HostAddress>"
                              "</BackupServerList></HostEntry>"
                              "<HostEntry><HostName>Be<Mark/>ta</HostName>tail"
                              "<BackupServerList><HostAddress>b</HostAddress></BackupServerList></HostEntry>"
                              "</ServerList>"),
              0);
    ASSERT_EQ(reader.getHostProfiles().size(), 2u);
    const HostProfile& first = *reader.getHostProfiles().front();
    EXPECT_EQ(first.getHostName(), "A rather long name of the first host");
    EXPECT_EQ(first.getHostAddress(), "first.example");
    EXPECT_EQ(first.getBackupServerList(), (Strings{"a-long-backup-server.example"}));
    const HostProfile& second = *reader.getHostProfiles().back();
    EXPECT_EQ(second.getHostName(), "Be");
    EXPECT_EQ(second.getHostAddress(), "Be");
    EXPECT_EQ(second.getBackupServerList(), (Strings{"b"}));
}

}  // namespace
