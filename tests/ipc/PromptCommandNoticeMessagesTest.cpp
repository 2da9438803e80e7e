// The agent's commands, prompts and notices and the library's answers: the local-LAN answer
// and other fixed bytes, round trips, repeated attributes read by index, the constructors'
// checks and every reading constructor's refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>

#include "IpcTestUtil.h"
#include "ipc/CApiCommandTlv.h"
#include "ipc/CConnectFailureTlv.h"
#include "ipc/CLocalLAN.h"
#include "ipc/CPreferenceUpdateTlv.h"
#include "ipc/CProxyAuthentication.h"
#include "ipc/CRedirectTlv.h"
#include "ipc/CUserMessageTlv.h"

using ipctest::hex;
using ipctest::agentMessage;
using ipctest::serialise;
using ipctest::toHex;

namespace {

// Shows only the body, so expected strings can leave out the 26-byte header with its routing
// fields.
std::string payloadHex(const CIpcMessage& m)
{
    return toHex(m.getPayload(), m.getPayloadLength());
}

// A marker rather than an object to call: it travels in the header as a cookie with all 64 bits
// set.
IIpcResponseCB* const GENERAL = CIpcResponseInfo::GeneralCallbackCookie();

}  // namespace

// Runs the same set of messages through each class, so a new message class needs just one more row
// to be held to the same rules.
TEST(PromptCommandNoticeMessages, ReadingConstructorsRefuseOtherIdsAndTypes)
{
    using Reader = std::function<long(const CIpcMessage&)>;
    // Gives constructors with different parameters one common signature. The object lives only
    // inside the call and just its result code comes out; rc starts at -1, so a constructor that
    // left it untouched would not pass for a success.
    auto reader = [](auto construct) -> Reader {
        return [construct](const CIpcMessage& m) {
            long rc = -1;
            construct(rc, m);
            return rc;
        };
    };
    // Each row pairs the one id and type its reader must accept. CApiCommandTlv appears three
    // times because it serves three ids and is told by the caller which one to expect.
    const struct {
        const char* name;
        unsigned int id;
        unsigned char type;
        Reader read;
    } classes[] = {
        {"CApiCommandTlv 20", 20, 12,
         reader([](long& rc, const CIpcMessage& m) { CApiCommandTlv t(rc, m, IPC_MESSAGE_ID_API_CONNECT_REQUEST); })},
        {"CApiCommandTlv 22", 22, 12,
         reader([](long& rc, const CIpcMessage& m) { CApiCommandTlv t(rc, m, IPC_MESSAGE_ID_HOST_SELECTION); })},
        {"CApiCommandTlv 34", 34, 12,
         reader([](long& rc, const CIpcMessage& m) { CApiCommandTlv t(rc, m, IPC_MESSAGE_ID_CERT_EXPIRY_WARNING); })},
        {"CPreferenceUpdateTlv", 17, 7,
         reader([](long& rc, const CIpcMessage& m) { CPreferenceUpdateTlv t(rc, m); })},
        {"CUserMessageTlv", 5, 3, reader([](long& rc, const CIpcMessage& m) { CUserMessageTlv t(rc, m); })},
        {"CLocalLAN", 7, 12, reader([](long& rc, const CIpcMessage& m) { CLocalLAN t(rc, m); })},
        {"CProxyAuthentication", 6, 12,
         reader([](long& rc, const CIpcMessage& m) { CProxyAuthentication t(rc, m); })},
        {"CConnectFailureTlv", 30, 3, reader([](long& rc, const CIpcMessage& m) { CConnectFailureTlv t(rc, m); })},
        {"CRedirectTlv", 28, 12, reader([](long& rc, const CIpcMessage& m) { CRedirectTlv t(rc, m); })},
    };
    // One well-formed attribute: type 1, length 2, the text "A" with its terminating zero.
    const std::vector<unsigned char> body = hex("00 01 00 02 41 00");
    for (const auto& c : classes) {
        SCOPED_TRACE(c.name);
        // Picks a type that is valid for other classes but differs from this one: 3 for classes of
        // type 12, and 12 for the rest.
        const unsigned char otherType = c.type == 12 ? 3 : 12;
        // An empty body is accepted, because a missing attribute is reported later by its getter
        // and not by the constructor. The neighbouring id can belong to another class, as 5 + 1
        // does, and must still be refused.
        const struct {
            unsigned int id;
            unsigned char typeByte;
            std::vector<unsigned char> body;
            long expected;
        } messages[] = {
            {c.id, c.type, body, 0},
            {c.id, static_cast<unsigned char>(c.type | 0x80), body, 0},  // the type is masked
            {c.id, c.type, {}, 0},
            {c.id + 1, c.type, body, TLV_ERROR_BAD_PARAMETER},
            {c.id, otherType, body, TLV_ERROR_BAD_PARAMETER},
        };
        for (const auto& m : messages) {
            SCOPED_TRACE(testing::Message() << m.id << "/" << int(m.typeByte));
            CIpcMessagePtr msg = agentMessage(m.id, m.typeByte, m.body);
            EXPECT_EQ(c.read(*msg), m.expected);
        }
        // An attribute longer than the body refuses the message before any check.
        CIpcMessagePtr truncated = agentMessage(c.id, c.type, hex("00 01 00 09 41 42 43"));
        // The attribute announces nine bytes but only three follow. The error must differ from the
        // one for a wrong id or type, so a caller can tell a damaged body from a message of
        // another kind.
        const long rc = c.read(*truncated);
        EXPECT_NE(rc, 0);
        EXPECT_NE(rc, TLV_ERROR_BAD_PARAMETER);
    }
}

// The three writing constructors and the static check must agree on each id. Id 21 sits between
// two accepted ones, so a range check would not do.
TEST(CApiCommandTlv, AcceptsOnlyTheCommandIds)
{
    const struct {
        unsigned int id;
        long expected;
    } cases[] = {{20, 0}, {22, 0}, {34, 0}, {21, TLV_ERROR_BAD_PARAMETER}, {0, TLV_ERROR_BAD_PARAMETER},
                 {35, TLV_ERROR_BAD_PARAMETER}};
    const CIpcResponseInfo request(GENERAL, 4, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The cast lets values such as 0 and 35 reach the constructors, which have to check the id
        // themselves instead of relying on the enum type.
        const auto id = static_cast<IPC_MESSAGE_ID>(c.id);
        long rc = -1;
        CApiCommandTlv plain(rc, id);
        EXPECT_EQ(rc, c.expected);
        CApiCommandTlv asRequest(rc, id, GENERAL);
        EXPECT_EQ(rc, c.expected);
        CApiCommandTlv asAnswer(rc, id, request);
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(CApiCommandTlv::validateMessageId(id), c.expected);
    }
    // A host-selection request read while a connect command is expected.
    CIpcMessagePtr msg = agentMessage(22, 12, {});
    long rc = -1;
    // Id 22 is a command id in its own right; the refusal comes only from its not being the one
    // expected here, which is 20.
    CApiCommandTlv wrong(rc, *msg, IPC_MESSAGE_ID_API_CONNECT_REQUEST);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

// Shows the whole path of a prompt: a request is read, the answer is built from the object that
// holds it, and the result can be read again by the same class.
TEST(CApiCommandTlv, HostSelectionAnswerCarriesTheRequestsRoutingAndTheHost)
{
    // Header fields are written in the byte order of the machine, so the expected bytes hold only
    // on a little-endian one.
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "host-order header";
    CIpcMessagePtr request = agentMessage(22, 12, {}, CIpcResponseInfo(GENERAL, 0x0102, 0x0304));
    long rc = -1;
    CApiCommandTlv held(rc, *request, IPC_MESSAGE_ID_HOST_SELECTION);
    ASSERT_EQ(rc, 0);
    // Passing the received message copies its routing into the answer: cookie, request id 0x0102
    // and the field 0x0304, which appear below as 02 01 00 00 and 04 03 00 00.
    CApiCommandTlv answer(rc, IPC_MESSAGE_ID_HOST_SELECTION, held);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(answer.SetStringParam("vpn.example.com"), 0);
    CIpcMessagePtr msg = serialise(answer);
    // The type byte is 12 with the response bit, 0x8C. The body takes 20 bytes (14 00): four of
    // type and length plus the 15 characters of the name and its terminating zero.
    EXPECT_EQ(toHex(ipctest::bytesOf(*msg)),
              toHex(hex("4F 4E 52 5A 1A 00 14 00 FF FF FF FF FF FF FF FF 02 01 00 00 04 03 00 00 8C 16"
                        " 00 01 00 10 76 70 6E 2E 65 78 61 6D 70 6C 65 2E 63 6F 6D 00")));
    CApiCommandTlv back(rc, *msg, IPC_MESSAGE_ID_HOST_SELECTION);
    ASSERT_EQ(rc, 0);
    std::string host = "junk";
    EXPECT_EQ(back.GetStringParam(host), 0);
    EXPECT_EQ(host, "vpn.example.com");
    CIpcMessagePtr bare = agentMessage(34, 12, {});
    CApiCommandTlv warning(rc, *bare, IPC_MESSAGE_ID_CERT_EXPIRY_WARNING);
    ASSERT_EQ(rc, 0);
    // The string still holds the host read above; a missing attribute must clear it as well as
    // return the error.
    EXPECT_EQ(warning.GetStringParam(host), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(host, "");
}

// A preference is sent as two separate attributes, an id and a value, and the reader joins the
// n-th id with the n-th value. The pairing rests on both always being added together and in step.
TEST(CPreferenceUpdateTlv, PairsReadBackByOccurrence)
{
    long rc = -1;
    CPreferenceUpdateTlv w(rc, GENERAL);
    ASSERT_EQ(rc, 0);
    const std::pair<PreferenceId, std::string> prefs[] = {
        {ServiceDisable, "false"}, {AutoConnectOnStart, "true"}, {MinimizeOnConnect, "true"}};
    // The count is an attribute of its own that the sender sets; it has to match the number of
    // pairs added further down.
    ASSERT_EQ(w.setPreferenceCount(3), 0);
    ASSERT_EQ(w.SetProfileName("corp.xml"), 0);
    for (const auto& [id, value] : prefs) ASSERT_EQ(w.addPreferenceSetting(id, value), 0);
    ASSERT_EQ(w.setAutoPreferenceCount(1), 0);
    ASSERT_EQ(w.addAutoPreferenceSetting(AUTO_PREFERENCE_HEADEND_SELECTION_CACHE, "<SelectionEntry/>"), 0);

    CIpcMessagePtr msg = serialise(w);
    EXPECT_EQ(msg->getTypeByte(), 0x07);
    EXPECT_EQ(msg->getId(), IPC_MESSAGE_ID_PREFERENCE_UPDATE);
    // With all bits set, the cookie shows that GENERAL given to the constructor reached the
    // header.
    EXPECT_EQ(msg->getResponseCookie(), ~uint64_t{0});
    CPreferenceUpdateTlv r(rc, *msg);
    ASSERT_EQ(rc, 0);
    unsigned int count = 0;
    EXPECT_EQ(r.getPreferenceCount(count), 0);
    EXPECT_EQ(count, 3u);
    std::string profile;
    EXPECT_EQ(r.GetProfileName(profile), 0);
    EXPECT_EQ(profile, "corp.xml");
    // Reading out of order shows that the index alone selects the pair and that no position is
    // kept between calls.
    for (unsigned int i : {2u, 0u, 1u}) {
        SCOPED_TRACE(i);
        PreferenceId id = UnknownPreference;
        std::string value;
        EXPECT_EQ(r.getPreferenceSetting(i, id, value), 0);
        EXPECT_EQ(id, prefs[i].first);
        EXPECT_EQ(value, prefs[i].second);
    }
    PreferenceId id = UnknownPreference;
    std::string value = "junk";
    // Index 3 is one past the last pair. The id keeps its preset value, so a caller cannot take it
    // for a real preference.
    EXPECT_EQ(r.getPreferenceSetting(3, id, value), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(id, UnknownPreference);
    EXPECT_EQ(r.getAutoPreferenceCount(count), 0);
    EXPECT_EQ(count, 1u);
    // The preset differs from the expected id, so the comparison below proves that the getter
    // wrote it.
    AutoPreferenceId autoId = static_cast<AutoPreferenceId>(7);
    // Automatic preferences are numbered separately: index 0 is the first of them, although three
    // ordinary pairs stand before it in the message.
    EXPECT_EQ(r.getAutoPreferenceSetting(0, autoId, value), 0);
    EXPECT_EQ(autoId, AUTO_PREFERENCE_HEADEND_SELECTION_CACHE);
    EXPECT_EQ(value, "<SelectionEntry/>");
}

TEST(CPreferenceUpdateTlv, RefusedValueAddsNothingSoLaterPairsStayMatched)
{
    long rc = -1;
    CPreferenceUpdateTlv w(rc, GENERAL);
    ASSERT_EQ(rc, 0);
    // With its terminating zero the value needs 65536 bytes, one more than the 16-bit length field
    // can state.
    EXPECT_EQ(w.addPreferenceSetting(ServiceDisable, std::string(65535, 'x')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    // Nothing at all may remain. If the id had been kept without its value, "true" added next
    // would be read as the value of ServiceDisable, and every later pair would be shifted by one.
    EXPECT_EQ(w.GetAttributeCount(), 0u);
    ASSERT_EQ(w.addPreferenceSetting(AutoConnectOnStart, "true"), 0);
    CIpcMessagePtr msg = serialise(w);
    CPreferenceUpdateTlv r(rc, *msg);
    ASSERT_EQ(rc, 0);
    PreferenceId id = UnknownPreference;
    std::string value;
    EXPECT_EQ(r.getPreferenceSetting(0, id, value), 0);
    EXPECT_EQ(id, AutoConnectOnStart);
    EXPECT_EQ(value, "true");

    // An id of another width than four bytes is refused.
    CIpcMessagePtr odd = agentMessage(17, 7, hex("00 02 00 02 01 00  00 03 00 02 61 00"));
    // The message itself is accepted, since its attributes are well formed. Only the getter knows
    // that an id must be four bytes and refuses this one of two.
    CPreferenceUpdateTlv bad(rc, *odd);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(bad.getPreferenceSetting(0, id, value), TLV_ERROR_INVALID_BUFFER);
}

// The accepted types run from 1 to 9, tested at both ends and just outside. The type travels
// inline: the top bit of the attribute type is set and the value takes the place of the length, so
// 80 01 00 09 is attribute 1 with value 9 and no bytes after it.
TEST(CUserMessageTlv, TypeRangeAndItsInlineAttribute)
{
    const struct {
        unsigned int type;
        long expected;
        const char* body;
    } cases[] = {
        {0, TLV_ERROR_BAD_PARAMETER, ""},
        {10, TLV_ERROR_BAD_PARAMETER, ""},
        {1, 0, "80 01 00 01"},
        {9, 0, "80 01 00 09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        long rc = -1;
        CUserMessageTlv m(rc, static_cast<USER_MESSAGE_TYPE>(c.type));
        EXPECT_EQ(rc, c.expected);
        // A refused type leaves no usable message to serialise, so those rows end here.
        if (rc != 0) continue;
        CIpcMessagePtr msg = serialise(m);
        EXPECT_EQ(payloadHex(*msg), c.body);
        EXPECT_EQ(msg->getTypeByte(), 0x03);
        EXPECT_EQ(msg->getId(), IPC_MESSAGE_ID_USER_MESSAGE);
        CUserMessageTlv back(rc, *msg);
        ASSERT_EQ(rc, 0);
        USER_MESSAGE_TYPE type = USER_MESSAGE_TYPE_INFO;
        EXPECT_EQ(back.getMessageType(type), 0);
        EXPECT_EQ(type, c.type);
    }
}

// Message parts and arguments are repeated attributes, each kind counted from 0 by its own index.
// Every part also has a translate flag, matched to its text by position like the preference pairs.
TEST(CUserMessageTlv, PartsAndArgumentsReadBackByIndex)
{
    long rc = -1;
    CUserMessageTlv w(rc, USER_MESSAGE_TYPE_WARNING);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(w.AddMessage("first ", true), 0);
    ASSERT_EQ(w.AddMessage("second", false), 0);
    // The counts are set by hand after the items here; since attributes are found by type, their
    // place among the others does not matter.
    ASSERT_EQ(w.SetMessageCount(2), 0);
    ASSERT_EQ(w.setMessageText("Host %s port %s"), 0);
    ASSERT_EQ(w.addMessageArg("vpn.example.com"), 0);
    ASSERT_EQ(w.addMessageArg("443"), 0);
    ASSERT_EQ(w.setArgumentCount(2), 0);
    CIpcMessagePtr msg = serialise(w);
    CUserMessageTlv r(rc, *msg);
    ASSERT_EQ(rc, 0);

    unsigned short count = 0;
    EXPECT_EQ(r.GetMessageCount(count), 0);
    EXPECT_EQ(count, 2);
    // Read last to first, so a getter that returned the first match whatever the index would fail.
    const struct {
        unsigned int index;
        const char* text;
        bool translate;
    } parts[] = {{1, "second", false}, {0, "first ", true}};
    for (const auto& p : parts) {
        SCOPED_TRACE(p.index);
        std::string text;
        // Starts as the opposite of the expected flag, so an output that was never written cannot
        // pass.
        bool translate = !p.translate;
        EXPECT_EQ(r.GetMessage(p.index, text, translate), 0);
        EXPECT_EQ(text, p.text);
        EXPECT_EQ(translate, p.translate);
    }
    std::string text;
    bool translate = true;
    // Two parts were added, so index 2 is the first without a text and must be reported as
    // missing.
    EXPECT_EQ(r.GetMessage(2, text, translate), TLV_ERROR_NO_ATTRIBUTE);

    EXPECT_EQ(r.getMessageText(text), 0);
    EXPECT_EQ(text, "Host %s port %s");
    EXPECT_EQ(r.getArgumentCount(count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(r.getMessageArg(1, text), 0);
    EXPECT_EQ(text, "443");
    EXPECT_EQ(r.getMessageArg(0, text), 0);
    EXPECT_EQ(text, "vpn.example.com");
    EXPECT_EQ(r.getMessageArg(2, text), TLV_ERROR_NO_ATTRIBUTE);

    // Any flag value but 0 means translate.
    CIpcMessagePtr odd = agentMessage(5, 3, hex("00 05 00 02 41 00  80 06 00 07"));
    // The body holds the part "A" as attribute 5 and its flag as the inline attribute 6 with value
    // 7, which is neither 0 nor 1.
    CUserMessageTlv flagged(rc, *odd);
    ASSERT_EQ(rc, 0);
    translate = false;
    EXPECT_EQ(flagged.GetMessage(0, text, translate), 0);
    EXPECT_TRUE(translate);
}

TEST(CLocalLAN, AnswerIsAResponseWithTheRequestsRoutingAndInlineFlagOne)
{
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "host-order header";
    // The cookie is an arbitrary number turned into a pointer and is only carried, never called.
    // The bytes within each field all differ, so a swapped or shortened field would show in the
    // output. The value needs 64-bit pointers.
    const CIpcResponseInfo routing(reinterpret_cast<IIpcResponseCB*>(uintptr_t{0x1122334455667788}), 0x0A0B0C0D,
                                   0x01020304);
    CIpcMessagePtr request = agentMessage(7, 12, {}, routing);
    long rc = -1;
    CLocalLAN asked(rc, *request);
    ASSERT_EQ(rc, 0);
    // Built from the request, so the sender of the question gets its own cookie and ids back
    // unchanged.
    CLocalLAN answer(rc, asked);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(answer.SetLocalLANFlag(1), 0);
    CIpcMessagePtr msg = serialise(answer);
    // The header carries the cookie and both ids low byte first, then 0x8C for a response of type
    // 12. The body is only four bytes long, because the flag 1 is inline: 80 01 00 01.
    EXPECT_EQ(toHex(ipctest::bytesOf(*msg)),
              toHex(hex("4F 4E 52 5A 1A 00 04 00 88 77 66 55 44 33 22 11 0D 0C 0B 0A 04 03 02 01 8C 07"
                        " 80 01 00 01")));
    CLocalLAN back(rc, *msg);
    ASSERT_EQ(rc, 0);
    unsigned short flag = 0;
    EXPECT_EQ(back.GetLocalLANFlag(flag), 0);
    EXPECT_EQ(flag, 1);
    // The request itself carries no flag, and building an answer from it must not add one to it.
    EXPECT_EQ(asked.GetLocalLANFlag(flag), TLV_ERROR_NO_ATTRIBUTE);
}

TEST(CProxyAuthentication, RequestTextsAndTheEncryptedAnswer)
{
    long rc = -1;
    CProxyAuthentication request(rc, GENERAL);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(request.SetServerName("proxy.example.com"), 0);
    ASSERT_EQ(request.SetRealm("corp"), 0);
    ASSERT_EQ(request.SetScheme("NTLM"), 0);
    ASSERT_EQ(request.SetErrorMessage("try again"), 0);
    ASSERT_EQ(request.SetSGDomainName("vpn.example.com"), 0);
    CIpcMessagePtr asked = serialise(request);
    CProxyAuthentication held(rc, *asked);
    ASSERT_EQ(rc, 0);
    // Pointers to the getters let one loop check each text; a new text attribute needs only
    // another row.
    const struct {
        long (CProxyAuthentication::*get)(std::string&) const;
        const char* expected;
    } texts[] = {
        {&CProxyAuthentication::GetServerName, "proxy.example.com"},
        {&CProxyAuthentication::GetRealm, "corp"},
        {&CProxyAuthentication::GetScheme, "NTLM"},
        {&CProxyAuthentication::GetErrorMessage, "try again"},
        {&CProxyAuthentication::GetSGDomainName, "vpn.example.com"},
    };
    for (const auto& t : texts) {
        std::string out;
        EXPECT_EQ((held.*t.get)(out), 0);
        EXPECT_EQ(out, t.expected);
    }

    // Only the routing is taken from the request, not its texts: the attribute count is still 0
    // further down, and the realm is missing when the answer is read back.
    CProxyAuthentication answer(rc, held);
    ASSERT_EQ(rc, 0);
    const unsigned char user[] = {0x01, 0x02, 0x03};
    const unsigned char password[] = {0xF0, 0x00, 0xF1, 0x00};
    const unsigned char authority[] = {0x7F};
    // Refused byte values leave the message unchanged.
    EXPECT_EQ(answer.SetEnPassword(password, 0), TLV_ERROR_BAD_PARAMETER);
    // A null pointer is refused even with a plausible length, just as a valid pointer with length
    // 0 is.
    EXPECT_EQ(answer.SetEnPrincipal(nullptr, 3), TLV_ERROR_BAD_PARAMETER);
    // These values are raw bytes without an added terminator, so the limit is 65535 and this
    // buffer is one byte over it.
    std::vector<unsigned char> huge(65536, 1);
    EXPECT_EQ(answer.SetEnAuthority(huge.data(), static_cast<unsigned int>(huge.size())),
              TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(answer.GetAttributeCount(), 0u);
    ASSERT_EQ(answer.SetEnPrincipal(user, sizeof user), 0);
    // The password contains zero bytes, so its length must be passed along; treating it as a
    // string would cut it after F0.
    ASSERT_EQ(answer.SetEnPassword(password, sizeof password), 0);
    ASSERT_EQ(answer.SetEnAuthority(authority, sizeof authority), 0);
    CIpcMessagePtr msg = serialise(answer);
    EXPECT_EQ(msg->getTypeByte(), 0x8C);
    // Each length is exactly the number of bytes passed in, 3, 4 and 1, with no terminator added
    // as there is for texts.
    EXPECT_EQ(payloadHex(*msg), "00 04 00 03 01 02 03 00 05 00 04 F0 00 F1 00 00 06 00 01 7F");

    CProxyAuthentication back(rc, *msg);
    ASSERT_EQ(rc, 0);
    unsigned char buffer[8] = {};
    // The length goes both ways: in, it is the room in the buffer; out, the size of the value.
    // Three bytes are too few for the password, and the call reports 4, so a caller can try again
    // with enough space.
    unsigned int length = 3;
    EXPECT_EQ(back.GetEnPassword(buffer, length), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 4u);
    // Must be set again before each read, because the previous call replaced it with the size of
    // the value it found.
    length = sizeof buffer;
    EXPECT_EQ(back.GetEnPassword(buffer, length), 0);
    EXPECT_EQ(toHex(buffer, length), "F0 00 F1 00");
    length = sizeof buffer;
    EXPECT_EQ(back.GetEnPrincipal(buffer, length), 0);
    EXPECT_EQ(toHex(buffer, length), "01 02 03");
    length = sizeof buffer;
    EXPECT_EQ(back.GetEnAuthority(buffer, length), 0);
    EXPECT_EQ(toHex(buffer, length), "7F");
    // A null buffer is a wrong parameter whatever length goes with it, so it cannot be used to ask
    // for the size.
    length = 5;
    EXPECT_EQ(back.GetEnAuthority(nullptr, length), TLV_ERROR_BAD_PARAMETER);
    std::string realm;
    EXPECT_EQ(back.GetRealm(realm), TLV_ERROR_NO_ATTRIBUTE);
}

TEST(CConnectFailureTlv, ReasonIsFourBytesInHostOrder)
{
    // The reason is stored in the byte order of the machine, unlike the type and length before it,
    // so the fixed bytes below need a little-endian one.
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "host-order value";
    long rc = -1;
    CConnectFailureTlv w(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(w.SetFailureReason(CONNECT_FAILURE_REASON_GATEWAY_UNREACHABLE), 0);
    CIpcMessagePtr msg = serialise(w);
    EXPECT_EQ(msg->getTypeByte(), 0x03);
    EXPECT_EQ(msg->getId(), IPC_MESSAGE_ID_CONNECT_FAILURE);
    EXPECT_EQ(payloadHex(*msg), "00 01 00 04 01 00 00 00");

    // A number without a name, such as 7, is passed on as it is. A value of another width, an
    // inline value and a missing attribute each have their own error and leave the output
    // untouched, which is why 99 is expected there.
    const struct {
        const char* body;
        long expected;
        CONNECT_FAILURE_REASON reason;
    } cases[] = {
        {"00 01 00 04 01 00 00 00", 0, CONNECT_FAILURE_REASON_GATEWAY_UNREACHABLE},
        {"00 01 00 04 07 00 00 00", 0, static_cast<CONNECT_FAILURE_REASON>(7)},
        {"00 01 00 02 01 00", TLV_ERROR_INVALID_BUFFER, static_cast<CONNECT_FAILURE_REASON>(99)},
        {"80 01 00 01", TLV_ERROR_NOT_TLV_FIELD, static_cast<CONNECT_FAILURE_REASON>(99)},
        {"", TLV_ERROR_NO_ATTRIBUTE, static_cast<CONNECT_FAILURE_REASON>(99)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        CIpcMessagePtr in = agentMessage(30, 3, hex(c.body));
        CConnectFailureTlv r(rc, *in);
        // Even the malformed rows get this far: the constructor checks the frame, and the width of
        // the value is left to the getter.
        ASSERT_EQ(rc, 0);
        auto reason = static_cast<CONNECT_FAILURE_REASON>(99);
        EXPECT_EQ(r.GetFailureReason(reason), c.expected);
        EXPECT_EQ(reason, c.reason);
    }
}

TEST(CRedirectTlv, AddressesRoundTrip)
{
    long rc = -1;
    CRedirectTlv w(rc);
    ASSERT_EQ(rc, 0);
    // The addresses travel as text, so IPv4, IPv6 and host names need no separate form.
    ASSERT_EQ(w.SetRedirectAddress("vpn2.example.com"), 0);
    ASSERT_EQ(w.SetPrimaryIPAddress("198.51.100.20"), 0);
    ASSERT_EQ(w.SetSecondaryIPAddress("2001:db8::20"), 0);
    CIpcMessagePtr msg = serialise(w);
    // No callback cookie was given to the constructor, so the cookie in the header is 0 and not
    // the all-ones value of a request made with GENERAL.
    EXPECT_EQ(msg->getTypeByte(), 0x0C);
    EXPECT_EQ(msg->getId(), IPC_MESSAGE_ID_REDIRECT);
    EXPECT_EQ(msg->getResponseCookie(), 0u);
    CRedirectTlv r(rc, *msg);
    ASSERT_EQ(rc, 0);
    // One string serves the three reads, so each getter has to replace what the one before left in
    // it.
    std::string text;
    EXPECT_EQ(r.GetRedirectAddress(text), 0);
    EXPECT_EQ(text, "vpn2.example.com");
    EXPECT_EQ(r.GetPrimaryIPAddress(text), 0);
    EXPECT_EQ(text, "198.51.100.20");
    EXPECT_EQ(r.GetSecondaryIPAddress(text), 0);
    EXPECT_EQ(text, "2001:db8::20");
    CIpcMessagePtr partial = agentMessage(28, 12, hex("00 01 00 02 61 00"));
    CRedirectTlv onlyAddress(rc, *partial);
    ASSERT_EQ(rc, 0);
    text = "junk";
    // A redirect may come without a secondary address. The getter then returns the error and
    // empties the string, so neither "junk" nor an earlier address is taken for it.
    EXPECT_EQ(onlyAddress.GetSecondaryIPAddress(text), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(text, "");
}
