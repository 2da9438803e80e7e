// What OpenSSL queued for one input goes with it: a queue left filled keeps growing
// allocations, and libFuzzer then scans every such input for leaks.
#pragma once

#include <openssl/err.h>

struct FuzzClearOpenSslErrors {
    FuzzClearOpenSslErrors() = default;
    FuzzClearOpenSslErrors(const FuzzClearOpenSslErrors&) = delete;
    FuzzClearOpenSslErrors& operator=(const FuzzClearOpenSslErrors&) = delete;
    ~FuzzClearOpenSslErrors() { ERR_clear_error(); }
};
