// Base64 (RFC 4648 alphabet, '=' padding) over streams: signatures embedded in signed
// files, certificates handed to the agent, signed certificate requests and single
// sign-on identifiers are written with Encode; signed files are read back with Decode.
// Static operations over constant tables; any thread may call them on its own streams.
#pragma once

#include <array>
#include <istream>
#include <ostream>

class lBase64
{
public:
    // The alphabet in value order.
    static constexpr char BCTable[65] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The value (0 to 63) of each alphabet character; 0 for every other byte.
    static const std::array<unsigned char, 256> CBTable;
    // Padding by the number of characters written, modulo 4.
    static const char* const Pad[4];

    // Writes the base64 text of every byte of in to out. With a line length above 0, a
    // line feed follows every line-length characters (also after the last full line);
    // the padding never starts a new line. Status 0, or 0xFE000009 when out failed.
    static long Encode(std::istream& in, std::ostream& out, int lineLength);

    // Writes the bytes that the base64 text of in encodes. Line feeds, carriage returns,
    // blanks and tabs are skipped wherever they stand; '=' ends a group of four, and
    // text after it starts a new group, so padded texts decode as their concatenation;
    // '=' where no group has begun is skipped. Text without its padding decodes to
    // exactly the bytes it holds. Status 0; 0xFE000002 for a character outside the
    // alphabet, or for a group that ends after a single character, with or without
    // padding (the bytes of the groups before it are already written); 0xFE000009 when
    // out failed.
    static long Decode(std::istream& in, std::ostream& out);

    // True for the 64 characters of the alphabet.
    static bool IsAlphabetCharacter(unsigned char c);
};
