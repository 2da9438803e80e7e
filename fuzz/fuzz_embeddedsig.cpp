// Fuzz target for the check of a script or XML file that carries its own signature: the
// input is a code-signing CA certificate (DER) that the CA folder trusts, the separator
// line, and the whole file. A file that passes has a timestamp, not before the kill date,
// and passes again when checked a second time.
#include "FuzzCodeSignFolder.h"
#include "FuzzOpenSslErrors.h"
#include "FuzzSplit.h"
#include "certs/CVerifyFileSignatureOpenSSL.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/err.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzClearOpenSslErrors clearErrors;
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 2);
    if (parts.size() < 2) {
        return 0;
    }
    CVerifyFileSignatureOpenSSL verifier(fuzzCodeSignFolder(parts[0]));
    const std::string path = fuzzCodeSignFile("signed", parts[1]);
    const long rc = verifier.IsValid(path.c_str(), nullptr, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr);
    (void)verifier.IsValid(path.c_str(), std::vector<const char*>{"Fuzz Signer", "FUZZTEAM01"},
                           IVerifyFileSignature::DEFAULT_KILL_DATE, "fuzz", nullptr);
    if (rc == 0) {
        unsigned long long time = 0;
        if (verifier.GetTimestamp(path.c_str(), time) != 0 || time < IVerifyFileSignature::DEFAULT_KILL_DATE ||
            verifier.IsValid(path.c_str(), nullptr, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr) != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
