// Names of the address, address-list and network-list status codes.
#include "net/ErrorTableCIPAddr.h"

#include "common/ErrorTables.h"

// Three name tables are filled here and registered under their component numbers during static
// initialisation. A row's position is its code's index, so rows must keep their order; the generic
// rows take the first ten places, and a missing row would leave a null pointer at the end.
const char* errorTableCIPAddr[14] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(IPADDR)
    "IPADDR_ERROR_INVALID_IP_ADDRESS",
    "IPADDR_ERROR_CANNOT_CONVERT_ADDR_TO_STRING",
    "IPADDR_ERROR_ACQUIRE_CRYPT_CONTEXT",
    "IPADDR_ERROR_UNKNOWN",
};

const char* errorTableCIPAddrList[13] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(IPADDRLIST)
    "IPADDRLIST_ERROR_NOT_FOUND",
    "IPADDRLIST_ERROR_ALREADY_IN_LIST",
    "IPADDRLIST_ERROR_UNKNOWN",
};

const char* errorTableCNetworkList[13] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(NETWORKLIST)
    "NETWORKLIST_ERROR_ALREADY_IN_LIST",
    "NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES",
    "NETWORKLIST_ERROR_UNKNOWN",
};

namespace {
// Each number must match the component of the codes its table names.
const KVNAGENT::ErrorTableRegistration registerErrorTableCIPAddr(0x23, errorTableCIPAddr);
const KVNAGENT::ErrorTableRegistration registerErrorTableCIPAddrList(0xA2, errorTableCIPAddrList);
const KVNAGENT::ErrorTableRegistration registerErrorTableCNetworkList(0x48, errorTableCNetworkList);
}  // namespace
