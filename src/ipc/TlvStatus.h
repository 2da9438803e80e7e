// Status codes of the attribute layer (component 0x11), shared by CSingleTLV, CTLV, CIPCTLV
// and the message classes. The names are in the table of tables (common/ErrorTables.cpp).
#pragma once

#include "common/StatusCodes.h"

VPN_GENERIC_STATUS_CODES(TLV, 0x11);
constexpr long TLV_ERROR_INVALID_BUFFER = VPN_STATUS(0x11, 10);
constexpr long TLV_ERROR_NO_MORE_DATA = VPN_STATUS(0x11, 11);
constexpr long TLV_ERROR_NOT_TV_FIELD = VPN_STATUS(0x11, 12);
constexpr long TLV_ERROR_NOT_TLV_FIELD = VPN_STATUS(0x11, 13);
constexpr long TLV_ERROR_INVALID_TYPE = VPN_STATUS(0x11, 14);
constexpr long TLV_ERROR_INVALID_HANDLE = VPN_STATUS(0x11, 15);
constexpr long TLV_ERROR_NO_ATTRIBUTE = VPN_STATUS(0x11, 16);
constexpr long TLV_ERROR_MAX_VALUE_LEN_EXCEEDED = VPN_STATUS(0x11, 17);
constexpr long TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED = VPN_STATUS(0x11, 18);
constexpr long TLV_ERROR_UNKNOWN = VPN_STATUS(0x11, 19);
