// Status-code names of the SCEP enroller (0x3E), registered in the table of tables while
// the library loads; rows from the list in EnrollStatusCodes.h.
#include "enroll/EnrollStatusCodes.h"

#include "common/ErrorTables.h"

namespace {

#define CERTSCEPENROLLER_ROW_(index, name, text) \
    (sizeof(text) > 1 ? "CERTSCEPENROLLER_" #name ":" text : "CERTSCEPENROLLER_" #name),

const char* errorTableCertScepEnroller[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(CERTSCEPENROLLER)
    CERTSCEPENROLLER_STATUS_LIST(CERTSCEPENROLLER_ROW_)
};
#undef CERTSCEPENROLLER_ROW_

const KVNAGENT::ErrorTableRegistration registerErrorTableCertScepEnroller(0x3E, errorTableCertScepEnroller);

}  // namespace
