// Name/value attribute set with user-override flags (see NVAttributes.h).
#include "prefs/NVAttributes.h"

#include "prefs/XmlWipe.h"

#include <algorithm>
#include <cstring>

namespace {
bool nvNameBefore(const NVAttributes::Entry& entry, const std::string& name)
{
    return entry.name < name;
}
}  // namespace

NVAttributes::NVAttributes(const NVAttributes& other) : m_entries(other.m_entries) {}

NVAttributes& NVAttributes::operator=(const NVAttributes& other)
{
    if (this != &other) {
        clear();
        m_entries = other.m_entries;
    }
    return *this;
}

NVAttributes::~NVAttributes()
{
    clear();
}

void NVAttributes::addNVPair(const std::string& name, const std::string& value)
{
    addNVPair(name, value, true);
}

void NVAttributes::addNVPair(const std::string& name, const std::string& value, bool userOverride)
{
    const size_t length = strnlen(value.c_str(), value.size());
    // Attributes mostly arrive in name order: the end is checked first.
    auto it = m_entries.end();
    if (!m_entries.empty() && !(m_entries.back().name < name)) {
        it = std::lower_bound(m_entries.begin(), m_entries.end(), name, nvNameBefore);
    }
    if (it != m_entries.end() && it->name == name) {
        wipeXmlString(it->value);
        it->value.assign(value.c_str(), length);
        return;
    }
    if (m_entries.empty()) {
        // An element mostly has a few attributes: room for them at once, not one by one.
        m_entries.reserve(4);
        it = m_entries.end();
    }
    m_entries.insert(it, Entry{name, std::string(value.c_str(), length), userOverride});
}

const NVAttributes::Entry* NVAttributes::find(const std::string& name) const
{
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), name, nvNameBefore);
    return it != m_entries.end() && it->name == name ? &*it : nullptr;
}

std::string NVAttributes::getAttributeValue(const std::string& name) const
{
    const Entry* entry = find(name);
    return entry == nullptr ? std::string() : entry->value;
}

bool NVAttributes::hasAttribute(const std::string& name) const
{
    return find(name) != nullptr;
}

bool NVAttributes::userOverrideAllowed(const std::string& name) const
{
    const Entry* entry = find(name);
    return entry != nullptr && entry->userOverride;
}

std::list<std::string>& NVAttributes::getAttributeList(std::list<std::string>& names) const
{
    for (const Entry& entry : m_entries) {
        names.push_back(entry.name);
    }
    return names;
}

size_t NVAttributes::numAttributes() const
{
    return m_entries.size();
}

void NVAttributes::clear()
{
    for (Entry& entry : m_entries) {
        wipeXmlString(entry.value);
    }
    m_entries.clear();
}

bool NVAttributes::operator==(const NVAttributes& other) const
{
    // Both sets are in name order, so position-wise comparison is set equality.
    return m_entries == other.m_entries;
}

bool NVAttributes::operator!=(const NVAttributes& other) const
{
    return !(*this == other);
}
