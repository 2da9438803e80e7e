// SCEP messages (ids 27 and 31): identity checks, the attributes of each exchange in
// order, protected values (the SCEP message never carries a value in clear), and the host
// notice as the agent reads it.
#include "FakeDataCrypt.h"
#include "IpcTestUtil.h"

#include "ipc/CIpcMessage.h"
#include "ipc/NotifyAgentTlv.h"
#include "ipc/SCEPTlv.h"
#include "ipc/TlvStatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds messages with the typed setters, serialises them and reads them back through a second
// object, as the receiving side would. Constructors report through the rc argument, so each test
// checks it before it uses the object. SCEP objects get a protector from the FakeDataCrypt
// factory, while the host notice takes none. Opening a message as a bare CIPCTLV with a null
// factory shows the bytes as they travel.
TEST(SCEPMessagesTest, OnlyItsOwnIdsAndTypes)
{
    long rc = 0;
    SCEPTlv wrong(rc, IPC_MESSAGE_ID_DOWNLOADER_ARGS, &FakeDataCrypt::Create);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    NotifyAgentTlv wrongNotice(rc, IPC_MESSAGE_ID_SCEP);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);

    // The id is right and the type is wrong, so the refusal below must come from the type check.
    // The base class is used because it lets the caller choose the type.
    CIPCTLV other(rc, IPC_MESSAGE_ID_SCEP, IPC_MESSAGE_TYPE_MANAGEMENT_ROLE, &FakeDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    CIpcMessagePtr typeEleven = ipctest::serialise(other);
    SCEPTlv read(rc, *typeEleven, IPC_MESSAGE_ID_SCEP, &FakeDataCrypt::Create);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

TEST(SCEPMessagesTest, ExpiryReplyAttributesInOrderAndProtected)
{
    long rc = 0;
    SCEPTlv reply(rc, IPC_MESSAGE_ID_SCEP, &FakeDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(reply.SetMessageType(SCEPTlv::SCEP_TLV_TYPE_CERT_INFO), 0);
    ASSERT_EQ(reply.SetCertExpiry(42), 0);
    ASSERT_EQ(reply.SetMessageStatus(0), 0);
    CIpcMessagePtr message = ipctest::serialise(reply);
    // The attributes stand in the order of the setter calls, not sorted by number: message type 1,
    // expiry 12, status 2.
    EXPECT_EQ(ipctest::attributeTypes(*message), (std::vector<unsigned short>{1, 12, 2}));

    // On the wire every value is the protector's form, not the plain one.
    long plainRc = 0;
    CIPCTLV plain(plainRc, *message, nullptr);
    unsigned short type = 0;
    unsigned short length = 0;
    const unsigned char* value = nullptr;
    // Indexes start at 0, so 1 is the expiry, the second attribute set.
    ASSERT_EQ(plain.GetAttribute(1, type, length, &value), 0);
    // The length of 11 is the three marker bytes checked below plus eight bytes for the number.
    ASSERT_EQ(length, 8u + 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), 3), "ENC");

    SCEPTlv read(rc, *message, IPC_MESSAGE_ID_SCEP, &FakeDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    // The three outputs start at values other than the expected ones, so a getter that reports
    // success without writing would be caught.
    SCEPTlv::SCEP_TLV_TYPE kind = SCEPTlv::SCEP_TLV_TYPE_NONE;
    long days = 0;
    long status = -1;
    EXPECT_EQ(read.GetMessageType(kind), 0);
    EXPECT_EQ(kind, SCEPTlv::SCEP_TLV_TYPE_CERT_INFO);
    EXPECT_EQ(read.GetCertExpiry(days), 0);
    EXPECT_EQ(days, 42);
    EXPECT_EQ(read.GetMessageStatus(status), 0);
    EXPECT_EQ(status, 0);
}

TEST(SCEPMessagesTest, EveryAttributeRoundTrips)
{
    long rc = 0;
    SCEPTlv request(rc, IPC_MESSAGE_ID_SCEP, &FakeDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    // At 300 bytes the value does not fit a one-byte length, which would cut it to 44.
    const std::vector<unsigned char> subject(300, 0x31);
    const std::vector<unsigned char> p12 = {0x30, 0x82, 0x01};
    ASSERT_EQ(request.SetMessageType(SCEPTlv::SCEP_TLV_TYPE_IMPORT_CERT), 0);
    ASSERT_EQ(request.SetInfoRequestType(SCEPTlv::SCEP_INFO_REQUEST_ENROLLMENT_DATA), 0);
    ASSERT_EQ(request.SetProfileName("profile.xml"), 0);
    ASSERT_EQ(request.SetSGHost("vpn.example"), 0);
    ASSERT_EQ(request.SetNotificationID(SCEPTlv::SCEP_NOTIFICATION_FORWARDED), 0);
    ASSERT_EQ(request.SetDistName(subject), 0);
    ASSERT_EQ(request.SetCAPass("challenge"), 0);
    ASSERT_EQ(request.SetP12Data(p12), 0);
    ASSERT_EQ(request.SetP12Password("fresh-password"), 0);
    ASSERT_EQ(request.SetCertThumbprint("AB12"), 0);
    ASSERT_EQ(request.SetCertAccessControl(1), 0);
    // One byte more than the 65535 an unsigned short can hold; a cast length would wrap to 0. The
    // refused call leaves the subject set earlier in place, as the read below confirms.
    EXPECT_EQ(request.SetDistName(std::vector<unsigned char>(65536, 1)), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    CIpcMessagePtr message = ipctest::serialise(request);

    SCEPTlv read(rc, *message, IPC_MESSAGE_ID_SCEP, &FakeDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    SCEPTlv::SCEP_INFO_REQUEST_TYPE info{};
    SCEPTlv::SCEP_NOTIFICATION_TYPE notification{};
    std::string profile, host, thumbprint;
    std::vector<unsigned char> readSubject, readP12;
    // Secrets are read into SecureString rather than std::string, so they are compared through
    // c_str.
    SecureString<std::string> caPass, p12Password;
    int access = 0;
    EXPECT_EQ(read.GetInfoRequestType(info), 0);
    EXPECT_EQ(info, SCEPTlv::SCEP_INFO_REQUEST_ENROLLMENT_DATA);
    EXPECT_EQ(read.GetProfileName(profile), 0);
    EXPECT_EQ(profile, "profile.xml");
    EXPECT_EQ(read.GetSGHost(host), 0);
    EXPECT_EQ(host, "vpn.example");
    EXPECT_EQ(read.GetNotificationID(notification), 0);
    EXPECT_EQ(notification, SCEPTlv::SCEP_NOTIFICATION_FORWARDED);
    EXPECT_EQ(read.GetDistName(readSubject), 0);
    EXPECT_EQ(readSubject, subject);
    EXPECT_EQ(read.GetCAPass(caPass), 0);
    EXPECT_STREQ(caPass.c_str(), "challenge");
    EXPECT_EQ(read.GetP12Data(readP12), 0);
    EXPECT_EQ(readP12, p12);
    EXPECT_EQ(read.GetP12Password(p12Password), 0);
    EXPECT_STREQ(p12Password.c_str(), "fresh-password");
    EXPECT_EQ(read.GetCertThumbprint(thumbprint), 0);
    EXPECT_EQ(thumbprint, "AB12");
    EXPECT_EQ(read.GetCertAccessControl(access), 0);
    EXPECT_EQ(access, 1);
    // The expiry was not set in this message. The getter reports that and leaves its output alone,
    // so a caller's preset value survives.
    long expiry = -5;
    EXPECT_EQ(read.GetCertExpiry(expiry), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(expiry, -5);
}

TEST(SCEPMessagesTest, HostNoticeCarriesTheUrlWithItsNul)
{
    long rc = 0;
    NotifyAgentTlv notice(rc, IPC_MESSAGE_ID_NOTIFY_SCEP_HOST);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(notice.SetSCEPHostUrl("vpn.example1"), 0);
    CIpcMessagePtr message = ipctest::serialise(notice);
    // The comparison covers just the low five bits, so flags in higher bits do not affect it.
    EXPECT_EQ(message->getType() & 0x1F, static_cast<unsigned int>(IPC_MESSAGE_TYPE_AGENT_SETTINGS));
    CIPCTLV plain(rc, *message, nullptr);
    unsigned short type = 0;
    unsigned short length = 0;
    const unsigned char* value = nullptr;
    ASSERT_EQ(plain.GetAttribute(0, type, length, &value), 0);
    EXPECT_EQ(type, 2u);
    // "vpn.example1" has 12 characters, and the terminating NUL is sent as the thirteenth byte.
    EXPECT_EQ(length, 13u);
    NotifyAgentTlv read(rc, *message, IPC_MESSAGE_ID_NOTIFY_SCEP_HOST);
    ASSERT_EQ(rc, 0);
    std::string url;
    EXPECT_EQ(read.GetSCEPHostUrl(url), 0);
    // The getter drops the NUL again; with it still inside, the string would have 13 characters
    // and the comparison would fail.
    EXPECT_EQ(url, "vpn.example1");
}

}  // namespace
