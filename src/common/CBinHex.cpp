// Hexadecimal encoding (see CBinHex.h).
#include "common/CBinHex.h"

#include <cstdint>

#include "common/CAppLog.h"
#include "common/StatusCodes.h"
#include "common/safe_string.h"

long CBinHex::bin2hex(const unsigned char* data, unsigned int length, char* out, unsigned int& outLength)
{
    const uint64_t needed = 2ULL * length + 1;
    if (data != nullptr && out == nullptr) {
        if (needed > UINT32_MAX) {
            return GLOBAL_ERROR_BAD_PARAMETER;
        }
        outLength = static_cast<unsigned int>(needed);
        return 0;
    }
    if (data == nullptr || outLength < needed) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    for (unsigned int i = 0; i < length; ++i) {
        const size_t at = 2 * static_cast<size_t>(i);
        safe_snprintfA(out + at, outLength - at, "%.2X", data[i]);
    }
    return 0;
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
    return 0;
}

long CBinHex::hex2bin(const char* hex, unsigned int length, unsigned char* out, unsigned int& outLength)
{
    if ((length % 2) != 0 || outLength < length / 2) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (hex != nullptr && out == nullptr) {
        outLength = length / 2;
        return 0;
    }
    if (hex == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    for (unsigned int i = 0; i < length / 2; ++i) {
        unsigned char high = 0;
        unsigned char low = 0;
        if (hexCharToInt(hex[2 * i], high) != 0 || hexCharToInt(hex[2 * i + 1], low) != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CBinHex::hexCharToInt", GLOBAL_ERROR_BAD_PARAMETER);
            return GLOBAL_ERROR_BAD_PARAMETER;
        }
        out[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return 0;
}
