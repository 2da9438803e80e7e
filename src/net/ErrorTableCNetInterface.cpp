// Names of the interface enumerator's status codes (component 0x0E), whole, so that any
// code an interface query answers is logged with its name.
#include "net/NetInterfaceStatusCodes.h"

#include "common/ErrorTables.h"

#include <iterator>

namespace {

#define NETINTERFACE_STATUS_ROW_(index, name, description) "NETINTERFACE_" #name description,

const char* errorTableCNetInterface[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(NETINTERFACE)
    NETINTERFACE_OWN_STATUS_LIST(NETINTERFACE_STATUS_ROW_)
};
#undef NETINTERFACE_STATUS_ROW_
static_assert(std::size(errorTableCNetInterface) == 0x20, "one row per index, none missing");

const KVNAGENT::ErrorTableRegistration registerErrorTableCNetInterface(NETINTERFACE_COMPONENT,
                                                                       errorTableCNetInterface);

}  // namespace
