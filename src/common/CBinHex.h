// Hexadecimal over caller buffers, with the library's size-query convention: a null output
// asks for the size needed. Static operations only; any thread may call them.
#pragma once

class CBinHex
{
public:
    CBinHex() = delete;

    // Upper-case digits and a terminating NUL: 2 * length + 1 characters.
    static long bin2hex(const unsigned char* data, unsigned int length, char* out, unsigned int& outLength);
    // length must be even; out receives length / 2 bytes.
    static long hex2bin(const char* hex, unsigned int length, unsigned char* out, unsigned int& outLength);
    static long hexCharToInt(char c, unsigned char& out);
};
