// The gateway's authentication form read into a prompt set; see the header.
#include "connect/GatewayFormReader.h"

#include "common/CAppLog.h"
#include "common/CStringUtils.h"
#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "common/SecureString.h"
#include "common/TextWiper.h"
#include "connect/ConnectMgr.h"
#include "gateway/ConnectIfc.h"
#include "gateway/QPUserAgent.h"
#include "gateway/SDIMgr.h"
#include "gateway/XmlIfcMgr.h"
#include "prefs/NVAttributes.h"
#include "prefs/UserPreferences.h"
#include "prefs/XmlElement.h"
#include "vpnapi/PromptEntry.h"

#include <cstdlib>
#include <strings.h>

namespace {

// Verbose-log component of the API ("vpn_api").
constexpr CUST_LOG_COMPONENT kFormsLogComponent = 13;

// Form-field name to default label, in the order the form builder expects.
const std::pair<const char*, const char*> kPromptLabels[] = {
    {"answer", "Answer:"},
    {"group_list", "Group:"},
    {"password", "Password:"},
    {"new_password", "New Password:"},
    {"otp_password", "OTP Password:"},
    {"pin", "New PIN:"},
    {"username", "Username:"},
    {"verify_password", "Verify Password:"},
    {"verify_pin", "Verify PIN:"},
    {"whichpin", "PIN Option:"},
    {"secondary_username", "Second Username:"},
    {"secondary_password", "Second Password:"},
    {"sso-token", "Single Sign-on Token:"},
};

// Whether the text holds something other than blanks, tabs, line breaks and backspaces.
bool formTextHasContent(const std::string& text)
{
    // An empty string finds nothing either, so a message made only of line breaks counts as no
    // message and leaves the prompt's text alone.
    return text.find_first_not_of(" \t\n\r\b") != std::string::npos;
}

// The authentication page ids whose message is shown as a banner entry.
bool isChallengePage(const std::string& authId)
{
    return authId == ConnectMgr::ChallengeTag || authId == ConnectMgr::Pin || authId == ConnectMgr::PswdNewTag ||
           authId == ConnectMgr::NextPasscodeTag || authId == ConnectMgr::NextTokenCodeTag ||
           authId == ConnectMgr::UserPinTag;
}

}  // namespace

// The combo box being built from a select's options or from radio inputs, and the working
// state of one form.
struct GatewayFormReader::FormWalk
{
    // The id of the latest auth element that carried one. A later id replaces it, while the four
    // flags below stay set once raised.
    std::string authId;
    std::string authType;
    bool success = false;
    bool systemPin = false;
    bool passwordExpiring = false;
    bool certEnroll = false;
    // Stays "-1" when the error element has no id, even though readError then gives the prompt the
    // number 24.
    std::string errorId = "-1";
    std::string errorMessage;
    std::string errorUrl;
    bool tokenFlag = false;

    std::string comboName;
    std::string comboLabel;
    // Doubles as the mark of a pending combo: finishOpenCombo makes no entry while this is empty.
    std::string comboValue;
    std::map<std::string, std::string> comboOptions;
    // Keyed by the same option labels as comboOptions. Only readOption fills it, so radio inputs
    // have no group data.
    PromptEntryBase::GroupAttributesMap comboGroups;
    // The element list is flat and has no closing tag, so this stays true from the select until
    // the first element that is not an option.
    bool inSelect = false;

    // The pending combo as a new entry; the combo's value and options are consumed.
    std::unique_ptr<PromptEntry> takeCombo(bool withGroups)
    {
        // The entry has to be built before the clearing below, because it takes its value and
        // options from these fields. Name and label may stay, since the next select or radio input
        // overwrites them.
        auto entry = std::make_unique<PromptEntry>(comboName, comboLabel, Prompt_Combo, comboValue, comboOptions);
        if (withGroups) {
            entry->setGroupAttributesMap(comboGroups);
            entry->setEntryGroup(true);
        }
        comboValue.clear();
        comboOptions.clear();
        inSelect = false;
        return entry;
    }
};

GatewayFormReader::GatewayFormReader(ConnectMgr& mgr) : m_mgr(mgr)
{
    // The names in the table are unique, so a find in the multimap has at most one row to return.
    for (const auto& [name, label] : kPromptLabels) {
        m_promptLabels.emplace(name, label);
    }
}

// ---- Element helpers ----

std::string& GatewayFormReader::getAttribute(NVAttributes& attrs, std::string& out, const std::string& name)
{
    // An absent attribute and an empty one both give an empty string; a caller that must tell them
    // apart asks hasAttribute first. The returned reference is out itself, which lets callers
    // compare the result within one expression.
    if (!attrs.hasAttribute(name)) {
        out = ConnectMgr::EmptyString;
        return out;
    }
    const std::string value = attrs.getAttributeValue(name);
    // Going through c_str() cuts the value at its first NUL byte.
    out.assign(value.c_str());
    return out;
}

std::string& GatewayFormReader::getLabelAttribute(NVAttributes& attrs, std::string& out)
{
    std::string name;
    getAttribute(attrs, name, ConnectMgr::NameTag);
    // The label is looked up by the field's name, and the gateway's own label attribute only
    // reaches the log. The name "pin", for example, gives the translation of "New PIN:". A name
    // outside the table gives an empty label, which the select, radio and visible input steps
    // treat as a form that cannot be shown.
    const auto row = m_promptLabels.find(name);
    if (row == m_promptLabels.end()) {
        std::string label;
        getAttribute(attrs, label, ConnectMgr::LabelTag);
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ConnectMgr::getLabelAttribute", GLOBAL_ERROR_UNEXPECTED,
                              "authentication name not found.  label value =  %s, label name = %s",
                              label.c_str(), name.c_str());
        out.clear();
        return out;
    }
    out = MsgCatalog::translate(row->second.c_str());
    return out;
}

std::string GatewayFormReader::defaultLabel(const std::string& name) const
{
    // Unlike getLabelAttribute, this neither translates the label nor logs an unknown name.
    const auto row = m_promptLabels.find(name);
    return row == m_promptLabels.end() ? std::string() : row->second;
}

std::string GatewayFormReader::translateElement(XmlElement* element, MsgWithArg& msg)
{
    // The caller's message is emptied as well, so no text from an earlier use is left in it.
    if (element == nullptr) {
        msg.setMessage("");
        return {};
    }
    std::string text = element->getElementValue();
    TextWiper wipeText(text);
    // Drops everything from the first NUL byte on, so the length of the string agrees with what
    // c_str() shows.
    text.resize(std::char_traits<char>::length(text.c_str()));

    CStringUtils::replaceInPlace(text, "<BR>", "\r");
    // Only one trailing line feed is removed: "text\n\n" keeps its first one.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    // Starts from a fresh object so that arguments from an earlier use of msg cannot join the ones
    // added below.
    msg = MsgWithArg();
    msg.setMessage(text.c_str());

    NVAttributes& attrs = element->getElementAttributes();
    const size_t count = attrs.numAttributes();
    // The numbering starts at param1 and the bound leaves room for one attribute that is not a
    // parameter. With id, param1 and param2 the count is 3, so i takes 1 and 2 and both are added.
    // A missing number is skipped, and the arguments after it move up one place.
    for (size_t i = 1; count >= 2 && i < count; ++i) {
        const std::string name = "param" + std::to_string(i);
        if (attrs.hasAttribute(name)) {
            std::string argument;
            TextWiper wipeArgument(argument);
            getAttribute(attrs, argument, name);
            msg.addArgument(argument);
        }
    }
    std::string out;
    // The caller gets msg back with its text and arguments, which readError needs to format the
    // same message again.
    MsgCatalog::getMessage(msg, out, true);
    return out;
}

long GatewayFormReader::getHashAlgorithmType(const std::string& name, eHashAlg& alg)
{
    // The names are compared without regard to case. An unknown name sets alg to HASH_ALG_INVALID
    // and returns an error code, so alg is written on every path.
    if (::strcasecmp(name.c_str(), ConnectMgr::HashAlgorithmSha256Element.c_str()) == 0) {
        alg = HASH_ALG_SHA256;
    } else if (::strcasecmp(name.c_str(), ConnectMgr::HashAlgorithmSha384Element.c_str()) == 0) {
        alg = HASH_ALG_SHA384;
    } else if (::strcasecmp(name.c_str(), ConnectMgr::HashAlgorithmSha512Element.c_str()) == 0) {
        alg = HASH_ALG_SHA512;
    } else {
        alg = HASH_ALG_INVALID;
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported algorithm type %s", name.c_str());
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

// ---- The form ----

bool GatewayFormReader::read(XmlIfcMgr& form, ConnectPromptInfo& prompt)
{
    startForm(prompt);
    FormWalk walk;
    for (const auto& item : form.getElementList()) {
        // A refused element ends the walk at once. The prompt then keeps the entries added so far,
        // and none of the closing steps below run.
        if (!readElement(*item, walk, prompt)) {
            return false;
        }
    }
    // A select is normally closed by the element after it, and radio inputs are never closed
    // during the walk, so a combo may still be pending here. It must become an entry before the
    // steps below look for the group list.
    finishOpenCombo(walk, prompt);
    if (std::shared_ptr<UserPreferences> prefs = m_mgr.getUserPreferences()) {
        m_mgr.getAutomaticPreferences(*prefs, prompt);
    }
    // Looked up after the preferences were applied to the prompt, so the tunnel group follows the
    // value the entry has by then.
    const PromptEntry* groupEntry = prompt.getPromptEntry(PromptEntry::GroupList);
    if (!m_mgr.isAggAuthEnabled() && groupEntry != nullptr) {
        prompt.setTunnelGroup(groupEntry->getValue());
    }
    if (prompt.hasAuthenticationError()) {
        m_mgr.processAuthError(walk.errorId, walk.errorMessage, walk.errorUrl, walk.tokenFlag, prompt);
    }
    // Runs last because it needs the finished entries, the collected hidden fields and the final
    // error state, and may replace the message.
    applyTokenCard(walk, prompt);
    return prompt.valid();
}

void GatewayFormReader::startForm(ConnectPromptInfo& prompt)
{
    // Results of the previous form are dropped here, so hiddenFields() and postAuthBanner() must
    // be used before the next read. In the attempt record only the enrollment data is reset; this
    // step leaves the posture and single sign-on values as they are.
    prompt.reset();
    prompt.setSubmitButtonName(MsgCatalog::translate("Connect"));
    m_hiddenFields.reset();
    SecureString<std::string>::Reset(m_postAuthBanner);
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    record.setEnrollmentCAHref(ConnectMgr::EmptyString);
    record.setUseEnrollmentCA(false);
}

bool GatewayFormReader::readElement(XmlElement& element, FormWalk& walk, ConnectPromptInfo& prompt)
{
    // Comes first because an auth element sets the id and flags that later steps and later
    // elements depend on. A form element with a bad method is the one case that fails here.
    if (!readPageElement(element, walk, prompt)) {
        return false;
    }
    // A banner on the success page passes through two steps: readBanner has already put it in the
    // prompt, and this one keeps a copy for after the authentication.
    keepSuccessBanner(element, walk);
    const std::string name = element.getElementName();
    if (name == ConnectMgr::CaTag) {
        readCertificateAuthority(element.getElementAttributes(), prompt);
    }
    readSingleSignOn(element, prompt);
    // The condition closes once readError has stored an error number. A plain message stores none,
    // so an error that follows a message is still read.
    if ((name == ConnectMgr::ErrorTag || name == ConnectMgr::MessageTag) && !prompt.hasAuthenticationError()) {
        readMessageOrError(element, walk, prompt);
    }
    // A select or an option is used up here. An element that merely ends an open select yields
    // NEXT, so an input right after the options is still read below.
    switch (readCombo(element, walk, prompt)) {
    case ComboStep::DONE:
        return true;
    case ComboStep::FAILED:
        return false;
    case ComboStep::NEXT:
        break;
    }
    return readInput(element, walk, prompt);
}

bool GatewayFormReader::readPageElement(XmlElement& element, FormWalk& walk, ConnectPromptInfo& prompt)
{
    NVAttributes& attrs = element.getElementAttributes();
    const std::string name = element.getElementName();
    std::string attr;
    // A banner without text creates no entry and raises no error.
    if (name == PromptEntry::Banner && !element.getElementValue().empty()) {
        readBanner(element, walk, prompt);
    } else if (name == ConnectMgr::PVHTag || name == ConnectMgr::PVHMacTag) {
        readPosture(name, attrs);
    } else if (name == ConnectMgr::AuthTag) {
        // Both calls write to the same attr. This works because && completes the left comparison
        // before the right call overwrites the buffer.
        readAuthElement(attrs, walk);
    } else if (name == ConnectMgr::InputTag && getAttribute(attrs, attr, ConnectMgr::TypeTag) == ConnectMgr::SubmitTag &&
               getAttribute(attrs, attr, ConnectMgr::NameTag) == ConnectMgr::ContinueTag) {
        prompt.setSubmitButtonName(MsgCatalog::translate(ConnectMgr::ContinueTag.c_str()));
    } else if (name == ConnectMgr::FormTag) {
        return readFormElement(attrs);
    }
    return true;
}

void GatewayFormReader::readBanner(XmlElement& element, const FormWalk& walk, ConnectPromptInfo& prompt)
{
    MsgWithArg msg;
    std::string text = translateElement(&element, msg);
    TextWiper wipeText(text);
    // On this page the text becomes the prompt's message and no banner entry is made. The flags
    // come from auth elements seen so far, so an auth element listed after the banner has no
    // influence on it.
    if (walk.systemPin) {
        prompt.setMessage(text);
        return;
    }
    // An expiring password takes precedence when both flags are set.
    const char* label = walk.passwordExpiring ? "Change Password"
                        : walk.certEnroll     ? "Certificate Enrollment"
                                              : "Connection Banner";
    prompt.addPromptEntry(new PromptEntry(PromptEntry::Banner, MsgCatalog::translate(label), Prompt_Banner, text,
                                          PromptEntryBase::EmptyLabelValues));
}

void GatewayFormReader::readPosture(const std::string& name, NVAttributes& attrs)
{
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    if (name == ConnectMgr::PVHTag) {
        // Token and ticket are frozen as soon as one of these three states holds. The other
        // element, below, is held back only by a verified token.
        if (record.isPVHTokenVerified() || record.hasPVHEventFired() || record.getUsePvhApi()) {
            return;
        }
        if (attrs.hasAttribute(ConnectMgr::TokenTag)) {
            getAttribute(attrs, record.m_pvhToken, ConnectMgr::TokenTag);
        }
        if (attrs.hasAttribute(ConnectMgr::TicketTag)) {
            getAttribute(attrs, record.m_pvhTicket, ConnectMgr::TicketTag);
        }
        return;
    }
    if (record.isPVHTokenVerified()) {
        return;
    }
    // An attribute that is absent leaves the stored address unchanged instead of emptying it.
    if (attrs.hasAttribute(ConnectMgr::StubUrlTag)) {
        getAttribute(attrs, record.m_pvhStubUrl, ConnectMgr::StubUrlTag);
    }
    if (attrs.hasAttribute(ConnectMgr::StartUrlTag)) {
        getAttribute(attrs, record.m_pvhStartUrl, ConnectMgr::StartUrlTag);
    }
}

void GatewayFormReader::readAuthElement(NVAttributes& attrs, FormWalk& walk)
{
    if (attrs.hasAttribute(ConnectMgr::IdTag)) {
        getAttribute(attrs, walk.authId, ConnectMgr::IdTag);
        // Each flag is or-ed with its old value, so a second auth element with another id changes
        // authId but does not take back what the first one established.
        walk.success = walk.success || walk.authId == ConnectMgr::SuccessTag;
        walk.systemPin = walk.systemPin || walk.authId == ConnectMgr::SyspinTag;
        walk.passwordExpiring = walk.passwordExpiring || walk.authId == ConnectMgr::PswdExpTag;
        walk.certEnroll = walk.certEnroll || walk.authId == ConnectMgr::CertEnrollTag;
    }
    if (attrs.hasAttribute(ConnectMgr::TypeTag)) {
        getAttribute(attrs, walk.authType, ConnectMgr::TypeTag);
    }
}

bool GatewayFormReader::readFormElement(NVAttributes& attrs)
{
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    std::string attr;
    if (attrs.hasAttribute(ConnectMgr::ActionTag)) {
        // The target is stored before the method is looked at, so it has changed even when the
        // form is then refused.
        record.setLocation(getAttribute(attrs, attr, ConnectMgr::ActionTag));
    }
    // A form without a method is accepted and leaves the operation in the record untouched.
    if (!attrs.hasAttribute(ConnectMgr::MethodTag)) {
        return true;
    }
    getAttribute(attrs, attr, ConnectMgr::MethodTag);
    // The comparison is exact, including case; a value that matches neither tag refuses the whole
    // form.
    if (attr == ConnectMgr::GetTag) {
        record.setOpcode(OPERATION_GET);
    } else if (attr == ConnectMgr::PostTag) {
        record.setOpcode(OPERATION_POST);
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid method received.");
        return false;
    }
    return true;
}

void GatewayFormReader::keepSuccessBanner(XmlElement& element, const FormWalk& walk)
{
    // The success flag must already be raised, so the auth element has to precede the banner in
    // the list.
    if (!walk.success || element.getElementName() != PromptEntry::Banner) {
        return;
    }
    MsgWithArg msg;
    std::string text = translateElement(&element, msg);
    TextWiper wipeText(text);
    // An empty text does not erase a banner kept earlier, while a later one with text replaces it.
    if (!text.empty()) {
        m_postAuthBanner = text;
    }
}

void GatewayFormReader::readCertificateAuthority(NVAttributes& attrs, ConnectPromptInfo& prompt)
{
    // Both attributes are required. Without them the element is skipped and the form goes on, with
    // the enrollment data as startForm left it.
    if (!attrs.hasAttribute(ConnectMgr::StatusTag) || !attrs.hasAttribute(ConnectMgr::HrefTag)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Secure Gateway Local CA missing status or href tags");
        return;
    }
    ConnectIfc* dialogue = m_mgr.getConnectIfc();
    // With no dialogue object there is nothing to refuse HTTP, so only the status decides.
    const bool httpRefused = dialogue != nullptr && dialogue->isHttpNotAllowed();
    std::string attr;
    // The address is stored only for an enabled authority. A refusal of HTTP ends in the other
    // branch too, which logs the authority as disabled whatever its status says.
    if (getAttribute(attrs, attr, ConnectMgr::StatusTag) == ConnectMgr::EnabledTag && !httpRefused) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The certificate authority is enabled on the secure gateway.");
        prompt.setHasEnrollmentCA(true);
        m_mgr.getConnectIfcData().setEnrollmentCAHref(getAttribute(attrs, attr, ConnectMgr::HrefTag));
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The certificate authority is disabled on the secure gateway.");
    }
}

void GatewayFormReader::readSingleSignOn(XmlElement& element, ConnectPromptInfo& prompt)
{
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    const std::string name = element.getElementName();
    const std::string value = element.getElementValue();
    if (name == ConnectMgr::SsoLoginTag) {
        // This element sets the prompt type at once. The V2 login element stores only the address,
        // and readVisibleInput derives the type from it. A visible input that comes later sets the
        // type again in either case.
        record.m_ssoLoginUrl = value;
        prompt.setConnectPromptType(LEGACY_SSO);
    } else if (name == ConnectMgr::SsoV2LoginTag) {
        record.m_ssoLoginUrl = value;
    } else if (name == ConnectMgr::SsoLogoutTag || name == ConnectMgr::SsoV2LogoutTag) {
        record.m_ssoLogoutUrl = value;
    } else if (name == ConnectMgr::SsoV2LoginFinalTag) {
        record.m_ssoLoginFinalUrl = value;
    } else if (name == ConnectMgr::SsoV2LogoutFinalTag) {
        record.m_ssoLogoutFinalUrl = value;
    } else if (name == ConnectMgr::SsoV2TokenCookieNameTag) {
        record.m_ssoTokenCookieName = value;
    } else if (name == ConnectMgr::SsoV2ErrorCookieNameTag) {
        record.m_ssoErrorCookieName = value;
    } else if (name == ConnectMgr::SsoV2BrowserModeTag) {
        record.m_ssoBrowserMode = value;
    } else if (name == ConnectMgr::SsoHashAlgorithmTag) {
        eHashAlg alg = HASH_ALG_INVALID;
        // An algorithm replaces the recorded one only if its enum value is higher, so the order of
        // several such elements does not matter. This rests on the numeric order of eHashAlg. An
        // unknown name fails the first test and leaves the record alone.
        if (getHashAlgorithmType(value, alg) == 0 &&
            static_cast<int>(alg) > static_cast<int>(record.m_hashAlgorithm)) {
            record.m_hashAlgorithm = alg;
        }
    }
}

void GatewayFormReader::readMessageOrError(XmlElement& element, FormWalk& walk, ConnectPromptInfo& prompt)
{
    // Only the first message or error of a page counts (the caller checks).
    MsgWithArg msg;
    std::string text = translateElement(&element, msg);
    TextWiper wipeText(text);
    if (formTextHasContent(text)) {
        // If a banner entry already exists, a challenge text goes into the message, so no second
        // banner is added.
        if (prompt.getPromptEntry(PromptEntry::Banner) != nullptr) {
            prompt.setMessage(text);
        } else if (isChallengePage(walk.authId)) {
            prompt.addPromptEntry(new PromptEntry(PromptEntry::Banner, MsgCatalog::translate("Authentication Message"),
                                                  Prompt_Banner, text, PromptEntryBase::EmptyLabelValues));
            // The banner entry already holds the text; a single blank in the message keeps it from
            // being there twice.
            prompt.setMessage(" ");
        } else {
            prompt.setMessage(text);
        }
    }
    // Runs even when the text is blank, because the error number matters without a text.
    if (element.getElementName() == ConnectMgr::ErrorTag) {
        readError(element, msg, text, walk, prompt);
    }
}

void GatewayFormReader::readError(XmlElement& element, const MsgWithArg& msg, const std::string& text,
                                  FormWalk& walk, ConnectPromptInfo& prompt)
{
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    NVAttributes& attrs = element.getElementAttributes();
    // Used for the prompt when the error element has no id attribute.
    std::string number = "24";
    if (record.hasPVHToken() && record.getProcessedPVHData() == 0) {
        record.setVerifyPVHTokenOnly();
    }
    if (attrs.hasAttribute(ConnectMgr::IdTag)) {
        getAttribute(attrs, number, ConnectMgr::IdTag);
        walk.errorId = number;
        SecureString<std::string>::Reset(walk.errorMessage);
        // The incoming message is const, so a copy goes to the catalogue. The formatted text is
        // kept only for an error with an id.
        MsgWithArg copy(msg);
        MsgCatalog::getMessage(copy, walk.errorMessage, true);
    }
    if (attrs.hasAttribute(ConnectMgr::UriTag)) {
        std::string attr;
        // The two parts are joined as they are, with no separator added between host address and
        // path.
        walk.errorUrl = record.getHostURL() + getAttribute(attrs, attr, ConnectMgr::UriTag);
    }
    // An id that does not start with a number, such as "abc", becomes 0 here, while walk.errorId
    // keeps the original text.
    prompt.setAuthenticationError(std::atoi(number.c_str()));
    prompt.setAuthenticationErrorMessage(text.c_str());
    CAppLog::LogMessage(3024, text.c_str());
}

GatewayFormReader::ComboStep GatewayFormReader::readCombo(XmlElement& element, FormWalk& walk,
                                                          ConnectPromptInfo& prompt)
{
    const std::string name = element.getElementName();
    if (walk.inSelect) {
        if (name == ConnectMgr::OptionTag) {
            readOption(element, walk);
            return ComboStep::DONE;
        }
        // The first element after the options closes the select. The prompt takes over the
        // released entry, and the current element continues to the input step.
        prompt.insertPromptEntry(walk.takeCombo(true).release());
        return ComboStep::NEXT;
    }
    if (name != ConnectMgr::SelectTag) {
        return ComboStep::NEXT;
    }
    // An open select was handled above, so a value found here can only come from radio inputs read
    // earlier. The warning does not stop the form.
    if (!walk.comboValue.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Multiple selection object (i.e. combox) not currently supported.");
    }
    NVAttributes& attrs = element.getElementAttributes();
    getAttribute(attrs, walk.comboName, ConnectMgr::NameTag);
    getLabelAttribute(attrs, walk.comboLabel);
    walk.inSelect = true;
    // An empty label means the select's name is not in the label table, and the form is refused.
    if (walk.comboLabel.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Empty or invalid label received.");
        return ComboStep::FAILED;
    }
    return ComboStep::DONE;
}

void GatewayFormReader::readOption(XmlElement& element, FormWalk& walk)
{
    NVAttributes& attrs = element.getElementAttributes();
    std::string attr;
    std::string label = element.getElementValue();
    label.resize(std::char_traits<char>::length(label.c_str()));
    // The first option with a label is the default until one marked as selected replaces it.
    if (walk.comboValue.empty()) {
        walk.comboValue = label;
    }
    PromptEntryBase::GroupAttributes group;
    if (attrs.hasAttribute(ConnectMgr::ValueTag)) {
        walk.comboOptions[label] = getAttribute(attrs, attr, ConnectMgr::ValueTag);
    } else {
        // Without a value attribute the label is also what is sent. The selected mark is examined
        // only in this branch, so among options with values the first labelled one stays the
        // default.
        walk.comboOptions[label] = label;
        if (attrs.hasAttribute("selected")) {
            walk.comboValue = label;
            if (std::shared_ptr<UserPreferences> prefs = m_mgr.getUserPreferences()) {
                prefs->setDefaultGroup(label);
            }
            // A provisional choice from the page's auth type; the option's own auth-type
            // attribute, read below, overrides it.
            group.tokenAuthentication = SDIMgr::IsAuthTypeSDI(walk.authType);
        }
    }
    if (attrs.hasAttribute("noaaa")) {
        // The sense is inverted: "0" means credentials are required, and other values mean they
        // are not. Without the attribute the default of GroupAttributes stands, as for the
        // attributes below.
        group.credentialsRequired = getAttribute(attrs, attr, "noaaa") == "0";
    }
    if (attrs.hasAttribute("auth-type")) {
        group.tokenAuthentication = SDIMgr::IsAuthTypeSDI(getAttribute(attrs, attr, "auth-type"));
    }
    if (attrs.hasAttribute("username")) {
        getAttribute(attrs, group.userName, "username");
    }
    if (attrs.hasAttribute("username_editable")) {
        // Editable unless the text is exactly "false", whereas second-auth counts only when it is
        // exactly "1".
        group.userNameEditable = getAttribute(attrs, attr, "username_editable") != "false";
    }
    if (attrs.hasAttribute("second-auth")) {
        group.secondAuthentication = getAttribute(attrs, attr, "second-auth") == "1";
    }
    if (attrs.hasAttribute("secondary_username")) {
        getAttribute(attrs, group.secondaryUserName, "secondary_username");
    }
    if (attrs.hasAttribute("secondary_username_editable")) {
        group.secondaryUserNameEditable = getAttribute(attrs, attr, "secondary_username_editable") != "false";
    }
    // A repeated label replaces the earlier option's attributes, just as it replaces its value in
    // comboOptions.
    walk.comboGroups[label] = group;
}

bool GatewayFormReader::readInput(XmlElement& element, FormWalk& walk, ConnectPromptInfo& prompt)
{
    NVAttributes& attrs = element.getElementAttributes();
    // Elements that are not inputs, and inputs without a type, are passed over without failing the
    // form.
    if (element.getElementName() != ConnectMgr::InputTag || !attrs.hasAttribute(ConnectMgr::TypeTag)) {
        return true;
    }
    std::string type;
    getAttribute(attrs, type, ConnectMgr::TypeTag);
    if (type == ConnectMgr::TextTag || type == ConnectMgr::PasswordTag || type == ConnectMgr::SSOTokenTag) {
        return readVisibleInput(element, type, prompt);
    }
    if (type == ConnectMgr::HiddenTag) {
        readHiddenInput(attrs);
        return true;
    }
    if (type == ConnectMgr::RadioTag) {
        return readRadioInput(attrs, walk);
    }
    // Other types are ignored here. A submit input lands here as well, after readPageElement has
    // taken the button text from it if it was the continue button.
    return true;
}

bool GatewayFormReader::readVisibleInput(XmlElement& element, const std::string& type, ConnectPromptInfo& prompt)
{
    NVAttributes& attrs = element.getElementAttributes();
    const ConnectIfcData& record = m_mgr.getConnectIfcData();
    std::string attr;
    std::string entryName;
    std::string label;
    getAttribute(attrs, entryName, ConnectMgr::NameTag);
    getLabelAttribute(attrs, label);
    if (label.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Empty or invalid label received.");
        return false;
    }
    std::string value = element.getElementValue();
    TextWiper wipeValue(value);
    PromptEntryBase::SingleAttributes single;
    single.secondAuthentication = getAttribute(attrs, attr, "second-auth") == "1";
    // The caller lets only three types through, so what is neither text nor password is a single
    // sign-on token.
    const PromptType entryType = type == ConnectMgr::TextTag       ? Prompt_Input
                                 : type == ConnectMgr::PasswordTag ? Prompt_Password
                                                                   : Prompt_SSO;
    if (entryType == Prompt_SSO) {
        CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, kFormsLogComponent, 3, "browser mode: %s",
                        record.m_ssoBrowserMode.c_str());
        // The login address must already be in the record, so its element has to come before this
        // input in the list.
        if (record.m_ssoLoginUrl.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "got sso input but no sso login url element.");
            return false;
        }
        single.startUrl = record.m_ssoLoginUrl;
        single.finalUrl = record.m_ssoLoginFinalUrl;
        single.tokenCookieName = record.m_ssoTokenCookieName;
        single.errorCookieName = record.m_ssoErrorCookieName;
        single.userAgent = QPUserAgent::GenerateUserAgent(QP_USERAGENT_SSO_BROWSER);
        single.externalBrowser = record.m_ssoBrowserMode == "external";
    }
    auto entry = std::make_unique<PromptEntry>(entryName, label, entryType, value, PromptEntryBase::EmptyLabelValues);
    entry->setSingleAttributes(single);
    if (entryType == Prompt_SSO) {
        entry->setVisible(false);
    }
    // A field the gateway filled in itself is read-only, except in aggregate
    // authentication, where the gateway marks read-only fields explicitly.
    if (m_mgr.isAggAuthEnabled()) {
        // A missing attribute reads as empty and so leaves the field enabled; only the exact text
        // "true" disables it.
        entry->setEnabled(getAttribute(attrs, attr, "disabled") != "true");
    } else {
        // A field that arrives with the value "guest" is shown read-only, and an empty one can be
        // edited.
        entry->setEnabled(value.empty());
    }
    // Set again by each visible input. With a login address in the record, a plain text or
    // password field also makes the prompt an SSO one.
    prompt.setConnectPromptType(record.m_ssoLoginUrl.empty() ? CREDENTIALS : SSO);
    prompt.addPromptEntry(entry.release());  // the prompt set owns its entries
    return true;
}

void GatewayFormReader::readHiddenInput(NVAttributes& attrs)
{
    std::string entryName;
    std::string value;
    TextWiper wipeValue(value);
    // The name also serves as the label and the label table is not consulted, so a hidden field
    // may have a name the table lacks. Its value comes from the value attribute, not from the
    // element's text as for visible inputs.
    getAttribute(attrs, entryName, ConnectMgr::NameTag);
    getAttribute(attrs, value, ConnectMgr::ValueTag);
    m_hiddenFields.addPromptEntry(
        new PromptEntry(entryName, entryName, Prompt_Hidden, value, PromptEntryBase::EmptyLabelValues));
}

bool GatewayFormReader::readRadioInput(NVAttributes& attrs, FormWalk& walk)
{
    // Each radio input is one option of the pending combo and writes the combo's name and label
    // again. The field's label comes from the table; the input's own label attribute names the
    // option.
    getAttribute(attrs, walk.comboName, ConnectMgr::NameTag);
    getLabelAttribute(attrs, walk.comboLabel);
    if (walk.comboLabel.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Empty or invalid label received.");
        return false;
    }
    if (attrs.hasAttribute(ConnectMgr::ValueTag) && attrs.hasAttribute(ConnectMgr::LabelTag)) {
        std::string optionLabel;
        std::string attr;
        getAttribute(attrs, optionLabel, ConnectMgr::LabelTag);
        walk.comboOptions[optionLabel] = getAttribute(attrs, attr, ConnectMgr::ValueTag);
        // The first option with a label becomes the preset value, which also marks the combo as
        // pending for finishOpenCombo.
        if (walk.comboValue.empty() && !optionLabel.empty()) {
            walk.comboValue = optionLabel;
        }
    }
    return true;
}

void GatewayFormReader::finishOpenCombo(FormWalk& walk, ConnectPromptInfo& prompt)
{
    // Nothing is pending, or a select at the end of the list had no option with a label; neither
    // gives an entry.
    if (walk.comboValue.empty()) {
        return;
    }
    if (walk.inSelect) {
        // Only a select collected group attributes, so only this path passes them on. The radio
        // combo below goes in without them.
        prompt.insertPromptEntry(walk.takeCombo(true).release());
    } else {
        prompt.addPromptEntry(walk.takeCombo(false).release());
    }
}

void GatewayFormReader::applyTokenCard(FormWalk& walk, ConnectPromptInfo& prompt)
{
    SDIMgr* tokens = m_mgr.getSDIMgr();
    // Without a token manager, or after error 98, the entries and the message stay as the walk
    // left them.
    if (prompt.getAuthenticationError() == 98 || tokens == nullptr) {
        return;
    }
    PromptEntry* groupEntry = prompt.getPromptEntry(PromptEntry::GroupList);
    PromptEntry* userEntry = prompt.getPromptEntry(PromptEntry::Username);
    PromptEntry* passwordEntry = prompt.getPromptEntry(PromptEntry::Password);
    // The token code works on a copy, so the comparison at the end can tell whether it changed the
    // text.
    std::string message = prompt.getMessage();
    TextWiper wipeMessage(message);
    // With a group list the token code gets the group entry; otherwise it gets the page's own auth
    // id and type. User and password entries are passed as pointers because a form may lack them.
    // A failure in either call is only logged, and the form is still shown.
    if (groupEntry != nullptr) {
        const long rc = tokens->ProcessPromptData(walk.tokenFlag, *groupEntry, userEntry, passwordEntry, message,
                                                  m_hiddenFields);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "SDIMgr::processPromptData", rc, "Group List");
        }
    } else {
        const long rc = tokens->ProcessPromptData(walk.tokenFlag, walk.authId, walk.authType, userEntry,
                                                  passwordEntry, message, m_hiddenFields);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "SDIMgr::processPromptData", rc, "Group URL");
        }
    }
    // With an authentication error the original message is kept, so the token code cannot replace
    // the error text.
    if (!prompt.hasAuthenticationError() && message != prompt.getMessage()) {
        prompt.setMessage(message);
    }
}
