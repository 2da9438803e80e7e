// Names of the address, address-list and network-list status codes.
#include "net/ErrorTableCIPAddr.h"

#define ADDR_TABLE_COMMON_ROWS(prefix)                                                        \
    prefix "SUCCESS", prefix "ERROR_NOT_IMPLEMENTED", prefix "ERROR_BAD_PARAMETER",           \
        prefix "ERROR_BAD_HANDLE", prefix "ERROR_MEMALLOC_FAILED", prefix "ERROR_NULL_POINTER", \
        prefix "ERROR_INSUFFICIENT_BUFFER", prefix "ERROR_NOT_INITIALIZED",                   \
        prefix "ERROR_ALREADY_INITIALIZED", prefix "ERROR_UNEXPECTED"

const char* errorTableCIPAddr[14] = {
    ADDR_TABLE_COMMON_ROWS("IPADDR_"),
    "IPADDR_ERROR_INVALID_IP_ADDRESS",
    "IPADDR_ERROR_CANNOT_CONVERT_ADDR_TO_STRING",
    "IPADDR_ERROR_ACQUIRE_CRYPT_CONTEXT",
    "IPADDR_ERROR_UNKNOWN",
};

const char* errorTableCIPAddrList[13] = {
    ADDR_TABLE_COMMON_ROWS("IPADDRLIST_"),
    "IPADDRLIST_ERROR_NOT_FOUND",
    "IPADDRLIST_ERROR_ALREADY_IN_LIST",
    "IPADDRLIST_ERROR_UNKNOWN",
};

const char* errorTableCNetworkList[13] = {
    ADDR_TABLE_COMMON_ROWS("NETWORKLIST_"),
    "NETWORKLIST_ERROR_ALREADY_IN_LIST",
    "NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES",
    "NETWORKLIST_ERROR_UNKNOWN",
};
