// A version number as its integer components, parsed from texts such as "5.1.0.136"
// (callers pass the separators ".,"). Versions from gateways and package manifests
// are outside input: every text parses, a piece without digits counts as 0.
// One thread at a time.
#pragma once

#include <string>
#include <vector>

class Version
{
public:
    Version(const std::string& text, const std::string& separators);

    // 1 when this version is greater, -1 when smaller, 0 when equal; missing trailing
    // components count as 0 (1.2 equals 1.2.0).
    int compare(const Version& other) const;

    // True when the components both versions have are equal.
    bool HaveCommonPrefix(const Version& other) const;

    // Components from index first on, in decimal, joined by the separator.
    std::string ToString(unsigned long first, const std::string& separator) const;

private:
    std::vector<int> m_components;
};
