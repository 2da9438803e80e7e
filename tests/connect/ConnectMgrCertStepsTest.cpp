// Certificates in the gateway dialogue, over real PEM stores on a temporary root: the walk to
// the next client certificate after the gateway refused one and the failure when none is
// left, the second certificate of multiple-certificate authentication, the certificate
// password prompt (right, wrong, cancelled), the import of a PKCS#12 file that the
// enrollment authority delivered, the expiry warning, automatic enrollment, the question on a
// blocked server certificate and the confirm-reason list.
#include "ClientCertTestSupport.h"

#include "certs/CertObj.h"
#include "connect/LocalRequest.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/PromptEntry.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace {

using namespace clientcerttest;

namespace R = CertConfirmReason;

class ConnectMgrCertStepsTest : public ConnectMgrClientCertTest
{
protected:
    void TearDown() override
    {
        for (CertObj* cert : m_extra) delete cert;
        ConnectMgrClientCertTest::TearDown();
    }

    // A client certificate opened in the stores by its thumbprint (also one the listing
    // leaves out, such as an expired one); owned by the test.
    CertObj* open(const std::string& name)
    {
        auto* cert = new CertObj(certThumbprint(name), CERT_OBJ_TYPE_CLIENT, false);
        m_extra.push_back(cert);
        EXPECT_EQ(cert->GetLastResult(), 0) << name;
        return cert;
    }
    std::string certThumbprint(const std::string& name)
    {
        std::string out;
        EXPECT_EQ(certtest::CertFactory::RunOpenssl(
                      {"x509", "-in", fixture(name)->certPath, "-noout", "-fingerprint", "-sha1"}, &out),
                  0);
        std::string hex;
        for (char c : out.substr(out.find('=') + 1)) {
            if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(c));
        }
        return hex;
    }
    std::string rememberedThumbprint() { return m_host.getUserPreferences()->getClientCertThumbprint(); }
    size_t count(const std::string& prefix)
    {
        size_t n = 0;
        for (const auto& line : m_host.lines()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    std::vector<CertObj*> m_extra;
};

// The gateway asks for a certificate again and again: each request takes the next valid
// candidate (an invalid one in front is skipped), remembers it and reconnects; with none
// left the attempt fails over to the certificate failure.
TEST_F(ConnectMgrCertStepsTest, EachCertificateRequestTakesTheNextValidCandidateUntilNoneIsLeft)
{
    putClient(CERT_STORE_PEM_USER, "cc_user_rsa");
    putClient(CERT_STORE_PEM_USER, "cc_user_ec");
    putClient(CERT_STORE_PEM_USER, "cc_user_expired");
    setUpAttempt();
    CertObj* expired = open("cc_user_expired");
    CertObj* alice = open("cc_user_rsa");
    CertObj* bob = open("cc_user_ec");
    m_mgr->setClientCertList({expired, alice, bob});
    record().setClientAuthCert(expired);

    ConnectPromptInfo prompt("Connect");
    m_mgr->getCertForSslProtocol(prompt);
    EXPECT_TRUE(m_host.has("setLastVpnError 402"));  // the held certificate's own error
    EXPECT_EQ(record().getClientAuthCert(), alice);
    EXPECT_EQ(rememberedThumbprint(), alice->getCertThumbprint());
    EXPECT_TRUE(record().m_reconnect);

    // The gateway refused it: the response processing drops it and asks for the next.
    record().m_reconnect = false;
    record().clearClientAuthCert();
    m_mgr->getCertForSslProtocol(prompt);
    EXPECT_TRUE(m_host.has("setLastVpnError 401"));  // no certificate held
    EXPECT_EQ(record().getClientAuthCert(), bob);
    EXPECT_EQ(rememberedThumbprint(), bob->getCertThumbprint());
    EXPECT_FALSE(m_host.has("notice"));

    // None left: both failure flags, no certificate, nothing remembered, the user told;
    // without aggregate authentication no fresh connection is asked for.
    record().m_reconnect = false;
    m_host.getUserPreferences()->setMultiClientCertThumbprints({bob->getCertThumbprint()});
    m_mgr->getCertForSslProtocol(prompt);
    EXPECT_TRUE(m_host.has("setLastVpnError 400"));  // a valid certificate that was refused
    EXPECT_TRUE(record().m_certAuthFailed);
    EXPECT_TRUE(m_mgr->needsCertEnrollment() == false);  // no enrollment section in the profile
    EXPECT_EQ(record().getClientAuthCert(), nullptr);
    EXPECT_TRUE(rememberedThumbprint().empty());
    EXPECT_TRUE(m_host.getUserPreferences()->getMultiClientCertThumbprints().empty());
    EXPECT_TRUE(m_host.has("notice 2 No valid certificates available for authentication."));
    EXPECT_TRUE(logged("Certificate authentication requested from gateway, no valid certs found in users cert store."));
    EXPECT_FALSE(record().m_reconnect);
    EXPECT_FALSE(prompt.hasEnrollmentCA());
}

// With aggregate authentication over SSL the gateway hears on a fresh connection that the
// client has no certificate; with the profile's SCEP button the prompt offers enrollment.
TEST_F(ConnectMgrCertStepsTest, FailureOverAggregateAuthSendsTheCertificateFailureAndOffersEnrollment)
{
    setUpAttempt("<CertificateEnrollment><CertificateSCEP><Name_CN>x</Name_CN>"
                 "<DisplayGetCertButton>true</DisplayGetCertButton></CertificateSCEP></CertificateEnrollment>");
    m_host.defaultHost = "Main";
    m_mgr->setAggAuthFlag("1");
    record().setEnrollmentCAHref("https://old.example/ca");
    ConnectPromptInfo prompt("Connect");
    m_mgr->getCertForSslProtocol(prompt);
    EXPECT_TRUE(record().m_certAuthFailed);
    EXPECT_TRUE(record().m_reconnect);
    EXPECT_NE(record().getAggAuthRequest().find("<client-cert-fail"), std::string::npos) << record().getAggAuthRequest();
    EXPECT_TRUE(prompt.hasEnrollmentCA());
    EXPECT_FALSE(record().hasEnrollmentCAHref());
    EXPECT_TRUE(logged("Found SCEP profile data, enabling get cert button"));
}

// The second certificate: outside start-before-logon only from the stores a user's second
// certificate may come from; in start-before-logon from any store but the first's.
TEST_F(ConnectMgrCertStepsTest, SecondCertificateComesFromTheStoresItMay)
{
    putClient(CERT_STORE_PEM_USER, "cc_user_rsa");
    putClient(CERT_STORE_PEM_MACHINE, "cc_machine");
    putClient(CERT_STORE_PEM_MACHINE, "cc_locked");
    setUpAttempt();
    CertObj* user = open("cc_user_rsa");
    CertObj* machineA = open("cc_machine");
    CertObj* machineB = open("cc_locked");

    const struct
    {
        const char* name;
        uint32_t modes;
        CertObj* first;
        std::list<CertObj*> candidates;
        CertObj* expected;
    } cases[] = {
        {"user store taken, machine dropped", 0, machineA, {machineB, user}, user},
        {"only machine stores", 0, user, {machineA, machineB}, nullptr},
        {"start before logon: same store skipped", OM_START_BEFORE_LOGON, machineA, {machineB, user}, user},
        {"start before logon: other store taken", OM_START_BEFORE_LOGON, user, {machineA}, machineA},
        {"the first certificate is never the second", 0, user, {user}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_host.modes = c.modes;
        record().setClientAuthCert(c.first);
        record().clearAggAuthClientCert();
        record().m_aggAuthCertOffered = true;
        m_mgr->setClientCertList(c.candidates);
        EXPECT_EQ(m_mgr->getNextAggAuthClientCert(), c.expected);
        EXPECT_EQ(record().getAggAuthClientCert(), c.expected);
        EXPECT_FALSE(record().m_aggAuthCertOffered);
        EXPECT_EQ(m_mgr->nextClientCert(false), nullptr) << "every candidate looked at is used up";
    }
    EXPECT_TRUE(logged("[MCA] called ConnectIfcData:setAggAuthClientCert(), storeType=0x400"));
}

// The TLS layer needs the key's password: the user is asked; the right answer unlocks the
// key, a wrong one leaves it locked and the next handshake asks again; a cancellation drops
// the pending question.
TEST_F(ConnectMgrCertStepsTest, CertificatePasswordPromptRightWrongAndCancelled)
{
    putClient(CERT_STORE_PEM_USER, "cc_locked", kCcLockedPin);
    setUpAttempt();
    CertObj* cert = record().getClientAuthCert();
    ASSERT_NE(cert, nullptr);
    const std::vector<unsigned char> data{'s', 'i', 'g', 'n'};
    std::vector<unsigned char> signature;

    const struct
    {
        const char* name;
        const char* answer;  // null: cancelled
        long signStatus;
    } cases[] = {
        {"wrong", "0000", CERTIFICATE_ERROR_BAD_PASSWORD},
        {"cancelled", nullptr, CERTIFICATE_ERROR_BAD_PASSWORD},
        {"right", kCcLockedPin, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t prompts = count("prompt ");
        record().setResponseType(RESPONSE_REQUEST_CLIENT_CERT_PIN);
        m_mgr->processIfcData();
        EXPECT_EQ(count("prompt "), prompts + 1);
        ASSERT_NE(m_mgr->pendingLocalRequest(), nullptr);
        EXPECT_EQ(m_mgr->pendingLocalRequest()->getRequestType(), LocalRequest::REQUEST_CERT_PASSWORD);
        EXPECT_EQ(m_mgr->pendingLocalRequest()->m_sendFlag, 0);
        EXPECT_FALSE(record().m_reconnect);

        if (c.answer == nullptr) {
            (void)m_mgr->cancelUserAuth(false);  // no agent to tell here
            EXPECT_TRUE(m_host.has("setState 4"));
            // The attempt's record and its pending question go with the connection.
            m_mgr->resetConnection(true);
            EXPECT_EQ(m_mgr->pendingLocalRequest(), nullptr);
            record().setClientAuthCert(cert);
        } else {
            ConnectPromptInfo prompt = m_mgr->getCertPasswordRequestPrompts(false);
            PromptEntry* entry = prompt.getPromptEntry(ConnectMgr::CertStorePswdTag);
            ASSERT_NE(entry, nullptr);
            entry->setValue(c.answer);
            m_mgr->generateResponse(record(), prompt);
        }
        EXPECT_EQ(cert->HashAndSignData(data, signature, HASH_ALG_SHA256), c.signStatus);
    }
    EXPECT_FALSE(logged(kCcLockedPin));
}

// The enrollment authority delivers a PKCS#12 file: without its password the user is asked
// for it (the request stays, and the answer imports the data already held); imported, it
// becomes the client certificate and a new connect request is made; a broken file fails.
TEST_F(ConnectMgrCertStepsTest, DeliveredCertificateIsImportedAfterItsPasswordIsAsked)
{
    const certtest::CertFixture* f = fixture("cc_user_ec");
    const std::string p12 = certtest::StandardCerts().File("cc_user_ec-delivered.p12");
    ASSERT_EQ(certtest::CertFactory::RunOpenssl({"pkcs12", "-export", "-in", f->certPath, "-inkey", f->keyPath,
                                                 "-passout", "pass:p12-secret", "-out", p12}),
              0);
    const std::string bytes = ccReadFile(p12);
    // The container keeps its password through the process-wide data protector.
    CSingletonObfuscationMgr* protector = nullptr;
    ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(protector, nullptr, 0, false), 0);
    struct Release
    {
        CSingletonObfuscationMgr* mgr;
        ~Release() { mgr->releaseInstance(); }
    } release{protector};
    unsigned int keyRef = 0;
    ASSERT_EQ(protector->GenerateSymmetricKey(keyRef), 0);
    putClient(CERT_STORE_PEM_USER, "cc_user_rsa");
    setUpAttempt();
    ASSERT_EQ(ccName(record().getClientAuthCert()), "alice.match.example.com");

    auto deliver = [&](const std::string& blob) {
        record().m_contentType = CONTENT_TYPE_PKCS12;
        record().setResponseType(RESPONSE_CONNECTED);
        record().setResponseBlob(reinterpret_cast<const unsigned char*>(blob.data()),
                                 static_cast<uint32_t>(blob.size()));
    };

    // No request pending: refused.
    deliver(bytes);
    EXPECT_FALSE(m_mgr->processIfcData());
    EXPECT_TRUE(logged("Unexpected PKCS12 Cert received."));

    // Without the password: asked for with the import prompt; the request stays.
    m_mgr->pendingLocalRequest() = std::make_unique<LocalRequest>(LocalRequest::REQUEST_ENROLL_CA);
    deliver(bytes);
    m_mgr->processIfcData();
    ASSERT_NE(m_mgr->pendingLocalRequest(), nullptr);
    EXPECT_EQ(m_mgr->pendingLocalRequest()->m_sendFlag, 0);
    EXPECT_TRUE(m_host.has("prompt "));
    EXPECT_TRUE(logged("Unable to import certificate, store has password, prompting user."));

    // The answer carries the password: the data already held is imported.
    m_mgr->setConnectRequestActive(true);
    ConnectPromptInfo answer = m_mgr->getCertPasswordRequestPrompts(true);
    answer.getPromptEntry(PromptEntry::Password)->setValue("p12-secret");
    m_mgr->sendResponse(answer, true);
    EXPECT_EQ(m_mgr->pendingLocalRequest(), nullptr);
    EXPECT_TRUE(m_host.has("notice 3 Certificate successfully imported. Establishing VPN..."));
    EXPECT_TRUE(m_host.has("setLastVpnError 0"));
    EXPECT_EQ(rememberedThumbprint(), certThumbprint("cc_user_ec"));
    // The imported certificate is the client certificate now; the new connect request was
    // made, and refused here, where no agent reports the Disconnected state (the restart
    // itself is shown against the stand-in agent and gateway).
    EXPECT_EQ(ccName(record().getClientAuthCert()), "bob.match.example.com");
    EXPECT_TRUE(logged("Certificate successfully imported. Attempting to Establish VPN."));
    EXPECT_TRUE(m_host.has("notice 2 Unable to establish connection with newly imported Certificate."));
    EXPECT_TRUE(logged("A new connection will not be initiated"));
    EXPECT_FALSE(logged("p12-secret"));

    // A file that is not PKCS#12: both notices, the request dropped.
    m_mgr->pendingLocalRequest() = std::make_unique<LocalRequest>(LocalRequest::REQUEST_ENROLL_CA);
    deliver("not a certificate");
    m_mgr->processIfcData();
    EXPECT_EQ(m_mgr->pendingLocalRequest(), nullptr);
    EXPECT_TRUE(m_host.has("notice 3 Certificate Enrollment - Certificate import has failed."));
    EXPECT_TRUE(m_host.has("notice 0 Certificate Enrollment - Certificate import has failed."));
    EXPECT_TRUE(logged("ConnectMgr::processCertImport"));

    // Nothing pending: logged only.
    m_mgr->processCertImport(false);
    EXPECT_TRUE(logged("No Certificate request to process."));
}

// The expiry warning: within the threshold (equal counts), not beyond it, never for an
// expired certificate, never when the enrollment settings carry SCEP data.
TEST_F(ConnectMgrCertStepsTest, ExpiryWarningWithinTheThresholdOnly)
{
    for (const char* name : {"cc_expiring_30", "cc_expiring_31", "cc_user_expired"}) {
        putClient(CERT_STORE_PEM_USER, name);
    }
    const struct
    {
        const char* name;
        const char* cert;
        const char* enrollment;
        const char* warning;  // null: none
    } cases[] = {
        {"30 days, threshold 30", "cc_expiring_30", "<CertificateExpirationThreshold>30</CertificateExpirationThreshold>",
         "notice 0 Your VPN client certificate will expire in 30 days."},
        {"31 days, threshold 30", "cc_expiring_31", "<CertificateExpirationThreshold>30</CertificateExpirationThreshold>",
         nullptr},
        {"expired", "cc_user_expired", "<CertificateExpirationThreshold>30</CertificateExpirationThreshold>", nullptr},
        {"SCEP data", "cc_expiring_30",
         "<CertificateExpirationThreshold>30</CertificateExpirationThreshold>"
         "<CertificateSCEP><Name_CN>x</Name_CN></CertificateSCEP>",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setUpAttempt(std::string("<CertificateEnrollment>") + c.enrollment + "</CertificateEnrollment>");
        m_host.defaultHost = "Main";
        const size_t notices = count("notice 0 Your VPN client certificate will expire");
        m_mgr->warnClientCertExpiry(open(c.cert));
        EXPECT_EQ(count("notice 0 Your VPN client certificate will expire"), notices + (c.warning ? 1 : 0));
        if (c.warning != nullptr) {
            EXPECT_TRUE(m_host.has(c.warning));
        }
    }
    m_mgr->warnClientCertExpiry(nullptr);  // nothing to warn about
}

// Automatic enrollment is due when a certificate failure happened and the connect host is
// the enrollment host (without regard to case), as an address with its group or as given.
TEST_F(ConnectMgrCertStepsTest, AutomaticEnrollmentRows)
{
    const std::string scep = "<CertificateSCEP><Name_CN>x</Name_CN></CertificateSCEP>";
    const struct
    {
        const char* name;
        std::string enrollment;  // inside CertificateEnrollment
        std::string hostExtra;   // inside the host entry
        std::string defaultGroup;
        bool failed;
        bool expected;
    } cases[] = {
        {"no failure", "<AutomaticSCEPHost>vpn.example.com/Staff</AutomaticSCEPHost>" + scep, "", "Staff", false, false},
        {"address and default group, any case", "<AutomaticSCEPHost>VPN.Example.COM/staff</AutomaticSCEPHost>" + scep, "",
         "Staff", true, true},
        {"host entry's own group wins",
         "<AutomaticSCEPHost>vpn.example.com/Staff</AutomaticSCEPHost>" + scep, "<UserGroup>Admins</UserGroup>",
         "Staff", true, false},
        {"host entry's automatic host", scep, "<AutomaticSCEPHost>vpn.example.com/Admins</AutomaticSCEPHost>"
                                              "<UserGroup>Admins</UserGroup>",
         "", true, true},
        {"the connect host itself", "<AutomaticSCEPHost>main</AutomaticSCEPHost>" + scep, "", "Staff", true, true},
        {"another host", "<AutomaticSCEPHost>other.example.com</AutomaticSCEPHost>" + scep, "", "", true, false},
        {"no SCEP data", "<AutomaticSCEPHost>vpn.example.com</AutomaticSCEPHost>", "", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setUpAttempt("<CertificateEnrollment>" + c.enrollment + "</CertificateEnrollment>", c.hostExtra);
        m_mgr->SetConnectHost("Main");
        m_host.getUserPreferences()->setDefaultGroup(c.defaultGroup);
        record().m_certAuthFailed = c.failed;
        EXPECT_EQ(m_mgr->ShouldAutoSCEPEnroll(false), c.expected);
        EXPECT_EQ(m_host.getUserPreferences()->getDefaultGroup(), c.defaultGroup) << "asked with false: nothing written";
        EXPECT_EQ(m_mgr->ShouldAutoSCEPEnroll(true), c.expected);
        EXPECT_EQ(m_host.getUserPreferences()->getDefaultGroup(), c.expected ? "" : c.defaultGroup);
    }
}

// A blocked untrusted server: the user is asked with the host's name; "yes" lets this
// certificate through for this host only, and the block itself stays on.
TEST_F(ConnectMgrCertStepsTest, BlockedServerCertificateAcceptedForItsHostOnly)
{
    PreferenceMgr* prefs = loadProfiles("<BlockUntrustedServers>true</BlockUntrustedServers>", "");
    ASSERT_NE(prefs, nullptr);
    makeMgr();
    const std::vector<uint8_t> der{0x30, 0x03, 0x02, 0x01, 0x07};
    const std::vector<uint8_t> other{0x30, 0x03, 0x02, 0x01, 0x08};
    m_host.answerQuestions = true;

    m_host.response = false;
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw.example", R::UNTRUSTED_SOURCE, der),
              CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE);
    EXPECT_EQ(count("certBlocked gw.example"), 1u);

    m_host.response = true;
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw.example", R::UNTRUSTED_SOURCE, der), 0);
    EXPECT_EQ(count("certBlocked gw.example"), 2u);
    EXPECT_EQ(valueOf(prefs, BlockUntrustedServers), "true");

    // Later: the same certificate of the same host (any case) passes without a question...
    m_host.response = false;
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("GW.example", R::UNTRUSTED_SOURCE, der), 0);
    EXPECT_EQ(count("certBlocked"), 2u);
    // ...another certificate of that host, or that certificate elsewhere, is blocked again.
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw.example", R::UNTRUSTED_SOURCE, other),
              CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE);
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw2.example", R::UNTRUSTED_SOURCE, der),
              CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE);
    EXPECT_TRUE(m_host.has("certBlocked gw2.example"));
    // Unrecoverable reasons are never let through.
    EXPECT_EQ(m_mgr->OnPeerCertVerificationError("gw.example", R::UNTRUSTED_SOURCE | R::REVOKED, der),
              CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED);
    EXPECT_EQ(valueOf(prefs, BlockUntrustedServers), "true");
}

TEST(ConnectMgrCertConfirmReasons, BitsGiveTheReasonsInBitOrder)
{
    const struct
    {
        uint32_t bits;
        std::list<unsigned int> reasons;
    } cases[] = {
        {0, {}},
        {0x1005, {0, 2, 10}},
        {0xC00, {}},  // bits without a reason
        {0x2000 | 0x200 | 0x4000, {9, 11}},
        {0xFFFFFFFF, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConnectMgr::GetCertConfirmReasonEnums(c.bits), c.reasons) << std::hex << c.bits;
    }
}

}  // namespace
