// Names of the HTTP session's status codes (component 0x46), whole, so that every code a
// probe answers is logged with its name.
#include "gateway/HttpSessionStatusCodes.h"

#include "common/ErrorTables.h"

#include <iterator>

namespace {

#define HTTP_SESSION_STATUS_ROW_(index, name) "HTTP_SESSION_" #name,

const char* errorTableHttpSession[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(HTTP_SESSION)
    HTTP_SESSION_OWN_STATUS_LIST(HTTP_SESSION_STATUS_ROW_)
};
#undef HTTP_SESSION_STATUS_ROW_
static_assert(std::size(errorTableHttpSession) == 0x26, "one row per index, none missing");

const KVNAGENT::ErrorTableRegistration registerErrorTableHttpSession(HTTP_SESSION_COMPONENT,
                                                                     errorTableHttpSession);

}  // namespace
