// The connect-interface data message: identity and routing of its three forms, protected
// values, repeated credentials, the 16-bit enumerations that read 0 when absent, bytes read
// with a too-small buffer, and the size limit of a value.
#include "ipc/CConnectIfcDataTLV.h"

#include <gtest/gtest.h>

#include "FakeDataCrypt.h"
#include "IpcTestUtil.h"

using ipctest::agentMessage;
using ipctest::serialise;

namespace {

// The fake protection keeps static state, such as the switch that makes its factory fail.
// Resetting it before and after each test stops one test's setting from reaching the next, even
// when an assertion ends a test early.
class CConnectIfcDataTLVTest : public ::testing::Test
{
protected:
    void SetUp() override { FakeDataCrypt::Reset(); }
    void TearDown() override { FakeDataCrypt::Reset(); }

    // A request with the general callback and the fake protection.
    static std::unique_ptr<CConnectIfcDataTLV> request()
    {
        // The constructor reports through rc, so it starts at a failure value: a constructor that
        // never wrote it would be noticed.
        long rc = -1;
        auto tlv = std::make_unique<CConnectIfcDataTLV>(rc, CIpcResponseInfo::GeneralCallbackCookie(),
                                                        FakeDataCrypt::Create);
        EXPECT_EQ(rc, 0);
        return tlv;
    }
    // The message read back from its wire form.
    static std::unique_ptr<CConnectIfcDataTLV> readBack(CConnectIfcDataTLV& sent,
                                                        IDataCrypt::PFDataCryptCreate factory = FakeDataCrypt::Create)
    {
        // The message passes through its serialised form, so the getters see what a receiver would
        // see. Passing a null factory would give a reader that cannot undo the protection.
        CIpcMessagePtr wire = serialise(sent);
        long rc = -1;
        auto tlv = std::make_unique<CConnectIfcDataTLV>(rc, *wire, factory);
        EXPECT_EQ(rc, 0);
        return tlv;
    }
};

TEST_F(CConnectIfcDataTLVTest, RequestIsId19Type1WithTheGeneralCallbackAndProtectedValues)
{
    auto tlv = request();
    ASSERT_EQ(tlv->SetAuthCookie("secret-cookie"), 0);
    ASSERT_EQ(tlv->SetConnectMessageType(AgentConnectRequestSend), 0);
    CIpcMessagePtr wire = serialise(*tlv);
    EXPECT_EQ(wire->getId(), IPC_MESSAGE_ID_CONNECT_IFC_DATA);
    EXPECT_EQ(wire->getType(), IPC_MESSAGE_TYPE_TUNNEL_START);
    EXPECT_FALSE(wire->isResponse());
    // The general callback cookie shows up as all 64 bits set.
    EXPECT_EQ(wire->getResponseCookie(), static_cast<uint64_t>(-1));

    // Without the protection object the value reads as its protected form, not the text.
    long rc = -1;
    // The message can still be parsed without protection: construction and the getter both
    // succeed, and only the text differs.
    CConnectIfcDataTLV plainReader(rc, *wire, nullptr);
    ASSERT_EQ(rc, 0);
    std::string raw;
    ASSERT_EQ(plainReader.GetAuthCookie(raw), 0);
    // rfind with position 0 can match only at the start, so this asks whether the value begins
    // with ENC.
    EXPECT_EQ(raw.rfind("ENC", 0), 0u);
    EXPECT_EQ(raw.find("secret-cookie"), std::string::npos);

    auto back = readBack(*tlv);
    std::string cookie;
    // 9 is neither sent nor expected, so the getter has to overwrite it.
    uint16_t type = 9;
    EXPECT_EQ(back->GetAuthCookie(cookie), 0);
    EXPECT_EQ(cookie, "secret-cookie");
    EXPECT_EQ(back->GetConnectMessageType(type), 0);
    EXPECT_EQ(type, AgentConnectRequestSend);
}

TEST_F(CConnectIfcDataTLVTest, ReadingRefusesAnotherIdOrType)
{
    // The high bit of the type byte marks a response and the low seven bits hold the type: 0x81 is
    // a response of type 1, and 0x0C is a request of type 12. Both directions are accepted for id
    // 19 with type 1, and a match on the id or the type alone is not enough.
    const struct {
        unsigned int id;
        unsigned char typeByte;
        long expected;
    } cases[] = {
        {19, 0x81, 0},                        // the agent's answer: response of type 1
        {19, 0x01, 0},
        {19, 0x02, TLV_ERROR_BAD_PARAMETER},  // type 2
        {19, 0x0C, TLV_ERROR_BAD_PARAMETER},
        {23, 0x01, TLV_ERROR_BAD_PARAMETER},  // another id of type 1
    };
    for (const auto& c : cases) {
        CIpcMessagePtr wire = agentMessage(c.id, c.typeByte, {});
        long rc = -1;
        CConnectIfcDataTLV tlv(rc, *wire, FakeDataCrypt::Create);
        EXPECT_EQ(rc, c.expected) << c.id << "/" << static_cast<int>(c.typeByte);
    }
}

TEST_F(CConnectIfcDataTLVTest, ResponseFormCarriesTheRequestsRouting)
{
    long rc = -1;
    // Routing given as a full response info, not just a cookie, makes the message a response.
    // Request id 77 and transport id 3 must reach the wire unchanged, since they tie the answer to
    // its request.
    CConnectIfcDataTLV answer(rc, CIpcResponseInfo(CIpcResponseInfo::GeneralCallbackCookie(), 77, 3),
                              FakeDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    CIpcMessagePtr wire = serialise(answer);
    EXPECT_TRUE(wire->isResponse());
    EXPECT_EQ(wire->getRequestId(), 77u);
    EXPECT_EQ(wire->getTransportId(), 3u);
}

TEST_F(CConnectIfcDataTLVTest, ProtectionFactoryFailureFailsConstruction)
{
    FakeDataCrypt::s_failCreate = true;
    // rc starts at success here, the reverse of the other tests, so the failure must have been
    // written by the constructor.
    long rc = 0;
    CConnectIfcDataTLV tlv(rc, CIpcResponseInfo::GeneralCallbackCookie(), FakeDataCrypt::Create);
    EXPECT_EQ(rc, 0xFE730005L);
}

TEST_F(CConnectIfcDataTLVTest, CredentialsAreReadByIndexInTheirOrder)
{
    auto tlv = request();
    const std::pair<std::string, std::string> pairs[] = {{"answer", "42"}, {"password", "p@ss"}, {"username", "u"}};
    for (const auto& [name, value] : pairs) {
        // Names and values are separate repeated attributes that are linked by position alone.
        // Each name therefore needs its value added in the same round, or later pairs would shift
        // against each other.
        ASSERT_EQ(tlv->AddCredentialsName(name), 0);
        ASSERT_EQ(tlv->AddCredentialsValue(value), 0);
    }
    // This count is an attribute that the caller sets, while GetCredentialsNameCount and
    // GetCredentialsValueCount report how many entries are there. The test keeps all three at 3.
    ASSERT_EQ(tlv->SetCredentialsCount(3), 0);
    auto back = readBack(*tlv);
    uint16_t count = 0;
    ASSERT_EQ(back->GetCredentialsCount(count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(back->GetCredentialsNameCount(), 3u);
    EXPECT_EQ(back->GetCredentialsValueCount(), 3u);
    for (unsigned int n = 0; n < 3; ++n) {
        std::string name, value;
        EXPECT_EQ(back->GetCredentialsName(name, n), 0);
        EXPECT_EQ(back->GetCredentialsValue(value, n), 0);
        EXPECT_EQ(name, pairs[n].first);
        EXPECT_EQ(value, pairs[n].second);
    }
    std::string none;
    // Indexes start at 0, so 3 is the first one past the end.
    EXPECT_EQ(back->GetCredentialsName(none, 3), TLV_ERROR_NO_ATTRIBUTE);
}

TEST_F(CConnectIfcDataTLVTest, EnumerationGettersStoreZeroWhenAbsent)
{
    // The temporary request lives until the end of this statement, long enough for readBack to
    // serialise it. No attribute was set, so every getter below meets an absent one.
    auto back = readBack(*request());
    // The outputs start with values other than 0, so a 0 afterwards was stored by the getter
    // despite its error code. A caller that ignores the code gets 0, not its own default.
    ConnectProtocolType protocol = PROTOCOL_TYPE_IPSEC;
    ProtocolVersion version = PROTOCOL_VERSION_TLS1_2;
    uint32_t method = 5;
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_MANAGEMENT;
    EXPECT_EQ(back->GetProtocolType(protocol), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(back->GetProtocolVersion(version), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(back->GetIKEAuthMethod(method), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(back->GetVpnTunnelScope(scope), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(protocol, 0u);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(method, 0u);
    EXPECT_EQ(scope, 0u);
    // The other 16-bit getters leave their output alone.
    uint16_t responseType = 7;
    EXPECT_EQ(back->GetResponseType(responseType), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(responseType, 7);
}

TEST_F(CConnectIfcDataTLVTest, BytesReadWithATooSmallBufferGiveTheNeededLength)
{
    auto tlv = request();
    // The blob begins with a zero byte, so handling it as NUL-terminated text would lose all of
    // it.
    const unsigned char blob[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(tlv->SetDataBlobBuffer(sizeof blob, blob), 0);
    auto back = readBack(*tlv);
    // Length 0 with a null buffer is the size query: it fails and stores 9. The second call offers
    // 16 bytes and gets 9 back as the actual size.
    uint32_t length = 0;
    EXPECT_EQ(back->GetDataBlobBuffer(length, nullptr), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, sizeof blob);
    unsigned char out[16] = {};
    length = sizeof out;
    ASSERT_EQ(back->GetDataBlobBuffer(length, out), 0);
    ASSERT_EQ(length, sizeof blob);
    EXPECT_EQ(std::memcmp(out, blob, sizeof blob), 0);
}

TEST_F(CConnectIfcDataTLVTest, StrapKeysGoOutAs57Then58AndTheFriendlyNameStopsAtNul)
{
    auto tlv = request();
    ASSERT_EQ(tlv->SetStrapPubKey("pub", "dh"), 0);
    // The explicit length of 8 carries the embedded NUL into the string; built from the bare
    // literal, it would already end after "gate" and the setter's own cut would go untested.
    ASSERT_EQ(tlv->SetSGFriendlyHostName(std::string("gate\0way", 8)), 0);
    unsigned short type = 0;
    // GetType takes a position, not a type. One SetStrapPubKey call has to yield two attributes,
    // the public key first and the DH key second.
    ASSERT_EQ(tlv->GetType(0, type), 0);
    EXPECT_EQ(type, CConnectIfcDataTLV::ATTR_STRAP_PUB_KEY);
    ASSERT_EQ(tlv->GetType(1, type), 0);
    EXPECT_EQ(type, CConnectIfcDataTLV::ATTR_STRAP_DH_PUB_KEY);
    auto back = readBack(*tlv);
    std::string pub, dh, name;
    EXPECT_EQ(back->GetStrapPubKey(pub), 0);
    EXPECT_EQ(back->GetStrapDHPubKey(dh), 0);
    EXPECT_EQ(back->GetSGFriendlyHostName(name), 0);
    EXPECT_EQ(pub, "pub");
    EXPECT_EQ(dh, "dh");
    EXPECT_EQ(name, "gate");
}

TEST_F(CConnectIfcDataTLVTest, ATextOf65535BytesIsRefused)
{
    auto tlv = request();
    // 65535 is the largest number that a 16-bit length can hold and it is refused all the same, so
    // the limit for a text lies below it. The refusal must leave no partial attribute behind.
    EXPECT_EQ(tlv->SetPeerUrl(std::string(65535, 'a')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(tlv->GetAttributeCount(), 0u);
}

}  // namespace
