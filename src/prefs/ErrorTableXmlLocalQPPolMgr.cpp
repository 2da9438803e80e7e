// Names of the local policy component's status codes.
#include "prefs/ErrorTableXmlLocalQPPolMgr.h"

#include "common/ErrorTables.h"

const char* errorTableXmlLocalQPPolMgr[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(XMLLOCALQPPOLMGR)
    "XMLLOCALQPPOLMGR_ERROR_NO_INSTANCE",
    "XMLLOCALQPPOLMGR_ERROR_UNKNOWN",
};

namespace {
const KVNAGENT::ErrorTableRegistration registerErrorTableXmlLocalQPPolMgr(0xB6, errorTableXmlLocalQPPolMgr);
}  // namespace
