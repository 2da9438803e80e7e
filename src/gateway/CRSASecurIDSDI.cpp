// RSA SecurID software-token interface (see CRSASecurIDSDI.h).
#include "gateway/CRSASecurIDSDI.h"

#include "common/CAppLog.h"
#include "common/ErrorTables.h"

#include <string.h>

#include <chrono>
#include <thread>
#include <vector>

// Produces passcodes in short library sessions. GenerateCodes stores the PIN and has GetCodes open
// a session, read the current and next codes and close it again. If the passcode is already in the
// class-wide map, GenerateCodes moves the token clock or waits, then reads again. GetNextCode
// continues from the codes and PIN that GenerateCodes left in the object, so it belongs after it.
// Times are kept as wall clock plus m_tokenTimeOffset, and the destructor sets a moved token clock
// back.
std::map<std::string, int64_t> CRSASecurIDSDI::m_PasscodeMap;

namespace {

// The rows after the generic ones follow the numeric order of the codes in the header, 10
// (STARTSOFTID) to 24 (UNKNOWN). A new code needs its row at the matching place, or later codes
// would be logged under the wrong name.
const char* errorTableRSASecurIDSDI[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(RSASECURIDSDI)
    "RSASECURIDSDI_ERROR_STARTSOFTID",
    "RSASECURIDSDI_ERROR_STOPSOFTID",
    "RSASECURIDSDI_ERROR_GETPRNINFO",
    "RSASECURIDSDI_ERROR_ADDPINTOPRN",
    "RSASECURIDSDI_ERROR_OPENTOKENSERVICE",
    "RSASECURIDSDI_ERROR_GETPASSCODE",
    "RSASECURIDSDI_ERROR_GETTOKENERROR",
    "RSASECURIDSDI_ERROR_CLOSETOKENSERVICE",
    "RSASECURIDSDI_ERROR_ENUMTOKEN",
    "RSASECURIDSDI_ERROR_NO_TOKENS",
    "RSASECURIDSDI_ERROR_UNABLE_TO_GENERATE_NEW_CODES",
    "RSASECURIDSDI_ERROR_UNABLE_TO_ACQUIRE_NEXT_CODE",
    "RSASECURIDSDI_ERROR_SETTOKENTIME",
    "RSASECURIDSDI_ERROR_DLL_UNAVAILABLE",
    "RSASECURIDSDI_ERROR_UNKNOWN",
};
// 0x2E must equal the module number given to VPN_STATUS in the header.
const KVNAGENT::ErrorTableRegistration registerErrorTableRSASecurIDSDI(0x2E, errorTableRSASecurIDSDI);

constexpr size_t TOKEN_PRN_RECORD_BYTES = 240;
// The current code's field ends where the next one starts, so it has 76 - 56 = 20 bytes; the next
// code may run to the end of the record, 240 - 76 = 164 bytes.
constexpr size_t TOKEN_PRN_CODE_OFFSET = 56;
constexpr size_t TOKEN_PRN_NEXT_CODE_OFFSET = 76;
constexpr size_t TOKEN_CODE_BYTES = 32;
constexpr uint32_t TOKEN_ENUM_BUFFER_BYTES = 6200;

// clear() only sets the length and leaves the characters in memory, so they are overwritten first;
// explicit_bzero is used because the compiler may drop a plain memset of memory that is not read
// again.
void zeroTokenText(std::string& text)
{
    if (!text.empty()) {
        explicit_bzero(text.data(), text.size());
    }
    text.clear();
}

// A text the library wrote into a fixed buffer, never read past the buffer's end.
std::string tokenTextIn(const char* buffer, size_t size)
{
    // strnlen gives size when the library wrote no terminator, so a completely filled buffer
    // yields a text of exactly size characters.
    return std::string(buffer, strnlen(buffer, size));
}

int64_t wallClockSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Names an answer of StartSoftID other than 1, for the log only; the caller returns the same
// status for all of them.
const char* startSoftIdFailure(int answer)
{
    switch (answer) {
    case 2: return "SOFTID_CANNOTRUN";
    case 3: return "SOFTID_DEAD";
    case 4: return "SOFTID_ERROR";
    default: return "Unknown";
    }
}

}  // namespace

// Leaves the entry points null and m_softwareAvailable false, so StartDLL returns before it would
// call through a null pointer.
CRSASecurIDSDI::CRSASecurIDSDI(long& status)
    : m_clock(wallClockSeconds),
      m_sleeper([](unsigned int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); })
{
    status = 0;
}

CRSASecurIDSDI::CRSASecurIDSDI(long& status, const RSASecurIDFunctions& functions, bool serviceMode,
                               Clock clock, Sleeper sleeper)
    : m_functions(functions), m_serviceMode(serviceMode), m_softwareAvailable(true),
      m_clock(std::move(clock)), m_sleeper(std::move(sleeper))
{
    status = 0;
}

// Secrets go first, then the token clock is put back, which opens and closes a session of its own.
// The final StopDLL does something only when a caller of StartDLL left a session open.
CRSASecurIDSDI::~CRSASecurIDSDI()
{
    SecureZeroCodes();
    SecureZeroPIN();
    if (m_tokenTimeOffset != 0) {
        // setTokenTime takes an absolute time, so the plain wall clock undoes the whole offset,
        // however many steps built it up.
        m_tokenTimeOffset = 0;
        const long rc = setTokenTime(m_clock());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CRSASecurIDSDI::setTokenTime", rc);
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CRSASecurIDSDI::resetTokenTime", rc);
        }
    }
    StopDLL();
}

void CRSASecurIDSDI::ForgetUsedPasscodes()
{
    for (auto it = m_PasscodeMap.begin(); it != m_PasscodeMap.end();) {
        std::string key = it->first;
        it = m_PasscodeMap.erase(it);
        zeroTokenText(key);
    }
}

void CRSASecurIDSDI::erasePasscodesBefore(int64_t now)
{
    for (auto it = m_PasscodeMap.begin(); it != m_PasscodeMap.end();) {
        // A passcode with time 1000 is still kept at 1061 and goes at 1062. Times are token times
        // while now is the wall clock, so a passcode found by moving the clock 60 seconds ahead
        // stays recorded 60 seconds longer.
        if (it->second + PASSCODE_REUSE_SECONDS < now) {
            // Map keys are const: the node is taken out so its text can be zeroed.
            auto node = m_PasscodeMap.extract(it++);
            zeroTokenText(node.key());
        } else {
            ++it;
        }
    }
}

bool CRSASecurIDSDI::isPasscodeUsed(const std::string& passcode)
{
    return m_PasscodeMap.count(passcode) != 0;
}

// A passcode already in the map gets the new time, so its reuse period starts again.
void CRSASecurIDSDI::recordPasscode(const std::string& passcode, int64_t time)
{
    m_PasscodeMap[passcode] = time;
}

// Only sets a flag that the loops of GenerateCodes and GetNextCode read between readings: a pause
// or library call in progress is not interrupted. The flag stays set until ResetRequestCancel, so
// it also affects later calls.
void CRSASecurIDSDI::RequestCancel()
{
    CManualLockGuard guard(m_cancelLock);
    m_cancelRequested = true;
}

void CRSASecurIDSDI::ResetRequestCancel()
{
    CManualLockGuard guard(m_cancelLock);
    m_cancelRequested = false;
}

bool CRSASecurIDSDI::isRequestCanceled()
{
    CManualLockGuard guard(m_cancelLock);
    return m_cancelRequested;
}

int64_t CRSASecurIDSDI::getTokenTime() const
{
    return m_clock() + m_tokenTimeOffset;
}

// Must run while the session is still open, because GetErrorInfo passes m_serviceHandle to the
// library and StopDLL sets it to 0. If no record can be read, the log shows code 0 and an empty
// text.
void CRSASecurIDSDI::logErrorRecord(const char* entryPoint, long rc, char importance)
{
    GetErrorInfo();
    CAPPLOG_RETURN_CODE_F(importance, entryPoint, rc, "token service error %d: %s",
                          static_cast<int>(m_lastError.code), m_lastError.text);
}

long CRSASecurIDSDI::GetErrorInfo()
{
    memset(&m_lastError, 0, sizeof(m_lastError));
    if (!m_serviceMode) {
        return RSASECURIDSDI_ERROR_NOT_IMPLEMENTED;
    }
    if (m_functions.GetTokenError != nullptr && m_functions.GetTokenError(m_serviceHandle, &m_lastError) != 0) {
        // The last byte of each text is forced to zero, since the log prints text with %s and the
        // library may have filled the array completely.
        m_lastError.text[sizeof(m_lastError.text) - 1] = '\0';
        m_lastError.detail[sizeof(m_lastError.detail) - 1] = '\0';
        return 0;
    }
    // Cleared again, because a failed call may have written part of the record.
    memset(&m_lastError, 0, sizeof(m_lastError));
    CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "GetTokenError", RSASECURIDSDI_ERROR_GETTOKENERROR);
    return RSASECURIDSDI_ERROR_GETTOKENERROR;
}

// Opens a session unless one is open already. In service mode it also counts the tokens, so a
// service without any fails here and not later in GetPasscode.
long CRSASecurIDSDI::StartDLL()
{
    if (m_started) {
        return 0;
    }
    if (!m_softwareAvailable) {
        return RSASECURIDSDI_ERROR_DLL_UNAVAILABLE;
    }
    if (m_serviceMode) {
        if (m_functions.OpenTokenService(&m_serviceHandle) == 0) {
            logErrorRecord("OpenTokenService", RSASECURIDSDI_ERROR_OPENTOKENSERVICE, Logging::IMPORTANCE_ERROR);
            return RSASECURIDSDI_ERROR_OPENTOKENSERVICE;
        }
        // Set before EnumToken so that StopDLL closes the handle on the two failures below; with
        // m_started still false it would return at once and leave the handle open.
        m_started = true;
        uint64_t count = 0;
        uint64_t unused = 0;
        std::vector<unsigned char> buffer(TOKEN_ENUM_BUFFER_BYTES, 0);
        uint32_t size = TOKEN_ENUM_BUFFER_BYTES;
        if (m_functions.EnumToken(m_serviceHandle, &count, &unused, buffer.data(), &size) == 0) {
            logErrorRecord("EnumToken", RSASECURIDSDI_ERROR_ENUMTOKEN, Logging::IMPORTANCE_ERROR);
            StopDLL();
            return RSASECURIDSDI_ERROR_ENUMTOKEN;
        }
        if (count == 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "EnumToken", RSASECURIDSDI_ERROR_NO_TOKENS);
            StopDLL();
            return RSASECURIDSDI_ERROR_NO_TOKENS;
        }
        return 0;
    }
    // Unlike the other entry points, a non-zero answer is not enough here: 2, 3 and 4 are
    // failures, so only 1 counts.
    const int answer = m_functions.StartSoftID();
    if (answer == 1) {
        m_started = true;
        return 0;
    }
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "StartSoftID", RSASECURIDSDI_ERROR_STARTSOFTID, "%s",
                          startSoftIdFailure(answer));
    return RSASECURIDSDI_ERROR_STARTSOFTID;
}

// A failed close is logged but not reported, and m_started is cleared all the same, so the next
// StartDLL opens a new session.
void CRSASecurIDSDI::StopDLL()
{
    if (!m_started) {
        return;
    }
    if (m_serviceMode) {
        if (m_functions.CloseTokenService(m_serviceHandle) == 0) {
            logErrorRecord("CloseTokenService", RSASECURIDSDI_ERROR_CLOSETOKENSERVICE, Logging::IMPORTANCE_ERROR);
        }
        m_serviceHandle = 0;
    } else if (m_functions.StopSoftID() == 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "StopSoftID", RSASECURIDSDI_ERROR_STOPSOFTID);
    }
    m_started = false;
}

// Reads the codes in a session of its own, using m_pin as it stands. The old codes are wiped
// first, so after a failed start all four texts are empty.
long CRSASecurIDSDI::GetCodes()
{
    SecureZeroCodes();
    long rc = StartDLL();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CRSASecurIDSDI::StartDLL", rc);
        return rc;
    }
    if (m_serviceMode) {
        char outputs[4][TOKEN_CODE_BYTES] = {};
        if (m_functions.GetPasscode(m_serviceHandle, m_pin.c_str(), outputs[0], outputs[1], outputs[2],
                                    outputs[3]) != 0) {
            m_passcode = tokenTextIn(outputs[0], TOKEN_CODE_BYTES);
            m_nextPasscode = tokenTextIn(outputs[1], TOKEN_CODE_BYTES);
            m_tokenCode = tokenTextIn(outputs[2], TOKEN_CODE_BYTES);
            m_nextTokenCode = tokenTextIn(outputs[3], TOKEN_CODE_BYTES);
        } else {
            rc = RSASECURIDSDI_ERROR_GETPASSCODE;
            logErrorRecord("GetPasscode", rc, Logging::IMPORTANCE_ERROR);
        }
        // The buffer held passcodes in plain text, so it is wiped after a failed call as well.
        explicit_bzero(outputs, sizeof(outputs));
    } else {
        // Without the service the library gives only token codes; each passcode is made by a
        // separate AddPINtoPRN call, first for the current code, then for the next.
        unsigned char record[TOKEN_PRN_RECORD_BYTES] = {};
        char output[TOKEN_CODE_BYTES] = {};
        if (m_functions.GetPRNInfo(record) == 0) {
            rc = RSASECURIDSDI_ERROR_GETPRNINFO;
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "GetPRNInfo", rc);
        } else {
            const char* text = reinterpret_cast<const char*>(record);
            m_tokenCode = tokenTextIn(text + TOKEN_PRN_CODE_OFFSET, TOKEN_PRN_NEXT_CODE_OFFSET - TOKEN_PRN_CODE_OFFSET);
            m_nextTokenCode = tokenTextIn(text + TOKEN_PRN_NEXT_CODE_OFFSET, TOKEN_PRN_RECORD_BYTES - TOKEN_PRN_NEXT_CODE_OFFSET);
            if (m_functions.AddPINtoPRN(m_tokenCode.c_str(), m_pin.c_str(), output) != 0) {
                m_passcode = tokenTextIn(output, TOKEN_CODE_BYTES);
                // Wiped between the calls so the second result cannot carry characters of the
                // first.
                explicit_bzero(output, sizeof(output));
                if (m_functions.AddPINtoPRN(m_nextTokenCode.c_str(), m_pin.c_str(), output) != 0) {
                    m_nextPasscode = tokenTextIn(output, TOKEN_CODE_BYTES);
                } else {
                    rc = RSASECURIDSDI_ERROR_ADDPINTOPRN;
                }
            } else {
                rc = RSASECURIDSDI_ERROR_ADDPINTOPRN;
            }
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AddPINtoPRN", rc);
            }
        }
        explicit_bzero(record, sizeof(record));
        explicit_bzero(output, sizeof(output));
    }
    // Stamped in token time, so the search windows and the passcode record see a moved clock as
    // time passed.
    m_codesTime = m_clock() + m_tokenTimeOffset;
    StopDLL();
    return rc;
}

// Sets the library's clock to an absolute time and leaves m_tokenTimeOffset alone; the callers
// keep the two in step. It ends with StopDLL, so a session that was already open is closed too.
long CRSASecurIDSDI::setTokenTime(int64_t seconds)
{
    if (!m_serviceMode) {
        return RSASECURIDSDI_ERROR_NOT_IMPLEMENTED;
    }
    long rc = StartDLL();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CRSASecurIDSDI::StartDLL", rc);
        return rc;
    }
    if (m_functions.SetTokenTime(m_serviceHandle, seconds) == 0) {
        rc = RSASECURIDSDI_ERROR_SETTOKENTIME;
        logErrorRecord("SetTokenTime", rc, Logging::IMPORTANCE_WARNING);
    }
    StopDLL();
    return rc;
}

// The offset grows only after the library accepted the new time. With the wall clock at 1000 and
// an offset of 60, a step of 60 sets 1120 and leaves the offset at 120.
long CRSASecurIDSDI::advanceTokenTime(unsigned int seconds)
{
    const long rc = setTokenTime(m_clock() + seconds + m_tokenTimeOffset);
    if (rc == 0) {
        m_tokenTimeOffset += seconds;
    } else if (rc != RSASECURIDSDI_ERROR_NOT_IMPLEMENTED) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CRSASecurIDSDI::setTokenTime", rc);
    }
    return rc;
}

long CRSASecurIDSDI::resetTokenTime()
{
    // With no offset the library is not called, so GenerateCodes also gets past this point outside
    // service mode, where setTokenTime would fail.
    if (m_tokenTimeOffset == 0) {
        return 0;
    }
    m_tokenTimeOffset = 0;
    const long rc = setTokenTime(m_clock());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CRSASecurIDSDI::setTokenTime", rc);
    }
    return rc;
}

// With next false the token clock first returns to real time; with next true an earlier offset
// stays and the search goes on from there. The PIN is kept in the object for the later readings of
// GetNextCode.
long CRSASecurIDSDI::GenerateCodes(const std::string& pin, bool next)
{
    SecureZeroPIN();
    m_pin = pin;
    const int64_t now = m_clock();
    erasePasscodesBefore(now);
    long rc = 0;
    if (!next) {
        rc = resetTokenTime();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CRSASecurIDSDI::resetTokenTime", rc);
            return rc;
        }
    }
    rc = GetCodes();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CRSASecurIDSDI::GetCodes", rc);
        return rc;
    }
    // The window counts from the first reading. Codes of time 1000 give the limit 1130: steps
    // reach 1060, 1120 and 1180, where the loop ends, so about three steps are tried.
    const int64_t limit = m_codesTime + NEW_CODE_WINDOW_SECONDS;
    bool advancing = true;
    while (isPasscodeUsed(m_passcode) && m_codesTime < limit) {
        if (isRequestCanceled()) {
            break;
        }
        // After one failed step the clock is not moved again: the loop waits a second per round
        // for real time to bring a new code. Outside service mode this happens in the first round.
        if (advancing && advanceTokenTime(TOKEN_CLOCK_STEP_SECONDS) != 0) {
            advancing = false;
        }
        if (!advancing) {
            m_sleeper(ADVANCE_RETRY_PAUSE_MS);
        }
        rc = GetCodes();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CRSASecurIDSDI::GetCodes", rc);
            return rc;
        }
    }
    // Reached with a used passcode after a cancel as well as after the window ran out; both give
    // the same status.
    if (isPasscodeUsed(m_passcode)) {
        return RSASECURIDSDI_ERROR_UNABLE_TO_GENERATE_NEW_CODES;
    }
    recordPasscode(m_passcode, m_codesTime);
    return 0;
}

long CRSASecurIDSDI::GetCode(bool passcode, std::string& out) const
{
    out = passcode ? m_passcode : m_tokenCode;
    return 0;
}

// Hands out the code that follows the current one, waiting for the library to show a new one when
// both texts are equal.
long CRSASecurIDSDI::GetNextCode(bool passcode, std::string& out)
{
    const std::string& current = passcode ? m_passcode : m_tokenCode;
    const std::string& next = passcode ? m_nextPasscode : m_nextTokenCode;
    if (current != next) {
        // The passcode is recorded even when the token code was asked for. It belongs to the
        // following interval, hence the time 60 seconds later.
        recordPasscode(m_nextPasscode, m_codesTime + TOKEN_CLOCK_STEP_SECONDS);
        out = next;
        return 0;
    }
    if (!m_softwareAvailable) {
        return RSASECURIDSDI_ERROR_DLL_UNAVAILABLE;  // nothing to wait for
    }
    // next refers to a member that GetCodes rewrites, so the loop sees the new value through it;
    // the old one has to be copied for the comparison.
    std::string remembered = next;
    const int64_t limit = m_codesTime + NEXT_CODE_WINDOW_SECONDS;
    // The window is in token time: from codes of time 1000, reading goes on until a stamp passes
    // 1070, with two seconds before each reading.
    while (next == remembered && m_codesTime <= limit && !isRequestCanceled()) {
        m_sleeper(NEXT_CODE_PAUSE_MS);
        const long rc = GetCodes();
        if (rc != 0) {
            zeroTokenText(remembered);
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CRSASecurIDSDI::GenerateCodes", rc);
            return rc;
        }
    }
    // Decided by the text and not by how the loop ended, so a new code that arrived together with
    // a cancel is still handed out.
    const bool changed = next != remembered;
    zeroTokenText(remembered);
    if (!changed) {
        return RSASECURIDSDI_ERROR_UNABLE_TO_ACQUIRE_NEXT_CODE;
    }
    recordPasscode(m_nextPasscode, m_codesTime + TOKEN_CLOCK_STEP_SECONDS);
    out = next;
    return 0;
}

void CRSASecurIDSDI::SecureZeroCodes()
{
    zeroTokenText(m_passcode);
    zeroTokenText(m_nextPasscode);
    zeroTokenText(m_tokenCode);
    zeroTokenText(m_nextTokenCode);
}

// GetCodes reads m_pin each time, so after this call further passcodes would be made with an empty
// PIN.
void CRSASecurIDSDI::SecureZeroPIN()
{
    zeroTokenText(m_pin);
}
