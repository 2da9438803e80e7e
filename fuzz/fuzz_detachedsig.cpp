// Fuzz target for the check of a program against the detached CMS signature beside it: the
// input is a code-signing CA certificate (DER) that the CA folder trusts, the separator
// line, the program's bytes, the separator line and the signature file (DER or PEM). A
// program that passes has a signing time, not before the kill date; the same signature
// beside other bytes never passes.
#include "FuzzCodeSignFolder.h"
#include "FuzzSplit.h"
#include "certs/CVerifyFileSignatureCms.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 3);
    if (parts.size() < 3) {
        return 0;
    }
    CVerifyFileSignatureCms verifier(fuzzCodeSignFolder(parts[0]));
    const std::string path = fuzzCodeSignFile("program", parts[1]);
    (void)fuzzCodeSignFile(std::string("program") + CVerifyFileSignatureCms::SIGNATURE_SUFFIX, parts[2]);
    const long rc = verifier.IsValid(path.c_str(), nullptr, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr);
    (void)verifier.IsValid(path.c_str(), std::vector<const char*>{"Fuzz Signer", "FUZZTEAM01"},
                           IVerifyFileSignature::DEFAULT_KILL_DATE, "program", nullptr);
    unsigned long long time = 0;
    const long timeRc = verifier.GetTimestamp(path.c_str(), time);
    if (rc == 0) {
        if (timeRc != 0 || time < IVerifyFileSignature::DEFAULT_KILL_DATE) {
            __builtin_trap();
        }
        std::string other(parts[1]);
        other.push_back('\x01');
        (void)fuzzCodeSignFile("program", other);
        if (verifier.IsValid(path.c_str(), nullptr, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr) == 0) {
            __builtin_trap();
        }
    }
    return 0;
}
