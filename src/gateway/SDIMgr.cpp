// Token-card pages (see SDIMgr.h).
#include "gateway/SDIMgr.h"

#include "common/CAppLog.h"
#include "common/ErrorTables.h"
#include "common/MsgCatalog.h"
#include "gateway/ISDIMgrHost.h"
#include "prefs/PreferenceMgr.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

#include <string.h>

namespace {

// Answers the gateway's token-card pages, either by labelling the field the user fills in or by
// filling it with a code from the RSA token software. ProcessPromptData takes each page, records
// its kind and, when no user input is needed, calls ProcessInputData itself; otherwise
// ProcessInputData works on what the user typed. Both depend on the state left by the page before:
// the cached secret, the page kind, the mode and the token type kept in the user preferences. In
// automatic mode a rejected secret is tried once more as the other token type before the user is
// asked again. reset ends a sequence and UpdateSDIState adjusts the state when the group selection
// changes.
const char* errorTableSDIMgr[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(SDIMGR)
    "SDIMGR_ERROR_UNEXPECTED_SOFTOKEN_AUTH_CHALLENGE",
    "SDIMGR_ERROR_UNKNOWN",
};
const KVNAGENT::ErrorTableRegistration registerErrorTableSDIMgr(0x38, errorTableSDIMgr);

const char* tokenTypeText(::SDITokenType type)
{
    switch (type) {
    case SDI_TOKEN_TYPE_NONE: return "none";
    case SDI_TOKEN_TYPE_HARDWARE: return "hardware";
    case SDI_TOKEN_TYPE_SOFTWARE: return "software";
    }
    return "undefined";
}

const char* modeText(RSAAuthenticationMode mode)
{
    switch (mode) {
    case RSA_AUTH_MODE_HARDWARE: return "hardware";
    case RSA_AUTH_MODE_SOFTWARE: return "software";
    case RSA_AUTH_MODE_AUTOMATIC: return "automatic";
    }
    return "undefined";
}

// Overwrites the characters before dropping them, because clear() alone sets the length to zero
// and leaves the bytes in the buffer. explicit_bzero is used since a plain memset ahead of a clear
// may be optimized away.
void zeroSdiText(std::string& text)
{
    if (!text.empty()) {
        explicit_bzero(text.data(), text.size());
    }
    text.clear();
}

}  // namespace

const std::string SDIMgr::sm_tstrMainPageID = "main";
const std::string SDIMgr::sm_tstrNextPasscodePageID = "next_passcode";
const std::string SDIMgr::sm_tstrNextTokencodePageID = "next_tokencode";
// Serves both as a page ID and as the name of the prompt entry that carries the assigned PIN, so
// ProcessPromptData compares it with both.
const std::string SDIMgr::sm_tstrSyspinPageID = "syspin";
const std::string SDIMgr::sm_tstrUserpinPageID = "userpin";
const std::string SDIMgr::sm_tstrPinPageID = "pin";
const std::string SDIMgr::sm_tstrSuccessPageID = "success";
const std::string SDIMgr::sm_tstrSDIAuthType = "sdi";
const std::string SDIMgr::sm_tstrSDIProxyAuthType = "sdi-via-proxy";
// These texts are message IDs that setLabel looks up in the catalog. Editing one changes the
// lookup key as well as the English wording.
const std::string SDIMgr::sm_strSDIPinLabel = "PIN:";
const std::string SDIMgr::sm_strSDINewPinLabel = "New PIN:";
const std::string SDIMgr::sm_strSDIVerifyPinLabel = "Verify PIN:";
const std::string SDIMgr::sm_strSDIPasscodeLabel = "Passcode:";
const std::string SDIMgr::sm_strSDITokencodeLabel = "Token code:";
const std::string SDIMgr::sm_strSDIPinPasscodeLabel = "PIN or Passcode:";
const std::string SDIMgr::sm_strSDIPasscodePinLabel = "Passcode or PIN:";
const std::string SDIMgr::sm_strSDIAwaitingInputMsg = "Awaiting user input.";

// Builds whichever token interfaces it can; one that reports a failure is logged and dropped, and
// the matching availability check then answers false. The first reset loads the initial token type
// from the preferences, so it has to come before the correction at the end.
SDIMgr::SDIMgr(ISDIMgrHost& host, std::unique_ptr<CRSASecurIDSDI> rsaToken)
    : m_host(host), m_rsaToken(std::move(rsaToken))
{
    reset(RESET_ALL);
    long rc = 0;
    if (!m_rsaToken) {
        m_rsaToken = std::make_unique<CRSASecurIDSDI>(rc);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CRSASecurIDSDI", rc);
            m_rsaToken.reset();
        }
    }
    m_safeWordToken = std::make_unique<CSWSofTokenIfc>(rc);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CSWSofTokenIfc", rc);
        m_safeWordToken.reset();
    }
    std::shared_ptr<UserPreferences> preferences;
    if (getPreferences(preferences) != 0) {
        return;
    }
    // A stored software type cannot be honoured without the software. The initial type and the
    // preference are changed together because the automatic fallback compares the two.
    if (preferences->getSDITokenType() == SDI_TOKEN_TYPE_SOFTWARE && !IsRSATokenSoftwareAvailable()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "RSA Token software not available, resetting token type to default setting.");
        m_initialTokenType = SDI_TOKEN_TYPE_HARDWARE;
        preferences->setSDITokenType(SDI_TOKEN_TYPE_HARDWARE);
        LogTokenType(__func__, __LINE__, *preferences);
    }
}

SDIMgr::~SDIMgr()
{
    zeroSdiText(m_cachedSecret);
}

bool SDIMgr::IsAuthTypeSDI(const std::string& authType)
{
    return authType == sm_tstrSDIAuthType || authType == sm_tstrSDIProxyAuthType;
}

bool SDIMgr::IsRSATokenSoftwareAvailable() const
{
    return m_rsaToken && m_rsaToken->IsTokenSoftwareAvailable();
}

bool SDIMgr::IsSWSofTokenSoftwareAvailable() const
{
    return m_safeWordToken && m_safeWordToken->IsTokenSoftwareAvailable();
}

bool SDIMgr::isSWActive() const
{
    (void)IsSWSofTokenSoftwareAvailable();
    return false;
}

// A mode forced to software or hardware decides by itself; the stored token type counts only in
// automatic mode.
bool SDIMgr::isRSASoftwareTokenType(UserPreferences& preferences) const
{
    return m_mode == RSA_AUTH_MODE_SOFTWARE ||
           (m_mode == RSA_AUTH_MODE_AUTOMATIC && preferences.getSDITokenType() == SDI_TOKEN_TYPE_SOFTWARE);
}

bool SDIMgr::usesSoftwareToken(UserPreferences& preferences) const
{
    // Without the software the secret is a passcode the user types, whatever the setting.
    return IsRSATokenSoftwareAvailable() && isRSASoftwareTokenType(preferences);
}

// The request stays with the token object until a reset with RESET_TOKEN_STATE withdraws it
// through ResetRequestCancel.
void SDIMgr::Cancel()
{
    if (m_rsaToken) {
        m_rsaToken->RequestCancel();
    }
}

// On 0 the pointer is set, so callers use it unchecked: a host that reports success with a null
// pointer is turned into PREFERENCEMGR_ERROR_NO_INSTANCE. Each failure is logged and shown to the
// user here, so callers just pass the status on.
long SDIMgr::getPreferences(std::shared_ptr<UserPreferences>& out)
{
    const long rc = m_host.getUserPreferences(out);
    if (rc == 0 && out) {
        return 0;
    }
    const long failure = rc != 0 ? rc : PREFERENCEMGR_ERROR_NO_INSTANCE;
    CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile", failure);
    m_host.notice(failure == PREFERENCEMGR_ERROR_NO_INSTANCE ? "Unable to proceed. Unexpected error occurred."
                                                             : "Unable to proceed. Unable to get preferences.",
                  MSG_ERROR, false);
    return failure;
}

// Each flag bit clears its own part of the state, and m_mode is left alone by all of them.
void SDIMgr::reset(unsigned int flags)
{
    if ((flags & RESET_TOKEN_STATE) != 0) {
        std::shared_ptr<UserPreferences> preferences;
        if (m_host.getUserPreferences(preferences) == 0 && preferences) {
            // The initial type is read back from the preferences, so callers that want it to be
            // "none" must store SDI_TOKEN_TYPE_NONE before they call reset. If the preferences
            // cannot be had, the old initial type stays and no notice is shown.
            m_initialTokenType = preferences->getSDITokenType();
        }
        m_pageActive = false;
        m_answerAutomatically = false;
        m_followUpPageSeen = false;
        m_pageKind = PAGE_NONE;
        if (m_rsaToken) {
            m_rsaToken->ResetRequestCancel();
        }
    }
    if ((flags & RESET_CACHED_SECRET) != 0) {
        zeroSdiText(m_cachedSecret);
    }
    if ((flags & RESET_USER_AND_GROUP) != 0) {
        m_userName.clear();
        m_group.clear();
    }
    if ((flags & RESET_SAFEWORD_CHALLENGE) != 0) {
        m_safeWordChallengePending = false;
    }
}

void SDIMgr::LogTokenType(const char* function, int line, UserPreferences& preferences) const
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                  "Method invoked from:\n  Function %s\n  Line %d\nRSA Token Type is: \"%s\"\n"
                  "RSA Authentication mode is: \"%s\".",
                  function, line, tokenTypeText(preferences.getSDITokenType()), modeText(m_mode));
}

void SDIMgr::setLabel(PromptEntry& answer, const std::string& msgid) const
{
    std::string label;
    MsgCatalog::getMessage(msgid.c_str(), label);
    answer.setPromptLabel(label);
}

// The old secret is wiped first, since assigning a shorter text could leave its tail in the
// buffer. For the same reason the argument must not be m_cachedSecret itself, which would be empty
// by the time it is copied.
void SDIMgr::cacheSecret(const std::string& secret)
{
    zeroSdiText(m_cachedSecret);
    m_cachedSecret = secret;
}

long SDIMgr::ProcessPromptData(bool authFailed, const std::string& pageId, const std::string& authType,
                               const PromptEntry* userName, PromptEntry* answer, std::string& message,
                               const ConnectPromptInfo& prompts)
{
    // Cleared for each page, so an automatic answer decided for the previous page cannot carry
    // over to this one.
    m_answerAutomatically = false;
    std::shared_ptr<UserPreferences> preferences;
    long rc = getPreferences(preferences);
    if (rc != 0) {
        return rc;
    }
    // Kept so that ProcessInputData can tell whether the user changed the name before answering.
    if (userName != nullptr) {
        m_userName = userName->getValue();
    }
    if (pageId == sm_tstrMainPageID) {
        if (IsAuthTypeSDI(authType)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Processing initial RSA token challenge received from secure gateway.");
            if (answer == nullptr) {
                return SDIMGR_ERROR_BAD_PARAMETER;
            }
            rc = processMainPageDataForRSA(authFailed, answer, message);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SDIMgr::processMainPageDataForRSA", rc);
                return rc;
            }
        } else {
            // Must come before the reset, which reloads the initial token type from this
            // preference.
            preferences->setSDITokenType(SDI_TOKEN_TYPE_NONE);
            reset(RESET_ALL);
            if (IsSWSofTokenSoftwareAvailable()) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Authentication is not token based (OTP).\n%s",
                              "SafeWord SofToken software is available, but SafeWord SofToken preference "
                              "setting is disabled.");
            } else {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Authentication is not token based (OTP).\n%s", "");
            }
        }
    } else if (m_pageActive) {
        // Once a follow-up page has arrived, a later failed main page no longer makes
        // processMainPageDataForRSA switch token types; the type in use when this page came is
        // kept.
        m_followUpPageSeen = true;
        if (pageId == sm_tstrNextPasscodePageID) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Processing RSA Next Passcode challenge");
            m_pageKind = PAGE_NEXT_PASSCODE;
            if (answer == nullptr) {
                return SDIMGR_ERROR_BAD_PARAMETER;
            }
            // With a software token the next code comes from the token software through the
            // ProcessInputData call at the end; otherwise the user has to read it off the token,
            // and the field only gets its label.
            if (usesSoftwareToken(*preferences)) {
                m_answerAutomatically = true;
            } else {
                setLabel(*answer, sm_strSDIPasscodeLabel);
            }
        } else if (pageId == sm_tstrNextTokencodePageID) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Processing RSA Next Tokencode challenge");
            m_pageKind = PAGE_NEXT_TOKENCODE;
            if (answer == nullptr) {
                return SDIMGR_ERROR_BAD_PARAMETER;
            }
            if (usesSoftwareToken(*preferences)) {
                m_answerAutomatically = true;
            } else {
                setLabel(*answer, sm_strSDITokencodeLabel);
            }
        } else if (pageId == sm_tstrSyspinPageID) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Received RSA system assigned PIN");
            m_pageKind = PAGE_SYSTEM_PIN;
            // The assigned PIN becomes the cached secret, from which acquireCode makes later
            // passcodes. If several entries bear the name, the last one wins.
            if (usesSoftwareToken(*preferences)) {
                const PromptEntry* syspin = nullptr;
                for (const PromptEntry* entry : prompts.getListPromptEntry()) {
                    if (entry != nullptr && entry->getPromptName() == sm_tstrSyspinPageID) {
                        syspin = entry;
                    }
                }
                if (syspin != nullptr) {
                    cacheSecret(syspin->getValue());
                }
            }
            m_host.notice(message, MSG_ALERT, true);
            // The page needs no typed answer. ProcessInputData has no case for PAGE_SYSTEM_PIN and
            // leaves the fields as they are, which is why answer may be null here.
            m_answerAutomatically = true;
        } else if (pageId == sm_tstrUserpinPageID) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "RSA Request for user to create PIN");
            // No automatic answer: the user chooses the PIN, and ProcessInputData caches it when
            // it comes back.
            m_pageKind = PAGE_USER_PIN;
        } else if (pageId == sm_tstrPinPageID) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "RSA Request for user to choose to create PIN or be assigned PIN");
            m_pageKind = PAGE_PIN_CHOICE;
        } else if (pageId == sm_tstrSuccessPageID) {
            m_pageKind = PAGE_NONE;
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Unknown RSA token authentication page ID \"%s\". Secure gateway is probably "
                          "not properly configured for RSA token support via RADIUS.",
                          pageId.c_str());
            m_pageKind = PAGE_NONE;
        }
    } else {
        // A follow-up page without a main page before it does not belong to a token sequence, so
        // the state goes back to "none".
        preferences->setSDITokenType(SDI_TOKEN_TYPE_NONE);
        reset(RESET_ALL);
    }
    if (m_answerAutomatically) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Processing RSA response automatically without user input");
        // The null PIN is acceptable because PAGE_USER_PIN, the one kind that needs it, does not
        // set m_answerAutomatically. The flag stays set after success and is cleared by
        // ProcessInputData on failure.
        rc = ProcessInputData(answer, nullptr, nullptr);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SDIMgr::ProcessInputData", rc);
            return rc;
        }
    }
    return 0;
}

// Form for a page with a group list. The group's token attribute stands in for the authentication
// type: a token group is handled as "sdi", and any other passes an empty type, which takes the
// branch for logins without a token. The group is remembered for UpdateSDIState.
long SDIMgr::ProcessPromptData(bool authFailed, const PromptEntryBase& groupList, const PromptEntry* userName,
                               PromptEntry* answer, std::string& message, const ConnectPromptInfo& prompts)
{
    m_group = groupList.getValue();
    const bool tokenGroup = groupList.getGroupAttributes(m_group).tokenAuthentication;
    const long rc = ProcessPromptData(authFailed, sm_tstrMainPageID, tokenGroup ? sm_tstrSDIAuthType : "",
                                      userName, answer, message, prompts);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SDIMgr::ProcessPromptData", rc);
    }
    return rc;
}

// Settles mode, token type and label for a main page. The caller has already checked answer for
// null. In automatic mode this is also where a failed attempt turns into a second one with the
// other token type.
long SDIMgr::processMainPageDataForRSA(bool authFailed, PromptEntry* answer, std::string& message)
{
    // Automatic is the fallback: it remains when the preference cannot be read or holds anything
    // but the two exact texts tested below.
    m_mode = RSA_AUTH_MODE_AUTOMATIC;
    std::string integration;
    const long prefRc = m_host.getRSASecurIDIntegration(integration);
    if (prefRc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", prefRc);
    } else if (integration == "SoftwareToken") {
        m_mode = RSA_AUTH_MODE_SOFTWARE;
    } else if (integration == "HardwareToken") {
        m_mode = RSA_AUTH_MODE_HARDWARE;
    }
    m_pageActive = true;
    m_pageKind = PAGE_MAIN;
    std::shared_ptr<UserPreferences> preferences;
    const long rc = getPreferences(preferences);
    if (rc != 0) {
        return rc;
    }
    // The fallback below needs a definite starting type, so "none" on either side sets both to
    // hardware and forgets earlier follow-up pages.
    if (m_initialTokenType == SDI_TOKEN_TYPE_NONE || preferences->getSDITokenType() == SDI_TOKEN_TYPE_NONE) {
        m_initialTokenType = SDI_TOKEN_TYPE_HARDWARE;
        preferences->setSDITokenType(SDI_TOKEN_TYPE_HARDWARE);
        m_followUpPageSeen = false;
    }
    const bool available = IsRSATokenSoftwareAvailable();
    if (available) {
        if (m_mode != RSA_AUTH_MODE_AUTOMATIC) {
            preferences->setSDITokenType(m_mode == RSA_AUTH_MODE_SOFTWARE ? SDI_TOKEN_TYPE_SOFTWARE
                                                                          : SDI_TOKEN_TYPE_HARDWARE);
        } else if (authFailed && !m_followUpPageSeen) {
            // Equal types mean that only the initial type has been tried. Example: the initial
            // type is hardware and the user's "1234" is rejected as a passcode; the type becomes
            // software and "1234" is used as the PIN for a generated passcode. If that fails too,
            // the types differ, hardware is restored and the user is asked.
            if (preferences->getSDITokenType() == m_initialTokenType) {
                ::SDITokenType other;
                if (m_initialTokenType == SDI_TOKEN_TYPE_HARDWARE) {
                    other = SDI_TOKEN_TYPE_SOFTWARE;
                } else if (m_initialTokenType == SDI_TOKEN_TYPE_SOFTWARE) {
                    other = SDI_TOKEN_TYPE_HARDWARE;
                } else {
                    return SDIMGR_ERROR_UNEXPECTED;
                }
                // Makes ProcessPromptData call ProcessInputData, which sends the cached secret
                // again without asking the user.
                m_answerAutomatically = true;
                CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                              "Initial RSA token type authentication attempt failed. Commencing automatic "
                              "attempt at treating user input as the other RSA token type.");
                preferences->setSDITokenType(other);
            } else {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                              "Automatic attempts of both RSA token types have failed. Reverting to the "
                              "initial RSA token type.");
                preferences->setSDITokenType(m_initialTokenType);
            }
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Commencing initial RSA token type authentication attempt for automatic mode.");
        }
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "RSA Token software not available");
    }
    LogTokenType(__func__, __LINE__, *preferences);

    // A settled choice gets "PIN:" for a software token and "Passcode:" for anything else. In
    // automatic mode with the software present either input may work, so the label names both, the
    // current type's first: "Passcode or PIN:" for hardware.
    const std::string* label = usesSoftwareToken(*preferences) ? &sm_strSDIPinLabel : &sm_strSDIPasscodeLabel;
    if (available && m_mode == RSA_AUTH_MODE_AUTOMATIC) {
        label = preferences->getSDITokenType() == SDI_TOKEN_TYPE_SOFTWARE ? &sm_strSDIPinPasscodeLabel
                                                                          : &sm_strSDIPasscodePinLabel;
    }
    setLabel(*answer, *label);
    // After a failed attempt the message passed in is left as it is, so the user still sees it.
    if (!authFailed) {
        MsgCatalog::getMessage(sm_strSDIAwaitingInputMsg.c_str(), message);
    }
    return 0;
}

// Follows a change of the group selection before the page is answered. A group without token
// authentication ends the token state; a token group makes the main page active, so that
// ProcessInputData will treat the input as a token answer.
long SDIMgr::UpdateSDIState(const PromptEntryBase& groupList)
{
    std::shared_ptr<UserPreferences> preferences;
    const long rc = getPreferences(preferences);
    if (rc != 0) {
        return rc;
    }
    const std::string chosen = groupList.getValue();
    if (!groupList.getGroupAttributes(chosen).tokenAuthentication) {
        preferences->setSDITokenType(SDI_TOKEN_TYPE_NONE);
        if (m_initialTokenType != SDI_TOKEN_TYPE_NONE) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Group selection does not use RSA token authentication");
        }
        // While a SafeWord challenge is pending, RESET_ALL_BUT_SAFEWORD is used. ProcessInputData
        // refuses input with SDIMGR_ERROR_UNEXPECTED as long as that flag is set and no token page
        // is active.
        reset(m_safeWordChallengePending ? RESET_ALL_BUT_SAFEWORD : RESET_ALL);
        return 0;
    }
    // Choosing the group of the last prompt again while its page is active keeps the token types,
    // so a fallback in progress is not restarted. m_group is not updated here; the comparison is
    // with the prompted group.
    if (!(m_pageActive && chosen == m_group)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "Group selection has been changed, resetting token type to default setting");
        m_initialTokenType = SDI_TOKEN_TYPE_HARDWARE;
        preferences->setSDITokenType(SDI_TOKEN_TYPE_HARDWARE);
        LogTokenType(__func__, __LINE__, *preferences);
        m_followUpPageSeen = false;
    }
    m_pageActive = true;
    m_pageKind = PAGE_MAIN;
    return 0;
}

// Fetches a code from the token software and puts it into answer, which is written only on
// success. Call it only after usesSoftwareToken has said yes, because m_rsaToken is used
// unchecked. With next false the current passcode is fetched and the passcode argument has no
// effect.
long SDIMgr::acquireCode(PromptEntry& answer, bool next, bool passcode)
{
    const char* acquiring = !next ? "Acquiring passcode. Please wait."
                            : passcode ? "Acquiring next passcode. Please wait."
                                       : "Acquiring next token code. Please wait.";
    const char* failure = !next ? "Passcode failure.  Please try again in 60 seconds."
                          : passcode ? "Next passcode failure.  Please try again in 60 seconds."
                                     : "Next token code failure.  Please try again in 60 seconds.";
    m_host.notice(acquiring, MSG_INFO, false);
    long rc = 0;
    // Passcodes are generated from the cached secret first. A next token code skips that step and
    // is asked of the token object directly, so the cached secret is not used for it.
    if (!next || passcode) {
        rc = m_rsaToken->GenerateCodes(m_cachedSecret, next);
    }
    std::string code;
    if (rc == 0) {
        rc = next ? m_rsaToken->GetNextCode(passcode, code) : m_rsaToken->GetCode(true, code);
    }
    if (rc != 0) {
        zeroSdiText(code);
        m_host.notice(failure, MSG_ERROR, false);
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR,
                            next ? "CRSASecurIDSDI::GetNextCode" : "CRSASecurIDSDI::GetCode", rc);
        return rc;
    }
    m_host.notice("Validating credentials.", MSG_INFO, false);
    answer.setValue(code);
    zeroSdiText(code);
    return 0;
}

// Turns the answer to the current page into what goes to the gateway. Which pointers may be null
// depends on the page kind: main and next-code pages need answer, the user PIN page needs pin, and
// userName is optional.
long SDIMgr::ProcessInputData(PromptEntry* answer, const PromptEntry* pin, const PromptEntry* userName)
{
    std::shared_ptr<UserPreferences> preferences;
    long rc = getPreferences(preferences);
    if (rc != 0) {
        m_answerAutomatically = false;
        return rc;
    }
    if (!m_pageActive) {
        preferences->setSDITokenType(SDI_TOKEN_TYPE_NONE);
        if (m_safeWordChallengePending) {
            m_answerAutomatically = false;
            return SDIMGR_ERROR_UNEXPECTED;
        }
        reset(RESET_ALL);
        return 0;
    }
    // Without the software what the user typed is the passcode, so it is left untouched and no
    // secret is cached.
    if (!IsRSATokenSoftwareAvailable()) {
        return 0;
    }
    switch (m_pageKind) {
    case PAGE_MAIN:
        if (answer == nullptr) {
            rc = SDIMGR_ERROR_BAD_PARAMETER;
            break;
        }
        if (m_answerAutomatically) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Populating password response value with cached value for automatic response.");
            answer->setValue(m_cachedSecret);
        } else {
            // Another user may hold another kind of token, so the automatic attempts start over
            // from hardware.
            if (userName != nullptr && userName->getValue() != m_userName) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                              "Username has been changed, resetting token type to default setting");
                m_initialTokenType = SDI_TOKEN_TYPE_HARDWARE;
                preferences->setSDITokenType(SDI_TOKEN_TYPE_HARDWARE);
                LogTokenType(__func__, __LINE__, *preferences);
                m_followUpPageSeen = false;
            }
            // Has to happen before acquireCode, which reads the cached secret as its PIN and then
            // replaces the answer with the generated code. The cached text also serves the
            // automatic second attempt.
            cacheSecret(answer->getValue());
        }
        if (usesSoftwareToken(*preferences)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Acquiring RSA software token passcode");
            rc = acquireCode(*answer, false, true);
        }
        break;
    case PAGE_NEXT_PASSCODE:
    case PAGE_NEXT_TOKENCODE:
        if (answer == nullptr) {
            rc = SDIMGR_ERROR_BAD_PARAMETER;
            break;
        }
        if (usesSoftwareToken(*preferences)) {
            const bool passcode = m_pageKind == PAGE_NEXT_PASSCODE;
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, passcode ? "Acquiring next RSA software token passcode"
                                                             : "Acquiring next RSA software token tokencode");
            rc = acquireCode(*answer, true, passcode);
        }
        break;
    case PAGE_USER_PIN:
        if (pin == nullptr) {
            rc = SDIMGR_ERROR_BAD_PARAMETER;
            break;
        }
        // Passcodes generated from now on use the new PIN.
        cacheSecret(pin->getValue());
        break;
    default:
        break;
    }
    if (rc != 0) {
        // Drops the automatic answer on failure, so that the flag does not stay set for a field
        // that was not filled.
        m_answerAutomatically = false;
    }
    return rc;
}
