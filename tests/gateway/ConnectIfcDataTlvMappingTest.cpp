// The attempt record on the agent link: a record written into the connect-interface
// message, serialised, read back with real protection and filled into a fresh record comes
// out equal; the attribute order and the optional groups; the limits of credentials and
// the reply body; what a reader does with absent, bad and inconsistent attributes.
#include "gateway/ConnectIfcData.h"

#include "certs/CertObj.h"
#include "certs/StoredCertificate.h"
#include "crypt/CDataCrypt.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "ipc/CConnectIfcDataTLV.h"
#include "ipc/ProxyIfc.h"
#include "ipc/TlvStatus.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

// Carries an attempt record through the agent message in both directions and compares the two
// ends. A record is filled, written into a message with populateTlvFromData, serialised and parsed
// again by overTheWire, then read into a second record with populateDataFromTlv. SetUp makes the
// manager and its key before any message is built, since the values travel under real protection.
// Other tests build messages by hand to reach states a record would not produce, such as a count
// larger than the pairs present.
class ConnectIfcDataTlvMappingTest : public ::testing::Test
{
protected:
    // Both steps are ASSERTs, so gtest skips the test body when the manager or its key is missing.
    // The first one also guards the call through m_manager on the key line.
    void SetUp() override
    {
        ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(m_manager, nullptr, 0, false), 0);
        unsigned int keyRef = 0;  // the key the key exchange with the agent sets up
        ASSERT_EQ(m_manager->GenerateSymmetricKey(keyRef), 0);
    }
    // gtest runs this even after a fatal failure in SetUp, so the pointer may still be null here.
    // The release pairs with the creation in SetUp, once for each test.
    void TearDown() override
    {
        if (m_manager != nullptr) m_manager->releaseInstance();
    }

    // The constructor reports its outcome through rc, which starts at -1 so that a constructor
    // leaving it untouched counts as a failure. EXPECT is used because an ASSERT returns without a
    // value and does not compile in a function that returns one.
    static std::unique_ptr<CConnectIfcDataTLV> newRequest()
    {
        long rc = -1;
        auto tlv = std::make_unique<CConnectIfcDataTLV>(rc, CIpcResponseInfo::GeneralCallbackCookie(),
                                                        CDataCrypt::CreateDataCrypt);
        EXPECT_EQ(rc, 0);
        return tlv;
    }
    // Through the wire: serialised, then read as the agent's answer would be.
    static std::unique_ptr<CConnectIfcDataTLV> overTheWire(CConnectIfcDataTLV& sent)
    {
        // The message comes back as a raw pointer and is handed to the smart pointer at once. That
        // pointer is local, so the message is gone by the time the caller uses the returned
        // object.
        CIpcMessage* raw = nullptr;
        EXPECT_EQ(sent.getIpcMessage(raw), 0);
        CIpcMessagePtr wire(raw);
        long rc = -1;
        auto tlv = std::make_unique<CConnectIfcDataTLV>(rc, *wire, CDataCrypt::CreateDataCrypt);
        EXPECT_EQ(rc, 0);
        return tlv;
    }
    // Lists the attribute types in the order they lie in the message. Repeated types stay
    // repeated, so three credentials appear as 26, 27, 26, 27, 26, 27 and a comparison covers
    // order and number together.
    static std::vector<unsigned short> typesOf(const CConnectIfcDataTLV& tlv)
    {
        std::vector<unsigned short> types;
        for (unsigned int i = 0; i < tlv.GetAttributeCount(); ++i) {
            unsigned short type = 0;
            EXPECT_EQ(tlv.GetType(i, type), 0);
            types.push_back(type);
        }
        return types;
    }
    // Builds the text from pointer and length, so an embedded zero byte would show up in a
    // comparison instead of cutting the text short.
    static std::string plain(const ProxyIfc::UnprotectedCredential& credential)
    {
        return std::string(credential.c_str(), credential.length());
    }

    // A record with every field that travels set to something other than its reset value.
    static void fill(ConnectIfcData& rec, const std::vector<unsigned char>& blob)
    {
        // Negative on purpose: the sign has to survive the trip too, and the message hands the
        // result out as a signed 64-bit number.
        rec.m_connectMessageResult = -5;
        rec.m_pid = 4242;
        rec.setLastError("last error", 7);
        rec.setConfigCookie("config=1");
        rec.setAuthCookie("webvpn=SECRET");
        rec.setResponseType(RESPONSE_CONNECTED);
        rec.setResponseString("<config-auth>reply</config-auth>");
        rec.setCertMatchPattern("CN=*");
        rec.setEnrollmentCAHref("https://ca.example.com/enroll");
        rec.setOpcode(OPERATION_POST);
        rec.setServerCertThumbprint("SERVERTHUMB");
        rec.m_clientCertThumbprint = "CLIENTTHUMB";
        // Set without a certificate object. The flag and the thumbprint travel by themselves,
        // while the store type needs a real certificate and stays out of the message.
        rec.m_clientAuthCertNeeded = true;
        rec.setHost("vpn.example.com");
        rec.setPort("8443");
        rec.setLocation("/group");
        rec.setOrigURL("https://orig.example.com/start");
        // One address of each family, so the primary and secondary slots cannot be swapped without
        // the comparison noticing.
        EXPECT_EQ(rec.updateHostAddresses("192.0.2.10", "2001:db8::20"), 0);
        rec.m_usePeerPrimaryIPAddress = false;
        rec.m_vpnTunnelScope = VPN_TUNNEL_SCOPE_MANAGEMENT;
        rec.setCachedProxyString("PROXY proxy.example.com:3128");
        rec.setGroupURLCookie("groupurl");
        rec.addCredential("answer", SecureString<std::string>("42"));
        rec.addCredential("password", SecureString<std::string>("p@ss w0rd"));
        rec.addCredential("username", SecureString<std::string>("alice"));
        rec.m_contentType = CONTENT_TYPE_PKCS12;
        rec.setResponseBlob(blob.data(), static_cast<uint32_t>(blob.size()));
        rec.setDestFilePath("/tmp/download.pkg");
        rec.m_pvhToken = "pvhtoken";
        rec.m_pvhTicket = "pvhticket";
        rec.m_pvhStubUrl = "https://stub";
        rec.m_pvhStartUrl = "https://start";
        rec.setPVHTokenVerified();
        rec.setProcessedPVHData();
        rec.setPVHEventFired();
        rec.setVerifyPVHTokenOnly();
        // The proxy is built completely before the record gets it. The unique_ptr owns it up to
        // the release in setProxy, after which the record holds the pointer.
        auto proxy = std::make_unique<ProxyIfc>(PROXY_TYPE_NTLM, true);
        proxy->m_host = "proxy.example.com";
        proxy->m_port = "3128";
        proxy->m_realm = "realm";
        proxy->setProxyMessage("Proxy wants credentials");
        EXPECT_EQ(proxy->setProxyUser("puser"), 0);
        EXPECT_EQ(proxy->setProxyAuthority("DOMAIN"), 0);  // the password stays empty
        rec.setProxy(proxy.release());
        rec.m_protocolType = PROTOCOL_TYPE_IPSEC;
        rec.m_protocolVersion = PROTOCOL_VERSION_IKEV2_IPSEC;
        rec.m_ikeAuthMethod = USER_AUTH_METHOD_EAP_MSCHAPV2;
        rec.m_ikeIdentity = "ike-id";
        rec.setAggAuthRequest("<config-auth><auth><password>pw</password></auth></config-auth>");
        rec.m_aggAuthFlag = "true";
        rec.m_isSBL = true;
        rec.m_strapPubKey = "strap-pub";
        rec.m_strapDHPubKey = "strap-dh";
        rec.m_sgFriendlyHostName = "Gateway One";
    }

    // Filled by SetUp and given back in TearDown; null means there is nothing to release.
    CSingletonObfuscationMgr* m_manager = nullptr;
};

// Covers the whole trip: the order written, the values read back, and a second write from the
// record that was read. A new field that travels needs an entry in fill, its type in the order
// list and a check here.
TEST_F(ConnectIfcDataTlvMappingTest, AFullRecordComesBackEqualThroughTheWire)
{
    // Large, yet far enough below the 65535-byte attribute limit that the protected form, which is
    // longer than the body, still fits.
    std::vector<unsigned char> blob(60000);
    // The pattern walks through all 256 byte values before it repeats, because 7 is odd: index 36
    // gives 252 and index 37 gives 259, stored as 3. Shifted or truncated data therefore does not
    // compare equal.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<unsigned char>(i * 7);
    ConnectIfcData sent;
    fill(sent, blob);
    auto tlv = newRequest();
    ASSERT_EQ(sent.populateTlvFromData(*tlv), 0);
    // Set by the caller after the record has been written, which puts type 1 at the end.
    // populateTlvFromData does not write it.
    ASSERT_EQ(tlv->SetConnectMessageType(AgentConnectRequestConnect), 0);

    // Fixed order; the proxy group without the empty password, no store type (no client
    // certificate), the request type last.
    const std::vector<unsigned short> order = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 15, 52, 24, 25, 50,
                                               51, 53, 55, 48, 42, 26, 27, 26, 27, 26, 27, 28, 29, 30, 31, 32,
                                               33, 34, 35, 36, 37, 38, 39, 16, 17, 18, 19, 20, 21, 23, 43, 54,
                                               44, 45, 46, 47, 49, 57, 58, 59, 1};
    // 57 attributes in all. Types 16 to 23 are the proxy group, and the missing 22 is the empty
    // password; 56, the store type, would otherwise stand between 15 and 52.
    EXPECT_EQ(typesOf(*tlv), order);

    auto answer = overTheWire(*tlv);
    // Starts from a fresh record, so a value that matches below can only have come out of the
    // message.
    ConnectIfcData got;
    ASSERT_EQ(got.populateDataFromTlv(*answer), 0);

    EXPECT_EQ(got.m_connectMessageResult, -5);
    EXPECT_EQ(got.m_pid, 4242);
    EXPECT_EQ(got.getLastError(), "last error");
    EXPECT_EQ(got.getConfigCookie(), "config=1");
    EXPECT_EQ(got.getAuthCookie(), "webvpn=SECRET");
    EXPECT_EQ(got.getResponseString(), "<config-auth>reply</config-auth>");
    EXPECT_EQ(got.getCertMatchPattern(), "CN=*");
    EXPECT_EQ(got.getEnrollmentCAHref(), "https://ca.example.com/enroll");
    EXPECT_EQ(got.getResponseType(), RESPONSE_CONNECTED);
    EXPECT_EQ(got.getOpcode(), OPERATION_POST);
    EXPECT_EQ(got.getServerCertThumbprint(), "SERVERTHUMB");
    EXPECT_EQ(got.m_clientCertThumbprint, "CLIENTTHUMB");
    EXPECT_TRUE(got.m_clientAuthCertNeeded);
    // Compared with the sender's own URL rather than a literal, because the record puts it
    // together from the host, port and location set separately.
    EXPECT_EQ(got.getURL(), sent.getURL());
    EXPECT_EQ(got.getHost(), "vpn.example.com");
    EXPECT_EQ(got.getPort(), "8443");
    EXPECT_EQ(got.getOrigURL(), sent.getOrigURL());
    EXPECT_TRUE(got.m_primaryHostAddr == sent.m_primaryHostAddr);
    EXPECT_TRUE(got.m_secondaryHostAddr == sent.m_secondaryHostAddr);
    EXPECT_FALSE(got.m_usePeerPrimaryIPAddress);
    EXPECT_EQ(got.m_vpnTunnelScope, VPN_TUNNEL_SCOPE_MANAGEMENT);
    EXPECT_EQ(got.getCachedProxyString(), "PROXY proxy.example.com:3128");
    EXPECT_EQ(got.getGroupURLCookie(), "groupurl");
    ConnectIfcData::CredentialMap credentials;
    got.getCredentialMapCopy(credentials);
    // The size is asserted first because operator[] below would insert an empty entry for a
    // missing name.
    ASSERT_EQ(credentials.size(), 3u);
    EXPECT_STREQ(credentials["answer"].c_str(), "42");
    EXPECT_STREQ(credentials["password"].c_str(), "p@ss w0rd");
    EXPECT_STREQ(credentials["username"].c_str(), "alice");
    EXPECT_EQ(got.m_contentType, CONTENT_TYPE_PKCS12);
    // Fatal on a mismatch, since the next check builds its range from this pointer and length.
    ASSERT_EQ(got.getResponseBlobLen(), blob.size());
    EXPECT_EQ(std::vector<unsigned char>(got.getResponseBlob(), got.getResponseBlob() + got.getResponseBlobLen()),
              blob);
    EXPECT_EQ(got.getDestFilePath(), "/tmp/download.pkg");
    EXPECT_EQ(got.m_pvhToken, "pvhtoken");
    EXPECT_EQ(got.m_pvhTicket, "pvhticket");
    EXPECT_EQ(got.m_pvhStubUrl, "https://stub");
    EXPECT_EQ(got.m_pvhStartUrl, "https://start");
    EXPECT_EQ(got.isPVHTokenVerified(), 1);
    EXPECT_EQ(got.getProcessedPVHData(), 1);
    EXPECT_EQ(got.hasPVHEventFired(), 1);
    EXPECT_EQ(got.getVerifyPVHTokenOnly(), 1);
    // Guards the pointer below, which the following checks dereference without testing it.
    ASSERT_TRUE(got.hasProxy());
    ProxyIfc* proxy = got.getProxy();
    EXPECT_EQ(proxy->m_host, "proxy.example.com");
    EXPECT_EQ(proxy->m_port, "3128");
    EXPECT_EQ(proxy->m_realm, "realm");
    EXPECT_EQ(proxy->m_message, "Proxy wants credentials");
    EXPECT_EQ(proxy->m_proxyType, PROXY_TYPE_NTLM);
    EXPECT_EQ(plain(proxy->getProxyUser()), "puser");
    // Attribute 22 was never sent, so this shows that an absent password reads as empty text and
    // not as an error.
    EXPECT_EQ(plain(proxy->getProxyPswd()), "");
    EXPECT_EQ(plain(proxy->getProxyAuthority()), "DOMAIN");
    EXPECT_EQ(got.m_protocolType, PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ(got.m_protocolVersion, PROTOCOL_VERSION_IKEV2_IPSEC);
    EXPECT_EQ(got.m_ikeAuthMethod, USER_AUTH_METHOD_EAP_MSCHAPV2);
    EXPECT_EQ(got.m_ikeIdentity, "ike-id");
    EXPECT_EQ(got.getAggAuthRequest(), "<config-auth><auth><password>pw</password></auth></config-auth>");
    EXPECT_EQ(got.m_aggAuthFlag, "true");
    EXPECT_TRUE(got.m_isSBL);
    EXPECT_EQ(got.m_strapPubKey, "strap-pub");
    EXPECT_EQ(got.m_strapDHPubKey, "strap-dh");
    EXPECT_EQ(got.m_sgFriendlyHostName, "Gateway One");

    // The answer written back out again is the same attribute sequence.
    auto again = newRequest();
    // Writing from the received record shows that nothing needed for sending was lost on the way,
    // including which optional groups are present.
    ASSERT_EQ(got.populateTlvFromData(*again), 0);
    // Drops the final 1, the request type, because nobody calls SetConnectMessageType on this
    // second message.
    std::vector<unsigned short> withoutType(order.begin(), order.end() - 1);
    EXPECT_EQ(typesOf(*again), withoutType);
}

// An untouched record leaves out the proxy group, the credential pairs and the store type, but
// still writes its plain fields. A reader can therefore tell a missing group from an empty value.
TEST_F(ConnectIfcDataTlvMappingTest, AFreshRecordGoesOutWithoutOptionalGroups)
{
    ConnectIfcData fresh;
    auto tlv = newRequest();
    ASSERT_EQ(fresh.populateTlvFromData(*tlv), 0);
    for (unsigned short absent : {16, 17, 18, 19, 20, 21, 22, 23, 26, 27, 30, 56}) {
        EXPECT_EQ(tlv->GetTypeCount(absent), 0u) << absent;
    }
    // Starts at -1 so that the 0 below must have been read from the attribute; the getter
    // returning 0 says only that the attribute was there.
    int64_t result = -1;
    ASSERT_EQ(tlv->GetConnectMessageResult(result), 0);
    EXPECT_EQ(result, 0);
    // Starts at 9 for the same reason. The count goes out even with no pairs, so a record without
    // credentials sends an explicit 0.
    uint16_t count = 9;
    ASSERT_EQ(tlv->GetCredentialsCount(count), 0);
    EXPECT_EQ(count, 0);
}

// Runs for both store types so that a constant written in place of the certificate's own type
// would fail one of the two passes.
TEST_F(ConnectIfcDataTlvMappingTest, AClientCertificateAddsItsStoreTypeAfterTheThumbprints)
{
    for (uint32_t storeType : {uint32_t{CERT_STORE_PEM_USER}, uint32_t{CERT_STORE_PEM_MACHINE}}) {
        SCOPED_TRACE(storeType);
        // Certificate and wrapper are declared before the record, so they are destroyed after it
        // and the pointers handed on stay valid for the whole pass.
        certtest::StoredCertificate certificate(storeType);
        CertObj cert(&certificate, CERT_OBJ_TYPE_CLIENT, false);
        ConnectIfcData record;
        record.setClientAuthCert(&cert);
        auto tlv = newRequest();
        ASSERT_EQ(record.populateTlvFromData(*tlv), 0);
        const std::vector<unsigned short> types = typesOf(*tlv);
        // Only the first 14 types matter here: 56 has to sit in the thirteenth place, between 15
        // and 52. In a record without a certificate 52 follows 15 directly.
        const std::vector<unsigned short> head(types.begin(), types.begin() + 14);
        EXPECT_EQ(head, (std::vector<unsigned short>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 56, 52}));
        uint32_t sent = 0;
        ASSERT_EQ(tlv->GetClientCertStoreType(sent), 0);
        EXPECT_EQ(sent, storeType);

        // Not read back: the agent's answer leaves the record's certificate alone.
        auto answer = overTheWire(*tlv);
        ConnectIfcData got;
        ASSERT_EQ(got.populateDataFromTlv(*answer), 0);
        EXPECT_FALSE(got.hasClientAuthCert());
    }
}

// Both limits come from 16-bit sizes, which end at 65535. A failed write may leave a partly filled
// message behind, as the credentials case shows.
TEST_F(ConnectIfcDataTlvMappingTest, ReplyBodyAndCredentialLimits)
{
    {
        // Above 65535 bytes the body is refused by the record; at 65535 its protected form
        // no longer fits an attribute.
        for (size_t size : {65536u, 65535u}) {
            // Record and message are new for each size, so the first refusal cannot influence the
            // second.
            ConnectIfcData rec;
            std::vector<unsigned char> blob(size, 0xAB);
            rec.setResponseBlob(blob.data(), static_cast<uint32_t>(blob.size()));
            auto tlv = newRequest();
            EXPECT_EQ(rec.populateTlvFromData(*tlv), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED) << size;
            // The refused body leaves no attribute at all, neither a truncated nor an empty one.
            EXPECT_EQ(tlv->GetTypeCount(CConnectIfcDataTLV::ATTR_DATA_BLOB), 0u);
        }
    }
    {
        // 65536 pairs all go in; the count cannot, and none is written.
        ConnectIfcData rec;
        // The names n0 to n65535 are all different, so no pair replaces another and the map really
        // holds 65536 entries, one more than a 16-bit count can express.
        for (unsigned int n = 0; n < 65536; ++n) {
            rec.addCredential("n" + std::to_string(n), SecureString<std::string>("v"));
        }
        auto tlv = newRequest();
        EXPECT_EQ(rec.populateTlvFromData(*tlv), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
        // The pairs are written before their count, so they are already in the message when the
        // count fails. The return code is what tells a caller that the message is incomplete.
        EXPECT_EQ(tlv->GetCredentialsNameCount(), 65536u);
        EXPECT_EQ(tlv->GetCredentialsValueCount(), 65536u);
        EXPECT_EQ(tlv->GetTypeCount(CConnectIfcDataTLV::ATTR_CREDENTIALS_COUNT), 0u);
    }
}

// The reader trusts neither side alone: the count says how many pairs to read, and each of them
// has to be there with both its name and its value.
TEST_F(ConnectIfcDataTlvMappingTest, ACredentialCountBeyondThePairsPresentIsRefused)
{
    auto tlv = newRequest();
    ASSERT_EQ(tlv->AddCredentialsName("username"), 0);
    ASSERT_EQ(tlv->AddCredentialsValue("alice"), 0);
    ASSERT_EQ(tlv->AddCredentialsName("orphan"), 0);  // a name without its value
    // Two names but one value make one full pair, so a count of 2 asks for a value that does not
    // exist.
    ASSERT_EQ(tlv->SetCredentialsCount(2), 0);
    ConnectIfcData rec;
    EXPECT_EQ(rec.populateDataFromTlv(*overTheWire(*tlv)), TLV_ERROR_UNEXPECTED);
    // Not even the complete first pair is kept, so a caller never sees half a set of credentials.
    EXPECT_FALSE(rec.hasCredentials());

    // Pairs beyond the count are not read.
    auto more = newRequest();
    for (const char* name : {"a", "b"}) {
        ASSERT_EQ(more->AddCredentialsName(name), 0);
        ASSERT_EQ(more->AddCredentialsValue("x"), 0);
    }
    ASSERT_EQ(more->SetCredentialsCount(1), 0);
    // The same record is used again after the failed read, which shows that the failure left
    // nothing behind that blocks or mixes into the next one.
    ASSERT_EQ(rec.populateDataFromTlv(*overTheWire(*more)), 0);
    std::list<std::string> names;
    rec.getCredentialNames(names);
    EXPECT_EQ(names, std::list<std::string>{"a"});
}

// A message without attributes is a valid answer. Reading resets the record first and then sets
// what it finds, so a field keeps its old value only where reset() does not touch it.
TEST_F(ConnectIfcDataTlvMappingTest, AnEmptyAnswerResetsTheRecordAndKeepsWhatResetKeeps)
{
    ConnectIfcData rec;
    fill(rec, {1, 2, 3});
    auto empty = newRequest();
    ASSERT_EQ(rec.populateDataFromTlv(*overTheWire(*empty)), 0);
    // These fields belong to a single exchange, so nothing from the previous answer may remain in
    // them.
    EXPECT_EQ(rec.getAuthCookie(), "");
    EXPECT_EQ(rec.getOpcode(), OPERATION_GET);
    EXPECT_FALSE(rec.hasProxy());
    EXPECT_FALSE(rec.hasResponseBlob());
    EXPECT_FALSE(rec.hasCredentials());
    EXPECT_EQ(rec.m_vpnTunnelScope, static_cast<VPN_TUNNEL_SCOPE>(2));
    EXPECT_EQ(rec.getHost(), "");
    // Fields reset() leaves alone keep the copied values.
    EXPECT_EQ(rec.getServerCertThumbprint(), "SERVERTHUMB");
    EXPECT_EQ(rec.m_clientCertThumbprint, "CLIENTTHUMB");
    EXPECT_EQ(rec.m_pid, 4242);
    EXPECT_EQ(rec.m_connectMessageResult, -5);
    EXPECT_EQ(rec.m_protocolType, PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ(rec.m_ikeIdentity, "ike-id");
    EXPECT_TRUE(rec.m_isSBL);
    // The original URL is assigned from the empty text.
    EXPECT_EQ(rec.getOrigLocation(), "");
}

// The address travels as text and is parsed on reading, so the setter accepts any string and the
// error appears at the receiver.
TEST_F(ConnectIfcDataTlvMappingTest, ABadPrimaryAddressStopsTheReading)
{
    auto tlv = newRequest();
    ASSERT_EQ(tlv->SetPeerPrimaryIPAddress("not-an-address"), 0);
    ASSERT_EQ(tlv->SetGroupURLCookie("after"), 0);
    ConnectIfcData rec;
    // The address parser's own code is passed on unchanged instead of a TLV code.
    EXPECT_EQ(rec.populateDataFromTlv(*overTheWire(*tlv)), IPADDR_ERROR_INVALID_IP_ADDRESS);
    EXPECT_FALSE(rec.hasPrimaryHostAddr());
    // The cookie is in the message, yet stays unread because the address comes earlier in the
    // reading order. After an error the record is only partly filled.
    EXPECT_EQ(rec.getGroupURLCookie(), "");
}

// A copied record shares the event pointer with its source. Writing gives up the reference of the
// record being written and no other, so the source can go on waiting on its event.
TEST_F(ConnectIfcDataTlvMappingTest, WritingDropsThePostureEventReferenceOfTheCopy)
{
    ConnectIfcData source;
    source.m_pvhToken = "token-for-event";
    ASSERT_TRUE(source.createPVHEvent());
    // Without this check the comparison of the two pointers below would also pass with both of
    // them null.
    ASSERT_NE(source.getPVHEvent(), nullptr);
    ConnectIfcData copy(source);
    EXPECT_EQ(copy.getPVHEvent(), source.getPVHEvent());
    auto tlv = newRequest();
    ASSERT_EQ(copy.populateTlvFromData(*tlv), 0);
    EXPECT_EQ(copy.getPVHEvent(), nullptr);
    EXPECT_NE(source.getPVHEvent(), nullptr);
    // Resetting after the reference is gone must not release the event a second time, as the
    // source still holds it.
    copy.reset();
}

}  // namespace
