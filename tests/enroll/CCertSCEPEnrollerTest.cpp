// The SCEP enroller: its settings (key usage, subject alternative name, key size), the
// subject name built from profile attributes, the request target of an HTTP request, the
// states that refuse a step.
#include "ScepTestCA.h"

#include "enroll/CCertSCEPEnroller.h"
#include "enroll/EnrollStatusCodes.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <string>

namespace {

std::string OneLine(const std::vector<unsigned char>& der)
{
    const unsigned char* p = der.data();
    X509NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
    if (!name) return "(bad DER)";
    BioPtr bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), name.get(), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

TEST(CCertSCEPEnrollerTest, KeyUsageTextInFixedOrder)
{
    struct Row
    {
        uint32_t flags;
        const char* text;
    };
    const Row rows[] = {{0x7, "critical,digitalSignature,keyEncipherment"},
                        {0x18, "nonRepudiation,dataEncipherment"},
                        {0x1F, "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment"},
                        {0x20, ""}};
    CCertSCEPEnroller enroller;
    for (const Row& row : rows) {
        enroller.SetKeyUsage(row.flags);
        EXPECT_EQ(enroller.GetKeyUsage(), row.text) << row.flags;
    }
}

TEST(CCertSCEPEnrollerTest, SubjectAltNameSchemes)
{
    struct Row
    {
        const char* text;
        long rc;
    };
    const Row rows[] = {{"DNS:host1,IP:10.0.0.1", 0},
                        {"email:a@b.example,URI:http://x,RID:1.2.3,dirName:s,otherName:o", 0},
                        {"DNS:host1, IP:10.0.0.1", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
                        {"dns:host1", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
                        {"", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
                        {"DNS:host1,", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
                        {"DNS:a,,DNS:b", CERTSCEPENROLLER_ERROR_BAD_PARAMETER}};
    CCertSCEPEnroller enroller;
    for (const Row& row : rows) EXPECT_EQ(enroller.validateSubjectAltName(row.text), row.rc) << row.text;
    enroller.SetSubjectAltName("DNS:kept");
    enroller.SetSubjectAltName("dns:dropped");
    EXPECT_EQ(enroller.GetSubjectAltName(), "DNS:kept");
}

TEST(CCertSCEPEnrollerTest, KeysAreAtLeast2048BitsAndSignaturesSha256)
{
    CCertSCEPEnroller enroller;
    EXPECT_EQ(enroller.GetKeySize(), 2048u);
    EXPECT_EQ(enroller.GetHashAlgorithm(), SCEP_HASH_SHA256);
    enroller.SetKeySize(1024);
    EXPECT_EQ(enroller.GetKeySize(), 2048u);
    enroller.SetKeySize(4096);
    EXPECT_EQ(enroller.GetKeySize(), 4096u);
}

TEST(CCertSCEPEnrollerTest, SubjectFromProfileAttributes)
{
    struct Row
    {
        std::vector<std::string> items;
        long lastRc;
        const char* subject;  // null: no subject
    };
    const Row rows[] = {
        {{"cn=alice"}, 0, "CN = alice"},
        {{"sp=Bavaria", "ST=Bavaria"}, 0, "ST = Bavaria, ST = Bavaria"},
        {{"CN=J\xC3\xBCrgen"}, 0, "CN = J\xC3\xBCrgen"},
        {{"E=x"}, CERTSCEPENROLLER_ERROR_UNKNOWN, ""},
        {{"UID=x"}, CERTSCEPENROLLER_ERROR_UNKNOWN, ""},
        {{"CN"}, CERTSCEPENROLLER_ERROR_UNKNOWN, nullptr},
        {{"CN="}, CERTSCEPENROLLER_ERROR_UNKNOWN, ""},
        {{"C=USA"}, CERTSCEPENROLLER_ERROR_UNKNOWN, ""},
        {{"O=a", "C=DE", "CN=b=c"}, 0, "O = a, C = DE, CN = b=c"},
    };
    for (const Row& row : rows) {
        CCertSCEPEnroller enroller;
        long rc = 0;
        for (const std::string& item : row.items) rc = enroller.AddDistNameAttribute(item);
        EXPECT_EQ(rc, row.lastRc) << row.items.front();
        std::vector<unsigned char> der;
        const long got = enroller.GetDistNameDER(der);
        if (row.subject == nullptr) {
            EXPECT_EQ(got, CERTSCEPENROLLER_ERROR_NULL_POINTER);
            continue;
        }
        ASSERT_EQ(got, 0);
        EXPECT_EQ(OneLine(der), row.subject);
    }
}

TEST(CCertSCEPEnrollerTest, AttributeListsAndDer)
{
    CCertSCEPEnroller enroller;
    EXPECT_EQ(enroller.AddDistNameAttributes(" CN = a , O=b"), CERTSCEPENROLLER_ERROR_UNKNOWN);
    EXPECT_EQ(enroller.AddDistNameAttributes("CN=a, O=b"), 0);
    std::vector<unsigned char> der;
    ASSERT_EQ(enroller.GetDistNameDER(der), 0);
    EXPECT_EQ(OneLine(der), "CN = a, O = b");
    EXPECT_EQ(enroller.SetDistNameDER({}), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    CCertSCEPEnroller copy;
    ASSERT_EQ(copy.SetDistNameDER(der), 0);
    std::vector<unsigned char> again;
    ASSERT_EQ(copy.GetDistNameDER(again), 0);
    EXPECT_EQ(again, der);
    copy.ClearDistName();
    EXPECT_EQ(copy.GetDistNameDER(again), CERTSCEPENROLLER_ERROR_NULL_POINTER);
}

TEST(CCertSCEPEnrollerTest, RequestTargetOfARequestLine)
{
    std::string target;
    EXPECT_EQ(CCertSCEPEnroller::convertHTTPtoRequest("GET /scep?operation=GetCACert&message=x HTTP/1.0\r\n\r\n", target), 0);
    EXPECT_EQ(target, "/scep?operation=GetCACert&message=x");
    EXPECT_EQ(CCertSCEPEnroller::convertHTTPtoRequest("GET http://ca/scep?x HTTP/1.0\r\n\r\n", target),
              CERTSCEPENROLLER_ERROR_MALFORMED_REQUEST);
    EXPECT_EQ(CCertSCEPEnroller::convertHTTPtoRequest("", target), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
}

TEST(CCertSCEPEnrollerTest, StepsOutOfTurnAreRefused)
{
    CCertSCEPEnroller enroller;
    ASSERT_EQ(enroller.Initialize("http://ca.example/scep"), 0);
    int32_t retry = 7;
    const unsigned char body[] = {0x30};
    EXPECT_EQ(enroller.ProcessResponse(body, 0, "HTTP/1.0 200 OK\r\n\r\n", retry), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    EXPECT_EQ(retry, 7);
    EXPECT_EQ(enroller.ProcessResponse(body, 1, "HTTP/1.0 200 OK\r\n\r\n", retry), CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED);
    std::string target;
    ASSERT_EQ(enroller.GetRequestData(target), 0);
    EXPECT_EQ(target, "/scep?operation=GetCACert&message=CAIdentifier");
    EXPECT_EQ(enroller.GetState(), CCertSCEPEnroller::STATE_GETCACERT_SENT);
    EXPECT_EQ(enroller.GetRequestData(target), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    CCertSCEPEnroller uninitialised;
    EXPECT_EQ(uninitialised.SetProxy("proxy", 3128, "", ""), CERTSCEPENROLLER_ERROR_NOT_INITIALIZED);
}

TEST(EnrollStatusCodesTest, NamesOfTheEnrollerCodes)
{
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED, static_cast<long>(0xFE3E000A));
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH, static_cast<long>(0xFE3E000F));
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_UNKNOWN, static_cast<long>(0xFE3E0010));
}

}  // namespace
