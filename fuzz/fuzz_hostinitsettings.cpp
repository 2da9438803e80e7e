// Fuzz target: a client-initialisation section read from an XML text through the section
// handlers (every element of the document is fed in the profile reader's calling order),
// then merged into a fresh object twice and its preference set copied; the certificate
// sections are formatted and written back.
#include "prefs/HostInitSettings.h"
#include "prefs/KVNSaxWriter.h"
#include "prefs/XmlMgr.h"
#include "prefs/XmlParser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {
// Keeps one text buffer for each open element, so a parent's text is not mixed with that of its
// children. The settings object is held by reference and must outlive the feeder.
class Feeder : public XmlMgr
{
public:
    explicit Feeder(HostInitSettings& settings) : m_settings(settings) {}
    void addElement(const std::string& name) override
    {
        // The buffer is pushed for every element, even one that stays empty, because endElement
        // pops one for each closing tag.
        m_texts.emplace_back();
        m_settings.setActiveElement(name);
    }
    void addAttribute(const std::string& name, const std::string& value) override
    {
        m_settings.setAttribute(name, value);
    }
    void setElementValue(const std::string& text) override
    {
        // Text is appended because a parser may deliver it in several pieces; text outside any
        // open element is dropped.
        if (!m_texts.empty()) m_texts.back() += text;
    }
    // Hands over the value only once the element closes and its text is complete. For
    // <A>x<B>y</B>z</A>, B gets "y" first and then A gets "xz".
    void endElement(const std::string& name) override
    {
        std::string text;
        if (!m_texts.empty()) {
            text = m_texts.back();
            m_texts.pop_back();
        }
        const size_t first = text.find_first_not_of(" \t\r\n");
        // An element holding nothing but white space sets no value, yet its end is still reported
        // below.
        if (first != std::string::npos) {
            const size_t last = text.find_last_not_of(" \t\r\n");
            // Children that opened in between have changed the active element, so it is named
            // again before its value is set.
            m_settings.setActiveElement(name);
            m_settings.setActiveElementValue(text.substr(first, last - first + 1));
        }
        m_settings.setEndElement(name);
    }

private:
    HostInitSettings& m_settings;
    std::vector<std::string> m_texts;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    HostInitSettings section;
    Feeder feeder(section);
    XmlParser parser(&feeder);
    (void)parser.parseXml(text);

    HostInitSettings merged;
    merged.mergeWith(section);
    // The second merge meets fields that are already filled, a path the first merge into an empty
    // object does not take.
    merged.mergeWith(section);
    if (merged.getPreferenceInfo() != nullptr) {
        // The copy is destroyed at the end of this block while the original lives on, so memory
        // owned by both would be freed twice.
        PreferenceInfo copy(*merged.getPreferenceInfo());
        (void)copy.getString();
    }
    const SecureTNDServerList* list = section.getSecureTNDServerList();
    if (list != nullptr) {
        std::string address, hash;
        unsigned short port = 0;
        (void)SecureTNDServerList::getTrustedServerDetails(list->getFormattedPrefValue(), address,
                                                           port, hash);
    }
    const CertificateMatch* match = section.getCertificateMatch();
    const CertificateEnrollment* enrollment = section.getCertificateEnrollment();
    KVNSaxWriter writer("", "", "QuellaportProfile");
    (void)writer.startDocument(nullptr);
    if (match != nullptr) {
        (void)match->getFormattedMatchKey();
        (void)match->getFormattedExtendedMatchKey();
        (void)match->getFormattedDistinguishedName();
        (void)match->dump();
        (void)match->writeXml(writer);
    }
    if (enrollment != nullptr) {
        (void)enrollment->writeXml(writer);
    }
    return 0;
}
