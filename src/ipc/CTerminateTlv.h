// The agent's order that the application exit (id 8, type 3), with the reason and the
// delay before the exit. Only received; read on the IPC thread.
#pragma once

#include "ipc/CIPCTLV.h"

class CTerminateTlv : public CIPCTLV
{
public:
    enum Attribute : unsigned short {
        ATTR_REASON_CODE = 1,
        ATTR_DELAY_LIMIT = 2,
    };

    enum REASON_CODE : unsigned int {
        REASON_UNKNOWN = 0,
        REASON_SYSTEM_SHUTDOWN = 1,
        REASON_SERVICE_FAILURE = 2,
        REASON_SERVICE_STOPPED = 3,
        REASON_USER_LOGOFF = 4,
        REASON_SOFTWARE_UPDATE = 5,
        REASON_SOFTWARE_UNINSTALL = 6,
        REASON_SBL_BYPASS = 7,
        REASON_USER_TUNNEL_STARTED = 8,
    };

    explicit CTerminateTlv(long& result);
    // Reading: id 8 and masked type 3, else TLV_ERROR_BAD_PARAMETER.
    CTerminateTlv(long& result, const CIpcMessage& message);
    ~CTerminateTlv() override = default;

    // An inline 16-bit value; a reason above 65535 is refused (TLV_ERROR_BAD_PARAMETER).
    long SetReasonCode(REASON_CODE reason);
    // The output is written only when the read succeeds.
    long GetReasonCode(REASON_CODE& reason) const;
    // Milliseconds, 8 bytes in host order.
    long SetDelayLimit(unsigned long milliseconds);
    long GetDelayLimit(unsigned long& milliseconds) const;

    // "UNKNOWN", "SYSTEM_SHUTDOWN", ... by the enumerator's name; "UNLISTED" for any other.
    static const char* GetReasonCodeText(REASON_CODE reason);
};
