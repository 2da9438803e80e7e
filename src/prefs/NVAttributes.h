// An ordered set of name/value attributes with a per-name user-override flag. The
// attribute set of XML elements and the base of settings classes that are read from XML.
// Values are treated as sensitive and wiped when overwritten or cleared. Not synchronised:
// owners lock it where it is shared.
#pragma once

#include <list>
#include <map>
#include <string>

class NVAttributes
{
public:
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
    size_t numAttributes() const;
    void clear();

    bool operator==(const NVAttributes& other) const;
    bool operator!=(const NVAttributes& other) const;

protected:
    std::map<std::string, std::string> m_valueMap;
    std::map<std::string, bool> m_flagMap;
};
