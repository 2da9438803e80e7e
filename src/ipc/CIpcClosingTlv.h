// Closing notice (id 13, type 5): the sender is closing the connection. Built and read by
// the IPC transport on the IPC thread.
#pragma once

#include "ipc/CIPCTLV.h"

class CIpcClosingTlv : public CIPCTLV
{
public:
    enum Attribute : unsigned short { ATTR_EXIT_STATUS = 1 };

    explicit CIpcClosingTlv(long& result);
    // Reading: id 13 and masked type 5, else TLV_ERROR_BAD_PARAMETER.
    CIpcClosingTlv(long& result, const CIpcMessage& message);
    ~CIpcClosingTlv() override = default;

    long SetExitStatus(int status);
    // Returns the lookup status as it is: TLV_ERROR_NO_ATTRIBUTE when absent.
    long GetExitStatus(int& status) const;
};
