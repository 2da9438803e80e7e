// The "CertificateMatch" section of a client profile: the key usages, extended key usages
// and distinguished-name conditions a client certificate must meet. The profile reader
// feeds it element by element; afterwards it formats the three criteria texts the
// certificate stores evaluate (digit list, OID list, distinguished-name filter) and can
// write the section back as XML. Filled by the thread that reads the profile, read
// afterwards; no lock.
#pragma once

#include "prefs/DistinguishedName.h"

#include <list>
#include <map>
#include <memory>
#include <string>

class SaxWriterIfc;

class CertificateMatch
{
public:
    CertificateMatch();
    virtual ~CertificateMatch();
    CertificateMatch(const CertificateMatch&) = delete;
    CertificateMatch& operator=(const CertificateMatch&) = delete;

    // Section handlers, called in document order by the profile reader.
    void setActiveElement(const std::string& name);
    void setActiveElementValue(const std::string& text);
    void setAttribute(const std::string& name, const std::string& value);
    void setEndElement(const std::string& name);

    // Key-usage digits joined by ",", for example "8,6".
    std::string getFormattedMatchKey() const;
    // Extended-key-usage OIDs, then the custom OIDs as written, joined by ",".
    std::string getFormattedExtendedMatchKey() const;
    // One rule token per complete definition, in profile order, joined by ","; patterns
    // are escaped so that they read back as one literal value.
    std::string getFormattedDistinguishedName() const;
    bool isMatchOnlyCertsWithEKU() const { return m_matchOnlyCertsWithEKU; }
    bool isMatchOnlyCertsWithKU() const { return m_matchOnlyCertsWithKU; }

    const std::list<std::string>& getMatchKeys() const { return m_keyUsages; }
    const std::list<std::string>& getExtendedMatchKeys() const { return m_extendedKeyUsages; }
    const std::list<std::string>& getCustomExtendedMatchKeys() const { return m_customKeyUsages; }
    const std::list<std::unique_ptr<DistinguishedName>>& getDefinitions() const
    {
        return m_definitions;
    }

    // A multi-line description for the log.
    std::string dump() const;
    // Writes the section element with what was accepted from the profile: the known key
    // usages, extended key usages and custom OIDs, the definitions with their attributes,
    // and the flags that are set. Returns the writer's first failure.
    long writeXml(SaxWriterIfc& writer) const;

    // The value of name in map; empty when absent.
    static std::string getKeyValue(const std::string& name,
                                   const std::map<std::string, std::string>& map);
    std::string getMatchKeyValue(const std::string& name) const;
    std::string getExtendedMatchKeyValue(const std::string& name) const;
    bool isMatchKeyValid(const std::string& name) const;
    bool isExtMatchKeyValid(const std::string& name) const;
    // The items of list through map (or as they are with an empty map), joined by ",".
    static std::string getFormattedKey(const std::list<std::string>& list,
                                       const std::map<std::string, std::string>& map);

    static const std::string SectionName;
    static const std::string KeyUsage;
    static const std::string ExtendedKeyUsage;
    static const std::string MatchKey;
    static const std::string ExtendedMatchKey;
    static const std::string CustomExtendedMatchKey;
    static const std::string MatchOnlyCertsWithEKU;
    static const std::string MatchOnlyCertsWithKU;

private:
    std::string m_activeElement;
    std::list<std::string> m_keyUsages;
    std::list<std::string> m_extendedKeyUsages;
    std::list<std::string> m_customKeyUsages;
    std::list<std::unique_ptr<DistinguishedName>> m_definitions;
    bool m_inDistinguishedName = false;
    bool m_matchOnlyCertsWithEKU = false;
    bool m_matchOnlyCertsWithKU = false;
    DistinguishedName* m_currentDefinition = nullptr;  // one of m_definitions
    std::map<std::string, std::string> m_keyUsageMap;
    std::map<std::string, std::string> m_extendedKeyUsageMap;
};
