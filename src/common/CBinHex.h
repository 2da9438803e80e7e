// Hexadecimal text of binary data in caller buffers: certificate thumbprints, digests and
// session identifiers. Static operations without state; any thread may call them.
//
// Buffers follow the library's size-query convention: a null output buffer asks for
// the size, which is answered in the length argument together with
// GLOBAL_ERROR_INSUFFICIENT_BUFFER (0xFE000006); a buffer that is too small is answered
// the same way. On success the length argument is left as it was.
#pragma once

class CBinHex
{
public:
    // Writes two upper-case digits per byte and a terminating NUL (2 * length + 1
    // characters; with length 0 nothing is written, not even the NUL). Status 0;
    // 0xFE000002 for null data or a length whose text does not fit an unsigned int;
    // 0xFE000006 with outLength set to the size needed when out is null or outLength is
    // below it.
    static long bin2hex(const unsigned char* data, unsigned int length, char* out,
                        unsigned int& outLength);

    // Converts pairs of digits (either case; the first is the high digit) to bytes,
    // length / 2 of them. Status 0; 0xFE000002 for a null text, an odd length, or a
    // character that is no hexadecimal digit (the bytes of the pairs before it are
    // written); 0xFE000006 with outLength set to length / 2 when out is null or
    // outLength is below it.
    static long hex2bin(const char* hex, unsigned int length, unsigned char* out,
                        unsigned int& outLength);

    // out = the value of a hexadecimal digit ('0'-'9', 'a'-'f', 'A'-'F'). Status 0;
    // 0xFE000002 for any other character, out untouched.
    static long hexCharToInt(char c, unsigned char& out);
};
