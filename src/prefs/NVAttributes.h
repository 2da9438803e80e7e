// An ordered set of name/value attributes with a per-name user-override flag. The
// attribute set of XML elements and the base of settings classes that are read from XML.
// The whole set lives in one wiped buffer: a name-ordered index of slots, then the
// characters of every name and value back to back. An element has a handful of
// attributes, so adding one is a short shift of the index plus an append, a lookup is a
// binary search, and a copy is one allocation and two block copies. Values are treated
// as sensitive: one that is overwritten is zeroed in place, and the buffer is zeroed
// whenever it is released (clear, growth, destruction).
// Not synchronised: owners lock it where it is shared.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "common/WipingAllocator.h"

class NVAttributes
{
public:
    // One attribute as the set holds it. The views point into the set and are valid
    // until it next changes.
    struct Entry
    {
        std::string_view name;
        std::string_view value;
        bool userOverride;
    };

    // Every attribute in name order, as Entry values.
    class Entries
    {
    public:
        class iterator
        {
        public:
            iterator(const NVAttributes* set, size_t at) : m_set(set), m_at(at) {}
            Entry operator*() const { return m_set->entryAt(m_at); }
            iterator& operator++()
            {
                ++m_at;
                return *this;
            }
            bool operator==(const iterator& other) const { return m_at == other.m_at; }
            bool operator!=(const iterator& other) const { return m_at != other.m_at; }

        private:
            const NVAttributes* m_set;
            size_t m_at;
        };

        explicit Entries(const NVAttributes* set) : m_set(set) {}
        iterator begin() const { return iterator(m_set, 0); }
        iterator end() const { return iterator(m_set, m_set->m_count); }
        size_t size() const { return m_set->m_count; }

    private:
        const NVAttributes* m_set;
    };

    NVAttributes() = default;
    NVAttributes(const NVAttributes& other);
    NVAttributes(NVAttributes&& other) noexcept;
    NVAttributes& operator=(const NVAttributes& other);
    NVAttributes& operator=(NVAttributes&& other) noexcept;
    ~NVAttributes();

    void addNVPair(const std::string& name, const std::string& value);
    // The flag recorded when a name is first added stays until clear().
    void addNVPair(const std::string& name, const std::string& value, bool userOverride);

    std::string getAttributeValue(const std::string& name) const;
    bool hasAttribute(const std::string& name) const;
    bool userOverrideAllowed(const std::string& name) const;
    // Appends every name, in name order, behind what the list already holds.
    std::list<std::string>& getAttributeList(std::list<std::string>& names) const;
    // Every attribute in name order, for readers that want names and values together.
    Entries getEntries() const { return Entries(this); }
    size_t numAttributes() const;
    void clear();

    bool operator==(const NVAttributes& other) const;
    bool operator!=(const NVAttributes& other) const;

private:
    // Where one attribute's name and value lie in the character area.
    struct Slot
    {
        size_t nameAt;
        size_t nameLength;
        size_t valueAt;
        size_t valueLength;
        bool userOverride;
    };
    using Block = std::vector<Slot, WipingAllocator<Slot>>;

    Entry entryAt(size_t index) const;
    std::string_view nameAt(size_t index) const;
    // The index of the first slot whose name is not below name.
    size_t lowerBound(std::string_view name) const;
    // The index of name, or m_count when it is absent.
    size_t find(std::string_view name) const;
    Slot* slots() { return m_block.data(); }
    const Slot* slots() const { return m_block.data(); }
    char* text() { return reinterpret_cast<char*>(m_block.data() + m_slotCapacity); }
    const char* text() const { return reinterpret_cast<const char*>(m_block.data() + m_slotCapacity); }
    size_t textCapacity() const { return (m_block.size() - m_slotCapacity) * sizeof(Slot); }
    // Makes room for that many more slots and characters, moving into a larger block.
    void reserve(size_t moreSlots, size_t moreText);
    // Removes the characters of slot index's value from the character area.
    void dropValueText(size_t index);
    // Appends the bytes to the character area (room was made before) and returns where.
    size_t appendText(const char* bytes, size_t length);

    // [0, m_slotCapacity): the slots, m_count of them in use, in name order; the rest
    // holds the characters (m_textSize of them in use).
    Block m_block;
    size_t m_slotCapacity = 0;
    size_t m_count = 0;
    size_t m_textSize = 0;
};
