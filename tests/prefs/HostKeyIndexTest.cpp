#include "prefs/HostKeyIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every key in one probe chain: look-ups must still tell keys apart by their text.
struct SameHash
{
    size_t operator()(std::string_view) const { return 0x1234567800000005ull; }
};

// Hashes that differ in their low bits (the slot) but share the tag, and the reverse.
struct SameTagHash
{
    size_t operator()(std::string_view key) const { return 0xabcd000000000000ull | key.size(); }
};
struct SameSlotHash
{
    size_t operator()(std::string_view key) const { return static_cast<size_t>(key.size()) << 32; }
};

// Keys that live as long as the test: the index holds views.
std::vector<std::string> makeKeys(size_t count)
{
    std::vector<std::string> keys;
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        keys.push_back(i % 7 == 0 ? "vpn" + std::to_string(i) + ".example.com" : "host-" + std::to_string(i * 31));
    }
    return keys;
}

// Fills an index and a std::map with the same keys (every third one twice) and checks that
// they agree: the value of the first insertion stays, every key is found, keys never added
// are not, and the entries come back in the order they were first added.
template <typename Index>
void checkAgainstMap(Index& index, const std::vector<std::string>& keys, size_t count)
{
    std::map<std::string, int> oracle;
    std::vector<std::string_view> order;
    for (size_t i = 0; i < count; ++i) {
        for (int pass = 0; pass < (i % 3 == 0 ? 2 : 1); ++pass) {
            const int value = static_cast<int>(i) * 10 + pass;
            auto [entry, added] = index.try_emplace(keys[i], value);
            const bool oracleAdded = oracle.emplace(keys[i], value).second;
            ASSERT_EQ(added, oracleAdded) << keys[i];
            ASSERT_EQ(entry->key, keys[i]);
            ASSERT_EQ(entry->value, oracle[keys[i]]);
            if (added) order.push_back(keys[i]);
        }
    }
    ASSERT_EQ(index.size(), oracle.size());
    for (size_t i = 0; i < count; ++i) {
        const auto* entry = index.find(keys[i]);
        ASSERT_NE(entry, nullptr) << keys[i];
        EXPECT_EQ(entry->value, oracle[keys[i]]);
    }
    for (size_t i = count; i < keys.size(); ++i) {
        EXPECT_FALSE(index.contains(keys[i])) << keys[i];
    }
    EXPECT_FALSE(index.contains("")) ;
    std::vector<std::string_view> seen;
    for (const auto& entry : index) seen.push_back(entry.key);
    EXPECT_EQ(seen, order);
}

}  // namespace

TEST(HostKeyIndex, AgreesWithAMapAcrossItsGrowth)
{
    const std::vector<std::string> keys = makeKeys(3000);
    for (size_t count : {0u, 1u, 7u, 8u, 9u, 16u, 17u, 100u, 1023u, 1024u, 1025u, 2999u}) {
        HostKeyIndex<int> grown;
        checkAgainstMap(grown, keys, count);
        HostKeyIndex<int> reserved;
        reserved.reserve(count);
        const size_t capacity = reserved.capacity();
        checkAgainstMap(reserved, keys, count);
        EXPECT_EQ(reserved.capacity(), capacity) << "grew although reserved, count " << count;
    }
}

TEST(HostKeyIndex, CollidingHashesAreToldApartByTheKey)
{
    const std::vector<std::string> keys = makeKeys(300);
    HostKeyIndex<int, SameHash> sameHash;
    checkAgainstMap(sameHash, keys, 200);
    HostKeyIndex<int, SameTagHash> sameTag;
    checkAgainstMap(sameTag, keys, 200);
    HostKeyIndex<int, SameSlotHash> sameSlot;
    checkAgainstMap(sameSlot, keys, 200);
}

TEST(HostKeyIndex, ClearEmptiesButKeepsRoomForTheNextFill)
{
    const std::vector<std::string> keys = makeKeys(600);
    HostKeyIndex<int> index;
    checkAgainstMap(index, keys, 500);
    const size_t capacity = index.capacity();
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_FALSE(index.contains(keys[0]));
    EXPECT_EQ(index.begin(), index.end());
    EXPECT_EQ(index.capacity(), capacity);
    checkAgainstMap(index, keys, 500);
}

TEST(HostKeyIndex, SetOfKeysAndTheEmptyKey)
{
    HostKeyIndex<> keys;
    EXPECT_EQ(keys.find("a"), nullptr);
    EXPECT_TRUE(keys.try_emplace("").second);
    EXPECT_FALSE(keys.try_emplace(std::string_view()).second);
    EXPECT_TRUE(keys.try_emplace("a").second);
    EXPECT_TRUE(keys.try_emplace("A").second);
    EXPECT_TRUE(keys.contains(""));
    EXPECT_TRUE(keys.contains("a"));
    EXPECT_FALSE(keys.contains("b"));
    EXPECT_EQ(keys.size(), 3u);
}

// A key added or looked up with its hash given is the same key as without.
TEST(HostKeyIndex, KnownHashesFindTheSameEntries)
{
    const std::vector<std::string> keys = makeKeys(200);
    HostKeyIndex<int> index;
    for (size_t i = 0; i < keys.size(); ++i) {
        const uint64_t hash = HostKeyIndex<int>::hashOf(keys[i]);
        index.prefetch(hash);
        if (i % 2 == 0) {
            ASSERT_TRUE(index.try_emplace_hashed(hash, keys[i], static_cast<int>(i)).second);
        } else {
            ASSERT_TRUE(index.try_emplace(keys[i], static_cast<int>(i)).second);
        }
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        const uint64_t hash = HostKeyIndex<int>::hashOf(keys[i]);
        const auto* byKey = index.find(keys[i]);
        ASSERT_NE(byKey, nullptr);
        EXPECT_EQ(index.find_hashed(hash, keys[i]), byKey);
        EXPECT_EQ(byKey->value, static_cast<int>(i));
        EXPECT_FALSE(index.try_emplace_hashed(hash, keys[i], -1).second);
    }
}
