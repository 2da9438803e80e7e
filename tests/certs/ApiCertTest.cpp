// The API's certificate objects and lists over PEM stores on a temporary root: thumbprint,
// days to expiry and certificate error of valid, expired, not-yet-valid and missing
// certificates; listings by store group and authentication method; lists that keep their
// certificates alive after the next listing; removal of a store group from a list.
#include "certs/ApiCert.h"
#include "certs/CCollectiveCertStore.h"
#include "certs/CertObj.h"
#include "certs/CertStatusCodes.h"

#include "PemStoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

using pemstoretest::PemStoreTest;

// Registers the certificates once per process. The static initialiser runs on the first call only,
// so the set-up of each test can call this without defining a fixture twice.
void apiCertDefineFixtures()
{
    static const bool defined = [] {
        const int64_t day = 86400;
        const std::vector<std::string> ext{"basicConstraints = CA:FALSE", "keyUsage = digitalSignature",
                                           "extendedKeyUsage = clientAuth"};
        certtest::CertFactory& f = certtest::StandardCerts();
        // The last two values are start and end in seconds from now. Ending after 10 days and 23
        // hours makes the whole-day count 10, and it stays 10 for up to 23 hours after the
        // certificate is made.
        f.Define({"ao_user", "rsa:2048", "", "/CN=user.client.example.com", "intermediate", ext, -day,
                  10 * day + 23 * 3600});
        f.Define({"ao_machine", "ec:P-256", "", "/CN=machine.client.example.com", "intermediate", ext});
        // Valid from 30 days ago until yesterday.
        f.Define({"ao_expired", "rsa:2048", "", "/CN=expired.client.example.com", "intermediate", ext, -30 * day,
                  -day});
        // Valid from tomorrow until 365 days from now, so days to expiry are still positive
        // although the certificate can't be used yet.
        f.Define({"ao_notyet", "rsa:2048", "", "/CN=notyet.client.example.com", "intermediate", ext, day,
                  365 * day});
        // Matching digitalSignature + clientAuth in full, and only in part (no usage extensions).
        const std::vector<std::string> bare{"basicConstraints = CA:FALSE"};
        // Each kind gets a short and a long lifetime, under names such as ao_full_30 and
        // ao_partial_700, so that the ordering test can set match quality against expiry.
        for (const int64_t days : {30, 700}) {
            const std::string suffix = "_" + std::to_string(days);
            f.Define({"ao_full" + suffix, "rsa:2048", "", "/CN=full.client.example.com", "intermediate", ext, -day,
                      days * day});
            f.Define({"ao_partial" + suffix, "rsa:2048", "", "/CN=partial.client.example.com", "intermediate", bare,
                      -day, days * day});
        }
        return true;
    }();
    (void)defined;
}

// The openssl command line's SHA-1 fingerprint of a fixture, without separators.
std::string apiCertThumbprintOf(const std::string& fixture)
{
    std::string text = certtest::StandardCerts().X509Field(fixture, {"-fingerprint", "-sha1"});
    // Turns "AB:CD:..." plus a line end into 40 plain hex digits, the form that CertObj takes and
    // returns.
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ':' || c == '\n'; }), text.end());
    return text;
}

// Reduces a listing to the first common name of each certificate, in list order, so that tests can
// compare content and order at once. A certificate without a common name gives an empty string and
// keeps its place.
std::vector<std::string> apiCertNames(const ApiCert::CertObjList& list)
{
    std::vector<std::string> names;
    for (const auto& object : list) {
        std::list<std::string> cns;
        object->getClientCertificate()->GetCNList(cns);
        names.push_back(cns.empty() ? std::string() : cns.front());
    }
    return names;
}

class ApiCertTest : public PemStoreTest
{
protected:
    void SetUp() override
    {
        PemStoreTest::SetUp();
        apiCertDefineFixtures();
        // Redirects the certificate stores to the temporary roots. This has to follow the base
        // set-up and precede any listing.
        pemstoretest::UsePemStoresOn(m_roots);
        PutCert(CERT_STORE_PEM_MACHINE, "ca/", "root", "root.pem");
        PutCert(CERT_STORE_PEM_MACHINE, "ca/", "intermediate", "intermediate.pem");
        // Three of the four client certificates go into the user store and only ao_machine into
        // the machine store, which is how the tests tell the store groups apart.
        PutClient(CERT_STORE_PEM_USER, "ao_user", "user.pem");
        PutClient(CERT_STORE_PEM_USER, "ao_expired", "expired.pem");
        PutClient(CERT_STORE_PEM_USER, "ao_notyet", "notyet.pem");
        PutClient(CERT_STORE_PEM_MACHINE, "ao_machine", "machine.pem");
    }
    void TearDown() override
    {
        // The store factory is static and would outlive this test, so it is reset before the base
        // class takes down its part.
        CCollectiveCertStore::SetStoreFactory({});
        PemStoreTest::TearDown();
    }
};

// One row of the validity table: what a CertObj opened by thumbprint must report.
struct CertObjCase
{
    const char* fixture;  // null: a thumbprint no store holds
    bool valid;
    long days;  // -2: at least 364
    VPNError error;
};

TEST_F(ApiCertTest, CertObjValidityTable)
{
    const std::vector<CertObjCase> cases{
        {"ao_user", true, 10, VPNERR_NONE},
        {"ao_expired", false, -1, VPNERR_CLIENT_CERT_EXPIRED},
        {"ao_notyet", false, -2, VPNERR_CLIENT_CERT_NOT_YET_VALID},
        {nullptr, false, -1, VPNERR_CLIENT_CERT_UNREADABLE},
    };
    for (const CertObjCase& c : cases) {
        SCOPED_TRACE(c.fixture != nullptr ? c.fixture : "missing");
        // Forty times F has the length of a real thumbprint, so the lookup itself fails, not a
        // check of the format.
        const std::string thumbprint = c.fixture != nullptr ? apiCertThumbprintOf(c.fixture) : std::string(40, 'F');
        CertObj object(thumbprint, CERT_OBJ_TYPE_CLIENT, false);
        // Construction doesn't throw when nothing is found. The object keeps the error as its last
        // result, answers with empty or zero values, and refuses to sign with an error code
        // instead of using a null certificate.
        if (c.fixture == nullptr) {
            EXPECT_EQ(object.GetLastResult(), CERTIFICATE_ERROR_NO_SUCH_ENTRY);
            EXPECT_EQ(object.getClientCertificate(), nullptr);
            EXPECT_EQ(object.getCertThumbprint(), "");
            EXPECT_EQ(object.toString(), "");
            EXPECT_EQ(object.GetStoreType(), 0u);
            std::vector<unsigned char> signature;
            EXPECT_EQ(object.HashAndSignData({1, 2, 3}, signature, HASH_ALG_SHA256), CERTIFICATE_ERROR_NULL_POINTER);
        } else {
            EXPECT_EQ(object.GetLastResult(), 0);
            EXPECT_EQ(object.getCertThumbprint(), thumbprint);
            EXPECT_EQ(object.GetStoreType(), CERT_STORE_PEM_USER);
        }
        EXPECT_EQ(object.isCertificateValid(), c.valid);
        // The exact count for the not-yet-valid certificate depends on when it was made: just
        // under 365 days remain, hence the lower bound of 364.
        if (c.days == -2) {
            EXPECT_GE(object.getDaysUntilExpired(), 364);
        } else {
            EXPECT_EQ(object.getDaysUntilExpired(), c.days);
        }
        // Expired and not found both give -1 days, so only the error code tells them apart.
        EXPECT_EQ(object.getCertificateError(), c.error);
    }
}

TEST_F(ApiCertTest, CertObjDescribesAndSigns)
{
    CertObj object(apiCertThumbprintOf("ao_user"), CERT_OBJ_TYPE_CLIENT, false);
    ASSERT_EQ(object.GetLastResult(), 0);
    const std::string text = object.toString();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(text.rfind("Subject Name: ", 0), 0u) << text;
    EXPECT_NE(text.find("\nIssuer Name : "), std::string::npos);
    EXPECT_NE(text.find("\nStore : "), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    std::vector<unsigned char> signature;
    EXPECT_EQ(object.HashAndSignData({1, 2, 3}, signature, HASH_ALG_SHA256), 0);
    // An RSA signature is as long as the key: 2048 bits are 256 bytes.
    EXPECT_EQ(signature.size(), 256u);

    // Objects over the same certificate compare equal; separately opened ones do not.
    CertObj again(apiCertThumbprintOf("ao_user"), CERT_OBJ_TYPE_CLIENT, false);
    // Wraps the certificate that the first object already holds, whereas "again" opens the same
    // entry a second time. Equality follows the held certificate, not the thumbprint.
    CertObj shared(object.getClientCertificate(), CERT_OBJ_TYPE_CLIENT, false);
    EXPECT_TRUE(shared == object);
    EXPECT_FALSE(again == object);
    // Another type opens nothing.
    CertObj other(apiCertThumbprintOf("ao_user"), static_cast<CertType>(2), false);
    EXPECT_EQ(other.getClientCertificate(), nullptr);
}

TEST_F(ApiCertTest, ListingsByStoreGroupAndMethod)
{
    ApiCert api;
    // Valid certificates only, EC before RSA.
    EXPECT_EQ(apiCertNames(api.getCertList("All")),
              (std::vector<std::string>{"machine.client.example.com", "user.client.example.com"}));
    // "System" gives the machine store and "Login" the user store. The expired and not-yet-valid
    // certificates are in the user store as well, but are left out.
    EXPECT_EQ(apiCertNames(api.getCertList("System")), (std::vector<std::string>{"machine.client.example.com"}));
    EXPECT_EQ(apiCertNames(api.getCertList("Login")), (std::vector<std::string>{"user.client.example.com"}));
    // An unknown group (the case counts) searches every store.
    EXPECT_EQ(api.getCertList("login").size(), 2u);
    // The authentication method filters by key type: ECDSA leaves the EC certificate, RSA the RSA
    // one. The null first argument means no further criteria.
    EXPECT_EQ(apiCertNames(api.getCertList(nullptr, "All", PROTOCOL_TYPE_IPSEC, USER_AUTH_METHOD_IKE_ECDSA)),
              (std::vector<std::string>{"machine.client.example.com"}));
    EXPECT_EQ(apiCertNames(api.getCertList(nullptr, "All", PROTOCOL_TYPE_IPSEC, USER_AUTH_METHOD_IKE_RSA)),
              (std::vector<std::string>{"user.client.example.com"}));

    // The listing before this was narrowed to RSA, so all groups are listed again before the
    // thumbprints are checked. ao_expired is installed but still does not count as valid.
    api.getCertList("All");
    EXPECT_TRUE(api.isClientThumbprintValid(apiCertThumbprintOf("ao_user")));
    EXPECT_FALSE(api.isClientThumbprintValid(apiCertThumbprintOf("ao_expired")));
    CertObj* selected = nullptr;
    EXPECT_EQ(api.PromptUserToSelectCert(selected), GLOBAL_ERROR_NOT_IMPLEMENTED);
}

// A certificate that matches every rule of the criteria is listed before one that lacks a
// usage extension the rules name, whichever was installed first and whichever expires first.
TEST_F(ApiCertTest, FullMatchIsListedBeforeAPartialMatch)
{
    // Crosses installation order with expiry: the full match is installed first or second, and
    // expires earlier or later than the partial one. Sorting by either of those would fail at
    // least one row.
    const struct
    {
        const char* first;   // installed first
        const char* second;
    } cases[] = {
        {"ao_full_30", "ao_partial_700"},
        {"ao_partial_700", "ao_full_30"},
        {"ao_full_700", "ao_partial_30"},
        {"ao_partial_30", "ao_full_700"},
    };
    // Zeroed first, so rules that are not set stay empty and the strings copied with one byte less
    // than the buffer size stay terminated.
    CERT_ENTRY criteria{};
    std::strncpy(criteria.keyUsage, "8", sizeof criteria.keyUsage - 1);  // Digital_Signature
    std::strncpy(criteria.extKeyUsage, "clientAuth", sizeof criteria.extKeyUsage - 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        // Empties the user's client folder, which removes both the pair of the previous row and
        // the certificates installed by the set-up. Otherwise ao_user would show up in the listing
        // too.
        std::filesystem::remove_all(Folder(CERT_STORE_PEM_USER, "client/"));
        PutClient(CERT_STORE_PEM_USER, c.first, "first.pem");
        PutClient(CERT_STORE_PEM_USER, c.second, "second.pem");
        // A new object for each row, so no earlier listing can carry over.
        ApiCert api;
        EXPECT_EQ(apiCertNames(api.getCertList(&criteria, "Login", PROTOCOL_TYPE_SSL, USER_AUTH_METHOD{})),
                  (std::vector<std::string>{"full.client.example.com", "partial.client.example.com"}));
    }
}

// A list the connection manager keeps outlives the next listing and the ApiCert itself.
TEST_F(ApiCertTest, KeptListsKeepTheirCertificates)
{
    auto api = std::make_unique<ApiCert>();
    // Copies the list, not the certificates; the elements share ownership of the objects, which
    // keeps them alive.
    const ApiCert::CertObjList kept = api->getCertList("All");
    ASSERT_EQ(kept.size(), 2u);
    // Two steps that could each invalidate the kept list: a new listing replaces the results held
    // by the ApiCert, and the reset destroys the ApiCert itself. The loop then uses every object
    // again.
    api->getCertList("Login");
    api.reset();
    for (const auto& object : kept) {
        EXPECT_EQ(object->toString().rfind("Subject Name: ", 0), 0u);
        EXPECT_EQ(object->getCertThumbprint().size(), 40u);
        EXPECT_TRUE(object->isCertificateValid());
    }
}

TEST_F(ApiCertTest, RemoveStoreGroupFromAList)
{
    ApiCert api;
    ApiCert::CertObjList list = api.getCertList("All");
    // These raw pointers own nothing; "list" keeps the objects alive and must not be changed while
    // "raw" is in use.
    std::list<CertObj*> raw;
    for (const auto& object : list) raw.push_back(object.get());
    raw.push_back(list.front().get());  // the machine one twice

    // Every match has to go, not just the first: of the three entries, the machine certificate and
    // its duplicate are removed, which leaves the user's.
    EXPECT_EQ(ApiCert::RemoveCertOfType("Machine", raw), 0);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw.front()->GetStoreType(), CERT_STORE_PEM_USER);
    // Case counts here as well, but the outcome differs from getCertList: an unknown group is an
    // error and leaves the list unchanged, where a listing would fall back to every store.
    EXPECT_EQ(ApiCert::RemoveCertOfType("machine", raw), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(raw.size(), 1u);
    // The overload for owning lists. By now "raw" is no longer read, so it doesn't matter that
    // removed objects may be destroyed.
    EXPECT_EQ(ApiCert::RemoveCertOfType("User", list), 0);
    EXPECT_EQ(apiCertNames(list), (std::vector<std::string>{"machine.client.example.com"}));
    EXPECT_EQ(ApiCert::RemoveCertOfType("All", list), 0);
    EXPECT_TRUE(list.empty());
}

}  // namespace
