// Certificates decoded once per verification: within one scope on one thread the same bytes
// give the same certificate, decoded once; outside a scope, in the next scope, on another
// thread and for bytes that do not decode, every decode is a new one.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/CCertDecodeMemo.h"
#include "platform/CVerificationScope.h"
#include "platform/OpenSSLPtr.h"

namespace {

// A self-signed EC certificate made in memory, as DER.
std::vector<unsigned char> certificateDer(long serial)
{
    // The smart pointers free both objects on the early returns. Failure is reported as an empty
    // vector, which SetUp turns into a test failure.
    const EvpPkeyPtr key(EVP_EC_gen("P-256"));
    const X509Ptr x509(X509_new());
    if (!key || !x509) return {};
    // The version field counts from zero, so 2 stands for X.509 version 3.
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 86400);
    // This is the certificate's own name object, not a copy: the entry added next changes the
    // subject in place, and nothing here may free it. Setting the same name as issuer makes the
    // certificate self-issued.
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("memo.test"), -1, -1, 0);
    X509_set_issuer_name(x509.get(), name);
    X509_set_pubkey(x509.get(), key.get());
    if (X509_sign(x509.get(), key.get(), EVP_sha256()) <= 0) return {};
    // The first call, with no buffer, only measures. The second writes and moves the pointer it is
    // given past the last byte, which is why it gets the separate variable out. A failed
    // measurement gives an empty vector.
    const int length = i2d_X509(x509.get(), nullptr);
    std::vector<unsigned char> der(static_cast<size_t>(length > 0 ? length : 0));
    unsigned char* out = der.data();
    i2d_X509(x509.get(), &out);
    return der;
}

class CertDecodeMemoTest : public ::testing::Test
{
protected:
    // Each call to certificateDer makes a new key as well as taking another serial, so the two
    // byte strings differ. A fatal failure here keeps the test body from running on empty input.
    void SetUp() override
    {
        m_first = certificateDer(1);
        m_second = certificateDer(2);
        ASSERT_FALSE(m_first.empty());
        ASSERT_FALSE(m_second.empty());
    }

    std::vector<unsigned char> m_first;
    std::vector<unsigned char> m_second;
};

TEST_F(CertDecodeMemoTest, OutsideAScopeEveryDecodeIsANewOne)
{
    // The count belongs to the thread and may already hold decodes of earlier tests, so the tests
    // on this thread compare with a value taken beforehand.
    const unsigned long before = CCertDecodeMemo::DecodesOnThisThread();
    const X509Ptr a = CCertDecodeMemo::Decode(m_first);
    const X509Ptr b = CCertDecodeMemo::Decode(m_first);
    ASSERT_TRUE(a && b);
    // Both certificates are still held here, so different addresses really mean two objects;
    // X509_cmp then shows that their content is the same.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(X509_cmp(a.get(), b.get()), 0);
    EXPECT_EQ(CCertDecodeMemo::DecodesOnThisThread(), before + 2);
}

TEST_F(CertDecodeMemoTest, WithinAScopeTheSameBytesAreDecodedOnce)
{
    // A full certificate followed by one stray byte: it still decodes, but as input it is not
    // equal to m_first.
    std::vector<unsigned char> trailing = m_first;
    trailing.push_back(0);
    const CVerificationScope scope;
    const unsigned long before = CCertDecodeMemo::DecodesOnThisThread();
    size_t used = 0;
    const X509Ptr a = CCertDecodeMemo::Decode(m_first, &used);
    EXPECT_EQ(used, m_first.size());
    const X509Ptr again = CCertDecodeMemo::Decode(m_first, &used);
    ASSERT_TRUE(a && again);
    // The second decode hands out the same object, not an equal copy, and the count below goes up
    // by one for the two calls.
    EXPECT_EQ(a.get(), again.get());
    EXPECT_EQ(used, m_first.size());
    EXPECT_EQ(CCertDecodeMemo::DecodesOnThisThread(), before + 1);

    // Other bytes are another certificate, also when they only add to the same one.
    const X509Ptr other = CCertDecodeMemo::Decode(m_second);
    const X509Ptr longer = CCertDecodeMemo::Decode(trailing, &used);
    ASSERT_TRUE(other && longer);
    EXPECT_NE(other.get(), a.get());
    EXPECT_NE(longer.get(), a.get());
    // The length reported is that of the certificate, not of the input: trailing is one byte
    // longer than m_first.
    EXPECT_EQ(used, m_first.size());
    // Three distinct inputs so far, m_first, m_second and trailing, give three decodes, although
    // m_first was asked for twice.
    EXPECT_EQ(CCertDecodeMemo::DecodesOnThisThread(), before + 3);
    // The longer input is remembered under its own bytes, so asking again gives its own object and
    // not the one of m_first.
    EXPECT_EQ(CCertDecodeMemo::Decode(trailing, &used).get(), longer.get());
    EXPECT_EQ(used, m_first.size());
}

TEST_F(CertDecodeMemoTest, BytesThatDoNotDecodeAreDecodedEveryTime)
{
    // The first half of the DER: its outer length field promises more bytes than follow, so
    // decoding must fail.
    const std::vector<unsigned char> cut(m_first.begin(), m_first.begin() + static_cast<std::ptrdiff_t>(m_first.size() / 2));
    const CVerificationScope scope;
    // Failures are not remembered, even within a scope. Two calls raise the count by two, and the
    // empty input counts as a decode just as the cut one does.
    for (const std::vector<unsigned char>& bytes : {cut, std::vector<unsigned char>{}}) {
        const unsigned long before = CCertDecodeMemo::DecodesOnThisThread();
        EXPECT_FALSE(CCertDecodeMemo::Decode(bytes));
        EXPECT_FALSE(CCertDecodeMemo::Decode(bytes));
        EXPECT_EQ(CCertDecodeMemo::DecodesOnThisThread(), before + 2);
    }
}

TEST_F(CertDecodeMemoTest, TheNextVerificationDecodesAfreshAndEarlierCertificatesStayValid)
{
    // Declared outside the block so that it outlives the scope. Because it still holds its
    // certificate later on, the new one cannot be given the same address by chance.
    X509Ptr first;
    {
        const CVerificationScope scope;
        first = CCertDecodeMemo::Decode(m_first);
        {
            // An inner scope does not end the verification.
            const CVerificationScope inner;
            EXPECT_EQ(CCertDecodeMemo::Decode(m_first).get(), first.get());
        }
        // Asked once more after the inner scope has ended: the outer one must still have the
        // certificate.
        EXPECT_EQ(CCertDecodeMemo::Decode(m_first).get(), first.get());
    }
    const CVerificationScope next;
    const unsigned long before = CCertDecodeMemo::DecodesOnThisThread();
    const X509Ptr second = CCertDecodeMemo::Decode(m_first);
    ASSERT_TRUE(first && second);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(CCertDecodeMemo::DecodesOnThisThread(), before + 1);
    EXPECT_EQ(X509_cmp(first.get(), second.get()), 0);
}

TEST_F(CertDecodeMemoTest, AnotherThreadDecodesItsOwn)
{
    const CVerificationScope scope;
    const X509Ptr mine = CCertDecodeMemo::Decode(m_first);
    // A bare pointer, used only for comparing addresses: the thread's own references are gone by
    // the time it is looked at, so it must not be dereferenced.
    X509* theirs = nullptr;
    unsigned long theirDecodes = 0;
    std::thread other([&] {
        const CVerificationScope theirScope;
        const X509Ptr a = CCertDecodeMemo::Decode(m_first);
        const X509Ptr b = CCertDecodeMemo::Decode(m_first);
        // Null stands for two different objects, so one value carries both answers out of the
        // thread: whether the memo worked there, and which address it gave.
        theirs = a.get() == b.get() ? a.get() : nullptr;
        theirDecodes = CCertDecodeMemo::DecodesOnThisThread();
    });
    // The join must come before the results are read, since the thread writes them without a lock.
    other.join();
    ASSERT_TRUE(mine);
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine.get());
    // No earlier value is subtracted: a new thread starts counting at zero, so its two calls leave
    // exactly one decode.
    EXPECT_EQ(theirDecodes, 1u);
}

}  // namespace
