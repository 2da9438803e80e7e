// The PEM file stores on a temporary root: which files a listing takes (folder, extension,
// key file), CA bundles and server files, chains through the user's and the machine's CA
// folders, gateway verification with its reasons and statuses, imports of PKCS#12
// containers and certificates and their deletion, files made by `openssl pkcs12` and
// `openssl crl2pkcs7` read back, and the refusals of the access rules (ownership and
// write permission of the machine's folders, readable private keys).
#include "certs/PemStoreTestSupport.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "certs/CFileCertificate.h"
#include "certs/COpenSSLCertUtils.h"
#include "certs/CertStatusCodes.h"
#include "platform/OpenSSLPtr.h"

namespace {

using certtest::CertFactory;
using pemstoretest::OwnedCerts;
using pemstoretest::PemStoreTest;
using pemstoretest::ReadText;

// Makes listings comparable without relying on the order in which a folder yields its files. A
// multiset still counts duplicates, so a certificate listed twice would not pass for one listed
// once.
std::multiset<std::string> asSet(const std::vector<std::string>& names)
{
    return std::multiset<std::string>(names.begin(), names.end());
}

// The SHA-512 pin of a fixture's public key (upper-case hexadecimal).
std::string pemStorePinOf(const std::string& fixture)
{
    const auto& der = certtest::StandardCerts().Get(fixture)->der;
    // d2i_X509 moves the pointer it is given, so it gets a cursor of its own and the fixture's
    // bytes stay reachable from their start.
    const unsigned char* cursor = der.data();
    const X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    std::vector<unsigned char> spki;
    EXPECT_EQ(COpenSSLCertUtils::GetSubjectPublicKeyInfo(cert.get(), spki), 0);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(spki.data(), spki.size(), digest, &length, EVP_sha512(), nullptr);
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    // The high half of a byte comes first: 0x3F becomes "3F". The 64 bytes of a SHA-512 digest
    // thus give a pin of 128 characters.
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

// Fills the client folder with three usable pairs and three files that must be passed over, then
// checks that a listing returns just the pairs, each tied to its own key file and with a key that
// can be loaded.
TEST_F(PemStoreTest, ClientListingTakesPemAndCrtFilesWithTheirKeysOnly)
{
    PutClient(CERT_STORE_PEM_USER, "ku_sig", "a.pem");
    // The extension is matched without regard to case: .CRT and .PEM are taken just like .pem.
    PutClient(CERT_STORE_PEM_USER, "ku_sig_enc", "b.CRT");
    PutClient(CERT_STORE_PEM_USER, "eku_client", "GW.PEM");
    // Not taken: other extensions, no extension, a certificate without its key file.
    Put(CERT_STORE_PEM_USER, "client/", "c.pem.bak", ReadText(Certs().Get("eku_none")->certPath));
    Put(CERT_STORE_PEM_USER, "client/", "d", ReadText(Certs().Get("eku_none")->certPath));
    // The extension is right here, so the absent key file is the one reason to drop this
    // certificate; the log line checked below belongs to it.
    Put(CERT_STORE_PEM_USER, "client/", "nokey.pem", ReadText(Certs().Get("eku_server")->certPath));

    auto store = Open(CERT_STORE_PEM_USER);
    OwnedCerts listed;
    ASSERT_EQ(store->Enumerate(CERT_TYPE_CLIENT, listed.certs), 0);
    EXPECT_EQ(asSet(listed.Names()),
              asSet({"kusig.example.com", "kusigenc.example.com", "client.example.com"}));
    EXPECT_TRUE(logged("missing private key for client cert file"));
    for (CCertificate* cert : listed.certs) {
        auto* file = dynamic_cast<CFileCertificate*>(cert);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->GetStoreType(), CERT_STORE_PEM_USER);
        const std::string& certPath = file->GetCertPath();
        // Cuts the file name without its extension out of the path. The 5 stands for the slash and
        // a four-character extension: in "/x/a.pem" the size is 8 and the last slash is at 2, so 8
        // - 2 - 5 = 1 character remains, "a".
        const std::string stem = certPath.substr(certPath.rfind('/') + 1, certPath.size() - certPath.rfind('/') - 5);
        EXPECT_EQ(file->GetKeyPath(), Folder(CERT_STORE_PEM_USER, "client/private/") + stem + ".key");
        EVP_PKEY* key = nullptr;
        EXPECT_EQ(file->getPrivateKey(key), 0) << certPath;
        // getPrivateKey hands the key to the caller, who must release it.
        const EvpPkeyPtr owned(key);
    }
}

TEST_F(PemStoreTest, EmptyOrMissingFoldersListNothing)
{
    auto store = Open(CERT_STORE_PEM_USER);
    const eCertType kinds[] = {CERT_TYPE_CLIENT, CERT_TYPE_SERVER, CERT_TYPE_CA};
    for (eCertType kind : kinds) {
        OwnedCerts listed;
        // A folder that does not exist is reported as "not found", the same answer that an
        // existing but empty client folder gives further down.
        EXPECT_EQ(store->Enumerate(kind, listed.certs), CERTSTORE_ERROR_CERT_NOT_FOUND) << kind;
        EXPECT_TRUE(listed.certs.empty());
    }
    std::filesystem::create_directories(Folder(CERT_STORE_PEM_USER, "client/"));
    OwnedCerts listed;
    EXPECT_EQ(store->Enumerate(CERT_TYPE_CLIENT, listed.certs), CERTSTORE_ERROR_CERT_NOT_FOUND);
    // The two kinds that cannot be listed are refused with different codes: UNKNOWN with a
    // certificate store error, SELF_SIGNED with a certificate error. Callers that compare codes
    // must expect both.
    EXPECT_EQ(store->Enumerate(CERT_TYPE_UNKNOWN, listed.certs), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(store->Enumerate(CERT_TYPE_SELF_SIGNED, listed.certs), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST_F(PemStoreTest, StoreLocationFollowsTheStoreType)
{
    EXPECT_EQ(Open(CERT_STORE_PEM_USER)->GetStoreLocation(), m_roots.userHome + "/.vexlo/certificates/");
    EXPECT_EQ(Open(CERT_STORE_PEM_MACHINE)->GetStoreLocation(), m_roots.machineRoot + "/.vexlo/certificates/");

    // The constructor reports through this variable. Starting at -1 makes the 0 below proof that
    // it was written.
    long status = -1;
    // A user name the system does not know is no construction error: the location is then built
    // from "/" and the name itself.
    CFileCertStore unknownUser(status, "no-such-user-here", CERT_STORE_PEM_USER);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(unknownUser.GetStoreLocation(), "/no-such-user-here/.vexlo/certificates/");
    // The machine's location does not depend on a user, so an empty name is enough.
    CFileCertStore machine(status, "", CERT_STORE_PEM_MACHINE);
    EXPECT_EQ(machine.GetStoreLocation(), "/opt/.vexlo/certificates/");
    // A store type that is not one of the PEM file types is refused through the status, since a
    // constructor has no return value.
    CFileCertStore other(status, "tester", CERT_STORE_MAC);
    EXPECT_EQ(status, CERTIFICATE_ERROR_PROVIDER_ERROR);
}

TEST_F(PemStoreTest, CaBundleGivesEveryAnchorAndServerFileOnlyItsFirst)
{
    // One text with three certificates in a row. The same content goes into ca/ and server/, so
    // any difference in the results comes from the kind of folder and not from the file.
    const std::string three = ReadText(Certs().Get("root")->certPath) +
                              ReadText(Certs().Get("intermediate")->certPath) +
                              ReadText(Certs().Get("san")->certPath);
    Put(CERT_STORE_PEM_USER, "ca/", "bundle.pem", three);
    Put(CERT_STORE_PEM_USER, "server/", "three.pem", three);
    auto store = Open(CERT_STORE_PEM_USER);
    for (const char* name : {"root", "intermediate", "san"}) {
        EXPECT_TRUE(store->FindCertInStore(Certs().Get(name)->der, CERT_TYPE_CA)) << name;
    }
    OwnedCerts servers;
    ASSERT_EQ(store->Enumerate(CERT_TYPE_SERVER, servers.certs), 0);
    // The first certificate of the file is the root, so its name is the one expected; the other
    // two must not show up as servers.
    EXPECT_EQ(servers.Names(), std::vector<std::string>{"Example Root CA"});
    eCertType type = CERT_TYPE_UNKNOWN;
    EXPECT_EQ(servers.certs.front()->GetCertType(type), 0);
    EXPECT_EQ(type, CERT_TYPE_SERVER);  // no key file
    OwnedCerts cas;
    // The status is 0 although the list stays empty, whereas a missing CA folder gives
    // CERT_NOT_FOUND. Callers cannot take success to mean that the list has entries.
    EXPECT_EQ(store->Enumerate(CERT_TYPE_CA, cas.certs), 0);
    EXPECT_TRUE(cas.certs.empty());  // anchors feed chains and verification, not listings
}

TEST_F(PemStoreTest, ChainRunsThroughTheUsersAndTheMachinesCaFolders)
{
    // The two issuers are split over the stores on purpose: the user's store needs its own folder
    // for the intermediate and the machine's for the root, so a full chain proves that both were
    // searched.
    PutCert(CERT_STORE_PEM_USER, "ca/", "intermediate", "issuing.crt");
    PutCert(CERT_STORE_PEM_MACHINE, "ca/", "root", "root.pem");
    PutClient(CERT_STORE_PEM_USER, "leaf", "vpn.pem");

    auto user = Open(CERT_STORE_PEM_USER);
    OwnedCerts clients;
    ASSERT_EQ(user->Enumerate(CERT_TYPE_CLIENT, clients.certs), 0);
    ASSERT_EQ(clients.certs.size(), 1U);
    OwnedCerts chain;
    ASSERT_EQ(user->GetCertChain(clients.certs.front(), chain.certs), 0);
    // The order matters: the certificate itself comes first, then each issuer up to the root.
    EXPECT_EQ(chain.Names(), (std::vector<std::string>{"vpn.example.com", "Example Issuing CA", "Example Root CA"}));
    OwnedCerts notEmpty;
    // A single null placeholder is enough to make the output list non-empty. GetCertChain wants an
    // empty list and refuses this one instead of appending to it.
    notEmpty.certs.push_back(nullptr);
    EXPECT_EQ(user->GetCertChain(clients.certs.front(), notEmpty.certs), CERTSTORE_ERROR_BAD_PARAMETER);
    notEmpty.certs.clear();

    // The machine's store does not see the user's CA folder; an added intermediate fills
    // the gap.
    auto machine = Open(CERT_STORE_PEM_MACHINE);
    OwnedCerts shortChain;
    // A chain that cannot be completed is still a success and holds what was found. The root in
    // the machine's folder does not help here, because the intermediate that links the leaf to it
    // is not visible.
    ASSERT_EQ(machine->GetCertChain(clients.certs.front(), shortChain.certs), 0);
    EXPECT_EQ(shortChain.Names(), std::vector<std::string>{"vpn.example.com"});
    const auto& intermediate = Certs().Get("intermediate")->der;
    // Hands the missing link to this store object, without writing a file; the next chain runs
    // leaf, intermediate, root and has three certificates.
    ASSERT_EQ(machine->AddVerificationCertificate(static_cast<unsigned int>(intermediate.size()), intermediate.data()),
              0);
    OwnedCerts fullChain;
    ASSERT_EQ(machine->GetCertChain(clients.certs.front(), fullChain.certs), 0);
    EXPECT_EQ(fullChain.certs.size(), 3U);
}

// One verification: what the user trusts, what is handed in beside it, which certificate is judged
// for which purpose and host, and the outcome. Status and reasons are both expected, because
// several causes share one status and only the reason bits tell them apart.
struct PemVerifyCase
{
    const char* name;
    const char* leaf;
    std::vector<const char*> userAnchors;  // fixture names in the user's ca/
    std::vector<const char*> intermediates;  // added for the verification
    // Decides which checks apply: with CERT_CONTEXT_IPSEC a wrong host passes, and with
    // CERT_CONTEXT_CODE_SIGN an expired anchor does.
    eCertContextID context;
    // Null in the code signing case, which has no host to compare.
    const char* host;
    long status;
    unsigned int reasons;
};

TEST_F(PemStoreTest, GatewayVerificationGivesReasonsAndStatus)
{
    // A self-signed gateway whose one DNS name hides a NUL behind its own name.
    Certs().Define({"san_nul", "ec:P-256", "", "/CN=vpn.example.com", "",
                    {"keyUsage = digitalSignature", "extendedKeyUsage = serverAuth",
                     "subjectAltName = " + certtest::SubjectAltNameDnsDer(certtest::NameHidingNul())}});
    // Each row varies little from a neighbour, so a failure points at one rule. Reasons are bits
    // that add up: a self-signed expired certificate outside ca/ gives UNTRUSTED_SOURCE | EXPIRED,
    // and the same certificate placed in ca/ keeps just EXPIRED. A name mismatch alone has a
    // status of its own, while the doubts about trust, dates and key length share the one that
    // asks the user.
    const PemVerifyCase cases[] = {
        {"trusted chain", "leaf", {"root", "intermediate"}, {}, CERT_CONTEXT_SSL, "vpn.example.com", 0, 0},
        {"intermediate handed in", "leaf", {"root"}, {"intermediate"}, CERT_CONTEXT_SSL, "vpn.example.com", 0, 0},
        {"wrong name", "leaf", {"root", "intermediate"}, {}, CERT_CONTEXT_SSL, "other.example.com",
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CertConfirmReason::NAME_MISMATCH},
        {"name not judged for IPsec", "leaf", {"root", "intermediate"}, {}, CERT_CONTEXT_IPSEC, "other.example.com", 0,
         0},
        {"untrusted root", "leaf", {}, {"intermediate"}, CERT_CONTEXT_SSL, "vpn.example.com",
         CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, CertConfirmReason::UNTRUSTED_SOURCE},
        {"issuer missing", "leaf", {"root"}, {}, CERT_CONTEXT_SSL, "vpn.example.com",
         CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, CertConfirmReason::UNTRUSTED_SOURCE},
        {"self-signed expired", "expired", {}, {}, CERT_CONTEXT_SSL, "expired.example.com",
         CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
         CertConfirmReason::UNTRUSTED_SOURCE | CertConfirmReason::EXPIRED},
        {"self-signed not yet valid", "notyet", {}, {}, CERT_CONTEXT_SSL, "notyet.example.com",
         CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
         CertConfirmReason::UNTRUSTED_SOURCE | CertConfirmReason::NOT_YET_VALID},
        {"anchor itself", "san", {"san"}, {}, CERT_CONTEXT_SSL, "gw.example.com", 0, 0},
        {"expired anchor", "expired", {"expired"}, {}, CERT_CONTEXT_SSL, "expired.example.com",
         CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, CertConfirmReason::EXPIRED},
        {"expired anchor for code signing", "expired", {"expired"}, {}, CERT_CONTEXT_CODE_SIGN, nullptr, 0, 0},
        // The san fixture's IPv6 name 2001:db8::1 is no IPv4 address of its first bytes.
        {"IPv6 name against its first bytes", "san", {"san"}, {}, CERT_CONTEXT_SSL, "32.1.13.184",
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CertConfirmReason::NAME_MISMATCH},
        {"IPv6 name", "san", {"san"}, {}, CERT_CONTEXT_SSL, "2001:db8::1", 0, 0},
        {"name hiding a NUL", "san_nul", {"san_nul"}, {}, CERT_CONTEXT_SSL, "vpn.example.com",
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CertConfirmReason::NAME_MISMATCH},
        // Trusted, but below the security level.
        {"short RSA key", "rsa1024", {"rsa1024"}, {}, CERT_CONTEXT_SSL, "rsa1024.example.com",
         CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, CertConfirmReason::KEY_TOO_SHORT},
    };
    for (const PemVerifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the user's store between cases, so an anchor of an earlier row cannot make a
        // later one trusted.
        std::filesystem::remove_all(Folder(CERT_STORE_PEM_USER, ""));
        for (const char* anchor : c.userAnchors) PutCert(CERT_STORE_PEM_USER, "ca/", anchor, std::string(anchor) + ".pem");
        // A new store object per case matters as much as the empty folder, since added
        // intermediates live in the object. "issuer missing" comes right after a case that adds
        // the intermediate; if that were kept, its chain to the root would be complete and the
        // case would pass as trusted.
        auto store = Open(CERT_STORE_PEM_USER);
        for (const char* name : c.intermediates) {
            const auto& der = Certs().Get(name)->der;
            ASSERT_EQ(store->AddVerificationCertificate(static_cast<unsigned int>(der.size()), der.data()), 0);
        }
        const auto& der = Certs().Get(c.leaf)->der;
        // Reset for every case, so bits of the previous verification cannot be taken for this
        // one's.
        unsigned int reasons = 0;
        EXPECT_EQ(store->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(), c.context, c.host,
                                                 reasons, CERT_VERIFY_REVOCATION_DEFAULT, false),
                  c.status);
        EXPECT_EQ(reasons, c.reasons);
    }
}

// Runs one store with changing pin lists over a chain that is otherwise trusted, so the outcome
// depends on the pins and the host name alone.
TEST_F(PemStoreTest, PinsAreCheckedAgainstTheVerifiedChain)
{
    PutCert(CERT_STORE_PEM_USER, "ca/", "root", "root.pem");
    PutCert(CERT_STORE_PEM_USER, "ca/", "intermediate", "issuing.pem");
    auto store = Open(CERT_STORE_PEM_USER);
    const auto& der = Certs().Get("leaf")->der;
    // A pin of 128 times 'A' has the right length but belongs to no certificate of the chain. The
    // first row shows that one match in the list is enough and that it may be an issuer's. The
    // last row gives the status that asks the user, whereas the same wrong name without pins gives
    // CERTIFICATE_ERROR_VERIFY_NAME_FAILED in the gateway test.
    const struct {
        std::list<std::string> pins;
        const char* host;
        long status;
        unsigned int reasons;
    } cases[] = {
        {{std::string(128, 'A'), pemStorePinOf("intermediate")}, "vpn.example.com", 0, 0},
        {{std::string(128, 'A')}, "vpn.example.com", CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
         CertConfirmReason::PIN_FAILED},
        // A pin that matches after a name mismatch still leaves the mismatch to decide.
        {{pemStorePinOf("root")}, "other.example.com", CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
         CertConfirmReason::NAME_MISMATCH},
    };
    for (const auto& c : cases) {
        // The new list must replace the old one: the second row fails only if the matching
        // intermediate pin of the first is gone.
        store->SetCertificatePinList(c.pins);
        unsigned int reasons = 0;
        EXPECT_EQ(store->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(), CERT_CONTEXT_SSL,
                                                 c.host, reasons, CERT_VERIFY_REVOCATION_DEFAULT, false),
                  c.status);
        EXPECT_EQ(reasons, c.reasons);
    }
    EXPECT_TRUE(logged("vpn.example.com => "));  // every chain certificate listed with its hash
    EXPECT_TRUE(logged("Example Root CA => "));
}

TEST_F(PemStoreTest, AddingTheSameIntermediateTwiceKeepsOneAndOpenNeedsNoFile)
{
    auto store = Open(CERT_STORE_PEM_USER);
    const auto& der = Certs().Get("intermediate")->der;
    // A length of zero is refused even though the pointer is valid.
    EXPECT_EQ(store->AddVerificationCertificate(0, der.data()), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(store->AddVerificationCertificate(static_cast<unsigned int>(der.size()), der.data()), 0);
    // Adding a duplicate is not an error. That it was not stored twice shows in the chain length
    // below.
    EXPECT_EQ(store->AddVerificationCertificate(static_cast<unsigned int>(der.size()), der.data()), 0);
    // Written after the store was opened, so the three-part chain below also shows that the CA
    // folder is read when a chain is built and not when the store is constructed.
    PutCert(CERT_STORE_PEM_USER, "ca/", "root", "root.pem");
    const auto& leaf = Certs().Get("leaf")->der;
    CCertificate* opened = nullptr;
    // Opens the leaf from bytes alone; none of its data lies in the store's folders, yet it can be
    // used to start a chain. The caller owns the result.
    ASSERT_EQ(store->OpenCertificate(static_cast<unsigned int>(leaf.size()), leaf.data(), opened), 0);
    std::unique_ptr<CCertificate> held(opened);
    OwnedCerts chain;
    ASSERT_EQ(store->GetCertChain(opened, chain.certs), 0);
    EXPECT_EQ(chain.certs.size(), 3U);  // the intermediate once
    // Takes away the intermediate but leaves the root in ca/. With the link between them gone, the
    // chain shrinks from three certificates to the leaf alone.
    EXPECT_EQ(store->ClearVerificationCertificates(), 0);
    OwnedCerts shortChain;
    ASSERT_EQ(store->GetCertChain(opened, shortChain.certs), 0);
    EXPECT_EQ(shortChain.certs.size(), 1U);
    CCertificate* none = nullptr;
    // Well-formed DER, a SEQUENCE with one INTEGER in it, but no certificate. It must be refused
    // for its content, and the output pointer must stay null.
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_NE(store->OpenCertificate(sizeof junk, junk, none), 0);
    EXPECT_EQ(none, nullptr);
}

// Follows one container from import to deletion: refused calls first, then the files written, a
// fresh listing, signing with and without the key's password, and finally the removal of both
// files.
TEST_F(PemStoreTest, Pkcs12ImportWritesCertificateAndKeyAndDeleteRemovesThem)
{
    CertFactory& f = Certs();
    const std::string p12 = f.File("store-import.p12");
    ASSERT_EQ(CertFactory::RunOpenssl({"pkcs12", "-export", "-in", f.Get("eku_client")->certPath, "-inkey",
                                       f.Get("eku_client")->keyPath, "-passout", "pass:secret", "-out", p12}),
              0);
    const auto bytes = certtest::ReadFileBytes(p12);
    auto store = Open(CERT_STORE_PEM_USER);

    CCertificate* imported = nullptr;
    // A wrong container password has its own code, so a caller can tell it from bad input and ask
    // again; nothing is handed out.
    EXPECT_EQ(store->ImportPKCS12(static_cast<unsigned int>(bytes.size()), bytes.data(), "wrong", "", imported),
              CERTSTORE_ERROR_BAD_PKCS12_PASSWORD);
    EXPECT_EQ(imported, nullptr);
    EXPECT_EQ(store->ImportPKCS12(0, bytes.data(), "secret", "", imported), CERTSTORE_ERROR_BAD_PARAMETER);

    // Two passwords are at work: "secret" opens the container, and "keypass" encrypts the key file
    // that the import writes.
    ASSERT_EQ(store->ImportPKCS12(static_cast<unsigned int>(bytes.size()), bytes.data(), "secret", "keypass",
                                  imported),
              0);
    std::unique_ptr<CCertificate> held(imported);
    // The paths of the written files are known to the file-based type only, hence the cast; held
    // stays the owner.
    auto* file = dynamic_cast<CFileCertificate*>(imported);
    ASSERT_NE(file, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(file->GetKeyPath().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. A key readable by group or
    // others would be refused by the store's own rules afterwards.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    // This PEM label marks an encrypted PKCS#8 key, the proof that "keypass" was applied when the
    // file was written.
    EXPECT_NE(ReadText(file->GetKeyPath()).find("ENCRYPTED PRIVATE KEY"), std::string::npos);

    OwnedCerts listed;
    // Listing needs no password: the certificate appears although its key cannot be opened yet.
    ASSERT_EQ(store->Enumerate(CERT_TYPE_CLIENT, listed.certs), 0);
    ASSERT_EQ(listed.Names(), std::vector<std::string>{"client.example.com"});
    // The key is under the store password: asked for, wrong without it.
    unsigned char digest[32] = {1, 2, 3};
    unsigned char signature[512];
    unsigned int length = sizeof signature;
    // An object from a listing knows nothing of the password used at import. It fails until
    // SetPassword is called, while the object returned by the import signs straight away.
    CCertificate* fresh = listed.certs.front();
    EXPECT_EQ(fresh->SignHash(digest, sizeof digest, signature, length, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1),
              CERTIFICATE_ERROR_BAD_PASSWORD);
    EXPECT_TRUE(logged("Password length is zero"));
    fresh->SetPassword("keypass");
    EXPECT_EQ(fresh->SignHash(digest, sizeof digest, signature, length, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1), 0);
    EXPECT_EQ(imported->SignHash(digest, sizeof digest, signature, length, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1),
              0);

    // Removes the files but not the object, which held still owns; that is why its paths can be
    // asked for in the two checks that follow.
    EXPECT_EQ(imported->DeleteFromStore(), 0);
    EXPECT_FALSE(std::filesystem::exists(file->GetKeyPath()));
    EXPECT_FALSE(std::filesystem::exists(file->GetCertPath()));
    OwnedCerts after;
    EXPECT_EQ(store->Enumerate(CERT_TYPE_CLIENT, after.certs), CERTSTORE_ERROR_CERT_NOT_FOUND);
}

// A client file that holds the certificate followed by its issuing CA: the chain built for
// it takes the CA from the file (nothing in ca/), and goes on to a root of ca/ when there is
// one. A container imported with its intermediate keeps it in the same way.
TEST_F(PemStoreTest, IssuersThatCameWithTheCertificateJoinItsChain)
{
    CertFactory& f = Certs();
    auto store = Open(CERT_STORE_PEM_USER);
    // The leaf has to come first: the first certificate in the file is the one listed, and those
    // after it serve as its issuers.
    Put(CERT_STORE_PEM_USER, "client/", "bundle.pem",
        ReadText(f.Get("leaf")->certPath) + ReadText(f.Get("intermediate")->certPath));
    // The key file gets mode 0600 and its folder 0700 below, because keys that others can read or
    // folders they can write are not accepted.
    Put(CERT_STORE_PEM_USER, "client/private/", "bundle.key", ReadText(f.Get("leaf")->keyPath), 0600);
    ::chmod(Folder(CERT_STORE_PEM_USER, "client/private/").c_str(), 0700);
    {
        OwnedCerts listed;
        ASSERT_EQ(store->Enumerate(CERT_TYPE_CLIENT, listed.certs), 0);
        ASSERT_EQ(listed.certs.size(), 1U);
        OwnedCerts chain;
        ASSERT_EQ(store->GetCertChain(listed.certs.front(), chain.certs), 0);
        EXPECT_EQ(chain.Names(), (std::vector<std::string>{"vpn.example.com", "Example Issuing CA"}));
        // The root is added while the same store and the same listed certificate are in use. The
        // next chain picks it up without a new listing, and continues from the issuer in the file
        // to the anchor in the folder.
        PutCert(CERT_STORE_PEM_USER, "ca/", "root", "root.pem");
        OwnedCerts rooted;
        ASSERT_EQ(store->GetCertChain(listed.certs.front(), rooted.certs), 0);
        EXPECT_EQ(rooted.Names(),
                  (std::vector<std::string>{"vpn.example.com", "Example Issuing CA", "Example Root CA"}));
    }
    // Clears both folders before the import. A root left in ca/ would lengthen the last chain to
    // three certificates and hide what the imported file contributes by itself.
    std::filesystem::remove_all(Folder(CERT_STORE_PEM_USER, "client/"));
    std::filesystem::remove_all(Folder(CERT_STORE_PEM_USER, "ca/"));

    const std::string p12 = f.File("chain-import.p12");
    // The -certfile option puts the intermediate into the container next to the leaf and its key.
    ASSERT_EQ(CertFactory::RunOpenssl({"pkcs12", "-export", "-in", f.Get("leaf")->certPath, "-inkey",
                                       f.Get("leaf")->keyPath, "-certfile", f.Get("intermediate")->certPath,
                                       "-passout", "pass:secret", "-out", p12}),
              0);
    const auto bytes = certtest::ReadFileBytes(p12);
    CCertificate* imported = nullptr;
    ASSERT_EQ(store->ImportPKCS12(static_cast<unsigned int>(bytes.size()), bytes.data(), "secret", "", imported), 0);
    std::unique_ptr<CCertificate> held(imported);
    auto* file = dynamic_cast<CFileCertificate*>(imported);
    ASSERT_NE(file, nullptr);
    // The certificate, then the container's intermediate.
    X509StackPtr inFile(sk_X509_new_null());
    const std::string text = ReadText(file->GetCertPath());
    ASSERT_EQ(CFileCertStore::X509StackFromPEMData(std::vector<unsigned char>(text.begin(), text.end()), inFile.get()),
              0);
    // Two certificates in the written file: the import kept the intermediate instead of saving the
    // leaf alone.
    EXPECT_EQ(sk_X509_num(inFile.get()), 2);
    OwnedCerts chain;
    ASSERT_EQ(store->GetCertChain(imported, chain.certs), 0);
    // The chain ends at the intermediate, because neither the container nor ca/ supplies the root.
    EXPECT_EQ(chain.Names(), (std::vector<std::string>{"vpn.example.com", "Example Issuing CA"}));
}

// Imports one certificate under three suggested names and follows each through finding, a repeated
// import and deletion.
TEST_F(PemStoreTest, CertificateImportNamesTheFileAndFindsItAgain)
{
    auto store = Open(CERT_STORE_PEM_USER);
    const auto& der = Certs().Get("san")->der;
    // The named flag tells whether the suggested text becomes the file name. "gateway" does,
    // giving server/gateway.pem. "../escape" would lead out of the folder and the empty text names
    // nothing, so both fall back to the certificate's SHA-1 thumbprint.
    const struct {
        const char* text;
        eCertType kind;
        const char* folder;
        bool named;
    } cases[] = {
        {"gateway", CERT_TYPE_SERVER, "server/", true},
        {"../escape", CERT_TYPE_SERVER, "server/", false},
        {"", CERT_TYPE_CA, "ca/", false},
    };
    const std::string thumbprint = Certs().X509Field("san", {"-fingerprint", "-sha1"});
    std::string hexThumb;
    // openssl separates the bytes with colons, while the file name has none: "AB:CD" becomes
    // "ABCD".
    for (char c : thumbprint) {
        if (c != ':') hexThumb += c;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::filesystem::remove_all(Folder(CERT_STORE_PEM_USER, ""));
        // Confirms the starting point; the folder does not exist here, and the search simply
        // answers false.
        EXPECT_FALSE(store->FindCertInStore(der, c.kind));
        CCertificate* made = nullptr;
        // The last argument is optional. When it is given, the caller receives and owns an object
        // for the new file; the second import below leaves it out.
        ASSERT_EQ(store->ImportCertificate(der, c.text, c.kind, &made), 0);
        std::unique_ptr<CCertificate> held(made);
        const std::string expected = Folder(CERT_STORE_PEM_USER, c.folder) + (c.named ? c.text : hexThumb) + ".pem";
        EXPECT_TRUE(std::filesystem::exists(expected)) << expected;
        EXPECT_TRUE(store->FindCertInStore(der, c.kind));
        // A second import finds it and writes nothing new.
        ASSERT_EQ(store->ImportCertificate(der, "another", c.kind), 0);
        // Counts the folder's entries by walking from its first to the end iterator. One entry
        // means that "another.pem" was not written beside the first file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder(CERT_STORE_PEM_USER, c.folder)),
                                std::filesystem::directory_iterator()),
                  1);
        EXPECT_EQ(made->DeleteFromStore(), 0);
        EXPECT_FALSE(store->FindCertInStore(der, c.kind));
    }
    // Client certificates are refused on this path; they need a private key, which the PKCS#12
    // import brings along.
    EXPECT_EQ(store->ImportCertificate(der, "x", CERT_TYPE_CLIENT), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(store->ImportCertificate({}, "x", CERT_TYPE_CA), CERTSTORE_ERROR_BAD_PARAMETER);
}

TEST_F(PemStoreTest, FilesWrittenByOpensslPkcs12AndCrl2pkcs7AreReadBack)
{
    CertFactory& f = Certs();
    const std::string p12 = f.File("store-readback.p12");
    // Packs the leaf and its key first, so the files read by the store come from openssl's own
    // output and not from the PEM text of the fixtures.
    ASSERT_EQ(CertFactory::RunOpenssl({"pkcs12", "-export", "-in", f.Get("leaf")->certPath, "-inkey",
                                       f.Get("leaf")->keyPath, "-passout", "pass:pw", "-out", p12}),
              0);
    // The client file and its key as `openssl pkcs12` prints them (with bag attributes).
    const std::string certFile = Folder(CERT_STORE_PEM_USER, "client/") + "fromp12.pem";
    const std::string keyFile = Folder(CERT_STORE_PEM_USER, "client/private/") + "fromp12.key";
    // Creates client/ along with it, which must exist before openssl writes the certificate there.
    std::filesystem::create_directories(Folder(CERT_STORE_PEM_USER, "client/private/"));
    ASSERT_EQ(CertFactory::RunOpenssl({"pkcs12", "-in", p12, "-passin", "pass:pw", "-nokeys", "-clcerts", "-out",
                                       certFile}),
              0);
    // With -nodes the key is written without encryption, so the signature further down needs no
    // SetPassword.
    ASSERT_EQ(CertFactory::RunOpenssl({"pkcs12", "-in", p12, "-passin", "pass:pw", "-nocerts", "-nodes", "-out",
                                       keyFile}),
              0);
    ::chmod(keyFile.c_str(), 0600);
    // The CA bundle printed from a certificate bag (subject and issuer lines between the
    // certificates).
    const std::string bag = f.File("store-chain.p7b");
    // Gathers root and intermediate in one PKCS#7 file; the next command prints it as PEM with
    // text between the blocks, which the reader of the CA folder has to skip.
    ASSERT_EQ(CertFactory::RunOpenssl({"crl2pkcs7", "-nocrl", "-certfile", f.Get("root")->certPath, "-certfile",
                                       f.Get("intermediate")->certPath, "-out", bag}),
              0);
    std::filesystem::create_directories(Folder(CERT_STORE_PEM_USER, "ca/"));
    ASSERT_EQ(CertFactory::RunOpenssl({"pkcs7", "-in", bag, "-print_certs", "-out",
                                       Folder(CERT_STORE_PEM_USER, "ca/") + "bundle.crt"}),
              0);

    auto store = Open(CERT_STORE_PEM_USER);
    OwnedCerts clients;
    ASSERT_EQ(store->Enumerate(CERT_TYPE_CLIENT, clients.certs), 0);
    ASSERT_EQ(clients.Names(), std::vector<std::string>{"vpn.example.com"});
    unsigned char digest[32] = {7};
    unsigned char signature[256];
    // Capacity on the way in, signature size on the way out: it goes in as 256 and comes back as
    // 64, because r and s of P-256 take 32 bytes each.
    unsigned int length = sizeof signature;
    EXPECT_EQ(clients.certs.front()->SignHash(digest, sizeof digest, signature, length, HASH_ALG_SHA256,
                                              RSA_PADDING_TYPE_NONE),
              0);
    EXPECT_EQ(length, 64U);  // raw r || s of P-256
    OwnedCerts chain;
    ASSERT_EQ(store->GetCertChain(clients.certs.front(), chain.certs), 0);
    // Leaf, intermediate and root: both certificates of the printed bundle were found despite the
    // text around them.
    EXPECT_EQ(chain.certs.size(), 3U);
    const auto& der = f.Get("leaf")->der;
    unsigned int reasons = 0;
    EXPECT_EQ(store->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(), CERT_CONTEXT_SSL,
                                             "vpn.example.com", reasons, CERT_VERIFY_REVOCATION_DEFAULT, false),
              0);
    EXPECT_EQ(reasons, 0U);
}

// One change of owner and mode to a store's folder or file, and what the stores make of it.
struct PemOwnershipCase
{
    const char* name;
    std::string path;
    // The cases use 0 for root and 1234 for someone else. The group is set to 0 throughout, so
    // owner and mode are what varies.
    uid_t owner;
    mode_t mode;
    unsigned int reasons;  // of a verification of the standard chain's leaf
    size_t clients;        // client certificates listed
};

// The reasons of a verification of the standard chain's leaf for vpn.example.com.
unsigned int pemLeafReasons(CFileCertStore& store)
{
    const auto& leaf = certtest::StandardCerts().Get("leaf")->der;
    unsigned int reasons = 0;
    // The status is not looked at; the callers compare the reason bits, where an anchor that was
    // not read shows up as UNTRUSTED_SOURCE.
    store.VerifyServerCertificate(static_cast<unsigned int>(leaf.size()), leaf.data(), CERT_CONTEXT_SSL,
                                  "vpn.example.com", reasons, CERT_VERIFY_REVOCATION_DEFAULT, false);
    return reasons;
}

// Counts the client certificates that a listing returns. The status is left aside because a
// listing without results reports "not found", which for these cases is just a count of zero.
size_t pemClientCount(CFileCertStore& store)
{
    OwnedCerts listed;
    store.Enumerate(CERT_TYPE_CLIENT, listed.certs);
    return listed.certs.size();
}

// Makes each change, hands it to judge, and undoes it.
template <typename Judge>
void pemEachOwnershipChange(const std::vector<PemOwnershipCase>& cases, Judge judge)
{
    for (const PemOwnershipCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps owner, group and mode as they were, so that each case starts from the same state
        // and changes a single path.
        struct stat before {};
        ASSERT_EQ(::stat(c.path.c_str(), &before), 0);
        // The owner is changed before the mode, since a change of owner may clear mode bits; the
        // mode set last is the one that stands. The undoing below keeps the same order.
        ASSERT_EQ(::chown(c.path.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        judge(c);
        ASSERT_EQ(::chown(c.path.c_str(), before.st_uid, before.st_gid), 0);
        // st_mode also carries the file type, and the mask leaves just the bits that chmod takes.
        ASSERT_EQ(::chmod(c.path.c_str(), before.st_mode & 07777), 0);
    }
}

TEST_F(PemStoreTest, MachineFoldersAndFilesMustBeRootsAndNotWritableByOthers)
{
    // Giving files to another owner takes root rights. Without them the chown calls would fail and
    // say nothing about the store's rules.
    ASSERT_EQ(::getuid(), 0U) << "the ownership cases need root";
    PutCert(CERT_STORE_PEM_MACHINE, "ca/", "root", "root.pem");
    PutCert(CERT_STORE_PEM_MACHINE, "ca/", "intermediate", "issuing.pem");
    PutClient(CERT_STORE_PEM_MACHINE, "eku_client", "client.pem");
    const std::string caFolder = Folder(CERT_STORE_PEM_MACHINE, "ca/");
    const std::string clientFolder = Folder(CERT_STORE_PEM_MACHINE, "client/");
    const std::string keyFile = clientFolder + "private/client.key";
    // The first row is the baseline: no reasons and one client. A changed CA folder or file costs
    // the trust but not the client, and a changed client folder or file does the reverse. The
    // store folder lies above both, so with mode 0757 the leaf is untrusted and no client is
    // listed.
    pemEachOwnershipChange(
        {
            {"as installed", caFolder, 0, 0755, 0, 1},
            {"CA folder of another owner", caFolder, 1234, 0755, CertConfirmReason::UNTRUSTED_SOURCE, 1},
            {"CA folder writable by group", caFolder, 0, 0775, CertConfirmReason::UNTRUSTED_SOURCE, 1},
            {"CA file writable by others", caFolder + "root.pem", 0, 0646, CertConfirmReason::UNTRUSTED_SOURCE, 1},
            {"CA file of another owner", caFolder + "root.pem", 1234, 0644, CertConfirmReason::UNTRUSTED_SOURCE, 1},
            {"store folder writable by others", Folder(CERT_STORE_PEM_MACHINE, ""), 0, 0757,
             CertConfirmReason::UNTRUSTED_SOURCE, 0},
            {"client folder of another owner", clientFolder, 1234, 0755, 0, 0},
            {"client file writable by group", clientFolder + "client.pem", 0, 0664, 0, 0},
            {"key readable by group", keyFile, 0, 0640, 0, 0},
            {"key of another owner", keyFile, 1234, 0600, 0, 1},  // listed, but its key is refused
        },
        [this](const PemOwnershipCase& c) {
            // Both stores are opened after the change has been made, so nothing read under an
            // earlier case can influence the result.
            auto machine = Open(CERT_STORE_PEM_MACHINE);
            EXPECT_EQ(pemLeafReasons(*machine), c.reasons);
            EXPECT_EQ(pemClientCount(*machine), c.clients);
            // The user's store trusts the machine's CA folder under the same rules.
            auto user = Open(CERT_STORE_PEM_USER);
            // The user's store has no anchors of its own in this test, so its result depends
            // entirely on the machine's CA folder.
            EXPECT_EQ(pemLeafReasons(*user), c.reasons);
        });
    EXPECT_TRUE(logged("not owned by root"));
    EXPECT_TRUE(logged("writable by group or others"));

    // A listed certificate whose key file changed owner cannot sign.
    ASSERT_EQ(::chown(keyFile.c_str(), 1234, 0), 0);
    auto machine = Open(CERT_STORE_PEM_MACHINE);
    OwnedCerts listed;
    // The listing still takes this certificate, as it turns away a key for its mode but not for
    // its owner. The owner is judged when the key is loaded.
    ASSERT_EQ(machine->Enumerate(CERT_TYPE_CLIENT, listed.certs), 0);
    EVP_PKEY* key = nullptr;
    // The refusal must also leave the output null, so that a caller has no key to use or release.
    EXPECT_EQ(dynamic_cast<CFileCertificate*>(listed.certs.front())->getPrivateKey(key),
              CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_EQ(key, nullptr);
}

// The user's store keeps the machine store's rules with the user (or root) as owner: a
// folder or file that someone else owns or may write is not read.
TEST_F(PemStoreTest, UsersFoldersAndFilesMustBeTheUsersAndNotWritableByOthers)
{
    // The same need for root rights as in the machine's test; it also means that the "user" who
    // owns the files here is root.
    ASSERT_EQ(::getuid(), 0U) << "the ownership cases need root";
    PutCert(CERT_STORE_PEM_USER, "ca/", "root", "root.pem");
    PutCert(CERT_STORE_PEM_USER, "ca/", "intermediate", "issuing.pem");
    PutClient(CERT_STORE_PEM_USER, "eku_client", "client.pem");
    const std::string caFolder = Folder(CERT_STORE_PEM_USER, "ca/");
    const std::string clientFolder = Folder(CERT_STORE_PEM_USER, "client/");
    // Again a baseline followed by single changes. In the last row the key file itself is
    // untouched: a key folder that the group may write is enough to drop the client from the
    // listing, while the CA side keeps its trust.
    pemEachOwnershipChange(
        {
            {"as made", caFolder, 0, 0755, 0, 1},
            {"CA folder writable by others", caFolder, 0, 0777, CertConfirmReason::UNTRUSTED_SOURCE, 1},
            {"CA folder of another owner", caFolder, 1234, 0755, CertConfirmReason::UNTRUSTED_SOURCE, 1},
            {"CA file writable by group", caFolder + "root.pem", 0, 0664, CertConfirmReason::UNTRUSTED_SOURCE, 1},
            {"CA file of another owner", caFolder + "root.pem", 1234, 0644, CertConfirmReason::UNTRUSTED_SOURCE, 1},
            {"store folder writable by others", Folder(CERT_STORE_PEM_USER, ""), 0, 0777,
             CertConfirmReason::UNTRUSTED_SOURCE, 0},
            {"client folder of another owner", clientFolder, 1234, 0755, 0, 0},
            {"client file writable by others", clientFolder + "client.pem", 0, 0646, 0, 0},
            {"key folder writable by group", clientFolder + "private/", 0, 0770, 0, 0},
        },
        [this](const PemOwnershipCase& c) {
            auto user = Open(CERT_STORE_PEM_USER);
            EXPECT_EQ(pemLeafReasons(*user), c.reasons);
            EXPECT_EQ(pemClientCount(*user), c.clients);
        });
    // The wording of the refusals is shared with the machine's store, also for folders that the
    // user may own.
    EXPECT_TRUE(logged("not owned by root"));
    EXPECT_TRUE(logged("writable by group or others"));
}

// A store folder that is a symbolic link is not read, also where its path ends in "/"
// (which makes open(2) follow the link whatever O_NOFOLLOW says).
TEST_F(PemStoreTest, FoldersReachedThroughALinkAreNotRead)
{
    const auto& leaf = Certs().Get("leaf")->der;
    for (uint32_t storeType : {CERT_STORE_PEM_USER, CERT_STORE_PEM_MACHINE}) {
        SCOPED_TRACE(storeType);
        // The anchors lie in a folder of their own, well kept, that the CA folder links to.
        const std::string elsewhere = m_dir.path() + "/elsewhere" + std::to_string(storeType);
        std::filesystem::create_directories(elsewhere);
        ::chmod(elsewhere.c_str(), 0755);
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before a store reads it.
        std::ofstream(elsewhere + "/root.pem") << ReadText(Certs().Get("root")->certPath);
        std::ofstream(elsewhere + "/issuing.pem") << ReadText(Certs().Get("intermediate")->certPath);
        // Puts a file into the store folder itself, so the folder exists when the link is created
        // inside it.
        Put(storeType, "", "placeholder.txt", "");
        // Without a trailing slash, so that symlink and unlink work on the name itself; "ca/"
        // would mean the folder behind the link.
        const std::string ca = Folder(storeType, "ca");
        std::filesystem::remove_all(ca);
        ASSERT_EQ(::symlink(elsewhere.c_str(), ca.c_str()), 0);
        auto store = Open(storeType);
        unsigned int reasons = 0;
        // The anchors are genuine and their folder has proper rights, so the link is the only
        // thing left that can cause the refusal.
        EXPECT_EQ(store->VerifyServerCertificate(static_cast<unsigned int>(leaf.size()), leaf.data(), CERT_CONTEXT_SSL,
                                                 "vpn.example.com", reasons, CERT_VERIFY_REVOCATION_DEFAULT, false),
                  CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER);
        EXPECT_EQ(reasons, static_cast<unsigned int>(CertConfirmReason::UNTRUSTED_SOURCE));
        // The same anchors in the folder itself are trusted.
        ASSERT_EQ(::unlink(ca.c_str()), 0);
        // Now ca is a real folder with the same two anchors. The store object is still the one
        // opened while the link stood, which shows that the folder is judged anew for each
        // verification.
        PutCert(storeType, "ca/", "root", "root.pem");
        PutCert(storeType, "ca/", "intermediate", "issuing.pem");
        reasons = 0;
        EXPECT_EQ(store->VerifyServerCertificate(static_cast<unsigned int>(leaf.size()), leaf.data(), CERT_CONTEXT_SSL,
                                                 "vpn.example.com", reasons, CERT_VERIFY_REVOCATION_DEFAULT, false),
                  0);
        std::filesystem::remove_all(ca);
    }
    EXPECT_TRUE(logged("not a folder"));
}

TEST_F(PemStoreTest, ReadablePrivateKeysAreRefusedInTheUsersStoreToo)
{
    PutClient(CERT_STORE_PEM_USER, "eku_client", "mine.pem");
    const std::string keyFile = Folder(CERT_STORE_PEM_USER, "client/private/") + "mine.key";
    auto store = Open(CERT_STORE_PEM_USER);
    OwnedCerts listed;
    // Taken while the key still has proper rights. This object is kept through the loop to show
    // that a key is checked when it is used, and not just when it is listed.
    ASSERT_EQ(store->Enumerate(CERT_TYPE_CLIENT, listed.certs), 0);
    ASSERT_EQ(listed.certs.size(), 1U);
    // Readable by the group, by others, and by both: either bit alone is enough for a refusal.
    const mode_t modes[] = {0640, 0604, 0644};
    for (mode_t mode : modes) {
        ASSERT_EQ(::chmod(keyFile.c_str(), mode), 0);
        OwnedCerts again;
        // A new listing leaves the certificate out, and since it was the only one, the result is
        // "not found" rather than an empty success.
        EXPECT_EQ(store->Enumerate(CERT_TYPE_CLIENT, again.certs), CERTSTORE_ERROR_CERT_NOT_FOUND) << mode;
        EVP_PKEY* key = nullptr;
        EXPECT_EQ(dynamic_cast<CFileCertificate*>(listed.certs.front())->getPrivateKey(key),
                  CERTIFICATE_ERROR_PROVIDER_ERROR);
        EXPECT_EQ(key, nullptr);
    }
    EXPECT_TRUE(logged("readable by group or others"));
    // A symbolic link in the key's place is not followed.
    ASSERT_EQ(::unlink(keyFile.c_str()), 0);
    // The link points to the very key that belongs to this certificate, so following it would give
    // a usable key. The refusal is therefore due to the link and not to the content behind it.
    ASSERT_EQ(::symlink(Certs().Get("eku_client")->keyPath.c_str(), keyFile.c_str()), 0);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(dynamic_cast<CFileCertificate*>(listed.certs.front())->getPrivateKey(key),
              CERTIFICATE_ERROR_PROVIDER_ERROR);
}

}  // namespace
