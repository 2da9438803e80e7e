// Status codes of the IPC transport component (0x04). The framing checks of CIpcMessage
// raise the header and length codes; the transport raises the rest. The names are in
// ErrorTablesIpc.cpp.
#pragma once

#include "common/StatusCodes.h"
#include "ipc/IpcDepotStatusCodes.h"

VPN_GENERIC_STATUS_CODES(IPCTRANSPORT, 0x04);
constexpr long IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE = VPN_STATUS(0x04, 10);
constexpr long IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND = VPN_STATUS(0x04, 11);
constexpr long IPCTRANSPORT_ERROR_MISMATCHED_BYTES_READ = VPN_STATUS(0x04, 12);
constexpr long IPCTRANSPORT_ERROR_MISMATCHED_BYTES_WRITTEN = VPN_STATUS(0x04, 13);
constexpr long IPCTRANSPORT_ERROR_TOO_FEW_BYTES_READ = VPN_STATUS(0x04, 14);
constexpr long IPCTRANSPORT_ERROR_SOCKET_TRANSPORT_FAILURE = VPN_STATUS(0x04, 15);
constexpr long IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN = VPN_STATUS(0x04, 16);
constexpr long IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT = VPN_STATUS(0x04, 17);
constexpr long IPCTRANSPORT_ERROR_BAD_ID_TAG = VPN_STATUS(0x04, 18);
constexpr long IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH = VPN_STATUS(0x04, 19);
constexpr long IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT = VPN_STATUS(0x04, 20);
constexpr long IPCTRANSPORT_ERROR_UNKNOWN = VPN_STATUS(0x04, 21);
