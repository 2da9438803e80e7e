// The form builder: turns the gateway's authentication form (the flat element list that the
// gateway dialogue parsed) into the prompt set the application is shown, and keeps what
// the answer needs later: the hidden fields, the post-authentication banner, and in the
// attempt record the form's target and method, posture, single sign-on and enrollment
// data. Also the manager's keyword texts of the form. Connect thread only; takes no lock.
//
// Texts from the gateway are only ever values here: labels come from the manager's own
// table, element texts pass through the catalogue with our own substitution routine (never
// a printf format), and nothing of the form becomes a path or markup.
#include "connect/ConnectMgr.h"

#include "common/CAppLog.h"
#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "common/SecureString.h"
#include "certs/CertificateTypes.h"
#include "connect/IConnectMgrHost.h"
#include "gateway/ConnectIfc.h"
#include "gateway/QPUserAgent.h"
#include "gateway/SDIMgr.h"
#include "gateway/XmlIfcMgr.h"
#include "prefs/NVAttributes.h"
#include "prefs/UserPreferences.h"
#include "prefs/XmlElement.h"
#include "prefs/XmlParser.h"
#include "vpnapi/PromptEntry.h"

#include <cstdlib>
#include <strings.h>

// Form elements.
const std::string ConnectMgr::FormTag = "form";
const std::string ConnectMgr::InputTag = "input";
const std::string ConnectMgr::SelectTag = "select";
const std::string ConnectMgr::OptionTag = "option";
const std::string ConnectMgr::AuthTag = "auth";
const std::string ConnectMgr::ErrorTag = "error";
const std::string ConnectMgr::MessageTag = "message";
const std::string ConnectMgr::CaTag = "ca";
const std::string ConnectMgr::PVHTag = "pvh";
const std::string ConnectMgr::PVHMacTag = "pvhMac";
const std::string ConnectMgr::PVHLinuxTag = "pvhLinux";
const std::string ConnectMgr::PVHWinCETag = "pvhWinCE";
// Attributes.
const std::string ConnectMgr::ActionTag = "action";
const std::string ConnectMgr::MethodTag = "method";
const std::string ConnectMgr::IdTag = "id";
const std::string ConnectMgr::TypeTag = "type";
const std::string ConnectMgr::LabelTag = "label";
const std::string ConnectMgr::ValueTag = "value";
const std::string ConnectMgr::NameTag = "name";
const std::string ConnectMgr::StatusTag = "status";
const std::string ConnectMgr::HrefTag = "href";
const std::string ConnectMgr::TokenTag = "token";
const std::string ConnectMgr::TicketTag = "ticket";
const std::string ConnectMgr::StubUrlTag = "stuburl";
const std::string ConnectMgr::StartUrlTag = "starturl";
const std::string ConnectMgr::UriTag = "uri";
// Input types and values.
const std::string ConnectMgr::TextTag = "text";
const std::string ConnectMgr::PasswordTag = "password";
const std::string ConnectMgr::HiddenTag = "hidden";
const std::string ConnectMgr::RadioTag = "radio";
const std::string ConnectMgr::SSOTokenTag = "sso";
const std::string ConnectMgr::SubmitTag = "submit";
const std::string ConnectMgr::ContinueTag = "Continue";
const std::string ConnectMgr::GetTag = "get";
const std::string ConnectMgr::PostTag = "post";
const std::string ConnectMgr::EnabledTag = "enabled";
// Authentication page ids.
const std::string ConnectMgr::SuccessTag = "success";
const std::string ConnectMgr::ChallengeTag = "challenge";
const std::string ConnectMgr::NextPasscodeTag = "next_passcode";
const std::string ConnectMgr::NextTokenCodeTag = "next_tokencode";
const std::string ConnectMgr::UserPinTag = "userpin";
const std::string ConnectMgr::SyspinTag = "syspin";
const std::string ConnectMgr::PswdNewTag = "password_new";
const std::string ConnectMgr::PswdExpTag = "password_expiring";
const std::string ConnectMgr::CertEnrollTag = "certenroll";
const std::string ConnectMgr::Pin = "pin";
// Single sign-on.
const std::string ConnectMgr::SsoLoginTag = "sso-login";
const std::string ConnectMgr::SsoLogoutTag = "sso-logout";
const std::string ConnectMgr::SsoHashAlgorithmTag = "sso-hash-algorithm";
const std::string ConnectMgr::SsoV2LoginTag = "sso-v2-login";
const std::string ConnectMgr::SsoV2LoginFinalTag = "sso-v2-login-final";
const std::string ConnectMgr::SsoV2LogoutTag = "sso-v2-logout";
const std::string ConnectMgr::SsoV2LogoutFinalTag = "sso-v2-logout-final";
const std::string ConnectMgr::SsoV2TokenCookieNameTag = "sso-v2-token-cookie-name";
const std::string ConnectMgr::SsoV2ErrorCookieNameTag = "sso-v2-error-cookie-name";
const std::string ConnectMgr::SsoV2BrowserModeTag = "sso-v2-browser-mode";
const std::string ConnectMgr::SsoSessionTag = "{session}";
// Hash algorithms.
const std::string ConnectMgr::HashAlgorithmSha256Element = "sha256";
const std::string ConnectMgr::HashAlgorithmSha384Element = "sha384";
const std::string ConnectMgr::HashAlgorithmSha512Element = "sha512";
// Others.
const std::string ConnectMgr::SecondaryPasswordTag = "secondary_password";
const std::string ConnectMgr::CertStorePswdTag = "certstorepswd";
const std::string ConnectMgr::ChallengePWTag = "challengepw";
const std::string ConnectMgr::PvhTokenTag = "#pvhtoken=";
const std::string ConnectMgr::EmptyString;

namespace {

// Verbose-log component of the API ("vpn_api").
constexpr CUST_LOG_COMPONENT kFormsLogComponent = 13;

// Wipes a text that may hold a secret when the scope ends.
class FormTextWiper
{
public:
    explicit FormTextWiper(std::string& text) : m_text(text) {}
    ~FormTextWiper() { SecureString<std::string>::Reset(m_text); }
    FormTextWiper(const FormTextWiper&) = delete;
    FormTextWiper& operator=(const FormTextWiper&) = delete;

private:
    std::string& m_text;
};

// Whether the text holds something other than blanks, tabs, line breaks and backspaces.
bool formTextHasContent(const std::string& text)
{
    return text.find_first_not_of(" \t\n\r\b") != std::string::npos;
}

// The combo box being built from a select's options or from radio inputs.
struct PendingCombo
{
    std::string name;
    std::string label;
    std::string value;
    std::map<std::string, std::string> options;
    PromptEntryBase::GroupAttributesMap groups;
    bool inSelect = false;
};

// Working state of one form.
struct FormWalk
{
    std::string authId;
    std::string authType;
    bool success = false;
    bool systemPin = false;
    bool passwordExpiring = false;
    bool certEnroll = false;
    std::string errorId = "-1";
    std::string errorMessage;
    std::string errorUrl;
    bool tokenFlag = false;
    PendingCombo combo;
};

// The pending combo as a new entry; the combo's value and options are consumed.
PromptEntry* takeComboEntry(PendingCombo& combo, bool withGroups)
{
    auto* entry = new PromptEntry(combo.name, combo.label, Prompt_Combo, combo.value, combo.options);
    if (withGroups) {
        entry->setGroupAttributesMap(combo.groups);
        entry->setEntryGroup(true);
    }
    combo.value.clear();
    combo.options.clear();
    combo.inSelect = false;
    return entry;
}

}  // namespace

std::string& ConnectMgr::getAttribute(NVAttributes& attrs, XmlElement* /*element*/, std::string& out,
                                      const std::string& name)
{
    if (!attrs.hasAttribute(name)) {
        out = EmptyString;
        return out;
    }
    const std::string value = attrs.getAttributeValue(name);
    out.assign(value.c_str());
    return out;
}

std::string& ConnectMgr::getNameAttribute(NVAttributes& attrs, XmlElement* element, std::string& out)
{
    return getAttribute(attrs, element, out, NameTag);
}

std::string& ConnectMgr::getLabelAttribute(NVAttributes& attrs, XmlElement* element, std::string& out)
{
    std::string name;
    getNameAttribute(attrs, element, name);
    const auto row = m_promptLabels.find(name);
    if (row == m_promptLabels.end()) {
        std::string label;
        getAttribute(attrs, element, label, LabelTag);
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ConnectMgr::getLabelAttribute", GLOBAL_ERROR_UNEXPECTED,
                              "authentication name not found.  label value =  %s, label name = %s",
                              label.c_str(), name.c_str());
        out.clear();
        return out;
    }
    out = MsgCatalog::translate(row->second.c_str());
    return out;
}

std::string ConnectMgr::translateElement(XmlElement* element, MsgWithArg& msg)
{
    if (element == nullptr) {
        msg.setMessage("");
        return {};
    }
    std::string text = element->getElementValue();
    FormTextWiper wipeText(text);
    text.resize(std::char_traits<char>::length(text.c_str()));

    static const std::string lineBreak = "<BR>";
    for (size_t at = text.find(lineBreak); at != std::string::npos; at = text.find(lineBreak)) {
        text.replace(at, lineBreak.size(), "\r");
    }
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    msg = MsgWithArg();
    msg.setMessage(text.c_str());

    NVAttributes& attrs = element->getElementAttributes();
    const size_t count = attrs.numAttributes();
    if (count >= 2) {
        for (size_t i = 1; i < count; ++i) {
            const std::string name = "param" + std::to_string(i);
            if (attrs.hasAttribute(name)) {
                std::string argument;
                FormTextWiper wipeArgument(argument);
                getAttribute(attrs, element, argument, name);
                msg.addArgument(argument);
            }
        }
    }
    std::string out;
    MsgCatalog::getMessage(msg, out, true);
    return out;
}

std::string ConnectMgr::translateElement(XmlElement* element)
{
    MsgWithArg msg;
    return translateElement(element, msg);
}

long ConnectMgr::getHashAlgorithmType(const std::string& name, eHashAlg& alg)
{
    if (::strcasecmp(name.c_str(), HashAlgorithmSha256Element.c_str()) == 0) {
        alg = HASH_ALG_SHA256;
    } else if (::strcasecmp(name.c_str(), HashAlgorithmSha384Element.c_str()) == 0) {
        alg = HASH_ALG_SHA384;
    } else if (::strcasecmp(name.c_str(), HashAlgorithmSha512Element.c_str()) == 0) {
        alg = HASH_ALG_SHA512;
    } else {
        alg = HASH_ALG_INVALID;
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported algorithm type %s", name.c_str());
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

long ConnectMgr::processXml(XmlIfcMgr& form, const std::string& xml)
{
    XmlParser parser(&form);
    const long rc = parser.parseXml(xml);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "XmlParser::parseXml", rc,
                              "Unable to process response from Gateway.\n%s", AggAuth::Mask(xml).c_str());
    }
    return rc;
}

bool ConnectMgr::setPromptAttributes(XmlIfcMgr& form, ConnectPromptInfo& prompt)
{
    prompt.reset();
    prompt.setSubmitButtonName(MsgCatalog::translate("Connect"));
    m_hiddenFields.reset();
    SecureString<std::string>::Reset(m_postAuthBanner);
    m_connectIfcData.setEnrollmentCAHref(EmptyString);
    m_connectIfcData.setUseEnrollmentCA(false);

    FormWalk walk;
    PendingCombo& combo = walk.combo;
    std::string attr;

    for (const auto& item : form.getElementList()) {
        XmlElement* element = item.get();
        NVAttributes& attrs = element->getElementAttributes();
        const std::string name = element->getElementName();

        // a. Banners.
        if (name == PromptEntry::Banner && !element->getElementValue().empty()) {
            std::string text = translateElement(element);
            FormTextWiper wipeText(text);
            if (walk.systemPin) {
                prompt.setMessage(text);
            } else {
                const char* label = walk.passwordExpiring ? "Change Password"
                                    : walk.certEnroll     ? "Certificate Enrollment"
                                                          : "Connection Banner";
                prompt.addPromptEntry(new PromptEntry(PromptEntry::Banner, MsgCatalog::translate(label),
                                                      Prompt_Banner, text, PromptEntryBase::EmptyLabelValues));
            }
        }
        // b, c. Posture data.
        else if (name == PVHTag) {
            if (!(m_connectIfcData.isPVHTokenVerified() || m_connectIfcData.hasPVHEventFired() ||
                  m_connectIfcData.getUsePvhApi())) {
                if (attrs.hasAttribute(TokenTag)) {
                    getAttribute(attrs, element, m_connectIfcData.m_pvhToken, TokenTag);
                }
                if (attrs.hasAttribute(TicketTag)) {
                    getAttribute(attrs, element, m_connectIfcData.m_pvhTicket, TicketTag);
                }
            }
        } else if (name == PVHMacTag) {
            if (!m_connectIfcData.isPVHTokenVerified()) {
                if (attrs.hasAttribute(StubUrlTag)) {
                    getAttribute(attrs, element, m_connectIfcData.m_pvhStubUrl, StubUrlTag);
                }
                if (attrs.hasAttribute(StartUrlTag)) {
                    getAttribute(attrs, element, m_connectIfcData.m_pvhStartUrl, StartUrlTag);
                }
            }
        }
        // d. The page's authentication id and type.
        else if (name == AuthTag) {
            if (attrs.hasAttribute(IdTag)) {
                getAttribute(attrs, element, walk.authId, IdTag);
                walk.success = walk.success || walk.authId == SuccessTag;
                walk.systemPin = walk.systemPin || walk.authId == SyspinTag;
                walk.passwordExpiring = walk.passwordExpiring || walk.authId == PswdExpTag;
                walk.certEnroll = walk.certEnroll || walk.authId == CertEnrollTag;
            }
            if (attrs.hasAttribute(TypeTag)) {
                getAttribute(attrs, element, walk.authType, TypeTag);
            }
        }
        // e. A "Continue" submit button.
        else if (name == InputTag && getAttribute(attrs, element, attr, TypeTag) == SubmitTag &&
                 getNameAttribute(attrs, element, attr) == ContinueTag) {
            prompt.setSubmitButtonName(MsgCatalog::translate(ContinueTag.c_str()));
        }
        // f. Where and how the answer goes.
        else if (name == FormTag) {
            if (attrs.hasAttribute(ActionTag)) {
                m_connectIfcData.setLocation(getAttribute(attrs, element, attr, ActionTag));
            }
            if (attrs.hasAttribute(MethodTag)) {
                getAttribute(attrs, element, attr, MethodTag);
                if (attr == GetTag) {
                    m_connectIfcData.setOpcode(OPERATION_GET);
                } else if (attr == PostTag) {
                    m_connectIfcData.setOpcode(OPERATION_POST);
                } else {
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid method received.");
                    return false;
                }
            }
        }

        // g. The banner of the success page is kept for after the authentication.
        if (walk.success && name == PromptEntry::Banner) {
            std::string text = translateElement(element);
            FormTextWiper wipeText(text);
            if (!text.empty()) {
                m_postAuthBanner = text;
            }
        }

        // h. The gateway's local certificate authority.
        if (name == CaTag) {
            if (!attrs.hasAttribute(StatusTag) || !attrs.hasAttribute(HrefTag)) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Secure Gateway Local CA missing status or href tags");
            } else {
                ConnectIfc* dialogue = getConnectIfc();
                const bool httpRefused = dialogue != nullptr && dialogue->isHttpNotAllowed();
                if (getAttribute(attrs, element, attr, StatusTag) == EnabledTag && !httpRefused) {
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The certificate authority is enabled on the secure gateway.");
                    prompt.setHasEnrollmentCA(true);
                    m_connectIfcData.setEnrollmentCAHref(getAttribute(attrs, element, attr, HrefTag));
                } else {
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The certificate authority is disabled on the secure gateway.");
                }
            }
        }

        // i. Single sign-on.
        if (name == SsoLoginTag) {
            m_connectIfcData.m_ssoLoginUrl = element->getElementValue();
            prompt.setConnectPromptType(LEGACY_SSO);
        } else if (name == SsoV2LoginTag) {
            m_connectIfcData.m_ssoLoginUrl = element->getElementValue();
        } else if (name == SsoLogoutTag || name == SsoV2LogoutTag) {
            m_connectIfcData.m_ssoLogoutUrl = element->getElementValue();
        } else if (name == SsoV2LoginFinalTag) {
            m_connectIfcData.m_ssoLoginFinalUrl = element->getElementValue();
        } else if (name == SsoV2LogoutFinalTag) {
            m_connectIfcData.m_ssoLogoutFinalUrl = element->getElementValue();
        } else if (name == SsoV2TokenCookieNameTag) {
            m_connectIfcData.m_ssoTokenCookieName = element->getElementValue();
        } else if (name == SsoV2ErrorCookieNameTag) {
            m_connectIfcData.m_ssoErrorCookieName = element->getElementValue();
        } else if (name == SsoV2BrowserModeTag) {
            m_connectIfcData.m_ssoBrowserMode = element->getElementValue();
        } else if (name == SsoHashAlgorithmTag) {
            eHashAlg alg = HASH_ALG_INVALID;
            if (getHashAlgorithmType(element->getElementValue(), alg) == 0 &&
                static_cast<int>(alg) > static_cast<int>(m_connectIfcData.m_hashAlgorithm)) {
                m_connectIfcData.m_hashAlgorithm = alg;
            }
        }

        // j. The gateway's message or error for this page: only the first one counts.
        if ((name == ErrorTag || name == MessageTag) && !prompt.hasAuthenticationError()) {
            MsgWithArg msg;
            std::string text = translateElement(element, msg);
            FormTextWiper wipeText(text);
            if (formTextHasContent(text)) {
                if (prompt.getPromptEntry(PromptEntry::Banner) != nullptr) {
                    prompt.setMessage(text);
                } else if (walk.authId == ChallengeTag || walk.authId == Pin || walk.authId == PswdNewTag ||
                           walk.authId == NextPasscodeTag || walk.authId == NextTokenCodeTag ||
                           walk.authId == UserPinTag) {
                    prompt.addPromptEntry(new PromptEntry(PromptEntry::Banner,
                                                          MsgCatalog::translate("Authentication Message"),
                                                          Prompt_Banner, text, PromptEntryBase::EmptyLabelValues));
                    prompt.setMessage(" ");
                } else {
                    prompt.setMessage(text);
                }
            }
            if (name == ErrorTag) {
                std::string number = "24";
                if (m_connectIfcData.hasPVHToken() && m_connectIfcData.getProcessedPVHData() == 0) {
                    m_connectIfcData.setVerifyPVHTokenOnly();
                }
                if (attrs.hasAttribute(IdTag)) {
                    getAttribute(attrs, element, number, IdTag);
                    walk.errorId = number;
                    SecureString<std::string>::Reset(walk.errorMessage);
                    MsgCatalog::getMessage(msg, walk.errorMessage, true);
                }
                if (attrs.hasAttribute(UriTag)) {
                    walk.errorUrl = m_connectIfcData.getHostURL() + getAttribute(attrs, element, attr, UriTag);
                }
                prompt.setAuthenticationError(std::atoi(number.c_str()));
                prompt.setAuthenticationErrorMessage(text.c_str());
                CAppLog::LogMessage(3024, text.c_str());
            }
        }

        // k. Combo boxes: options of a select, and the select itself.
        if (combo.inSelect) {
            if (name == OptionTag) {
                std::string label = element->getElementValue();
                label.resize(std::char_traits<char>::length(label.c_str()));
                if (combo.value.empty()) {
                    combo.value = label;
                }
                PromptEntryBase::GroupAttributes groupAttributes;
                if (attrs.hasAttribute(ValueTag)) {
                    combo.options[label] = getAttribute(attrs, element, attr, ValueTag);
                } else {
                    combo.options[label] = label;
                    if (attrs.hasAttribute("selected")) {
                        combo.value = label;
                        if (std::shared_ptr<UserPreferences> prefs = getUserPreferences()) {
                            prefs->setDefaultGroup(label);
                        }
                        groupAttributes.tokenAuthentication = SDIMgr::IsAuthTypeSDI(walk.authType);
                    }
                }
                if (attrs.hasAttribute("noaaa")) {
                    groupAttributes.credentialsRequired = getAttribute(attrs, element, attr, "noaaa") == "0";
                }
                if (attrs.hasAttribute("auth-type")) {
                    groupAttributes.tokenAuthentication =
                        SDIMgr::IsAuthTypeSDI(getAttribute(attrs, element, attr, "auth-type"));
                }
                if (attrs.hasAttribute("username")) {
                    getAttribute(attrs, element, groupAttributes.userName, "username");
                }
                if (attrs.hasAttribute("username_editable")) {
                    groupAttributes.userNameEditable = getAttribute(attrs, element, attr, "username_editable") != "false";
                }
                if (attrs.hasAttribute("second-auth")) {
                    groupAttributes.secondAuthentication = getAttribute(attrs, element, attr, "second-auth") == "1";
                }
                if (attrs.hasAttribute("secondary_username")) {
                    getAttribute(attrs, element, groupAttributes.secondaryUserName, "secondary_username");
                }
                if (attrs.hasAttribute("secondary_username_editable")) {
                    groupAttributes.secondaryUserNameEditable =
                        getAttribute(attrs, element, attr, "secondary_username_editable") != "false";
                }
                combo.groups[label] = groupAttributes;
                continue;
            }
            prompt.insertPromptEntry(takeComboEntry(combo, true));
        } else if (name == SelectTag) {
            if (!combo.value.empty()) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                              "Multiple selection object (i.e. combox) not currently supported.");
            }
            getNameAttribute(attrs, element, combo.name);
            getLabelAttribute(attrs, element, combo.label);
            combo.inSelect = true;
            if (combo.label.empty()) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Empty or invalid label received.");
                return false;
            }
            continue;
        }

        // l. Input fields.
        if (name != InputTag || !attrs.hasAttribute(TypeTag)) {
            continue;
        }
        const std::string type = getAttribute(attrs, element, attr, TypeTag);
        if (type == TextTag || type == PasswordTag || type == SSOTokenTag) {
            std::string entryName;
            std::string label;
            getNameAttribute(attrs, element, entryName);
            getLabelAttribute(attrs, element, label);
            if (label.empty()) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Empty or invalid label received.");
                return false;
            }
            std::string value = element->getElementValue();
            FormTextWiper wipeValue(value);
            PromptEntryBase::SingleAttributes single;
            single.secondAuthentication = getAttribute(attrs, element, attr, "second-auth") == "1";
            const PromptType entryType = type == TextTag ? Prompt_Input : type == PasswordTag ? Prompt_Password : Prompt_SSO;
            if (entryType == Prompt_SSO) {
                CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, kFormsLogComponent, 3, "browser mode: %s",
                                m_connectIfcData.m_ssoBrowserMode.c_str());
                if (m_connectIfcData.m_ssoLoginUrl.empty()) {
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "got sso input but no sso login url element.");
                    return false;
                }
                single.startUrl = m_connectIfcData.m_ssoLoginUrl;
                single.finalUrl = m_connectIfcData.m_ssoLoginFinalUrl;
                single.tokenCookieName = m_connectIfcData.m_ssoTokenCookieName;
                single.errorCookieName = m_connectIfcData.m_ssoErrorCookieName;
                single.userAgent = QPUserAgent::GenerateUserAgent(QP_USERAGENT_SSO_BROWSER);
                single.externalBrowser = m_connectIfcData.m_ssoBrowserMode == "external";
            }
            auto* entry = new PromptEntry(entryName, label, entryType, value, PromptEntryBase::EmptyLabelValues);
            entry->setSingleAttributes(single);
            if (entryType == Prompt_SSO) {
                entry->setVisible(false);
            }
            // A field the gateway filled in itself is read-only, except in aggregate
            // authentication, where the gateway marks read-only fields explicitly.
            if (isAggAuthEnabled()) {
                entry->setEnabled(getAttribute(attrs, element, attr, "disabled") != "true");
            } else {
                entry->setEnabled(value.empty());
            }
            prompt.setConnectPromptType(m_connectIfcData.m_ssoLoginUrl.empty() ? CREDENTIALS : SSO);
            prompt.addPromptEntry(entry);
        } else if (type == HiddenTag) {
            std::string entryName;
            std::string value;
            FormTextWiper wipeValue(value);
            getNameAttribute(attrs, element, entryName);
            getAttribute(attrs, element, value, ValueTag);
            m_hiddenFields.addPromptEntry(
                new PromptEntry(entryName, entryName, Prompt_Hidden, value, PromptEntryBase::EmptyLabelValues));
        } else if (type == RadioTag) {
            getNameAttribute(attrs, element, combo.name);
            getLabelAttribute(attrs, element, combo.label);
            if (combo.label.empty()) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Empty or invalid label received.");
                return false;
            }
            if (attrs.hasAttribute(ValueTag) && attrs.hasAttribute(LabelTag)) {
                std::string optionLabel;
                getAttribute(attrs, element, optionLabel, LabelTag);
                combo.options[optionLabel] = getAttribute(attrs, element, attr, ValueTag);
                if (combo.value.empty() && !optionLabel.empty()) {
                    combo.value = optionLabel;
                }
            }
        }
    }

    // 4. A combo box still open at the end of the form.
    if (!combo.value.empty()) {
        if (combo.inSelect) {
            prompt.insertPromptEntry(takeComboEntry(combo, true));
        } else {
            prompt.addPromptEntry(takeComboEntry(combo, false));
        }
    }

    // 5. Remembered answers.
    if (std::shared_ptr<UserPreferences> prefs = getUserPreferences()) {
        getAutomaticPreferences(*prefs, prompt);
    }

    // 6. The group's settings apply to the other entries.
    PromptEntry* groupEntry = prompt.getPromptEntry(PromptEntry::GroupList);
    PromptEntry* userEntry = prompt.getPromptEntry(PromptEntry::Username);
    PromptEntry* passwordEntry = prompt.getPromptEntry(PromptEntry::Password);
    if (!isAggAuthEnabled() && groupEntry != nullptr) {
        prompt.setTunnelGroup(groupEntry->getValue());
    }

    // 7. The gateway's authentication error.
    if (prompt.hasAuthenticationError()) {
        processAuthError(walk.errorId, walk.errorMessage, walk.errorUrl, walk.tokenFlag, prompt);
    }

    // 8. Token-card pages.
    if (prompt.getAuthenticationError() != 98 && m_pSDIMgr != nullptr) {
        std::string message = prompt.getMessage();
        FormTextWiper wipeMessage(message);
        long rc = 0;
        if (groupEntry != nullptr) {
            rc = m_pSDIMgr->ProcessPromptData(walk.tokenFlag, *groupEntry, userEntry, passwordEntry, message,
                                              m_hiddenFields);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "SDIMgr::processPromptData", rc, "Group List");
            }
        } else {
            rc = m_pSDIMgr->ProcessPromptData(walk.tokenFlag, walk.authId, walk.authType, userEntry, passwordEntry,
                                              message, m_hiddenFields);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "SDIMgr::processPromptData", rc, "Group URL");
            }
        }
        if (!prompt.hasAuthenticationError() && message != prompt.getMessage()) {
            prompt.setMessage(message);
        }
    }

    // 9.
    return prompt.valid();
}
