// SCEP enrollment against the real peer, Debian's scepserver: capabilities and CA
// certificates, an enrollment whose issued certificate openssl confirms and the certificate
// stores import as PKCS#12, a wrong challenge password refused by the CA, and a CA whose
// fingerprint is not the configured one refused before any enrollment request is sent.
#include "PemUserStore.h"
#include "ScepServer.h"

#include "certs/CCollectiveCertStore.h"
#include "certs/CFileCertStore.h"
#include "certs/CertFixtures.h"
#include "certs/CertObj.h"
#include "certs/CertificateTypes.h"
#include "certs/CertStatusCodes.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "enroll/CCertSCEPEnroller.h"
#include "enroll/ScepBundle.h"
#include "enroll/ScepCommon.h"
#include "enroll/ScepOperations.h"
#include "enroll/ScepTransport.h"
#include "prefs/CertificateEnrollment.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/rand.h>

#include <filesystem>
#include <list>
#include <string>
#include <sys/stat.h>

namespace {

constexpr const char* kScepChallenge = "s3cr3t-challenge";

// The caller's HTTP of the enroller: one plain HTTP/1.0 exchange per request target.
struct ScepHttpDriver
{
    ScepPeerPtr peer;

    explicit ScepHttpDriver(const std::string& url) : peer(scep_url_to_peer(url)) {}

    // Sends the next request and hands the reply over; the enroller's status.
    long step(CCertSCEPEnroller& enroller, int32_t& retry)
    {
        std::string target;
        const long rc = enroller.GetRequestData(target);
        if (rc != 0) return rc;
        http_reply_t reply;
        if (send_msg(peer.get(), &reply, "GET " + target + " HTTP/1.0\r\nContent-Length: 0\r\n\r\n") != 3) return -1;
        const std::string raw(reply.raw.begin(), reply.raw.end());
        const size_t split = raw.find("\r\n\r\n");
        if (split == std::string::npos) return -1;
        const std::string header = raw.substr(0, split + 4);
        const std::string body = raw.substr(split + 4);
        return enroller.ProcessResponse(reinterpret_cast<const unsigned char*>(body.data()),
                                        static_cast<uint32_t>(body.size()), header, retry);
    }
};

class ScepEnrollmentIntegrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.initCA()) << m_server.log();
        ASSERT_TRUE(m_server.start(kScepChallenge)) << m_server.log();
        std::string out;
        ASSERT_EQ(certtest::CertFactory::RunOpenssl({"x509", "-in", m_server.caPem(), "-noout", "-fingerprint", "-sha256"},
                                                    &out),
                  0);
        // "sha256 Fingerprint=AB:CD:..." as an administrator would paste it.
        m_caFingerprint = out.substr(out.find('=') + 1);
        while (!m_caFingerprint.empty() && (m_caFingerprint.back() == '\n')) m_caFingerprint.pop_back();
    }

    // The profile's enrollment section with the given subject elements (element, text).
    static std::unique_ptr<CertificateEnrollment> Section(const std::list<std::pair<std::string, std::string>>& items)
    {
        auto section = std::make_unique<CertificateEnrollment>();
        section->setActiveElement("CertificateSCEP");
        for (const auto& [element, text] : items) {
            section->setActiveElement(element);
            section->setActiveElementValue(text);
        }
        section->setEndElement("CertificateSCEP");
        return section;
    }

    // Runs the enrollment to its end; the last status.
    long Enroll(CCertSCEPEnroller& enroller)
    {
        ScepHttpDriver http(m_server.url());
        int32_t retry = 0;
        long rc = 0;
        for (int steps = 0; steps < 4 && rc == 0 && enroller.GetState() != CCertSCEPEnroller::STATE_ISSUED; ++steps)
            rc = http.step(enroller, retry);
        return rc;
    }

    TempDir m_dir;
    ScepServer m_server{m_dir};
    std::string m_caFingerprint;
};

TEST_F(ScepEnrollmentIntegrationTest, CapabilitiesAndCACertificateAreRead)
{
    ASSERT_EQ(scep_init(), 3);
    ScepPeerPtr peer = scep_url_to_peer(m_server.url());
    ASSERT_TRUE(peer);
    const int caps = scep_exchange_GetCaps(peer.get(), nullptr);
    EXPECT_EQ(caps & (SCEP_CAPS_POSTPKIOperation | SCEP_CAPS_SHA256 | SCEP_CAPS_SHA1 | SCEP_CAPS_DES3 | SCEP_CAPS_Renewal),
              SCEP_CAPS_POSTPKIOperation | SCEP_CAPS_SHA256 | SCEP_CAPS_SHA1 | SCEP_CAPS_DES3 | SCEP_CAPS_Renewal);

    CCertSCEPEnroller enroller;
    ASSERT_EQ(enroller.Initialize(m_server.url()), 0);
    enroller.SetCAFingerprint(m_caFingerprint);
    ASSERT_EQ(enroller.getCACerts(), 0);
    X509* ca = scep_cacert_get(enroller.GetCABundle());
    ASSERT_NE(ca, nullptr);
    char name[256] = {};
    X509_NAME_oneline(X509_get_subject_name(ca), name, sizeof name);
    EXPECT_STREQ(name, "/C=US/O=scep-ca/OU=SCEP CA");
    EXPECT_NE(m_server.log().find("GetCACaps"), std::string::npos);
}

TEST_F(ScepEnrollmentIntegrationTest, RightChallengeIssuesTheProfilesSubjectImportedIntoThePemStore)
{
    const std::string user = "J\xC3\xBCrgen M\xC3\xBCller";  // UTF-8
    auto section = Section({{"Name_CN", "%USER%"}, {"Department_OU", "Field"}, {"Company_O", "Vexlo"}});
    CCertSCEPEnroller enroller;
    ASSERT_EQ(enroller.Initialize(m_server.url()), 0);
    enroller.SetCAFingerprint(m_caFingerprint);
    enroller.SetChallengePW(kScepChallenge);
    enroller.SetKeyUsage(0x7);
    for (std::string attribute : section->GetDNAttrList()) {
        const size_t at = attribute.find("%USER%");
        if (at != std::string::npos) attribute.replace(at, 6, user);
        ASSERT_EQ(enroller.AddDistNameAttribute(attribute), 0) << attribute;
    }
    ASSERT_EQ(Enroll(enroller), 0) << m_server.log();
    ASSERT_EQ(enroller.GetState(), CCertSCEPEnroller::STATE_ISSUED);

    // What openssl reads in the issued certificate.
    const std::string pemPath = m_dir.Path("issued.pem");
    {
        BioPtr out(BIO_new_file(pemPath.c_str(), "w"));
        ASSERT_TRUE(out);
        ASSERT_EQ(PEM_write_bio_X509(out.get(), enroller.GetIssuedCertificate()), 1);
    }
    std::string subject;
    ASSERT_EQ(certtest::CertFactory::RunOpenssl(
                  {"x509", "-in", pemPath, "-noout", "-subject", "-nameopt", "RFC2253,-esc_msb"}, &subject),
              0);
    EXPECT_EQ(subject, "subject=CN=" + user + ",OU=Field,O=Vexlo\n");
    std::string usage;
    ASSERT_EQ(certtest::CertFactory::RunOpenssl({"x509", "-in", pemPath, "-noout", "-ext", "keyUsage"}, &usage), 0);
    EXPECT_NE(usage.find("Digital Signature"), std::string::npos) << usage;

    // Imported as PKCS#12 (a fresh random password) into the user's PEM store.
    unsigned char random[16];
    ASSERT_EQ(RAND_bytes(random, sizeof random), 1);
    std::string password;
    for (unsigned char c : random) password += "0123456789abcdef"[c & 0x0F];
    std::vector<unsigned char> p12;
    ASSERT_EQ(enroller.GetPKCS12(password.c_str(), p12), 0);
    // The PKCS#12 container keeps its password protected under the process's keys (the
    // IPC thread makes them when it connects to the agent).
    CSingletonObfuscationMgr* keys = nullptr;
    ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(keys, nullptr, 0, false), 0);
    unsigned int keyRef = 0;
    ASSERT_EQ(keys->GenerateSymmetricKey(keyRef), 0);
    ::chmod(m_dir.Root().c_str(), 0755);
    {
        PemUserStore store(m_dir.Path("home"), m_dir.Path("machine"));
        CertObj imported(p12.data(), static_cast<unsigned int>(p12.size()), password, "", CERT_STORE_PEM_USER);
        EXPECT_EQ(imported.GetLastResult(), 0);
        ASSERT_NE(imported.getClientCertificate(), nullptr);
        const std::string thumbprint = imported.getCertThumbprint();
        EXPECT_EQ(thumbprint.size(), 40u);
        EXPECT_TRUE(imported.isCertificateValid());
        // The certificate is found again in the store by its thumbprint.
        CertObj reopened(thumbprint, CERT_OBJ_TYPE_CLIENT, false);
        EXPECT_EQ(reopened.GetLastResult(), 0);
        EXPECT_GT(reopened.getDaysUntilExpired(), 300);
    }
    keys->releaseInstance();
}

TEST_F(ScepEnrollmentIntegrationTest, WrongChallengeIsRefusedByTheCA)
{
    CCertSCEPEnroller enroller;
    ASSERT_EQ(enroller.Initialize(m_server.url()), 0);
    enroller.SetCAFingerprint(m_caFingerprint);
    enroller.SetChallengePW("not-the-challenge");
    ASSERT_EQ(enroller.AddDistNameAttribute("CN", "mallory"), 0);
    EXPECT_EQ(Enroll(enroller), CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED);
    EXPECT_EQ(enroller.GetState(), CCertSCEPEnroller::STATE_CERT_REQUEST_SENT);
    EXPECT_EQ(enroller.GetIssuedCertificate(), nullptr);
}

TEST_F(ScepEnrollmentIntegrationTest, FingerprintMismatchRefusesBeforeAnyEnrollmentRequest)
{
    CCertSCEPEnroller enroller;
    ASSERT_EQ(enroller.Initialize(m_server.url()), 0);
    std::string wrong = m_caFingerprint;
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    enroller.SetCAFingerprint(wrong);
    enroller.SetChallengePW(kScepChallenge);
    ASSERT_EQ(enroller.AddDistNameAttribute("CN", "alice"), 0);
    EXPECT_EQ(Enroll(enroller), CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH);
    // Nothing more to send: the PKCS#10 was never built or sent.
    std::string target;
    EXPECT_EQ(enroller.GetRequestData(target), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    EXPECT_EQ(m_server.log().find("PKIOperation"), std::string::npos) << m_server.log();

    // Without any fingerprint or trust anchor the CA is not trusted on first use either.
    CCertSCEPEnroller unconfigured;
    ASSERT_EQ(unconfigured.Initialize(m_server.url()), 0);
    EXPECT_EQ(unconfigured.getCACerts(), CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH);
    // A trust anchor it chains to is enough.
    ASSERT_EQ(unconfigured.SetCATrustAnchors(TempDir::Read(m_server.caPem())), 0);
    EXPECT_EQ(unconfigured.getCACerts(), 0);
}

}  // namespace
