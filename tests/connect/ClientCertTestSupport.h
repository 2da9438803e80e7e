// Fixture of the client-certificate tests of the connection manager: real PEM stores on the
// test's temporary root (machine and user), certificates made at test time by the openssl
// command line, a profile whose CertificateMatch picks the "*.match.example.com" client
// certificates, and the attempt set up over them. Everything runs on the test's thread.
#pragma once

#include "SetupTestSupport.h"

#include "certs/CCertificate.h"
#include "certs/CCollectiveCertStore.h"
#include "certs/CFileCertStore.h"
#include "certs/CertFixtures.h"
#include "certs/CertObj.h"
#include "certs/CertStatusCodes.h"
#include "certs/PemStoreTestSupport.h"
#include "gateway/ConnectIfcData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <sys/stat.h>

namespace clientcerttest {

// A signature or container in base64 as the documents carry it (line breaks allowed).
inline std::vector<unsigned char> decodeBase64Text(const std::string& text)
{
    std::string compact;
    for (char c : text) {
        if (c != '\n' && c != '\r') compact += c;
    }
    std::vector<unsigned char> out(compact.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                  static_cast<int>(compact.size()));
    if (n < 0) return {};
    size_t size = static_cast<size_t>(n);
    for (size_t i = compact.size(); i > 0 && compact[i - 1] == '='; --i) --size;
    out.resize(size);
    return out;
}

using setuptest::SetupTest;

inline const char kCcLockedPin[] = "4711";

inline void ccDefineFixtures()
{
    static const bool defined = [] {
        const std::vector<std::string> client{"basicConstraints = CA:FALSE", "keyUsage = digitalSignature",
                                              "extendedKeyUsage = clientAuth"};
        const std::vector<std::string> server{"basicConstraints = CA:FALSE", "keyUsage = digitalSignature",
                                              "extendedKeyUsage = serverAuth"};
        certtest::CertFactory& f = certtest::StandardCerts();
        f.Define({"cc_user_rsa", "rsa:2048", "", "/CN=alice.match.example.com", "intermediate", client});
        f.Define({"cc_user_ec", "ec:P-256", "", "/CN=bob.match.example.com", "intermediate", client});
        f.Define({"cc_user_other", "rsa:2048", "", "/CN=carol.elsewhere.example.com", "intermediate", client});
        f.Define({"cc_user_server", "rsa:2048", "", "/CN=dave.match.example.com", "intermediate", server});
        f.Define({"cc_user_expired", "rsa:2048", "", "/CN=erin.match.example.com", "intermediate", client,
                  -30 * 86400, -86400});
        f.Define({"cc_machine", "rsa:2048", "", "/CN=host.match.example.com", "intermediate", client});
        f.Define({"cc_locked", "rsa:2048", "", "/CN=frank.match.example.com", "intermediate", client});
        // Matches the rules only in part: no usage extensions at all.
        f.Define({"cc_user_bare", "rsa:2048", "", "/CN=ivan.match.example.com", "intermediate",
                  {"basicConstraints = CA:FALSE"}});
        // Expiring in 30 and 31 whole days (two hours into the next day).
        f.Define({"cc_expiring_30", "rsa:2048", "", "/CN=gina.match.example.com", "intermediate", client, -86400,
                  30 * 86400 + 7200});
        f.Define({"cc_expiring_31", "rsa:2048", "", "/CN=hank.match.example.com", "intermediate", client, -86400,
                  31 * 86400 + 7200});
        return true;
    }();
    (void)defined;
}

inline std::string ccReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first common name of a candidate's certificate.
inline std::string ccName(CertObj* cert)
{
    if (cert == nullptr || cert->getClientCertificate() == nullptr) return "(none)";
    std::list<std::string> names;
    cert->getClientCertificate()->GetCNList(names);
    return names.empty() ? std::string() : names.front();
}

inline const std::string kCcMatch =
    "<CertificateMatch>"
    "<KeyUsage><MatchKey>Digital_Signature</MatchKey></KeyUsage>"
    "<ExtendedKeyUsage><ExtendedMatchKey>ClientAuth</ExtendedMatchKey></ExtendedKeyUsage>"
    "<DistinguishedName><DistinguishedNameDefinition Wildcard=\"Enabled\">"
    "<Name>CN</Name><Pattern>match.example.com</Pattern>"
    "</DistinguishedNameDefinition></DistinguishedName>"
    "</CertificateMatch>";

class ConnectMgrClientCertTest : public SetupTest
{
protected:
    void SetUp() override
    {
        SetupTest::SetUp();
        ccDefineFixtures();
        ::chmod(m_root.path().c_str(), 0755);
        m_pemRoots.machineRoot = m_root.path() + "/pem-machine";
        m_pemRoots.userHome = m_root.path() + "/pem-user";
        pemstoretest::UsePemStoresOn(m_pemRoots);
        putFile(CERT_STORE_PEM_MACHINE, "ca/", "root.pem", ccReadFile(fixture("root")->certPath));
        putFile(CERT_STORE_PEM_MACHINE, "ca/", "intermediate.pem", ccReadFile(fixture("intermediate")->certPath));
    }
    void TearDown() override
    {
        // The record's certificates belong to the manager's listing.
        if (m_mgr) {
            m_mgr->getConnectIfcData().clearClientAuthCert();
            m_mgr->getConnectIfcData().clearAggAuthClientCert();
        }
        SetupTest::TearDown();
        CCollectiveCertStore::SetStoreFactory({});
    }

    static const certtest::CertFixture* fixture(const std::string& name)
    {
        const certtest::CertFixture* f = certtest::StandardCerts().Get(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    std::string folder(uint32_t store, const std::string& sub) const
    {
        return (store == CERT_STORE_PEM_MACHINE ? m_pemRoots.machineRoot : m_pemRoots.userHome) +
               CFileCertStore::CERT_FOLDER + sub;
    }

    void putFile(uint32_t store, const std::string& sub, const std::string& name, const std::string& contents,
                 mode_t mode = 0644) const
    {
        const std::string dir = folder(store, sub);
        std::filesystem::create_directories(dir);
        for (std::filesystem::path p = dir; p.string().size() > m_root.path().size(); p = p.parent_path()) {
            if (!p.filename().empty()) ::chmod(p.c_str(), 0755);
        }
        const std::string path = dir + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
        ::chmod(path.c_str(), mode);
    }

    // A fixture as a client certificate of the store, its key in private/ (0600); with a
    // PIN the key file is encrypted under it.
    void putClient(uint32_t store, const std::string& name, const std::string& pin = "")
    {
        const certtest::CertFixture* f = fixture(name);
        ASSERT_NE(f, nullptr);
        std::string key = ccReadFile(f->keyPath);
        if (!pin.empty()) {
            const std::string locked = certtest::StandardCerts().File(name + "-locked.key");
            ASSERT_EQ(certtest::CertFactory::RunOpenssl({"pkey", "-in", f->keyPath, "-aes256", "-passout",
                                                         "pass:" + pin, "-out", locked}),
                      0);
            key = ccReadFile(locked);
        }
        putFile(store, "client/", name + ".pem", ccReadFile(f->certPath));
        putFile(store, "client/private/", name + ".key", key, 0600);
        ::chmod(folder(store, "client/private/").c_str(), 0700);
    }

    // The profile with the certificate match (and clientInit), the manager, and the set-up
    // of an attempt. Called again, the profile is rewritten and reloaded and a new manager
    // set up.
    void setUpAttempt(const std::string& clientInit = "", const std::string& hostExtra = "")
    {
        const std::string hosts = prefmgr_test::hostEntry("Main", "vpn.example.com", hostExtra);
        if (m_prefs == nullptr) {
            m_prefs = loadProfiles(kCcMatch + clientInit, hosts);
            ASSERT_NE(m_prefs, nullptr);
        } else {
            if (m_mgr) {
                record().clearClientAuthCert();
                record().clearAggAuthClientCert();
            }
            m_mgr.reset();
            writeProfile("test.xml", prefmgr_test::profileXml(kCcMatch + clientInit, hosts));
            ASSERT_EQ(m_prefs->loadPreferences("", "test.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
        }
        makeMgr();
        ASSERT_EQ(m_mgr->setConnectionData("Main"), 0);
    }

    ConnectIfcData& record() { return m_mgr->getConnectIfcData(); }

    CFileCertStore::Roots m_pemRoots;
    PreferenceMgr* m_prefs = nullptr;
};

}  // namespace clientcerttest
