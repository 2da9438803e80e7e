// Name/value attribute set with user-override flags (see NVAttributes.h).
#include "prefs/NVAttributes.h"

#include "prefs/XmlWipe.h"

#include <cstring>

NVAttributes::NVAttributes(const NVAttributes& other)
    : m_valueMap(other.m_valueMap), m_flagMap(other.m_flagMap)
{
}

NVAttributes& NVAttributes::operator=(const NVAttributes& other)
{
    if (this != &other) {
        clear();
        m_valueMap = other.m_valueMap;
        m_flagMap = other.m_flagMap;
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
    std::string& stored = m_valueMap[name];
    wipeXmlString(stored);
    stored.assign(value.c_str(), strnlen(value.c_str(), value.size()));
    m_flagMap.emplace(name, userOverride);
}

std::string NVAttributes::getAttributeValue(const std::string& name) const
{
    auto it = m_valueMap.find(name);
    return it == m_valueMap.end() ? std::string() : it->second;
}

bool NVAttributes::hasAttribute(const std::string& name) const
{
    return m_valueMap.find(name) != m_valueMap.end();
}

bool NVAttributes::userOverrideAllowed(const std::string& name) const
{
    auto it = m_flagMap.find(name);
    return it != m_flagMap.end() && it->second;
}

std::list<std::string>& NVAttributes::getAttributeList(std::list<std::string>& names) const
{
    for (const auto& entry : m_valueMap) {
        names.push_back(entry.first);
    }
    return names;
}

size_t NVAttributes::numAttributes() const
{
    return m_valueMap.size();
}

void NVAttributes::clear()
{
    for (auto& entry : m_valueMap) {
        wipeXmlString(entry.second);
    }
    m_valueMap.clear();
    m_flagMap.clear();
}

bool NVAttributes::operator==(const NVAttributes& other) const
{
    // Both maps are ordered by name, so position-wise comparison is set equality.
    return m_valueMap == other.m_valueMap && m_flagMap == other.m_flagMap;
}

bool NVAttributes::operator!=(const NVAttributes& other) const
{
    return !(*this == other);
}
