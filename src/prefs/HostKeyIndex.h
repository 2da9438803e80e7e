// A hash index from text keys (lower-case host names and addresses) to values, for look-up
// tables that are filled once and then only read: the profile manager's tables of one load.
//
// Open addressing over one array of eight-byte slots, at most half full, each holding a
// tag of the key's hash and the position of its entry; the entries (key view, full hash,
// value) lie in insertion order in a second array. A look-up reads one or two slots next
// to each other and the entry's key only when the tags agree, so a miss rarely touches an
// entry, and a table of thousands of keys costs a handful of large blocks rather than a
// node per key. Both arrays grow geometrically. Entries are never removed one by one.
//
// Keys are views: the caller keeps their texts alive as long as the index. Entry pointers
// handed out stay valid until the next insertion. Not thread-safe; the owner's lock guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

// The value of an index that is a set of keys.
struct HostKeyPresent
{
};

template <typename Value = HostKeyPresent, typename Hash = std::hash<std::string_view>>
class HostKeyIndex
{
public:
    struct Entry
    {
        std::string_view key;
        Value value;
    };
    using const_iterator = typename std::vector<Entry>::const_iterator;

    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    // Entries the index holds before it grows.
    size_t capacity() const { return m_slots.size() / 2; }

    // Room for n entries in all, without growing on the way.
    void reserve(size_t n)
    {
        m_entries.reserve(n);
        m_hashes.reserve(n);
        if (n > capacity()) {
            rebuild(slotsFor(n));
        }
    }

    // Drops every entry; the storage stays for the next fill.
    void clear()
    {
        m_entries.clear();
        m_hashes.clear();
        std::fill(m_slots.begin(), m_slots.end(), Slot{});
    }

    // The entry of key, added with a value made of args when there was none; second
    // tells whether it was added.
    template <typename... Args>
    std::pair<Entry*, bool> try_emplace(std::string_view key, Args&&... args)
    {
        return try_emplace_hashed(hashOf(key), key, std::forward<Args>(args)...);
    }

    // The same with the key's hash (hashOf) already known.
    template <typename... Args>
    std::pair<Entry*, bool> try_emplace_hashed(uint64_t hash, std::string_view key, Args&&... args)
    {
        size_t at = m_slots.empty() ? 0 : probe(hash, key);
        if (!m_slots.empty() && m_slots[at].entry != 0) {
            return {&m_entries[m_slots[at].entry - 1], false};
        }
        if (m_entries.size() + 1 > capacity()) {
            const size_t wanted = std::max<size_t>(2 * m_entries.size(), MIN_ENTRIES);
            m_entries.reserve(wanted);
            m_hashes.reserve(wanted);
            rebuild(slotsFor(wanted));
            at = probe(hash, key);
        }
        m_entries.push_back(Entry{key, Value{std::forward<Args>(args)...}});
        m_hashes.push_back(hash);
        m_slots[at] = Slot{tagOf(hash), static_cast<uint32_t>(m_entries.size())};
        return {&m_entries.back(), true};
    }

    // The entry of key, or null.
    const Entry* find(std::string_view key) const { return find_hashed(hashOf(key), key); }
    const Entry* find_hashed(uint64_t hash, std::string_view key) const
    {
        if (m_entries.empty()) {
            return nullptr;
        }
        const size_t at = probe(hash, key);
        return m_slots[at].entry == 0 ? nullptr : &m_entries[m_slots[at].entry - 1];
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    static uint64_t hashOf(std::string_view key) { return Hash{}(key); }

    // Asks the processor to fetch the slot where a key of this hash is looked for first.
    // A pass over many keys calls it a few keys ahead, so that the slot is in the cache
    // by the time the key is looked up rather than each look-up waiting for memory.
    void prefetch(uint64_t hash) const
    {
        if (!m_slots.empty()) {
            __builtin_prefetch(&m_slots[static_cast<size_t>(hash) & (m_slots.size() - 1)]);
        }
    }

    // The entries in the order they were added.
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

private:
    struct Slot
    {
        uint32_t tag = 0;
        uint32_t entry = 0;  // position in m_entries plus one; 0 for an empty slot
    };
    static constexpr size_t MIN_ENTRIES = 8;

    static uint32_t tagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

    // A power of two at least twice n.
    static size_t slotsFor(size_t n)
    {
        size_t slots = 2 * MIN_ENTRIES;
        while (slots < 2 * n) {
            slots *= 2;
        }
        return slots;
    }

    // The slot of key, or the empty slot where it belongs. The table is never full.
    size_t probe(uint64_t hash, std::string_view key) const
    {
        const size_t mask = m_slots.size() - 1;
        const uint32_t tag = tagOf(hash);
        for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
            const Slot& slot = m_slots[at];
            if (slot.entry == 0) {
                return at;
            }
            if (slot.tag == tag && m_entries[slot.entry - 1].key == key) {
                return at;
            }
        }
    }

    // Lays the entries out again over slots slots.
    void rebuild(size_t slots)
    {
        m_slots.assign(slots, Slot{});
        const size_t mask = slots - 1;
        for (size_t i = 0; i < m_hashes.size(); ++i) {
            size_t at = static_cast<size_t>(m_hashes[i]) & mask;
            while (m_slots[at].entry != 0) {
                at = (at + 1) & mask;
            }
            m_slots[at] = Slot{tagOf(m_hashes[i]), static_cast<uint32_t>(i + 1)};
        }
    }

    std::vector<Entry> m_entries;
    std::vector<uint64_t> m_hashes;  // the full hash of each entry's key, for growing
    std::vector<Slot> m_slots;       // a power of two in size, at most half full
};
