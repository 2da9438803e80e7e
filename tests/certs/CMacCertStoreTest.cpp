// The keychain stores over folders of the test: the user's identity folder (PKCS#12 import
// through the collective store, listing, opening, signing, deletion, refused permissions)
// and the system trust anchors (a gateway certificate verified by OpenSSL's evaluation
// against a CA of the test's anchor folder, and what an untrusted or refused folder gives).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "certs/ApiCert.h"
#include "certs/CCertHelper.h"
#include "certs/CCollectiveCertStore.h"
#include "certs/CIdentityFolder.h"
#include "certs/CMacCertStore.h"
#include "certs/CMacCertUtils.h"
#include "certs/CMacCertificate.h"
#include "certs/CertConfirmReason.h"
#include "certs/CertFixtures.h"
#include "certs/CertStatusCodes.h"
#include "certs/StrictModeScope.h"
#include "common/CInstanceSmartPtr.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "common/LogTestSupport.h"
#include "common/TempDir.h"
#include "crypt/CFipsVerifier.h"
#include "platform/CScriptedTrustEvaluator.h"
#include "platform/OpenSSLPtr.h"

namespace {

// Owns what Enumerate and GetCertChain hand over as raw pointers and deletes it when the scope
// ends, also when an ASSERT leaves the test early. The certificates may outlive the store that
// listed them, as some tests list through a temporary store. A copy of a Listing would delete the
// same objects twice.
struct Listing
{
    CCertStore::CertList certs;
    ~Listing()
    {
        for (CCertificate* cert : certs) delete cert;
    }
};

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<unsigned char> derOf(CCertificate& cert)
{
    unsigned char* raw = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(cert.GetCertDERAlloc(length, raw), 0);
    // GetCertDERAlloc hands over an array made for the caller; held takes it before the copy, so
    // it is released even if building the vector throws. If the call leaves raw and length as they
    // are, the result is an empty vector.
    const std::unique_ptr<unsigned char[]> held(raw);
    return std::vector<unsigned char>(held.get(), held.get() + length);
}

// Points the keychain stores at folders of a temporary directory through m_locations, which the
// stores made here receive. A test arranges the locations first and then makes the store from
// them.
class MacCertStoreTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        ::chmod(m_dir.Root().c_str(), 0755);
        // The identity folder is named but not created: the import has to make it, and the test of
        // refused imports checks that it stays absent.
        m_locations.identityFolder = m_dir.Path("identities");
        m_locations.anchorFolder = m_dir.Path("anchors");
        m_locations.anchorOwner = ::geteuid();
        // Creating a folder is subject to the umask, so the mode is set afterwards; the store's
        // verdict on the anchors depends on it.
        std::filesystem::create_directories(m_locations.anchorFolder);
        ::chmod(m_locations.anchorFolder.c_str(), 0755);
    }
    void TearDown() override
    {
        // The factory is process-wide state. Left in place, it would give later tests stores over
        // this test's folders.
        CCollectiveCertStore::SetStoreFactory({});
        CapturedLogTest::TearDown();
    }

    static certtest::CertFactory& Certs() { return certtest::StandardCerts(); }

    std::unique_ptr<CMacCertStore> store(uint32_t bits, const std::string& user = "")
    {
        long rc = -1;
        auto made = std::make_unique<CMacCertStore>(rc, user, bits, m_locations);
        EXPECT_EQ(rc, 0);
        return made;
    }

    // The collective store opens the keychain stores of this test, and no other.
    void useKeychainStores()
    {
        // The factory is kept beyond this call, so the lambda holds a copy of the locations
        // instead of a pointer to the fixture; later changes to m_locations do not reach it.
        const CMacCertStore::Locations locations = m_locations;
        CCollectiveCertStore::SetStoreFactory(
            [locations](uint32_t bit, const std::string& user, std::unique_ptr<CCertStore>& out) -> long {
                if (bit != CERT_STORE_MAC && bit != CERT_STORE_MAC_SYSTEM) return CERTSTORE_ERROR_NOT_IMPLEMENTED;
                long status = 0;
                auto made = std::make_unique<CMacCertStore>(status, user, bit, locations);
                if (status == 0) out = std::move(made);
                return status;
            });
    }

    void putAnchor(const std::string& fixture, mode_t mode = 0644)
    {
        const std::string path = m_locations.anchorFolder + "/" + fixture + ".pem";
        std::filesystem::copy_file(Certs().Get(fixture)->certPath, path,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(path.c_str(), mode);
    }

    // A PKCS#12 of the leaf with its key, its issuer and the root, under password.
    std::vector<unsigned char> leafPkcs12(const std::string& password)
    {
        const std::string chain = m_dir.Path("chain.pem");
        // The stream is a temporary, closed at the end of the statement, so the chain is complete
        // on disk before openssl reads it.
        std::ofstream(chain) << readText(Certs().Get("intermediate")->certPath)
                             << readText(Certs().Get("root")->certPath);
        const std::string out = m_dir.Path("leaf.p12");
        // -certfile adds the intermediate and the root to the leaf, so the container holds three
        // certificates and one key; the import test then checks that the root is left out.
        EXPECT_EQ(certtest::CertFactory::RunOpenssl({"pkcs12", "-export", "-in", Certs().Get("leaf")->certPath,
                                                     "-inkey", Certs().Get("leaf")->keyPath, "-certfile", chain,
                                                     "-passout", "pass:" + password, "-out", out}),
                  0);
        return certtest::ReadFileBytes(out);
    }

    TempDir m_dir;
    CMacCertStore::Locations m_locations;
};

TEST_F(MacCertStoreTest, ImportedPkcs12IsListedOpenedSignsAndIsDeleted)
{
    // The container keeps its password through the process-wide data protector.
    CSingletonObfuscationMgr* protector = nullptr;
    ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(protector, nullptr, 0, false), 0);
    // Gives the protector back however the test ends. Locals are destroyed in reverse order, so
    // declaring this before the collective store and the certificates keeps the protector held
    // until they are gone.
    struct Release
    {
        CSingletonObfuscationMgr* mgr;
        ~Release() { mgr->releaseInstance(); }
    } release{protector};
    unsigned int keyRef = 0;
    ASSERT_EQ(protector->GenerateSymmetricKey(keyRef), 0);
    useKeychainStores();
    CInstanceSmartPtr<CCollectiveCertStore> collective;
    ASSERT_EQ(CCollectiveCertStore::AcquireStore(collective, CERT_STORE_MAC, ""), 0);
    const std::vector<unsigned char> p12 = leafPkcs12("secret");
    CCertificate* imported = nullptr;
    ASSERT_EQ(collective->ImportPKCS12(static_cast<unsigned int>(p12.size()), p12.data(), "secret", "", imported,
                                       CERT_STORE_MAC),
              0);
    // The import passes ownership to the caller; the wrapper takes it before the next ASSERT can
    // leave the test.
    std::unique_ptr<CCertificate> importedOwner(imported);
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->GetStoreType(), CERT_STORE_MAC);

    // One identity file: the leaf, the container's intermediate and the key, no root; folder
    // 0700, file 0600.
    std::string thumbprint;
    ASSERT_EQ(imported->GetFingerprint(thumbprint, HASH_ALG_SHA1), 0);
    // The identity file is named after the leaf's SHA-1 thumbprint; the same text later opens and
    // deletes the certificate.
    const std::string file = m_locations.identityFolder + "/" + thumbprint + ".pem";
    struct stat st {};
    ASSERT_EQ(::stat(m_locations.identityFolder.c_str(), &st), 0);
    // The mask 07777 drops the file type from st_mode and keeps all permission bits, so the
    // comparison is exact: 0700 passes, 0701 does not.
    EXPECT_EQ(st.st_mode & 07777, 0700U);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    const std::string text = readText(file);
    // The container's three certificates come down to two. "BEGIN PRIVATE KEY" is the header of an
    // unencrypted key; an encrypted one has ENCRYPTED between the words and would not be counted.
    EXPECT_EQ(occurrences(text, "BEGIN CERTIFICATE"), 2U);
    EXPECT_EQ(occurrences(text, "BEGIN PRIVATE KEY"), 1U);
    // The chain built for it takes the intermediate from its file (no anchor knows it).
    {
        Listing chain;
        ASSERT_EQ(collective->GetCertChain(imported, chain.certs), 0);
        // Leaf and intermediate; the chain stops there, as the root was not kept and the anchor
        // folder is empty.
        ASSERT_EQ(chain.certs.size(), 2U);
        EXPECT_EQ(derOf(*chain.certs.back()), Certs().Get("intermediate")->der);
    }
    EXPECT_TRUE(collective->FindCertInStore(Certs().Get("leaf")->der, CERT_STORE_MAC, CERT_TYPE_CLIENT));
    EXPECT_FALSE(collective->FindCertInStore(Certs().Get("root")->der, CERT_STORE_MAC, CERT_TYPE_CLIENT));

    Listing listing;
    ASSERT_EQ(collective->Enumerate(CERT_TYPE_CLIENT, listing.certs), 0);
    // The intermediate lies in the same file but has no key of its own there, so the listing holds
    // the leaf alone.
    ASSERT_EQ(listing.certs.size(), 1U);
    EXPECT_EQ(derOf(*listing.certs.front()), Certs().Get("leaf")->der);

    // Opened by thumbprint, it signs with the key of its file.
    CCertificate* opened = nullptr;
    ASSERT_EQ(collective->OpenCertificate(thumbprint, opened, HASH_ALG_SHA1), 0);
    std::unique_ptr<CCertificate> openedOwner(opened);
    std::string algorithms;
    bool modern = false;
    eRSADigestFormat format = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
    ASSERT_EQ(opened->GetClientSignCapabilities(algorithms, modern, format), 0);
    EXPECT_NE(algorithms.find("ECDSA+SHA256"), std::string::npos);
    // SignHash takes the bytes as a finished digest, so any 32 bytes will do. The leaf's EC key
    // gives r || s of 32 + 32 = 64 bytes, and length comes down from 132 to that.
    unsigned char digest[32] = {1, 2, 3};
    unsigned char signature[132];
    unsigned int length = sizeof(signature);
    ASSERT_EQ(opened->SignHash(digest, sizeof(digest), signature, length, HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE), 0);
    EXPECT_EQ(length, 64U);

    ASSERT_EQ(collective->DeleteCertificate(thumbprint, CERT_STORE_MAC, ""), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    Listing after;
    collective->Enumerate(CERT_TYPE_CLIENT, after.certs);
    EXPECT_TRUE(after.certs.empty());
}

// A certificate imported into the user store is kept once, as a certificate file of the
// identity folder; it is found again and serves as an intermediate of the store's chains.
TEST_F(MacCertStoreTest, ImportedCertificateIsKeptOnceAndJoinsChains)
{
    auto user = store(CERT_STORE_MAC);
    const std::vector<unsigned char>& intermediate = Certs().Get("intermediate")->der;
    ASSERT_EQ(user->ImportCertificate(intermediate, "", CERT_TYPE_CA), 0);
    std::string thumbprint;
    {
        long rc = 0;
        // The thumbprint is taken from an object opened on the same bytes, apart from the store,
        // so the expected file name does not rest on the import.
        CMacCertificate probe(rc, CERT_STORE_MAC);
        ASSERT_EQ(probe.Open(static_cast<unsigned int>(intermediate.size()), intermediate.data()), 0);
        ASSERT_EQ(probe.GetFingerprint(thumbprint, HASH_ALG_SHA1), 0);
    }
    // A certificate imported without a key gets the ending .crt, an imported identity .pem.
    const std::string file = m_locations.identityFolder + "/" + thumbprint + ".crt";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    ASSERT_EQ(user->ImportCertificate(intermediate, "", CERT_TYPE_CA), 0);  // already there
    // Counts every entry of the folder, so a second copy under another name would show as well.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_locations.identityFolder),
                            std::filesystem::directory_iterator{}),
              1);
    EXPECT_TRUE(user->FindCertInStore(intermediate, CERT_TYPE_CA));
    EXPECT_FALSE(user->FindCertInStore(Certs().Get("root")->der, CERT_TYPE_CA));
    // No identity came with it.
    Listing identities;
    // With nothing to list, the store answers with a status of its own instead of an empty
    // success.
    EXPECT_EQ(user->Enumerate(CERT_TYPE_CLIENT, identities.certs), CERTSTORE_ERROR_CERT_NOT_FOUND);
    EXPECT_TRUE(identities.certs.empty());

    const std::vector<unsigned char>& leaf = Certs().Get("leaf")->der;
    CCertificate* opened = nullptr;
    // The leaf is opened from its bytes and is not in the store; GetCertChain still finds its
    // issuer among the imported certificates.
    ASSERT_EQ(user->OpenCertificate(static_cast<unsigned int>(leaf.size()), leaf.data(), opened), 0);
    std::unique_ptr<CCertificate> held(opened);
    Listing chain;
    ASSERT_EQ(user->GetCertChain(opened, chain.certs), 0);
    ASSERT_EQ(chain.certs.size(), 2U);
    EXPECT_EQ(derOf(*chain.certs.back()), intermediate);

    EXPECT_EQ(store(CERT_STORE_MAC_SCARD)->ImportCertificate(intermediate, "", CERT_TYPE_CA),
              CERTSTORE_ERROR_UNEXPECTED);
    EXPECT_EQ(user->ImportCertificate({}, "", CERT_TYPE_CA), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_NE(user->ImportCertificate({0x30, 0x03, 0x02, 0x01, 0x01}, "", CERT_TYPE_CA), 0);
}

TEST_F(MacCertStoreTest, ImportsAreRefusedWhereTheyCannotGo)
{
    const std::vector<unsigned char> p12 = leafPkcs12("secret");
    const auto size = static_cast<unsigned int>(p12.size());
    // out is shared by the calls and starts null, so the check after them shows that none of the
    // refused imports handed out a certificate.
    CCertificate* out = nullptr;
    EXPECT_EQ(store(CERT_STORE_MAC_SCARD)->ImportPKCS12(size, p12.data(), "secret", "", out),
              CERTSTORE_ERROR_UNEXPECTED);
    EXPECT_EQ(store(CERT_STORE_MAC)->ImportPKCS12(size, p12.data(), "wrong", "", out),
              CERTSTORE_ERROR_CERT_IMPORT_FAILED);
    EXPECT_EQ(store(CERT_STORE_MAC)->ImportPKCS12(0, p12.data(), "secret", "", out), CERTSTORE_ERROR_BAD_PARAMETER);
    // Making a store for an unknown user still gives rc 0, which store() checks; the import is
    // where it fails.
    EXPECT_EQ(store(CERT_STORE_MAC, "no-such-user-here")->ImportPKCS12(size, p12.data(), "secret", "", out),
              CERTSTORE_ERROR_NULL_POINTER);
    EXPECT_EQ(out, nullptr);
    // SetUp does not create this folder, so its absence shows that the refused imports did not
    // make it on the way.
    EXPECT_FALSE(std::filesystem::exists(m_locations.identityFolder));

    EXPECT_FALSE(store(CERT_STORE_MAC)->FindCertInStore({}, CERT_TYPE_CLIENT));
    EXPECT_TRUE(logged("Bad Paramter"));
    Listing listing;
    EXPECT_EQ(store(16)->Enumerate(CERT_TYPE_CLIENT, listing.certs), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(listing.certs.empty());
}

TEST_F(MacCertStoreTest, IdentityFolderOrFilesThatOthersMayReadAreRefused)
{
    const certtest::CertFixture* ec = Certs().Get("ec256");
    const std::string folder = m_locations.identityFolder;
    std::filesystem::create_directories(folder);
    // Certificate and key in one file make an identity; the certificate-only file lacks the key
    // and is therefore not listed even with mode 0600.
    const std::string identity = readText(ec->certPath) + readText(ec->keyPath);
    const std::string good = folder + "/good.pem";
    const std::string shared = folder + "/shared.pem";
    std::ofstream(good) << identity;
    std::ofstream(shared) << identity;
    std::ofstream(folder + "/certificate-only.pem") << readText(ec->certPath);
    ::chmod(good.c_str(), 0600);
    ::chmod(shared.c_str(), 0640);
    ::chmod((folder + "/certificate-only.pem").c_str(), 0600);

    // In a private folder one bad file, shared.pem with 0640, is skipped and good.pem is still
    // listed. A folder with the wrong mode refuses the whole listing, good.pem included. 0755 lets
    // others read, while 0733 gives them write and search but not read, so the two refusals can be
    // told apart in the log.
    const struct
    {
        const char* name;
        mode_t folderMode;
        long status;
        size_t listed;
        const char* refusal;
    } cases[] = {
        {"private folder", 0700, 0, 1, "Refusing certificate store file"},
        {"folder others may read", 0755, CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED, 0, "readable by group or others"},
        {"folder others may write", 0733, CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED, 0, "writable by group or others"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(folder.c_str(), c.folderMode);
        Listing listing;
        EXPECT_EQ(store(CERT_STORE_MAC)->Enumerate(CERT_TYPE_CLIENT, listing.certs), c.status);
        ASSERT_EQ(listing.certs.size(), c.listed);
        if (c.listed == 1) {
            // good.pem and shared.pem hold the same certificate and key, so their DER could not
            // tell which one was listed; the path can.
            EXPECT_EQ(static_cast<CMacCertificate*>(listing.certs.front())->IdentityPath(), good);
        }
        EXPECT_TRUE(logged(c.refusal));
    }
}

TEST_F(MacCertStoreTest, KeysWithoutAnAlgorithmForTheirSizeOrHashDoNotSign)
{
    certtest::CertFactory& certs = Certs();
    const certtest::CertFixture* ec224 = certs.Make({"kc_ec224", "ec:P-224", "", "/CN=ec224.example.com", "", {}});
    ASSERT_NE(ec224, nullptr);
    const std::string folder = m_locations.identityFolder;
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    for (const char* fixture : {"kc_ec224", "rsa2048"}) {
        const std::string path = folder + "/" + fixture + ".pem";
        std::ofstream(path) << readText(certs.Get(fixture)->certPath) << readText(certs.Get(fixture)->keyPath);
        ::chmod(path.c_str(), 0600);
    }
    Listing listing;
    ASSERT_EQ(store(CERT_STORE_MAC)->Enumerate(CERT_TYPE_CLIENT, listing.certs), 0);
    ASSERT_EQ(listing.certs.size(), 2U);
    // The last row signs with the same RSA key as the two before it, so those refusals come from
    // the hash asked for and not from the key or its file.
    const struct
    {
        const char* fixture;
        eHashAlg hash;
        eRSAPaddingType padding;
        long status;
    } cases[] = {
        {"kc_ec224", HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE, CERTIFICATE_ERROR_SIGN_FAILED},
        {"rsa2048", HASH_ALG_SHA1, RSA_PADDING_TYPE_PKCS1, CERTIFICATE_ERROR_SIGN_FAILED},
        {"rsa2048", HASH_ALG_MD5_SHA1, RSA_PADDING_TYPE_PSS, CERTIFICATE_ERROR_SIGN_FAILED},
        {"rsa2048", HASH_ALG_SHA256, RSA_PADDING_TYPE_PSS, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " hash " + std::to_string(c.hash));
        CCertificate* cert = nullptr;
        for (CCertificate* listed : listing.certs) {
            if (derOf(*listed) == certs.Get(c.fixture)->der) cert = listed;
        }
        ASSERT_NE(cert, nullptr);
        unsigned char digest[32] = {7};
        unsigned char signature[512];
        unsigned int length = sizeof(signature);
        EXPECT_EQ(cert->SignHash(digest, c.hash == HASH_ALG_MD5_SHA1 ? 36 : c.hash == HASH_ALG_SHA1 ? 20 : 32,
                                 signature, length, c.hash, c.padding),
                  c.status);
    }
}

TEST_F(MacCertStoreTest, GatewayCertificateVerifiesAgainstTheSystemAnchors)
{
    certtest::CertFactory& certs = Certs();
    const std::vector<std::string> serverExt{"basicConstraints = CA:FALSE", "keyUsage = digitalSignature",
                                             "extendedKeyUsage = serverAuth", "subjectAltName = DNS:vpn.example.com"};
    // The validity runs from 30 days ago to one day ago, given in seconds relative to now (86400 a
    // day). Host name and issuer are those the other rows use, so the one reason expected is
    // EXPIRED.
    certs.Define({"kc_gw_expired", "ec:P-256", "", "/CN=vpn.example.com", "intermediate", serverExt, -30 * 86400,
                  -86400});
    const auto& intermediate = certs.Get("intermediate")->der;
    // Every row expects status 0: a refused certificate does not show in the return value, the
    // verdict is in reasons. In the second row the root is there but the link to it is missing,
    // which gives the same reason as having no anchor.
    const struct
    {
        const char* name;
        const char* anchor;  // placed in the anchor folder (null: none)
        bool withIntermediate;
        const char* gateway;
        const char* host;
        long status;
        unsigned int reasons;
    } cases[] = {
        {"issued under an anchor", "root", true, "leaf", "vpn.example.com", 0, 0},
        {"issuer not sent", "root", false, "leaf", "vpn.example.com", 0, CertConfirmReason::UNTRUSTED_SOURCE},
        {"no anchor", nullptr, true, "leaf", "vpn.example.com", 0, CertConfirmReason::UNTRUSTED_SOURCE},
        {"other host", "root", true, "leaf", "other.example.com", 0, CertConfirmReason::NAME_MISMATCH},
        {"expired", "root", true, "kc_gw_expired", "vpn.example.com", 0, CertConfirmReason::EXPIRED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row from an empty folder, so the row without an anchor does not find the one
        // of an earlier row.
        std::filesystem::remove_all(m_locations.anchorFolder);
        std::filesystem::create_directories(m_locations.anchorFolder);
        ::chmod(m_locations.anchorFolder.c_str(), 0755);
        if (c.anchor != nullptr) putAnchor(c.anchor);
        // A new store per row also leaves behind the intermediate added for an earlier row;
        // "issuer not sent" depends on that.
        auto system = store(CERT_STORE_MAC_SYSTEM);
        if (c.withIntermediate) {
            ASSERT_EQ(system->AddVerificationCertificate(static_cast<unsigned int>(intermediate.size()),
                                                         intermediate.data()),
                      0);
        }
        const auto& der = certs.Get(c.gateway)->der;
        unsigned int reasons = 0;
        EXPECT_EQ(system->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(), CERT_CONTEXT_SSL,
                                                  c.host, reasons, CERT_VERIFY_REVOCATION_DEFAULT, false),
                  c.status);
        EXPECT_EQ(reasons, c.reasons);
    }
}

// Strict mode checks every certificate of the built chain: a trusted chain of strong keys and
// digests verifies as without it; a weak key or a weak digest anywhere in it is not compliant
// (an anchor's own signature, which the evaluation does not check, included).
TEST_F(MacCertStoreTest, StrictModeAcceptsACompliantChainAndRefusesAWeakOne)
{
    certtest::CertFactory& certs = Certs();
    const std::vector<std::string> serverExt{"basicConstraints = CA:FALSE", "keyUsage = digitalSignature",
                                             "extendedKeyUsage = serverAuth", "subjectAltName = DNS:vpn.example.com"};
    certs.Define({"kc_gw_rsa1024", "rsa:1024", "", "/CN=vpn.example.com", "intermediate", serverExt});
    // The key is 2048 bits long and the signature alone is MD5, so the expected reasons name the
    // signature algorithm and not the key. The gateway below is issued directly by this root, so
    // its row adds no intermediate.
    certs.Define({"kc_root_md5", "rsa:2048", "", "/CN=MD5 Root", "",
                  {"basicConstraints = critical, CA:TRUE", "keyUsage = critical, keyCertSign, cRLSign"}, -86400,
                  3650 * 86400, "md5"});
    certs.Define({"kc_gw_md5_root", "rsa:2048", "", "/CN=vpn.example.com", "kc_root_md5", serverExt});
    const struct
    {
        const char* gateway;
        const char* anchor;
        bool withIntermediate;
        unsigned int reasons;
    } cases[] = {
        {"leaf", "root", true, 0},
        {"kc_gw_rsa1024", "root", true, CertConfirmReason::NOT_FIPS_COMPLIANT | CertConfirmReason::KEY_TOO_SHORT},
        {"kc_gw_md5_root", "kc_root_md5", false,
         CertConfirmReason::NOT_FIPS_COMPLIANT | CertConfirmReason::SIGNATURE_ALGORITHM},
    };
    const auto& intermediate = certs.Get("intermediate")->der;
    StrictModeScope strict;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gateway);
        std::filesystem::remove_all(m_locations.anchorFolder);
        std::filesystem::create_directories(m_locations.anchorFolder);
        ::chmod(m_locations.anchorFolder.c_str(), 0755);
        putAnchor(c.anchor);
        auto system = store(CERT_STORE_MAC_SYSTEM);
        if (c.withIntermediate) {
            ASSERT_EQ(system->AddVerificationCertificate(static_cast<unsigned int>(intermediate.size()),
                                                         intermediate.data()),
                      0);
        }
        const auto& der = certs.Get(c.gateway)->der;
        unsigned int reasons = 0;
        // Non-compliance does not change the return value; it is carried in reasons and turned
        // into a status by the call further down.
        EXPECT_EQ(system->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(), CERT_CONTEXT_SSL,
                                                  "vpn.example.com", reasons, CERT_VERIFY_REVOCATION_DEFAULT, false),
                  0);
        EXPECT_EQ(reasons, c.reasons);
        // Two bits are set in the refused rows, and NOT_FIPS_COMPLIANT decides the status over
        // KEY_TOO_SHORT and SIGNATURE_ALGORITHM.
        EXPECT_EQ(CCertStore::GetStatusCodeFromConfirmReasons(reasons),
                  c.reasons == 0 ? 0 : CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT);
    }
}

TEST_F(MacCertStoreTest, AnchorFolderOthersMayWriteVouchesForNothing)
{
    putAnchor("root");
    const struct
    {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
    } cases[] = {
        {"folder writable by others", 0777, 0644},
        {"anchor file writable by group", 0755, 0664},
    };
    // Each row sets both modes, so the folder opened up by the first row is back to 0755 when the
    // second one tests the file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(m_locations.anchorFolder.c_str(), c.folderMode);
        ::chmod((m_locations.anchorFolder + "/root.pem").c_str(), c.fileMode);
        auto system = store(CERT_STORE_MAC_SYSTEM);
        const auto& intermediate = Certs().Get("intermediate")->der;
        // With the intermediate supplied, the leaf lacks nothing but the root, so UNTRUSTED_SOURCE
        // here comes from the refused folder or file.
        system->AddVerificationCertificate(static_cast<unsigned int>(intermediate.size()), intermediate.data());
        const auto& der = Certs().Get("leaf")->der;
        unsigned int reasons = 0;
        EXPECT_EQ(system->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(), CERT_CONTEXT_SSL,
                                                  "vpn.example.com", reasons, CERT_VERIFY_REVOCATION_DEFAULT, false),
                  0);
        EXPECT_EQ(reasons, CertConfirmReason::UNTRUSTED_SOURCE);
        EXPECT_TRUE(logged("writable by group or others"));
    }
}

TEST_F(MacCertStoreTest, VerificationCertificatesAreHeldOnceEachUntilCleared)
{
    // The scripted evaluator returns a fixed outcome and keeps the request it got, so the test can
    // count the certificates handed to it.
    auto evaluator = std::make_shared<CScriptedTrustEvaluator>(TrustOutcome{TrustResult::Unspecified, 0, true, {}, true});
    // Has to be in m_locations before the store is made from it.
    m_locations.evaluator = evaluator;
    auto user = store(CERT_STORE_MAC);
    // A copy, because its last byte is changed further down and the fixture is shared with other
    // tests.
    std::vector<unsigned char> intermediate = Certs().Get("intermediate")->der;
    const auto size = static_cast<unsigned int>(intermediate.size());
    EXPECT_EQ(user->AddVerificationCertificate(size, intermediate.data()), 0);
    EXPECT_EQ(user->AddVerificationCertificate(size, intermediate.data()), 0);
    EXPECT_EQ(user->AddVerificationCertificate(0, intermediate.data()), CERTSTORE_ERROR_BAD_PARAMETER);
    const auto& der = Certs().Get("leaf")->der;
    unsigned int reasons = 0;
    auto verify = [&] {
        return user->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(), CERT_CONTEXT_SSL,
                                             "vpn.example.com", reasons, CERT_VERIFY_REVOCATION_DEFAULT, false);
    };
    ASSERT_EQ(verify(), 0);
    EXPECT_EQ(evaluator->LastRequest().certificates.size(), 2U);
    // Changes one bit of the signature at the end of the DER. The result still parses but is a
    // different certificate, although subject and key are the same, so it is kept beside the
    // first: the leaf and two added ones make 3.
    intermediate.back() ^= 1;
    EXPECT_EQ(user->AddVerificationCertificate(size, intermediate.data()), 0);
    ASSERT_EQ(verify(), 0);
    EXPECT_EQ(evaluator->LastRequest().certificates.size(), 3U);
    EXPECT_EQ(user->ClearVerificationCertificates(), 0);
    ASSERT_EQ(verify(), 0);
    EXPECT_EQ(evaluator->LastRequest().certificates.size(), 1U);
}

TEST_F(MacCertStoreTest, ChainIsBuiltLeafFirstUpToAnAnchor)
{
    putAnchor("root");
    auto system = store(CERT_STORE_MAC_SYSTEM);
    // A self-signed certificate that is no anchor is a chain of one. The intermediate's chain
    // includes the anchor it ends in.
    const struct
    {
        const char* fixture;
        std::vector<const char*> chain;
    } cases[] = {
        {"rsa2048", {"rsa2048"}},            // self-signed, not an anchor
        {"intermediate", {"intermediate", "root"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        CCertificate* cert = nullptr;
        const auto& der = Certs().Get(c.fixture)->der;
        ASSERT_EQ(system->OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), cert), 0);
        std::unique_ptr<CCertificate> owner(cert);
        Listing chain;
        ASSERT_EQ(system->GetCertChain(cert, chain.certs), 0);
        ASSERT_EQ(chain.certs.size(), c.chain.size());
        // i walks the expected names in step with the list; the sizes were asserted equal, so it
        // stays in range.
        size_t i = 0;
        for (CCertificate* link : chain.certs) EXPECT_EQ(derOf(*link), Certs().Get(c.chain[i++])->der);
    }
    Listing none;
    EXPECT_EQ(system->GetCertChain(nullptr, none.certs), CERTSTORE_ERROR_BAD_PARAMETER);
}

// A listing of the machine's stores (the "System" group every management-tunnel connect uses)
// does not ask the smart-card store, so no token module is loaded; a listing of every store
// does. The module here cannot be loaded, which the store logs when it tries.
TEST_F(MacCertStoreTest, ListingOfTheMachineStoresLoadsNoTokenModule)
{
    CMacCertStore::Locations locations = m_locations;
    locations.tokenModule = m_dir.Path("no-such-pkcs11-module.so");
    CCollectiveCertStore::SetStoreFactory(
        [locations](uint32_t bit, const std::string& user, std::unique_ptr<CCertStore>& out) -> long {
            // Any other store is reported as not implemented, so the listing comes down to the
            // smart-card and the system store.
            if (bit != CERT_STORE_MAC_SCARD && bit != CERT_STORE_MAC_SYSTEM) return CERTSTORE_ERROR_NOT_IMPLEMENTED;
            long status = 0;
            out = std::make_unique<CMacCertStore>(status, user, bit, locations);
            return status;
        });
    long rc = -1;
    CCertHelper helper(rc, CCollectiveCertStore::ALL_STORES, "");
    ASSERT_EQ(rc, 0);
    const char* tried = "Cannot load the PKCS#11 module";
    // The choice of stores must be the same without criteria and with default ones. owned deletes
    // the entry at the end of the round; for null that does nothing.
    for (CERT_ENTRY* criteria : {static_cast<CERT_ENTRY*>(nullptr), new CERT_ENTRY{}}) {
        std::unique_ptr<CERT_ENTRY> owned(criteria);
        std::list<CCertificate*> certs;
        // The machine listing has to come first: once all stores have been listed, the message is
        // in the log and could no longer show which listing caused it.
        helper.GetClientCertificates(criteria, nullptr, certs, ApiCert::MACHINE_STORES);
        EXPECT_TRUE(certs.empty());
        EXPECT_FALSE(logged(tried));
        std::list<CCertificate*> all;
        helper.GetClientCertificates(criteria, nullptr, all, ApiCert::ALL_STORES);
        EXPECT_TRUE(logged(tried));
        helper.FreeCertificates(all);
        // Empties the captured log, or the second round would find the first round's message and
        // fail its EXPECT_FALSE.
        m_store->Clear();
    }
}

TEST_F(MacCertStoreTest, StoresShareTheCertificateServicesWhileAnyLives)
{
    // Counts are compared with the value at the start, as other holders in the process may already
    // have raised it.
    const uint32_t before = CMacCertUtils::APICount();
    auto first = store(CERT_STORE_MAC);
    auto second = store(CERT_STORE_MAC_SYSTEM);
    // Each store adds one to the count when it is made and takes it back when it is destroyed.
    EXPECT_EQ(CMacCertUtils::APICount(), before + 2);
    first.reset();
    EXPECT_EQ(CMacCertUtils::APICount(), before + 1);
    second.reset();
    EXPECT_EQ(CMacCertUtils::APICount(), before);
}

}  // namespace
