// The API's SCEP handler against a recording host: progress notices and the enrollment
// prompt bit, messages it refuses, the enrollment-data request with its prompt (answered,
// left empty, cancelled), a request answered once however its prompt is answered later,
// failure replies that carry the failure alone, the machine identifier in the subject, the
// store-password prompt of an import, a delete that leaves a pending reply alone, the
// PKCS#12 opened with the setting's password (never the agent's attribute 10), and the
// names of its status codes.
#include "prefs/PreferenceMgrTestSupport.h"

#include "api/ISCEPIfcHost.h"
#include "api/SCEPIfc.h"
#include "api/SCEPIfcStatusCodes.h"
#include "certs/CertObj.h"
#include "certs/CertStatusCodes.h"
#include "common/StatusNamesTestSupport.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "ipc/CIpcMessage.h"
#include "ipc/SCEPTlv.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each test stands on both sides of the handler: it feeds in an agent message through Deliver and
// then examines what the handler did to this host. The host keeps its calls as one ordered list of
// texts, the replies as parsed messages and the latest prompt as a copy. A test fills in that copy
// and passes it back to ProcessSCEPInfoFromPrompt, which finishes the waiting request. The records
// live as long as the fixture, so tests clear them before a step whose effects they want to see
// alone. Remake swaps in a new handler when a test needs its own import function, password or
// machine identifier.
class RecordingScepHost : public ISCEPIfcHost
{
public:
    void notice(const std::string& text, MessageType type) override
    {
        // The message type is written as its number, so the expected texts begin with "notice 3".
        // Sharing one list with the other calls lets a test check that, for example, the mode is
        // cleared before a notice appears.
        calls.push_back("notice " + std::to_string(type) + " " + text);
    }
    long setUserPrompt(ConnectPromptInfo& prompt) override
    {
        std::list<std::string> names;
        prompt.getListPromptNames(names);
        std::string line = "prompt";
        for (const std::string& n : names) line += " " + n;
        calls.push_back(line);
        // The prompt is only lent for this call, so a copy is kept. Tests write the user's answer
        // into the copy and hand it back later.
        lastPrompt = std::make_unique<ConnectPromptInfo>(prompt);
        return 0;
    }
    void withdrawUserPrompt() override { calls.push_back("withdraw"); }
    void disconnect() override { calls.push_back("disconnect"); }
    void setOperatingMode(OperatingMode mode) override { calls.push_back("set " + std::to_string(mode)); }
    void unsetOperatingMode(OperatingMode mode) override { calls.push_back("unset " + std::to_string(mode)); }
    // The certificate is owned by this parameter and destroyed on return; the record tells only
    // whether one was handed over.
    void setEnrollClientCert(std::unique_ptr<CertObj> cert) override { calls.push_back(cert ? "cert" : "no cert"); }
    long SendIpcMessageToAgent(const CIpcMessage& message) override
    {
        long rc = 0;
        // The reply is parsed back from the message that would go to the agent, so tests check
        // what was really encoded. The constructor reports a parse failure through rc. EXPECT is
        // used because ASSERT cannot return from a function with a result.
        auto copy = std::make_unique<SCEPTlv>(rc, message, IPC_MESSAGE_ID_SCEP);
        EXPECT_EQ(rc, 0);
        sent.push_back(std::move(copy));
        return 0;
    }

    std::vector<std::string> calls;
    std::vector<std::unique_ptr<SCEPTlv>> sent;
    // Null until the first prompt arrives, and replaced by each later one, so tests check it
    // before using it.
    std::unique_ptr<ConnectPromptInfo> lastPrompt;
};

// The %USER% placeholder makes the handler need a user name. None is known in these tests, so a
// request with this profile leads to a prompt.
const char kScepProfile[] = "<CertificateEnrollment><CertificateSCEP><Name_CN>%USER%</Name_CN></CertificateSCEP>"
                            "</CertificateEnrollment>";
// SCEP data without a single subject attribute.
const char kBareProfile[] = "<CertificateEnrollment><CertificateSCEP><CADomain>ca.example</CADomain></CertificateSCEP>"
                            "</CertificateEnrollment>";
// The placeholder stands once inside a longer text and once alone. With the identifier 4D1D the
// subject gets host-4D1D as common name and 4D1D as organizational unit.
const char kMachineProfile[] = "<CertificateEnrollment><CertificateSCEP><Name_CN>host-%MACHINEID%</Name_CN>"
                               "<Department_OU>%MACHINEID%</Department_OU></CertificateSCEP></CertificateEnrollment>";

// The attribute types of a message, in order.
std::vector<unsigned short> ScepReplyTypes(const SCEPTlv& message)
{
    std::vector<unsigned short> types;
    for (unsigned int i = 0; i < message.GetAttributeCount(); ++i) {
        unsigned short type = 0;
        EXPECT_EQ(message.GetType(i, type), 0);
        types.push_back(type);
    }
    return types;
}

// Decodes the reply's DER-encoded name and returns one entry, the common name unless told
// otherwise. A name that cannot be decoded gives "(no name)", and an entry that is absent gives an
// empty text because the buffer starts zeroed. Text beyond 127 characters is cut off.
std::string ScepSubjectText(const SCEPTlv& reply, int nid = NID_commonName)
{
    std::vector<unsigned char> subject;
    EXPECT_EQ(reply.GetDistName(subject), 0);
    // d2i_X509_NAME moves the pointer it is given past the bytes it reads, so it gets a separate
    // variable.
    const unsigned char* p = subject.data();
    X509NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(subject.size())));
    if (!name) return "(no name)";
    char text[128] = {};
    X509_NAME_get_text_by_NID(name.get(), nid, text, sizeof text);
    return text;
}

class SCEPIfcTest : public prefmgr_test::PreferenceMgrTest
{
protected:
    void SetUp() override
    {
        PreferenceMgrTest::SetUp();
        // The key manager exists and holds a symmetric key before the preferences are created.
        // TearDown gives the instance back.
        ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(m_keys, nullptr, 0, false), 0);
        unsigned int ref = 0;
        ASSERT_EQ(m_keys->GenerateSymmetricKey(ref), 0);
        // The three profiles differ in what the subject needs: a user name, nothing because no
        // attribute is listed, or the machine identifier. Only enroll.xml is loaded below; a
        // request picks its profile by file name.
        writeProfile("enroll.xml", prefmgr_test::profileXml(kScepProfile, prefmgr_test::hostEntry("vpn.example",
                                                                                                   "vpn.example")));
        writeProfile("bare.xml", prefmgr_test::profileXml(kBareProfile, prefmgr_test::hostEntry("bare", "bare.example")));
        writeProfile("machine.xml",
                     prefmgr_test::profileXml(kMachineProfile, prefmgr_test::hostEntry("machine", "machine.example")));
        m_prefs = create();
        ASSERT_NE(m_prefs, nullptr);
        ASSERT_EQ(m_prefs->loadPreferences("", "enroll.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    }
    void TearDown() override
    {
        // The handler goes first, while the key manager and the base fixture are still there. The
        // null check below covers a SetUp that stopped before the manager was created.
        m_scep.reset();
        if (m_keys != nullptr) m_keys->releaseInstance();
        PreferenceMgrTest::TearDown();
    }

    // An agent message 27 (a request, so that it can be answered) with its attributes.
    template <typename Fill>
    long Deliver(Fill fill)
    {
        long rc = 0;
        // The callback address is a made-up number with no object behind it, so nothing in a test
        // may call through it.
        SCEPTlv request(rc, IPC_MESSAGE_ID_SCEP, reinterpret_cast<IIpcResponseCB*>(0x1234));
        EXPECT_EQ(rc, 0);
        fill(request);
        CIpcMessage* built = nullptr;
        EXPECT_EQ(request.getIpcMessage(built), 0);
        // Takes ownership of the built message, which is freed when this function returns. A
        // request that waits for a prompt is therefore answered after its message is gone, and the
        // handler has to keep what it needs for the reply.
        CIpcMessagePtr message(built);
        return m_scep->ProcessIpcMessage(message.get());
    }
    long DisplayStatus(int notification)
    {
        return Deliver([notification](SCEPTlv& m) {
            m.SetMessageType(SCEPTlv::SCEP_TLV_TYPE_DISPLAY_STATUS);
            // The cast lets a test send numbers that have no named notification, such as 7.
            m.SetNotificationID(static_cast<SCEPTlv::SCEP_NOTIFICATION_TYPE>(notification));
        });
    }
    long EnrollmentDataRequest(const std::string& profile = "enroll.xml")
    {
        return Deliver([&profile](SCEPTlv& m) {
            m.SetMessageType(SCEPTlv::SCEP_TLV_TYPE_CERT_INFO);
            m.SetInfoRequestType(SCEPTlv::SCEP_INFO_REQUEST_ENROLLMENT_DATA);
            m.SetSGHost("vpn.example");
            m.SetProfileName(profile);
        });
    }
    long ImportRequest()
    {
        return Deliver([](SCEPTlv& m) {
            m.SetMessageType(SCEPTlv::SCEP_TLV_TYPE_IMPORT_CERT);
            // Five bytes, a length that the store-password test finds again at the end of each
            // recorded import. With the default sources the import of these bytes fails, which the
            // withdrawn-prompt test relies on.
            m.SetP12Data({0x30, 0x03, 0x02, 0x01, 0x03});
            m.SetCertAccessControl(0);
            // This password must never reach the import function; the recorded imports show kq7mZ
            // in its place.
            m.SetP12Password(SecureString<std::string>("agent-chosen"));
        });
    }
    void Remake(SCEPIfc::Sources sources)
    {
        // A new handler starts with no request waiting. The host's records are not touched, so a
        // caller that counts replies clears them itself.
        m_scep = std::make_unique<SCEPIfc>(m_host, std::move(sources));
    }
    static long Status(const SCEPTlv& reply)
    {
        // Starting at -1 keeps a reply without a status from passing as a success, which is 0.
        long status = -1;
        EXPECT_EQ(reply.GetMessageStatus(status), 0);
        return status;
    }

    CSingletonObfuscationMgr* m_keys = nullptr;
    PreferenceMgr* m_prefs = nullptr;
    RecordingScepHost m_host;
    // Declared after the host it refers to, because members are destroyed in reverse order and the
    // handler must not outlive its host.
    std::unique_ptr<SCEPIfc> m_scep = std::make_unique<SCEPIfc>(m_host);
};

TEST_F(SCEPIfcTest, ProgressNotificationsFollowTheirTable)
{
    struct Row
    {
        int notification;
        long rc;
        std::vector<std::string> calls;
    };
    // Notifications 1 and 2 leave the enrollment running, so they only show a notice. 3, 4 and 5
    // end it and clear the mode first; 4 does so silently. 6 only disconnects. 7 has no entry, so
    // it returns an error but still clears the mode.
    const Row rows[] = {
        {1, 0, {"notice 3 Certificate Enrollment - Initiating, Please Wait."}},
        {2, 0, {"notice 3 Certificate Enrollment - Request forwarded."}},
        {3, 0,
         {"unset 1024",
          "notice 3 Certificate Enrollment - Certificate Authority auto-approval required. Request failed, contact "
          "administrator."}},
        {4, 0, {"unset 1024"}},
        {5, 0, {"unset 1024", "notice 3 Certificate Enrollment failed."}},
        {6, 0, {"disconnect"}},
        {7, SCEPIFC_ERROR_UNKNOWN_DISPLAY_STATUS, {"unset 1024"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.notification);
        m_host.calls.clear();
        EXPECT_EQ(DisplayStatus(row.notification), row.rc);
        EXPECT_EQ(m_host.calls, row.calls);
    }
    // Without a notification it is notification 0: refused, with the bit cleared.
    m_host.calls.clear();
    EXPECT_EQ(Deliver([](SCEPTlv& m) { m.SetMessageType(SCEPTlv::SCEP_TLV_TYPE_DISPLAY_STATUS); }),
              SCEPIFC_ERROR_UNKNOWN_DISPLAY_STATUS);
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"unset 1024"}));
    EXPECT_TRUE(m_host.sent.empty());
}

TEST_F(SCEPIfcTest, MessagesWithoutAKnownTypeAreRefused)
{
    EXPECT_EQ(Deliver([](SCEPTlv&) {}), SCEPIFC_ERROR_BAD_IPC_MESSAGE);
    // Reading the absent type is itself logged, with the attribute reader as the callee.
    EXPECT_TRUE(logged("CIPCTLV::GetInfoByType"));
    // A message without a type is reported in the log as type 6. Type 4 below has a value but is
    // refused with the same error, as is a null message, and none of them gets a reply.
    EXPECT_TRUE(logged("Unknown SCEPTlv message type: 6"));
    EXPECT_EQ(Deliver([](SCEPTlv& m) { m.SetMessageType(static_cast<SCEPTlv::SCEP_TLV_TYPE>(4)); }),
              SCEPIFC_ERROR_BAD_IPC_MESSAGE);
    EXPECT_EQ(m_scep->ProcessIpcMessage(nullptr), SCEPIFC_ERROR_BAD_IPC_MESSAGE);
    EXPECT_TRUE(m_host.sent.empty());
}

TEST_F(SCEPIfcTest, MissingUserIsAskedForOnceAndAnEmptyAnswerFails)
{
    ConnectPromptInfo proxy("");
    proxy.setConnectPromptType(PROXY);
    // With no request waiting, an answer of whatever kind is refused with the null-pointer code.
    // Once a request waits, the same proxy prompt gets the prompt-failed code instead, because its
    // type is not the expected one.
    EXPECT_EQ(m_scep->ProcessSCEPInfoFromPrompt(proxy), SCEPIFC_ERROR_NULL_POINTER);
    ASSERT_EQ(EnrollmentDataRequest(), 0);
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"set 1024", "prompt username"}));
    EXPECT_TRUE(m_host.sent.empty());
    EXPECT_EQ(m_scep->ProcessSCEPInfoFromPrompt(proxy), SCEPIFC_ERROR_USER_PROMPT_FAILED);
    ASSERT_NE(m_host.lastPrompt, nullptr);
    EXPECT_EQ(m_host.lastPrompt->getConnectPromptType(), CREDENTIALS);
    // The credentials prompt is still accepted after the proxy prompt was refused, so a wrong
    // prompt does not use up the request. The call returns 0 although the user name is empty: the
    // failure goes to the agent as the reply's status.
    ASSERT_EQ(m_scep->ProcessSCEPInfoFromPrompt(*m_host.lastPrompt), 0);
    ASSERT_EQ(m_host.sent.size(), 1u);
    EXPECT_EQ(Status(*m_host.sent[0]), SCEPIFC_ERROR_INSUFFICIENT_ENROLLMENT_DATA);
    std::vector<unsigned char> subject;
    EXPECT_EQ(m_host.sent[0]->GetDistName(subject), TLV_ERROR_NO_ATTRIBUTE);
}

TEST_F(SCEPIfcTest, AnsweredUserBecomesTheCommonNameAndADeleteLeavesThePendingReply)
{
    ASSERT_EQ(EnrollmentDataRequest(), 0);
    ASSERT_NE(m_host.lastPrompt, nullptr);
    // A delete request meanwhile gets no reply and does not take the place of this one.
    EXPECT_NE(Deliver([](SCEPTlv& m) {
                  m.SetMessageType(SCEPTlv::SCEP_TLV_TYPE_DELETE_CERT);
                  m.SetCertThumbprint("0000000000000000000000000000000000000000");
              }),
              0);
    EXPECT_TRUE(m_host.sent.empty());
    // The answer itself contains the placeholder. It has to come out unchanged as ann.%USER%,
    // which shows that inserted text is not expanded a second time.
    m_host.lastPrompt->getPromptEntry("username")->setValue("ann.%USER%");
    ASSERT_EQ(m_scep->ProcessSCEPInfoFromPrompt(*m_host.lastPrompt), 0);
    ASSERT_EQ(m_host.sent.size(), 1u);
    SCEPTlv::SCEP_TLV_TYPE type = SCEPTlv::SCEP_TLV_TYPE_NONE;
    EXPECT_EQ(m_host.sent[0]->GetMessageType(type), 0);
    // The reply has the type of the enrollment request, not that of the delete request that
    // arrived in between.
    EXPECT_EQ(type, SCEPTlv::SCEP_TLV_TYPE_CERT_INFO);
    EXPECT_EQ(Status(*m_host.sent[0]), 0);
    std::vector<unsigned char> subject;
    ASSERT_EQ(m_host.sent[0]->GetDistName(subject), 0);
    const unsigned char* p = subject.data();
    X509NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(subject.size())));
    ASSERT_TRUE(name);
    char cn[64] = {};
    X509_NAME_get_text_by_NID(name.get(), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "ann.%USER%");
}

TEST_F(SCEPIfcTest, CancelledPromptSendsTheDeclinedReply)
{
    // There is nothing to cancel yet, so this is an error and no reply is sent.
    EXPECT_EQ(m_scep->ProcessCancelledPrompt(), SCEPIFC_ERROR_NULL_POINTER);
    ASSERT_EQ(EnrollmentDataRequest(), 0);
    m_host.calls.clear();
    ASSERT_EQ(m_scep->ProcessCancelledPrompt(), 0);
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"unset 1024"}));
    ASSERT_EQ(m_host.sent.size(), 1u);
    // Cancelling gives the agent the same status as an empty answer does.
    EXPECT_EQ(Status(*m_host.sent[0]), SCEPIFC_ERROR_INSUFFICIENT_ENROLLMENT_DATA);
}

// The PKCS#12 is opened with the setting's password, "kq7mZ" unless set otherwise; what the
// agent sends as attribute 10 (a cookie of its own, or nothing) is never taken for it.
TEST_F(SCEPIfcTest, ImportOpensThePkcs12WithTheSettingsPasswordWhateverAttribute10Holds)
{
    const struct {
        const char* setting;  // null: the default
        const char* attribute10;  // null: none
        const char* password;
    } cases[] = {
        {nullptr, nullptr, "kq7mZ"},
        {nullptr, "agent-cookie", "kq7mZ"},
        {"site-chosen", "agent-cookie", "site-chosen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        std::vector<std::string> passwords;
        SCEPIfc::Sources sources = SCEPIfc::defaultSources();
        // The defaults are taken first and changed only where the case says so; without a setting
        // the password stays kq7mZ.
        if (c.setting != nullptr) sources.pkcs12Password = SecureString<std::string>(c.setting);
        // Records the password and reports success with a new certificate, so the dummy bytes need
        // not be a real PKCS#12.
        sources.importPkcs12 = [&passwords](const std::vector<unsigned char>&, const std::string& password,
                                            const std::string&, unsigned int, std::unique_ptr<CertObj>& out) {
            passwords.push_back(password);
            out = std::make_unique<CertObj>("0000000000000000000000000000000000000000", CERT_OBJ_TYPE_CLIENT, false);
            return 0L;
        };
        Remake(sources);
        m_host.sent.clear();
        ASSERT_EQ(Deliver([&c](SCEPTlv& m) {
                      m.SetMessageType(SCEPTlv::SCEP_TLV_TYPE_IMPORT_CERT);
                      m.SetP12Data({0x30, 0x00});
                      if (c.attribute10 != nullptr) m.SetP12Password(SecureString<std::string>(c.attribute10));
                  }),
                  0);
        // Comparing the whole list also shows that the import ran exactly once.
        EXPECT_EQ(passwords, std::vector<std::string>{c.password});
        ASSERT_EQ(m_host.sent.size(), 1u);
        EXPECT_EQ(Status(*m_host.sent[0]), 0);
    }
    // A message that cannot be read (no PKCS#12) gets no reply.
    m_host.sent.clear();
    EXPECT_NE(Deliver([](SCEPTlv& m) { m.SetMessageType(SCEPTlv::SCEP_TLV_TYPE_IMPORT_CERT); }), 0);
    EXPECT_TRUE(m_host.sent.empty());
}

// A reply that cannot be completed goes out as a failure and nothing else: no status of
// success ahead of it, no data gathered before it.
TEST_F(SCEPIfcTest, FailureRepliesCarryTheFailureAlone)
{
    struct Row
    {
        const char* name;
        std::function<long()> request;
        long status;
    };
    // Each row fails at a different point: no subject attribute, no machine identifier, a profile
    // file that was never written, and a certificate that is not in the store. The reply must have
    // the same shape in all four cases.
    const Row rows[] = {
        {"enrollment section without subject attributes", [this] { return EnrollmentDataRequest("bare.xml"); },
         SCEPIFC_ERROR_BAD_IPC_MESSAGE},
        {"machine identifier unreadable", [this] { return EnrollmentDataRequest("machine.xml"); },
         SCEPIFC_ERROR_VANTLOOK_MACHINE_ID_FAILED},
        {"profile without enrollment section", [this] { return EnrollmentDataRequest("missing.xml"); },
         SCEPIFC_ERROR_BAD_IPC_MESSAGE},
        {"expiry of a certificate that is not there",
         [this] {
             return Deliver([](SCEPTlv& m) {
                 m.SetMessageType(SCEPTlv::SCEP_TLV_TYPE_CERT_INFO);
                 m.SetInfoRequestType(SCEPTlv::SCEP_INFO_REQUEST_CERT_EXPIRY);
                 m.SetCertThumbprint("0000000000000000000000000000000000000000");
             });
         },
         SCEPIFC_ERROR_BAD_IPC_MESSAGE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SCEPIfc::Sources sources = SCEPIfc::defaultSources();
        // Makes reading the machine identifier fail. Only the machine.xml row needs it, so the
        // other rows still fail for their own reasons.
        sources.machineId = [](std::string&) { return false; };
        Remake(sources);
        m_host.sent.clear();
        m_host.calls.clear();
        // Handling the message succeeds even though the request fails, since the failure has been
        // reported in the reply.
        EXPECT_EQ(row.request(), 0);
        ASSERT_EQ(m_host.sent.size(), 1u);
        // These are the message type and the status. A successful enrollment reply also has
        // attribute 7, the subject name, which must not appear here.
        EXPECT_EQ(ScepReplyTypes(*m_host.sent[0]), (std::vector<unsigned short>{1, 2}));
        EXPECT_EQ(Status(*m_host.sent[0]), row.status);
        EXPECT_TRUE(m_host.calls.empty());
    }
    EXPECT_TRUE(logged("MachineIDInfo::GetMachineID failed"));
}

TEST_F(SCEPIfcTest, MachineIdentifierFillsTheSubjectAndIsReadOnce)
{
    int reads = 0;
    SCEPIfc::Sources sources = SCEPIfc::defaultSources();
    sources.machineId = [&reads](std::string& id) {
        ++reads;
        id = "4D1D";
        return true;
    };
    Remake(sources);
    // Both requests go to the same handler, and the replies are left to pile up, so the count is 1
    // after the first round and 2 after the second.
    for (int request = 0; request < 2; ++request) {
        ASSERT_EQ(EnrollmentDataRequest("machine.xml"), 0);
        ASSERT_EQ(m_host.sent.size(), static_cast<size_t>(request + 1));
        const SCEPTlv& reply = *m_host.sent.back();
        EXPECT_EQ(ScepReplyTypes(reply), (std::vector<unsigned short>{1, 2, 7}));
        EXPECT_EQ(Status(reply), 0);
        EXPECT_EQ(ScepSubjectText(reply), "host-4D1D");
        EXPECT_EQ(ScepSubjectText(reply, NID_organizationalUnitName), "4D1D");
    }
    // One read serves two requests with two placeholders each, so the identifier is kept in the
    // handler after the first use.
    EXPECT_EQ(reads, 1);
    // Nothing was asked of the user.
    EXPECT_TRUE(m_host.calls.empty());
}

// Once the reply has gone out the prompt mode is cleared, and neither a cancel nor a second
// answer sends the request's reply again.
TEST_F(SCEPIfcTest, AnsweredRequestIsNeverAnsweredAgain)
{
    ASSERT_EQ(EnrollmentDataRequest(), 0);
    ASSERT_NE(m_host.lastPrompt, nullptr);
    m_host.lastPrompt->getPromptEntry("username")->setValue("ann");
    ASSERT_EQ(m_scep->ProcessSCEPInfoFromPrompt(*m_host.lastPrompt), 0);
    ASSERT_EQ(m_host.sent.size(), 1u);
    EXPECT_EQ(ScepReplyTypes(*m_host.sent[0]), (std::vector<unsigned short>{1, 2, 7}));
    EXPECT_EQ(ScepSubjectText(*m_host.sent[0]), "ann");
    // The full order of one answered enrollment: the mode is set before the prompt is shown and
    // cleared once the answer has been dealt with.
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"set 1024", "prompt username", "unset 1024"}));

    m_host.calls.clear();
    // After the reply the handler is back in the state of having no request, so both calls fail
    // exactly as they would before a first request.
    EXPECT_EQ(m_scep->ProcessCancelledPrompt(), SCEPIFC_ERROR_NULL_POINTER);
    EXPECT_EQ(m_scep->ProcessSCEPInfoFromPrompt(*m_host.lastPrompt), SCEPIFC_ERROR_NULL_POINTER);
    EXPECT_EQ(m_host.sent.size(), 1u);
    EXPECT_TRUE(m_host.calls.empty());
    // The agent's closing notification still clears the mode, as for any enrollment.
    EXPECT_EQ(DisplayStatus(4), 0);
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"unset 1024"}));
}

// A prompt whose request is gone (the agent's next request replaced its reply, or its
// notification ended the enrollment) is withdrawn before the mode is cleared, and its
// answers are refused; a delete request leaves the prompt waiting.
TEST_F(SCEPIfcTest, PromptWhoseRequestIsGoneIsWithdrawnAndItsAnswersRefused)
{
    const auto expiryRequest = [this] {
        return Deliver([](SCEPTlv& m) {
            m.SetMessageType(SCEPTlv::SCEP_TLV_TYPE_CERT_INFO);
            m.SetInfoRequestType(SCEPTlv::SCEP_INFO_REQUEST_CERT_EXPIRY);
            m.SetCertThumbprint("0000000000000000000000000000000000000000");
        });
    };
    struct Row
    {
        const char* what;
        std::function<long()> next;
        std::vector<std::string> calls;  // of the next message
        size_t replies;                   // sent for it
    };
    // The withdrawal comes first in each row. The expiry request then clears the mode and gets its
    // own reply. The import shows its two notices before the mode is cleared at the end. The
    // notification is no request, so it gets no reply.
    const Row rows[] = {
        {"expiry request", expiryRequest, {"withdraw", "unset 1024"}, 1},
        {"import request", [this] { return ImportRequest(); },
         {"withdraw", "notice 3 Certificate Enrollment - Storing Certificate.",
          "notice 3 Certificate Enrollment - Certificate import has failed.", "unset 1024"},
         1},
        {"failure notification", [this] { return DisplayStatus(5); },
         {"withdraw", "unset 1024", "notice 3 Certificate Enrollment failed."}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Remake(SCEPIfc::defaultSources());
        m_host.sent.clear();
        ASSERT_EQ(EnrollmentDataRequest(), 0);
        ASSERT_NE(m_host.lastPrompt, nullptr);
        // The answer is filled in beforehand, so the refusal below comes from the missing request
        // and not from an empty user name.
        m_host.lastPrompt->getPromptEntry("username")->setValue("ann");
        m_host.calls.clear();
        // The result is not compared here; the row is judged by the host calls and the number of
        // replies.
        row.next();
        EXPECT_EQ(m_host.calls, row.calls);
        EXPECT_EQ(m_host.sent.size(), row.replies);
        m_host.calls.clear();
        EXPECT_EQ(m_scep->ProcessSCEPInfoFromPrompt(*m_host.lastPrompt), SCEPIFC_ERROR_NULL_POINTER);
        EXPECT_EQ(m_scep->ProcessCancelledPrompt(), SCEPIFC_ERROR_NULL_POINTER);
        EXPECT_EQ(m_host.sent.size(), row.replies);
        EXPECT_TRUE(m_host.calls.empty());
    }

    // A delete request needs no reply: the prompt still waits and its answer is taken.
    Remake(SCEPIfc::defaultSources());
    m_host.sent.clear();
    ASSERT_EQ(EnrollmentDataRequest(), 0);
    m_host.calls.clear();
    Deliver([](SCEPTlv& m) {
        m.SetMessageType(SCEPTlv::SCEP_TLV_TYPE_DELETE_CERT);
        m.SetCertThumbprint("0000000000000000000000000000000000000000");
    });
    // The delete request causes no host call at all: the prompt is not withdrawn and the mode
    // stays set.
    EXPECT_EQ(m_host.calls, std::vector<std::string>{});
    m_host.lastPrompt->getPromptEntry("username")->setValue("ann");
    EXPECT_EQ(m_scep->ProcessSCEPInfoFromPrompt(*m_host.lastPrompt), 0);
    ASSERT_EQ(m_host.sent.size(), 1u);
    EXPECT_EQ(ScepSubjectText(*m_host.sent[0]), "ann");
}

// A wrong certificate-store password brings the store-password prompt back (as often as it
// is wrong) and no reply; the right one imports, hands the certificate over and replies.
TEST_F(SCEPIfcTest, WrongStorePasswordIsAskedForAgain)
{
    std::vector<std::string> imports;
    SCEPIfc::Sources sources = SCEPIfc::defaultSources();
    sources.importPkcs12 = [&imports](const std::vector<unsigned char>& p12, const std::string& password,
                                      const std::string& storePassword, unsigned int stores,
                                      std::unique_ptr<CertObj>& out) {
        // One line per attempt: PKCS#12 password, store password, store selection and data length.
        // The first attempt has no store password yet, which shows as two slashes in a row.
        imports.push_back(password + "/" + storePassword + "/" + std::to_string(stores) + "/" +
                          std::to_string(p12.size()));
        // The return type is deduced, so this code and the 0L below must have the same type.
        if (storePassword != "right") return CERTSTORE_ERROR_BAD_PASSWORD;
        out = std::make_unique<CertObj>("0000000000000000000000000000000000000000", CERT_OBJ_TYPE_CLIENT, false);
        return 0L;
    };
    Remake(sources);
    const std::string storing = "notice 3 Certificate Enrollment - Storing Certificate.";
    // Returns 0 although nothing has been imported: the request is waiting for the store password,
    // and no reply goes out until it is settled.
    ASSERT_EQ(ImportRequest(), 0);
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{storing, "set 1024", "prompt certstorepw"}));
    EXPECT_TRUE(m_host.sent.empty());
    ASSERT_NE(m_host.lastPrompt, nullptr);
    EXPECT_EQ(m_host.lastPrompt->getMessage(), "Please enter your Certificate store password.");
    EXPECT_EQ(m_host.lastPrompt->getPromptEntry("certstorepw")->getPromptType(), Prompt_Password);

    m_host.calls.clear();
    m_host.lastPrompt->getPromptEntry("certstorepw")->setValue("wrong");
    ASSERT_EQ(m_scep->ProcessSCEPInfoFromPrompt(*m_host.lastPrompt), 0);
    // A wrong password runs the whole import again, storing notice included, and the mode is not
    // cleared between the attempts.
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{storing, "set 1024", "prompt certstorepw"}));
    EXPECT_TRUE(m_host.sent.empty());

    m_host.calls.clear();
    m_host.lastPrompt->getPromptEntry("certstorepw")->setValue("right");
    ASSERT_EQ(m_scep->ProcessSCEPInfoFromPrompt(*m_host.lastPrompt), 0);
    // The certificate is handed to the host before success is announced, and the mode is cleared
    // last.
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{storing, "cert",
                                                      "notice 3 Certificate Enrollment - Certificate successfully "
                                                      "imported.",
                                                      "unset 1024"}));
    // Three import attempts lead to a single reply.
    ASSERT_EQ(m_host.sent.size(), 1u);
    EXPECT_EQ(ScepReplyTypes(*m_host.sent[0]), (std::vector<unsigned short>{1, 2}));
    EXPECT_EQ(Status(*m_host.sent[0]), 0);
    SCEPTlv::SCEP_TLV_TYPE type = SCEPTlv::SCEP_TLV_TYPE_NONE;
    EXPECT_EQ(m_host.sent[0]->GetMessageType(type), 0);
    EXPECT_EQ(type, SCEPTlv::SCEP_TLV_TYPE_IMPORT_CERT);
    const std::string stores = std::to_string(SCEPIfc::STORES_USER_SIDE);
    // The PKCS#12 password, the stores and the five data bytes are the same in each attempt, so
    // they were kept while the prompt waited; only the store password changes.
    EXPECT_EQ(imports, (std::vector<std::string>{"kq7mZ//" + stores + "/5", "kq7mZ/wrong/" + stores + "/5",
                                                 "kq7mZ/right/" + stores + "/5"}));

    // Cancelling the store-password prompt declines the import.
    ASSERT_EQ(ImportRequest(), 0);
    m_host.calls.clear();
    // The cancel is accepted, so this second import was waiting at its prompt: the password that
    // worked before is not reused. The declined status tells the agent that the user gave up, as
    // opposed to a failed import.
    ASSERT_EQ(m_scep->ProcessCancelledPrompt(), 0);
    ASSERT_EQ(m_host.sent.size(), 2u);
    EXPECT_EQ(ScepReplyTypes(*m_host.sent[1]), (std::vector<unsigned short>{1, 2}));
    EXPECT_EQ(Status(*m_host.sent[1]), SCEPIFC_ERROR_IMPORT_DECLINED);
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"unset 1024"}));
}

TEST_F(SCEPIfcTest, ResultNotifications)
{
    // The results are numbers from the notification table tested above: success gives 4, a CA that
    // would need polling gives 3, and a failed certificate request gives 5.
    EXPECT_EQ(SCEPIfc::mapStatusToNotificationID(0), 4);
    EXPECT_EQ(SCEPIfc::mapStatusToNotificationID(CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED), 3);
    EXPECT_EQ(SCEPIfc::mapStatusToNotificationID(CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED), 5);
    // No enrollment has run on this handler, and that counts as a failure: the host sees the same
    // two calls as for notification 5.
    m_scep->NotifyEnrollmentResult();
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"unset 1024", "notice 3 Certificate Enrollment failed."}));
}

using SCEPIfcStatusNamesTest = StatusNamesTest;

TEST_F(SCEPIfcStatusNamesTest, EachCodeIsLoggedWithItsOwnName)
{
    // The codes are listed by hand, so a new one is checked only once it has been added here. Both
    // the handler's own codes and those of the enroller are covered.
    expectOwnNames({
        GENERIC_STATUS_NAMES(SCEPIFC, 0x6E),
        STATUS_NAME(SCEPIFC_ERROR_BAD_IPC_MESSAGE),
        STATUS_NAME(SCEPIFC_ERROR_IMPORT_FAILED),
        STATUS_NAME(SCEPIFC_ERROR_IMPORT_DECLINED),
        STATUS_NAME(SCEPIFC_ERROR_USER_PROMPT_FAILED),
        STATUS_NAME(SCEPIFC_ERROR_INSUFFICIENT_ENROLLMENT_DATA),
        STATUS_NAME(SCEPIFC_ERROR_PROFILE_NOT_CONFIGURED),
        STATUS_NAME(SCEPIFC_ERROR_UNKNOWN_DISPLAY_STATUS),
        STATUS_NAME(SCEPIFC_ERROR_VANTLOOK_MACHINE_ID_FAILED),
        STATUS_NAME(SCEPIFC_ERROR_NO_SCEP_DATA),
        STATUS_NAME(SCEPIFC_ERROR_UNKNOWN),
        STATUS_NAME(CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED),
        STATUS_NAME(CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH),
        STATUS_NAME(CERTSCEPENROLLER_ERROR_UNKNOWN),
    });
}

}  // namespace
