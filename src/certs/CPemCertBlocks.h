// The certificates of PEM text in its plainest form, read in one pass over the text: a
// system CA bundle is a hundred or more such blocks, and the general PEM reader copies every
// line into a growing buffer before it decodes a block.
//
// Taken is only text whose every block the general reader (PEM_read_bio) reads to the same
// bytes: "-----BEGIN CERTIFICATE-----" and "-----END CERTIFICATE-----" lines around lines of
// base64 (padding only at the end of a block), each line ended by "\n", and between blocks
// only lines without "-----". Anything else (other block types, headers, "\r\n", blank lines
// inside a block, bytes outside printable ASCII, a block that does not decode) is declined,
// and the caller reads the text with the general reader.
//
// Static only; any thread.
#pragma once

#include <span>
#include <vector>

class CPemCertBlocks
{
public:
    // The DER of every block in text order (none for text without blocks), or false, with
    // ders empty, for text this reader declines.
    static bool Split(std::span<const unsigned char> text, std::vector<std::vector<unsigned char>>& ders);
};
