// The user-authentication message: for each of the seven kinds the agent's request is read
// back by the library and the library's answer is built and read by the agent's side,
// over the wire form with protected values; the kind tests, the kind refusals, the
// attribute order of the aggregate-authentication answer and the construction rules.
#include "ipc/UserAuthenticationTlv.h"

#include <functional>
#include <gtest/gtest.h>

#include "FakeDataCrypt.h"
#include "IpcTestUtil.h"

using ipctest::serialise;

namespace {

// Bit 31 is set, so where long has 64 bits a trip through a signed 32-bit field would come back
// negative and fail the comparisons.
constexpr long USERAUTH_TEST_STATUS = 0xFE3D0001L;

// Makes an empty message addressed with the general callback cookie. It has no attribute 0, and so
// no kind, until one of the setters is called.
std::unique_ptr<UserAuthenticationTlv> uaAgentRequest()
{
    long rc = -1;
    auto tlv = std::make_unique<UserAuthenticationTlv>(rc, CIpcResponseInfo::GeneralCallbackCookie(),
                                                       FakeDataCrypt::Create);
    EXPECT_EQ(rc, 0);
    return tlv;
}

// The message as the other side reads it.
std::unique_ptr<UserAuthenticationTlv> uaReceived(UserAuthenticationTlv& sent)
{
    // The wire message is released when this function returns, while callers go on reading from
    // the result. The constructor therefore has to take over what it needs from it.
    CIpcMessagePtr wire = serialise(sent);
    long rc = -1;
    auto tlv = std::make_unique<UserAuthenticationTlv>(rc, *wire, FakeDataCrypt::Create);
    EXPECT_EQ(rc, 0);
    return tlv;
}

// The library's answer to a received request, with its routing.
std::unique_ptr<UserAuthenticationTlv> uaAnswerTo(const UserAuthenticationTlv& request)
{
    long rc = -1;
    // The cast hands over only the routing part of the request. The answer starts without the
    // request's attributes and gets its kind from the setter called next.
    auto tlv = std::make_unique<UserAuthenticationTlv>(rc, static_cast<const CIpcResponseInfo&>(request),
                                                       FakeDataCrypt::Create);
    EXPECT_EQ(rc, 0);
    return tlv;
}

// Lists attribute types by index, in the order the message holds them, so comparing the result
// checks order and completeness as well as presence.
std::vector<unsigned short> uaTypesOf(const UserAuthenticationTlv& tlv)
{
    std::vector<unsigned short> types;
    for (unsigned int i = 0; i < tlv.GetAttributeCount(); ++i) {
        unsigned short type = 0;
        EXPECT_EQ(tlv.GetType(i, type), 0);
        types.push_back(type);
    }
    return types;
}

// Only the thumbprint varies between cases and is compared later. The store is set to a fixed
// value that these tests do not read back.
std::unique_ptr<CCertificateInfoTlv> uaCertificate(const std::string& thumbprint)
{
    auto info = std::make_unique<CCertificateInfoTlv>();
    EXPECT_EQ(info->SetThumbprint(thumbprint), 0);
    EXPECT_EQ(info->SetCertStore(2), 0);
    return info;
}

std::string uaThumbprintOf(const CCertificateInfoTlv& info)
{
    std::string thumbprint;
    EXPECT_EQ(info.GetThumbprint(thumbprint), 0);
    return thumbprint;
}

// One row of the round-trip test. The four functions run in the order declared, and each reader
// gets a copy that has passed through the wire form, never the object the builder filled.
struct UaKindCase
{
    const char* name;
    // The number uaIsKind understands, from 1 to 7. It must agree with the setters used in the
    // same row.
    uint16_t kind;
    // The agent's request, then the library's reading of it.
    std::function<long(UserAuthenticationTlv&)> buildRequest;
    std::function<void(const UserAuthenticationTlv&)> readRequest;
    // The library's answer, then the agent's reading of it.
    std::function<long(UserAuthenticationTlv&)> buildAnswer;
    std::function<void(const UserAuthenticationTlv&)> readAnswer;
    // Attribute types the built answer must hold, in exactly this order. Each list starts with 0,
    // the attribute that carries the kind.
    std::vector<unsigned short> answerAttributes;
};

// The zero byte in the middle would cut the data short if it were handled as a C string, so a full
// comparison shows that the length is carried along.
const std::vector<unsigned char> kUaSignData = {0x10, 0x20, 0x30, 0x00, 0xFF};
const std::vector<unsigned char> kUaSignature = {0xAA, 0xBB, 0xCC};
const std::vector<unsigned char> kUaPkcs7 = {0x30, 0x82, 0x01, 0x00};

// Builds one row for each kind. The lambdas capture nothing and use only constants and helpers of
// this namespace, so the returned rows stay valid wherever they are copied.
std::vector<UaKindCase> uaKindCases()
{
    return {
        {"AggAuth", 1, [](UserAuthenticationTlv& t) { return t.SetAggAuthRequest("<config-auth/>"); },
         [](const UserAuthenticationTlv& t) {
             std::string xml;
             EXPECT_EQ(t.GetAggAuthRequest(xml), 0);
             EXPECT_EQ(xml, "<config-auth/>");
         },
         [](UserAuthenticationTlv& t) { return t.SetAggAuthResponse("<auth-reply/>", true, false, true); },
         [](const UserAuthenticationTlv& t) {
             std::string xml;
             // Each flag starts as the opposite of the value expected, so a reader that leaves one
             // untouched fails. These flag values also add attributes 22, 25 and 18 to the answer,
             // in that order, which is not ascending.
             bool certRequested = false, bannerAccepted = true, secondCert = false;
             EXPECT_EQ(t.GetAggAuthResponse(xml, certRequested, bannerAccepted, secondCert), 0);
             EXPECT_EQ(xml, "<auth-reply/>");
             EXPECT_TRUE(certRequested);
             EXPECT_FALSE(bannerAccepted);
             EXPECT_TRUE(secondCert);
         },
         {0, 1, 22, 25, 18}},
        {"EapCredentials", 2,
         [](UserAuthenticationTlv& t) { return t.SetEapCredentialsRequest("Enter PIN", "alice", "", ""); },
         [](const UserAuthenticationTlv& t) {
             std::string message, identity, password, verify;
             EXPECT_EQ(t.GetEapCredentialsRequest(message, identity, password, verify), 0);
             EXPECT_EQ(message, "Enter PIN");
             EXPECT_EQ(identity, "alice");
             EXPECT_EQ(password, "");
             EXPECT_EQ(verify, "");
         },
         [](UserAuthenticationTlv& t) { return t.SetEapCredentialsResponse("alice", "s3cret"); },
         [](const UserAuthenticationTlv& t) {
             std::string identity, password;
             EXPECT_EQ(t.GetEapCredentialsResponse(identity, password), 0);
             EXPECT_EQ(identity, "alice");
             EXPECT_EQ(password, "s3cret");
         },
         {0, 3, 4}},
        {"CertThumbprint", 3, [](UserAuthenticationTlv& t) { return t.SetCertThumbprintRequest(2); },
         [](const UserAuthenticationTlv& t) {
             // Zero is also what the reader stores when it fails, so the expected 2 can only come
             // from the message.
             uint16_t certType = 0;
             EXPECT_EQ(t.GetCertThumbprintRequest(certType), 0);
             EXPECT_EQ(certType, 2);
         },
         [](UserAuthenticationTlv& t) { return t.SetCertThumbprintResponse(*uaCertificate("AB12")); },
         [](const UserAuthenticationTlv& t) {
             // The certificate travels as a message of its own inside one attribute; the reader
             // fills a separate CCertificateInfoTlv, from which the thumbprint is then taken.
             CCertificateInfoTlv info;
             EXPECT_EQ(t.GetCertThumbprintResponse(info), 0);
             EXPECT_EQ(uaThumbprintOf(info), "AB12");
         },
         {0, 22}},
        {"CertSigning", 4,
         [](UserAuthenticationTlv& t) { return t.SetCertSigningRequest("CD34", 4, kUaSignData, 5); },
         [](const UserAuthenticationTlv& t) {
             std::string thumbprint;
             // Store and hash algorithm use different values, 4 and 5, so swapping the two numbers
             // in a setter or getter would be noticed.
             uint32_t store = 0, hashAlg = 0;
             std::vector<unsigned char> data;
             EXPECT_EQ(t.GetCertSigningRequest(thumbprint, store, data, hashAlg), 0);
             EXPECT_EQ(thumbprint, "CD34");
             EXPECT_EQ(store, 4u);
             EXPECT_EQ(data, kUaSignData);
             EXPECT_EQ(hashAlg, 5u);
         },
         [](UserAuthenticationTlv& t) { return t.SetCertSigningResponse(kUaSignature, *uaCertificate("CD34")); },
         [](const UserAuthenticationTlv& t) {
             std::vector<unsigned char> signature;
             CCertificateInfoTlv info;
             EXPECT_EQ(t.GetCertSigningResponse(signature, info), 0);
             EXPECT_EQ(signature, kUaSignature);
             EXPECT_EQ(uaThumbprintOf(info), "CD34");
         },
         {0, 9, 22}},
        {"AuthComplete", 5,
         [](UserAuthenticationTlv& t) {
             // Every argument differs from the others, so an exchange of any two text fields shows
             // up. The two addresses are plain text here, one IPv4 and one IPv6.
             return t.SetAuthCompleteRequest("token", "id", {1, 2}, "/profile.xml", "hash", "192.0.2.1",
                                             "2001:db8::1", "Welcome");
         },
         [](const UserAuthenticationTlv& t) {
             std::string token, id, uri, hash, primary, secondary, banner;
             std::vector<unsigned char> data;
             EXPECT_EQ(t.GetAuthCompleteRequest(token, id, data, uri, hash, primary, secondary, banner), 0);
             EXPECT_EQ(token, "token");
             EXPECT_EQ(id, "id");
             EXPECT_EQ(data, (std::vector<unsigned char>{1, 2}));
             EXPECT_EQ(uri, "/profile.xml");
             EXPECT_EQ(hash, "hash");
             EXPECT_EQ(primary, "192.0.2.1");
             EXPECT_EQ(secondary, "2001:db8::1");
             EXPECT_EQ(banner, "Welcome");
         },
         [](UserAuthenticationTlv& t) { return t.SetAuthCompleteResponse(0); },
         [](const UserAuthenticationTlv& t) {
             // Success is status 0, so the variable starts at -1 to prove that the reader wrote
             // it.
             long status = -1;
             EXPECT_EQ(t.GetAuthCompleteResponse(status), 0);
             EXPECT_EQ(status, 0);
         },
         {0, 17}},
        {"ServerCert", 6, [](UserAuthenticationTlv& t) { return t.SetServerCertRequest("gw.example.com", kUaPkcs7); },
         [](const UserAuthenticationTlv& t) {
             std::string address;
             std::vector<unsigned char> pkcs7;
             EXPECT_EQ(t.GetServerCertRequest(address, pkcs7), 0);
             EXPECT_EQ(address, "gw.example.com");
             EXPECT_EQ(pkcs7, kUaPkcs7);
         },
         [](UserAuthenticationTlv& t) { return t.SetServerCertResponse(USERAUTH_TEST_STATUS); },
         [](const UserAuthenticationTlv& t) {
             // Here a nonzero status is expected, so the variable starts at 0, the reverse of the
             // case above.
             long status = 0;
             EXPECT_EQ(t.GetServerCertResponse(status), 0);
             EXPECT_EQ(status, USERAUTH_TEST_STATUS);
         },
         {0, 17}},
        {"AggAuthCertThumbprint", 7, [](UserAuthenticationTlv& t) { return t.SetAggAuthCertThumbprintRequest(); },
         [](const UserAuthenticationTlv& t) { EXPECT_EQ(t.GetAttributeCount(), 1u); },
         [](UserAuthenticationTlv& t) { return t.SetAggAuthCertThumbprintResponse(*uaCertificate("EF56")); },
         [](const UserAuthenticationTlv& t) {
             CCertificateInfoTlv info;
             EXPECT_EQ(t.GetAggAuthCertThumbprintResponse(info), 0);
             EXPECT_EQ(uaThumbprintOf(info), "EF56");
             // The same answer is read a second way, straight to the thumbprint, and both readers
             // must agree.
             std::string thumbprint;
             EXPECT_EQ(t.getAggAuthCertThumbprint(thumbprint), 0);
             EXPECT_EQ(thumbprint, "EF56");
         },
         {0, 25}},
    };
}

// Fixture shared by all tests of this message, since each of them builds its messages with the
// FakeDataCrypt factory.
class UserAuthenticationTlvTest : public ::testing::Test
{
protected:
    // Google Test calls this before each test, so state kept by the fake cannot carry over from
    // one test to the next. It is not repeated between the rows of a loop inside one test.
    void SetUp() override { FakeDataCrypt::Reset(); }
};

// Maps a kind number to its predicate so that a loop can try them all. A new kind needs a case
// here, a row in uaKindCases and a higher limit in the loop that tests the predicates; without its
// case it would read as false.
bool uaIsKind(const UserAuthenticationTlv& t, uint16_t kind)
{
    switch (kind) {
    case 1: return t.IsTypeAggAuth();
    case 2: return t.IsTypeEapCredentials();
    case 3: return t.IsTypeCertThumbprint();
    case 4: return t.IsTypeCertSigning();
    case 5: return t.IsTypeAuthComplete();
    case 6: return t.IsTypeServerCert();
    case 7: return t.IsTypeAggAuthCertThumbprint();
    default: return false;
    }
}

// Plays both sides of each exchange: the agent builds a request, the library reads it and answers
// with its routing, and the agent reads the answer. A failed ASSERT ends the whole test, so later
// kinds are then not tried.
TEST_F(UserAuthenticationTlvTest, EachKindsRequestIsReadAndItsAnswerBuilt)
{
    for (const UaKindCase& c : uaKindCases()) {
        SCOPED_TRACE(c.name);
        auto request = uaAgentRequest();
        ASSERT_EQ(c.buildRequest(*request), 0);
        auto atLibrary = uaReceived(*request);
        // Exactly one predicate may be true for each request. Kind 4, for example, must answer yes
        // to IsTypeCertSigning and no to the other six.
        for (uint16_t kind = 1; kind <= 7; ++kind) {
            EXPECT_EQ(uaIsKind(*atLibrary, kind), kind == c.kind) << kind;
        }
        c.readRequest(*atLibrary);

        // The answer is made from the received copy, not from the original request, so the routing
        // it uses has itself crossed the wire.
        auto answer = uaAnswerTo(*atLibrary);
        ASSERT_EQ(c.buildAnswer(*answer), 0);
        EXPECT_EQ(uaTypesOf(*answer), c.answerAttributes);
        CIpcMessagePtr wire = serialise(*answer);
        // The message counts as a response because of the routing taken from the request. Its
        // message type nevertheless remains REQUEST, as checked two lines further down.
        EXPECT_TRUE(wire->isResponse());
        EXPECT_EQ(wire->getId(), IPC_MESSAGE_ID_USER_AUTHENTICATION);
        EXPECT_EQ(wire->getType(), IPC_MESSAGE_TYPE_REQUEST);
        // The answer is serialised a second time here, so serialising must not use it up. The
        // temporary returned by uaReceived lives until the call ends, which makes passing a
        // reference to it valid.
        c.readAnswer(*uaReceived(*answer));
    }
}

TEST_F(UserAuthenticationTlvTest, FailureResponsesCarryTheStatusAsEightBytes)
{
    // The table stores member function pointers in std::function, which takes the message as its
    // first argument. One loop can then run the setter and getter of each kind.
    const struct {
        const char* name;
        std::function<long(UserAuthenticationTlv&, long)> build;
        std::function<long(const UserAuthenticationTlv&, long&)> read;
    } cases[] = {
        {"AggAuth", &UserAuthenticationTlv::SetAggAuthFailureResponse, &UserAuthenticationTlv::GetAggAuthFailureResponse},
        {"CertThumbprint", &UserAuthenticationTlv::SetCertThumbprintFailureResponse,
         &UserAuthenticationTlv::GetCertThumbprintFailureResponse},
        {"CertSigning", &UserAuthenticationTlv::SetCertSigningFailureResponse,
         &UserAuthenticationTlv::GetCertSigningFailureResponse},
        {"AggAuthCertThumbprint", &UserAuthenticationTlv::SetAggAuthCertThumbprintFailureResponse,
         &UserAuthenticationTlv::GetAggAuthCertThumbprintFailureResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A message in request form is enough, since only the attributes matter here and not the
        // routing.
        auto answer = uaAgentRequest();
        ASSERT_EQ(c.build(*answer, USERAUTH_TEST_STATUS), 0);
        // A failure answer holds just the kind and the status. No certificate, signature or XML
        // attribute may come with it.
        EXPECT_EQ(uaTypesOf(*answer), (std::vector<unsigned short>{0, 17}));
        long status = 0;
        EXPECT_EQ(c.read(*uaReceived(*answer), status), 0);
        EXPECT_EQ(status, USERAUTH_TEST_STATUS);
    }
    // The value itself: eight bytes in host order.
    auto answer = uaAgentRequest();
    ASSERT_EQ(answer->SetServerCertResponse(USERAUTH_TEST_STATUS), 0);
    // Reading the attribute directly as a 64-bit number bypasses the typed getter, so this checks
    // the stored value and not merely that setter and getter agree.
    int64_t raw = 0;
    ASSERT_EQ(answer->getNumericValue(UserAuthenticationTlv::TLVTYPE_STATUS_CODE, raw), 0);
    EXPECT_EQ(raw, static_cast<int64_t>(USERAUTH_TEST_STATUS));
}

// These flags are the reverse of those in the AggAuth row, and attributes 22, 25 and 18 all
// disappear.
TEST_F(UserAuthenticationTlvTest, AggAuthAnswerWithoutCertificatesHoldsOnlyKindAndXml)
{
    auto answer = uaAgentRequest();
    ASSERT_EQ(answer->SetAggAuthResponse("<x/>", false, true, false), 0);
    EXPECT_EQ(uaTypesOf(*answer), (std::vector<unsigned short>{0, 1}));
    std::string xml;
    // The starting values are again the opposite of the result. With the attributes absent, the
    // reader must report false for both certificate flags but true for the banner, so absence does
    // not mean false throughout.
    bool certRequested = true, bannerAccepted = false, secondCert = true;
    ASSERT_EQ(uaReceived(*answer)->GetAggAuthResponse(xml, certRequested, bannerAccepted, secondCert), 0);
    EXPECT_FALSE(certRequested);
    EXPECT_TRUE(bannerAccepted);
    EXPECT_FALSE(secondCert);
}

TEST_F(UserAuthenticationTlvTest, ReadersRefuseAnotherKind)
{
    // A request of the EAP kind is a complete, readable message, so the errors below come from the
    // kind check and not from damaged content.
    auto eap = uaAgentRequest();
    ASSERT_EQ(eap->SetEapCredentialsRequest("m", "i", "p", "v"), 0);
    auto read = uaReceived(*eap);
    std::string xml;
    bool a = false, b = false, c = false;
    EXPECT_EQ(read->GetAggAuthResponse(xml, a, b, c), TLV_ERROR_UNKNOWN);
    // This reader reports TLV_ERROR_UNEXPECTED where the others tested here report
    // TLV_ERROR_UNKNOWN. It also overwrites its output with 0, so the 9 must not survive the
    // refusal.
    uint16_t certType = 9;
    EXPECT_EQ(read->GetCertThumbprintRequest(certType), TLV_ERROR_UNEXPECTED);
    EXPECT_EQ(certType, 0);
    long status = 0;
    EXPECT_EQ(read->GetAggAuthCertThumbprintFailureResponse(status), TLV_ERROR_UNKNOWN);
    // The failure reader stores its own error code in the status output too. A caller that looks
    // only at the status still sees a failure, not the 0 it started with.
    EXPECT_EQ(status, TLV_ERROR_UNKNOWN);

    // Without attribute 0 every reader refuses the same way.
    auto empty = uaReceived(*uaAgentRequest());
    // An empty message can be received without error; it simply matches no kind. The refusal comes
    // only when a typed reader is called.
    EXPECT_FALSE(empty->IsTypeAggAuth());
    EXPECT_EQ(empty->GetServerCertResponse(status), TLV_ERROR_UNKNOWN);
}

TEST_F(UserAuthenticationTlvTest, CertThumbprintRequestWithoutItsTypeReadsZero)
{
    auto request = uaAgentRequest();
    // Sets the kind but not the certificate type. The kind check then passes and the reader fails
    // one step later, with TLV_ERROR_NO_ATTRIBUTE instead of the error for a wrong kind.
    ASSERT_EQ(request->SetTypeAsCertThumbprint(), 0);
    // Starts at 7 so that the zero expected below is proved to be written on the failure path.
    uint16_t certType = 7;
    EXPECT_EQ(uaReceived(*request)->GetCertThumbprintRequest(certType), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(certType, 0);
}

TEST_F(UserAuthenticationTlvTest, AuthCompleteWithoutDataHasNoAttribute12AndTheShortFormReadsBack)
{
    auto request = uaAgentRequest();
    ASSERT_EQ(request->SetAuthCompleteRequest("t", "i", {}, "u", "h", "p", "s", "b"), 0);
    // Attribute 12 is left out when the data is empty, and the remaining types keep their order
    // around the gap.
    EXPECT_EQ(uaTypesOf(*request), (std::vector<unsigned short>{0, 10, 11, 13, 14, 19, 20, 23}));
    std::string token, id, uri, hash, primary, secondary, banner;
    // The stale byte shows that the reader clears the vector when attribute 12 is missing. It
    // still returns 0, so missing data is not an error.
    std::vector<unsigned char> data = {9};
    EXPECT_EQ(uaReceived(*request)->GetAuthCompleteRequest(token, id, data, uri, hash, primary, secondary, banner), 0);
    EXPECT_TRUE(data.empty());

    // The short form is written into the same object and must replace the long one: of the eight
    // attributes only 0, 19 and 20 remain.
    ASSERT_EQ(request->SetAuthCompleteRequest("10.0.0.1", "10.0.0.2"), 0);
    EXPECT_EQ(uaTypesOf(*request), (std::vector<unsigned short>{0, 19, 20}));
    // The two-address reader puts its results in the variables the long form filled with p and s,
    // so the comparisons below also show that both were overwritten.
    EXPECT_EQ(uaReceived(*request)->GetAuthCompleteRequest(primary, secondary), 0);
    EXPECT_EQ(primary, "10.0.0.1");
    EXPECT_EQ(secondary, "10.0.0.2");
}

// Covers the three ways to construct the message: as a request, as an answer and from a received
// message. Each has to report the missing factory through rc.
TEST_F(UserAuthenticationTlvTest, EveryFormRefusesANullProtectionFactory)
{
    long rc = 0;
    UserAuthenticationTlv request(rc, CIpcResponseInfo::GeneralCallbackCookie(), nullptr);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    // Reset before each construction, since a leftover error from the previous one would satisfy
    // the check even if this constructor never set rc.
    rc = 0;
    UserAuthenticationTlv answer(rc, CIpcResponseInfo(CIpcResponseInfo::GeneralCallbackCookie(), 1, 1), nullptr);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    auto sent = uaAgentRequest();
    // The message is built with a working factory and holds a valid kind, so the null factory is
    // the only reason left for the reading constructor to refuse it.
    ASSERT_EQ(sent->SetAggAuthCertThumbprintRequest(), 0);
    CIpcMessagePtr wire = serialise(*sent);
    rc = 0;
    UserAuthenticationTlv read(rc, *wire, nullptr);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

}  // namespace
