// The key-usage rule: does a certificate's key-usage value hold every usage of a required
// list. The list is digits joined by single commas ("8,6"): 1 to 8 stand for bits 0 to 7
// of the value (8 digitalSignature ... 1 encipherOnly), 0 for decipherOnly (0x8000).
// Static and reentrant.
#pragma once

#include <string>

class CVerifyKeyUsage
{
public:
    CVerifyKeyUsage() = delete;

    // 0 when every usage of the list is set in keyUsage; KEYUSAGE_NOT_FOUND for a value of 0,
    // KEYUSAGE_FAILED for a missing usage or a malformed list, BAD_PARAMETER for an empty one.
    static long Verify(const std::string& keyUsageList, unsigned long keyUsage);
    // The bits the list requires; KEYUSAGE_FAILED for a token that is not one digit 0 to 8.
    static long parseKU(const std::string& keyUsageList, unsigned long& required);

    static constexpr unsigned long DECIPHER_ONLY_BIT = 0x8000;
};
