// The session counter set and the statistics message: keys, aggregation, the record
// layout, the at-most-64 rule on both sides, merging, and the reader's refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "IpcTestUtil.h"
#include "ipc/CExtensibleStats.h"
#include "ipc/CStatisticsTlv.h"

using ipctest::hex;
using ipctest::serialise;
using ipctest::toHex;

namespace {

// Goes through GetSerialized and copies the bytes, so callers can compare them without depending
// on the returned pointer. A refusal is recorded as a failure, and a null pointer becomes an empty
// vector instead of being read. EXPECT is used because the ASSERT macros need a function that
// returns void.
std::vector<unsigned char> serialisedStats(CExtensibleStats& stats)
{
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(stats.GetSerialized(data, length), 0);
    return data ? std::vector<unsigned char>(data, data + length) : std::vector<unsigned char>();
}

// One 16-byte record as the agent writes it (host order, padding zero).
std::vector<unsigned char> statsRecord(uint32_t key, uint64_t value)
{
    std::vector<unsigned char> r(16, 0);
    // The key fills bytes 0 to 3 and the value bytes 8 to 15. Bytes 4 to 7 stay zero from the
    // constructor, which matters because some tests compare whole records byte for byte.
    std::memcpy(r.data(), &key, 4);
    std::memcpy(r.data() + 8, &value, 8);
    return r;
}

// Adds count distinct plain counters, the i-th holding the value i. A failed ASSERT here leaves
// only this helper, so the calling test would go on with fewer counters.
void fillPlainCounters(CExtensibleStats& stats, unsigned int count)
{
    // Splitting i keeps each key unique: 64 gives (0, 64) and 256 would give (1, 0). A repeated
    // pair would be summed into one counter and the set would be smaller than count.
    for (unsigned int i = 0; i < count; ++i) ASSERT_EQ(stats.AddStat(i / 256, i % 256, i), 0);
}

// A received statistics message whose attribute 1 holds the given bytes (or none).
CIpcMessagePtr statisticsMessageWith(const std::vector<unsigned char>* attribute, unsigned int id = 4,
                                     unsigned int type = 8)
{
    long rc = -1;
    // The defaults, id 4 and type 8, are the pair CStatisticsTlv accepts. Other values let a test
    // build a message that its reading constructor must refuse.
    CIPCTLV m(rc, static_cast<IPC_MESSAGE_ID>(id), static_cast<IPC_MESSAGE_TYPE>(type), nullptr);
    EXPECT_EQ(rc, 0);
    // A null pointer leaves the attribute out altogether, while a pointer to an empty vector adds
    // it with length 0. The tests rely on these being two different messages.
    if (attribute) {
        EXPECT_EQ(m.AddAttribute(CStatisticsTlv::ATTR_STATISTICS, static_cast<unsigned short>(attribute->size()),
                                 attribute->data(), false),
                  0);
    }
    return serialise(m);
}

}  // namespace

// Adding to an existing key sums, so two calls with 10 leave one counter of 20. The same pair
// added as user-visible gets its own key and its own value, which makes two counters in total.
TEST(CExtensibleStats, AddersBuildTheKeyOfCategorySubcategoryAndType)
{
    long rc = -1;
    CExtensibleStats stats(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(stats.AddStat(3, 5, 10), 0);
    ASSERT_EQ(stats.AddStat(3, 5, 10), 0);
    ASSERT_EQ(stats.AddUserVisibleStat(3, 5, 10), 0);
    EXPECT_EQ(stats.Count(), 2u);
    EXPECT_EQ(stats.getStat(STAT_CATEGORY_PLAIN, 3, 5), 20u);
    EXPECT_EQ(stats.getStat(STAT_CATEGORY_USER_VISIBLE, 3, 5), 10u);
    // Keys 0x00030005 and 0x01030005, ascending, padding zero.
    EXPECT_EQ(toHex(serialisedStats(stats)),
              "05 00 03 00 00 00 00 00 14 00 00 00 00 00 00 00"
              " 05 00 03 01 00 00 00 00 0A 00 00 00 00 00 00 00");

    // Set replaces the value where Add accumulates: 7 is set, adding 3 gives 10, and setting 2
    // then leaves 2, not 12.
    long rc2 = -1;
    CExtensibleStats set(rc2);
    ASSERT_EQ(set.SetUserVisibleStat(0, 1, 7), 0);
    ASSERT_EQ(set.AddUserVisibleStat(0, 1, 3), 0);
    EXPECT_EQ(set.getStat(STAT_CATEGORY_USER_VISIBLE, 0, 1), 10u);
    ASSERT_EQ(set.SetUserVisibleStat(0, 1, 2), 0);
    EXPECT_EQ(set.getStat(STAT_CATEGORY_USER_VISIBLE, 0, 1), 2u);
}

// The key gives 8 bits to the subcategory and 16 to the type. A part that is too large must be
// refused, because its extra bits would spill into the field above and change some other counter.
TEST(CExtensibleStats, PartsThatDoNotFitTheirFieldAreRefused)
{
    long rc = -1;
    CExtensibleStats stats(rc);
    // These are the largest parts that fit, so this call must succeed. It is also the one counter
    // that the count further down expects to find.
    ASSERT_EQ(stats.AddUserVisibleStat(255, 0xFFFF, 1), 0);
    // Unmasked, (1, 256, 0) would alias (2, 0, 0) and type 0x10000 would alias subcategory 1.
    EXPECT_EQ(stats.AddUserVisibleStat(256, 0, 1), GLOBAL_ERROR_BAD_PARAMETER);
    // Type 0x10000 under subcategory 0 would give key 0x00010000, the same as subcategory 1 with
    // type 0.
    EXPECT_EQ(stats.AddStat(0, 0x10000, 1), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(stats.SetUserVisibleStat(0, 0x10000, 1), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(stats.Count(), 1u);
    // These two lookups name the very counters the refused adds would have hit through aliasing:
    // key 0x02000000 here and 0x00010000 on the next line.
    EXPECT_FALSE(stats.ContainsStat(STAT_CATEGORY_AGGREGATED, 0, 0));
    EXPECT_FALSE(stats.ContainsStat(STAT_CATEGORY_PLAIN, 1, 0));
    // Reading with a subcategory that does not fit returns zero like an absent counter. It must
    // not fall through to the aliased key.
    EXPECT_EQ(stats.getStat(STAT_CATEGORY_USER_VISIBLE, 256, 0), 0u);
}

// getStat cannot tell an absent counter from one that holds zero; ContainsStat can. Reading must
// not create the entry either, which the check right after the first read confirms.
TEST(CExtensibleStats, AbsentCountersReadZeroAndRemoveErases)
{
    long rc = -1;
    CExtensibleStats stats(rc);
    EXPECT_EQ(stats.getStat(STAT_CATEGORY_AGGREGATED, 7, 5), 0u);
    EXPECT_FALSE(stats.ContainsStat(STAT_CATEGORY_AGGREGATED, 7, 5));
    // Adding zero still creates the counter, so it is contained and would take up one of the 64
    // places.
    ASSERT_EQ(stats.AddStat(1, 2, 0), 0);
    EXPECT_TRUE(stats.ContainsStat(STAT_CATEGORY_PLAIN, 1, 2));
    stats.RemoveStat(STAT_CATEGORY_PLAIN, 1, 2);
    EXPECT_FALSE(stats.ContainsStat(STAT_CATEGORY_PLAIN, 1, 2));
    // Removing a counter that is already gone does nothing, so callers need not check for it
    // first.
    stats.RemoveStat(STAT_CATEGORY_PLAIN, 1, 2);
    EXPECT_EQ(stats.Count(), 0u);
}

// Aggregate groups user-visible counters by type across their subcategories and stores each sum as
// an aggregated counter under subcategory 7. Type 5 gets 4 + 6 = 10 and type 6 gets 1.
TEST(CExtensibleStats, AggregateSumsUserVisibleCountersPerType)
{
    long rc = -1;
    CExtensibleStats stats(rc);
    ASSERT_EQ(stats.AddUserVisibleStat(3, 5, 4), 0);
    ASSERT_EQ(stats.AddUserVisibleStat(4, 5, 6), 0);
    ASSERT_EQ(stats.AddUserVisibleStat(4, 6, 1), 0);
    ASSERT_EQ(stats.AddStat(4, 5, 100), 0);  // plain counters are not summed
    // A stale aggregate of a type without user-visible counters, and one from another source.
    const auto records = [] {
        // Key 0x02070009 is category 2, subcategory 7, type 9; key 0x02010008 is category 2,
        // subcategory 1, type 8. They are loaded as records because the adders used here write
        // only plain and user-visible counters.
        auto r = statsRecord(0x02070009, 55);
        auto s = statsRecord(0x02010008, 3);
        r.insert(r.end(), s.begin(), s.end());
        return r;
    }();
    ASSERT_EQ(stats.DeSerialize(records.data(), static_cast<unsigned int>(records.size())), 0);

    // The second pass shows that sums are rebuilt and not added to the previous result. Otherwise
    // type 5 would read 20 the second time.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(stats.Aggregate(), 0);
        EXPECT_EQ(stats.getStat(STAT_CATEGORY_AGGREGATED, 7, 5), 10u);
        EXPECT_EQ(stats.getStat(STAT_CATEGORY_AGGREGATED, 7, 6), 1u);
        // The loaded 55 must not survive, since no user-visible counter of type 9 backs it.
        EXPECT_EQ(stats.getStat(STAT_CATEGORY_AGGREGATED, 7, 9), 0u);
        // Type 8 is known only from the aggregate under subcategory 1. It still gets an entry
        // under subcategory 7, with value zero, while the 3 under subcategory 1 stays as it was.
        EXPECT_TRUE(stats.ContainsStat(STAT_CATEGORY_AGGREGATED, 7, 8));
        EXPECT_EQ(stats.getStat(STAT_CATEGORY_AGGREGATED, 7, 8), 0u);
        EXPECT_EQ(stats.getStat(STAT_CATEGORY_AGGREGATED, 1, 8), 3u);
    }
}

TEST(CExtensibleStats, AtMostSixtyFourCountersAreSerialised)
{
    // Each counter takes 16 bytes, so 64 of them fill 1024. One more is refused as a whole; the
    // output is not cut down to the first 64.
    const struct {
        unsigned int count;
        long expected;
        unsigned int length;
    } cases[] = {{0, 0, 0}, {1, 0, 16}, {64, 0, 1024}, {65, GLOBAL_ERROR_BAD_PARAMETER, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        long rc = -1;
        CExtensibleStats stats(rc);
        fillPlainCounters(stats, c.count);
        // Both outputs start with values that no case expects, so the checks show that
        // GetSerialized sets them on success and on refusal alike.
        const unsigned char* data = reinterpret_cast<const unsigned char*>("x");
        unsigned int length = 99;
        EXPECT_EQ(stats.GetSerialized(data, length), c.expected);
        EXPECT_EQ(length, c.length);
        // The pointer is null only on refusal. An empty set succeeds with length 0 and a pointer
        // that is not null, so the return code and length must be used to tell the cases apart.
        EXPECT_EQ(data == nullptr, c.expected != 0);
    }
}

TEST(CExtensibleStats, SerialisedRecordsReadBackInKeyOrder)
{
    long rc = -1;
    CExtensibleStats stats(rc);
    // The counters are added out of key order: 0x01070015, 0x00000001, then 0x01020005. UINT64_MAX
    // also checks that all 64 bits of a value survive.
    ASSERT_EQ(stats.SetUserVisibleStat(7, 21, 3725), 0);
    ASSERT_EQ(stats.AddStat(0, 1, UINT64_MAX), 0);
    ASSERT_EQ(stats.AddUserVisibleStat(2, 5, 1), 0);
    const auto bytes = serialisedStats(stats);
    ASSERT_EQ(bytes.size(), 48u);
    uint32_t previous = 0;
    for (size_t i = 0; i < bytes.size(); i += 16) {
        uint32_t key = 0;
        std::memcpy(&key, bytes.data() + i, 4);
        // The first record has no predecessor. For the others the comparison is strict, so a
        // duplicate key would fail as well as a wrong order.
        if (i) {
            EXPECT_GT(key, previous);
        }
        previous = key;
    }
    long rc2 = -1;
    CExtensibleStats back(rc2);
    ASSERT_EQ(back.DeSerialize(bytes.data(), static_cast<unsigned int>(bytes.size())), 0);
    EXPECT_EQ(back.Count(), 3u);
    EXPECT_EQ(back.getStat(STAT_CATEGORY_USER_VISIBLE, 7, 21), 3725u);
    EXPECT_EQ(back.getStat(STAT_CATEGORY_PLAIN, 0, 1), UINT64_MAX);
    EXPECT_EQ(back.getStat(STAT_CATEGORY_USER_VISIBLE, 2, 5), 1u);
}

// DeSerialize merges records into the counters already present and overwrites equal keys. On any
// refusal nothing is applied, so the set keeps exactly what it had.
TEST(CExtensibleStats, DeSerializeMergesOrRefusesWhole)
{
    auto twice = statsRecord(0x01070015, 1);
    const auto second = statsRecord(0x01070015, 2);
    twice.insert(twice.end(), second.begin(), second.end());
    std::vector<unsigned char> sixtyFive;
    for (uint32_t k = 0; k < 65; ++k) {
        const auto r = statsRecord(k, k);
        sixtyFive.insert(sixtyFive.end(), r.begin(), r.end());
    }
    // Dropping the last 16 bytes removes one record. Keys 0 to 63 remain, none equal to the
    // existing 0x02070001, so the input is acceptable by itself but the merged set would hold 65.
    std::vector<unsigned char> sixtyFour(sixtyFive.begin(), sixtyFive.end() - 16);

    const struct {
        const char* what;
        const std::vector<unsigned char>* data;
        unsigned int length;
        long expected;
        unsigned int count;  // after the call, starting from one counter (0x02070001 = 9)
    } cases[] = {
        {"null", nullptr, 16, GLOBAL_ERROR_BAD_PARAMETER, 1},
        {"length 8", &twice, 8, GLOBAL_ERROR_BAD_PARAMETER, 1},
        {"length 0", &twice, 0, 0, 1},
        {"repeated key keeps the last", &twice, 32, 0, 2},
        {"65 records", &sixtyFive, 1040, GLOBAL_ERROR_BAD_PARAMETER, 1},
        {"64 records that would make 65 counters", &sixtyFour, 1024, GLOBAL_ERROR_BAD_PARAMETER, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        long rc = -1;
        CExtensibleStats stats(rc);
        const auto existing = statsRecord(0x02070001, 9);
        ASSERT_EQ(stats.DeSerialize(existing.data(), 16), 0);
        EXPECT_EQ(stats.DeSerialize(c.data ? c.data->data() : nullptr, c.length), c.expected);
        EXPECT_EQ(stats.Count(), c.count);
        // The counter loaded first must read 9 in every case, whether the call merged, did nothing
        // or was refused.
        EXPECT_EQ(stats.getStat(STAT_CATEGORY_AGGREGATED, 7, 1), 9u);
        // Key 0x01070015 is user-visible, subcategory 7, type 21. Its records hold 1 and then 2,
        // and the result is 2, so records replace values where the adders would have summed to 3.
        if (c.data == &twice && c.length == 32) {
            EXPECT_EQ(stats.getStat(STAT_CATEGORY_USER_VISIBLE, 7, 21), 2u);
        }
    }
}

TEST(CExtensibleStats, AssignmentCopiesTheCounters)
{
    long rc = -1;
    CExtensibleStats a(rc), b(rc);
    ASSERT_EQ(a.AddStat(1, 1, 5), 0);
    ASSERT_EQ(b.AddStat(2, 2, 6), 0);
    // Assignment replaces the whole set: the counter (2, 2) that b held is gone, which is why the
    // count is 1 and not 2.
    b = a;
    EXPECT_EQ(b.Count(), 1u);
    EXPECT_EQ(b.getStat(STAT_CATEGORY_PLAIN, 1, 1), 5u);
    // Self-assignment must not clear the source before copying from it.
    b = b;
    EXPECT_EQ(b.getStat(STAT_CATEGORY_PLAIN, 1, 1), 5u);
    EXPECT_EQ(serialisedStats(a), serialisedStats(b));
}

// Aggregate adds (7, 21) and (7, 5) to the two user-visible counters, so four records travel: 64
// bytes, the 0x40 at the end of the expected prefix. The attribute header adds 4, which gives the
// 0x44 in the message header. Type 8 and id 4 come just before the attribute.
TEST(CStatisticsTlv, CountersSurviveTheWire)
{
    long rc = -1;
    CExtensibleStats sent(rc);
    ASSERT_EQ(sent.AddUserVisibleStat(7, 21, 3725), 0);
    ASSERT_EQ(sent.AddUserVisibleStat(2, 5, 4), 0);
    ASSERT_EQ(sent.Aggregate(), 0);
    CStatisticsTlv message(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(message.SetStatisticsInfo(sent), 0);
    CIpcMessagePtr msg = serialise(message);
    ASSERT_TRUE(msg);
    const auto bytes = ipctest::bytesOf(*msg);
    EXPECT_EQ(toHex(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 30)),
              "4F 4E 52 5A 1A 00 44 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 08 04 00 01 00 40");

    CStatisticsTlv back(rc, *msg);
    ASSERT_EQ(rc, 0);
    CExtensibleStats received(rc);
    ASSERT_EQ(back.GetStatisticsInfo(received), 0);
    // The receiving set starts empty, so merging must reproduce the sent set exactly, aggregates
    // included.
    EXPECT_EQ(serialisedStats(received), serialisedStats(sent));
    EXPECT_EQ(received.getStat(STAT_CATEGORY_AGGREGATED, 7, 5), 4u);
}

TEST(CStatisticsTlv, WritingRefusesMoreThanSixtyFourCounters)
{
    long rc = -1;
    CExtensibleStats stats(rc);
    fillPlainCounters(stats, 65);
    CStatisticsTlv message(rc);
    EXPECT_EQ(message.SetStatisticsInfo(stats), GLOBAL_ERROR_BAD_PARAMETER);
    // A refused set must leave no partial attribute behind in the message.
    EXPECT_EQ(message.GetAttributeCount(), 0u);
}

// Each unreadable form has its own error code, and in every case the caller's counters stay
// untouched.
TEST(CStatisticsTlv, UnreadableAttributesLeaveTheSetUnchanged)
{
    std::vector<unsigned char> tooLong;
    for (uint32_t k = 0; k < 65; ++k) {
        // 65 records make 1040 bytes, 16 more than the reader accepts.
        const auto r = statsRecord(0x02070000 | k, 1);
        tooLong.insert(tooLong.end(), r.begin(), r.end());
    }
    // 24 bytes are one and a half records. That is short enough to be read from the message, so
    // the refusal concerns the record size.
    const std::vector<unsigned char> ragged(24, 0);
    const struct {
        const char* what;
        const std::vector<unsigned char>* attribute;
        long expected;
    } cases[] = {
        {"absent", nullptr, TLV_ERROR_NO_ATTRIBUTE},
        {"longer than 1024 bytes", &tooLong, TLV_ERROR_INSUFFICIENT_BUFFER},
        {"not whole records", &ragged, GLOBAL_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CIpcMessagePtr msg = statisticsMessageWith(c.attribute);
        ASSERT_TRUE(msg);
        long rc = -1;
        CStatisticsTlv message(rc, *msg);
        ASSERT_EQ(rc, 0);
        CExtensibleStats stats(rc);
        // This counter is there before the read, so the checks below would notice both a cleared
        // set and a partial merge.
        ASSERT_EQ(stats.AddUserVisibleStat(7, 21, 60), 0);
        EXPECT_EQ(message.GetStatisticsInfo(stats), c.expected);
        EXPECT_EQ(stats.Count(), 1u);
        EXPECT_EQ(stats.getStat(STAT_CATEGORY_USER_VISIBLE, 7, 21), 60u);
    }
}

TEST(CStatisticsTlv, ReadingRefusesOtherIdsTypesAndTruncatedAttributes)
{
    // An empty attribute is enough here, because the constructor is judged on id and type alone
    // and the records are never read.
    const std::vector<unsigned char> none;
    const struct {
        const char* what;
        unsigned int id, type;
        long expected;
    } cases[] = {{"statistics", 4, 8, 0}, {"other id", 5, 8, TLV_ERROR_BAD_PARAMETER},
                 {"other type", 4, 3, TLV_ERROR_BAD_PARAMETER}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CIpcMessagePtr msg = statisticsMessageWith(&none, c.id, c.type);
        ASSERT_TRUE(msg);
        long rc = -1;
        CStatisticsTlv message(rc, *msg);
        EXPECT_EQ(rc, c.expected);
    }
    // The attribute claims 16 bytes; 8 follow.
    long rc = -1;
    auto truncated = ipctest::frame(
        hex("4F 4E 52 5A 1A 00 0C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 08 04"
            " 00 01 00 10 15 00 07 01 00 00 00 00"),
        rc);
    // The frame itself is consistent: its header announces 12 bytes, 4 of attribute header and 8
    // of data. Framing therefore succeeds, and the error shows only when the attributes are
    // parsed.
    ASSERT_TRUE(truncated);
    CStatisticsTlv message(rc, *truncated);
    EXPECT_NE(rc, 0);
}
