// Status-code names of the file-signature verifiers (0xB7), registered in the table of
// tables while the library loads.
#include "certs/ErrorTableVerifyFileSignature.h"

#include "common/ErrorTables.h"

const char* errorTableVerifyFileSignature[11] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(VERIFY_FILE_SIGNATURE)
    "VERIFY_FILE_SIGNATURE_ERROR_UNKNOWN",
};

namespace {
const KVNAGENT::ErrorTableRegistration registerErrorTableVerifyFileSignature(0xB7, errorTableVerifyFileSignature);
}  // namespace
