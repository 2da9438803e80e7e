// What the shared library exports. It is built with hidden visibility, so only the classes
// and functions of include/vpnapi marked VPNAPI_EXPORT are symbols an application can link
// against; the library's internal classes are not. Any thread (a declaration attribute).
#pragma once

#define VPNAPI_EXPORT __attribute__((visibility("default")))
