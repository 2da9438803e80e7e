/*
 * Checks a holder for a distinguished name's DER and the list that looks such names up. The
 * helpers build a name with OpenSSL, encode it for the expected bytes and wrap it in a holder. A
 * holder reports failure through the rc argument of its constructor, so a refused one still exists
 * and its getters have to answer for being empty. Equality goes by the encoded bytes, and an empty
 * name equals nothing, which the list's lookup has to respect as well.
 */
#include "certs/CCertDistName.h"
#include "certs/CCertNameList.h"
#include "certs/CertStatusCodes.h"
#include "platform/OpenSSLPtr.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using NamePtr = X509NamePtr;

// A name from (attribute, value, string type) entries in order.
NamePtr makeName(const std::vector<std::pair<std::string, std::string>>& entries, int type = V_ASN1_UTF8STRING)
{
    NamePtr name(X509_NAME_new());
    for (const auto& [field, value] : entries) {
        // The first -1 takes the length from the terminating NUL, the second appends at the end,
        // and the 0 starts a new RDN. The entries' order is thus the order in the DER.
        X509_NAME_add_entry_by_txt(name.get(), field.c_str(), type,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    }
    return name;
}

std::vector<unsigned char> der(const X509_NAME* name)
{
    // With a null pointer i2d_X509_NAME allocates the buffer itself, and the caller has to free
    // it. On failure the length is not positive and the result is an empty vector.
    unsigned char* out = nullptr;
    const int length = i2d_X509_NAME(name, &out);
    const OpenSSLMallocPtr<unsigned char> owned(out);
    return std::vector<unsigned char>(out, out + (length > 0 ? length : 0));
}

std::unique_ptr<CCertDistName> distName(const X509_NAME* name)
{
    // Starts at -1, so the check below passes only if the constructor sets rc to 0. EXPECT is used
    // because gtest's ASSERT macros cannot stand in a function that returns a value.
    long rc = -1;
    auto made = std::make_unique<CCertDistName>(rc, name);
    EXPECT_EQ(rc, 0);
    return made;
}

}  // namespace

TEST(CCertDistNameTest, KeepsTheDerOfAnX509NameAndDecodesItBack)
{
    const NamePtr name = makeName({{"O", "Example Corp"}, {"CN", "Example Root CA"}});
    const auto held = distName(name.get());

    std::vector<unsigned char> bytes;
    ASSERT_EQ(held->GetDER(bytes), 0);
    EXPECT_EQ(bytes, der(name.get()));

    X509_NAME* decoded = nullptr;
    ASSERT_EQ(held->GetName(decoded), 0);
    // GetName hands out a newly decoded name that belongs to the caller, so it is wrapped at once.
    const NamePtr owned(decoded);
    EXPECT_EQ(X509_NAME_cmp(decoded, name.get()), 0);
}

TEST(CCertDistNameTest, ComparesOnTheDerBytes)
{
    const NamePtr name = makeName({{"O", "Example Corp"}, {"CN", "gw"}});
    const NamePtr same = makeName({{"O", "Example Corp"}, {"CN", "gw"}});
    const NamePtr reordered = makeName({{"CN", "gw"}, {"O", "Example Corp"}});
    // The same text as utf8 below under another string type: the value tags differ (0x13 against
    // 0x0C), and so do the bytes. X509_NAME_cmp, which compares a canonical form, would call the
    // two equal; the holder does not.
    const NamePtr printable = makeName({{"O", "Example Corp"}, {"CN", "gw"}}, V_ASN1_PRINTABLESTRING);
    const NamePtr utf8 = makeName({{"O", "Example Corp"}, {"CN", "gw"}}, V_ASN1_UTF8STRING);
    ASSERT_NE(der(printable.get()), der(utf8.get()));

    EXPECT_TRUE(*distName(name.get()) == *distName(same.get()));
    EXPECT_FALSE(*distName(name.get()) == *distName(reordered.get()));
    EXPECT_FALSE(*distName(printable.get()) == *distName(utf8.get()));
}

// Runs each constructor with missing input: a null pointer with a length, a pointer with length 0,
// an empty vector and a null name. The casts choose the overload, which a bare nullptr would leave
// open.
TEST(CCertDistNameTest, RefusesMissingBytesAndStaysEmpty)
{
    long rc = 0;
    CCertDistName fromNull(rc, static_cast<const unsigned char*>(nullptr), 4);
    EXPECT_EQ(rc, CERTSTORE_ERROR_BAD_PARAMETER);
    const unsigned char one = 0x30;
    CCertDistName fromEmpty(rc, &one, 0);
    EXPECT_EQ(rc, CERTSTORE_ERROR_BAD_PARAMETER);
    CCertDistName fromVector(rc, std::vector<unsigned char>{});
    EXPECT_EQ(rc, CERTSTORE_ERROR_BAD_PARAMETER);
    CCertDistName fromName(rc, static_cast<const X509_NAME*>(nullptr));
    EXPECT_EQ(rc, CERTSTORE_ERROR_BAD_PARAMETER);

    // Filled beforehand to show that a failed GetDER leaves the caller's vector as it was.
    std::vector<unsigned char> untouched{1, 2, 3};
    EXPECT_EQ(fromNull.GetDER(untouched), CERTSTORE_ERROR_NULL_POINTER);
    EXPECT_EQ(untouched, (std::vector<unsigned char>{1, 2, 3}));
    // Any non-null value will do, as it is never dereferenced. It shows that a failed GetName
    // resets the pointer to null, where GetDER leaves its output alone.
    X509_NAME* name = reinterpret_cast<X509_NAME*>(&untouched);
    EXPECT_EQ(fromNull.GetName(name), CERTSTORE_ERROR_NULL_POINTER);
    EXPECT_EQ(name, nullptr);
    // Two empty names are not equal.
    EXPECT_FALSE(fromNull == fromEmpty);
}

TEST(CCertDistNameTest, SetNameReplacesOrKeepsTheBytes)
{
    // The temporary name lives until the end of the statement, long enough for der to copy its
    // encoding.
    const std::vector<unsigned char> first = der(makeName({{"CN", "a"}}).get());
    const std::vector<unsigned char> second = der(makeName({{"CN", "b"}}).get());
    long rc = -1;
    CCertDistName name(rc, first);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(name.setName(second.data(), static_cast<unsigned int>(second.size())), 0);
    // A refused call must not clear the holder: the bytes read back below are those of the
    // successful call before it.
    EXPECT_EQ(name.setName(nullptr, 3), CERTSTORE_ERROR_BAD_PARAMETER);
    std::vector<unsigned char> held;
    ASSERT_EQ(name.GetDER(held), 0);
    EXPECT_EQ(held, second);
}

TEST(CCertDistNameTest, BytesThatAreNoNameDoNotDecode)
{
    // A well-formed OCTET STRING of three bytes, but no name. The constructor takes it without
    // parsing, so the error comes only from GetName.
    const std::vector<unsigned char> junk{0x04, 0x03, 'a', 'b', 'c'};
    long rc = -1;
    CCertDistName name(rc, junk);
    ASSERT_EQ(rc, 0);
    X509_NAME* decoded = nullptr;
    EXPECT_EQ(name.GetName(decoded), CERTSTORE_ERROR_MEMALLOC_FAILED);
    EXPECT_EQ(decoded, nullptr);
}

TEST(CCertNameListTest, FindsAnIssuerAddedFromAStackSkippingNullEntries)
{
    long rc = -1;
    CCertNameList list(rc);
    ASSERT_EQ(rc, 0);
    const X509NameStackPtr stack(sk_X509_NAME_new_null());
    sk_X509_NAME_push(stack.get(), makeName({{"CN", "Root One"}}).release());  // the stack's now
    sk_X509_NAME_push(stack.get(), nullptr);
    sk_X509_NAME_push(stack.get(), makeName({{"CN", "Root Two"}}).release());
    EXPECT_EQ(list.AddStack(stack.get()), 0);
    // Three entries were pushed and the null one is left out, which gives 2.
    EXPECT_EQ(list.size(), 2U);

    // The name searched for is a temporary that is gone after this statement; FindName only
    // borrows it.
    EXPECT_EQ(list.FindName(distName(makeName({{"CN", "Root Two"}}).get()).get()), 0);
    EXPECT_EQ(list.FindName(distName(makeName({{"CN", "Other"}}).get()).get()), CERTSTORE_ERROR_CERT_NOT_FOUND);
}

TEST(CCertNameListTest, EmptyAndNullStacks)
{
    long rc = -1;
    CCertNameList list(rc);
    const X509NameStackPtr stack(sk_X509_NAME_new_null());
    EXPECT_EQ(list.AddStack(stack.get()), 0);
    EXPECT_EQ(list.size(), 0U);
    // A stack with no entries is a success that adds nothing, while a null stack and a null name
    // are refused, each with its own code.
    EXPECT_EQ(list.AddStack(nullptr), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(list.AddName(nullptr), CERTSTORE_ERROR_NULL_POINTER);
}

TEST(CCertNameListTest, AnEmptyNameIsNeverFoundEvenBesideAnotherEmptyName)
{
    long rc = -1;
    CCertNameList list(rc);
    long nameRc = 0;
    // AddName takes over the pointer, hence the plain new here and release() below. It accepts a
    // name that holds no bytes, so the list really has an empty entry for the search to pass over.
    ASSERT_EQ(list.AddName(new CCertDistName(nameRc, std::vector<unsigned char>{})), 0);
    ASSERT_EQ(list.AddName(distName(makeName({{"CN", "x"}}).get()).release()), 0);
    CCertDistName empty(nameRc, std::vector<unsigned char>{});
    EXPECT_EQ(list.FindName(&empty), CERTSTORE_ERROR_CERT_NOT_FOUND);
}
