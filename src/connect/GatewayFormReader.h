// Reads the gateway's authentication form (the flat element list the dialogue parsed) into
// the prompt set the application is shown, and keeps what the answer needs later: the
// hidden fields (sent with a POST answer) and the banner of the success page (shown after
// the authentication). In the attempt record it sets the form's target and method and the
// posture, single sign-on and enrollment data. One short step per kind of element.
//
// Connect thread only (the manager's attempt thread); takes no lock. Texts from the
// gateway are only ever values: labels come from our own table, element texts pass through
// the catalogue with our own substitution routine (never a printf format), and nothing of
// the form becomes a path or markup.
#pragma once

#include "certs/CertificateTypes.h"
#include "vpnapi/ConnectPromptInfo.h"

#include <map>
#include <memory>
#include <string>

class ConnectMgr;
class MsgWithArg;
class NVAttributes;
class XmlElement;
class XmlIfcMgr;

class GatewayFormReader
{
public:
    explicit GatewayFormReader(ConnectMgr& mgr);
    GatewayFormReader(const GatewayFormReader&) = delete;
    GatewayFormReader& operator=(const GatewayFormReader&) = delete;

    // The form as a prompt set; false for a form that cannot be shown (bad method, missing
    // label, single sign-on input without its login address) or an invalid prompt set.
    bool read(XmlIfcMgr& form, ConnectPromptInfo& prompt);

    // The hidden fields and the success page's banner of the last form.
    const ConnectPromptInfo& hiddenFields() const { return m_hiddenFields; }
    ConnectPromptInfo& hiddenFields() { return m_hiddenFields; }
    std::string& postAuthBanner() { return m_postAuthBanner; }

    // Element helpers, also offered by the manager.
    std::string translateElement(XmlElement* element, MsgWithArg& msg);
    static std::string& getAttribute(NVAttributes& attrs, std::string& out, const std::string& name);
    std::string& getLabelAttribute(NVAttributes& attrs, std::string& out);
    // The English default label of a form-field name; empty for a name without one.
    std::string defaultLabel(const std::string& name) const;
    static long getHashAlgorithmType(const std::string& name, eHashAlg& alg);

private:
    struct FormWalk;

    void startForm(ConnectPromptInfo& prompt);
    // One element; false when the form cannot be shown.
    bool readElement(XmlElement& element, FormWalk& walk, ConnectPromptInfo& prompt);
    bool readPageElement(XmlElement& element, FormWalk& walk, ConnectPromptInfo& prompt);
    void readBanner(XmlElement& element, const FormWalk& walk, ConnectPromptInfo& prompt);
    void readPosture(const std::string& name, NVAttributes& attrs);
    void readAuthElement(NVAttributes& attrs, FormWalk& walk);
    bool readFormElement(NVAttributes& attrs);
    void keepSuccessBanner(XmlElement& element, const FormWalk& walk);
    void readCertificateAuthority(NVAttributes& attrs, ConnectPromptInfo& prompt);
    void readSingleSignOn(XmlElement& element, ConnectPromptInfo& prompt);
    void readMessageOrError(XmlElement& element, FormWalk& walk, ConnectPromptInfo& prompt);
    void readError(XmlElement& element, const MsgWithArg& msg, const std::string& text, FormWalk& walk,
                   ConnectPromptInfo& prompt);
    // Options of a select and the select itself. Done: the element was taken.
    enum class ComboStep { DONE, NEXT, FAILED };
    ComboStep readCombo(XmlElement& element, FormWalk& walk, ConnectPromptInfo& prompt);
    void readOption(XmlElement& element, FormWalk& walk);
    bool readInput(XmlElement& element, FormWalk& walk, ConnectPromptInfo& prompt);
    bool readVisibleInput(XmlElement& element, const std::string& type, ConnectPromptInfo& prompt);
    void readHiddenInput(NVAttributes& attrs);
    bool readRadioInput(NVAttributes& attrs, FormWalk& walk);
    void finishOpenCombo(FormWalk& walk, ConnectPromptInfo& prompt);
    void applyTokenCard(FormWalk& walk, ConnectPromptInfo& prompt);

    ConnectMgr& m_mgr;
    // Form-field name to default label.
    std::multimap<std::string, std::string> m_promptLabels;
    ConnectPromptInfo m_hiddenFields{""};
    std::string m_postAuthBanner;  // wiped
};
