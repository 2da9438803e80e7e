// Certificate-enrollment section of a profile; see CertificateEnrollment.h.
#include "prefs/CertificateEnrollment.h"

#include "common/CAppLog.h"
#include "common/StatusCodes.h"
#include "prefs/SaxWriterIfc.h"

#include <sstream>

// Collects the certificate-enrollment section of a profile from parser events and writes it back
// as XML. A start element sets the active name, and the next text is stored under that name and
// clears it, so attributes have to be delivered between the two. Whether the parser is inside the
// SCEP element decides which group of names the text is matched against. Values that fail their
// check are logged and leave the earlier setting in place. writeXml turns the stored settings back
// into elements.
const std::string CertificateEnrollment::SectionName = "CertificateEnrollment";
const std::string CertificateEnrollment::ExpiryThreshold = "CertificateExpirationThreshold";
const std::string CertificateEnrollment::AutomaticHost = "AutomaticSCEPHost";
const std::string CertificateEnrollment::CAURL = "CAURL";
const std::string CertificateEnrollment::PromptForChallengePW = "PromptForChallengePW";
const std::string CertificateEnrollment::CAThumbprint = "Thumbprint";
const std::string CertificateEnrollment::CertSCEP = "CertificateSCEP";
const std::string CertificateEnrollment::CADomain = "CADomain";
const std::string CertificateEnrollment::KeySize = "KeySize";
const std::string CertificateEnrollment::DisplayGetCertButton = "DisplayGetCertButton";
const std::string CertificateEnrollment::CertAccessControl = "CertificateAccessControl";

namespace {
const char ENROLL_TRUE[] = "true";
// Below this many bits an RSA key is accepted from a profile but no longer safe.
constexpr unsigned int WEAK_KEY_SIZE = 1024;

// A decimal integer by the stream rules: leading white space and a sign, then digits up
// to the first character that cannot continue the number.
bool readDecimal(const std::string& text, long& out)
{
    std::istringstream in(text);
    long value = 0;
    // "2048 bits" gives 2048, while "abc" or a number too large for long fails and leaves out
    // untouched.
    if (!(in >> value)) {
        return false;
    }
    out = value;
    return true;
}

void writeEnrollElement(SaxWriterIfc& writer, const std::string& name, const std::string& text,
                        const XmlAttributeList* attributes, long& rc)
{
    // The braced list evaluates its calls from left to right, so start, text and end are issued in
    // that order before the loop looks at any result. A failure therefore does not skip the later
    // calls; rc keeps the first non-zero code, including one from an earlier element.
    for (long step : {writer.startElement(name, attributes), writer.characters(text),
                      writer.endElement(name)}) {
        if (rc == 0) rc = step;
    }
}
}  // namespace

// Maps profile element names to the short attribute names stored in m_dnAttributes. writeXml
// searches it backwards by short name, so a new entry needs a short name not yet used here.
CertificateEnrollment::CertificateEnrollment()
    : m_elementToAttribute{{"Name_CN", "CN"},         {"Department_OU", "OU"},
                           {"Company_O", "O"},        {"State_ST", "ST"},
                           {"State_SP", "SP"},        {"Country_C", "C"},
                           {"Email_EA", "EA"},        {"Domain_DC", "DC"},
                           {"SurName_SN", "SN"},      {"GivenName_GN", "GN"},
                           {"UnstructName_N", "N"},   {"Initials_I", "I"},
                           {"Qualifier_GEN", "GENQ"}, {"Qualifier_DN", "DNQ"},
                           {"City_L", "L"},           {"Title_T", "T"}}
{
}

void CertificateEnrollment::setActiveElement(const std::string& name)
{
    m_activeElement = name;
    if (name == CertSCEP) {
        m_inSCEP = true;
        // Stays set after the element ends, so that writeXml writes the SCEP element again even
        // when it held no values.
        m_hasSCEPData = true;
    }
}

void CertificateEnrollment::setEndElement(const std::string& name)
{
    if (name == CertSCEP) {
        m_inSCEP = false;
    }
}

void CertificateEnrollment::setActiveElementValue(const std::string& text)
{
    // Empty when the text follows one already taken, such as the white space between elements.
    if (m_activeElement.empty()) {
        return;
    }
    if (m_inSCEP) {
        setScepValue(text);
    } else {
        setOuterValue(text);
    }
    // Only the first text after a start element counts.
    m_activeElement.clear();
}

void CertificateEnrollment::setScepValue(const std::string& text)
{
    if (m_activeElement == CADomain) {
        m_caDomain = text;
        return;
    }
    if (m_activeElement == KeySize) {
        long size = 0;
        // Only these three sizes pass: "3072" is refused, and m_keySize keeps what it had.
        if (!readDecimal(text, size) || (size != 1024 && size != 2048 && size != 4096)) {
            CAPPLOG_DEBUG('W',
                          "Invalid CertificateSCEP KeySize=\"%s\" specified in profile. Value "
                          "1024, 2048, 4096 expected.",
                          text.c_str());
            return;
        }
        m_keySize = static_cast<unsigned int>(size);
        // Of the accepted sizes only 1024 gets here; it is logged but still used.
        if (m_keySize <= WEAK_KEY_SIZE) {
            CAPPLOG_DEBUG('W',
                          "CertificateSCEP KeySize=%u in profile is weak; enrollment requests a "
                          "key of that size as configured.",
                          m_keySize);
        }
        return;
    }
    if (m_activeElement == DisplayGetCertButton) {
        // The comparison is exact, so "TRUE" or "1" counts as false.
        m_displayGetCertButton = (text == ENROLL_TRUE);
        return;
    }
    auto it = m_elementToAttribute.find(m_activeElement);
    if (it != m_elementToAttribute.end()) {
        // An element Department_OU with the text "Sales" is stored as "OU=Sales". Entries keep the
        // order of the profile, and a repeated element adds another entry instead of replacing the
        // first.
        m_dnAttributes.push_back(it->second + "=" + text);
        return;
    }
    if (m_activeElement == CertAccessControl) {
        m_certAccessControl = (text == ENROLL_TRUE);
    }
}

void CertificateEnrollment::setOuterValue(const std::string& text)
{
    if (m_activeElement == ExpiryThreshold) {
        long days = 0;
        if (!readDecimal(text, days) || days < 1 ||
            days > static_cast<long>(MAX_EXPIRATION_THRESHOLD)) {
            CAPPLOG_DEBUG('W',
                          "Invalid CertificateEnrollment CertificateExpirationThreshold=\"%s\" "
                          "specified in profile. Value from 0 to %d expected.",
                          text.c_str(), static_cast<int>(MAX_EXPIRATION_THRESHOLD));
            return;
        }
        // The range check above makes this cast lossless.
        m_expirationThreshold = static_cast<unsigned int>(days);
    } else if (m_activeElement == AutomaticHost) {
        m_automaticSCEPHost = text;
    } else if (m_activeElement == CAURL) {
        m_caURL = text;
    }
}

void CertificateEnrollment::setAttribute(const std::string& name, const std::string& value)
{
    // Attributes are taken only while CAURL is the active element, that is, before its text
    // arrives, because setActiveElementValue clears the name.
    if (m_activeElement != CAURL) {
        CAPPLOG_RETURN_CODE_F('E', "CertificateEnrollment::setAttribute", GLOBAL_ERROR_UNEXPECTED,
                              "Unexpected attribute (name: %s) (value: %s) received.",
                              name.c_str(), value.c_str());
        return;
    }
    if (name == PromptForChallengePW) {
        m_promptForChallengePW = (value == ENROLL_TRUE);
    } else if (name == CAThumbprint) {
        m_caThumbprint = value;
    } else {
        CAPPLOG_RETURN_CODE_F('E', "CertificateEnrollment::setAttribute", GLOBAL_ERROR_UNEXPECTED,
                              "Unrecognized attribute name (%s).", name.c_str());
    }
}

long CertificateEnrollment::writeXml(SaxWriterIfc& writer) const
{
    // Later writes still go ahead after a failure, and the first non-zero code is the one
    // returned.
    long rc = writer.startElement(SectionName, nullptr);
    if (m_expirationThreshold != 0) {
        writeEnrollElement(writer, ExpiryThreshold, std::to_string(m_expirationThreshold), nullptr,
                           rc);
    }
    if (!m_automaticSCEPHost.empty()) {
        writeEnrollElement(writer, AutomaticHost, m_automaticSCEPHost, nullptr, rc);
    }
    // The element is written even with an empty URL when one of its attributes is set, since the
    // attributes have no other place to go.
    if (!m_caURL.empty() || m_promptForChallengePW || !m_caThumbprint.empty()) {
        XmlAttributeList attributes;
        if (m_promptForChallengePW) attributes.emplace_back(PromptForChallengePW, ENROLL_TRUE);
        if (!m_caThumbprint.empty()) attributes.emplace_back(CAThumbprint, m_caThumbprint);
        writeEnrollElement(writer, CAURL, m_caURL, &attributes, rc);
    }
    if (m_hasSCEPData) {
        // Applies the first-error rule of writeEnrollElement to the single calls that open and
        // close the SCEP element.
        auto keep = [&rc](long step) {
            if (rc == 0) rc = step;
        };
        keep(writer.startElement(CertSCEP, nullptr));
        if (!m_caDomain.empty()) writeEnrollElement(writer, CADomain, m_caDomain, nullptr, rc);
        for (const std::string& entry : m_dnAttributes) {
            // Back from "NAME=text" to the element of that attribute; the names are unique.
            const size_t eq = entry.find('=');
            // Splitting at the first '=' keeps any later one in the value: "OU=a=b" gives the
            // attribute OU and the text "a=b", written as Department_OU.
            const std::string attribute = entry.substr(0, eq);
            for (const auto& [element, name] : m_elementToAttribute) {
                if (name == attribute) {
                    writeEnrollElement(writer, element, entry.substr(eq + 1), nullptr, rc);
                    break;
                }
            }
        }
        // Written whenever the SCEP element is, even if the profile gave no valid size; the two
        // flags below appear only when true.
        writeEnrollElement(writer, KeySize, std::to_string(m_keySize), nullptr, rc);
        if (m_displayGetCertButton) {
            writeEnrollElement(writer, DisplayGetCertButton, ENROLL_TRUE, nullptr, rc);
        }
        if (m_certAccessControl) {
            writeEnrollElement(writer, CertAccessControl, ENROLL_TRUE, nullptr, rc);
        }
        keep(writer.endElement(CertSCEP));
    }
    // Called even after an error, so the section's start element gets its end; its own code counts
    // only if nothing failed before.
    long end = writer.endElement(SectionName);
    return rc != 0 ? rc : end;
}
