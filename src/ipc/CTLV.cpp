// Attribute list: storage, parse, serialise and lookups. See CTLV.h.
#include "ipc/CTLV.h"

#include <algorithm>
#include <new>

#include "common/CAppLog.h"

CTLV::~CTLV()
{
    Clear();
}

void CTLV::Clear()
{
    m_items.clear();  // each attribute wipes its value
    m_byType.clear();
    m_wireSize = 0;
}

long CTLV::append(std::unique_ptr<CSingleTLV>& attribute)
{
    unsigned short type = 0;
    attribute->GetType(type);
    try {
        if (m_items.size() == m_items.capacity())
            m_items.reserve(std::max<size_t>(16, m_items.capacity() * 2));
        m_byType[type].push_back(static_cast<unsigned int>(m_items.size()));
    } catch (const std::bad_alloc&) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    m_wireSize += attribute->GetSize();
    m_items.push_back(std::move(attribute));  // capacity reserved above: cannot throw
    return 0;
}

long CTLV::AddSingleTLV(CSingleTLV* attribute)
{
    if (!attribute) return TLV_ERROR_BAD_PARAMETER;
    std::unique_ptr<CSingleTLV> adopted(attribute);
    long rc = append(adopted);
    if (rc != 0) (void)adopted.release();  // refused: still the caller's
    return rc;
}

long CTLV::AddAttribute(unsigned short type, unsigned short length, const unsigned char* data)
{
    if (length > 0 && !data) return TLV_ERROR_INVALID_BUFFER;
    std::unique_ptr<CSingleTLV> a(new (std::nothrow) CSingleTLV);
    if (!a) return TLV_ERROR_MEMALLOC_FAILED;
    long rc = a->SetAttribute(type, length, data);
    if (rc == 0) rc = append(a);
    return rc;
}

long CTLV::AddAttribute(unsigned short type, unsigned short value)
{
    std::unique_ptr<CSingleTLV> a(new (std::nothrow) CSingleTLV);
    if (!a) return TLV_ERROR_MEMALLOC_FAILED;
    long rc = a->SetAttribute(type, value);
    if (rc == 0) rc = append(a);
    return rc;
}

long CTLV::SetTLV(const unsigned char* data, unsigned int length)
{
    if (!data) return TLV_ERROR_INVALID_BUFFER;
    Clear();
    unsigned int offset = 0;
    while (offset < length) {
        std::unique_ptr<CSingleTLV> a(new (std::nothrow) CSingleTLV);
        if (!a) {
            Clear();
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        unsigned int consumed = length - offset;
        long rc = a->SetBuffer(data + offset, consumed);
        if (rc == 0) rc = append(a);
        if (rc != 0) {
            Clear();  // a body is accepted whole or not at all
            return rc;
        }
        offset += consumed;
    }
    return 0;
}

long CTLV::SetTLV(const CTLV& other)
{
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
    if (m_items.empty()) {
        length = 0;
        return 0;
    }
    if (m_wireSize > UINT32_MAX) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    const unsigned int total = static_cast<unsigned int>(m_wireSize);
    if (length < total) {
        length = total;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    unsigned int offset = 0;
    for (const auto& a : m_items) {
        unsigned int room = total - offset;
        long rc = a->GetBuffer(out + offset, room);
        if (rc != 0) return rc;
        offset += room;
    }
    length = offset;
    return 0;
}

long CTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                        unsigned char* buffer) const
{
    if (index >= m_items.size()) return TLV_ERROR_NO_MORE_DATA;
    return m_items[index]->GetAttribute(type, length, buffer);
}

long CTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& value) const
{
    if (index >= m_items.size()) return TLV_ERROR_NO_MORE_DATA;
    return m_items[index]->GetAttribute(type, value);
}

long CTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                        const unsigned char** value) const
{
    if (index >= m_items.size()) return TLV_ERROR_NO_MORE_DATA;
    return m_items[index]->GetAttribute(type, length, value);
}

long CTLV::GetType(unsigned int index, unsigned short& type) const
{
    if (index >= m_items.size()) return TLV_ERROR_NO_MORE_DATA;
    return m_items[index]->GetType(type);
}

bool CTLV::IsBasicValue(unsigned int index) const
{
    return index < m_items.size() && m_items[index]->IsBasicValue();
}

long CTLV::GetSingleTLV(unsigned int index, const CSingleTLV** attribute) const
{
    if (!attribute) return TLV_ERROR_BAD_PARAMETER;
    if (index >= m_items.size()) return TLV_ERROR_NO_MORE_DATA;
    *attribute = m_items[index].get();
    return 0;
}

long CTLV::GetSingleTLVByType(unsigned int type, const CSingleTLV** attribute) const
{
    if (!attribute) return TLV_ERROR_BAD_PARAMETER;
    unsigned int index = 0;
    if (!findOccurrence(type, 0, index)) return TLV_ERROR_NO_MORE_DATA;
    *attribute = m_items[index].get();
    return 0;
}

bool CTLV::findOccurrence(unsigned int type, unsigned int occurrence, unsigned int& index) const
{
    if (type > 0xFFFF) return false;
    auto it = m_byType.find(static_cast<unsigned short>(type));
    if (it == m_byType.end() || occurrence >= it->second.size()) return false;
    index = it->second[occurrence];
    return true;
}

unsigned int CTLV::GetTypeCount(unsigned int type) const
{
    if (type > 0xFFFF) return 0;
    auto it = m_byType.find(static_cast<unsigned short>(type));
    return it == m_byType.end() ? 0 : static_cast<unsigned int>(it->second.size());
}

long CTLV::GetInfoByType(unsigned int type, unsigned char* buffer, unsigned int& length,
                         unsigned int occurrence) const
{
    unsigned int index = 0;
    if (!findOccurrence(type, occurrence, index)) return TLV_ERROR_NO_ATTRIBUTE;
    // A value is at most 65535 bytes, so a larger capacity is as good as 65535.
    unsigned short len16 = static_cast<unsigned short>(std::min(length, 0xFFFFu));
    unsigned short t = 0;
    long rc = GetAttribute(index, t, len16, buffer);
    length = len16;
    return rc;
}

long CTLV::GetInfoByType(unsigned int type, const unsigned char*& value, unsigned int& length,
                         unsigned int occurrence) const
{
    unsigned int index = 0;
    if (!findOccurrence(type, occurrence, index)) return TLV_ERROR_NO_ATTRIBUTE;
    unsigned short len16 = static_cast<unsigned short>(std::min(length, 0xFFFFu));
    unsigned short t = 0;
    long rc = GetAttribute(index, t, len16, &value);
    length = len16;
    return rc;
}

long CTLV::GetInfoByType(unsigned int type, unsigned short& value, unsigned int occurrence) const
{
    unsigned int index = 0;
    if (!findOccurrence(type, occurrence, index)) return TLV_ERROR_NO_ATTRIBUTE;
    unsigned short t = 0;
    return GetAttribute(index, t, value);
}

bool CTLV::HasAttribute(unsigned int type) const
{
    unsigned int index = 0;
    if (!findOccurrence(type, 0, index)) return false;
    unsigned short t = 0, length = 0;
    long rc = GetAttribute(index, t, length, static_cast<unsigned char*>(nullptr));
    return rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER;
}

long CTLV::NextTLV(unsigned int& index) const
{
    return advance(index);
}

long CTLV::NextTLV(unsigned int& index, unsigned short& type) const
{
    long rc = advance(index);
    if (rc == 0) GetType(index, type);
    return rc;
}

long CTLV::advance(unsigned int& index) const
{
    ++index;
    return index < m_items.size() ? 0 : TLV_ERROR_NO_MORE_DATA;
}

long CTLV::GetNextAttribute(unsigned int& index, unsigned short& type,
                            unsigned short& value) const
{
    long rc = GetAttribute(index, type, value);
    return rc != 0 ? rc : advance(index);
}

long CTLV::GetNextAttribute(unsigned int& index, unsigned short& type, unsigned short& length,
                            unsigned char* buffer) const
{
    long rc = GetAttribute(index, type, length, buffer);
    return rc != 0 ? rc : advance(index);
}

long CTLV::GetNextAttribute(unsigned int& index, unsigned short& type, unsigned short& length,
                            const unsigned char** value) const
{
    long rc = GetAttribute(index, type, length, value);
    return rc != 0 ? rc : advance(index);
}

long CTLV::GetNextAttribute(unsigned int& index, unsigned short& type, bool& isBasicValue,
                            unsigned short& value, unsigned short& length,
                            unsigned char* buffer) const
{
    if (index >= m_items.size()) return TLV_ERROR_NO_MORE_DATA;
    isBasicValue = IsBasicValue(index);
    long rc = isBasicValue ? GetAttribute(index, type, value)
                           : GetAttribute(index, type, length, buffer);
    return rc != 0 ? rc : advance(index);
}
