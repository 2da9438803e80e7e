// Stateless helpers next to URL: percent-encoding of form values sent to the gateway, the
// matching decoder, and the check that a text is a fully qualified host name. Any thread.
#pragma once

#include <string>

class CURIUtility
{
public:
    static const char hex_lookup[];  // "0123456789ABCDEF"

    static std::string URIEncoder(const std::string& input);
    // Keeps A-Z a-z 0-9 - . _ ~ and encodes every other byte as %XX (upper-case hex).
    static void URIEncode(const std::string& input, std::string& output);
    static std::string percentEncode(unsigned char byte);
    // Decodes %XX escapes ("+" stays "+"); 0, or GLOBAL_ERROR_UNEXPECTED for a truncated or
    // non-hexadecimal escape or an encoded NUL, with the output left empty.
    static long URIDecode(const std::string& input, std::string& output);
    static unsigned char hex2Dec(char digit);
    static bool ValidateFQDN(const std::string& host);
};
