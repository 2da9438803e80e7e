// The keyword texts of the gateway's authentication form and the manager's form operations,
// which the form reader (GatewayFormReader) carries out. Connect thread.
#include "connect/ConnectMgr.h"

#include "common/CAppLog.h"
#include "common/MsgWithArg.h"
#include "connect/GatewayFormReader.h"
#include "gateway/XmlIfcMgr.h"
#include "prefs/XmlParser.h"

// Form elements.
const std::string ConnectMgr::FormTag = "form";
// These strings are built during static initialisation, so static objects in other source files
// must not read them in their constructors: the order between files is not fixed.
const std::string ConnectMgr::InputTag = "input";
const std::string ConnectMgr::SelectTag = "select";
const std::string ConnectMgr::OptionTag = "option";
const std::string ConnectMgr::AuthTag = "auth";
const std::string ConnectMgr::ErrorTag = "error";
const std::string ConnectMgr::MessageTag = "message";
const std::string ConnectMgr::CaTag = "ca";
const std::string ConnectMgr::PVHTag = "pvh";
// The platform variants are separate keywords with capitals inside, so an exact comparison with
// "pvh" does not match them.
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
// Unlike its neighbours this text begins with a capital, which matters to any exact comparison.
const std::string ConnectMgr::ContinueTag = "Continue";
const std::string ConnectMgr::GetTag = "get";
const std::string ConnectMgr::PostTag = "post";
const std::string ConnectMgr::EnabledTag = "enabled";
// Authentication page ids.
const std::string ConnectMgr::SuccessTag = "success";
const std::string ConnectMgr::ChallengeTag = "challenge";
// The page ids use underscores while the single sign-on names below use hyphens; the two styles
// are not interchangeable.
const std::string ConnectMgr::NextPasscodeTag = "next_passcode";
const std::string ConnectMgr::NextTokenCodeTag = "next_tokencode";
const std::string ConnectMgr::UserPinTag = "userpin";
const std::string ConnectMgr::SyspinTag = "syspin";
const std::string ConnectMgr::PswdNewTag = "password_new";
const std::string ConnectMgr::PswdExpTag = "password_expiring";
const std::string ConnectMgr::CertEnrollTag = "certenroll";
// A separate text from "userpin" and "syspin" above.
const std::string ConnectMgr::Pin = "pin";
// Single sign-on.
const std::string ConnectMgr::SsoLoginTag = "sso-login";
const std::string ConnectMgr::SsoLogoutTag = "sso-logout";
const std::string ConnectMgr::SsoHashAlgorithmTag = "sso-hash-algorithm";
// The v2 names stand beside the older ones and do not replace them. Login and logout each have a
// further "-final" form here.
const std::string ConnectMgr::SsoV2LoginTag = "sso-v2-login";
const std::string ConnectMgr::SsoV2LoginFinalTag = "sso-v2-login-final";
const std::string ConnectMgr::SsoV2LogoutTag = "sso-v2-logout";
const std::string ConnectMgr::SsoV2LogoutFinalTag = "sso-v2-logout-final";
const std::string ConnectMgr::SsoV2TokenCookieNameTag = "sso-v2-token-cookie-name";
const std::string ConnectMgr::SsoV2ErrorCookieNameTag = "sso-v2-error-cookie-name";
const std::string ConnectMgr::SsoV2BrowserModeTag = "sso-v2-browser-mode";
// The braces are part of the text.
const std::string ConnectMgr::SsoSessionTag = "{session}";
// Hash algorithms.
const std::string ConnectMgr::HashAlgorithmSha256Element = "sha256";
const std::string ConnectMgr::HashAlgorithmSha384Element = "sha384";
const std::string ConnectMgr::HashAlgorithmSha512Element = "sha512";
// Others.
const std::string ConnectMgr::SecondaryPasswordTag = "secondary_password";
const std::string ConnectMgr::CertStorePswdTag = "certstorepswd";
const std::string ConnectMgr::ChallengePWTag = "challengepw";
// The leading "#" and the closing "=" are part of the text.
const std::string ConnectMgr::PvhTokenTag = "#pvhtoken=";
const std::string ConnectMgr::EmptyString;

// The element is not used: the lookup needs only the attribute list and the name. The caller
// supplies out and must keep it alive as long as it uses the returned reference.
std::string& ConnectMgr::getAttribute(NVAttributes& attrs, XmlElement* /*element*/, std::string& out,
                                      const std::string& name)
{
    return GatewayFormReader::getAttribute(attrs, out, name);
}

// The same lookup as getAttribute, with the key fixed to "name".
std::string& ConnectMgr::getNameAttribute(NVAttributes& attrs, XmlElement* /*element*/, std::string& out)
{
    return GatewayFormReader::getAttribute(attrs, out, NameTag);
}

// Unlike the two lookups above, this one goes through the reader object, so m_formReader must
// exist before it is called.
std::string& ConnectMgr::getLabelAttribute(NVAttributes& attrs, XmlElement* /*element*/, std::string& out)
{
    return m_formReader->getLabelAttribute(attrs, out);
}

std::string ConnectMgr::translateElement(XmlElement* element, MsgWithArg& msg)
{
    return m_formReader->translateElement(element, msg);
}

// For callers that do not need the message arguments: they are collected in a local object and
// dropped. The text is returned by value, so it does not depend on that object.
std::string ConnectMgr::translateElement(XmlElement* element)
{
    MsgWithArg msg;
    return m_formReader->translateElement(element, msg);
}

// Failure is reported through the returned code, so check it before using alg.
long ConnectMgr::getHashAlgorithmType(const std::string& name, eHashAlg& alg)
{
    return GatewayFormReader::getHashAlgorithmType(name, alg);
}

// Fills a form that the caller owns and stops there; setPromptAttributes is the separate next
// step. Zero means success. On any other code the reply is logged through AggAuth::Mask rather
// than as received, and the form should not be passed on.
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

// The legacy form, the complete document and the auth-request form all end up here, so a change in
// the reader affects all three. False means that the prompt was not built; readCompleteDocument
// ignores that result, while the other two return it.
bool ConnectMgr::setPromptAttributes(XmlIfcMgr& form, ConnectPromptInfo& prompt)
{
    return m_formReader->read(form, prompt);
}
