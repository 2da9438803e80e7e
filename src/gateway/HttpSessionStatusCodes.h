// Status codes of the HTTP session (component 0x46) used by the reachability probe: the
// constants and the rows of the name table (ErrorTableHttpSession.cpp) come from the one
// list below.
#pragma once

#include "common/StatusCodes.h"

constexpr unsigned int HTTP_SESSION_COMPONENT = 0x46;

// X(index, name): the code's name is "HTTP_SESSION_" name.
#define HTTP_SESSION_OWN_STATUS_LIST(X)       \
    X(0x0A, ERROR_OPEN)                       \
    X(0x0B, ERROR_SET_CALLBACK)               \
    X(0x0C, ERROR_CONNECT)                    \
    X(0x0D, ERROR_REQUEST_HDR)                \
    X(0x0E, ERROR_OPEN_REQUEST)               \
    X(0x0F, ERROR_QUERY_INFO)                 \
    X(0x10, ERROR_QUERY_OPTION)               \
    X(0x11, ERROR_SET_OPTION)                 \
    X(0x12, ERROR_READ_FILE)                  \
    X(0x13, ERROR_WRITE_FILE)                 \
    X(0x14, ERROR_SEND_REQUEST)               \
    X(0x15, ERROR_REQUEST_ALREADY_OPEN)       \
    X(0x16, ERROR_BAD_STATUS)                 \
    X(0x17, ERROR_UNTRUSTED_CERTIFICATE)      \
    X(0x18, ERROR_HEADER_NOT_FOUND)           \
    X(0x19, ERROR_DNS_RESOLUTION)             \
    X(0x1A, ERROR_CLIENT_AUTH_CERT_NEEDED)    \
    X(0x1B, ERROR_TIMEOUT)                    \
    X(0x1C, ERROR_INVALID_SERVER_RESPONSE)    \
    X(0x1D, ERROR_CANNOT_CONNECT)             \
    X(0x1E, ERROR_SET_RESPONSE_HEADER)        \
    X(0x1F, ERROR_INVALID_URL)                \
    X(0x20, ERROR_OPERATION_CANCELLED)        \
    X(0x21, ERROR_SSL_EMPTY_CACHE)            \
    X(0x22, ERROR_USER_DECLINED)              \
    X(0x23, ERROR_PROXY_AUTH_FAILED)          \
    X(0x24, ERROR_VERIFY_CERT_PIN_CHECK_FAILED) \
    X(0x25, ERROR_UNKNOWN)

VPN_GENERIC_STATUS_CODES(HTTP_SESSION, 0x46);
#define HTTP_SESSION_STATUS_CONSTANT_(index, name) \
    constexpr long HTTP_SESSION_##name = VPN_STATUS(HTTP_SESSION_COMPONENT, index);
HTTP_SESSION_OWN_STATUS_LIST(HTTP_SESSION_STATUS_CONSTANT_)
#undef HTTP_SESSION_STATUS_CONSTANT_
