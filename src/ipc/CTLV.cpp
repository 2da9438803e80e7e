// Attribute list: storage, parse, serialise and lookups. See CTLV.h.
#include "ipc/CTLV.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/CAppLog.h"

namespace {
// High byte first: the bytes 0x80 0x05 give 0x8005. The caller must have made sure that two bytes
// are there.
unsigned short tlvReadBE16(const unsigned char* p)
{
    return static_cast<unsigned short>((p[0] << 8) | p[1]);
}
void tlvWriteBE16(unsigned char* p, unsigned short v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v & 0xFF);
}
// Offsets in the wire buffer are 32-bit; so is every serialised size.
constexpr uint64_t TLV_MAX_WIRE = UINT32_MAX;
}  // namespace

CTLV::~CTLV()
{
    Clear();
}

// Ends the life of everything handed out from the list: pointers read in place and objects from
// GetSingleTLV are invalid afterwards.
void CTLV::Clear()
{
    // The buffer keeps its capacity for the next content; the old values go now.
    if (!m_wire.empty()) secureWipe(m_wire.data(), m_wire.size());
    // Has to follow the wipe: once the vector is cleared its size is 0, and the wipe would cover
    // nothing.
    m_wire.clear();
    m_entries.clear();
    m_byType.clear();
    m_byTypeBuilt = false;
    m_singles.clear();  // each attribute object wipes its value
}

// Both kinds of attribute are written here. Memory is obtained before anything is recorded, so a
// failure leaves the list's content as it was. Type 5 with three value bytes in an empty list
// becomes 00 05 00 03 and the value, with an entry at offset 0; the next attribute starts at 7.
// The type must already be within MAX_TYPE, and data may be null only when there are no value
// bytes.
long CTLV::append(unsigned short type, bool isInline, unsigned short lengthOrValue,
                  const unsigned char* data)
{
    const size_t at = m_wire.size();
    const size_t valueLength = isInline ? 0 : lengthOrValue;
    // Keeps each offset within the 32 bits of Entry::at, and the total within the unsigned int
    // that GetTLV reports.
    if (at + CSingleTLV::HEADER_SIZE + valueLength > TLV_MAX_WIRE) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    try {
        // Doubling (16, 32, 64 and so on) keeps appends cheap on average; reserving one more entry
        // each time could reallocate on every call.
        if (m_entries.size() == m_entries.capacity())
            m_entries.reserve(std::max<size_t>(16, m_entries.capacity() * 2));
        m_wire.resize(at + CSingleTLV::HEADER_SIZE + valueLength);
    } catch (const std::bad_alloc&) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    // Taken after the resize, which may have moved the buffer.
    unsigned char* p = m_wire.data() + at;
    tlvWriteBE16(p, isInline ? static_cast<unsigned short>(type | CSingleTLV::INLINE_FLAG) : type);
    tlvWriteBE16(p + 2, lengthOrValue);
    if (valueLength > 0) std::memcpy(p + CSingleTLV::HEADER_SIZE, data, valueLength);
    // The word is read back from the bytes just written, so the entry carries the same inline flag
    // as the wire.
    m_entries.push_back(Entry{static_cast<uint32_t>(at), static_cast<uint16_t>(p[0] << 8 | p[1]),
                              lengthOrValue});  // reserved above
    // The sorted positions no longer cover the list; the next lookup by type rebuilds them.
    m_byTypeBuilt = false;
    return 0;
}

// Copies the attribute's bytes into the wire buffer and also keeps the object. It calls append
// directly and not the virtual AddAttribute, so a subclass's override does not see this value.
// Ownership passes only when 0 is returned.
long CTLV::AddSingleTLV(CSingleTLV* attribute)
{
    if (!attribute) return TLV_ERROR_BAD_PARAMETER;
    unsigned short type = 0;
    attribute->GetType(type);
    long rc;
    if (attribute->IsBasicValue()) {
        unsigned short value = 0;
        rc = attribute->GetAttribute(type, value);
        if (rc == 0) rc = append(type, true, value, nullptr);
    } else {
        unsigned short length = 0;
        const unsigned char* value = nullptr;
        rc = attribute->GetAttribute(type, length, &value);
        if (rc == 0) rc = append(type, false, length, value);
    }
    if (rc != 0) return rc;  // refused: still the caller's
    // Kept, so GetSingleTLV hands this very object back.
    try {
        // The other adders do not grow m_singles, so it may lag behind. After two plain appends
        // this call takes it from 0 to 3: slots 0 and 1 stay null for GetSingleTLV to fill, and
        // the last slot belongs to the new attribute.
        m_singles.resize(m_entries.size());
    } catch (const std::bad_alloc&) {
        // Cannot hand it back later: undo the append.
        secureWipe(m_wire.data() + m_entries.back().at, m_wire.size() - m_entries.back().at);
        // Shrinking leaves the bytes in the spare capacity, hence the wipe first. The entry goes
        // last because it supplies the offset.
        m_wire.resize(m_entries.back().at);
        m_entries.pop_back();
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    // Nothing can fail after this point, so the object never has two owners.
    m_singles.back().reset(attribute);
    return 0;
}

long CTLV::AddAttribute(unsigned short type, unsigned short length, const unsigned char* data)
{
    // A null pointer is accepted for an empty value, since append then copies nothing.
    if (length > 0 && !data) return TLV_ERROR_INVALID_BUFFER;
    // A type with bit 15 set cannot be told apart from the inline marker on the wire.
    if (type > CSingleTLV::MAX_TYPE) return TLV_ERROR_INVALID_TYPE;
    return append(type, false, length, data);
}

long CTLV::AddAttribute(unsigned short type, unsigned short value)
{
    if (type > CSingleTLV::MAX_TYPE) return TLV_ERROR_INVALID_TYPE;
    // The value takes the place of the length in the header, so the attribute occupies just the
    // header and no value bytes.
    return append(type, true, value, nullptr);
}

long CTLV::SetTLV(const unsigned char* data, unsigned int length)
{
    if (!data) return TLV_ERROR_INVALID_BUFFER;
    Clear();
    // First pass: the body must be whole attributes, and gives their number.
    size_t count = 0;
    unsigned int offset = 0;
    while (offset < length) {
        // Written as a subtraction because offset is below length here and cannot wrap, whereas
        // offset plus the header size could. One to three leftover bytes are refused.
        if (length - offset < CSingleTLV::HEADER_SIZE) return TLV_ERROR_INVALID_BUFFER;
        const unsigned short word = tlvReadBE16(data + offset);
        const unsigned short second = tlvReadBE16(data + offset + 2);
        offset += CSingleTLV::HEADER_SIZE;
        // An inline attribute ends with its header. For the body 00 01 00 02 AA BB 80 03 00 07 the
        // offset goes 0, 4, 6, 10 and the count is 2.
        if (!(word & CSingleTLV::INLINE_FLAG)) {
            if (length - offset < second) return TLV_ERROR_INVALID_BUFFER;
            offset += second;
        }
        ++count;
    }
    try {
        // With the room for all entries reserved, the second pass cannot throw halfway through.
        m_entries.reserve(count);
        m_wire.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        Clear();
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    // Second pass: the index.
    offset = 0;
    // Needs no bounds checks, because the first pass walked the same bytes. Both loops must step
    // by the same rule, so change them together.
    while (offset < length) {
        const unsigned short word = tlvReadBE16(data + offset);
        const unsigned short second = tlvReadBE16(data + offset + 2);
        m_entries.push_back(Entry{offset, word, second});
        offset += CSingleTLV::HEADER_SIZE + ((word & CSingleTLV::INLINE_FLAG) ? 0u : second);
    }
    return 0;
}

long CTLV::SetTLV(const CTLV& other)
{
    // Without this the Clear below would destroy the source before it is read.
    if (&other == this) return 0;
    Clear();
    const unsigned int count = other.GetAttributeCount();
    for (unsigned int i = 0; i < count; ++i) {
        unsigned short type = 0;
        long rc;
        if (other.IsBasicValue(i)) {
            unsigned short value = 0;
            rc = other.GetAttribute(i, type, value);
            if (rc == 0) rc = AddAttribute(type, value);
        } else {
            unsigned short length = 0;
            const unsigned char* value = nullptr;
            rc = other.GetAttribute(i, type, length, &value);
            if (rc == 0) rc = AddAttribute(type, length, value);
        }
        if (rc != 0) {
            // Drops the attributes copied so far, so a caller never sees half a list.
            Clear();
            return rc;
        }
    }
    return 0;
}

long CTLV::GetTLV(unsigned char* out, unsigned int& length) const
{
    if (!out && length != 0) {
        CAPPLOG_DEBUG('E', "NULL buffer passed with non-zero buffer length");
        return TLV_ERROR_BAD_PARAMETER;
    }
    // An empty list answers a size request with 0 and length 0, not with
    // TLV_ERROR_INSUFFICIENT_BUFFER.
    if (m_entries.empty()) {
        length = 0;
        return 0;
    }
    const unsigned int total = static_cast<unsigned int>(m_wire.size());  // bounded by append
    // The first half of the usual two calls: length 0 brings back the needed size, and the second
    // call passes a buffer of that size.
    if (length < total) {
        length = total;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(out, m_wire.data(), total);
    length = total;
    return 0;
}

// This and the next two must use readStored. readSlot would call the virtual getter again when
// m_valuesThroughSlots is set, and an override that relies on this body would never return.
long CTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                        unsigned char* buffer) const
{
    return readStored(index, type, length, buffer);
}

long CTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& value) const
{
    return readStored(index, type, value);
}

long CTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                        const unsigned char** value) const
{
    return readStored(index, type, length, value);
}

long CTLV::GetSingleTLV(unsigned int index, const CSingleTLV** attribute) const
{
    if (!attribute) return TLV_ERROR_BAD_PARAMETER;
    if (index >= m_entries.size()) return TLV_ERROR_NO_MORE_DATA;
    try {
        // Growing the vector moves the smart pointers but not the objects, so attributes handed
        // out earlier stay valid.
        if (m_singles.size() < m_entries.size()) m_singles.resize(m_entries.size());
    } catch (const std::bad_alloc&) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    std::unique_ptr<CSingleTLV>& made = m_singles[index];
    if (!made) {
        std::unique_ptr<CSingleTLV> a(new (std::nothrow) CSingleTLV);
        if (!a) return TLV_ERROR_MEMALLOC_FAILED;
        const Entry& e = m_entries[index];
        // For an inline attribute the second word is the value, not a length: a value of 500 still
        // spans only the header, while a length of 500 adds 500 bytes.
        unsigned int size = CSingleTLV::HEADER_SIZE + (e.isInline() ? 0u : e.lengthOrValue);
        long rc = a->SetBuffer(m_wire.data() + e.at, size);
        if (rc != 0) return rc;
        // Stored only after SetBuffer succeeded, so a failed attempt leaves the slot null and a
        // later call tries again.
        made = std::move(a);
    }
    *attribute = made.get();
    return 0;
}

long CTLV::GetSingleTLVByType(unsigned int type, const CSingleTLV** attribute) const
{
    if (!attribute) return TLV_ERROR_BAD_PARAMETER;
    unsigned int index = 0;
    // Absence is reported as TLV_ERROR_NO_MORE_DATA here, but as TLV_ERROR_NO_ATTRIBUTE by
    // GetInfoByType.
    if (!findOccurrence(type, 0, index)) return TLV_ERROR_NO_MORE_DATA;
    return GetSingleTLV(index, attribute);
}

// Each key holds the type above the position, so sorting groups the types and keeps list order
// within each. For the types 4, 5, 4 the sorted pairs are (4,0), (4,2), (5,1), and type 4 has
// first 0 and count 2.
void CTLV::typeRun(unsigned short type, size_t& first, size_t& count) const
{
    if (!m_byTypeBuilt) {
        // The remembered run refers to the old index. It is forgotten before the reserve, so it is
        // gone even if that throws.
        m_runType = UINT32_MAX;
        m_byType.clear();
        m_byType.reserve(m_entries.size());  // may throw: the callers then walk the list
        for (size_t i = 0; i < m_entries.size(); ++i)
            m_byType.push_back(static_cast<uint64_t>(m_entries[i].type()) << 32 | i);
        // Lists of one type, or written type by type, are in order already.
        if (!std::is_sorted(m_byType.begin(), m_byType.end())) std::sort(m_byType.begin(), m_byType.end());
        // Set last, so an exception above leaves the index marked as stale.
        m_byTypeBuilt = true;
    }
    if (m_runType != type) {
        // The two searches look for the smallest possible key of this type and of the next one;
        // the distance between them is the count, 0 for an absent type.
        const auto begin = std::lower_bound(m_byType.begin(), m_byType.end(), static_cast<uint64_t>(type) << 32);
        const auto end = std::lower_bound(begin, m_byType.end(), static_cast<uint64_t>(type + 1) << 32);
        m_runType = type;
        m_runFirst = static_cast<size_t>(begin - m_byType.begin());
        m_runCount = static_cast<size_t>(end - begin);
    }
    first = m_runFirst;
    count = m_runCount;
}

bool CTLV::findOccurrence(unsigned int type, unsigned int occurrence, unsigned int& index) const
{
    // Narrowing to 16 bits would otherwise make 0x10004 find type 4.
    if (type > 0xFFFF) return false;
    size_t first = 0, count = 0;
    try {
        typeRun(static_cast<unsigned short>(type), first, count);
    } catch (const std::bad_alloc&) {
        // No index: a walk finds it all the same.
        unsigned int seen = 0;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            // The counter moves only when the type matches, because && skips its right side
            // otherwise.
            if (m_entries[i].type() == type && seen++ == occurrence) {
                index = static_cast<unsigned int>(i);
                return true;
            }
        }
        return false;
    }
    // Also covers an absent type, whose count is 0.
    if (occurrence >= count) return false;
    // The low half of the key is the position in the list.
    index = static_cast<unsigned int>(m_byType[first + occurrence] & 0xFFFFFFFFu);
    return true;
}

unsigned int CTLV::GetTypeCount(unsigned int type) const
{
    if (type > 0xFFFF) return 0;
    try {
        size_t first = 0, count = 0;
        typeRun(static_cast<unsigned short>(type), first, count);
        return static_cast<unsigned int>(count);
    } catch (const std::bad_alloc&) {
        // Without memory for the index, counting over the entries gives the same answer.
        return static_cast<unsigned int>(
            std::count_if(m_entries.begin(), m_entries.end(), [type](const Entry& e) { return e.type() == type; }));
    }
}

long CTLV::GetInfoByType(unsigned int type, unsigned char* buffer, unsigned int& length,
                         unsigned int occurrence) const
{
    unsigned int index = 0;
    if (!findOccurrence(type, occurrence, index)) return TLV_ERROR_NO_ATTRIBUTE;
    // A value is at most 65535 bytes, so a larger capacity is as good as 65535.
    unsigned short len16 = static_cast<unsigned short>(std::min(length, 0xFFFFu));
    unsigned short t = 0;
    long rc = readSlot(index, t, len16, buffer);
    // Copied back on failure too: with TLV_ERROR_INSUFFICIENT_BUFFER the stored reader has put the
    // needed size there.
    length = len16;
    return rc;
}

// Without overridden getters the pointer leads into the list's own buffer, so it is good only
// until the next change, and an empty value gives null.
long CTLV::GetInfoByType(unsigned int type, const unsigned char*& value, unsigned int& length,
                         unsigned int occurrence) const
{
    unsigned int index = 0;
    if (!findOccurrence(type, occurrence, index)) return TLV_ERROR_NO_ATTRIBUTE;
    unsigned short len16 = static_cast<unsigned short>(std::min(length, 0xFFFFu));
    unsigned short t = 0;
    long rc = readSlot(index, t, len16, &value);
    length = len16;
    return rc;
}

long CTLV::GetInfoByType(unsigned int type, unsigned short& value, unsigned int occurrence) const
{
    unsigned int index = 0;
    if (!findOccurrence(type, occurrence, index)) return TLV_ERROR_NO_ATTRIBUTE;
    unsigned short t = 0;
    // A length-prefixed attribute is not converted: the stored reader answers
    // TLV_ERROR_NOT_TV_FIELD and leaves the value alone.
    return readSlot(index, t, value);
}

bool CTLV::HasAttribute(unsigned int type) const
{
    unsigned int index = 0;
    if (!findOccurrence(type, 0, index)) return false;
    unsigned short t = 0, length = 0;
    // A probe with no room: an empty value gives 0, a longer one TLV_ERROR_INSUFFICIENT_BUFFER,
    // and both mean present. An inline attribute gives TLV_ERROR_NOT_TLV_FIELD and so counts as
    // false.
    long rc = readSlot(index, t, length, static_cast<unsigned char*>(nullptr));
    return rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER;
}
