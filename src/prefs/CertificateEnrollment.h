// The "CertificateEnrollment" section of a client profile: where and how the client obtains
// a certificate by SCEP enrollment (CA URL and thumbprint, subject attributes, key size)
// and when a client certificate counts as expiring. The profile reader feeds it the
// elements inside the section (not the section's own start and end); the enrollment
// interface and the connection manager read it afterwards, and it can write the section
// back as XML. Filled by the thread that reads the profile; no lock.
#pragma once

#include <list>
#include <map>
#include <string>

class SaxWriterIfc;

class CertificateEnrollment
{
public:
    CertificateEnrollment();
    ~CertificateEnrollment() = default;
    CertificateEnrollment(const CertificateEnrollment&) = delete;
    CertificateEnrollment& operator=(const CertificateEnrollment&) = delete;

    // Section handlers, called in document order by the profile reader.
    void setActiveElement(const std::string& name);
    void setActiveElementValue(const std::string& text);
    void setAttribute(const std::string& name, const std::string& value);
    void setEndElement(const std::string& name);

    std::string GetAutomaticSCEPHost() const { return m_automaticSCEPHost; }
    std::string GetCAURL() const { return m_caURL; }
    std::string GetCAThumbprint() const { return m_caThumbprint; }
    std::string GetCADomain() const { return m_caDomain; }
    bool GetPromptForChallengePW() const { return m_promptForChallengePW; }
    bool GetDisplayGetCertButton() const { return m_displayGetCertButton; }
    bool GetCertAccessControl() const { return m_certAccessControl; }
    bool HasSCEPData() const { return m_hasSCEPData; }
    unsigned int GetKeySize() const { return m_keySize; }
    unsigned int GetExpirationThreshold() const { return m_expirationThreshold; }
    // Subject attributes of the certificate request as "NAME=text", in document order.
    const std::list<std::string>& GetDNAttrList() const { return m_dnAttributes; }

    // Writes the section element back: the values that were given, the SCEP block when
    // the profile had one (with its key size always stated). Returns the writer's first
    // failure.
    long writeXml(SaxWriterIfc& writer) const;

    // Key size when the profile names none.
    static constexpr unsigned int DEFAULT_KEY_SIZE = 2048;
    static constexpr unsigned int MAX_EXPIRATION_THRESHOLD = 180;

    static const std::string SectionName;
    static const std::string ExpiryThreshold;
    static const std::string AutomaticHost;
    static const std::string CAURL;
    static const std::string PromptForChallengePW;
    static const std::string CAThumbprint;
    static const std::string CertSCEP;
    static const std::string CADomain;
    static const std::string KeySize;
    static const std::string DisplayGetCertButton;
    static const std::string CertAccessControl;

private:
    void setScepValue(const std::string& text);
    void setOuterValue(const std::string& text);

    std::string m_activeElement;
    std::map<std::string, std::string> m_elementToAttribute;
    bool m_inSCEP = false;
    bool m_hasSCEPData = false;
    unsigned int m_expirationThreshold = 0;
    std::string m_automaticSCEPHost;
    std::string m_caURL;
    bool m_promptForChallengePW = false;
    std::string m_caThumbprint;
    std::string m_caDomain;
    std::list<std::string> m_dnAttributes;
    unsigned int m_keySize = DEFAULT_KEY_SIZE;
    bool m_displayGetCertButton = false;
    bool m_certAccessControl = false;
};
