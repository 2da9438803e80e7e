// Terminate order. See CTerminateTlv.h.
#include "ipc/CTerminateTlv.h"

// Builds and reads the notice that tells the application to exit, held as two attributes, a 16-bit
// reason and an 8-byte delay. One constructor starts a new message for the setters, the other
// wraps a received one for the getters; both report through result, which must be 0 before the
// object is used. The delay is written at the width of unsigned long, so a platform with a 4-byte
// long must not compile this.
static_assert(sizeof(unsigned long) == 8, "the delay limit travels as 8 bytes");

namespace {
// Turns TLV_ERROR_NO_MORE_DATA into success, so a getter can return 0 without having written its
// output; a caller needs to preset it.
long terminateTlvStatus(long rc)
{
    return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc;
}
}  // namespace

CTerminateTlv::CTerminateTlv(long& result)
    : CIPCTLV(result, IPC_MESSAGE_ID_TERMINATE, IPC_MESSAGE_TYPE_NOTICE, nullptr)
{
}

CTerminateTlv::CTerminateTlv(long& result, const CIpcMessage& message)
    : CIPCTLV(result, message, nullptr)
{
    if (result != 0) return;
    if (GetMessageId() != IPC_MESSAGE_ID_TERMINATE || GetMessageType() != IPC_MESSAGE_TYPE_NOTICE)
        result = TLV_ERROR_BAD_PARAMETER;
}

long CTerminateTlv::SetReasonCode(REASON_CODE reason)
{
    // The enum is 32 bits wide: without this check 65536 would be cut to 0 and sent as
    // REASON_UNKNOWN.
    if (reason > 0xFFFF) return TLV_ERROR_BAD_PARAMETER;
    return terminateTlvStatus(AddAttribute(ATTR_REASON_CODE, static_cast<unsigned short>(reason)));
}

long CTerminateTlv::GetReasonCode(REASON_CODE& reason) const
{
    unsigned short value = 0;
    long rc = GetInfoByType(ATTR_REASON_CODE, value, 0);
    // Not checked against the enumerators: a received 9 is passed on as it stands, and
    // GetReasonCodeText gives "UNLISTED" for it.
    if (rc == 0) reason = static_cast<REASON_CODE>(value);
    return terminateTlvStatus(rc);
}

long CTerminateTlv::SetDelayLimit(unsigned long milliseconds)
{
    return terminateTlvStatus(addNumericValue<unsigned long>(ATTR_DELAY_LIMIT, milliseconds));
}

long CTerminateTlv::GetDelayLimit(unsigned long& milliseconds) const
{
    // A value of any size other than 8 is refused and leaves the output as it was.
    return terminateTlvStatus(getNumericValue(ATTR_DELAY_LIMIT, milliseconds));
}

const char* CTerminateTlv::GetReasonCodeText(REASON_CODE reason)
{
    switch (reason) {
    case REASON_UNKNOWN: return "UNKNOWN";
    case REASON_SYSTEM_SHUTDOWN: return "SYSTEM_SHUTDOWN";
    case REASON_SERVICE_FAILURE: return "SERVICE_FAILURE";
    case REASON_SERVICE_STOPPED: return "SERVICE_STOPPED";
    case REASON_USER_LOGOFF: return "USER_LOGOFF";
    case REASON_SOFTWARE_UPDATE: return "SOFTWARE_UPDATE";
    case REASON_SOFTWARE_UNINSTALL: return "SOFTWARE_UNINSTALL";
    case REASON_SBL_BYPASS: return "SBL_BYPASS";
    case REASON_USER_TUNNEL_STARTED: return "USER_TUNNEL_STARTED";
    }
    return "UNLISTED";
}
