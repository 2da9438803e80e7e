// OpenSSL certificate helpers: names, DER, chains, dates and keys (see COpenSSLCertUtils.h).
#include "certs/COpenSSLCertUtils.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "certs/CCertificate.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "crypt/COpensslUtility.h"
#include "platform/OpenSSLPtr.h"

namespace {

// A 64-bit constant, so multiplying a day count by it is done in 64 bits and does not overflow a
// 32-bit int.
constexpr int64_t SECONDS_PER_DAY = 86400;
constexpr int ASN1_TYPE_UTCTIME = V_ASN1_UTCTIME;                  // 23
constexpr int ASN1_TYPE_GENERALIZEDTIME = V_ASN1_GENERALIZEDTIME;  // 24

// Month lengths and the days before each month, plain year first, then leap year.
constexpr int nDaysInMonth[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                     {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
// Indexed by leap flag and zero-based month. TimeGM adds the entry to reach a month, and GMTime
// searches the same row backwards to find one, so both directions agree only while the two tables
// match.
constexpr int nDaysBeforeMonth[2][12] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                         {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};

bool isLeapYear(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Leap years from year 1 up to and including year (year >= 0).
int64_t leapYearsThrough(int64_t year)
{
    // Counts by inclusion and exclusion with integer division. For 2023 that is 505 - 20 + 5 =
    // 490, and for 1969 it is 492 - 19 + 4 = 477.
    return year / 4 - year / 100 + year / 400;
}

// Days from 1970-01-01 to January 1st of year (year >= 1970).
int64_t daysBeforeYear(int64_t year)
{
    // Takes 365 days for each full year and adds one for each leap day in between. The year itself
    // is left out because its own leap day comes after January 1st. For 2024: 365 * 54 + 490 - 477
    // = 19723 days.
    return 365 * (year - 1970) + leapYearsThrough(year - 1) - leapYearsThrough(1969);
}

// count decimal digits at text[position]; false when any is not a digit.
bool readDigits(const unsigned char* text, int position, int count, int& value)
{
    // No length is checked here, so the caller must make sure that position + count lies within
    // the text. On failure value holds the digits read before the bad character.
    value = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char c = text[position + i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return true;
}

std::string bioText(BIO* bio)
{
    // The BUF_MEM still belongs to the BIO and its data has no terminating NUL, so the text is
    // copied by length. A BIO that received no output may have no data, which gives an empty
    // string.
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(bio, &memory);
    if (memory == nullptr || memory->data == nullptr) {
        return {};
    }
    return std::string(memory->data, memory->length);
}

int keyType(const EVP_PKEY* key)
{
    // The base id folds aliases of a key type into one constant, so the callers can compare with
    // EVP_PKEY_RSA and EVP_PKEY_EC alone.
    return EVP_PKEY_get_base_id(key);
}

}  // namespace

// Finds the next entry with this NID after lastPosition and returns it as UTF-8. Start with
// lastPosition at -1 and pass the same variable again to step through repeated entries, until
// CERTIFICATE_ERROR_NO_SUCH_ENTRY tells that there are no more.
long COpenSSLCertUtils::GetDistNameStringByNID(const X509_NAME* name, int nid, std::string& value,
                                                int& lastPosition)
{
    if (name == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const int index = X509_NAME_get_index_by_NID(name, nid, lastPosition);
    if (index == -1) {
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    // OpenSSL answers -1 for no further entry but -2 for a NID without an object identifier. The
    // -2 must not be used as an index, so it ends as a null pointer error.
    const X509_NAME_ENTRY* entry = index < 0 ? nullptr : X509_NAME_get_entry(name, index);
    const ASN1_STRING* data = entry == nullptr ? nullptr : X509_NAME_ENTRY_get_data(entry);
    if (data == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    // Moved forward before the conversion, so a caller that goes on after a bad entry gets the
    // next one and not the same one again.
    lastPosition = index;
    unsigned char* converted = nullptr;
    const int length = ASN1_STRING_to_UTF8(&converted, data);
    // Takes ownership of the buffer OpenSSL allocated, so each return below frees it.
    const OpenSSLMallocPtr<unsigned char> utf8(converted);
    if (length < 0 || !utf8) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ASN1_STRING_to_UTF8", CERTSTORE_ERROR_UNEXPECTED);
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    long rc = 0;
    // Length up to the first NUL, or the whole length without one. For "alpha\0x" the converted
    // length is 7 and text is 5; value then receives "alpha", but the mismatch below turns the
    // result into an error, so value must not be used without checking the return code.
    const size_t text = strnlen(reinterpret_cast<const char*>(utf8.get()), static_cast<size_t>(length));
    try {
        value.assign(reinterpret_cast<const char*>(utf8.get()), text);
    } catch (const std::bad_alloc&) {
        rc = CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // "alpha\0x" must not pass for "alpha": a name that hides a NUL is never a name.
    if (rc == 0 && text != static_cast<size_t>(length)) {
        rc = CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "GetDistNameStringByNID", rc,
                              "Name entry %d holds a NUL character", nid);
    }
    return rc;
}

// Collects the entries of a NID in the order of the name by calling GetDistNameStringByNID until
// it finds no more. An error on one entry ends the walk and leaves the values gathered so far in
// the list, so the list counts as complete only when 0 is returned.
long COpenSSLCertUtils::GetDistNameListByNID(const X509_NAME* name, int nid, std::list<std::string>& values)
{
    values.clear();
    if (name == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    int position = -1;
    for (;;) {
        std::string value;
        const long rc = GetDistNameStringByNID(name, nid, value, position);
        if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
            break;
        }
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetDistNameStringByNID", rc);
            return rc;
        }
        try {
            values.push_back(std::move(value));
        } catch (const std::bad_alloc&) {
            return CERTIFICATE_ERROR_MEMALLOC_FAILED;
        }
    }
    // Running out of entries is the normal end of the loop; it becomes an error only if nothing
    // was found at all.
    return values.empty() ? CERTIFICATE_ERROR_NO_SUCH_ENTRY : 0;
}

long COpenSSLCertUtils::GetDistNameListByNID(const X509* cert, int nid, std::list<std::string>& values)
{
    if (cert == nullptr) {
        values.clear();
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    return GetDistNameListByNID(X509_get_subject_name(cert), nid, values);
}

// Prints the name into a memory BIO in the format the flags select, then copies it out. On failure
// text keeps its former content, unlike the DER overload, which clears it first.
long COpenSSLCertUtils::GetX509NameString(const X509_NAME* name, unsigned long flags, std::string& text)
{
    if (name == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "BIO_new", CERTIFICATE_ERROR_MEMALLOC_FAILED);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "X509_NAME_print_ex", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    try {
        text = bioText(bio.get());
    } catch (const std::bad_alloc&) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

long COpenSSLCertUtils::GetX509NameString(unsigned int length, const unsigned char* der, std::string& text)
{
    text.clear();
    if (der == nullptr || length == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The d2i functions advance the pointer they are given, so they get a copy and der stays at
    // the start of the input.
    const unsigned char* cursor = der;
    const X509NamePtr name(d2i_X509_NAME(nullptr, &cursor, static_cast<long>(length)));
    if (!name) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "d2i_X509_NAME failed", CERTIFICATE_ERROR_NULL_POINTER);
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return GetX509NameString(name.get(), NAME_PRINT_FLAGS, text);
}

// Parses into an X509 the caller has already allocated; a null x509 is refused and is not a
// request to allocate one. On a parse failure OpenSSL has freed that object, so x509 comes back
// null and the caller must not free the old pointer.
long COpenSSLCertUtils::GetX509FromDER(unsigned int length, const unsigned char* der, X509*& x509)
{
    if (x509 == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "COpenSSLCertUtils::GetX509FromDER pX509 equal NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (der == nullptr || length == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const unsigned char* cursor = der;
    if (d2i_X509(&x509, &cursor, static_cast<long>(length)) == nullptr) {
        x509 = nullptr;  // freed by OpenSSL
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "d2i_X509", CERTIFICATE_ERROR_PROVIDER_ERROR,
                              "d2i_X509 return NULL: %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// Encodes in two passes, the first asking only for the size and the second writing. On success the
// caller owns der and must release it with delete[]; on failure der is null and length is 0.
long COpenSSLCertUtils::GetDERFromX509(const X509* cert, unsigned int& length, unsigned char*& der)
{
    length = 0;
    der = nullptr;
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const int size = i2d_X509(cert, nullptr);
    if (size < 1) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "i2d_X509", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    unsigned char* buffer = new (std::nothrow) unsigned char[size];
    if (buffer == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // i2d_X509 moves its pointer past the bytes written, so buffer keeps the start for the caller
    // and for delete[].
    unsigned char* cursor = buffer;
    const int written = i2d_X509(cert, &cursor);
    if (written < 1 || written > size) {
        delete[] buffer;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "i2d_X509", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    der = buffer;
    length = static_cast<unsigned int>(written);
    return 0;
}

// Creates the certificate object and opens it from DER. When the constructor or Open reports an
// error, cert still points to the new object, so the caller has to delete it on those failures
// too; it is null only when the allocation failed.
long COpenSSLCertUtils::GetOpenSSLCertFromDER(unsigned int length, const unsigned char* der,
                                              COpenSSLCertificate*& cert)
{
    long rc = 0;
    cert = new (std::nothrow) COpenSSLCertificate(rc);
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::COpenSSLCertificate", rc);
        return rc;
    }
    rc = cert->Open(length, der);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::Open", rc);
    }
    return rc;
}

// Goes through the DER form, so the result is an X509 of the caller's own and not a view into
// cert. As GetX509FromDER requires, x509 must already be allocated on entry.
long COpenSSLCertUtils::GetX509(const CCertificate* cert, X509*& x509)
{
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned int length = 0;
    unsigned char* der = nullptr;
    long rc = cert->GetCertDERAlloc(length, der);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::GetCertDER", rc);
        return rc;
    }
    rc = GetX509FromDER(length, der, x509);
    // The buffer is released before the result is looked at, so success and failure both free it.
    delete[] der;
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "OpenSSLCertUtils::GetX509FromDER", rc);
    }
    return rc;
}

// Returns 0 for equal certificates and another value otherwise. A missing argument or an unopened
// certificate gives -2, so two unopened certificates do not count as equal. Only the test against
// 0 is meaningful for equality.
int COpenSSLCertUtils::CompareX509(const COpenSSLCertificate* first, const COpenSSLCertificate* second)
{
    if (first == nullptr || second == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid parameter");
        return -2;
    }
    if (first->GetX509Cert() == nullptr || second->GetX509Cert() == nullptr) {
        return -2;
    }
    return X509_cmp(first->GetX509Cert(), second->GetX509Cert());
}

long COpenSSLCertUtils::IsSelfSigned(X509* cert, bool& selfSigned)
{
    selfSigned = false;
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // Asks whether the certificate could be its own issuer, going by names, key identifiers and
    // key usage. X509_check_issued does not verify the signature, so this serves to find the end
    // of a chain and proves nothing about trust.
    selfSigned = X509_check_issued(cert, cert) == X509_V_OK;
    return 0;
}

// Returns the first certificate of the pool that fits as issuer, so the pool's order decides
// between several candidates. The result is borrowed from the pool and must not be freed. For a
// self-signed certificate that is in the pool, it can be that same certificate.
X509* COpenSSLCertUtils::FindIssuer(STACK_OF(X509)* pool, X509* cert)
{
    if (pool == nullptr || cert == nullptr) {
        return nullptr;
    }
    const int count = sk_X509_num(pool);
    for (int i = 0; i < count; ++i) {
        X509* candidate = sk_X509_value(pool, i);
        if (candidate != nullptr && X509_check_issued(candidate, cert) == X509_V_OK) {
            return candidate;
        }
    }
    return nullptr;
}

// Follows issuers from cert through the pool and appends a copy of each certificate to chain, leaf
// first. It ends at a self-signed certificate, a missing issuer, a cycle or the depth limit, and
// all four return 0, so success does not mean that a root was reached. If memory runs out, the
// copies already appended stay in chain.
long COpenSSLCertUtils::GetCertChain(X509* cert, STACK_OF(X509)* pool, STACK_OF(X509)*& chain)
{
    if (cert == nullptr || pool == nullptr || chain == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The chain may already hold certificates. Remembering where this walk starts keeps the cycle
    // check from stopping at one that was there before.
    const int first = sk_X509_num(chain);
    X509* current = cert;
    for (int depth = 0; current != nullptr; ++depth) {
        if (depth >= MAX_CHAIN_DEPTH) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Certificate chain cut at %d certificates", MAX_CHAIN_DEPTH);
            return 0;
        }
        // Two certificates that each fit as the other's issuer would be followed in circles. With
        // A issued by B and B by A, the walk appends A and B, meets A again and stops with two
        // entries.
        for (int i = first; i < sk_X509_num(chain); ++i) {
            if (X509_cmp(sk_X509_value(chain, i), current) == 0) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Certificate chain issuers form a cycle");
                return 0;
            }
        }
        // A copy is pushed because current belongs to the caller or the pool, while the chain must
        // be able to free its certificates independently. The smart pointer keeps the copy until
        // the push has succeeded.
        X509Ptr copy(X509_dup(current));
        if (!copy || sk_X509_push(chain, copy.get()) <= 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "X509_dup", CERTIFICATE_ERROR_MEMALLOC_FAILED);
            return CERTIFICATE_ERROR_MEMALLOC_FAILED;
        }
        copy.release();  // the chain's now
        bool selfSigned = false;
        (void)IsSelfSigned(current, selfSigned);
        if (selfSigned) {
            return 0;
        }
        current = FindIssuer(pool, current);
    }
    return 0;
}

long COpenSSLCertUtils::CreateX509Stack(STACK_OF(X509)*& stack)
{
    stack = sk_X509_new_null();
    if (stack == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "sk_X509_new_null", CERTIFICATE_ERROR_PROVIDER_ERROR,
                              "sk_X509_new_null %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// Appends each DER certificate that parses and skips empty or unreadable ones, so 0 does not mean
// that all of them were added; a caller that needs to know must compare counts.
long COpenSSLCertUtils::AddToX509Stack(std::list<std::vector<unsigned char>> ders, STACK_OF(X509)* stack)
{
    if (stack == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "AddToX509Stack", CERTIFICATE_ERROR_BAD_PARAMETER,
                              "Stack is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    for (const std::vector<unsigned char>& der : ders) {
        if (der.empty()) {
            continue;
        }
        const unsigned char* cursor = der.data();
        X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
        if (!cert) {
            // A skipped certificate is not an error for the caller, and its entry left in
            // OpenSSL's queue could be reported as the cause of a later, unrelated failure.
            ERR_clear_error();
            continue;
        }
        if (sk_X509_push(stack, cert.get()) <= 0) {
            return CERTIFICATE_ERROR_MEMALLOC_FAILED;
        }
        cert.release();  // the stack's now
    }
    return 0;
}

void COpenSSLCertUtils::FreeX509Stack(STACK_OF(X509)*& stack)
{
    // The caller's pointer is set to null first, and the temporary owner releases the stack at the
    // end of the statement, so the caller is not left with a dangling pointer.
    X509StackPtr(std::exchange(stack, nullptr));
}

// Negative means that time is at or before when, positive that it is later. 0 does not mean equal:
// it means that the time is missing or cannot be read. A null when stands for the current time.
int COpenSSLCertUtils::CompareTime(const ASN1_TIME* time, const time_t* when)
{
    if (time == nullptr) {
        return 0;
    }
    time_t at = when != nullptr ? *when : ::time(nullptr);
    return X509_cmp_time(time, &at);
}

// Checks the start of validity before its end, so a certificate that fails both is reported as not
// valid yet. Since equal times compare as negative, a certificate is valid in the very second of
// notBefore and already expired in the second of notAfter.
long COpenSSLCertUtils::VerifyCertDate(const X509* cert, const time_t* when)
{
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const ASN1_TIME* notBefore = X509_get0_notBefore(cert);
    const int beforeCmp = CompareTime(notBefore, when);
    if (notBefore == nullptr || beforeCmp == 0) {
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    if (beforeCmp > 0) {
        return CERTIFICATE_ERROR_NOT_VALID_YET;
    }
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
    const int afterCmp = CompareTime(notAfter, when);
    if (notAfter == nullptr || afterCmp == 0) {
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    if (afterCmp < 0) {
        return CERTIFICATE_ERROR_EXPIRED;
    }
    return 0;
}

// Converts UTC fields to seconds since 1970 without using the local time zone. Years before 1970
// give 0 before the other fields are looked at, and null or out-of-range fields give -1. For
// 2024-03-01 00:00:00 the days are 19723 + 60 + 1 - 1 = 19783, which makes 1709251200 seconds.
int64_t COpenSSLCertUtils::TimeGM(const struct tm* fields)
{
    if (fields == nullptr) {
        return -1;
    }
    if (fields->tm_year < 70) {
        return 0;
    }
    // These checks must come before the table lookups below, which use tm_mon as an index. Second
    // 60 is accepted for a leap second and counts as the first second of the next minute.
    if (fields->tm_mon < 0 || fields->tm_mon > 11 || fields->tm_mday < 1 || fields->tm_hour < 0 ||
        fields->tm_hour > 23 || fields->tm_min < 0 || fields->tm_min > 59 || fields->tm_sec < 0 ||
        fields->tm_sec > 60) {
        return -1;
    }
    const int64_t year = static_cast<int64_t>(fields->tm_year) + 1900;
    const int leap = isLeapYear(year) ? 1 : 0;
    if (fields->tm_mday > nDaysInMonth[leap][fields->tm_mon]) {
        return -1;
    }
    const int64_t days = daysBeforeYear(year) + nDaysBeforeMonth[leap][fields->tm_mon] + fields->tm_mday - 1;
    return days * SECONDS_PER_DAY + fields->tm_hour * 3600 + fields->tm_min * 60 + fields->tm_sec;
}

// The inverse of TimeGM, working in UTC. Null, zero and negative times give 1970-01-01 00:00:00,
// and times after LAST_CALENDAR_SECOND are held at that second. Only the date and time fields are
// computed; tm_wday, tm_yday and the rest stay 0.
struct tm& COpenSSLCertUtils::GMTime(const int64_t* time, struct tm& result)
{
    std::memset(&result, 0, sizeof(result));
    int64_t seconds = time == nullptr || *time <= 0 ? 0 : *time;
    if (seconds > COpenSSLCertUtils::LAST_CALENDAR_SECOND) {
        seconds = COpenSSLCertUtils::LAST_CALENDAR_SECOND;
    }
    int64_t days = seconds / SECONDS_PER_DAY;
    const int64_t daySeconds = seconds % SECONDS_PER_DAY;

    // Whole 400-year cycles first, then single years.
    int64_t year = 1970;
    // A 400-year cycle has 400 * 365 + 97 = 146097 days. Taking out whole cycles first keeps the
    // year loop below 400 steps, however late the time is.
    const int64_t cycles = days / 146097;
    if (cycles > 0) {
        // 1970 + 400k starts at the same point of the cycle as 1970.
        year += 400 * cycles;
        days -= 146097 * cycles;
    }
    for (;;) {
        const int64_t yearDays = isLeapYear(year) ? 366 : 365;
        if (days < yearDays) {
            break;
        }
        days -= yearDays;
        ++year;
    }
    const int leap = isLeapYear(year) ? 1 : 0;
    int month = 11;
    // Finds the last month that starts on or before the zero-based day of the year. Day 59 of a
    // leap year is before March's 60, so it falls in February as 59 - 31 + 1 = 29; in a plain year
    // March starts at 59 and it is March 1st.
    while (month > 0 && nDaysBeforeMonth[leap][month] > days) {
        --month;
    }
    result.tm_year = static_cast<int>(year - 1900);
    result.tm_mon = month;
    result.tm_mday = static_cast<int>(days - nDaysBeforeMonth[leap][month] + 1);
    result.tm_hour = static_cast<int>(daySeconds / 3600);
    result.tm_min = static_cast<int>(daySeconds % 3600 / 60);
    result.tm_sec = static_cast<int>(daySeconds % 60);
    return result;
}

// Reads both UTCTime and GeneralizedTime, which differ here only in the number of year digits, and
// returns seconds since 1970 in UTC. Failures return 0, the same value as the start of 1970, so a
// caller cannot tell the two apart.
int64_t COpenSSLCertUtils::ASN1_UTCTIME_get(const ASN1_TIME* time)
{
    if (time == nullptr) {
        return 0;
    }
    const int type = ASN1_STRING_type(time);
    const int length = ASN1_STRING_length(time);
    const unsigned char* text = ASN1_STRING_get0_data(time);
    int yearDigits = 0;
    if (type == ASN1_TYPE_UTCTIME) {
        yearDigits = 2;
    } else if (type == ASN1_TYPE_GENERALIZEDTIME) {
        yearDigits = 4;
    } else {
        return 0;
    }
    // Position of the zone character, after the year and five two-digit fields: 12 for UTCTime and
    // 14 for GeneralizedTime. Requiring at least zone + 1 characters keeps all digit reads below
    // inside the text.
    const int zone = yearDigits + 10;
    if (text == nullptr || length < zone + 1) {
        return 0;
    }

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, 0, yearDigits, year) || !readDigits(text, yearDigits, 2, month) ||
        !readDigits(text, yearDigits + 2, 2, day) || !readDigits(text, yearDigits + 4, 2, hour) ||
        !readDigits(text, yearDigits + 6, 2, minute) || !readDigits(text, yearDigits + 8, 2, second)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Time field is not a number");
        return 0;
    }
    if (yearDigits == 2) {
        // Two-digit years split at 50 as X.509 lays down: 49 is 2049 and 50 is 1950.
        year += year < 50 ? 2000 : 1900;
    }
    // Stricter than TimeGM, which would accept second 60.
    if (second > 59) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Time field is out of range");
        return 0;
    }

    int64_t offset = 0;
    if (text[zone] != 'Z' && length - (zone + 1) >= 4) {
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(text, zone + 1, 2, offsetHours) || !readDigits(text, zone + 3, 2, offsetMinutes) ||
            offsetHours > 23 || offsetMinutes > 59) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Time zone offset is not valid");
            return 0;
        }
        // The text gives local time, which is ahead of UTC for a positive offset, so the offset is
        // subtracted at the end. 240301120000+0100 has an offset of 3600 and means 11:00 UTC:
        // 1709294400 - 3600 = 1709290800.
        offset = offsetHours * 3600 + offsetMinutes * 60;
        if (text[zone] == '-') {
            offset = -offset;
        }
    }

    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // Years before 1970 convert to 0 whatever their fields.
    const int64_t converted = year < 1970 ? 0 : TimeGM(&fields);
    // From 1970 on TimeGM yields no negative time, so -1 can only be its error, for example for
    // month 13 or February 30th.
    if (converted == -1) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "TimeGM", CERTIFICATE_ERROR_INVALID_TIMESTAMP);
        return 0;
    }
    return converted - offset;
}

// Gives the size of an RSA modulus in bytes, so a 2048-bit key yields 256. Other key types are an
// error here, while VerifyKeySize lets them pass.
long COpenSSLCertUtils::GetModulusSize(const X509* cert, unsigned int& size)
{
    size = 0;
    if (cert == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "GetModulusSize", CERTIFICATE_ERROR_BAD_PARAMETER,
                              "X509 pointer has not be initialized");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_PKEY* key = X509_get0_pubkey(cert);
    if (key == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "X509_get0_pubkey", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (keyType(key) != EVP_PKEY_RSA) {
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    const int bytes = EVP_PKEY_get_size(key);
    size = bytes > 0 ? static_cast<unsigned int>(bytes) : 0;
    return 0;
}

// Compares in bits, not bytes, and a key of exactly minimumBits passes. The minimum concerns RSA
// alone: other key types return 0 without being measured, since their sizes are not comparable
// with RSA's.
long COpenSSLCertUtils::VerifyKeySize(const X509* cert, unsigned int minimumBits)
{
    if (cert == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "VerifyKeySize", CERTIFICATE_ERROR_BAD_PARAMETER,
                              "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_PKEY* key = X509_get0_pubkey(cert);
    if (key == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "X509_get0_pubkey", CERTIFICATE_ERROR_PROVIDER_ERROR,
                              "EVP_PKEY is NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (keyType(key) != EVP_PKEY_RSA) {
        return 0;
    }
    const int bits = EVP_PKEY_get_bits(key);
    if (EVP_PKEY_get_size(key) < 1 || bits < 1) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "EVP_PKEY_get_size", CERTIFICATE_ERROR_UNEXPECTED,
                              "Invalid modulus size");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (static_cast<unsigned int>(bits) < minimumBits) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "VerifyKeySize", CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED,
                              "The server certificate's RSA public key does not meet the minimum key size requirement.");
        return CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED;
    }
    return 0;
}

// Encodes the public key together with its algorithm identifier, for RSA and EC keys only. On
// failure spki is empty.
long COpenSSLCertUtils::GetSubjectPublicKeyInfo(const X509* cert, std::vector<unsigned char>& spki)
{
    spki.clear();
    if (cert == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "GetSubjectPublicKeyInfo", CERTIFICATE_ERROR_BAD_PARAMETER,
                              "X509 pointer is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_PKEY* key = X509_get0_pubkey(cert);
    if (key == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "X509_get_pubkey", CERTIFICATE_ERROR_PROVIDER_ERROR,
                              "X509_get_pubkey returned NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    const int type = keyType(key);
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "GetSubjectPublicKeyInfo", CERTIFICATE_ERROR_BAD_KEYTYPE,
                              "Invalid key type: %d", type);
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    // The X.509 SubjectPublicKeyInfo of the key, for RSA and EC alike.
    unsigned char* written = nullptr;
    // With a null output pointer i2d_PUBKEY allocates the buffer itself. It must be freed by
    // OpenSSL's own function, hence the owner on the next line and the copy into the vector.
    const int length = i2d_PUBKEY(key, &written);
    const OpenSSLMallocPtr<unsigned char> encoded(written);
    if (length <= 0 || !encoded) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "i2d_PUBKEY", CERTIFICATE_ERROR_INVALID_KEY_LENGTH,
                              type == EVP_PKEY_EC ? "Invalid EC key length: %d" : "Invalid RSA key length: %d",
                              length);
        return CERTIFICATE_ERROR_INVALID_KEY_LENGTH;
    }
    long rc = 0;
    try {
        spki.assign(encoded.get(), encoded.get() + length);
    } catch (const std::bad_alloc&) {
        rc = CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    return rc;
}

// Reads the OCSP responder addresses from the certificate's authority information access
// extension. They are appended to responders without clearing it, so a caller can gather them over
// several certificates, and the return code speaks for this certificate only.
long COpenSSLCertUtils::GetOCSPExtensions(X509* cert, std::list<std::string>& responders)
{
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const OpenSSLStringStackPtr found(X509_get1_ocsp(cert));
    // A certificate without the extension may give a null stack, which counts as zero entries and
    // ends in CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND.
    const int count = found ? sk_OPENSSL_STRING_num(found.get()) : 0;
    long rc = count > 0 ? 0 : CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND;
    try {
        for (int i = 0; i < count; ++i) {
            const char* responder = sk_OPENSSL_STRING_value(found.get(), i);
            if (responder != nullptr) {
                responders.emplace_back(responder);
            }
        }
    } catch (const std::bad_alloc&) {
        rc = CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    return rc;
}
