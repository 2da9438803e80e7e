// Status-code names of the API's SCEP handler (0x6E), registered in the table of tables
// while the library loads; rows from the list in SCEPIfcStatusCodes.h.
#include "api/SCEPIfcStatusCodes.h"

#include "common/ErrorTables.h"

namespace {

#define SCEPIFC_ROW_(index, name) "SCEPIFC_" #name,

const char* errorTableSCEPIfc[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(SCEPIFC)
    SCEPIFC_STATUS_LIST(SCEPIFC_ROW_)
};
#undef SCEPIFC_ROW_

const KVNAGENT::ErrorTableRegistration registerErrorTableSCEPIfc(0x6E, errorTableSCEPIfc);

}  // namespace
