// Anchors indexed by name: the names read from a certificate's structure are the decoded
// certificate's, a chain is handed the anchors it can reach (and only those are decoded), a
// verification over them ends exactly as one over every anchor, and files that are more than
// plain certificate blocks are read as a plain PEM read reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/x509.h>

#include "certs/CAnchorIndex.h"
#include "certs/CertFixtures.h"
#include "certs/CertStatusCodes.h"
#include "platform/CTrustEvaluator.h"
#include "platform/OpenSSLPtr.h"

namespace {

// Single access point to the shared standard factory: the bundles, the chains and the DER that
// namesOf compares with all come from the same fixtures, so equal bytes mean the same certificate.
certtest::CertFactory& Certs()
{
    return certtest::StandardCerts();
}

// Joins the fixtures' PEM files in the order given. That order becomes the index's file order,
// which the expected lists below depend on. Each name has to be a fixture the factory knows, since
// the result of Get is used unchecked.
std::vector<unsigned char> pemOf(const std::vector<std::string>& fixtures)
{
    std::vector<unsigned char> pem;
    for (const std::string& fixture : fixtures) {
        const std::vector<unsigned char> file = certtest::ReadFileBytes(Certs().Get(fixture)->certPath);
        pem.insert(pem.end(), file.begin(), file.end());
    }
    return pem;
}

// The DER of each fixture in the order given; the tables below put the certificate to be verified
// first.
std::vector<std::vector<unsigned char>> chainOf(const std::vector<std::string>& fixtures)
{
    std::vector<std::vector<unsigned char>> chain;
    for (const std::string& fixture : fixtures) chain.push_back(Certs().Get(fixture)->der);
    return chain;
}

// Copies the characters alone, without a terminating NUL, so an index sees just what a file with
// this text would hold.
std::vector<unsigned char> bytesOf(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// The fixtures' names of a stack of anchors, in order.
std::vector<std::string> namesOf(STACK_OF(X509)* anchors)
{
    std::vector<std::string> names;
    for (int i = 0; i < sk_X509_num(anchors); ++i) {
        const std::vector<unsigned char> der = certtest::DerOf(sk_X509_value(anchors, i));
        // An anchor is recognised by its whole DER, not by its subject. One that matches no
        // fixture in the list below stays "?", so a test that puts another fixture into a bundle
        // has to add it to that list too.
        std::string name = "?";
        for (const char* fixture : {"root", "intermediate", "leaf", "rsa2048", "ec256", "expired"}) {
            if (Certs().Get(fixture)->der == der) name = fixture;
        }
        names.push_back(name);
    }
    return names;
}

// Holds NamesOf against an independent full decode by OpenSSL, over fixtures with different keys,
// subjects and extensions.
TEST(AnchorIndexTest, NamesReadFromTheStructureAreTheDecodedCertificatesNames)
{
    for (const char* fixture : {"root", "intermediate", "leaf", "rsa2048", "ec521", "twoou", "san", "eku_none"}) {
        SCOPED_TRACE(fixture);
        const std::vector<unsigned char>& der = Certs().Get(fixture)->der;
        X509NamePtr issuer;
        X509NamePtr subject;
        ASSERT_TRUE(CAnchorIndex::NamesOf(der, issuer, subject));
        // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a separate
        // cursor.
        const unsigned char* cursor = der.data();
        X509Ptr decoded(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
        ASSERT_TRUE(decoded);
        // X509_NAME_cmp gives 0 for equal names, hence the comparison with 0 and not a check for
        // true.
        EXPECT_EQ(X509_NAME_cmp(issuer.get(), X509_get_issuer_name(decoded.get())), 0);
        EXPECT_EQ(X509_NAME_cmp(subject.get(), X509_get_subject_name(decoded.get())), 0);
    }
}

TEST(AnchorIndexTest, MalformedCertificatesGiveNoNames)
{
    const std::vector<unsigned char>& der = Certs().Get("leaf")->der;
    // Byte 0 of the DER is the tag and byte 1 starts the length. 0x80 there is the BER form
    // without a stated length, which DER does not allow.
    std::vector<unsigned char> indefinite = der;
    indefinite[1] = 0x80;  // the outer SEQUENCE with an indefinite length
    std::vector<unsigned char> notSequence = der;
    notSequence[0] = 0x31;  // a SET
    // The rows fail at different depths: no bytes at all, a wrong outer tag or length, an outer
    // length that promises more than follows, and {0x30, 0x00}, which is a well-formed SEQUENCE
    // with no names inside.
    const struct
    {
        const char* name;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", {}},
        {"cut short", std::vector<unsigned char>(der.begin(), der.begin() + der.size() / 2)},
        {"header only", std::vector<unsigned char>(der.begin(), der.begin() + 4)},
        {"indefinite length", indefinite},
        {"not a sequence", notSequence},
        {"text", bytesOf("not a certificate at all")},
        {"empty sequence", {0x30, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X509NamePtr issuer;
        X509NamePtr subject;
        EXPECT_FALSE(CAnchorIndex::NamesOf(c.bytes, issuer, subject));
        // Both names have to stay empty on failure: an issuer read before the parse broke off must
        // not be left for the caller.
        EXPECT_FALSE(issuer);
        EXPECT_FALSE(subject);
    }
}

// Follows issuers by name through a bundle of four. For "leaf alone" the leaf leads to
// intermediate and that one to root, so two anchors are handed out and rsa2048 and expired stay
// undecoded.
TEST(AnchorIndexTest, AChainIsHandedTheAnchorsItReachesAndOnlyThoseAreDecoded)
{
    const struct
    {
        const char* name;
        std::vector<std::string> chain;
        // Compared with its order, so a row lists its anchors as they stand in the bundle.
        std::vector<std::string> expected;
    } cases[] = {
        // The leaf's issuer is an anchor, and that anchor's issuer in turn: file order kept.
        {"leaf alone", {"leaf"}, {"intermediate", "root"}},
        {"leaf and intermediate", {"leaf", "intermediate"}, {"intermediate", "root"}},
        {"anchor itself", {"rsa2048"}, {"rsa2048"}},
        {"unrelated", {"ec256"}, {}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new index for each row, because decoded anchors are kept: a shared one would carry the
        // count of earlier rows into this one.
        CAnchorIndex index;
        ASSERT_EQ(index.AddPem(pemOf({"rsa2048", "intermediate", "expired", "root"})), 0);
        ASSERT_EQ(index.Size(), 4u);
        // Adding the file alone decodes nothing, so the count checked after HandOutFor is the work
        // of that call.
        EXPECT_EQ(index.DecodedCount(), 0u);
        const std::vector<std::vector<unsigned char>> chain = chainOf(c.chain);
        X509StackPtr anchors(sk_X509_new_null());
        ASSERT_EQ(index.HandOutFor(chain, anchors.get()), 0);
        EXPECT_EQ(namesOf(anchors.get()), c.expected);
        // Decoding matches the hand-out exactly: 2 of 4 for the leaf, 1 for rsa2048, 0 for ec256
        // or an empty chain.
        EXPECT_EQ(index.DecodedCount(), c.expected.size());
        // The decoded anchors are kept and handed out again.
        X509StackPtr again(sk_X509_new_null());
        ASSERT_EQ(index.HandOutFor(chain, again.get()), 0);
        EXPECT_EQ(namesOf(again.get()), c.expected);
    }
}

// Each row is verified twice, once over the reached anchors and once over the whole bundle, and
// the two outcomes are compared with each other. The rows carry no expected verdict; their names
// only tell which situation they set up.
TEST(AnchorIndexTest, VerificationOverTheReachedAnchorsEndsAsOverAllAnchors)
{
    const struct
    {
        const char* name;
        std::vector<std::string> chain;
        std::vector<std::string> bundle;
    } cases[] = {
        {"trusted through both", {"leaf"}, {"rsa2048", "intermediate", "root"}},
        {"root only", {"leaf", "intermediate"}, {"ec256", "root"}},
        {"no issuer among the anchors", {"leaf", "intermediate"}, {"rsa2048", "ec256"}},
        {"self-signed anchor", {"rsa2048"}, {"root", "rsa2048"}},
        {"self-signed stranger", {"rsa2048"}, {"root"}},
        {"expired", {"expired"}, {"expired", "root"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAnchorIndex index;
        ASSERT_EQ(index.AddPem(pemOf(c.bundle)), 0);
        const std::vector<std::vector<unsigned char>> chain = chainOf(c.chain);
        X509StackPtr reached(sk_X509_new_null());
        X509StackPtr all(sk_X509_new_null());
        // The reached anchors are taken first, while the index has decoded nothing yet; HandOutAll
        // then has the rest to decode.
        ASSERT_EQ(index.HandOutFor(chain, reached.get()), 0);
        ASSERT_EQ(index.HandOutAll(all.get()), 0);

        // Index 0 is the run over the reached anchors, index 1 the run over all of them.
        TrustOutcome outcomes[2];
        STACK_OF(X509)* stacks[2] = {reached.get(), all.get()};
        for (int i = 0; i < 2; ++i) {
            // A new request for each run, so that the anchors are the only difference between the
            // two.
            TrustRequest request;
            request.certificates = chain;
            request.anchors = stacks[i];
            // Zero means that the evaluation was carried out, not that the chain is trusted: rows
            // without a fitting anchor return it as well, and the verdict is in the outcome.
            ASSERT_EQ(CTrustEvaluator().Evaluate(request, outcomes[i]), 0);
        }
        EXPECT_EQ(outcomes[0].result, outcomes[1].result);
        EXPECT_EQ(outcomes[0].resultCode, outcomes[1].resultCode);
        // Has to stop the test on a mismatch, as the loop below indexes both chains by the length
        // of the first.
        ASSERT_EQ(outcomes[0].chain.size(), outcomes[1].chain.size());
        for (size_t i = 0; i < outcomes[0].chain.size(); ++i) {
            EXPECT_EQ(outcomes[0].chain[i].der, outcomes[1].chain[i].der);
            EXPECT_EQ(outcomes[0].chain[i].statusBits, outcomes[1].chain[i].statusBits);
            EXPECT_EQ(outcomes[0].chain[i].statusCodes, outcomes[1].chain[i].statusCodes);
        }
    }
}

// Covers what AddPem does with content other than whole certificate blocks: a foreign block is
// passed over, while one broken certificate block makes the whole file fail.
TEST(AnchorIndexTest, FilesBeyondPlainCertificatesAreReadAsAPlainPemReadReadsThem)
{
    const std::vector<unsigned char> key = certtest::ReadFileBytes(Certs().Get("rsa2048")->keyPath);
    std::vector<unsigned char> withKey = pemOf({"root"});
    withKey.insert(withKey.end(), key.begin(), key.end());
    // A good root comes before the broken block, so the row can show that the certificates already
    // read are not kept either.
    std::vector<unsigned char> brokenBlock = pemOf({"root"});
    const std::string broken = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
    brokenBlock.insert(brokenBlock.end(), broken.begin(), broken.end());
    const struct
    {
        const char* name;
        std::vector<unsigned char> pem;
        long status;
        std::vector<std::string> expected;
        // True where AddPem itself already decodes the certificates: for the file with a key the
        // count is 1 right after adding, before anything is asked for.
        bool decodedAtOnce;
    } cases[] = {
        {"certificate and key", withKey, 0, {"root"}, true},
        {"a block that does not decode", brokenBlock, CERTSTORE_ERROR_CERT_NOT_FOUND, {}, false},
        {"no certificate", bytesOf("just text\n"), CERTSTORE_ERROR_CERT_NOT_FOUND, {}, false},
        {"empty", {}, CERTSTORE_ERROR_BAD_PARAMETER, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAnchorIndex index;
        EXPECT_EQ(index.AddPem(c.pem), c.status);
        EXPECT_EQ(index.DecodedCount(), c.decodedAtOnce ? c.expected.size() : 0u);
        X509StackPtr anchors(sk_X509_new_null());
        // Root issued the intermediate, so a root held by the index would be reached here. An
        // empty result therefore shows that the refused file left nothing behind, and the call
        // still returns 0 on an empty index.
        ASSERT_EQ(index.HandOutFor({Certs().Get("intermediate")->der}, anchors.get()), 0);
        EXPECT_EQ(namesOf(anchors.get()), c.expected);
    }
}

TEST(AnchorIndexTest, ABundleOfPlainBlocksIsIndexedAsTheGeneralReaderIndexesIt)
{
    // The same bundle with "\r\n" line ends goes through the general PEM reader.
    const std::vector<unsigned char> plain = pemOf({"rsa2048", "intermediate", "expired", "root"});
    // Puts a '\r' before each '\n', so "A\n" becomes "A\r\n"; the certificates themselves are
    // unchanged.
    std::vector<unsigned char> crlf;
    for (const unsigned char c : plain) {
        if (c == '\n') crlf.push_back('\r');
        crlf.push_back(c);
    }
    CAnchorIndex fast;
    CAnchorIndex general;
    ASSERT_EQ(fast.AddPem(plain), 0);
    ASSERT_EQ(general.AddPem(crlf), 0);
    EXPECT_EQ(fast.Size(), general.Size());
    EXPECT_EQ(fast.DecodedCount(), 0u);
    // The general reader leaves plain certificate blocks undecoded too, unlike the file with a key
    // in the test above.
    EXPECT_EQ(general.DecodedCount(), 0u);
    // One chain that reaches two anchors, one that is an anchor itself and one that reaches none.
    for (const char* leaf : {"leaf", "rsa2048", "ec256"}) {
        SCOPED_TRACE(leaf);
        X509StackPtr fromFast(sk_X509_new_null());
        X509StackPtr fromGeneral(sk_X509_new_null());
        ASSERT_EQ(fast.HandOutFor(chainOf({leaf}), fromFast.get()), 0);
        ASSERT_EQ(general.HandOutFor(chainOf({leaf}), fromGeneral.get()), 0);
        EXPECT_EQ(namesOf(fromFast.get()), namesOf(fromGeneral.get()));
    }
    X509StackPtr allFast(sk_X509_new_null());
    X509StackPtr allGeneral(sk_X509_new_null());
    ASSERT_EQ(fast.HandOutAll(allFast.get()), 0);
    ASSERT_EQ(general.HandOutAll(allGeneral.get()), 0);
    // Pins the full list to file order; the next check then holds the other index to the same
    // list.
    EXPECT_EQ(namesOf(allFast.get()), (std::vector<std::string>{"rsa2048", "intermediate", "expired", "root"}));
    EXPECT_EQ(namesOf(allFast.get()), namesOf(allGeneral.get()));
}

// A trusted block carries trust settings after the certificate. They have to survive the time the
// block lies undecoded in the index, and the later decoding.
TEST(AnchorIndexTest, TrustedCertificateBlocksKeepTheirTrustSettings)
{
    std::string text;
    ASSERT_EQ(certtest::CertFactory::RunOpenssl({"x509", "-in", Certs().Get("root")->certPath, "-addtrust",
                                                 "serverAuth", "-trustout"},
                                                &text),
              0);
    // Makes sure that openssl wrote the trusted form; a plain block would carry no settings to
    // keep.
    ASSERT_NE(text.find("BEGIN TRUSTED CERTIFICATE"), std::string::npos);
    CAnchorIndex index;
    ASSERT_EQ(index.AddPem(bytesOf(text)), 0);
    EXPECT_EQ(index.DecodedCount(), 0u);
    X509StackPtr anchors(sk_X509_new_null());
    ASSERT_EQ(index.HandOutFor({Certs().Get("intermediate")->der}, anchors.get()), 0);
    ASSERT_EQ(namesOf(anchors.get()), std::vector<std::string>{"root"});
    // OpenSSL returns null here for a certificate without trust objects, so a non-null result
    // means that the added serverAuth setting came through.
    EXPECT_NE(X509_get0_trust_objects(sk_X509_value(anchors.get(), 0)), nullptr);
}

}  // namespace
