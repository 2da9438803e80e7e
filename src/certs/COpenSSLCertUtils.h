// Static helpers over OpenSSL that the certificate classes, stores and rules share:
// attribute values and printable forms of distinguished names, DER to X509 and back,
// issuer chains and certificate stacks, validity dates, RSA key sizes, the subject public
// key, OCSP responders, and conversions between UTC calendar time and seconds since 1970.
// Every operation returns a status code (0 success) unless stated, logs a failure where it
// finds it, and is reentrant: results go to the caller's arguments, none to shared state.
// The digest and signature-format helpers of COpenSSLDigestUtils are reachable through this
// class as well (COpenSSLCertUtils::HashEnumToOpenSSLMD, ...).
#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>

#include "certs/COpenSSLDigestUtils.h"

class CCertificate;
class COpenSSLCertificate;

class COpenSSLCertUtils : public COpenSSLDigestUtils
{
public:
    COpenSSLCertUtils() = delete;

    // ASN1_STRFLGS_RFC2253 | ASN1_STRFLGS_ESC_QUOTE | XN_FLAG_SEP_CPLUS_SPC: RFC 2253
    // escaping, short attribute names, ", " between and " + " inside RDNs, certificate order.
    static constexpr unsigned long NAME_PRINT_FLAGS = 0x2031F;
    // Longest issuer chain GetCertChain builds, the given certificate included.
    static constexpr int MAX_CHAIN_DEPTH = 16;
    // 9999-12-31 23:59:59 UTC; GMTime answers later times as this one.
    static constexpr int64_t LAST_CALENDAR_SECOND = 253402300799;

    // Names.
    // The next entry of nid after lastPosition (-1 to start): its index goes to
    // lastPosition, its value (UTF-8) to value. CERTIFICATE_ERROR_NO_SUCH_ENTRY when there is
    // none. A value holding a NUL byte gives CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED
    // (logged) with the text before the NUL in value, for display only: such a value must
    // never be compared as a name.
    static long GetDistNameStringByNID(const X509_NAME* name, int nid, std::string& value, int& lastPosition);
    // Every value of nid in name order; CERTIFICATE_ERROR_NO_SUCH_ENTRY when none. A value
    // holding a NUL fails the whole list (CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED).
    static long GetDistNameListByNID(const X509_NAME* name, int nid, std::list<std::string>& values);
    static long GetDistNameListByNID(const X509* cert, int nid, std::list<std::string>& values);
    static long GetX509NameString(const X509_NAME* name, unsigned long flags, std::string& text);
    // A DER name printed with NAME_PRINT_FLAGS.
    static long GetX509NameString(unsigned int length, const unsigned char* der, std::string& text);

    // DER and X509.
    // Decodes into x509, which must be an existing object. OpenSSL frees it when the bytes
    // do not decode: x509 is then null.
    static long GetX509FromDER(unsigned int length, const unsigned char* der, X509*& x509);
    // A new array (array delete) holding the encoding; length its size.
    static long GetDERFromX509(const X509* cert, unsigned int& length, unsigned char*& der);

    // Certificate objects.
    // A new certificate opened from der; the caller owns it whatever the status.
    static long GetOpenSSLCertFromDER(unsigned int length, const unsigned char* der, COpenSSLCertificate*& cert);
    // Decodes cert's DER into x509 as GetX509FromDER does.
    static long GetX509(const CCertificate* cert, X509*& x509);
    // X509_cmp of the two structures (0 equal); -2 when either is null or empty.
    static int CompareX509(const COpenSSLCertificate* first, const COpenSSLCertificate* second);

    // Chains and stacks.
    static long IsSelfSigned(X509* cert, bool& selfSigned);
    // The first certificate of pool that issued cert, or null.
    static X509* FindIssuer(STACK_OF(X509)* pool, X509* cert);
    // Appends duplicates of cert and of its issuers found in pool, up to a self-issued root
    // or the first certificate without an issuer in pool. Stops as well at a certificate
    // already in the chain (pools that issue each other in a cycle) and at MAX_CHAIN_DEPTH.
    static long GetCertChain(X509* cert, STACK_OF(X509)* pool, STACK_OF(X509)*& chain);
    static long CreateX509Stack(STACK_OF(X509)*& stack);
    // Decodes each entry and pushes those that decode, in order; others are skipped.
    static long AddToX509Stack(std::list<std::vector<unsigned char>> ders, STACK_OF(X509)* stack);
    // Frees the stack and its certificates; stack becomes null.
    static void FreeX509Stack(STACK_OF(X509)*& stack);

    // Dates.
    // X509_cmp_time of time against *when (now when null): -1 time is not later, 1 later,
    // 0 error or null time.
    static int CompareTime(const ASN1_TIME* time, const time_t* when);
    // 0 inside the validity period at *when (now when null); CERTIFICATE_ERROR_NOT_VALID_YET,
    // CERTIFICATE_ERROR_EXPIRED (notAfter not later than now), CERTIFICATE_ERROR_INVALID_TIMESTAMP.
    static long VerifyCertDate(const X509* cert, const time_t* when = nullptr);
    // Seconds since 1970 of a UTC calendar record (tm_year, tm_mon, tm_mday, tm_hour,
    // tm_min, tm_sec). -1 for null or fields out of range; 0 for years before 1970.
    static int64_t TimeGM(const struct tm* fields);
    // The UTC calendar record of *time into result (1970-01-01 00:00:00 for null or a time
    // that is not positive, LAST_CALENDAR_SECOND for later ones); returns result. Week day, year day and DST flag are 0.
    static struct tm& GMTime(const int64_t* time, struct tm& result);
    // Seconds since 1970 of a UTCTime ("YYMMDDHHMMSS" + zone) or GeneralizedTime
    // ("YYYYMMDDHHMMSS" + zone); the zone is "Z" or an offset "+HHMM"/"-HHMM". 0 for null,
    // other types, short texts, non-digits or fields out of range, and years before 1970.
    static int64_t ASN1_UTCTIME_get(const ASN1_TIME* time);

    // Keys.
    // RSA modulus size in bytes; CERTIFICATE_ERROR_BAD_KEYTYPE for other keys.
    static long GetModulusSize(const X509* cert, unsigned int& size);
    // Only RSA keys are checked; CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED below minimumBits.
    static long VerifyKeySize(const X509* cert, unsigned int minimumBits);
    // The DER SubjectPublicKeyInfo of an RSA or EC key (the input of certificate pins).
    static long GetSubjectPublicKeyInfo(const X509* cert, std::vector<unsigned char>& spki);
    // Appends the OCSP responders of the authority-information-access extension;
    // CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND when there is none.
    static long GetOCSPExtensions(X509* cert, std::list<std::string>& responders);

    // Usage and name rules (COpenSSLCertUtilsRules.cpp).
    // The keyUsage bits: first content byte low, second high (decipherOnly 0x8000);
    // CERTIFICATE_ERROR_NO_SUCH_ENTRY without the extension or with an empty one.
    static long GetKUFromCert(const X509* cert, unsigned long& keyUsage);
    // The key-usage rule (CVerifyKeyUsage) on the certificate; KEYUSAGE_NOT_FOUND without
    // key usage.
    static long VerifyKeyUsage(const X509* cert, const std::string& keyUsageList);
    // The extendedKeyUsage purposes as dotted OIDs in extension order;
    // CERTIFICATE_ERROR_NO_SUCH_ENTRY without the extension.
    static long GetEKUFromCert(const X509* cert, std::list<std::string>& ekus);
    // The extended-key-usage rule (CVerifyExtKeyUsage), every listed purpose when matchAll,
    // else one; ENHKEYUSAGE_NOT_FOUND without the extension.
    static long VerifyExtKeyUsage(const X509* cert, const std::string& ekuList, bool matchAll);
    // The subject's common names in name order.
    static long GetCNList(const X509* cert, std::list<std::string>& commonNames);
    // The server-name rule (CVerifyServerName) for the host the client connected to.
    static long VerifyCertName(const X509* cert, const std::string& hostName);
};
