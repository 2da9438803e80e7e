// Fuzz target for the certificate validity-time reader: the first byte picks UTCTime or
// GeneralizedTime, the rest is the time text as a certificate carries it. A time that is
// read must convert back to the same seconds through the calendar record.
#include "certs/COpenSSLCertUtils.h"
#include "platform/OpenSSLPtr.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <openssl/asn1.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64) {
        return 0;
    }
    const Asn1StringPtr time(ASN1_STRING_type_new((data[0] & 1) ? V_ASN1_GENERALIZEDTIME : V_ASN1_UTCTIME));
    if (!time) {
        return 0;
    }
    ASN1_STRING_set(time.get(), data + 1, static_cast<int>(size - 1));
    const int64_t seconds = COpenSSLCertUtils::ASN1_UTCTIME_get(time.get());
    if (seconds > 0 && seconds <= COpenSSLCertUtils::LAST_CALENDAR_SECOND) {
        struct tm fields;
        COpenSSLCertUtils::GMTime(&seconds, fields);
        if (COpenSSLCertUtils::TimeGM(&fields) != seconds) {
            __builtin_trap();
        }
    }
    return 0;
}
