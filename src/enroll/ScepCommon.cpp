// Set-up, logging and status texts of the SCEP client library. See ScepCommon.h.
#include "enroll/ScepCommon.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/provider.h>
#include <openssl/types.h>
#include <openssl/rand.h>

#include "common/CAppLog.h"
#include "common/safe_string.h"
#include "enroll/ScepTransport.h"

namespace {

// Sets up the state the library shares and offers small services on top of it: algorithm lookup,
// random bytes, logging and status texts. scep_init runs the set-up once, registering the OIDs
// first, and scep_oid_nid then answers from the table filled there. Messages from scep_log go
// through log_qp to the application's log. Single DES is taken from a separate OpenSSL context
// made on first use, while the other ciphers come from the default one.
struct ScepOidRow
{
    const char* oid;
    const char* shortName;
    const char* longName;
};

// Two private OIDs under an arc of our own carry the authorization blob and the
// requested validity.
constexpr std::array<ScepOidRow, SCEP_OID_COUNT> kScepOidRows{{
    {"2.16.840.1.113733.1.9.2", "messageType", "messageType"},
    {"2.16.840.1.113733.1.9.3", "pkiStatus", "pkiStatus"},
    {"2.16.840.1.113733.1.9.4", "failInfo", "failInfo"},
    {"2.16.840.1.113733.1.9.5", "senderNonce", "senderNonce"},
    {"2.16.840.1.113733.1.9.6", "recipientNonce", "recipientNonce"},
    {"2.16.840.1.113733.1.9.7", "transId", "transId"},
    {"2.16.840.1.113733.1.9.8", "extensionReq", "extensionReq"},
    {"1.3.6.1.4.1.59817.2.1", "authzBlob", "authorization Blob"},
    {"1.3.6.1.4.1.59817.2.2", "validity", "validity Period"},
}};

// Indexed by ScepOid, so kScepOidRows must keep the order of that enumeration. Zero, which is
// NID_undef, marks an entry that is not registered.
std::array<std::atomic<int>, SCEP_OID_COUNT> g_scepOids{};
std::once_flag g_scepInitOnce;
// Starts as an error and changes only when the set-up has finished, so a failed set-up needs no
// extra store.
std::atomic<int> g_scepInitResult{SCEP_RESULT_ERROR};
std::once_flag g_scepLogOnce;
std::atomic<int> g_scepLogMask{0};

constexpr size_t kScepLogBuffer = 1024;
// The reason code OpenSSL gives a digest or cipher that FIPS mode refuses, compared in the
// low 12 bits of an error's reason.
constexpr unsigned long kScepFipsRefusedReason = 0xB8;
constexpr unsigned long kScepFipsReasonBits = 0xFFF;

// CAs still answer with single DES (DES-CBC), which OpenSSL 3 keeps in its legacy provider.
// That provider is loaded into a library context of the library's own, never into the
// process's default one, so nothing else in the process can fetch its algorithms. Made on
// first use (after OpenSSL's own set-up, so it is given back before OpenSSL cleans up) and
// held until the process ends; empty when the provider is not available.
struct ScepLegacyContext
{
    OsslLibCtxPtr context;
    OsslProviderPtr legacy;
    OsslProviderPtr base;  // the legacy provider's ciphers need the default one's random generator
    EvpCipherPtr desCbc;

    // Each step depends on the one before, and a failure leaves desCbc empty, which is what users
    // of this context test. The cipher is fetched only when both providers have loaded.
    ScepLegacyContext()
    {
        context.reset(OSSL_LIB_CTX_new());
        if (!context) return;
        legacy.reset(OSSL_PROVIDER_load(context.get(), "legacy"));
        base.reset(OSSL_PROVIDER_load(context.get(), "default"));
        if (legacy && base) desCbc.reset(EVP_CIPHER_fetch(context.get(), "DES-CBC", nullptr));
        if (!desCbc) scep_log(SCEP_LOG_WARN, "the legacy provider (DES-CBC) is not available");
    }
    ~ScepLegacyContext()
    {
        // The cipher is released before the providers that implement it, and the providers before
        // the context they are loaded in.
        desCbc.reset();
        base.reset();
        legacy.reset();
        context.reset();
    }
};

const ScepLegacyContext& scepLegacyContext()
{
    // Initialisation of a local static runs once even with several threads, so the providers are
    // loaded, and a missing one is reported, a single time.
    static const ScepLegacyContext legacy;
    return legacy;
}

}  // namespace

int init_oids()
{
    for (auto& nid : g_scepOids) nid.store(0);
    for (size_t i = 0; i < kScepOidRows.size(); ++i) {
        const ScepOidRow& row = kScepOidRows[i];
        // An OID that OpenSSL already knows keeps its existing NID, and only an unknown one is
        // created. Running this again therefore finds the same NIDs. If one row fails, the whole
        // table is set back to zero so that no partial set is used.
        int nid = OBJ_txt2nid(row.oid);
        if (nid == NID_undef) nid = OBJ_create(row.oid, row.shortName, row.longName);
        if (nid == NID_undef) {
            scep_log(SCEP_LOG_ERROR, "cannot create OIDs");
            for (auto& n : g_scepOids) n.store(0);
            return SCEP_RESULT_ERROR;
        }
        g_scepOids[i].store(nid);
    }
    return SCEP_RESULT_SUCCESS;
}

// A failure is final for the process: the lambda returns normally, so call_once counts it as done
// and later calls return the stored error. Random numbers and sockets are set up only after the
// OIDs succeeded.
int scep_init()
{
    std::call_once(g_scepInitOnce, [] {
        if (init_oids() != SCEP_RESULT_SUCCESS) return;
        scep_init_rand();
        scep_socketlib_init();
        g_scepInitResult.store(SCEP_RESULT_SUCCESS);
    });
    return g_scepInitResult.load();
}

int scep_cleanup()
{
    scep_socketlib_cleanup();
    return SCEP_RESULT_SUCCESS;
}

// Gives 0 for a value outside the table and also before scep_init has filled it.
int scep_oid_nid(ScepOid which)
{
    if (which < 0 || which >= SCEP_OID_COUNT) return 0;
    return g_scepOids[which].load();
}

const EVP_MD* scep_hashalg(int code)
{
    switch (code) {
    case SCEP_HASH_MD5: return EVP_md5();
    case SCEP_HASH_SHA1: return EVP_sha1();
    case SCEP_HASH_SHA256: return EVP_sha256();
    case SCEP_HASH_SHA224: return EVP_sha224();
    case SCEP_HASH_SHA512: return EVP_sha512();
    default: return nullptr;
    }
}

const EVP_CIPHER* scep_encalg(int code)
{
    switch (code) {
    // The pointer is borrowed from the legacy context and must not be freed by the caller. It is
    // null when that provider could not be loaded, the same answer as for an unknown code.
    case SCEP_ENC_DES: return scepLegacyContext().desCbc.get();
    case SCEP_ENC_DES3: return EVP_des_ede3_cbc();
    case SCEP_ENC_AES128: return EVP_aes_128_cbc();
    default: return nullptr;
    }
}

// Accepts only the listed ciphers, and the caller owns the result. Null means either a refused
// cipher or one that no loaded provider offers.
EvpCipherPtr scep_envelope_cipher(int nid)
{
    switch (nid) {
    case NID_des_cbc: {
        EVP_CIPHER* des = scepLegacyContext().desCbc.get();
        // The returned pointer frees one reference when it goes away, so one is added here;
        // otherwise the shared cipher would be released while the legacy context still holds it.
        if (des == nullptr || EVP_CIPHER_up_ref(des) != 1) return nullptr;
        return EvpCipherPtr(des);
    }
    case NID_des_ede3_cbc:
    case NID_aes_128_cbc:
    case NID_aes_192_cbc:
    case NID_aes_256_cbc: return EvpCipherPtr(EVP_CIPHER_fetch(nullptr, OBJ_nid2sn(nid), nullptr));
    default:
        scep_log(SCEP_LOG_ERROR, "envelope cipher %s refused", nid == NID_undef ? "(unknown)" : OBJ_nid2sn(nid));
        return nullptr;
    }
}

const char* scep_hashalg_str(int)
{
    return nullptr;
}

int scep_init_rand()
{
    // OpenSSL seeds itself from the operating system; fresh bytes add nothing harmful.
    unsigned char seed[1024];
    if (RAND_bytes(seed, sizeof seed) == 1) RAND_seed(seed, sizeof seed);
    // The bytes went into the random generator, so they are wiped from the stack; OPENSSL_cleanse
    // is not optimised away as a plain memset could be.
    OPENSSL_cleanse(seed, sizeof seed);
    return SCEP_RESULT_SUCCESS;
}

int scep_rand_bytes(unsigned char* buf, size_t n)
{
    // RAND_bytes takes its count as an int, so a larger size is refused before the cast can change
    // it.
    if (buf == nullptr || n > static_cast<size_t>(INT32_MAX)) return SCEP_RESULT_ERROR;
    return RAND_bytes(buf, static_cast<int>(n)) == 1 ? SCEP_RESULT_SUCCESS : SCEP_RESULT_ERROR;
}

int scep_logging_set(int mask, const char*)
{
    // Only the first mask is kept. Later calls change nothing and still report success.
    std::call_once(g_scepLogOnce, [mask] { g_scepLogMask.store(mask); });
    return SCEP_RESULT_SUCCESS;
}

int scep_logging_unset()
{
    return SCEP_RESULT_SUCCESS;
}

int scep_logging_file_set()
{
    return SCEP_RESULT_SUCCESS;
}

int scep_logging_mask()
{
    return g_scepLogMask.load();
}

void log_qp(const char* function, const char* file, unsigned int line, int level, const char* format,
            va_list args)
{
    char message[kScepLogBuffer] = {};
    if (format != nullptr) safe_vsnprintfA(message, sizeof message, format, args);
    Logging::DebugImportance importance = Logging::IMPORTANCE_INFO;
    const char* levelName = "Unknown";
    switch (level) {
    case SCEP_LOG_ERROR: importance = Logging::IMPORTANCE_ERROR; levelName = "Error"; break;
    case SCEP_LOG_WARN: importance = Logging::IMPORTANCE_WARNING; levelName = "Warn"; break;
    case SCEP_LOG_INFO: levelName = "Info"; break;
    // Debug messages end here and do not reach CAppLog. An unlisted level is still written, with
    // the importance of an information message and the name "Unknown".
    case SCEP_LOG_DEBUG: return;
    default: break;
    }
    CAppLog::LogDebugMessage(function, file, line, importance, "%s : %s", levelName, message);
}

void scep_log(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The origin passed on is the same for each message, so the log does not show which function
    // called scep_log.
    log_qp("scep_log", "scep_logging", 126, level, format, args);
    va_end(args);
}

void scep_log_openssl_err()
{
    // Peeking leaves the error in the queue, so it is still there for later readers. A reason of
    // 0x1000B8 masked with 0xFFF gives 0xB8 and matches, while 0x1B8 does not.
    const unsigned long earliest = ERR_peek_error();
    if (earliest != 0 && (static_cast<unsigned long>(ERR_GET_REASON(earliest)) & kScepFipsReasonBits) ==
                              kScepFipsRefusedReason) {
        scep_log(SCEP_LOG_ERROR,
                 "Certificate enrollment required an algorithm not supported in FIPS mode. This error usually "
                 "indicates a non-FIPS compliant ceriticate authority is being used(e.g. MS 2000 CA).");
    }
    if ((scep_logging_mask() & SCEP_LOG_DEBUG) == 0) return;
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return;
    // Printing also empties the thread's error queue. When the debug bit is not set, the function
    // has returned above and the queue keeps its entries.
    ERR_print_errors(bio.get());
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length > 0 && data != nullptr) {
        // The memory BIO's data has no terminating zero, so it is copied by length before being
        // used as a C string.
        const std::string text(data, static_cast<size_t>(length));
        scep_log(SCEP_LOG_DEBUG, "openssl errors: %s\n", text.c_str());
    }
}

// Here -1 means that the reply named no reason. Other values outside 0 to 4 give null, so check
// the result before printing it.
const char* scep_failinfo_str(int failinfo)
{
    switch (failinfo) {
    case -1: return "No Failinfo provided";
    case 0: return "Unrecognized or unsupported algorithm ident";
    case 1: return "Integrity check failed";
    case 2: return "Transaction not permitted or supported";
    case 3: return "Message time field was not sufficiently close to the system time";
    case 4: return "No certificate could be identified matching";
    default: return nullptr;
    }
}

const char* scep_reply_status_str(int status)
{
    switch (status) {
    case -1: return "unknown";
    case SCEP_PKISTATUS_SUCCESS: return "SUCCESS";
    case SCEP_PKISTATUS_FAILURE: return "FAILURE";
    case SCEP_PKISTATUS_PENDING: return "PENDING";
    default: return nullptr;
    }
}

// Null stands for a missing source, a length of zero or less, and a failed allocation alike. The
// copy comes from OpenSSL's allocator, which is why it is returned in the matching owning pointer.
OpenSSLMallocPtr<unsigned char> memdup(const void* src, long len)
{
    if (src == nullptr || len <= 0) return nullptr;
    return OpenSSLMallocPtr<unsigned char>(static_cast<unsigned char*>(OPENSSL_memdup(src, static_cast<size_t>(len))));
}
