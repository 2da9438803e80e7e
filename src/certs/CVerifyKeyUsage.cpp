// Key-usage rule; see CVerifyKeyUsage.h.
#include "certs/CVerifyKeyUsage.h"

#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"

// Turns a comma-separated digit list into a bit mask and tests a certificate's usage value against
// it. Verify turns away an empty list and a zero value first, then has parseKU build the mask, and
// passes only when all mask bits are set in the value. Neither method keeps state between calls.
long CVerifyKeyUsage::parseKU(const std::string& keyUsageList, unsigned long& required)
{
    if (keyUsageList.empty()) {
        CAPPLOG_DEBUG('E', "Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    required = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = keyUsageList.find(',', start);
        const size_t end = (comma == std::string::npos) ? keyUsageList.size() : comma;
        // A token must be exactly one character, so "10" and "8, 6" fail; for "8," the last start
        // equals size() and the length is 0.
        if (end - start != 1) {
            return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
        }
        const char digit = keyUsageList[start];
        if (digit == '0') {
            required |= DECIPHER_ONLY_BIT;
        } else if (digit >= '1' && digit <= '8') {
            // '8' gives 1 << 7 = 0x80 and '6' gives 0x20, so "8,6" requires 0xA0.
            required |= 1UL << (digit - '1');
        } else {
            return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
        }
        if (comma == std::string::npos) {
            return 0;
        }
        start = comma + 1;
    }
}

long CVerifyKeyUsage::Verify(const std::string& keyUsageList, unsigned long keyUsage)
{
    if (keyUsageList.empty()) {
        CAPPLOG_DEBUG('E', "Required Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (keyUsage == 0) {
        CAPPLOG_DEBUG('W', "No certificate Key Usage");
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND;
    }
    unsigned long required = 0;
    long rc = parseKU(keyUsageList, required);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CVerifyKeyUsage::parseKU", rc);
        return rc;
    }
    // Extra bits are accepted: 0xE0 passes for a required 0xA0, while 0x80 lacks 0x20 and fails.
    if ((keyUsage & required) == required) {
        return 0;
    }
    CAPPLOG_DEBUG('W', "Key usage verification failed");
    return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
}
