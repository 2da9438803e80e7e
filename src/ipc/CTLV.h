// Ordered attribute list (the body of an IPC message, a certificate-information record or
// a code-sign block) with its serialiser, its all-or-nothing parser and lookups by position,
// by type and by occurrence. Values are not interpreted here; CIPCTLV overrides the virtual
// getters and adders (slots 2-6) to protect values, and every lookup by type goes through
// them. The list is its wire form in one buffer (wiped before it is freed) with a flat
// index of the attributes beside it: a parse copies the body once and records one entry
// per attribute, with no allocation per attribute. Lookups by type use a second index,
// the positions sorted by type, made on the first such lookup after a change. Appends are
// amortised O(1) and reading every attribute costs time linear in the body.
// A list is built by appending or by parsing a whole body, never edited in place.
// Owned by one thread at a time (the lazy indexes are built by const readers).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/WipingAllocator.h"
#include "ipc/CSingleTLV.h"
#include "ipc/TlvStatus.h"

class CTLV
{
public:
    CTLV() = default;
    virtual ~CTLV();
    CTLV(const CTLV&) = delete;
    CTLV& operator=(const CTLV&) = delete;

    // Slots 2-4: read the attribute at index (copy, inline, in place).
    virtual long GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                              unsigned char* buffer) const;
    virtual long GetAttribute(unsigned int index, unsigned short& type,
                              unsigned short& value) const;
    virtual long GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                              const unsigned char** value) const;
    // Slots 5-6: append a length-prefixed or an inline attribute.
    virtual long AddAttribute(unsigned short type, unsigned short length, const unsigned char* data);
    virtual long AddAttribute(unsigned short type, unsigned short value);

    void Clear();
    // Replaces the list by the attributes of a body; on failure the list is empty.
    long SetTLV(const unsigned char* data, unsigned int length);
    // Replaces the list by a copy of other, read through other's slots 3 and 4 and written
    // through this list's slots 6 and 5.
    long SetTLV(const CTLV& other);
    // Serialises the list; a null out with length 0 asks for the size.
    long GetTLV(unsigned char* out, unsigned int& length) const;

    // Appends an attribute; the list owns it once this succeeds and the caller must not
    // change it afterwards.
    long AddSingleTLV(CSingleTLV* attribute);

    // GetSingleTLV hands out an attribute object made from the list's bytes on first use
    // (or the one AddSingleTLV adopted); it lives as long as the list's current content.
    long GetType(unsigned int index, unsigned short& type) const
    {
        if (index >= m_entries.size()) return TLV_ERROR_NO_MORE_DATA;
        type = m_entries[index].type();
        return 0;
    }
    bool IsBasicValue(unsigned int index) const { return index < m_entries.size() && m_entries[index].isInline(); }
    long GetSingleTLV(unsigned int index, const CSingleTLV** attribute) const;
    long GetSingleTLVByType(unsigned int type, const CSingleTLV** attribute) const;

    // The occurrence-th attribute of a type (0 = first), through slots 2, 4 and 3.
    long GetInfoByType(unsigned int type, unsigned char* buffer, unsigned int& length,
                       unsigned int occurrence) const;
    long GetInfoByType(unsigned int type, const unsigned char*& value, unsigned int& length,
                       unsigned int occurrence) const;
    long GetInfoByType(unsigned int type, unsigned short& value, unsigned int occurrence) const;

    // True when the first attribute of type is length-prefixed.
    bool HasAttribute(unsigned int type) const;
    unsigned int GetAttributeCount() const { return static_cast<unsigned int>(m_entries.size()); }
    // Number of attributes of a type: the bound for readers that loop by occurrence.
    unsigned int GetTypeCount(unsigned int type) const;

    long NextTLV(unsigned int& index) const { return advance(index); }
    long NextTLV(unsigned int& index, unsigned short& type) const
    {
        long rc = advance(index);
        if (rc == 0) type = m_entries[index].type();
        return rc;
    }
    // Read the attribute at index, then advance; 0 while another follows, NO_MORE_DATA after
    // the last one (its value still delivered). A failed read leaves index unchanged.
    // Defined here, with the readers they use: they run once per attribute, and a call into
    // the shared library per attribute would cost more than the read itself.
    long GetNextAttribute(unsigned int& index, unsigned short& type, unsigned short& value) const
    {
        long rc = readSlot(index, type, value);
        return rc != 0 ? rc : advance(index);
    }
    long GetNextAttribute(unsigned int& index, unsigned short& type, unsigned short& length,
                          unsigned char* buffer) const
    {
        long rc = readSlot(index, type, length, buffer);
        return rc != 0 ? rc : advance(index);
    }
    long GetNextAttribute(unsigned int& index, unsigned short& type, unsigned short& length,
                          const unsigned char** value) const
    {
        long rc = readSlot(index, type, length, value);
        return rc != 0 ? rc : advance(index);
    }
    long GetNextAttribute(unsigned int& index, unsigned short& type, bool& isBasicValue,
                          unsigned short& value, unsigned short& length,
                          unsigned char* buffer) const
    {
        if (index >= m_entries.size()) return TLV_ERROR_NO_MORE_DATA;
        isBasicValue = m_entries[index].isInline();
        long rc = isBasicValue ? readSlot(index, type, value) : readSlot(index, type, length, buffer);
        return rc != 0 ? rc : advance(index);
    }

protected:
    // A subclass whose slots 2-4 change values on the way out (protected values) sets this;
    // otherwise the readers here take the stored values directly, without the virtual calls.
    void setValuesThroughSlots(bool through) { m_valuesThroughSlots = through; }
    // Index of the occurrence-th attribute of type, or false.
    bool findOccurrence(unsigned int type, unsigned int occurrence, unsigned int& index) const;
    // Serialised size of the list.
    uint64_t wireSize() const { return m_wire.size(); }

private:
    // One attribute in 8 bytes: where its 4-byte header starts in m_wire, and its two
    // header words as numbers.
    struct Entry
    {
        uint32_t at;
        uint16_t word;           // the type, with the inline flag in bit 15
        uint16_t lengthOrValue;  // the value itself when inline
        unsigned short type() const { return static_cast<unsigned short>(word & CSingleTLV::MAX_TYPE); }
        bool isInline() const { return (word & CSingleTLV::INLINE_FLAG) != 0; }
    };
    using WireBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

    // Appends one attribute's wire form and its entry.
    long append(unsigned short type, bool isInline, unsigned short lengthOrValue,
                const unsigned char* data);
    long advance(unsigned int& index) const
    {
        ++index;
        return index < m_entries.size() ? 0 : TLV_ERROR_NO_MORE_DATA;
    }
    // Slots 2-4, called virtually only when a subclass asked for it; else the stored value,
    // read inline.
    long readSlot(unsigned int index, unsigned short& type, unsigned short& length, unsigned char* buffer) const
    {
        return m_valuesThroughSlots ? GetAttribute(index, type, length, buffer)
                                    : readStored(index, type, length, buffer);
    }
    long readSlot(unsigned int index, unsigned short& type, unsigned short& value) const
    {
        return m_valuesThroughSlots ? GetAttribute(index, type, value) : readStored(index, type, value);
    }
    long readSlot(unsigned int index, unsigned short& type, unsigned short& length, const unsigned char** value) const
    {
        return m_valuesThroughSlots ? GetAttribute(index, type, length, value) : readStored(index, type, length, value);
    }
    // The stored attribute at index: copied out, inline, in place (the bodies of slots 2-4).
    long readStored(unsigned int index, unsigned short& type, unsigned short& length, unsigned char* buffer) const
    {
        if (index >= m_entries.size()) return TLV_ERROR_NO_MORE_DATA;
        const Entry& e = m_entries[index];
        if (e.isInline()) return TLV_ERROR_NOT_TLV_FIELD;
        type = e.type();
        if (length < e.lengthOrValue) {
            length = e.lengthOrValue;
            return TLV_ERROR_INSUFFICIENT_BUFFER;
        }
        if (e.lengthOrValue > 0) {
            if (!buffer) return TLV_ERROR_BAD_PARAMETER;
            std::memcpy(buffer, m_wire.data() + e.at + CSingleTLV::HEADER_SIZE, e.lengthOrValue);
        }
        length = e.lengthOrValue;
        return 0;
    }
    long readStored(unsigned int index, unsigned short& type, unsigned short& value) const
    {
        if (index >= m_entries.size()) return TLV_ERROR_NO_MORE_DATA;
        const Entry& e = m_entries[index];
        if (!e.isInline()) return TLV_ERROR_NOT_TV_FIELD;
        type = e.type();
        value = e.lengthOrValue;
        return 0;
    }
    long readStored(unsigned int index, unsigned short& type, unsigned short& length, const unsigned char** value) const
    {
        if (index >= m_entries.size()) return TLV_ERROR_NO_MORE_DATA;
        const Entry& e = m_entries[index];
        if (e.isInline()) return TLV_ERROR_NOT_TLV_FIELD;
        if (!value) return TLV_ERROR_BAD_PARAMETER;
        type = e.type();
        length = e.lengthOrValue;
        // An empty value has no bytes to point at.
        *value = e.lengthOrValue > 0 ? m_wire.data() + e.at + CSingleTLV::HEADER_SIZE : nullptr;
        return 0;
    }
    // First position in m_byType of type; builds the index when it is stale.
    // The run of type in m_byType: its first position and its length. Builds the index when
    // it is stale; the last run found is kept, so a loop by occurrence over one type costs
    // one search.
    void typeRun(unsigned short type, size_t& first, size_t& count) const;

    WireBytes m_wire;
    std::vector<Entry> m_entries;
    // (type << 32 | position) of every attribute, sorted; stale after a change.
    mutable std::vector<uint64_t> m_byType;
    mutable bool m_byTypeBuilt = false;
    // The last run typeRun found (type above 0xFFFF: none).
    mutable uint32_t m_runType = UINT32_MAX;
    mutable size_t m_runFirst = 0;
    mutable size_t m_runCount = 0;
    // Attribute objects handed out by GetSingleTLV, by position (null: not made yet).
    mutable std::vector<std::unique_ptr<CSingleTLV>> m_singles;
    bool m_valuesThroughSlots = false;
};
