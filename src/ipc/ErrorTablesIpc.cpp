// Status-code names of the IPC transport (0x04) and the certificate information record
// (0xB2), registered in the table of tables while the library loads.
#include "ipc/ErrorTablesIpc.h"

#include "common/ErrorTables.h"

// Defines two tables of status names and registers each under its component number. A name is
// found by position, so the rows must keep the order of the numeric codes: the generic rows have
// to fill 0 to 9 for the first named row here to match code 10, which puts
// IPCTRANSPORT_ERROR_BAD_ID_TAG at 18. A new code goes in before the UNKNOWN row, which must stay
// last.
const char* errorTableCIpcTransport[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(IPCTRANSPORT)
    "IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE",
    "IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND",
    "IPCTRANSPORT_ERROR_MISMATCHED_BYTES_READ",
    "IPCTRANSPORT_ERROR_MISMATCHED_BYTES_WRITTEN",
    "IPCTRANSPORT_ERROR_TOO_FEW_BYTES_READ",
    "IPCTRANSPORT_ERROR_SOCKET_TRANSPORT_FAILURE",
    "IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN",
    "IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT",
    "IPCTRANSPORT_ERROR_BAD_ID_TAG",
    "IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH",
    "IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT",
    "IPCTRANSPORT_ERROR_UNKNOWN",
};

// A row may carry a description after the name, separated by a colon.
const char* errorTableCCertificateInfoTlv[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(CERTIFICATEINFO)
    "CERTIFICATEINFO_ERROR_NO_ATTRIBUTE:The requested attribute was not found",
    "CERTIFICATEINFO_ERROR_NO_DATA:No certificate data was found",
    "CERTIFICATEINFO_ERROR_UNKNOWN",
};

namespace {
// Stands below the tables because their row counts are known here, while the header declares them
// without a bound.
const KVNAGENT::ErrorTableRegistration registerErrorTableCIpcTransport(0x04,
                                                                       errorTableCIpcTransport);
const KVNAGENT::ErrorTableRegistration registerErrorTableCCertificateInfoTlv(
    0xB2, errorTableCCertificateInfoTlv);
}  // namespace
