// An ordered set of name/value attributes with a per-name user-override flag. The
// attribute set of XML elements and the base of settings classes that are read from XML.
// The set is one vector kept in name order (an element has a handful of attributes, so a
// lookup is a binary search and a copy is one allocation plus the strings). Values are
// treated as sensitive and wiped when overwritten or cleared; the vector's own buffer is
// wiped when it is released, since moved short strings leave their bytes in it.
// Not synchronised: owners lock it where it is shared.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "common/WipingAllocator.h"

class NVAttributes
{
public:
    struct Entry
    {
        std::string name;
        std::string value;
        bool userOverride;
        bool operator==(const Entry&) const = default;
    };
    using Entries = std::vector<Entry, WipingAllocator<Entry>>;

    NVAttributes() = default;
    NVAttributes(const NVAttributes& other);
    NVAttributes& operator=(const NVAttributes& other);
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
    const Entries& getEntries() const { return m_entries; }
    size_t numAttributes() const;
    void clear();

    bool operator==(const NVAttributes& other) const;
    bool operator!=(const NVAttributes& other) const;

private:
    // The entry of name, or null.
    const Entry* find(const std::string& name) const;

    Entries m_entries;
};
