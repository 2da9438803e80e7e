// Client certificates of an attempt over real PEM stores on a temporary root: the profile's
// CertificateMatch picks the candidates, machine-store certificates are tried first and the
// first one is chosen; a certificate PIN answered by the user reaches the chosen
// certificate's key; the multiple-certificate reply names the first certificate's store and
// carries the second certificate with a signature over the gateway's data.
#include "ClientCertTestSupport.h"

#include "certs/CCertificate.h"
#include "certs/CCollectiveCertStore.h"
#include "certs/CFileCertStore.h"
#include "certs/CertFixtures.h"
#include "certs/CertObj.h"
#include "certs/CertStatusCodes.h"
#include "gateway/ConnectIfcData.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/PromptEntry.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using setuptest::SetupTest;

using namespace clientcerttest;

TEST_F(ConnectMgrClientCertTest, MatchingCandidatesMachineStoreFirstAndTheFirstIsChosen)
{
    for (const char* name : {"cc_user_rsa", "cc_user_ec", "cc_user_other", "cc_user_server", "cc_user_expired"}) {
        putClient(CERT_STORE_PEM_USER, name);
    }
    putClient(CERT_STORE_PEM_MACHINE, "cc_machine");
    setUpAttempt();

    // Chosen: the first candidate, remembered by its thumbprint; choosing only looked at it.
    CertObj* chosen = record().getClientAuthCert();
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(ccName(chosen), "host.match.example.com");
    EXPECT_EQ(chosen->GetStoreType(), CERT_STORE_PEM_MACHINE);
    std::shared_ptr<UserPreferences> user = m_host.getUserPreferences();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->getClientCertThumbprint(), chosen->getCertThumbprint());
    EXPECT_EQ(m_mgr->nextClientCert(false), chosen);

    // The candidates in the order they are tried: the machine store's, then the user's
    // (elliptic-curve key before RSA); no certificate outside the match, none expired.
    std::vector<std::string> order;
    while (CertObj* next = m_mgr->getNextClientCert()) order.push_back(ccName(next));
    EXPECT_EQ(order, (std::vector<std::string>{"host.match.example.com", "bob.match.example.com",
                                               "alice.match.example.com"}));
    // Taken out, the objects live on for the attempt.
    EXPECT_EQ(chosen->toString().rfind("Subject Name: ", 0), 0u);
}

// The thumbprint remembered from an earlier login stands first unless it names a
// certificate that matches the rules only in part while another matches them in full; the
// full match chosen instead is remembered from then on.
TEST_F(ConnectMgrClientCertTest, RememberedPartialMatchDoesNotBeatAFullMatch)
{
    const auto thumbprintOf = [](const std::string& name) {
        std::string text = certtest::StandardCerts().X509Field(name, {"-fingerprint", "-sha1"});
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ':' || c == '\n'; }), text.end());
        return text;
    };
    const struct
    {
        const char* what;
        std::vector<const char*> installed;
        const char* remembered;
        const char* chosen;  // common name
    } cases[] = {
        {"partial remembered, a full match there", {"cc_user_rsa", "cc_user_bare"}, "cc_user_bare",
         "alice.match.example.com"},
        {"partial remembered, the only match", {"cc_user_bare"}, "cc_user_bare", "ivan.match.example.com"},
        {"full remembered behind another full match", {"cc_user_rsa", "cc_user_ec", "cc_user_bare"}, "cc_user_rsa",
         "alice.match.example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder(CERT_STORE_PEM_USER, "client/"));
        for (const char* name : c.installed) putClient(CERT_STORE_PEM_USER, name);
        // A first attempt loads the user's preferences; a fresh manager's attempt then finds
        // the thumbprint remembered in them.
        setUpAttempt();
        std::shared_ptr<UserPreferences> user = m_host.getUserPreferences();
        ASSERT_NE(user, nullptr);
        user->setClientCertThumbprint(thumbprintOf(c.remembered));
        record().clearClientAuthCert();
        m_mgr.reset();
        makeMgr();
        ASSERT_EQ(m_mgr->setConnectionData("Main"), 0);
        CertObj* chosen = record().getClientAuthCert();
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(ccName(chosen), c.chosen);
        EXPECT_EQ(user->getClientCertThumbprint(), chosen->getCertThumbprint());
        EXPECT_EQ(m_mgr->nextClientCert(false), chosen);
    }
}

TEST_F(ConnectMgrClientCertTest, AnsweredPinUnlocksTheChosenCertificate)
{
    putClient(CERT_STORE_PEM_USER, "cc_locked", kCcLockedPin);
    setUpAttempt();
    CertObj* cert = record().getClientAuthCert();
    ASSERT_NE(cert, nullptr);
    ASSERT_EQ(ccName(cert), "frank.match.example.com");

    // The gateway asks for a second certificate; the chosen one's key is locked, so the
    // user is asked for its PIN and no reply is made yet.
    record().m_multiCertRequestData = "gateway data to sign";
    record().m_hashAlgorithm = HASH_ALG_SHA256;
    record().m_hashAlgorithmName = "sha256";
    std::string xml;
    EXPECT_EQ(m_mgr->createMultiCertAuthReplyXML(cert, xml), CERTIFICATE_ERROR_BAD_PASSWORD);
    EXPECT_TRUE(xml.empty());
    EXPECT_TRUE(m_host.has("prompt "));

    // The answer goes to the certificate, not into the location.
    ConnectPromptInfo prompt = m_mgr->getCertPasswordRequestPrompts(false);
    PromptEntry* entry = prompt.getPromptEntry(ConnectMgr::CertStorePswdTag);
    ASSERT_NE(entry, nullptr);
    entry->setValue(kCcLockedPin);
    record().setLocation("/");
    m_mgr->generateResponse(record(), prompt);
    EXPECT_EQ(record().getLocation(), "/");

    EXPECT_EQ(m_mgr->createMultiCertAuthReplyXML(cert, xml), 0);
    EXPECT_NE(xml.find("client-cert-auth-signature"), std::string::npos);
}

TEST_F(ConnectMgrClientCertTest, MultiCertReplyCarriesBothCertificates)
{
    putClient(CERT_STORE_PEM_USER, "cc_user_rsa");
    putClient(CERT_STORE_PEM_MACHINE, "cc_machine");
    setUpAttempt();
    CertObj* first = record().getClientAuthCert();
    ASSERT_EQ(ccName(first), "host.match.example.com");
    m_mgr->getNextClientCert();
    CertObj* second = m_mgr->getNextClientCert();
    ASSERT_EQ(ccName(second), "alice.match.example.com");

    const std::string data = "nonce 8b1f and what the gateway asked to sign";
    record().m_multiCertRequestData = data;
    record().m_hashAlgorithm = HASH_ALG_SHA256;
    record().m_hashAlgorithmName = "sha256";
    std::string xml;
    ASSERT_EQ(m_mgr->createMultiCertAuthReplyXML(second, xml), 0);

    // The first certificate went with the handshake: its store only.
    EXPECT_TRUE(std::regex_search(
        xml, std::regex("<client-cert-chain cert-store=\"1M\">\\s*<client-cert-sent-via-protocol>")))
        << xml;
    // The second: its chain and a signature over the data that its public key verifies.
    const std::regex chain("<client-cert-chain cert-store=\"1U\">\\s*<client-cert cert-format=\"pkcs7\">([^<]+)"
                           "</client-cert>\\s*<client-cert-auth-signature hash-algorithm-chosen=\"sha256\">([^<]+)"
                           "</client-cert-auth-signature>\\s*</client-cert-chain>");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(xml, found, chain)) << xml;

    const std::vector<unsigned char>& der = fixture("cc_user_rsa")->der;
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(cert, nullptr);

    const std::vector<unsigned char> bag = decodeBase64Text(found[1].str());
    p = bag.data();
    PKCS7* pkcs7 = d2i_PKCS7(nullptr, &p, static_cast<long>(bag.size()));
    ASSERT_NE(pkcs7, nullptr);
    bool inBag = false;
    if (PKCS7_type_is_signed(pkcs7) && pkcs7->d.sign != nullptr) {
        STACK_OF(X509)* certs = pkcs7->d.sign->cert;
        for (int i = 0; certs != nullptr && i < sk_X509_num(certs); ++i) {
            inBag = inBag || X509_cmp(sk_X509_value(certs, i), cert) == 0;
        }
    }
    EXPECT_TRUE(inBag);
    PKCS7_free(pkcs7);

    const std::vector<unsigned char> signature = decodeBase64Text(found[2].str());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)), 1);
    EXPECT_EQ(EVP_DigestVerify(context, signature.data(), signature.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()),
              1);
    EVP_MD_CTX_free(context);
    X509_free(cert);
}

TEST_F(ConnectMgrClientCertTest, MultiCertReplyNeedsTheFirstCertificate)
{
    makeMgr();
    std::string xml;
    EXPECT_EQ(m_mgr->createMultiCertAuthReplyXML(nullptr, xml), CONNECTMGR_ERROR_NO_CLIENT_AUTH_CERT_AVAILABLE);
    EXPECT_TRUE(logged("[MCA] First certificate for multiple certificate authentication not found."));
    EXPECT_TRUE(xml.empty());
}

}  // namespace
