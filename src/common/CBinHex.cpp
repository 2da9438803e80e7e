// Hexadecimal conversion (see CBinHex.h).
#include "common/CBinHex.h"

#include "common/CAppLog.h"
#include "common/StatusCodes.h"

namespace {
// Converts between bytes and hexadecimal text in buffers the caller supplies. Both directions work
// in the same order: they check the input, then compare the output buffer with the size needed,
// and only then convert. A size query with bad arguments is therefore answered with the parameter
// error, not with a size. Decoding takes each digit through hexCharToInt and stops at the first
// character it refuses.
constexpr char kUpperDigits[] = "0123456789ABCDEF";
}

long CBinHex::bin2hex(const unsigned char* data, unsigned int length, char* out,
                      unsigned int& outLength)
{
    if (data == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CBinHex::bin2hex", GLOBAL_ERROR_BAD_PARAMETER);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // The largest length accepted is 0x7FFFFFFF, which needs 0xFFFFFFFF characters. One more byte
    // would wrap the size computed below to 1.
    if (length > (0xFFFFFFFFu - 1) / 2) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CBinHex::bin2hex", GLOBAL_ERROR_BAD_PARAMETER);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const unsigned int needed = 2 * length + 1;
    if (out == nullptr || outLength < needed) {
        outLength = needed;
        return GLOBAL_ERROR_INSUFFICIENT_BUFFER;
    }
    // Empty input still has to pass the size check, with room for one character.
    if (length == 0) {
        return GLOBAL_SUCCESS;  // nothing to convert: the buffer is left as it was
    }
    for (unsigned int i = 0; i < length; ++i) {
        // The byte 0xA7 gives index 10 and then index 7, so the text "A7".
        out[2 * i] = kUpperDigits[data[i] >> 4];
        out[2 * i + 1] = kUpperDigits[data[i] & 0x0F];
    }
    out[2 * length] = '\0';
    return GLOBAL_SUCCESS;
}

long CBinHex::hex2bin(const char* hex, unsigned int length, unsigned char* out,
                      unsigned int& outLength)
{
    if (hex == nullptr || length % 2 != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CBinHex::hex2bin", GLOBAL_ERROR_BAD_PARAMETER);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // A size query looks at the length only, so bad digits show up only in the converting call.
    const unsigned int needed = length / 2;
    if (out == nullptr || outLength < needed) {
        outLength = needed;
        return GLOBAL_ERROR_INSUFFICIENT_BUFFER;
    }
    for (unsigned int i = 0; i < needed; ++i) {
        unsigned char high = 0;
        unsigned char low = 0;
        if (hexCharToInt(hex[2 * i], high) != GLOBAL_SUCCESS ||
            hexCharToInt(hex[2 * i + 1], low) != GLOBAL_SUCCESS) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CBinHex::hexCharToInt",
                                GLOBAL_ERROR_BAD_PARAMETER);
            return GLOBAL_ERROR_BAD_PARAMETER;
        }
        // For "3f", high is 3 and low is 15, which gives 0x3F.
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return GLOBAL_SUCCESS;
}

long CBinHex::hexCharToInt(char c, unsigned char& out)
{
    if (c >= '0' && c <= '9') {
        out = static_cast<unsigned char>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        out = static_cast<unsigned char>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
        out = static_cast<unsigned char>(c - 'A' + 10);
    } else {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    return GLOBAL_SUCCESS;
}
