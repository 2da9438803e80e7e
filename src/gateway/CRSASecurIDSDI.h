// Turns a PIN into RSA SecurID passcodes through a software-token library reached only by
// a table of entry points. It never hands out the same passcode twice within a minute: a
// class-wide record keeps recent passcodes, and when the current one was used the token
// clock is moved forward until the library yields a fresh one. No token library exists on
// this platform: the default object reports the software as unavailable and every call
// that needs the library ends with RSASECURIDSDI_ERROR_DLL_UNAVAILABLE. Owned by the
// token-card page handler and called on the connect thread; only the cancel request is
// shared with other threads (under the object's lock).
#pragma once

#include "common/CManualLock.h"
#include "common/StatusCodes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

VPN_GENERIC_STATUS_CODES(RSASECURIDSDI, 0x2E);
constexpr long RSASECURIDSDI_ERROR_STARTSOFTID = VPN_STATUS(0x2E, 10);
constexpr long RSASECURIDSDI_ERROR_STOPSOFTID = VPN_STATUS(0x2E, 11);
constexpr long RSASECURIDSDI_ERROR_GETPRNINFO = VPN_STATUS(0x2E, 12);
constexpr long RSASECURIDSDI_ERROR_ADDPINTOPRN = VPN_STATUS(0x2E, 13);
constexpr long RSASECURIDSDI_ERROR_OPENTOKENSERVICE = VPN_STATUS(0x2E, 14);
constexpr long RSASECURIDSDI_ERROR_GETPASSCODE = VPN_STATUS(0x2E, 15);
constexpr long RSASECURIDSDI_ERROR_GETTOKENERROR = VPN_STATUS(0x2E, 16);
constexpr long RSASECURIDSDI_ERROR_CLOSETOKENSERVICE = VPN_STATUS(0x2E, 17);
constexpr long RSASECURIDSDI_ERROR_ENUMTOKEN = VPN_STATUS(0x2E, 18);
constexpr long RSASECURIDSDI_ERROR_NO_TOKENS = VPN_STATUS(0x2E, 19);
constexpr long RSASECURIDSDI_ERROR_UNABLE_TO_GENERATE_NEW_CODES = VPN_STATUS(0x2E, 20);
constexpr long RSASECURIDSDI_ERROR_UNABLE_TO_ACQUIRE_NEXT_CODE = VPN_STATUS(0x2E, 21);
constexpr long RSASECURIDSDI_ERROR_SETTOKENTIME = VPN_STATUS(0x2E, 22);
constexpr long RSASECURIDSDI_ERROR_DLL_UNAVAILABLE = VPN_STATUS(0x2E, 23);
constexpr long RSASECURIDSDI_ERROR_UNKNOWN = VPN_STATUS(0x2E, 24);

// The token service's last error: a code and two texts.
struct RSATokenErrorRecord
{
    int32_t code;
    char text[24];
    char detail[64];
};

// Entry points of a token library. All but StartSoftID answer non-zero for success.
struct RSASecurIDFunctions
{
    int (*StartSoftID)();  // 1 started; 2, 3, 4 known failures
    int (*StopSoftID)();
    int (*GetPRNInfo)(unsigned char* record);  // 240 bytes; codes at 56 and 76
    int (*AddPINtoPRN)(const char* tokenCode, const char* pin, char* passcode);  // 32-byte output
    int (*OpenTokenService)(intptr_t* handle);
    int (*EnumToken)(intptr_t handle, uint64_t* count, uint64_t* unused, unsigned char* buffer,
                     uint32_t* size);  // 6200-byte buffer
    int (*GetPasscode)(intptr_t handle, const char* pin, char* passcode, char* nextPasscode,
                       char* tokenCode, char* nextTokenCode);  // 32-byte outputs
    int (*GetTokenError)(intptr_t handle, RSATokenErrorRecord* record);
    int (*CloseTokenService)(intptr_t handle);
    int (*SetTokenTime)(intptr_t handle, int64_t seconds);
};

class CRSASecurIDSDI
{
public:
    // Wall-clock seconds (token codes follow the calendar, not a monotonic clock) and a
    // pause between readings; replaceable so a test can drive the token clock.
    using Clock = std::function<int64_t()>;
    using Sleeper = std::function<void(unsigned int milliseconds)>;

    // A used passcode stays recorded this long after its time.
    static constexpr int64_t PASSCODE_REUSE_SECONDS = 61;
    // How far the token clock may be moved to find an unused passcode.
    static constexpr int64_t NEW_CODE_WINDOW_SECONDS = 130;
    static constexpr unsigned int TOKEN_CLOCK_STEP_SECONDS = 60;
    static constexpr int64_t NEXT_CODE_WINDOW_SECONDS = 70;
    static constexpr unsigned int ADVANCE_RETRY_PAUSE_MS = 1000;
    static constexpr unsigned int NEXT_CODE_PAUSE_MS = 2000;

    // Without a token library: the software is not available.
    explicit CRSASecurIDSDI(long& status);
    // With a library's entry points (service mode: the token-service entry points).
    CRSASecurIDSDI(long& status, const RSASecurIDFunctions& functions, bool serviceMode, Clock clock,
                   Sleeper sleeper);
    virtual ~CRSASecurIDSDI();
    CRSASecurIDSDI(const CRSASecurIDSDI&) = delete;
    CRSASecurIDSDI& operator=(const CRSASecurIDSDI&) = delete;

    bool IsTokenSoftwareAvailable() const { return m_softwareAvailable; }
    long GenerateCodes(const std::string& pin, bool next);
    long GetCode(bool passcode, std::string& out) const;
    long GetNextCode(bool passcode, std::string& out);

    void RequestCancel();
    void ResetRequestCancel();
    bool isRequestCanceled();

    int64_t getTokenTime() const;
    long setTokenTime(int64_t seconds);
    long advanceTokenTime(unsigned int seconds);
    long resetTokenTime();
    long GetErrorInfo();
    long StartDLL();
    void StopDLL();
    long GetCodes();
    void SecureZeroCodes();
    void SecureZeroPIN();

    // Forgets every recorded passcode (the record is class-wide).
    static void ForgetUsedPasscodes();

private:
    static void erasePasscodesBefore(int64_t now);
    static bool isPasscodeUsed(const std::string& passcode);
    static void recordPasscode(const std::string& passcode, int64_t time);
    void logErrorRecord(const char* entryPoint, long rc, char importance);

    RSASecurIDFunctions m_functions{};
    std::string m_passcode;
    std::string m_nextPasscode;
    std::string m_tokenCode;
    std::string m_nextTokenCode;
    std::string m_pin;
    intptr_t m_serviceHandle = 0;
    RSATokenErrorRecord m_lastError{};
    uint32_t m_tokenTimeOffset = 0;
    int64_t m_codesTime = 0;
    bool m_started = false;
    bool m_serviceMode = true;
    bool m_softwareAvailable = false;
    Clock m_clock;
    Sleeper m_sleeper;
    CManualLock m_cancelLock{500};
    bool m_cancelRequested = false;

    static std::map<std::string, int64_t> m_PasscodeMap;
};
