// Names of the subject-alternative-name status codes.
#include "certs/ErrorTableSubjectAltName.h"

#include "common/ErrorTables.h"

// Fills the ten rows from the shared generic-row macro, and a static object registers them for
// component 0xAA during static initialisation.
const char* errorTableSubjectAltName[10] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(SUBJECTALTNAME)
};

namespace {
const KVNAGENT::ErrorTableRegistration registerErrorTableSubjectAltName(0xAA,
                                                                        errorTableSubjectAltName);
}  // namespace
