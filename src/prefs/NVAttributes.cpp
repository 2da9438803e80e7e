// Name/value attribute set with user-override flags (see NVAttributes.h).
#include "prefs/NVAttributes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Room made at a set's first insert: a few attributes with short names and values.
constexpr size_t kFirstSlots = 4;
// Counted in characters. reserve rounds this up to whole slots: where a Slot takes 40 bytes, 96
// characters need three slots, and the first block has 4 + 3 = 7.
constexpr size_t kFirstText = 96;

}  // namespace

NVAttributes::NVAttributes(const NVAttributes& other)
{
    *this = other;
}

// The counts of other must drop to zero along with its block; it then remains a usable empty set.
NVAttributes::NVAttributes(NVAttributes&& other) noexcept
    : m_block(std::move(other.m_block)),
      m_slotCapacity(std::exchange(other.m_slotCapacity, 0)),
      m_count(std::exchange(other.m_count, 0)),
      m_textSize(std::exchange(other.m_textSize, 0))
{
}

NVAttributes& NVAttributes::operator=(const NVAttributes& other)
{
    // Without this test, clear would destroy the source of a self-assignment.
    if (this == &other) {
        return *this;
    }
    // The old values are zeroed before the new block is allocated; if that allocation throws, this
    // set is left empty.
    clear();
    if (other.m_count == 0) {
        return *this;
    }
    // One block just large enough: the slots, then the characters.
    m_block.resize(other.m_count + (other.m_textSize + sizeof(Slot) - 1) / sizeof(Slot));
    // Must be set before text() is used, since text() finds the characters right behind this many
    // slots.
    m_slotCapacity = other.m_count;
    m_count = other.m_count;
    m_textSize = other.m_textSize;
    std::memcpy(slots(), other.slots(), m_count * sizeof(Slot));
    if (m_textSize != 0) {
        std::memcpy(text(), other.text(), m_textSize);
    }
    return *this;
}

NVAttributes& NVAttributes::operator=(NVAttributes&& other) noexcept
{
    if (this != &other) {
        // Wipes the old values now, so the swap hands other an empty block and not this set's
        // former contents.
        clear();
        m_block.swap(other.m_block);
        m_slotCapacity = std::exchange(other.m_slotCapacity, 0);
        m_count = std::exchange(other.m_count, 0);
        m_textSize = std::exchange(other.m_textSize, 0);
    }
    return *this;
}

// The block's allocator zeroes it as it goes back to the heap, values included.
NVAttributes::~NVAttributes() = default;

void NVAttributes::addNVPair(const std::string& name, const std::string& value)
{
    addNVPair(name, value, true);
}

void NVAttributes::addNVPair(const std::string& name, const std::string& value, bool userOverride)
{
    // A value ends at its first NUL, while a name is stored at its full size.
    const size_t valueLength = strnlen(value.c_str(), value.size());
    // Attributes often arrive in name order: the end is checked first.
    size_t at = m_count;
    // If the last name sorts below the new one, at stays m_count and the search is skipped. An
    // equal last name goes through lowerBound and is found as a replacement.
    if (m_count != 0 && !(nameAt(m_count - 1) < std::string_view(name))) {
        at = lowerBound(name);
    }
    if (at < m_count && nameAt(at) == std::string_view(name)) {
        // Dropping the old value first frees its room for the new one and keeps it out of a block
        // that reserve may allocate.
        dropValueText(at);
        reserve(0, valueLength);
        // Taken only after reserve, which may have moved the slots to another block.
        Slot& slot = slots()[at];
        slot.valueAt = appendText(value.data(), valueLength);
        slot.valueLength = valueLength;
        return;
    }
    // One reservation covers name and value, because appendText does not check for room.
    reserve(1, name.size() + valueLength);
    Slot slot{};
    slot.nameAt = appendText(name.data(), name.size());
    slot.nameLength = name.size();
    slot.valueAt = appendText(value.data(), valueLength);
    slot.valueLength = valueLength;
    slot.userOverride = userOverride;
    Slot* index = slots();
    // The ranges overlap, hence memmove. With names a and c, adding b gives at = 1, and the slot
    // of c moves from 1 to 2.
    std::memmove(index + at + 1, index + at, (m_count - at) * sizeof(Slot));
    index[at] = slot;
    ++m_count;
}

// The index must be below m_count; it is not checked here.
NVAttributes::Entry NVAttributes::entryAt(size_t index) const
{
    const Slot& slot = slots()[index];
    const char* characters = text();
    return Entry{std::string_view(characters + slot.nameAt, slot.nameLength),
                 std::string_view(characters + slot.valueAt, slot.valueLength), slot.userOverride};
}

std::string_view NVAttributes::nameAt(size_t index) const
{
    const Slot& slot = slots()[index];
    return std::string_view(text() + slot.nameAt, slot.nameLength);
}

// Needs the slots in name order. Names before low are below the one sought, names from high on are
// not. For b, d, f and the name e: d moves low to 2, f moves high to 2, and the result is 2.
size_t NVAttributes::lowerBound(std::string_view name) const
{
    size_t low = 0;
    size_t high = m_count;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (nameAt(middle) < name) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

size_t NVAttributes::find(std::string_view name) const
{
    const size_t at = lowerBound(name);
    return at < m_count && nameAt(at) == name ? at : m_count;
}

void NVAttributes::reserve(size_t moreSlots, size_t moreText)
{
    const size_t slotsNeeded = m_count + moreSlots;
    const size_t textNeeded = m_textSize + moreText;
    // Both limits count, since the slots and the characters share one block and neither may run
    // into the other.
    if (slotsNeeded <= m_slotCapacity && textNeeded <= textCapacity()) {
        return;
    }
    const size_t slotCapacity = std::max({slotsNeeded, m_slotCapacity * 2, kFirstSlots});
    const size_t textRoom = std::max({textNeeded, textCapacity() * 2, kFirstText});
    Block grown(slotCapacity + (textRoom + sizeof(Slot) - 1) / sizeof(Slot));
    if (m_count != 0) {
        std::memcpy(grown.data(), slots(), m_count * sizeof(Slot));
    }
    // The slots hold offsets from the start of the character area, not pointers, so they stay
    // right after the move.
    if (m_textSize != 0) {
        std::memcpy(reinterpret_cast<char*>(grown.data() + slotCapacity), text(), m_textSize);
    }
    m_block.swap(grown);  // the old block is zeroed as it is released
    // Set only after the swap: text() combines the block with this capacity, and the two must
    // belong together.
    m_slotCapacity = slotCapacity;
}

void NVAttributes::dropValueText(size_t index)
{
    Slot* table = slots();
    const size_t at = table[index].valueAt;
    const size_t length = table[index].valueLength;
    if (length == 0) {
        return;
    }
    char* characters = text();
    // Close the gap and zero the characters that fell free at the end.
    std::memmove(characters + at, characters + at + length, m_textSize - at - length);
    m_textSize -= length;
    secureWipe(characters + m_textSize, length);
    for (size_t i = 0; i < m_count; ++i) {
        // Offsets behind the gap move down by its length. With a=X and b=Y stored as "aXbY",
        // dropping X moves b from 2 to 1 and Y from 3 to 2.
        if (table[i].nameAt > at) {
            table[i].nameAt -= length;
        }
        if (table[i].valueAt > at) {
            table[i].valueAt -= length;
        }
    }
    table[index].valueAt = 0;
    table[index].valueLength = 0;
}

size_t NVAttributes::appendText(const char* bytes, size_t length)
{
    const size_t at = m_textSize;
    if (length != 0) {
        std::memcpy(text() + at, bytes, length);
        m_textSize += length;
    }
    return at;
}

std::string NVAttributes::getAttributeValue(const std::string& name) const
{
    const size_t at = find(name);
    return at == m_count ? std::string() : std::string(entryAt(at).value);
}

bool NVAttributes::hasAttribute(const std::string& name) const
{
    return find(name) != m_count;
}

bool NVAttributes::userOverrideAllowed(const std::string& name) const
{
    const size_t at = find(name);
    return at != m_count && slots()[at].userOverride;
}

std::list<std::string>& NVAttributes::getAttributeList(std::list<std::string>& names) const
{
    for (size_t i = 0; i < m_count; ++i) {
        names.emplace_back(nameAt(i));
    }
    return names;
}

size_t NVAttributes::numAttributes() const
{
    return m_count;
}

void NVAttributes::clear()
{
    // Releasing the block zeroes it, values included.
    Block().swap(m_block);
    m_slotCapacity = 0;
    m_count = 0;
    m_textSize = 0;
}

bool NVAttributes::operator==(const NVAttributes& other) const
{
    // Both sets are in name order, so position-wise comparison is set equality.
    if (m_count != other.m_count) {
        return false;
    }
    for (size_t i = 0; i < m_count; ++i) {
        const Entry a = entryAt(i);
        const Entry b = other.entryAt(i);
        if (a.name != b.name || a.value != b.value || a.userOverride != b.userOverride) {
            return false;
        }
    }
    return true;
}

bool NVAttributes::operator!=(const NVAttributes& other) const
{
    return !(*this == other);
}
