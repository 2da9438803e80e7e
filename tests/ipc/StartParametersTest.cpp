// The start-parameters message: its wire form as the hand-over builds it (attribute order,
// encodings, the encrypted-or-plain rule, IPsec-only attributes, the invoked-by number), the
// wiping of the cookie, the record's clearing, and the accessors' edge cases.
#include "IpcTestUtil.h"

#include "crypt/CSingletonObfuscationMgr.h"
#include "ipc/AgentIfc.h"
#include "ipc/CCertificateInfoTlv.h"
#include "ipc/CStartParameters.h"
#include "ipc/TlvStatus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Attribute bytes written independently of the attribute layer: big-endian type and length.
Bytes spValue(unsigned short type, const Bytes& value)
{
    // Type and length take two bytes each, high byte first, so type 13 with a 9-byte value starts
    // 00 0D 00 09. The casts keep just the low 8 bits, so a value has to stay within 65535 bytes
    // for its length to come out right.
    Bytes out{static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type),
              static_cast<unsigned char>(value.size() >> 8), static_cast<unsigned char>(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
// Text travels with its closing NUL, and the NUL counts in the length: spText(22, "host") gives 00
// 16 00 05 68 6F 73 74 00. An empty string is therefore still a value of one byte.
Bytes spText(unsigned short type, const std::string& text)
{
    Bytes value(text.begin(), text.end());
    value.push_back(0);
    return spValue(type, value);
}
// The top bit of the type marks the short form, in which the two bytes after the type are the
// value itself and no length is sent: spInline(24, 1) gives 80 18 00 01.
Bytes spInline(unsigned short type, unsigned short value)
{
    return {static_cast<unsigned char>(0x80 | (type >> 8)), static_cast<unsigned char>(type),
            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}
// memcpy takes the value in the machine's own byte order, unlike the big-endian type and length
// around it. On a little-endian host 5 becomes 05 00 00 00.
Bytes spU32(unsigned short type, uint32_t value)
{
    Bytes bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return spValue(type, bytes);
}
// Parts keep the order they are given in, and an empty part adds nothing. The case tables rely on
// that: they put {} where an attribute is expected to be missing.
Bytes spJoin(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The body of the message that BuildStartParameters makes of p.
Bytes spBody(const AgentIfc::START_PARAMS& p, long& rc)
{
    // Failures come back in rc together with an empty body. A message that cannot be serialised
    // also gives an empty body but leaves rc at 0, and then shows up as a mismatch against the
    // expected bytes.
    rc = 0;
    CStartParameters message(rc);
    if (rc != 0) return {};
    // p is const here, yet the hand-over overwrites its sgCookie with zeros. One record therefore
    // cannot be built twice with the same cookie; the tests fill a fresh record for each build.
    rc = AgentIfc::BuildStartParameters(p, message);
    if (rc != 0) return {};
    CIpcMessagePtr wire = ipctest::serialise(message);
    if (!wire) return {};
    EXPECT_EQ(wire->getId(), IPC_MESSAGE_ID_START_PARAMETERS);
    EXPECT_EQ(wire->getType(), IPC_MESSAGE_TYPE_TUNNEL_START);
    EXPECT_EQ(wire->getResponseCookie(), ~uint64_t{0});
    return Bytes(wire->getPayload(), wire->getPayload() + wire->getPayloadLength());
}

// The tail every message ends with: gateway, cookie, invoked-by, pid, desktop, ..., name.
Bytes spTail(const std::string& cookie, const std::string& invokedBy, uint32_t number, const Bytes& certificates,
             const std::string& friendlyName)
{
    // The type numbers follow no numeric order, so the sequence written here is itself part of
    // what is tested. The certificates slot sits between desktop and name and may be empty, while
    // the friendly name is present even when empty. The pid is that of the test process, because
    // the message is built in the same process.
    return spJoin({spText(1, "https://vpn.example.test/"), spText(7, "192.0.2.1"), spText(34, "192.0.2.2"),
                   spText(2, cookie), spText(15, invokedBy), spU32(12, number),
                   spU32(3, static_cast<uint32_t>(::getpid())), spText(6, "DISPLAY"), certificates,
                   spText(37, friendlyName)});
}

// These values are the ones spTail and its callers spell out again as expected bytes, so both
// places have to change together. The code "tc" is what makes the tests expect the number 5.
void spFillGateway(AgentIfc::START_PARAMS& p)
{
    p.sgUrl = "https://vpn.example.test/";
    p.primarySGIPAddr = "192.0.2.1";
    p.secondarySGIPAddr = "192.0.2.2";
    // This cookie is 13 characters long, which is where the 13 zeros in the wiping checks come
    // from.
    p.sgCookie = "webvpn=ABCDEF";
    p.invokedByCode = "tc";
}

TEST(StartParametersTest, FullRecordGoesOutInTheAgentsOrder)
{
    const unsigned char encryptedUser[] = {0xE1, 0xE2, 0xE3, 0xE4, 0xE5};
    CCertificateInfoTlv certificate;
    ASSERT_EQ(certificate.SetThumbprint("AB12"), 0);
    std::vector<unsigned char> certificateBody;
    // The serialised certificate becomes the value of attribute 35 as it stands, nested inside the
    // message and without an added NUL.
    ASSERT_EQ(certificate.Serialize(certificateBody), 0);

    AgentIfc::START_PARAMS p;
    // Clearing first gives the lengths, pointers and enums known values, so the attributes in the
    // body come just from what the test sets afterwards.
    AgentIfc::ClearStartParams(p);
    p.profileName = "corp.xml";
    p.vpnType = PROTOCOL_TYPE_SSL;
    spFillGateway(p);
    // Set on purpose although the protocol is SSL: attribute 19 is missing from the expected
    // bytes, so a hand-over that let the identity through would fail the comparison.
    p.ikeIdentity = "ignored for SSL";
    p.cfgModules = "vpngina";
    p.cfgServerCertTp = "SHA1:00FF";
    p.proxyString = "PROXY p:8080";
    p.proxyHost = "p";
    p.proxyPort = "8080";
    p.proxyRealm = "realm";
    p.proxyType = 1;
    p.proxyMessage = "hello";
    p.proxyUser = "u";  // the encrypted form below goes instead
    // The record stores a pointer and not the bytes, so the local arrays have to stay alive until
    // spBody has built the message.
    p.enProxyUser = encryptedUser;
    p.enProxyUserLength = sizeof encryptedUser;
    const unsigned char encryptedPswd[] = {0xF1, 0xF2};
    const unsigned char encryptedAuthority[] = {0xD1};
    p.enProxyPswd = encryptedPswd;
    p.enProxyPswdLength = sizeof encryptedPswd;
    p.enProxyAuthority = encryptedAuthority;
    p.enProxyAuthorityLength = sizeof encryptedAuthority;
    ASSERT_EQ(p.certificateInfo.Assign(certificate), 0);
    p.sgFriendlyHostName = "Corporate VPN";

    long rc = 0;
    const Bytes body = spBody(p, rc);
    ASSERT_EQ(rc, 0);
    // The whole body is compared at once, so a missing, extra or moved attribute fails the test.
    // The types run 13, 17, 9, 11, 21 and so on, which rules out sorting by number. The plain user
    // "u" appears nowhere, since its encrypted form went out as type 30.
    const Bytes expected = spJoin({
        spText(13, "corp.xml"), spInline(17, 1), spText(9, "vpngina"), spText(11, "SHA1:00FF"),
        spText(21, "PROXY p:8080"), spText(22, "p"), spText(23, "8080"), spText(25, "realm"), spInline(24, 1),
        spText(26, "hello"), spValue(30, Bytes(std::begin(encryptedUser), std::end(encryptedUser))),
        spValue(31, Bytes(std::begin(encryptedPswd), std::end(encryptedPswd))),
        spValue(32, Bytes(std::begin(encryptedAuthority), std::end(encryptedAuthority))),
        spTail("webvpn=ABCDEF", "tc", 5, spValue(35, certificateBody), "Corporate VPN"),
    });
    EXPECT_EQ(ipctest::toHex(body), ipctest::toHex(expected));
    // Handed over: the record's cookie keeps its length and holds only zeros.
    EXPECT_EQ(p.sgCookie, std::string(13, '\0'));
}

TEST(StartParametersTest, EmptyOptionalFieldsAreLeftOutAndEmptyNamesTravelAsANul)
{
    AgentIfc::START_PARAMS p;
    AgentIfc::ClearStartParams(p);
    p.vpnType = PROTOCOL_TYPE_SSL;
    spFillGateway(p);
    long rc = 0;
    const Bytes body = spBody(p, rc);
    ASSERT_EQ(rc, 0);
    // The profile name (13) and the friendly name (37) are sent even when empty, each as a lone
    // NUL, for example 00 0D 00 01 00. The proxy type goes out as an inline 0. The other empty
    // texts and the empty certificate leave no trace.
    EXPECT_EQ(ipctest::toHex(body),
              ipctest::toHex(spJoin({spText(13, ""), spInline(17, 1), spInline(24, 0),
                                     spTail("webvpn=ABCDEF", "tc", 5, {}, "")})));
}

TEST(StartParametersTest, IkeIdentityAndMethodTravelOnlyForIpsec)
{
    // The three cases separate two rules. SSL drops both attributes even with an identity set,
    // while IPsec drops just an empty identity and still sends the method.
    const struct
    {
        ConnectProtocolType type;
        std::string identity;
        Bytes between;  // what comes between the proxy type and the gateway URL
    } cases[] = {
        {PROTOCOL_TYPE_SSL, "id@example", {}},
        {PROTOCOL_TYPE_IPSEC, "", spInline(18, USER_AUTH_METHOD_EAP_MD5)},
        {PROTOCOL_TYPE_IPSEC, "id@example", spJoin({spText(19, "id@example"), spInline(18, USER_AUTH_METHOD_EAP_MD5)})},
    };
    for (const auto& c : cases) {
        AgentIfc::START_PARAMS p;
        AgentIfc::ClearStartParams(p);
        p.profileName = "x";
        p.vpnType = c.type;
        p.ikeIdentity = c.identity;
        // The method is set in every case, so its absence for SSL can come only from the protocol
        // and not from an unset field.
        p.authMethod = USER_AUTH_METHOD_EAP_MD5;
        spFillGateway(p);
        long rc = 0;
        const Bytes body = spBody(p, rc);
        ASSERT_EQ(rc, 0);
        const Bytes expected = spJoin({spText(13, "x"), spInline(17, static_cast<unsigned short>(c.type)),
                                       spInline(24, 0), c.between, spTail("webvpn=ABCDEF", "tc", 5, {}, "")});
        EXPECT_EQ(ipctest::toHex(body), ipctest::toHex(expected)) << c.type << " '" << c.identity << "'";
    }
}

TEST(StartParametersTest, EncryptedCredentialReplacesThePlainOne)
{
    const unsigned char cipher[] = {1, 2, 3, 4, 5};
    // The first case has both forms, and just the 5 cipher bytes may go out, as type 30. The
    // second has neither, and then no user attribute is sent at all. A plain value on its own
    // needs protection keys and has its own test at the end.
    const struct
    {
        unsigned short length;
        std::string plain;
        Bytes sent;
    } cases[] = {
        {5, "u", spValue(30, Bytes(std::begin(cipher), std::end(cipher)))},
        {0, "", {}},
    };
    for (const auto& c : cases) {
        AgentIfc::START_PARAMS p;
        AgentIfc::ClearStartParams(p);
        p.vpnType = PROTOCOL_TYPE_SSL;
        spFillGateway(p);
        p.proxyUser = c.plain;
        // A length of zero is paired with a null pointer, the same state that ClearStartParams
        // leaves behind.
        p.enProxyUser = c.length ? cipher : nullptr;
        p.enProxyUserLength = c.length;
        long rc = 0;
        const Bytes body = spBody(p, rc);
        ASSERT_EQ(rc, 0);
        const Bytes expected = spJoin({spText(13, ""), spInline(17, 1), spInline(24, 0), c.sent,
                                       spTail("webvpn=ABCDEF", "tc", 5, {}, "")});
        EXPECT_EQ(ipctest::toHex(body), ipctest::toHex(expected)) << c.length << " '" << c.plain << "'";
    }
}

TEST(StartParametersTest, InvokedByNumberComesFromAnExactTwoLetterCode)
{
    // The match is on the whole code and on its case: "gc" gives 4, while "GC", "gcx" and "g" give
    // 0. An unknown code is no error; its text is sent unchanged along with the number 0.
    const struct
    {
        const char* code;
        unsigned int number;
    } cases[] = {{"ie", 1}, {"ff", 2}, {"sa", 3}, {"gc", 4}, {"tc", 5}, {"vg", 6},
                 {"mc", 0}, {"GC", 0}, {"gcx", 0}, {"g", 0},  {"", 0}};
    for (const auto& c : cases) {
        long rc = 0;
        CStartParameters message(rc);
        ASSERT_EQ(rc, 0);
        // This one setter adds two attributes, the text as type 15 and the number as type 12.
        // Nothing else is set, so the two make up the whole body.
        ASSERT_EQ(message.SetInvokedByCode(c.code), 0);
        CIpcMessagePtr wire = ipctest::serialise(message);
        ASSERT_TRUE(wire);
        const Bytes body(wire->getPayload(), wire->getPayload() + wire->getPayloadLength());
        EXPECT_EQ(ipctest::toHex(body), ipctest::toHex(spJoin({spText(15, c.code), spU32(12, c.number)}))) << c.code;
    }
}

// A certificate record too large for one attribute fails the hand-over after the cookie was
// added; the cookie is wiped all the same.
TEST(StartParametersTest, OversizedCertificateFailsAndTheCookieIsStillWiped)
{
    AgentIfc::START_PARAMS p;
    AgentIfc::ClearStartParams(p);
    p.vpnType = PROTOCOL_TYPE_SSL;
    spFillGateway(p);
    // Each 40000-byte value is accepted by its setter, but the two together go past the 65535
    // bytes an attribute length can express. The error therefore appears only when the record is
    // added to the message.
    ASSERT_EQ(p.certificateInfo.SetCertPKCS7(std::vector<unsigned char>(40000, 0x30)), 0);
    ASSERT_EQ(p.certificateInfo.SetCertBase64(std::string(40000, 'M')), 0);
    long rc = 0;
    CStartParameters message(rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(AgentIfc::BuildStartParameters(p, message), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    // The wipe happens on the failing path too, so a caller who wants to try again has to set the
    // cookie anew.
    EXPECT_EQ(p.sgCookie, std::string(13, '\0'));
}

TEST(StartParametersTest, ClearingKeepsOnlyTheFriendlyHostName)
{
    const unsigned char cipher[] = {9};
    AgentIfc::START_PARAMS p;
    p.profileName = "x";
    p.vpnType = PROTOCOL_TYPE_IPSEC;
    spFillGateway(p);
    p.ikeIdentity = "id";
    p.authMethod = USER_AUTH_METHOD_EAP_GTC;
    p.cfgModules = p.cfgServerCertTp = p.proxyString = p.proxyHost = p.proxyPort = "v";
    p.proxyRealm = p.proxyMessage = p.proxyUser = p.proxyPswd = p.proxyAuthority = "v";
    p.proxyType = 3;
    // The three pointers share one local array, which the record does not own. Clearing may drop
    // the pointers but must not free them.
    p.enProxyUser = p.enProxyPswd = p.enProxyAuthority = cipher;
    p.enProxyUserLength = p.enProxyPswdLength = p.enProxyAuthorityLength = 1;
    ASSERT_EQ(p.certificateInfo.SetThumbprint("AA"), 0);
    ASSERT_EQ(p.aggAuthCertificateInfo.SetThumbprint("BB"), 0);
    p.sgFriendlyHostName = "Friendly";

    AgentIfc::ClearStartParams(p);
    // The list is kept by hand, so a new text field in the record needs an entry here. Clearing
    // leaves the cookie empty, whereas the hand-over leaves it at its old length and filled with
    // zeros.
    for (const std::string* text : {&p.profileName, &p.sgUrl, &p.primarySGIPAddr, &p.secondarySGIPAddr,
                                    &p.invokedByCode, &p.ikeIdentity, &p.sgCookie, &p.cfgModules,
                                    &p.cfgServerCertTp, &p.proxyString, &p.proxyHost, &p.proxyPort, &p.proxyRealm,
                                    &p.proxyMessage, &p.proxyUser, &p.proxyPswd, &p.proxyAuthority}) {
        EXPECT_TRUE(text->empty());
    }
    // Since clearing resets the protocol, the tests that build from a cleared record set vpnType
    // again afterwards.
    EXPECT_EQ(p.vpnType, PROTOCOL_TYPE_UNKNOWN);
    EXPECT_EQ(static_cast<uint32_t>(p.authMethod), 0u);
    EXPECT_EQ(p.proxyType, 0);
    EXPECT_EQ(p.enProxyUser, nullptr);
    EXPECT_EQ(p.enProxyPswd, nullptr);
    EXPECT_EQ(p.enProxyAuthority, nullptr);
    // Each length was 1 before, so a single one left behind already makes the sum differ from 0.
    EXPECT_EQ(p.enProxyUserLength + p.enProxyPswdLength + p.enProxyAuthorityLength, 0);
    std::vector<unsigned char> body;
    // An empty certificate record refuses to serialise, and the test uses that refusal as proof
    // that nothing was left in it.
    EXPECT_EQ(p.certificateInfo.Serialize(body), CERTIFICATEINFO_ERROR_NO_DATA);
    EXPECT_EQ(p.aggAuthCertificateInfo.Serialize(body), CERTIFICATEINFO_ERROR_NO_DATA);
    EXPECT_EQ(p.sgFriendlyHostName, "Friendly");
}

TEST(StartParametersTest, SetterLimits)
{
    long rc = 0;
    CStartParameters message(rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(message.SetSGURL(nullptr), TLV_ERROR_BAD_PARAMETER);
    // 65535 characters plus the NUL need 65536 bytes, one more than a 16-bit length can hold.
    EXPECT_EQ(message.SetSGURL(std::string(65535, 'a').c_str()), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    // An empty module list counts as success but adds no attribute, as the body comparison below
    // shows.
    EXPECT_EQ(message.SetCfgModules(""), 0);
    EXPECT_EQ(message.SetProxyEnUser(3, nullptr), TLV_ERROR_BAD_PARAMETER);
    // Proxy strings stop at their first NUL.
    EXPECT_EQ(message.SetProxyHost(std::string("host\0rest", 9)), 0);
    CIpcMessagePtr wire = ipctest::serialise(message);
    ASSERT_TRUE(wire);
    const Bytes body(wire->getPayload(), wire->getPayload() + wire->getPayloadLength());
    // Just the host is in the body, so the refused setters above added nothing. The 9-byte host
    // string was cut at its inner NUL and went out as "host" with a closing NUL, 5 bytes in all.
    EXPECT_EQ(ipctest::toHex(body), ipctest::toHex(spText(22, "host")));

    CStartParameters longest(rc);
    ASSERT_EQ(rc, 0);
    // 65534 characters plus the NUL make exactly 65535 bytes, the longest text that fits.
    EXPECT_EQ(longest.SetSGURL(std::string(65534, 'a').c_str()), 0);
}

TEST(StartParametersTest, ReadBackThroughTheGetters)
{
    const unsigned char cipher[] = {7, 8, 9};
    CCertificateInfoTlv certificate;
    ASSERT_EQ(certificate.SetThumbprint("AB12"), 0);
    long rc = 0;
    CStartParameters message(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(message.SetProfileName("corp.xml"), 0);
    ASSERT_EQ(message.SetVpnType(PROTOCOL_TYPE_IPSEC), 0);
    ASSERT_EQ(message.SetAuthMethod(USER_AUTH_METHOD_IKE_RSA), 0);
    ASSERT_EQ(message.SetCfgModules("0123456789"), 0);
    ASSERT_EQ(message.SetProxyPort("3128"), 0);
    ASSERT_EQ(message.SetProxyType(2), 0);
    ASSERT_EQ(message.SetWaitForGUI(true), 0);
    ASSERT_EQ(message.SetProxyEnPswd(sizeof cipher, cipher), 0);
    ASSERT_EQ(message.SetInitiatorPID(4242), 0);
    ASSERT_EQ(message.SetInvokedByCode("gc"), 0);
    ASSERT_EQ(message.SetAggAuthCertificateInfo(certificate), 0);
    // Going through the wire makes the getters below work on parsed bytes and not on what the
    // setters left in the first object.
    CIpcMessagePtr wire = ipctest::serialise(message);
    ASSERT_TRUE(wire);

    CStartParameters read(rc, *wire);
    ASSERT_EQ(rc, 0);
    std::string text;
    EXPECT_EQ(read.GetProfileName(text), 0);
    EXPECT_EQ(text, "corp.xml");
    EXPECT_EQ(read.GetProxyPort(text), 0);
    EXPECT_EQ(text, "3128");
    EXPECT_EQ(read.GetInvokedByCode(text), 0);
    EXPECT_EQ(text, "gc");
    // text still holds "gc" from the getter before, so this also shows that a missing text
    // attribute empties the output.
    EXPECT_EQ(read.GetProxyHost(text), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_TRUE(text.empty());
    ConnectProtocolType type = PROTOCOL_TYPE_UNKNOWN;
    EXPECT_EQ(read.GetVpnType(type), 0);
    EXPECT_EQ(type, PROTOCOL_TYPE_IPSEC);
    // The starting value differs from the expected one, so a getter that returns 0 without writing
    // would be caught.
    USER_AUTH_METHOD method = USER_AUTH_METHOD_EAP_GTC;
    EXPECT_EQ(read.GetAuthMethod(method), 0);
    EXPECT_EQ(method, USER_AUTH_METHOD_IKE_RSA);
    unsigned short proxyType = 0;
    EXPECT_EQ(read.GetProxyType(proxyType), 0);
    EXPECT_EQ(proxyType, 2);
    bool flag = false;
    EXPECT_EQ(read.GetWaitForGUI(flag), 0);
    EXPECT_TRUE(flag);
    EXPECT_EQ(read.GetUsingSmartcard(flag), TLV_ERROR_NO_ATTRIBUTE);
    int pid = 0;
    EXPECT_EQ(read.GetInitiatorPID(pid), 0);
    EXPECT_EQ(pid, 4242);
    unsigned char buffer[8] = {};
    // The length works both ways: the buffer's capacity goes in and the number of bytes stored,
    // here 3, comes out.
    unsigned short length = sizeof buffer;
    EXPECT_EQ(read.GetProxyEnPswd(length, buffer), 0);
    EXPECT_EQ(Bytes(buffer, buffer + length), Bytes(std::begin(cipher), std::end(cipher)));
    CCertificateInfoTlv readCertificate;
    EXPECT_EQ(read.GetAggAuthCertificateInfo(readCertificate), 0);
    EXPECT_EQ(readCertificate.GetThumbprint(text), 0);
    EXPECT_EQ(text, "AB12");
    // The two certificate records are separate attributes, so setting the aggregate one does not
    // make the other readable.
    EXPECT_EQ(read.GetCertificateInfo(readCertificate), TLV_ERROR_NO_ATTRIBUTE);

    // A buffer too short: the needed length comes back and the buffer's last byte is 0.
    char modules[4] = {'x', 'x', 'x', 'x'};
    unsigned int capacity = sizeof modules;
    EXPECT_EQ(read.GetCfgModules(modules, capacity), TLV_ERROR_INSUFFICIENT_BUFFER);
    // Ten characters plus the NUL make 11. The same count comes back on failure and on success, so
    // a caller can use it to size a second attempt.
    EXPECT_EQ(capacity, 11u);
    EXPECT_EQ(modules[3], '\0');
    char whole[16];
    capacity = sizeof whole;
    EXPECT_EQ(read.GetCfgModules(whole, capacity), 0);
    EXPECT_EQ(capacity, 11u);
    EXPECT_STREQ(whole, "0123456789");
}

TEST(StartParametersTest, ReadingRefusesAnotherMessage)
{
    CIpcMessagePtr other = ipctest::agentMessage(IPC_MESSAGE_ID_START_PARAMETERS_ACK, 0x01, {});
    ASSERT_TRUE(other);
    long rc = 0;
    // A constructor cannot return a code, so the refusal arrives through rc, and callers have to
    // check it before using the object.
    CStartParameters read(rc, *other);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

}  // namespace

namespace {

// A plain credential never crosses the link as it is: it goes out encrypted with the
// process's keys, and without them the hand-over fails instead.
TEST(StartParametersTest, PlainCredentialGoesOutEncryptedOrNotAtAll)
{
    const std::string password = "Plain-Pw-93";
    // Each call fills a new record, because the hand-over wipes the cookie of the record it is
    // given.
    auto build = [&](long& rc) {
        AgentIfc::START_PARAMS p;
        AgentIfc::ClearStartParams(p);
        p.vpnType = PROTOCOL_TYPE_SSL;
        spFillGateway(p);
        p.proxyPswd = password;
        return spBody(p, rc);
    };
    // This build has to run before the manager below exists, since with a key in place it would
    // succeed and the refusal would go untested.
    long rc = 0;
    (void)build(rc);
    EXPECT_NE(rc, 0) << "no protection keys: refused, not sent in clear";

    CSingletonObfuscationMgr* manager = nullptr;
    ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(manager, nullptr, 0, false), 0);
    unsigned int keyRef = 0;
    // The second build needs a key to encrypt with. The reference returned here is not passed on,
    // so the hand-over finds the key by itself.
    ASSERT_EQ(manager->GenerateSymmetricKey(keyRef), 0);
    rc = 0;
    const Bytes body = build(rc);
    ASSERT_EQ(rc, 0);
    const std::string text(body.begin(), body.end());
    // The first search looks for the bare characters anywhere in the body, the second for a
    // complete plain-text attribute of type 28.
    EXPECT_EQ(text.find(password), std::string::npos);
    const Bytes plainAttribute = spText(28, password);
    EXPECT_EQ(std::search(body.begin(), body.end(), plainAttribute.begin(), plainAttribute.end()), body.end());
    // This gives 00 1F 00 00, but just its first two bytes, the type, are searched for, because
    // the test does not fix the length of the encrypted value.
    const Bytes cipherHead = spValue(31, Bytes{});
    // The encrypted password's attribute (type 31) is there.
    EXPECT_NE(std::search(body.begin(), body.end(), cipherHead.begin(), cipherHead.begin() + 2), body.end());
    // The manager is shared by the whole process, so it is released to pair with the creation
    // above and to keep its key away from later tests.
    manager->releaseInstance();
}

}  // namespace
