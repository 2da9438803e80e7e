// Status-code names of the IPC depot (0x05), registered in the table of tables while the
// library loads; rows from the list in IpcDepotStatusCodes.h.
#include "ipc/IpcDepotStatusCodes.h"

#include "common/ErrorTables.h"

namespace {

#define IPCDEPOT_ROW_(index, name, text) (sizeof(text) > 1 ? "IPCDEPOT_" #name ":" text : "IPCDEPOT_" #name),

const char* errorTableCIpcDepot[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(IPCDEPOT)
    IPCDEPOT_STATUS_LIST(IPCDEPOT_ROW_)
};
#undef IPCDEPOT_ROW_

const KVNAGENT::ErrorTableRegistration registerErrorTableCIpcDepot(0x05, errorTableCIpcDepot);

}  // namespace
