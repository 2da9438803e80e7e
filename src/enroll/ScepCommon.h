// Set-up, logging and status texts of the SCEP client library: the one-time initialisation
// (attribute OIDs registered with OpenSSL), the algorithm numbers, random bytes, the
// library's log with its level mask and the bridge into the application log, and the texts
// of the pkiStatus and failInfo values.
//
// scep_init and scep_logging_set run once (call_once / first caller wins); everything else
// may be called from any thread.
#pragma once

#include <cstdarg>
#include <cstddef>

#include <openssl/types.h>

#include "enroll/ScepTypes.h"

// Indices into scep_oids().
enum ScepOid : int {
    SCEP_OID_MESSAGE_TYPE = 0,
    SCEP_OID_PKI_STATUS = 1,
    SCEP_OID_FAIL_INFO = 2,
    SCEP_OID_SENDER_NONCE = 3,
    SCEP_OID_RECIPIENT_NONCE = 4,
    SCEP_OID_TRANS_ID = 5,
    SCEP_OID_EXTENSION_REQ = 6,
    SCEP_OID_AUTHZ_BLOB = 7,
    SCEP_OID_VALIDITY = 8,
    SCEP_OID_COUNT = 9,
};

// 3, or 0 when the OIDs cannot be registered. Later calls answer 3 at once.
int scep_init();
// 3; leaves the set-up in place.
int scep_cleanup();
// The NID of one SCEP attribute OID (0 before scep_init).
int scep_oid_nid(ScepOid which);
// Registers the nine OIDs (3, or 0 with "cannot create OIDs").
int init_oids();

// The digest or cipher of a library number; null for an unknown number.
const EVP_MD* scep_hashalg(int code);
// DES-CBC comes from the library's own legacy context (null when that is unavailable).
const EVP_CIPHER* scep_encalg(int code);
// The content cipher of an envelope to read, by its NID: DES-CBC (from the library's legacy
// context), DES-EDE3-CBC or AES-128/192/256-CBC; null for any other cipher.
EvpCipherPtr scep_envelope_cipher(int nid);
// No text is kept for the hash algorithm numbers: always null.
const char* scep_hashalg_str(int code);

int scep_init_rand();
// 3 when buf is filled with n random bytes, else 0.
int scep_rand_bytes(unsigned char* buf, size_t n);

// The first call sets the level mask (later calls change nothing); 3.
int scep_logging_set(int mask, const char* file);
int scep_logging_unset();
// 3; the library writes no log file of its own.
int scep_logging_file_set();
// The mask set by scep_logging_set (0 before).
int scep_logging_mask();
// Forwards one line to log_qp. The format is always the library's own.
void scep_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The bridge into the application log: level 1 error, 2 warning, 4 information, 8
// dropped, others information as "Unknown"; the message is cut at 1023 characters.
void log_qp(const char* function, const char* file, unsigned int line, int level, const char* format,
            va_list args) __attribute__((format(printf, 5, 0)));
// Reports OpenSSL's error queue (the FIPS hint always; the queue when debugging).
void scep_log_openssl_err();

// Texts of failInfo and pkiStatus values; null for values without one.
const char* scep_failinfo_str(int failinfo);
const char* scep_reply_status_str(int status);

// A copy of len bytes of src; null for a null src, a len <= 0 or no memory.
OpenSSLMallocPtr<unsigned char> memdup(const void* src, long len);
