// Downloader arguments (id 26): identity checks, the exact bytes of the attributes in the
// order the connection manager fills them, the NUL cut of the proxy and address texts,
// absent values, certificate records, and the proxy's part - credentials only inside a
// protected message, never as plain bytes on the wire.
#include "FakeDataCrypt.h"
#include "IpcTestUtil.h"

#include "crypt/CSingletonObfuscationMgr.h"
#include "ipc/CCertificateInfoTlv.h"
#include "ipc/CDnldrArgsTlv.h"
#include "ipc/CIpcMessage.h"
#include "ipc/ProxyIfc.h"
#include "ipc/TlvStatus.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using ipctest::toHex;

// Lower-case hexadecimal of the body, bytes separated by blanks.
std::string PayloadHex(const CIpcMessage& message)
{
    // Takes the payload without the message header. The cast to unsigned char is needed because
    // tolower is undefined for negative char values.
    std::string hex = toHex(message.getPayload(), message.getPayloadLength());
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// Checks the identity in both directions: what a new message carries, and that parsing refuses a
// message in which either the id or the type differs.
TEST(DownloaderArgsMessageTest, IdTypeAndNoResponseCookie)
{
    long rc = 0;
    // The constructor reports its result through rc, which has to be checked before the object is
    // used. The null second argument means no protection, so values are stored as plain bytes.
    CDnldrArgsTlv args(rc, nullptr);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(args.GetMessageId(), IPC_MESSAGE_ID_DOWNLOADER_ARGS);
    EXPECT_EQ(args.GetMessageType(), IPC_MESSAGE_TYPE_DOWNLOADER);
    CIpcMessagePtr message = ipctest::serialise(args);
    EXPECT_EQ(message->getResponseCookie(), 0u);
    EXPECT_EQ(message->getRequestId(), 0u);

    // The right id with the wrong type; the second case below swaps this round. Each differs in
    // one field only, so neither check can hide the absence of the other.
    CIPCTLV other(rc, IPC_MESSAGE_ID_DOWNLOADER_ARGS, IPC_MESSAGE_TYPE_REQUEST, nullptr);
    ASSERT_EQ(rc, 0);
    CIpcMessagePtr wrongType = ipctest::serialise(other);
    CDnldrArgsTlv refusedType(rc, *wrongType, nullptr);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    CIPCTLV otherId(rc, IPC_MESSAGE_ID_SCEP, IPC_MESSAGE_TYPE_DOWNLOADER, nullptr);
    ASSERT_EQ(rc, 0);
    CIpcMessagePtr wrongId = ipctest::serialise(otherId);
    CDnldrArgsTlv refusedId(rc, *wrongId, nullptr);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

// The SSL-path fill order with a configuration cookie lacking "lu": attribute 11 is a
// lone NUL; numbers are 4 bytes in host order, flags the inline 16-bit form.
TEST(DownloaderArgsMessageTest, GoldenBytesInFillOrder)
{
    long rc = 0;
    CDnldrArgsTlv args(rc, nullptr);
    ASSERT_EQ(rc, 0);
    // Texts are stored with their terminating NUL and the length counts it: "T" becomes 54 00 with
    // length 2, and an empty text is a present attribute of length 1, not a missing one.
    ASSERT_EQ(args.SetSessionToken("T"), 0);
    ASSERT_EQ(args.SetGatewayURL("u"), 0);
    ASSERT_EQ(args.SetBaseURI("/b"), 0);
    ASSERT_EQ(args.SetServerCertHash("h"), 0);
    ASSERT_EQ(args.SetOptionalModules(""), 0);
    ASSERT_EQ(args.SetProfileURI(""), 0);
    ASSERT_EQ(args.SetProfileHash(""), 0);
    ASSERT_EQ(args.SetL10nURI(""), 0);
    ASSERT_EQ(args.SetOperatingMode(DNLDR_OPERATING_MODE_STANDARD), 0);
    ASSERT_EQ(args.SetGatewayPrimaryIPAddress("1.2.3.4"), 0);
    ASSERT_EQ(args.SetGatewaySecondaryIPAddress(""), 0);
    ASSERT_EQ(args.SetTunnelState(STATE_CONNECTING), 0);
    ASSERT_EQ(args.SetConnectionType(PROTOCOL_TYPE_SSL), 0);
    const bool determine = true;
    ASSERT_EQ(args.SetDetermineProxy(determine), 0);
    ASSERT_EQ(args.SetProxyString(""), 0);
    ASSERT_EQ(args.SetSGFriendlyHostName("gw"), 0);
    CIpcMessagePtr message = ipctest::serialise(args);
    // Attributes keep the order of the setter calls and are not sorted by type: 15, 28 and 29 come
    // before 14 and 13. Reordering the setters above changes the bytes.
    EXPECT_EQ(ipctest::attributeTypes(*message),
              (std::vector<unsigned short>{2, 4, 5, 6, 8, 9, 10, 11, 15, 28, 29, 14, 13, 17, 18, 32}));

    // Each length-prefixed value: type, length, bytes; the inline form has the type's high bit.
    std::string expected = "00 02 00 02 54 00 "
                           "00 04 00 02 75 00 "
                           "00 05 00 03 2f 62 00 "
                           "00 06 00 02 68 00 "
                           "00 08 00 01 00 "
                           "00 09 00 01 00 "
                           "00 0a 00 01 00 "
                           "00 0b 00 01 00 "
                           "00 0f 00 04 01 00 00 00 "
                           "00 1c 00 08 31 2e 32 2e 33 2e 34 00 "
                           "00 1d 00 01 00 "
                           "00 0e 00 04 00 00 00 00 "
                           "00 0d 00 04 01 00 00 00 "
                           "80 11 00 01 "
                           "00 12 00 01 00 "
                           "00 20 00 03 67 77 00";
    EXPECT_EQ(PayloadHex(*message), expected);

    CDnldrArgsTlv back(rc, *message, nullptr);
    ASSERT_EQ(rc, 0);
    std::string text;
    EXPECT_EQ(back.GetL10nURI(text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(back.GetGatewayPrimaryIPAddress(text), 0);
    EXPECT_EQ(text, "1.2.3.4");
    // This and the following outputs start with a value other than the expected one, so a getter
    // that returned 0 without storing anything would be noticed.
    STATE state = STATE_UNDEFINED;
    EXPECT_EQ(back.GetTunnelState(state), 0);
    EXPECT_EQ(state, STATE_CONNECTING);
    ConnectProtocolType protocol = PROTOCOL_TYPE_UNKNOWN;
    EXPECT_EQ(back.GetConnectionType(protocol), 0);
    EXPECT_EQ(protocol, PROTOCOL_TYPE_SSL);
    DnldrOperatingMode mode = DNLDR_OPERATING_MODE_AGGAUTH;
    EXPECT_EQ(back.GetOperatingMode(mode), 0);
    EXPECT_EQ(mode, DNLDR_OPERATING_MODE_STANDARD);
    bool flag = false;
    EXPECT_EQ(back.GetDetermineProxy(flag), 0);
    EXPECT_TRUE(flag);
}

TEST(DownloaderArgsMessageTest, TextsCutAtNulOnlyWhereTheMessageSaysSo)
{
    // The explicit length 5 keeps the part after the NUL; built from the literal alone, the string
    // would end at "ab".
    const std::string withNul("ab\0cd", 5);
    long rc = 0;
    CDnldrArgsTlv args(rc, nullptr);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(args.SetConfigXml(withNul), 0);        // whole text
    ASSERT_EQ(args.SetProxyHost(withNul), 0);        // up to the NUL
    ASSERT_EQ(args.SetExternalSSOLogoutUrl(withNul), 0);
    CIpcMessagePtr message = ipctest::serialise(args);
    // The whole text gives 5 bytes and a terminator, length 6. The two cut texts give "ab" and a
    // terminator, length 3.
    EXPECT_EQ(PayloadHex(*message), "00 01 00 06 61 62 00 63 64 00 "
                                    "00 13 00 03 61 62 00 "
                                    "00 21 00 03 61 62 00");
}

TEST(DownloaderArgsMessageTest, AbsentValuesAndOversizeText)
{
    long rc = 0;
    CDnldrArgsTlv args(rc, nullptr);
    ASSERT_EQ(rc, 0);
    // Starts as true to show that the getter stores false even when it reports a missing
    // attribute, so a caller that ignores the status reads "off".
    bool determine = true;
    EXPECT_EQ(args.GetDetermineProxy(determine), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_FALSE(determine);
    bool smartcard = true;
    EXPECT_EQ(args.GetUsingSmartcard(smartcard), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_FALSE(smartcard);
    std::string text;
    EXPECT_EQ(args.GetSessionToken(text), TLV_ERROR_NO_ATTRIBUTE);
    // With its NUL the text takes 65536 bytes, one more than the 16-bit length field can express.
    // The setter refuses it and adds nothing, as the count below confirms.
    EXPECT_EQ(args.SetConfigXml(std::string(65535, 'x')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(args.GetAttributeCount(), 0u);
}

TEST(DownloaderArgsMessageTest, CertificateRecordsRoundTrip)
{
    long rc = 0;
    CDnldrArgsTlv args(rc, nullptr);
    ASSERT_EQ(rc, 0);
    EXPECT_FALSE(args.HasCertificateInfo());
    // A record without any field is refused instead of being stored as an empty attribute, so
    // HasCertificateInfo keeps meaning that there is something to read.
    CCertificateInfoTlv empty;
    EXPECT_EQ(args.SetCertificateInfo(empty), CERTIFICATEINFO_ERROR_NO_DATA);
    EXPECT_FALSE(args.HasCertificateInfo());

    CCertificateInfoTlv info;
    ASSERT_EQ(info.SetThumbprint("AB12"), 0);
    ASSERT_EQ(args.SetCertificateInfo(info), 0);
    EXPECT_TRUE(args.HasCertificateInfo());
    // The two certificate records are separate attributes: setting one must not make the other
    // appear, here or after parsing.
    EXPECT_FALSE(args.HasAggAuthCertificateInfo());
    CIpcMessagePtr message = ipctest::serialise(args);
    // The record is an attribute list nested in one value: outer type 0x1e with length 8, then
    // inner type 1 with length 4 and the thumbprint. Unlike the texts of the message itself, the
    // thumbprint has no terminating NUL.
    EXPECT_EQ(PayloadHex(*message), "00 1e 00 08 00 01 00 04 41 42 31 32");

    CDnldrArgsTlv back(rc, *message, nullptr);
    ASSERT_EQ(rc, 0);
    CCertificateInfoTlv read;
    ASSERT_EQ(back.GetCertificateInfo(read), 0);
    std::string thumb;
    EXPECT_EQ(read.GetThumbprint(thumb), 0);
    EXPECT_EQ(thumb, "AB12");
    EXPECT_EQ(back.GetAggAuthCertificateInfo(read), TLV_ERROR_NO_ATTRIBUTE);
}

// The library's form: every value protected, a one-character password among them.
TEST(DownloaderArgsMessageTest, ProtectedValuesNeverPlainOnTheWire)
{
    FakeDataCrypt::Reset();
    long rc = 0;
    // Passing a factory instead of null is what turns protection on; the setters are then called
    // in the same way as for a plain message.
    CDnldrArgsTlv args(rc, &FakeDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(args.IsProtected());
    ASSERT_EQ(args.SetSessionToken("sessiontoken"), 0);
    ASSERT_EQ(args.SetProxyPassword("p"), 0);
    CIpcMessagePtr message = ipctest::serialise(args);
    // Takes the whole frame, header included, with an explicit length, because the bytes contain
    // NULs that would otherwise end the string early.
    const std::string wire(reinterpret_cast<const char*>(message->getBytes()), message->getTotalLength());
    EXPECT_EQ(wire.find("sessiontoken"), std::string::npos);
    // "ENC" + ('p' ^ 0x5A) + (NUL ^ 0x5A): the two plain bytes behind the protection.
    EXPECT_NE(PayloadHex(*message).find("00 19 00 05 45 4e 43 2a 5a"), std::string::npos);

    // The reader gets the same factory as the writer, since it has to undo the protection when the
    // getters are called.
    CDnldrArgsTlv back(rc, *message, &FakeDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    std::string text;
    EXPECT_EQ(back.GetProxyPassword(text), 0);
    EXPECT_EQ(text, "p");
    EXPECT_EQ(back.GetSessionToken(text), 0);
    EXPECT_EQ(text, "sessiontoken");
}

class DownloaderArgsProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(m_manager, nullptr, 0, false), 0);
        unsigned int keyRef = 0;
        ASSERT_EQ(m_manager->GenerateSymmetricKey(keyRef), 0);
    }
    void TearDown() override
    {
        // TearDown runs even when an assertion in SetUp failed, and the pointer may still be null
        // then. Otherwise it gives back the reference taken there.
        if (m_manager != nullptr) m_manager->releaseInstance();
    }
    CSingletonObfuscationMgr* m_manager = nullptr;
};

TEST_F(DownloaderArgsProxyTest, ProxySettingsInOrderCredentialsOnlyProtected)
{
    ProxyIfc proxy(PROXY_TYPE_NTLM, false);
    proxy.m_host = "proxy.example";
    proxy.m_port = "3128";
    proxy.m_realm = "corp";
    ASSERT_EQ(proxy.setProxyUser("alice"), 0);
    ASSERT_EQ(proxy.setProxyPswd("s3cret"), 0);
    ASSERT_EQ(proxy.setProxyAuthority("CORP"), 0);

    long rc = 0;
    CDnldrArgsTlv protectedArgs(rc, CDnldrArgsTlv::defaultFactory());
    ASSERT_EQ(rc, 0);
    // Copies the proxy's settings and credentials into the message. With host, port, realm, user,
    // password and authority set, the eight attributes 19 to 26 result, in ascending order.
    ASSERT_EQ(proxy.transferToDnldrArgsTlv(protectedArgs), 0);
    CIpcMessagePtr message = ipctest::serialise(protectedArgs);
    EXPECT_EQ(ipctest::attributeTypes(*message), (std::vector<unsigned short>{19, 20, 21, 22, 23, 24, 25, 26}));
    const std::string wire(reinterpret_cast<const char*>(message->getBytes()), message->getTotalLength());
    // The user name is searched for as well as the password: neither may be readable in the frame.
    EXPECT_EQ(wire.find("s3cret"), std::string::npos);
    EXPECT_EQ(wire.find("alice"), std::string::npos);

    CDnldrArgsTlv back(rc, *message, CDnldrArgsTlv::defaultFactory());
    ASSERT_EQ(rc, 0);
    std::string text;
    // Reading the password back shows that it was sent in protected form, and not merely left out,
    // which the searches above could not tell.
    EXPECT_EQ(back.GetProxyPassword(text), 0);
    EXPECT_EQ(text, "s3cret");
    unsigned short type = 0;
    EXPECT_EQ(back.GetProxyType(type), 0);
    EXPECT_EQ(type, PROXY_TYPE_NTLM);

    // A plain message gets the settings but refuses the credentials.
    CDnldrArgsTlv plainArgs(rc, nullptr);
    ASSERT_EQ(rc, 0);
    // The transfer as a whole reports an error, so a caller with credentials cannot take a plain
    // message for a complete one.
    EXPECT_EQ(proxy.transferToDnldrArgsTlv(plainArgs), TLV_ERROR_BAD_PARAMETER);
    // The status alone is not enough: the refused credentials must not remain in the message,
    // which could still be serialised.
    EXPECT_FALSE(plainArgs.HasAttribute(CDnldrArgsTlv::ATTR_PROXY_PASSWORD));
    EXPECT_FALSE(plainArgs.HasAttribute(CDnldrArgsTlv::ATTR_PROXY_USER));

    // Without a realm the type stays out; without credentials a plain message is fine.
    ProxyIfc bare(PROXY_TYPE_BASIC, false);
    bare.m_host = "p";
    CDnldrArgsTlv bareArgs(rc, nullptr);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(bare.transferToDnldrArgsTlv(bareArgs), 0);
    CIpcMessagePtr bareMessage = ipctest::serialise(bareArgs);
    // With just the host set, types 19 and 23 are written. Types 20 to 22 and 24 to 26 are left
    // out, not sent as empty values.
    EXPECT_EQ(ipctest::attributeTypes(*bareMessage), (std::vector<unsigned short>{19, 23}));
}

}  // namespace
