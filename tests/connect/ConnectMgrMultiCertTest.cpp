// Multiple-certificate authentication in the gateway's documents, over real PEM stores on a
// temporary root: the request data and the strongest known hash algorithm are kept; a TLS
// attempt whose first certificate was accepted goes on to the second; an IKEv2 attempt
// answers with its first certificate, then with the second one signing the request, and
// with the certificate-failure document when no candidate is left; the IKEv2 client
// certificate stays the next candidate and is remembered; a locked second certificate waits
// for its PIN, which unlocks that certificate.
#include "ClientCertTestSupport.h"

#include "certs/CertObj.h"
#include "gateway/ConnectIfcData.h"
#include "connect/LocalRequest.h"
#include "gateway/XmlAggAuthMgr.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/PromptEntry.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <list>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace clientcerttest;

// A multiple-certificate request of the gateway offering these hash algorithms.
std::string multiCertRequest(const std::vector<std::string>& algorithms, bool certAuthenticated)
{
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">"
        "<opaque is-for=\"sg\"><tunnel-group>mca</tunnel-group><nonce>5d1c0ffee</nonce></opaque>";
    if (certAuthenticated) xml += "<cert-authenticated></cert-authenticated>";
    xml += "<multiple-client-cert-request>";
    for (const std::string& a : algorithms) xml += "<hash-algorithm>" + a + "</hash-algorithm>";
    xml += "</multiple-client-cert-request><random>9b7e</random></config-auth>";
    return xml;
}

class ConnectMgrMultiCertTest : public ConnectMgrClientCertTest
{
protected:
    // One gateway document through the manager's reader.
    bool read(const std::string& xml)
    {
        m_prompt = ConnectPromptInfo("");
        m_next.clear();
        return m_mgr->processResponseStringFromSG(xml, m_prompt, m_next, m_send, m_ready);
    }
    // Whether the signature in the reply verifies over data with the digest, under the
    // public key of the fixture's certificate.
    bool signedBy(const std::string& fixtureName, const std::string& data, const EVP_MD* digest,
                  const std::string& chosenName)
    {
        const std::regex chain("<client-cert-auth-signature hash-algorithm-chosen=\"" + chosenName +
                               "\">([^<]+)</client-cert-auth-signature>");
        std::smatch found;
        if (!std::regex_search(m_next, found, chain)) return false;
        const std::vector<unsigned char> signature = decodeBase64Text(found[1].str());
        const std::vector<unsigned char>& der = fixture(fixtureName)->der;
        const unsigned char* p = der.data();
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (cert == nullptr) return false;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const bool ok = context != nullptr &&
                        EVP_DigestVerifyInit(context, nullptr, digest, nullptr, X509_get0_pubkey(cert)) == 1 &&
                        EVP_DigestVerify(context, signature.data(), signature.size(),
                                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
        EVP_MD_CTX_free(context);
        X509_free(cert);
        return ok;
    }

    // The attempt over cc_user_rsa (the first certificate) and cc_locked, whose key is
    // encrypted under kCcLockedPin, in that order.
    void setUpWithLockedSecond(const std::string& hostExtra = "")
    {
        putClient(CERT_STORE_PEM_USER, "cc_user_rsa");
        putClient(CERT_STORE_PEM_USER, "cc_locked", kCcLockedPin);
        setUpAttempt("", hostExtra);
        CertObj* first = nullptr;
        CertObj* locked = nullptr;
        while (CertObj* cert = m_mgr->nextClientCert(true)) {
            (ccName(cert) == "alice.match.example.com" ? first : locked) = cert;
        }
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(ccName(locked), "frank.match.example.com");
        m_mgr->setClientCertList({first, locked});
        record().setClientAuthCert(first);
        m_mgr->setAggAuthFlag("1");
    }
    // The user's answer to the open certificate password prompt.
    void answerPin(const std::string& pin)
    {
        ASSERT_NE(m_mgr->pendingLocalRequest(), nullptr);
        ConnectPromptInfo prompt = m_mgr->getCertPasswordRequestPrompts(false);
        PromptEntry* entry = prompt.getPromptEntry(ConnectMgr::CertStorePswdTag);
        ASSERT_NE(entry, nullptr);
        entry->setValue(pin);
        m_mgr->generateResponse(record(), prompt);
    }

    ConnectPromptInfo m_prompt{""};
    std::string m_next;
    bool m_send = false;
    bool m_ready = false;
};

TEST_F(ConnectMgrMultiCertTest, RequestKeepsItsTextAndTheStrongestKnownHashAlgorithm)
{
    makeMgr();
    const struct
    {
        const char* name;
        std::vector<std::string> offered;
        bool result;
        eHashAlg alg;
        const char* algName;
        const char* logLine;
    } cases[] = {
        {"strongest wins", {"sha256", "sha512", "sha384"}, true, HASH_ALG_SHA512, "sha512", nullptr},
        {"unknown name skipped", {"md5", "sha384", "sha256"}, true, HASH_ALG_SHA384, "sha384",
         "received invalid hash algorithm element md5"},
        {"of equals the first", {"SHA256", "sha256"}, true, HASH_ALG_SHA256, "SHA256", nullptr},
        {"no element", {}, false, eHashAlg{0}, "", "with no <hash-algorithm> element"},
        {"no known element", {"md5", "sha1"}, false, eHashAlg{0}, "", "with no valid <hash-algorithm> elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record().clearMultiClientCertRequestInfo();
        record().m_hashAlgorithmName.clear();
        const std::string xml = multiCertRequest(c.offered, true);
        long rc = -1;
        XmlAggAuthMgr document(rc, xml, false);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(m_mgr->setMultiClientCertRequestMessageData(xml, document), c.result);
        EXPECT_EQ(record().m_multiCertRequestData, xml);
        EXPECT_EQ(record().m_hashAlgorithm, c.alg);
        EXPECT_EQ(record().m_hashAlgorithmName, c.algName);
        if (c.logLine != nullptr) {
            EXPECT_TRUE(logged(c.logLine));
        }
    }
}

// TLS: the first certificate went with the handshake and the gateway took it: the request is
// kept for the second certificate's reply (response type 28), not refused.
TEST_F(ConnectMgrMultiCertTest, TlsRequestAfterTheFirstCertificateIsKeptForTheSecond)
{
    putClient(CERT_STORE_PEM_USER, "cc_user_rsa");
    setUpAttempt();
    m_mgr->setAggAuthFlag("1");
    const std::string xml = multiCertRequest({"sha256", "sha384"}, true);
    ASSERT_TRUE(read(xml));
    EXPECT_EQ(record().getResponseType(), RESPONSE_MULTI_CERT_AUTH_REQUESTED);
    EXPECT_TRUE(record().m_clientAuthCertAccepted);
    EXPECT_EQ(record().m_multiCertRequestData, xml);
    EXPECT_EQ(record().m_hashAlgorithm, HASH_ALG_SHA384);
    EXPECT_TRUE(logged("[MCA] Received and successfully parsed Multiple Certificate Authentication request"));

    // A request naming no hash this client knows is refused.
    record().clearMultiClientCertRequestInfo();
    EXPECT_FALSE(read(multiCertRequest({"md5"}, true)));
    EXPECT_TRUE(logged("[MCA] Failed to parse Multiple Certificate Authentication request from secure gateway."));
}

// IKEv2: the first request is answered with the first certificate (it goes with the agent's
// exchange), the second, after the agent took the first certificate, with the second
// certificate's signature over the request; then, no candidate left, the certificate-failure
// document, and the user is told.
TEST_F(ConnectMgrMultiCertTest, Ikev2AnswersFirstThenSecondCertificateThenTheFailure)
{
    putClient(CERT_STORE_PEM_USER, "cc_user_rsa");
    putClient(CERT_STORE_PEM_USER, "cc_user_ec");
    setUpAttempt("", "<PrimaryProtocol>IPsec</PrimaryProtocol>");
    ASSERT_EQ(record().m_protocolType, PROTOCOL_TYPE_IPSEC);
    m_mgr->setAggAuthFlag("1");
    std::shared_ptr<UserPreferences> user = m_host.getUserPreferences();
    ASSERT_NE(user, nullptr);
    user->setClientCertThumbprint("");

    ASSERT_TRUE(read(multiCertRequest({"sha256"}, false)));
    CertObj* first = record().getClientAuthCert();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(m_send);
    EXPECT_FALSE(m_ready);
    EXPECT_TRUE(record().m_multiCertReplySent);
    EXPECT_NE(m_next.find("<client-cert-sent-via-protocol>"), std::string::npos) << m_next;
    EXPECT_EQ(m_next.find("client-cert-auth-signature"), std::string::npos) << m_next;
    EXPECT_EQ(user->getClientCertThumbprint(), first->getCertThumbprint());
    // The agent's thumbprint request takes the chosen certificate.
    EXPECT_EQ(m_mgr->nextClientCert(true), first);

    const std::string second = multiCertRequest({"sha256", "sha384"}, true);
    ASSERT_TRUE(read(second));
    EXPECT_TRUE(m_ready);
    EXPECT_FALSE(m_send) << "the first certificate was accepted: no certificate entry";
    CertObj* other = record().getAggAuthClientCert();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->getCertThumbprint(), first->getCertThumbprint());
    const std::string otherName = ccName(other) == "alice.match.example.com" ? "cc_user_rsa" : "cc_user_ec";
    EXPECT_TRUE(signedBy(otherName, second, EVP_sha384(), "sha384")) << m_next;
    EXPECT_FALSE(signedBy(otherName, second + " ", EVP_sha384(), "sha384"));

    // The gateway asks again: the offered certificate was not taken, no other is left.
    record().m_aggAuthCertOffered = false;
    ASSERT_TRUE(read(second));
    EXPECT_NE(m_next.find("type=\"init\""), std::string::npos) << m_next;
    EXPECT_NE(m_next.find("<client-cert-fail"), std::string::npos) << m_next;
    EXPECT_TRUE(record().m_certAuthFailed);
    EXPECT_TRUE(m_host.has("notice 2 No valid certificates available for authentication."));
    EXPECT_TRUE(logged("[MCA] No more users certificates found.  Multiple Certificate Authentication has failed."));
    EXPECT_EQ(user->getClientCertThumbprint(), "");
    EXPECT_TRUE(user->getMultiClientCertThumbprints().empty());
    EXPECT_EQ(record().getClientAuthCert(), nullptr);
}

TEST_F(ConnectMgrMultiCertTest, Ikev2WithoutCandidatesAnswersTheCertificateFailure)
{
    setUpAttempt("", "<PrimaryProtocol>IPsec</PrimaryProtocol>");
    m_mgr->setAggAuthFlag("1");
    ASSERT_TRUE(read(multiCertRequest({"sha256"}, false)));
    EXPECT_NE(m_next.find("<client-cert-fail"), std::string::npos) << m_next;
    EXPECT_TRUE(logged("[MCA] No more certificates found for IKEv2.  Multiple Certificate Authentication has failed."));
    EXPECT_TRUE(m_host.has("notice 2 No valid certificates available for authentication."));
    EXPECT_TRUE(record().m_multiCertReplySent);
}

// The second certificate's key is locked: the user is asked for its PIN and nothing else is
// tried while the prompt is open; the answer unlocks that certificate (not the first one), and
// the reply carries its signature. A PIN that does not open it is not asked for again: no
// candidate is left, the reply is the certificate-failure document and the user is warned.
TEST_F(ConnectMgrMultiCertTest, PinAnswerUnlocksTheSecondCertificateThatAskedForIt)
{
    const struct
    {
        const char* name;
        const char* pin;
        bool signs;
    } cases[] = {{"right PIN", kCcLockedPin, true}, {"wrong PIN", "0000", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setUpWithLockedSecond();
        const size_t prompts = m_host.count("prompt ");
        const size_t warnings = m_host.count("notice 2 No valid certificates available for authentication.");
        const std::string request = multiCertRequest({"sha256"}, true);
        ASSERT_TRUE(read(request));
        CertObj* second = m_mgr->getNextAggAuthClientCert();
        ASSERT_EQ(ccName(second), "frank.match.example.com");

        std::string reply;
        bool ready = true;
        EXPECT_FALSE(m_mgr->secondCertificateReply(second, true, m_prompt, reply, ready));
        EXPECT_FALSE(ready);
        EXPECT_TRUE(reply.empty());
        EXPECT_EQ(m_host.count("prompt "), prompts + 1);
        EXPECT_EQ(record().getAggAuthClientCert(), second) << "no other candidate while the prompt is open";
        EXPECT_EQ(m_mgr->pendingLocalRequest()->m_certificate, second);

        answerPin(c.pin);
        EXPECT_TRUE(m_mgr->secondCertificateReply(record().getAggAuthClientCert(), false, m_prompt, reply, ready));
        EXPECT_EQ(ready, c.signs);
        EXPECT_EQ(m_host.count("prompt "), prompts + 1) << "a PIN is asked for once";
        m_next = reply;
        if (c.signs) {
            EXPECT_TRUE(signedBy("cc_locked", request, EVP_sha256(), "sha256")) << reply;
            EXPECT_EQ(m_host.count("notice 2 No valid certificates available for authentication."), warnings);
        } else {
            EXPECT_NE(reply.find("<client-cert-fail"), std::string::npos) << reply;
            EXPECT_EQ(m_host.count("notice 2 No valid certificates available for authentication."), warnings + 1);
            EXPECT_TRUE(record().m_certAuthFailed);
        }
    }
    EXPECT_FALSE(logged(kCcLockedPin));
}

// TLS: the answer to the gateway's request takes its second certificate through the
// certificate steps: a locked one waits for its PIN (nothing posted, the first certificate not
// offered in its place); with none left the certificate failure runs (the user warned, the
// remembered thumbprints forgotten). The scripted dialogue has no connection: what it would
// post is shown end to end (ConnectAttemptIntegrationTest).
TEST_F(ConnectMgrMultiCertTest, TlsAnswerTakesItsSecondCertificateThroughTheCertificateSteps)
{
    const struct
    {
        const char* name;
        bool lockedCandidate;
    } cases[] = {{"locked second", true}, {"no second", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setUpWithLockedSecond();
        ASSERT_TRUE(read(multiCertRequest({"sha256"}, true)));
        ASSERT_TRUE(record().m_multiCertAuthRequired);
        CertObj* first = record().getClientAuthCert();
        CertObj* locked = nullptr;
        for (CertObj* cert = m_mgr->nextClientCert(true); cert != nullptr; cert = m_mgr->nextClientCert(true)) {
            locked = cert;
        }
        m_mgr->setClientCertList(c.lockedCandidate ? std::list<CertObj*>{first, locked} : std::list<CertObj*>{first});
        record().setAggAuthClientCert(c.lockedCandidate ? m_mgr->getNextAggAuthClientCert() : nullptr);
        std::shared_ptr<UserPreferences> user = m_host.getUserPreferences();
        user->setClientCertThumbprint(first->getCertThumbprint());
        m_sent.clear();
        const size_t prompts = m_host.count("prompt ");
        const size_t warnings = m_host.count("notice 2 No valid certificates available for authentication.");

        ConnectPromptInfo answer("");
        m_mgr->sendResponse(answer, true);
        if (c.lockedCandidate) {
            EXPECT_EQ(m_host.count("prompt "), prompts + 1);
            EXPECT_TRUE(m_sent.empty()) << m_sent.front().body;
            EXPECT_EQ(record().getAggAuthClientCert(), locked);
            EXPECT_EQ(m_host.count("notice 2 No valid certificates available for authentication."), warnings);
        } else {
            EXPECT_EQ(m_host.count("notice 2 No valid certificates available for authentication."), warnings + 1);
            EXPECT_EQ(user->getClientCertThumbprint(), "");
        }
        for (const auto& sent : m_sent) {
            EXPECT_EQ(sent.body.find("client-cert-auth-signature"), std::string::npos) << "the first certificate is "
                                                                                          "never the second";
        }
        record().clearAggAuthClientCert();
        record().clearClientAuthCert();
    }
}

// IKEv2: the gateway's request for the second certificate, whose key is locked, is answered
// with nothing while the PIN prompt is open (the agent's request stays pending), rather than
// with the certificate-failure document.
TEST_F(ConnectMgrMultiCertTest, Ikev2LockedSecondCertificateWaitsForItsPin)
{
    setUpWithLockedSecond("<PrimaryProtocol>IPsec</PrimaryProtocol>");
    ASSERT_EQ(record().m_protocolType, PROTOCOL_TYPE_IPSEC);
    ASSERT_TRUE(read(multiCertRequest({"sha256"}, false)));
    EXPECT_EQ(ccName(record().getClientAuthCert()), "alice.match.example.com");
    EXPECT_EQ(m_mgr->nextClientCert(true), record().getClientAuthCert());  // the agent takes the first

    ASSERT_TRUE(read(multiCertRequest({"sha256"}, true)));
    EXPECT_TRUE(m_next.empty()) << m_next;
    EXPECT_FALSE(m_ready);
    EXPECT_FALSE(m_send);
    EXPECT_TRUE(m_host.has("prompt Please enter your Certificate store password."));
    EXPECT_FALSE(m_host.has("notice 2 No valid certificates available for authentication."));
    EXPECT_FALSE(record().m_certAuthFailed);
    ASSERT_NE(m_mgr->pendingLocalRequest(), nullptr);
    EXPECT_EQ(m_mgr->pendingLocalRequest()->m_certificate, record().getAggAuthClientCert());
    EXPECT_EQ(ccName(record().getAggAuthClientCert()), "frank.match.example.com");
}

// The IKEv2 client certificate stays the next candidate (the agent's thumbprint request takes
// it) and is remembered; asked to let the user select, and no selection comes, no candidate
// is left.
TEST_F(ConnectMgrMultiCertTest, Ikev2ClientCertificateStaysInFrontAndIsRemembered)
{
    putClient(CERT_STORE_PEM_USER, "cc_user_rsa");
    putClient(CERT_STORE_PEM_USER, "cc_user_ec");
    setUpAttempt();
    m_mgr->setAggAuthFlag("1");
    record().m_protocolType = PROTOCOL_TYPE_IPSEC;
    record().clearClientAuthCert();
    std::shared_ptr<UserPreferences> user = m_host.getUserPreferences();
    user->setClientCertThumbprint("");
    ASSERT_TRUE(read("<?xml version=\"1.0\" encoding=\"UTF-8\"?><config-auth client=\"vpn\" type=\"auth-request\" "
                     "aggregate-auth-version=\"2\"><client-cert-request></client-cert-request></config-auth>"));
    CertObj* chosen = record().getClientAuthCert();
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(m_send);
    EXPECT_EQ(m_mgr->nextClientCert(false), chosen);
    EXPECT_EQ(user->getClientCertThumbprint(), chosen->getCertThumbprint());

    record().m_userCertSelectPrompt = true;
    m_mgr->getCertForIpsecProtocol();
    EXPECT_EQ(record().getClientAuthCert(), nullptr);
    EXPECT_EQ(m_mgr->nextClientCert(false), nullptr);
}

}  // namespace
