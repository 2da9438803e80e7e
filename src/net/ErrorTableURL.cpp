// Names of the URL component's status codes (component 0x4D).
#include "net/ErrorTableURL.h"

#include "common/ErrorTables.h"

const char* errorTableURL[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(URL)
    "URL_ERROR_BAD_URL",
    "URL_ERROR_BAD_URL_PORT",
    "URL_ERROR_BAD_PROTOCOL",
    "URL_ERROR_UNKNOWN",
};

namespace {
const KVNAGENT::ErrorTableRegistration registerErrorTableURL(0x4D, errorTableURL);
}  // namespace
