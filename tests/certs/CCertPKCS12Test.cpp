// PKCS#12 containers: files made by `openssl pkcs12 -export` opened with the right and a
// wrong password, taken apart into leaf, key, CA and root certificates, and rebuilt
// without their roots (the result read back with both this class and the command line);
// the stored password with and without a data protector; the inputs the container refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "certs/CCertPKCS12OpenSSL.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CertFixtures.h"
#include "certs/CertPKCSStatusCodes.h"
#include "crypt/CDataCrypt.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "platform/OpenSSLPtr.h"

namespace {

using certtest::CertFactory;
using certtest::StandardCerts;
using Bytes = std::vector<unsigned char>;
using DerList = CCertPKCS12Base::DerList;

// A file that cannot be opened gives an empty vector and no error of its own, so the failure shows
// up where the caller uses the bytes.
Bytes readPkcs12File(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is closed when the function returns, so the bytes are in the file before a caller
// hands its path to the command line.
void writePkcs12File(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The order of names is kept, because the tests compare the result with a cracked list element by
// element.
DerList fixtureDerList(const std::vector<std::string>& names)
{
    DerList ders;
    for (const std::string& name : names) ders.push_back(StandardCerts().Get(name)->der);
    return ders;
}

// The container keeps its password through the process-wide data protector, which the IPC
// thread creates in the library; here the suite makes it.
class CCertPKCS12Test : public ::testing::Test
{
protected:
    // Runs once before the tests of the suite. The instance has to exist before a key can be
    // generated in it, and both come before a test stores a password.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(sm_mgr, nullptr, 0, false));
        unsigned int ref = 0;
        ASSERT_EQ(0, sm_mgr->GenerateSymmetricKey(ref));
    }
    // The null check covers a set-up that failed before an instance was made, since googletest
    // calls the tear-down then as well.
    static void TearDownTestSuite()
    {
        if (sm_mgr != nullptr) sm_mgr->releaseInstance();
        sm_mgr = nullptr;
    }

    // `openssl pkcs12 -export` of the leaf fixture (with its key unless noKey) and the
    // further certificates named, under password; the container's bytes.
    static Bytes Export(const std::string& file, const std::string& leaf, const std::vector<std::string>& others,
                        const std::string& password, bool noKey = false)
    {
        CertFactory& f = StandardCerts();
        std::vector<std::string> args{"pkcs12", "-export", "-in", f.Get(leaf)->certPath, "-passout",
                                      "pass:" + password, "-out", f.File(file)};
        if (noKey) {
            args.push_back("-nokeys");
        } else {
            args.push_back("-inkey");
            args.push_back(f.Get(leaf)->keyPath);
        }
        // The certificates are joined into one PEM bundle, in the order named, so that a single
        // -certfile argument carries them all. With no further certificates the option is left
        // out.
        if (!others.empty()) {
            std::string bundle;
            for (const std::string& name : others) {
                std::ifstream in(f.Get(name)->certPath);
                bundle.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the bundle before openssl reads it.
            std::ofstream(f.File(file + ".chain.pem"), std::ios::trunc) << bundle;
            args.push_back("-certfile");
            args.push_back(f.File(file + ".chain.pem"));
        }
        // ASSERT_EQ returns without a value and would not compile in a function that returns
        // Bytes. A failed export is therefore recorded and the function goes on to return what the
        // file holds.
        EXPECT_EQ(0, CertFactory::RunOpenssl(args)) << "openssl pkcs12 -export " << file;
        return readPkcs12File(f.File(file));
    }

    static CSingletonObfuscationMgr* sm_mgr;
};

CSingletonObfuscationMgr* CCertPKCS12Test::sm_mgr = nullptr;

// Decodes the key, opens the fixture's certificate and lets OpenSSL compare the public halves. A
// key that does not decode or a certificate that does not open counts as no match.
bool keyMatchesFixture(const Bytes& keyDer, const std::string& leaf)
{
    // d2i_AutoPrivateKey moves the pointer it is given past the bytes it reads, so it gets a copy.
    const unsigned char* p = keyDer.data();
    EvpPkeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(keyDer.size())));
    long rc = 0;
    COpenSSLCertificate cert(rc);
    const Bytes& der = StandardCerts().Get(leaf)->der;
    if (!key || cert.Open(static_cast<unsigned int>(der.size()), der.data()) != 0) return false;
    return X509_check_private_key(cert.GetX509Cert(), key.get()) == 1;
}

// With leaf, intermediate and root exported, the intermediate must land in cas and the self-signed
// root in roots, while the leaf appears in neither list.
TEST_F(CCertPKCS12Test, ExportedContainerTakesApartIntoLeafKeyCasAndRoots)
{
    const Bytes der = Export("chain.p12", "leaf", {"intermediate", "root"}, "s3cret");
    long rc = -1;
    CCertPKCS12OpenSSL container(rc, der, "s3cret");
    ASSERT_EQ(0, rc);

    Bytes encoded;
    ASSERT_EQ(0, container.GetPKCS12Der(encoded));
    EXPECT_EQ(der, encoded);

    Bytes leaf, key;
    DerList cas, roots;
    ASSERT_EQ(0, container.GetPKCS12Cracked(leaf, key, cas, roots));
    EXPECT_EQ(StandardCerts().Get("leaf")->der, leaf);
    EXPECT_TRUE(keyMatchesFixture(key, "leaf"));
    EXPECT_EQ(fixtureDerList({"intermediate"}), cas);
    EXPECT_EQ(fixtureDerList({"root"}), roots);
}

// Rebuilt containers keep the intermediates only, under the same password, and the command
// line reads them back.
TEST_F(CCertPKCS12Test, StripRootRebuildsWithoutSelfSignedCertificates)
{
    // others is exported beside the leaf and kept is what must survive StripRoot. In the tworoots
    // case root, intermediate and ec256 go in; root and ec256 are self-signed, so the intermediate
    // alone remains although it stood between them.
    struct Case
    {
        const char* file;
        std::vector<std::string> others;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"rootonly.p12", {"root"}, {}},
        {"introot.p12", {"intermediate", "root"}, {"intermediate"}},
        {"tworoots.p12", {"root", "intermediate", "ec256"}, {"intermediate"}},
        {"leafonly.p12", {}, {}},
    };
    CertFactory& f = StandardCerts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        long rc = -1;
        CCertPKCS12OpenSSL container(rc, Export(c.file, "leaf", c.others, "pw"), "pw");
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, container.StripRoot());
        Bytes rebuilt;
        ASSERT_EQ(0, container.GetPKCS12Der(rebuilt));

        CCertPKCS12OpenSSL reopened(rc, rebuilt, "pw");
        ASSERT_EQ(0, rc);
        Bytes leaf, key;
        // roots starts with a one-byte dummy entry, so finding it empty below proves that the call
        // cleared the list and did not merely leave it alone.
        DerList cas, roots{Bytes{1}};
        ASSERT_EQ(0, reopened.GetPKCS12Cracked(leaf, key, cas, roots));
        EXPECT_EQ(f.Get("leaf")->der, leaf);
        EXPECT_TRUE(keyMatchesFixture(key, "leaf"));
        EXPECT_EQ(fixtureDerList(c.kept), cas);
        EXPECT_TRUE(roots.empty());

        const std::string path = f.File(std::string("stripped-") + c.file);
        writePkcs12File(path, rebuilt);
        std::string printed;
        // With -nokeys the command has no private key to write out, so it does not prompt for a
        // pass phrase to encrypt one.
        ASSERT_EQ(0, CertFactory::RunOpenssl({"pkcs12", "-in", path, "-passin", "pass:pw", "-nokeys"}, &printed));
        EXPECT_NE(std::string::npos, printed.find("subject=O = Example Corp, CN = vpn.example.com")) << printed;
        const bool intermediatePrinted =
            printed.find("subject=O = Example Corp, CN = Example Issuing CA") != std::string::npos;
        // The intermediate is the one name that occurs in any kept list, so a list that is not
        // empty means its subject must be printed.
        EXPECT_EQ(!c.kept.empty(), intermediatePrinted);
        EXPECT_EQ(std::string::npos, printed.find("subject=O = Example Corp, CN = Example Root CA"));
        EXPECT_EQ(std::string::npos, printed.find("subject=CN = ec256.example.com"));
    }
}

TEST_F(CCertPKCS12Test, RebuiltCertificatesUseTripleDesAndOpensslReadsTheKey)
{
    CertFactory& f = StandardCerts();
    long rc = -1;
    CCertPKCS12OpenSSL container(rc, Export("des.p12", "leaf", {"intermediate", "root"}, "pw"), "pw");
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, container.StripRoot());
    Bytes rebuilt;
    ASSERT_EQ(0, container.GetPKCS12Der(rebuilt));

    // The certificate bags are the encrypted-data content of the container.
    const unsigned char* p = rebuilt.data();
    const Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(rebuilt.size())));
    ASSERT_TRUE(p12);
    // A PKCS#12 file is a sequence of PKCS#7 parts, each with its own content type. The loop picks
    // out the encrypted ones and passes over the rest.
    const Pkcs7StackPtr safes(PKCS12_unpack_authsafes(p12.get()));
    ASSERT_NE(nullptr, safes);
    int encrypted = 0;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        // safe->d is a union, so d.encrypted may be read only after the type has been checked.
        if (OBJ_obj2nid(safe->type) != NID_pkcs7_encrypted) continue;
        ++encrypted;
        EXPECT_EQ(NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                  OBJ_obj2nid(safe->d.encrypted->enc_data->algorithm->algorithm));
    }
    // Without this count the test would pass when no part is encrypted, because the algorithm
    // check in the loop would then not run at all.
    EXPECT_EQ(1, encrypted);

    writePkcs12File(f.File("des-stripped.p12"), rebuilt);
    // -nodes writes the key unencrypted, so the pkey command below can read it without a pass
    // phrase, and -nocerts leaves the certificates out of the file.
    ASSERT_EQ(0, CertFactory::RunOpenssl({"pkcs12", "-in", f.File("des-stripped.p12"), "-passin", "pass:pw",
                                          "-nodes", "-nocerts", "-out", f.File("des-key.pem")}));
    std::string out;
    // The public halves are compared because the two PEM files may hold the same private key in
    // different encodings, while -pubout prints both in one form.
    ASSERT_EQ(0, CertFactory::RunOpenssl({"pkey", "-in", f.File("des-key.pem"), "-pubout"}, &out));
    std::string expected;
    ASSERT_EQ(0, CertFactory::RunOpenssl({"pkey", "-in", f.Get("leaf")->keyPath, "-pubout"}, &expected));
    // Two empty outputs would also compare equal.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, out);
}

// The constructor accepts the bytes without using the password to decrypt them; StripRoot is the
// first call here that needs the content, and so the first to fail.
TEST_F(CCertPKCS12Test, WrongPasswordOpensButFailsWhenTakenApart)
{
    const Bytes der = Export("wrongpw.p12", "leaf", {"intermediate", "root"}, "right");
    long rc = -1;
    CCertPKCS12OpenSSL container(rc, der, "wrong");
    ASSERT_EQ(0, rc) << "the password is not tested when the container is opened";
    EXPECT_EQ(CERTPKCS12_ERROR_OPENSSL_LIB, container.StripRoot());
    Bytes encoded;
    ASSERT_EQ(0, container.GetPKCS12Der(encoded));
    EXPECT_EQ(der, encoded) << "a failed strip leaves the container as it was";

    CCertPKCS12Base* created = nullptr;
    // The same bytes can be stripped under the right password, which pins the failure above on the
    // password and not on the container. An object made by Create is given back with Release.
    ASSERT_EQ(0, CCertPKCS12OpenSSL::Create(created, der, "right"));
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(0, created->StripRoot());
    created->Release();
}

// An empty password is a value like any other: StripRoot must succeed with it, and GetPassword
// must overwrite the leftover text with an empty string.
TEST_F(CCertPKCS12Test, EmptyPasswordIsKeptAndUsed)
{
    long rc = -1;
    CCertPKCS12OpenSSL container(rc, Export("nopw.p12", "leaf", {"root"}, ""), "");
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, container.StripRoot());
    std::string password = "leftover";
    ASSERT_EQ(0, container.GetPassword(password));
    EXPECT_EQ("", password);
}

// The container opens without a key, but rebuilding it needs one, so the error comes from
// StripRoot and not from the constructor.
TEST_F(CCertPKCS12Test, ContainerWithoutKeyCannotBeStripped)
{
    long rc = -1;
    CCertPKCS12OpenSSL container(rc, Export("nokey.p12", "leaf", {"root"}, "pw", true), "pw");
    ASSERT_EQ(0, rc);
    EXPECT_EQ(CERTPKCS12_ERROR_OPENSSL_LIB, container.StripRoot());
}

TEST_F(CCertPKCS12Test, RefusedInputs)
{
    long rc = 0;
    // The constructor reports through rc and the object stays callable. Having no container, it
    // answers GetPKCS12Der with an error and clears the output, which held one byte.
    CCertPKCS12OpenSSL empty(rc, Bytes{}, "pw");
    EXPECT_EQ(CERTPKCS12_ERROR_BAD_PARAMETER, rc);
    Bytes der{1};
    EXPECT_EQ(CERTPKCS12_ERROR_NOT_INITIALIZED, empty.GetPKCS12Der(der));
    EXPECT_TRUE(der.empty());

    // Input that is not empty but does not decode as a container gets the library error, where
    // empty input is refused as a bad parameter.
    CCertPKCS12OpenSSL garbage(rc, Bytes{0x30, 0x03, 0x02, 0x01, 0x03}, "pw");
    EXPECT_EQ(CERTPKCS12_ERROR_OPENSSL_LIB, rc);

    // Rebuilding from parts that are missing or do not decode leaves no container.
    long ok = -1;
    CCertPKCS12OpenSSL container(ok, Export("parts.p12", "leaf", {}, "pw"), "pw");
    ASSERT_EQ(0, ok);
    Bytes leaf, key;
    DerList cas, roots;
    ASSERT_EQ(0, container.GetPKCS12Cracked(leaf, key, cas, roots));
    // An empty leaf or key is a bad parameter, while bytes that are present but do not decode give
    // the null pointer code. After these failures the container that was open before is gone, as
    // the GetPKCS12Der call shows.
    EXPECT_EQ(CERTPKCS12_ERROR_BAD_PARAMETER, container.OpenPKCS12("pw", Bytes{}, key, cas, roots));
    EXPECT_EQ(CERTPKCS12_ERROR_BAD_PARAMETER, container.OpenPKCS12("pw", leaf, Bytes{}, cas, roots));
    EXPECT_EQ(CERTPKCS12_ERROR_NULL_POINTER, container.OpenPKCS12("pw", leaf, Bytes{1, 2, 3}, cas, roots));
    EXPECT_EQ(CERTPKCS12_ERROR_NULL_POINTER, container.OpenPKCS12("pw", Bytes{1, 2, 3}, key, cas, roots));
    EXPECT_EQ(CERTPKCS12_ERROR_NOT_INITIALIZED, container.GetPKCS12Der(der));
    // A key that does not belong to the leaf.
    long other = -1;
    CCertPKCS12OpenSSL second(other, Export("other.p12", "rsa2048", {}, "pw"), "pw");
    ASSERT_EQ(0, other);
    Bytes otherLeaf, otherKey;
    ASSERT_EQ(0, second.GetPKCS12Cracked(otherLeaf, otherKey, cas, roots));
    // Leaf and key each decode here, so the error comes from putting together two parts that do
    // not match.
    EXPECT_EQ(CERTPKCS12_ERROR_OPENSSL_LIB, container.OpenPKCS12("pw", leaf, otherKey, cas, roots));
}

// Create treats out as input and output: it must be null or point to an object the caller owns,
// which is released before the new result is stored. On failure out becomes null, so nothing is
// left to release at the end.
TEST_F(CCertPKCS12Test, CreateReleasesWhatOutHeldAlsoWhenTheOpenFails)
{
    const Bytes der = Export("create.p12", "leaf", {}, "pw");
    CCertPKCS12Base* out = nullptr;
    ASSERT_EQ(0, CCertPKCS12OpenSSL::Create(out, der, "pw"));
    ASSERT_NE(nullptr, out);
    CCertPKCS12Base* first = out;
    ASSERT_EQ(0, CCertPKCS12OpenSSL::Create(out, der, "pw"));
    // The new pointer is not compared with first, because the allocator may hand out the same
    // address again once the first object is freed.
    EXPECT_NE(nullptr, out);
    (void)first;  // released by the second Create; ASan reports it otherwise
    EXPECT_EQ(CERTPKCS12_ERROR_BAD_PARAMETER, CCertPKCS12OpenSSL::Create(out, Bytes{}, "pw"));
    EXPECT_EQ(nullptr, out);
}

// ec256 counts as a root although it is no CA fixture of the chain, whereas the intermediate and
// the leaf, issued by others, do not.
TEST_F(CCertPKCS12Test, RootDetection)
{
    long rc = -1;
    CCertPKCS12OpenSSL container(rc, Export("roots.p12", "leaf", {}, "pw"), "pw");
    ASSERT_EQ(0, rc);
    struct Case
    {
        const char* fixture;
        bool root;
    };
    for (const Case& c : {Case{"root", true}, Case{"ec256", true}, Case{"intermediate", false},
                          Case{"leaf", false}}) {
        // The flag starts as the opposite of the expected answer, so a call that returned 0
        // without setting it would fail the next check.
        bool isRoot = !c.root;
        EXPECT_EQ(0, container.IsRootCert(StandardCerts().Get(c.fixture)->der, isRoot)) << c.fixture;
        EXPECT_EQ(c.root, isRoot) << c.fixture;
    }

    bool isRoot = false;
    EXPECT_EQ(CERTPKCS12_ERROR_BAD_PARAMETER,
              CCertPKCS12Base::isRootCert(StandardCerts().Get("leaf")->der, nullptr, isRoot));
    EXPECT_TRUE(isRoot);
    COpenSSLCertificate cert(rc);
    // Reset to false before each failing call, so that true afterwards must have been written by
    // that call.
    isRoot = false;
    EXPECT_EQ(CERTPKCS12_ERROR_BAD_PARAMETER, CCertPKCS12Base::isRootCert({}, &cert, isRoot));
    EXPECT_TRUE(isRoot);
    isRoot = false;
    EXPECT_NE(0, CCertPKCS12Base::isRootCert({0x30, 0x00}, &cert, isRoot));
    EXPECT_TRUE(isRoot) << "a certificate that cannot be examined counts as a root";
}

// The base alone, with and without a data protector.
class PasswordOnlyContainer : public CCertPKCS12Base
{
public:
    // A null factory leaves the base without a data protector. Otherwise the base calls the
    // factory, and its result reaches the caller through rc.
    PasswordOnlyContainer(long& rc, IDataCrypt::PFDataCryptCreate factory) : CCertPKCS12Base(rc, factory) {}
    // Deletes the object, so it may be called only on one made with new. The password test keeps
    // its containers on the stack and must not call it.
    void Release() override { delete this; }
    long GetPKCS12Der(Bytes&) override { return CERTPKCS12_ERROR_NOT_IMPLEMENTED; }
    long GetPKCS12Cracked(Bytes&, Bytes&, DerList&, DerList&) override { return CERTPKCS12_ERROR_NOT_IMPLEMENTED; }
    long OpenPKCS12(const std::string&, const Bytes&, const Bytes&, const DerList&, const DerList&) override
    {
        return CERTPKCS12_ERROR_NOT_IMPLEMENTED;
    }
    long OpenPKCS12(const std::string&, const Bytes&) override { return CERTPKCS12_ERROR_NOT_IMPLEMENTED; }
    long CreateCertificate(CCertificate*&) const override { return CERTPKCS12_ERROR_NOT_IMPLEMENTED; }
    long ReleaseCertificate(CCertificate*& cert) const override
    {
        cert = nullptr;
        return 0;
    }
};

// Stands for a protector that cannot be created. The test expects this exact code in rc, which
// shows that the base constructor passes it on unchanged.
long failingFactory(IDataCrypt*& crypt)
{
    crypt = nullptr;
    return DATACRYPT_ERROR_NOT_INITIALIZED;
}

TEST_F(CCertPKCS12Test, PasswordRoundTripsWithAndWithoutProtector)
{
    // The cast gives both entries of the braced list the same type; a bare nullptr beside a
    // function pointer would leave the list type impossible to deduce.
    for (IDataCrypt::PFDataCryptCreate factory : {static_cast<IDataCrypt::PFDataCryptCreate>(nullptr),
                                                  &CDataCrypt::CreateDataCrypt}) {
        SCOPED_TRACE(factory == nullptr ? "plain copy" : "data protector");
        long rc = -1;
        PasswordOnlyContainer container(rc, factory);
        ASSERT_EQ(0, rc);
        std::string out = "stale";
        ASSERT_EQ(0, container.GetPassword(out));
        EXPECT_EQ("", out) << "nothing stored yet";
        ASSERT_EQ(0, container.SetPassword("first"));
        // The second call must replace the first password, not add to it. The text holds UTF-8
        // bytes above 0x7F and spaces, to show that it comes back byte for byte. Each hex escape
        // ends where it should because the next letter, s or r, is not a hex digit.
        ASSERT_EQ(0, container.SetPassword("p\xC3\xA4ssw\xC3\xB6rd with spaces"));
        ASSERT_EQ(0, container.GetPassword(out));
        EXPECT_EQ("p\xC3\xA4ssw\xC3\xB6rd with spaces", out);
        // After clearing, the container must answer as it did before a password was stored:
        // success and an empty string.
        container.ClearPassword();
        ASSERT_EQ(0, container.GetPassword(out));
        EXPECT_EQ("", out);
    }
    long rc = 0;
    PasswordOnlyContainer failing(rc, &failingFactory);
    EXPECT_EQ(DATACRYPT_ERROR_NOT_INITIALIZED, rc);
}

}  // namespace
