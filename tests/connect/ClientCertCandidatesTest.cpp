// The order of the client-certificate candidates (machine stores first, the 0x2 store
// ahead, stable within a rank) and taking the next valid one: a peek leaves the returned
// certificate in the list, invalid ones in front of it are dropped either way.
#include "connect/ClientCertCandidates.h"

#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace {

// A certificate reduced to a name, a store type and a validity flag, so the ordering and taking
// rules run without real stores. The tables fill it by position, so the order of the fields
// matters.
struct CandidateCert
{
    std::string name;
    unsigned int store = 0;
    bool valid = true;
    unsigned int GetStoreType() const { return store; }
    bool isCertificateValid() const { return valid; }
    std::string toString() const { return "Subject Name: " + name; }
};

std::vector<std::string> candidateNames(const std::list<CandidateCert*>& list)
{
    std::vector<std::string> out;
    for (const CandidateCert* cert : list) out.push_back(cert->name);
    return out;
}

struct CandidateSortCase
{
    const char* what;
    std::vector<CandidateCert> certs;
    std::vector<std::string> expected;
};

class CandidateSortTest : public ::testing::TestWithParam<CandidateSortCase>
{
};

TEST_P(CandidateSortTest, MachineStoresFirstAndStableWithinARank)
{
    // The list needs pointers to non-const objects and the parameter is const, hence the copy. It
    // must not grow once the pointers are taken.
    std::vector<CandidateCert> certs = GetParam().certs;
    std::list<CandidateCert*> list;
    for (auto& cert : certs) list.push_back(&cert);
    ClientCertCandidates::sortCandidates(list);
    EXPECT_EQ(candidateNames(list), GetParam().expected);
}

// The expected orders show three ranks: 0x2 first, then 0x80, 0x800 and 0x2000 as equals, then 0x4
// and 0x400. In the mixed case "sys" stays ahead of "m80" because it came first, not because of
// its number.
INSTANTIATE_TEST_SUITE_P(
    Orders, CandidateSortTest,
    ::testing::Values(
        CandidateSortCase{"user keychain, system keychain, PEM machine",
                 {{"user", 0x4}, {"system", 0x2000}, {"pem", 0x800}},
                 {"system", "pem", "user"}},
        CandidateSortCase{"0x80 before 0x2", {{"m80", 0x80}, {"m2", 0x2}}, {"m2", "m80"}},
        CandidateSortCase{"0x2 ahead of the other machine stores",
                 {{"pem", 0x800}, {"sys", 0x2000}, {"m2", 0x2}},
                 {"m2", "pem", "sys"}},
        CandidateSortCase{"equal ranks keep their order",
                 {{"u1", 0x4}, {"sys", 0x2000}, {"u2", 0x400}, {"m80", 0x80}, {"u3", 0x4}},
                 {"sys", "m80", "u1", "u2", "u3"}},
        CandidateSortCase{"empty", {}, {}}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names and needs them
        // unique, so two labels must differ in more than punctuation.
        std::string name = info.param.what;
        for (char& c : name) {
            // The cast is needed because isalnum is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(ClientCertCandidatesRule, GoesBeforeIsTheRankOrder)
{
    CandidateCert m2{"m2", 0x2}, m80{"m80", 0x80}, pem{"pem", 0x800}, user{"user", 0x4};
    EXPECT_TRUE(ClientCertCandidates::goesBefore(&m2, &m80));
    EXPECT_TRUE(ClientCertCandidates::goesBefore(&pem, &user));
    EXPECT_FALSE(ClientCertCandidates::goesBefore(&m80, &m2));
    // Equal ranks answer false in both directions, and so does a certificate against itself.
    // Sorting needs this strict order, and it is what lets equals keep their places.
    EXPECT_FALSE(ClientCertCandidates::goesBefore(&m80, &pem));
    EXPECT_FALSE(ClientCertCandidates::goesBefore(&pem, &m80));
    EXPECT_FALSE(ClientCertCandidates::goesBefore(&user, &user));
}

struct CandidateTakeCase
{
    const char* what;
    std::vector<bool> valid;  // one certificate per entry, named c0, c1, ...
    bool remove;
    const char* returned;     // null: none
    std::vector<std::string> left;
    // One message is expected for each invalid certificate dropped from the front.
    size_t invalidLogs;
};

// The parameter comes through WithParamInterface because the fixture base is already taken by the
// log capture.
class CandidateTakeTest : public CapturedLogTest, public ::testing::WithParamInterface<CandidateTakeCase>
{
};

TEST_P(CandidateTakeTest, TakesTheFrontValidCertificate)
{
    // Started before takeNext so that its messages are there to count.
    startLog();
    const CandidateTakeCase& c = GetParam();
    std::vector<CandidateCert> certs;
    for (size_t i = 0; i < c.valid.size(); ++i) certs.push_back({"c" + std::to_string(i), 0x4, c.valid[i]});
    std::list<CandidateCert*> list;
    // Pointers are taken in a second loop because push_back may move the vector's elements while
    // it grows.
    for (auto& cert : certs) list.push_back(&cert);

    // With c0 invalid and c1 and c2 valid, both modes drop c0 and return c1. A peek leaves c1 and
    // c2 in the list, a take only c2. If none is valid, even a peek empties the list.
    CandidateCert* got = ClientCertCandidates::takeNext(list, c.remove);
    if (c.returned == nullptr) {
        EXPECT_EQ(got, nullptr);
    } else {
        // An assertion that ends the test here, as the next line reads through the pointer.
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->name, c.returned);
    }
    EXPECT_EQ(candidateNames(list), c.left);
    EXPECT_EQ(countLogged("Certificate not valid, getting next."), c.invalidLogs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CandidateTakeTest,
    ::testing::Values(
        CandidateTakeCase{"peek", {true, true}, false, "c0", {"c0", "c1"}, 0},
        CandidateTakeCase{"take", {true, true}, true, "c0", {"c1"}, 0},
        CandidateTakeCase{"peek past an expired front", {false, true, true}, false, "c1", {"c1", "c2"}, 1},
        CandidateTakeCase{"take past an expired front", {false, true, true}, true, "c1", {"c2"}, 1},
        CandidateTakeCase{"only invalid", {false, false}, false, nullptr, {}, 2},
        CandidateTakeCase{"empty", {}, true, nullptr, {}, 0}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

}  // namespace
