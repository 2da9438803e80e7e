// Names of the IPC thread's status codes (component 0x45), registered in the table of
// tables while the library loads.
#include "ipc/ErrorTableApiIpc.h"

#include "common/ErrorTables.h"

const char* errorTableApiIpc[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(APIIPC)
    "APIIPC_ERROR_STATE_REQUEST_FAILED",
    "APIIPC_ERROR_STATE_NOT_RECEIVED",
    "APIIPC_ERROR_INIT_IPC_TIMER_INITIATED",
    "APIIPC_ERROR_IPC_TERMINATED",
    "APIIPC_ERROR_UNKNOWN",
    "APIIPC_ERROR_WAIT_ON_IPC_THREAD",
};

namespace {
const KVNAGENT::ErrorTableRegistration registerErrorTableApiIpc(0x45, errorTableApiIpc);
}  // namespace
