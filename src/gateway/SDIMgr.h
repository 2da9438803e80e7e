// Follows the token-card (RSA SecurID) pages of a gateway form for the connection
// manager: relabels the secret prompt for each page, shows the page's notices, remembers
// the user, group and token type across pages and attempts, and, where a software token is
// available, answers passcode pages itself. The token type that matters across
// connections is kept in the user preferences. Owned by the connection manager and called
// on its connect thread; Cancel may come from any thread.
#pragma once

#include "common/StatusCodes.h"
#include "gateway/CRSASecurIDSDI.h"
#include "gateway/CSWSofTokenIfc.h"
#include "prefs/UserPreferences.h"

#include <memory>
#include <string>

class ConnectPromptInfo;
class ISDIMgrHost;
class PromptEntry;
class PromptEntryBase;

VPN_GENERIC_STATUS_CODES(SDIMGR, 0x38);
constexpr long SDIMGR_ERROR_UNEXPECTED_SOFTOKEN_AUTH_CHALLENGE = VPN_STATUS(0x38, 10);
constexpr long SDIMGR_ERROR_UNKNOWN = VPN_STATUS(0x38, 11);

enum RSAAuthenticationMode : int {
    RSA_AUTH_MODE_HARDWARE = 0,
    RSA_AUTH_MODE_SOFTWARE = 1,
    RSA_AUTH_MODE_AUTOMATIC = 2,
};

class SDIMgr
{
public:
    enum ResetFlags : unsigned int {
        RESET_TOKEN_STATE = 1,
        RESET_CACHED_SECRET = 2,
        RESET_USER_AND_GROUP = 4,
        RESET_SAFEWORD_CHALLENGE = 8,
        RESET_ALL = 15,
        RESET_ALL_BUT_SAFEWORD = 7,
    };
    enum PageKind : int {
        PAGE_NONE = 0,
        PAGE_MAIN = 1,
        PAGE_NEXT_PASSCODE = 2,
        PAGE_NEXT_TOKENCODE = 3,
        PAGE_SYSTEM_PIN = 4,
        PAGE_USER_PIN = 5,
        PAGE_PIN_CHOICE = 6,
    };

    static const std::string sm_tstrMainPageID;
    static const std::string sm_tstrNextPasscodePageID;
    static const std::string sm_tstrNextTokencodePageID;
    static const std::string sm_tstrSyspinPageID;
    static const std::string sm_tstrUserpinPageID;
    static const std::string sm_tstrPinPageID;
    static const std::string sm_tstrSuccessPageID;
    static const std::string sm_tstrSDIAuthType;
    static const std::string sm_tstrSDIProxyAuthType;
    static const std::string sm_strSDIPinLabel;
    static const std::string sm_strSDINewPinLabel;
    static const std::string sm_strSDIVerifyPinLabel;
    static const std::string sm_strSDIPasscodeLabel;
    static const std::string sm_strSDITokencodeLabel;
    static const std::string sm_strSDIPinPasscodeLabel;
    static const std::string sm_strSDIPasscodePinLabel;
    static const std::string sm_strSDIAwaitingInputMsg;

    // Without a token object the handler makes its own (no software token on this platform).
    explicit SDIMgr(ISDIMgrHost& host, std::unique_ptr<CRSASecurIDSDI> rsaToken = nullptr);
    virtual ~SDIMgr();
    SDIMgr(const SDIMgr&) = delete;
    SDIMgr& operator=(const SDIMgr&) = delete;

    static bool IsAuthTypeSDI(const std::string& authType);

    long ProcessPromptData(bool authFailed, const std::string& pageId, const std::string& authType,
                           const PromptEntry* userName, PromptEntry* answer, std::string& message,
                           const ConnectPromptInfo& prompts);
    long ProcessPromptData(bool authFailed, const PromptEntryBase& groupList, const PromptEntry* userName,
                           PromptEntry* answer, std::string& message, const ConnectPromptInfo& prompts);
    long ProcessInputData(PromptEntry* answer, const PromptEntry* pin, const PromptEntry* userName);
    long UpdateSDIState(const PromptEntryBase& groupList);
    void reset(unsigned int flags);
    void Cancel();

    bool IsRSATokenSoftwareAvailable() const;
    bool IsSWSofTokenSoftwareAvailable() const;
    bool isSWActive() const;
    bool isSWEnabled() const { return false; }
    bool isRSASoftwareTokenType(UserPreferences& preferences) const;

    PageKind pageKind() const { return m_pageKind; }
    RSAAuthenticationMode authenticationMode() const { return m_mode; }

    // Read and cleared directly by the connection manager.
    bool m_pageActive = false;
    bool m_answerAutomatically = false;

private:
    long getPreferences(std::shared_ptr<UserPreferences>& out);
    long processMainPageDataForRSA(bool authFailed, PromptEntry* answer, std::string& message);
    void LogTokenType(const char* function, int line, UserPreferences& preferences) const;
    // The software token is used for this page: its software is present and the mode (or,
    // in automatic mode, the stored token type) says software.
    bool usesSoftwareToken(UserPreferences& preferences) const;
    void setLabel(PromptEntry& answer, const std::string& msgid) const;
    void cacheSecret(const std::string& secret);
    long acquireCode(PromptEntry& answer, bool next, bool passcode);

    ISDIMgrHost& m_host;
    RSAAuthenticationMode m_mode = RSA_AUTH_MODE_AUTOMATIC;
    std::unique_ptr<CRSASecurIDSDI> m_rsaToken;
    std::unique_ptr<CSWSofTokenIfc> m_safeWordToken;
    ::SDITokenType m_initialTokenType = SDI_TOKEN_TYPE_HARDWARE;
    bool m_safeWordChallengePending = false;
    bool m_followUpPageSeen = false;
    std::string m_cachedSecret;
    PageKind m_pageKind = PAGE_NONE;
    std::string m_userName;
    std::string m_group;
};
