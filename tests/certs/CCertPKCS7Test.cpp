// PKCS#7 certificate bags: chains made by `openssl crl2pkcs7` read back, bags built from
// certificate objects written out and checked with `openssl pkcs7 -print_certs`, content
// types that carry no certificates, and the inputs the bag refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "certs/CCertPKCS7.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CertFixtures.h"
#include "certs/CertPKCSStatusCodes.h"
#include "platform/OpenSSLPtr.h"

namespace {

using certtest::CertFactory;
using certtest::StandardCerts;
using Bytes = std::vector<unsigned char>;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, which the
// bag's constructor refuses with CERTPKCS7_ERROR_BAD_PARAMETER, so a missing file shows up in the
// caller's check of rc.
Bytes readPkcs7File(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier content. The stream is flushed and closed when the function returns, so an
// openssl process started afterwards sees the complete file. Write errors are not reported here.
void writePkcs7File(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives the caller an owned certificate opened from the fixture's DER. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value; after a failed check the
// certificate still comes back, but unopened.
std::unique_ptr<COpenSSLCertificate> openFixture(const std::string& name)
{
    long rc = 0;
    auto cert = std::make_unique<COpenSSLCertificate>(rc);
    const certtest::CertFixture* fixture = StandardCerts().Get(name);
    EXPECT_NE(nullptr, fixture);
    if (fixture != nullptr) {
        EXPECT_EQ(0, cert->Open(static_cast<unsigned int>(fixture->der.size()), fixture->der.data()));
    }
    return cert;
}

// The DER of the named fixtures, in order.
std::list<Bytes> fixtureDers(const std::vector<std::string>& names)
{
    std::list<Bytes> ders;
    // Names must exist in the fixture set, because the result of Get is dereferenced without a
    // check.
    for (const std::string& name : names) ders.push_back(StandardCerts().Get(name)->der);
    return ders;
}

TEST(CCertPKCS7Test, ReadsChainMadeByCrl2pkcs7InFileOrder)
{
    CertFactory& f = StandardCerts();
    const std::vector<std::string> chain{"leaf", "intermediate", "root"};
    // Without -nocrl the command would expect a CRL as its input. Each -certfile appended below
    // adds one certificate, so the order of the names is the order in the bag.
    std::vector<std::string> args{"crl2pkcs7", "-nocrl", "-outform", "DER", "-out", f.File("chain.p7b")};
    for (const std::string& name : chain) {
        args.push_back("-certfile");
        args.push_back(f.Get(name)->certPath);
    }
    ASSERT_EQ(0, CertFactory::RunOpenssl(args));

    // Starts at -1 so that the check for 0 passes only if the constructor really writes its
    // result.
    long rc = -1;
    CCertPKCS7 bag(rc, readPkcs7File(f.File("chain.p7b")));
    ASSERT_EQ(0, rc);
    // The stray entry proves that GetDERCertList replaces the list's content: an append would
    // leave four entries instead of three.
    std::list<Bytes> ders{Bytes{1, 2, 3}};
    ASSERT_EQ(0, bag.GetDERCertList(ders));
    EXPECT_EQ(fixtureDers(chain), ders);

    // Both stack pointers must start as null, since GetX509Stack refuses a pointer that is already
    // set. The borrowed stack stays the bag's and is not freed here, while the allocated one is
    // handed to X509StackPtr.
    STACK_OF(X509)* borrowed = nullptr;
    ASSERT_EQ(0, bag.GetX509Stack(borrowed));
    ASSERT_NE(nullptr, borrowed);
    STACK_OF(X509)* made = nullptr;
    ASSERT_EQ(0, bag.GetX509StackAlloc(made));
    const X509StackPtr copies(made);
    ASSERT_NE(nullptr, copies);
    ASSERT_EQ(3, sk_X509_num(copies.get()));
    for (int i = 0; i < 3; ++i) {
        // Different addresses together with equal content show that each certificate was
        // duplicated, not shared by reference.
        EXPECT_NE(sk_X509_value(borrowed, i), sk_X509_value(copies.get(), i)) << "copies, not the bag's own";
        EXPECT_EQ(0, X509_cmp(sk_X509_value(borrowed, i), sk_X509_value(copies.get(), i)));
    }
}

TEST(CCertPKCS7Test, BagBuiltFromCertificatesSkipsNullAndReadsBackWithOpenssl)
{
    CertFactory& f = StandardCerts();
    auto leaf = openFixture("leaf");
    auto root = openFixture("root");
    // The null in the middle must be skipped without failing the call or ending the list early, so
    // root still has to arrive after leaf.
    const std::list<CCertificate*> certs{leaf.get(), nullptr, root.get()};
    long rc = -1;
    CCertPKCS7 bag(rc, certs);
    ASSERT_EQ(0, rc);
    Bytes der;
    ASSERT_EQ(0, bag.GetPKCS7(der));
    ASSERT_FALSE(der.empty());

    writePkcs7File(f.File("built.p7b"), der);
    std::string printed;
    ASSERT_EQ(0, CertFactory::RunOpenssl({"pkcs7", "-inform", "DER", "-in", f.File("built.p7b"), "-print_certs",
                                          "-noout"},
                                         &printed));
    // The searched text follows the tool's subject layout with blanks around the equals sign. An
    // openssl that prints names in another layout fails here even when the bag is right.
    const auto leafAt = printed.find("subject=O = Example Corp, CN = vpn.example.com");
    const auto rootAt = printed.find("subject=O = Example Corp, CN = Example Root CA");
    ASSERT_NE(std::string::npos, leafAt) << printed;
    ASSERT_NE(std::string::npos, rootAt) << printed;
    EXPECT_LT(leafAt, rootAt);
    // The intermediate links the two certificates but was never added, so the bag must hold only
    // what it was given and not complete the chain.
    EXPECT_EQ(std::string::npos, printed.find("subject=O = Example Corp, CN = Example Issuing CA"));

    CCertPKCS7 readBack(rc, der);
    ASSERT_EQ(0, rc);
    std::list<Bytes> ders;
    ASSERT_EQ(0, readBack.GetDERCertList(ders));
    EXPECT_EQ(fixtureDers({"leaf", "root"}), ders);
}

TEST(CCertPKCS7Test, DerAndX509AdditionsAndResetEmptyTheBag)
{
    long rc = -1;
    CCertPKCS7 bag(rc);
    ASSERT_EQ(0, rc);
    const Bytes& intermediate = StandardCerts().Get("intermediate")->der;
    EXPECT_EQ(0, bag.AddCertToPKCS7(static_cast<unsigned int>(intermediate.size()), intermediate.data()));
    auto leaf = openFixture("leaf");
    EXPECT_EQ(0, bag.AddCertToPKCS7(leaf->GetX509Cert()));
    EXPECT_NE(nullptr, leaf->GetX509Cert()) << "the caller keeps its structure";
    std::list<Bytes> ders;
    ASSERT_EQ(0, bag.GetDERCertList(ders));
    EXPECT_EQ(fixtureDers({"intermediate", "leaf"}), ders);

    // These bytes are not a certificate. Any nonzero code is accepted for them, whereas the
    // missing arguments below must give exactly CERTPKCS7_ERROR_BAD_PARAMETER.
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_NE(0, bag.AddCertToPKCS7(sizeof(junk), junk));
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, bag.AddCertToPKCS7(0, intermediate.data()));
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, bag.AddCertToPKCS7(4, nullptr));
    // The cast picks the overload, because a certificate object and an X509 structure can both be
    // passed as a single pointer.
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, bag.AddCertToPKCS7(static_cast<const CCertificate*>(nullptr)));
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, bag.AddCertListToPKCS7({}));

    // A new bag has no certificate set at all until something is added.
    ASSERT_EQ(0, bag.Reset());
    // The list still holds two certificates and now a stray third entry. With a structure present
    // but no certificate set, GetDERCertList clears the list before it reports the error; compare
    // RefusedInputs, where no structure exists and the list is kept.
    ders.push_back(Bytes{9});
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, bag.GetDERCertList(ders));
    EXPECT_TRUE(ders.empty());
    STACK_OF(X509)* copies = nullptr;
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, bag.GetX509StackAlloc(copies));
    EXPECT_EQ(nullptr, copies);
}

TEST(CCertPKCS7Test, RefusedInputs)
{
    // Starts at 0, so the constructor has to write the error itself. The object still exists after
    // a failed construction, and its methods must then answer with an error code.
    long rc = 0;
    CCertPKCS7 empty(rc, Bytes{});
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, rc);
    Bytes der;
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, empty.GetPKCS7(der));
    std::list<Bytes> ders{Bytes{7}};
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, empty.GetDERCertList(ders));
    EXPECT_EQ(1u, ders.size()) << "the list is untouched without a structure";

    // Bytes that are present but do not decode give the library error, not the parameter error
    // that empty input gets.
    CCertPKCS7 garbage(rc, Bytes{0x30, 0x82, 0x01, 0x00, 0x06});
    EXPECT_EQ(CERTPKCS7_ERROR_OPENSSL_LIB, rc);

    CCertPKCS7 noCerts(rc, std::list<CCertificate*>{});
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, rc);

    CCertPKCS7 bag(rc);
    ASSERT_EQ(0, rc);
    // A valid stack serves as a pointer that is already set. GetX509Stack must refuse it and leave
    // it as it was, otherwise a caller would lose track of a stack it still owns.
    const X509StackPtr marker(sk_X509_new_null());
    STACK_OF(X509)* stack = marker.get();
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, bag.GetX509Stack(stack));
    EXPECT_EQ(marker.get(), stack);
}

TEST(CCertPKCS7Test, EnvelopedDataDecodesButHasNoCertificates)
{
    CertFactory& f = StandardCerts();
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // openssl reads it.
    std::ofstream(f.File("plain.txt")) << "payload";
    ASSERT_EQ(0, CertFactory::RunOpenssl({"smime", "-encrypt", "-aes128", "-binary", "-in", f.File("plain.txt"),
                                          "-outform", "DER", "-out", f.File("enveloped.p7m"),
                                          f.Get("rsa2048")->certPath}));
    long rc = -1;
    CCertPKCS7 bag(rc, readPkcs7File(f.File("enveloped.p7m")));
    // The constructor accepts this content type. Only the calls that ask for certificates refuse
    // it, each with the unsupported-type code.
    ASSERT_EQ(0, rc);
    std::list<Bytes> ders;
    EXPECT_EQ(CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE, bag.GetDERCertList(ders));
    STACK_OF(X509)* stack = nullptr;
    EXPECT_EQ(CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE, bag.GetX509Stack(stack));
    EXPECT_EQ(CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE, bag.GetX509StackAlloc(stack));
    EXPECT_EQ(nullptr, stack);
}

TEST(CCertPKCS7Test, SignedAndEnvelopedBagReadsItsOwnCertificateSet)
{
    // The command line does not write this content type; build it with the library.
    const Pkcs7Ptr p7(PKCS7_new());
    ASSERT_TRUE(p7);
    ASSERT_EQ(1, PKCS7_set_type(p7.get(), NID_pkcs7_signedAndEnveloped));
    // The encrypted content's algorithm is only filled in when content is encrypted; name one
    // so that the bag encodes.
    ASSERT_EQ(1, X509_ALGOR_set0(p7->d.signed_and_enveloped->enc_data->algorithm, OBJ_nid2obj(NID_aes_128_cbc),
                                 V_ASN1_UNDEF, nullptr));
    auto intermediate = openFixture("intermediate");
    // The library takes its own reference, so the fixture object and the structure can each
    // release the certificate independently.
    ASSERT_EQ(1, PKCS7_add_certificate(p7.get(), intermediate->GetX509Cert()));
    // The first call only measures. The second writes and moves its pointer past the end, which is
    // why it gets a separate variable.
    const int size = i2d_PKCS7(p7.get(), nullptr);
    ASSERT_GT(size, 0);
    Bytes der(static_cast<size_t>(size));
    unsigned char* out = der.data();
    ASSERT_EQ(size, i2d_PKCS7(p7.get(), &out));

    long rc = -1;
    CCertPKCS7 bag(rc, der);
    ASSERT_EQ(0, rc);
    std::list<Bytes> ders;
    ASSERT_EQ(0, bag.GetDERCertList(ders));
    EXPECT_EQ(fixtureDers({"intermediate"}), ders);
}

}  // namespace
