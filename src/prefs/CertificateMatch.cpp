// Certificate-matching section of a profile; see CertificateMatch.h.
#include "prefs/CertificateMatch.h"

#include "common/CAppLog.h"
#include "common/StatusCodes.h"
#include "prefs/SaxWriterIfc.h"

// Collects the certificate criteria of a profile as a stream of element events and turns them into
// comma-joined filter texts or back into XML. An element's start sets the active element, its
// attributes and text are then filed under that element, and the text handler clears it again, so
// the handlers depend on document order. Inside the distinguished-name block, names, patterns and
// attributes go to the most recently started definition. Key usage names are checked against the
// two maps when they arrive, and the formatters later translate through the same maps. The
// formatters, the dump and the XML writer only read.
const std::string CertificateMatch::SectionName = "CertificateMatch";
const std::string CertificateMatch::KeyUsage = "KeyUsage";
const std::string CertificateMatch::ExtendedKeyUsage = "ExtendedKeyUsage";
const std::string CertificateMatch::MatchKey = "MatchKey";
const std::string CertificateMatch::ExtendedMatchKey = "ExtendedMatchKey";
const std::string CertificateMatch::CustomExtendedMatchKey = "CustomExtendedMatchKey";
const std::string CertificateMatch::MatchOnlyCertsWithEKU = "MatchOnlyCertsWithEKU";
const std::string CertificateMatch::MatchOnlyCertsWithKU = "MatchOnlyCertsWithKU";

namespace {
const char TRUE_TEXT[] = "true";

// Writes <name>text</name>; the first failure of the writer is kept in rc.
void writeTextElement(SaxWriterIfc& writer, const std::string& name, const std::string& text,
                      long& rc)
{
    // The braced list is evaluated left to right and completely before the loop body runs, so the
    // end tag is written even when an earlier step failed; the loop then only picks the first
    // nonzero result.
    for (long step : {writer.startElement(name, nullptr), writer.characters(text),
                      writer.endElement(name)}) {
        if (rc == 0) rc = step;
    }
}
}  // namespace

// The digits run opposite to the KeyUsage bit numbers of X.509: digitalSignature is bit 0 there
// and "8" here, decipherOnly is bit 8 there and "0" here. IKEIntermediate lies outside the arc
// 1.3.6.1.5.5.7.3 that the other extended usages share.
CertificateMatch::CertificateMatch()
    : m_keyUsageMap{{"Decipher_Only", "0"},   {"Encipher_Only", "1"},     {"CRL_Sign", "2"},
                    {"Key_Cert_Sign", "3"},   {"Key_Agreement", "4"},     {"Data_Encipherment", "5"},
                    {"Key_Encipherment", "6"}, {"Non_Repudiation", "7"},  {"Digital_Signature", "8"}},
      m_extendedKeyUsageMap{{"ServerAuth", "1.3.6.1.5.5.7.3.1"},  {"ClientAuth", "1.3.6.1.5.5.7.3.2"},
                            {"CodeSign", "1.3.6.1.5.5.7.3.3"},    {"EmailProtect", "1.3.6.1.5.5.7.3.4"},
                            {"IPSecEndSystem", "1.3.6.1.5.5.7.3.5"}, {"IPSecTunnel", "1.3.6.1.5.5.7.3.6"},
                            {"IPSecUser", "1.3.6.1.5.5.7.3.7"},   {"TimeStamp", "1.3.6.1.5.5.7.3.8"},
                            {"OCSPSign", "1.3.6.1.5.5.7.3.9"},    {"DVCS", "1.3.6.1.5.5.7.3.10"},
                            {"IKEIntermediate", "1.3.6.1.5.5.8.2.2"}}
{
}

CertificateMatch::~CertificateMatch() = default;

void CertificateMatch::setActiveElement(const std::string& name)
{
    m_activeElement = name;
    if (name == DistinguishedName::DistinguishedNm) {
        // Stays set until the matching end element, since the children that follow replace the
        // active element.
        m_inDistinguishedName = true;
        return;
    }
    if (name == DistinguishedName::DistinguishedNmDef) {
        // Also outside the section: such a definition never gets a name and is left out.
        m_definitions.push_back(std::make_unique<DistinguishedName>());
        // The list owns the definition through a unique_ptr, so this raw pointer stays valid while
        // later definitions are appended.
        m_currentDefinition = m_definitions.back().get();
    }
}

void CertificateMatch::setActiveElementValue(const std::string& text)
{
    // Text that follows an already handled value, such as the whitespace between two elements,
    // arrives with no active element and is dropped.
    if (m_activeElement.empty()) {
        return;
    }
    // Once a definition is open, this branch takes all text up to the end of the block, so a
    // MatchKey in there would not be recorded.
    if (m_inDistinguishedName && m_currentDefinition != nullptr) {
        if (m_activeElement == DistinguishedName::DefinitionName) {
            // An unknown attribute name is only logged, unlike an unknown key usage, which is
            // dropped: "cn" draws the warning but still becomes the name of the rule.
            if (!m_currentDefinition->isDNValid(text)) {
                CAPPLOG_RETURN_CODE_F('W', "DistinguishedName::isDNValid", 0,
                                      "Unrecognized distinguished name <%s> found.  Using anyway.",
                                      text.c_str());
            }
            m_currentDefinition->setName(text);
        } else if (m_activeElement == DistinguishedName::DefinitionPattern) {
            m_currentDefinition->setPattern(text);
        }
    } else if (m_activeElement == MatchKey) {
        // Only names present in the map enter the list, which lets the formatter find a digit for
        // each of them. The check itself logs a refusal.
        if (isMatchKeyValid(text)) {
            m_keyUsages.push_back(text);
        }
    } else if (m_activeElement == ExtendedMatchKey) {
        if (isExtMatchKeyValid(text)) {
            m_extendedKeyUsages.push_back(text);
        }
    } else if (m_activeElement == CustomExtendedMatchKey) {
        // Custom OIDs have no map to be checked against and are kept exactly as written.
        m_customKeyUsages.push_back(text);
    } else if (m_activeElement == MatchOnlyCertsWithEKU) {
        // The comparison is exact: any text other than "true" clears the flag, so the last
        // occurrence of the element decides.
        m_matchOnlyCertsWithEKU = (text == TRUE_TEXT);
    } else if (m_activeElement == MatchOnlyCertsWithKU) {
        m_matchOnlyCertsWithKU = (text == TRUE_TEXT);
    }
    m_activeElement.clear();
}

// Must be called after the definition's start and before its first text, because the text handler
// clears the active element. Values are stored unchecked; the rule formatter decides what an
// unfamiliar one means. An attribute that is refused is logged and reading goes on.
void CertificateMatch::setAttribute(const std::string& name, const std::string& value)
{
    if (m_inDistinguishedName && m_currentDefinition != nullptr &&
        m_activeElement == DistinguishedName::DistinguishedNmDef) {
        if (name == DistinguishedName::Wildcard) {
            m_currentDefinition->setWildcard(value);
        } else if (name == DistinguishedName::Oper) {
            m_currentDefinition->setOperator(value);
        } else if (name == DistinguishedName::MatchCase) {
            m_currentDefinition->setMatchCase(value);
        } else {
            CAPPLOG_RETURN_CODE_F('E', "CertificateMatch::setAttribute", GLOBAL_ERROR_UNEXPECTED,
                                  "Unrecognized attribute name (%s).", name.c_str());
        }
        return;
    }
    CAPPLOG_RETURN_CODE_F('E', "CertificateMatch::setAttribute", GLOBAL_ERROR_UNEXPECTED,
                          "Unexpected attribute (name: %s) (value: %s) received.", name.c_str(),
                          value.c_str());
}

void CertificateMatch::setEndElement(const std::string& name)
{
    if (name == DistinguishedName::DistinguishedNm) {
        m_inDistinguishedName = false;
        // Ends the routing to the last definition; the object itself stays in the list.
        m_currentDefinition = nullptr;
    }
}

std::string CertificateMatch::getKeyValue(const std::string& name,
                                          const std::map<std::string, std::string>& map)
{
    auto it = map.find(name);
    return it == map.end() ? std::string() : it->second;
}

std::string CertificateMatch::getMatchKeyValue(const std::string& name) const
{
    return getKeyValue(name, m_keyUsageMap);
}

std::string CertificateMatch::getExtendedMatchKeyValue(const std::string& name) const
{
    return getKeyValue(name, m_extendedKeyUsageMap);
}

// The lookup is exact and case-sensitive. A refusal is logged here, so the caller only has to skip
// the name.
bool CertificateMatch::isMatchKeyValid(const std::string& name) const
{
    if (m_keyUsageMap.count(name) != 0) {
        return true;
    }
    CAPPLOG_RETURN_CODE_F('E', "CertificateMatch::isMatchKeyValid", GLOBAL_ERROR_UNEXPECTED,
                          "Unrecognized certificate match key <%s> found.  Ignoring.",
                          name.c_str());
    return false;
}

bool CertificateMatch::isExtMatchKeyValid(const std::string& name) const
{
    if (m_extendedKeyUsageMap.count(name) != 0) {
        return true;
    }
    CAPPLOG_RETURN_CODE_F('E', "CertificateMatch::isExtMatchKeyValid", GLOBAL_ERROR_UNEXPECTED,
                          "Unrecognized certificate extended match key <%s> found.  Dropping.",
                          name.c_str());
    return false;
}

// Keeps the order of the list and any duplicates: Digital_Signature followed by Key_Encipherment
// gives "8,6", and Digital_Signature twice gives "8,8".
std::string CertificateMatch::getFormattedKey(const std::list<std::string>& list,
                                              const std::map<std::string, std::string>& map)
{
    std::string out;
    for (const std::string& item : list) {
        if (!out.empty()) {
            out += ",";
        }
        // Tested before the lookup, since with an empty map every item would otherwise be reported
        // as unrecognized.
        if (map.empty()) {
            out += item;
            continue;
        }
        auto it = map.find(item);
        // Names accepted by the text handler are always found; this branch serves other callers of
        // this public function, whose unknown names are logged and passed on untranslated.
        if (it == map.end()) {
            CAPPLOG_RETURN_CODE_F('E', "CertificateMatch::getFormattedKey", GLOBAL_ERROR_UNEXPECTED,
                                  "The cert match tag <%s> is not recognized. Validate profile "
                                  "using QuellaportProfile.xsd",
                                  item.c_str());
            out += item;
        } else {
            out += it->second;
        }
    }
    return out;
}

std::string CertificateMatch::getFormattedMatchKey() const
{
    return getFormattedKey(m_keyUsages, m_keyUsageMap);
}

std::string CertificateMatch::getFormattedExtendedMatchKey() const
{
    std::string out = getFormattedKey(m_extendedKeyUsages, m_extendedKeyUsageMap);
    // The empty map selects the pass-through mode, so the OIDs come out as written.
    const std::string custom = getFormattedKey(m_customKeyUsages, {});
    // A comma is added only between two non-empty parts: ClientAuth with the custom OID 1.2.3
    // gives "1.3.6.1.5.5.7.3.2,1.2.3", and either part alone has no stray comma.
    if (!out.empty() && !custom.empty()) {
        out += ",";
    }
    return out + custom;
}

std::string CertificateMatch::getFormattedDistinguishedName() const
{
    std::string out;
    for (const auto& definition : m_definitions) {
        // Skipped before the separator is added, so an incomplete definition leaves no empty
        // token. CN equal to "Lab" and OU not equal to "Guest" give "CN=Lab,OU!Guest"; commas
        // within names or patterns are escaped, so a bare one always separates rules.
        if (!definition->isComplete()) {
            continue;
        }
        if (!out.empty()) {
            out += ",";
        }
        out += definition->getFormattedRule();
    }
    return out;
}

std::string CertificateMatch::dump() const
{
    std::string out = "\nMatch Key:";
    for (const std::string& name : m_keyUsages) {
        out += "\n\t" + name + "\t(" + getMatchKeyValue(name) + ")";
    }
    out += "\nExtended Match Key:";
    for (const std::string& name : m_extendedKeyUsages) {
        out += "\n\t" + name + "\t(" + getExtendedMatchKeyValue(name) + ")";
    }
    out += "\nCustom Match Key:";
    for (const std::string& oid : m_customKeyUsages) {
        out += "\n\t" + oid;
    }
    out += "\nDistinguished Name Matching:";
    for (const auto& d : m_definitions) {
        out += "\n\t";
        // An incomplete definition still gets its own line, holding only the tab. Name and pattern
        // are shown raw, not escaped as in the filter.
        if (d->isComplete()) {
            out += "Wildcard : " + d->getWildcard() + "\tOperator : " + d->getOperator() +
                   "\tMatchCase : " + d->getMatchCase() + "\n\tName : " + d->getName() +
                   "\tPattern : " + d->getPattern() + "\n";
        }
    }
    return out;
}

// Writing does not stop at a failure: the remaining calls are still made, so start and end tags
// stay paired, and the first nonzero result is returned.
long CertificateMatch::writeXml(SaxWriterIfc& writer) const
{
    long rc = writer.startElement(SectionName, nullptr);
    // Shares rc with writeTextElement, which takes it by reference, so the first failure is kept
    // across both.
    auto keep = [&rc](long step) {
        if (rc == 0) rc = step;
    };
    if (!m_keyUsages.empty()) {
        keep(writer.startElement(KeyUsage, nullptr));
        for (const std::string& name : m_keyUsages) writeTextElement(writer, MatchKey, name, rc);
        keep(writer.endElement(KeyUsage));
    }
    // Both lists share one parent element, so either of them is enough to open it.
    if (!m_extendedKeyUsages.empty() || !m_customKeyUsages.empty()) {
        keep(writer.startElement(ExtendedKeyUsage, nullptr));
        for (const std::string& name : m_extendedKeyUsages) {
            writeTextElement(writer, ExtendedMatchKey, name, rc);
        }
        for (const std::string& oid : m_customKeyUsages) {
            writeTextElement(writer, CustomExtendedMatchKey, oid, rc);
        }
        keep(writer.endElement(ExtendedKeyUsage));
    }
    if (!m_definitions.empty()) {
        keep(writer.startElement(DistinguishedName::DistinguishedNm, nullptr));
        for (const auto& d : m_definitions) {
            // All three attributes are written even if the profile gave none; the defaults then
            // appear as Disabled, Equal and Enabled.
            const XmlAttributeList attributes = {{DistinguishedName::Wildcard, d->getWildcard()},
                                                 {DistinguishedName::Oper, d->getOperator()},
                                                 {DistinguishedName::MatchCase, d->getMatchCase()}};
            keep(writer.startElement(DistinguishedName::DistinguishedNmDef, &attributes));
            // Incomplete definitions are written too, without the missing child. The pattern goes
            // out unescaped, since escaping belongs to the filter text and would alter the value
            // on the next read.
            if (!d->getName().empty()) {
                writeTextElement(writer, DistinguishedName::DefinitionName, d->getName(), rc);
            }
            if (!d->getPattern().empty()) {
                writeTextElement(writer, DistinguishedName::DefinitionPattern, d->getPattern(), rc);
            }
            keep(writer.endElement(DistinguishedName::DistinguishedNmDef));
        }
        keep(writer.endElement(DistinguishedName::DistinguishedNm));
    }
    // A false flag is left out, which reads back the same because both flags start as false.
    if (m_matchOnlyCertsWithEKU) writeTextElement(writer, MatchOnlyCertsWithEKU, TRUE_TEXT, rc);
    if (m_matchOnlyCertsWithKU) writeTextElement(writer, MatchOnlyCertsWithKU, TRUE_TEXT, rc);
    keep(writer.endElement(SectionName));
    return rc;
}
