// Names of the aggregate-authentication component's status codes (component 0x5B): reading
// the gateway's documents (10 to 14), checking new credentials (15 to 20) and answers that
// a document cannot carry (22).
#include "gateway/ErrorTableAggAuth.h"

#include "common/ErrorTables.h"

const char* errorTableAggAuth[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(AGGAUTH)
    "AGGAUTH_ERROR_NOTHING_TO_PARSE",
    "AGGAUTH_ERROR_FAILED_TO_PARSE_XML",
    "AGGAUTH_ERROR_INVALID_XML_DOCUMENT",
    "AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT",
    "AGGAUTH_ERROR_UNSUPPORTED_AGGR_AUTH_MSG_TYPE",
    "AGGAUTH_ERROR_PASSWORDS_DONT_MATCH",
    "AGGAUTH_ERROR_PASSWORD_TOO_SHORT",
    "AGGAUTH_ERROR_PINS_DONT_MATCH",
    "AGGAUTH_ERROR_PIN_TOO_SHORT",
    "AGGAUTH_ERROR_PIN_TOO_LONG",
    "AGGAUTH_ERROR_PIN_INVALID_CHARACTERS",
    "AGGAUTH_ERROR_UNKNOWN",
    "AGGAUTH_ERROR_ANSWER_NOT_XML",
};

namespace {
const KVNAGENT::ErrorTableRegistration registerErrorTableAggAuth(0x5B, errorTableAggAuth);
}  // namespace
