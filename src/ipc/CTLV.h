// Ordered attribute list (the body of an IPC message, a certificate-information record or
// a code-sign block) with its serialiser, its all-or-nothing parser and lookups by position,
// by type and by occurrence. Values are not interpreted here; CIPCTLV overrides the virtual
// getters and adders (slots 2-6) to protect values, and every lookup by type goes through
// them. Appends are O(1), positions are indexed and each type keeps the positions of its
// occurrences, so reading every attribute of a message costs time linear in its size.
// A list is built by appending or by parsing a whole body, never edited in place.
// Owned by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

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

    long GetType(unsigned int index, unsigned short& type) const;
    bool IsBasicValue(unsigned int index) const;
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
    unsigned int GetAttributeCount() const { return static_cast<unsigned int>(m_items.size()); }
    // Number of attributes of a type: the bound for readers that loop by occurrence.
    unsigned int GetTypeCount(unsigned int type) const;

    long NextTLV(unsigned int& index) const;
    long NextTLV(unsigned int& index, unsigned short& type) const;
    // Read the attribute at index, then advance; 0 while another follows, NO_MORE_DATA after
    // the last one (its value still delivered). A failed read leaves index unchanged.
    long GetNextAttribute(unsigned int& index, unsigned short& type, unsigned short& value) const;
    long GetNextAttribute(unsigned int& index, unsigned short& type, unsigned short& length,
                          unsigned char* buffer) const;
    long GetNextAttribute(unsigned int& index, unsigned short& type, unsigned short& length,
                          const unsigned char** value) const;
    long GetNextAttribute(unsigned int& index, unsigned short& type, bool& isBasicValue,
                          unsigned short& value, unsigned short& length,
                          unsigned char* buffer) const;

protected:
    // Index of the occurrence-th attribute of type, or false.
    bool findOccurrence(unsigned int type, unsigned int occurrence, unsigned int& index) const;
    // Serialised size of the list.
    uint64_t wireSize() const { return m_wireSize; }

private:
    // Takes the attribute over when it succeeds; on failure it stays in attribute.
    long append(std::unique_ptr<CSingleTLV>& attribute);
    long advance(unsigned int& index) const;

    std::vector<std::unique_ptr<CSingleTLV>> m_items;
    std::unordered_map<unsigned short, std::vector<unsigned int>> m_byType;
    uint64_t m_wireSize = 0;
};
