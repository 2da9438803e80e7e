// Local-LAN access (id 7, type 12): the agent asks whether the user allows access to the
// local LAN while the tunnel is up; the library answers every request, as a response with
// the request's routing, with the flag 1. Read and answered on the IPC thread.
#pragma once

#include "ipc/CIPCTLV.h"

class CLocalLAN : public CIPCTLV
{
public:
    enum Attribute : unsigned short { ATTR_LOCAL_LAN_FLAG = 1 };

    // A request; the cookie routes the response back.
    CLocalLAN(long& result, IIpcResponseCB* responseCookie);
    // The answer to a received request, with its routing.
    CLocalLAN(long& result, const CIpcResponseInfo& request);
    // Reading: id 7 and masked type 12, else TLV_ERROR_BAD_PARAMETER.
    CLocalLAN(long& result, const CIpcMessage& message);
    ~CLocalLAN() override = default;

    // An inline value.
    long SetLocalLANFlag(unsigned short flag);
    long GetLocalLANFlag(unsigned short& flag) const;
};
