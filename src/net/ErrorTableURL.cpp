// Names of the URL component's status codes (component 0x4D).
#include "net/ErrorTableURL.h"

const char* errorTableURL[] = {
    "URL_SUCCESS",
    "URL_ERROR_NOT_IMPLEMENTED",
    "URL_ERROR_BAD_PARAMETER",
    "URL_ERROR_BAD_HANDLE",
    "URL_ERROR_MEMALLOC_FAILED",
    "URL_ERROR_NULL_POINTER",
    "URL_ERROR_INSUFFICIENT_BUFFER",
    "URL_ERROR_NOT_INITIALIZED",
    "URL_ERROR_ALREADY_INITIALIZED",
    "URL_ERROR_UNEXPECTED",
    "URL_ERROR_BAD_URL",
    "URL_ERROR_BAD_URL_PORT",
    "URL_ERROR_BAD_PROTOCOL",
    "URL_ERROR_UNKNOWN",
};
const size_t errorTableURLSize = sizeof(errorTableURL) / sizeof(errorTableURL[0]);
