// Fuzz target for the SCEP HTTP reply reader: the input is a whole HTTP reply, read as the
// answer of every operation (capabilities, CA certificates, enrollment, CRL), and its body as
// a capability list.
#include "enroll/ScepOperations.h"
#include "enroll/ScepTransport.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    for (int expected = SCEP_OPERATION_GETCA; expected <= SCEP_OPERATION_GETNEXTCA; ++expected) {
        http_reply_t reply;
        reply.raw.assign(text, text + size);
        const long length = scep_analyze_http_response(&reply, expected);
        if (length >= 0 && (reply.payload_offset + reply.payload_len != size || static_cast<size_t>(length) != reply.payload_len))
            __builtin_trap();
    }
    http_reply_t caps;
    caps.raw.assign(text, text + size);
    const int bits = scep_GetCaps_analyze_response(&caps);
    if (bits == 0) __builtin_trap();
    http_reply_t cacert;
    cacert.raw.assign(text, text + size);
    (void)scep_GetCaCert_analyze_response_with_check_policy(&cacert, 1);
    (void)scep_GetCaps_parse_caps_str(std::string(text, size));
    return 0;
}
