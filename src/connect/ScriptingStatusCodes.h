// Status codes of the connect and disconnect scripts: the scripting manager's component
// (its names are in the common error tables) and the script thread's interruption.
#pragma once

#include "common/StatusCodes.h"

VPN_GENERIC_STATUS_CODES(SCRIPTINGMGR, 0x39);
constexpr long SCRIPTINGMGR_ERROR_NO_INSTANCE = VPN_STATUS(0x39, 10);
constexpr long SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND = VPN_STATUS(0x39, 11);
constexpr long SCRIPTINGMGR_ERROR_INSUFFICIENT_SCRIPT_DATA = VPN_STATUS(0x39, 12);
constexpr long SCRIPTINGMGR_ERROR_SCRIPT_IS_NOT_ENABLED = VPN_STATUS(0x39, 13);
constexpr long SCRIPTINGMGR_ERROR_UNRECOGNIZED_SCRIPT_EVENT = VPN_STATUS(0x39, 14);

constexpr long SCRIPTTHREAD_ERROR_INTERRUPT_EVENT_SET = VPN_STATUS(0x3A, 10);
