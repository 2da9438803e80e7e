// Status codes of the IPC depot (component IPCDEPOT, 0x05). The constants and the rows of
// its name table (ErrorTablesIpcDepot.cpp) come from the one list below.
#pragma once

#include "common/StatusCodes.h"

// (index, name, description or empty); the last row names every index past the end.
#define IPCDEPOT_STATUS_LIST(X)                                                                 \
    X(0x0A, ERROR_NO_INSTANCE, "")                                                              \
    X(0x0B, ERROR_INSTANCE_ALREADY_EXISTS, "")                                                  \
    X(0x0C, ERROR_TRANSPORT_ALREADY_IN_USE, "")                                                 \
    X(0x0D, ERROR_NO_LISTENING_TRANSPORT, "")                                                   \
    X(0x0E, ERROR_UNKNOWN_TRANSPORT, "")                                                        \
    X(0x0F, ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE, "")                                   \
    X(0x10, ERROR_DID_NOT_BIND_TO_CORRECT_ADDRESS, "A socket bind resulted in an incorrect address.") \
    X(0x11, ERROR_REQUEST_FOR_NON_EXCL_MSG_TYPE, "")                                            \
    X(0x12, ERROR_DID_NOT_BIND_TO_CORRECT_PORT, "A socket bind resulted in an incorrect port.") \
    X(0x13, ERROR_UNKNOWN, "")

VPN_GENERIC_STATUS_CODES(IPCDEPOT, 0x05);
#define IPCDEPOT_STATUS_CONSTANT_(index, name, text) constexpr long IPCDEPOT_##name = VPN_STATUS(0x05, index);
IPCDEPOT_STATUS_LIST(IPCDEPOT_STATUS_CONSTANT_)
#undef IPCDEPOT_STATUS_CONSTANT_
