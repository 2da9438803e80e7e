// Status codes of the interface enumerator (component 0x0E): the constants and the rows of
// its name table (ErrorTableCNetInterface.cpp) both come from the one list below.
#pragma once

#include "common/StatusCodes.h"

constexpr unsigned int NETINTERFACE_COMPONENT = 0x0E;

// X(index, name, description): the code's name is "NETINTERFACE_" name, its logged name
// the same followed by the description when there is one.
#define NETINTERFACE_OWN_STATUS_LIST(X)                                  \
    X(0x0A, ERROR_GETADAPTERINFO_FAILED, "")                             \
    X(0x0B, ERROR_GETADAPTERSADDRESSES_FAILED, "")                       \
    X(0x0C, ERROR_INITIALIZEIPINTERFACEENTRY_FAILED, "")                 \
    X(0x0D, ERROR_GETIPINTERFACEENTRY_FAILED, "")                        \
    X(0x0E, ERROR_SETIPINTERFACEENTRY_FAILED, "")                        \
    X(0x0F, ERROR_INTERFACE_NOT_AVAILABLE, "")                           \
    X(0x10, ERROR_GETADAPTERINFO_BUFFER_OVERFLOW, "")                    \
    X(0x11, ERROR_GETADAPTERSADDRESSES_BUFFER_OVERFLOW, "")              \
    X(0x12, ERROR_SETADAPTERDNS_FAILED, "")                              \
    X(0x13, ERROR_IP_ADDRESS_NOT_FOUND, "")                              \
    X(0x14, ERROR_GETIFACETABLE_FAILED, "")                              \
    X(0x15, ERROR_IPV6_NOT_SUPPORTED, "")                                \
    X(0x16, ERROR_GATEWAY_NOT_FOUND, "")                                 \
    X(0x17, ERROR_SERVICE_ID_NOT_FOUND, "")                              \
    X(0x18, ERROR_ROUTE_FILE_OPEN_FAILED, "")                            \
    X(0x19, ERROR_ROUTE_FILE_READ_FAILED, "")                            \
    X(0x1A, ERROR_GLOBAL_IP_CONFIG_NOT_FOUND, "")                        \
    X(0x1B, ERROR_IF_ENUM_FAILED, ":failed to enumerate interfaces")     \
    X(0x1C, ERROR_NOT_APPLICABLE, "")                                    \
    X(0x1D, ERROR_DHCP_SERVER_NOT_FOUND, "")                             \
    X(0x1E, ERROR_MATCHING_ROUTE_NOT_FOUND, "")                          \
    X(0x1F, ERROR_UNKNOWN, "")

VPN_GENERIC_STATUS_CODES(NETINTERFACE, 0x0E);
#define NETINTERFACE_STATUS_CONSTANT_(index, name, description) \
    constexpr long NETINTERFACE_##name = VPN_STATUS(NETINTERFACE_COMPONENT, index);
NETINTERFACE_OWN_STATUS_LIST(NETINTERFACE_STATUS_CONSTANT_)
#undef NETINTERFACE_STATUS_CONSTANT_
