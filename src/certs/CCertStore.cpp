// The certificate store base (see CCertStore.h).
#include "certs/CCertStore.h"

#include <cstring>
#include <memory>

#include "certs/CCertDistName.h"
#include "certs/CCertNameList.h"
#include "certs/CCertificate.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "common/CBinHex.h"
#include "common/UITranslator.h"

namespace {

// LogConfirmReasonStrings passes the joined reason texts as an argument with this message and
// sends the success message below without any. A change to either message has to keep that
// difference.
constexpr Logging::MessageID MID_KVNCOMMONCRYPT_I_SERVER_CERT_ERRORS = 6202;
constexpr Logging::MessageID MID_KVNCOMMONCRYPT_I_SERVER_CERT_SUCCESS = 6203;

// Deletes the certificates left in a working list on every way out.
struct StoreCertListGuard
{
    // The guard keeps references, so the store and the list must outlive it. Declaring the list
    // just before its guard ensures this, as locals are destroyed in reverse order. The cleanup
    // reads the list as it stands at scope exit, so taking a pointer out of the list is how a
    // method keeps that certificate alive.
    explicit StoreCertListGuard(const CCertStore& store, CCertStore::CertList& list) : m_store(store), m_list(list) {}
    ~StoreCertListGuard() { m_store.FreeCertList(m_list); }
    StoreCertListGuard(const StoreCertListGuard&) = delete;
    StoreCertListGuard& operator=(const StoreCertListGuard&) = delete;

    const CCertStore& m_store;
    CCertStore::CertList& m_list;
};

// Length of a text held in a fixed array, up to its first NUL or the array's end.
template <size_t N>
size_t entryTextLength(const char (&text)[N])
{
    // strnlen stops at N, so a field filled to its last character with no NUL is measured as N and
    // not read past its end.
    return strnlen(text, N);
}

// Both arrays must have the same size N, or the template does not match. Comparing lengths first
// keeps a prefix from passing: "abc" against "abcd" gives 3 and 4 and returns false before a byte
// is compared. The bytes must be identical, so case matters, and whatever follows the first NUL is
// ignored.
template <size_t N>
bool entryTextEqual(const char (&first)[N], const char (&second)[N])
{
    const size_t length = entryTextLength(first);
    return length == entryTextLength(second) && std::memcmp(first, second, length) == 0;
}

}  // namespace

const std::map<unsigned int, std::string>& CCertStore::sm_certErrorStringMap = CCertStore::certErrorStringMap();

// The map is a function-local static, built on the first call, with that construction thread-safe
// by the language. Code that runs during static initialisation can therefore call this function
// before the class's reference member has been bound.
const std::map<unsigned int, std::string>& CCertStore::certErrorStringMap()
{
    // Each key has to be a single bit, because GetConfirmReasonStrings looks up one bit at a time.
    // An entry keyed by a combination of bits would not be found.
    static const std::map<unsigned int, std::string> texts = {
        {CertConfirmReason::NAME_MISMATCH, "Certificate does not match the server name."},
        {CertConfirmReason::EXPIRED, "Certificate has expired."},
        {CertConfirmReason::NOT_YET_VALID, "Certificate is not yet valid."},
        {CertConfirmReason::UNTRUSTED_SOURCE, "Certificate is from an untrusted source."},
        {CertConfirmReason::WRONG_PURPOSE, "Certificate is not identified for this purpose."},
        {CertConfirmReason::REVOKED, "Certificate has been revoked."},
        {CertConfirmReason::MALFORMED, "Certificate is malformed."},
        {CertConfirmReason::NOT_FIPS_COMPLIANT, "Certificate is not compliant with FIPS policy."},
        {CertConfirmReason::INVALID_DATE, "Certificate has an invalid date."},
        {CertConfirmReason::DISTRUSTED, "Certificate is explicitly distrusted."},
        {CertConfirmReason::NO_REVOCATION_INFO,
         "Certificate cannot be verified, unable to retrieve revocation information for certificate."},
        {CertConfirmReason::PIN_FAILED, "Certificate pin verification failed."},
        {CertConfirmReason::OCSP_UNAVAILABLE, "Certificate cannot be verified, OCSP service is unavailable."},
        {CertConfirmReason::ISSUER_NOT_FOUND, "Certificate cannot be verified, signer or issuer CA not found."},
        {CertConfirmReason::OCSP_RESPONSE_UNTRUSTED, "Certificate cannot be verified, OCSP response was untrusted."},
        {CertConfirmReason::OCSP_RESPONDER_INVALID, "Certificate cannot be verified, source responder is invalid."},
        {CertConfirmReason::OCSP_REQUEST_INVALID, "Certificate cannot be verified, invalid OCSP request."},
        {CertConfirmReason::OCSP_CANNOT_VALIDATE,
         "Certificate cannot be verified, currently OCSP client cannot validate the certificate for revocation."},
    };
    return texts;
}

// The base holds only the store type and the pin strings, so this destructor deletes no
// certificate. Objects handed out through the lists stay with the caller who received them.
CCertStore::~CCertStore() = default;

long CCertStore::GetSystemCertRevocationFlag(bool& checkRevocation)
{
    checkRevocation = false;
    return 0;
}

// GetCertificates calls this before it enumerates anything, so a refused rule costs no store
// access and leaves the output lists untouched. Only the three rule texts are tested here, not the
// common name or the subject.
bool CCertStore::criteriaWhole(const CERT_ENTRY& criteria)
{
    // A rule that fills its field to the last character may have been cut to fit: cut,
    // a distinguished-name or usage rule loses conditions and matches certificates it was
    // written to exclude. It is refused rather than used.
    const struct
    {
        const char* name;
        const char* field;
    } rules[] = {{"distinguished-name", criteria.distName},
                 {"key-usage", criteria.keyUsage},
                 {"extended-key-usage", criteria.extKeyUsage}};
    for (const auto& rule : rules) {
        // The search covers the first CRITERIA_SIZE - 1 bytes and leaves out the last one. A text
        // of CRITERIA_SIZE - 1 characters has its NUL in that last byte, so it is not found and
        // the rule is refused; a text one character shorter passes. An empty rule has its NUL at
        // the first byte and passes too.
        if (std::memchr(rule.field, '\0', CERT_ENTRY::CRITERIA_SIZE - 1) == nullptr) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCertStore::GetCertificates",
                                  CERTSTORE_ERROR_BAD_PARAMETER,
                                  "The %s rule of the certificate criteria is %zu characters or longer and is refused",
                                  rule.name, CERT_ENTRY::CRITERIA_SIZE - 1);
            return false;
        }
    }
    return true;
}

// Each enumerated certificate starts in a working list and is tested against the criteria and then
// the issuers; one that fails a test stays there and is deleted on return. Accepted ones move to
// out or partial. With A and C full matches and B a partial one, enumerated as A, B, C, an empty
// out ends as C, A, B, or as C, A with B in partial. Entries already in out stay, with full
// matches placed before them.
long CCertStore::GetCertificates(const CERT_ENTRY* criteria, const CCertNameList* issuers, CertList& out,
                                 CertList* partial)
{
    if (criteria == nullptr && issuers == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (criteria != nullptr && !criteriaWhole(*criteria)) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CertList working;
    // From here on every return path deletes what is still in working, including certificates not
    // yet examined when the loop breaks off.
    StoreCertListGuard workingGuard(*this, working);
    long rc = Enumerate(CERT_TYPE_CLIENT, working);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "Enumerate", rc);
        return rc;
    }

    bool accepted = false;
    // The loop header does not advance the iterator. Each path has to do it itself: a rejected
    // certificate uses ++it, an accepted one takes the iterator that erase returns. A new continue
    // without an advance would test the same certificate for ever.
    for (auto it = working.begin(); it != working.end();) {
        CCertificate* cert = *it;
        // A null entry ends the whole search. Certificates accepted before it remain in the output
        // and turn the result into 0.
        if (cert == nullptr) {
            rc = CERTSTORE_ERROR_NULL_POINTER;
            break;
        }
        // Cleared when a usage extension is missing and the criteria tolerate that. The
        // certificate still has to pass all the remaining tests; the flag only decides where it is
        // put once accepted.
        bool fullMatch = true;
        if (criteria != nullptr) {
            CERT_ENTRY* rawEntry = nullptr;
            rc = cert->GetEntry(rawEntry);
            // Ownership is taken before rc is examined, so an entry returned together with an
            // error is released as well.
            std::unique_ptr<CERT_ENTRY> entry(rawEntry);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "GetEntry", rc);
                break;
            }
            if (!entry) {
                rc = CERTSTORE_ERROR_NULL_POINTER;
                break;
            }
            // An empty rule is no condition, so the certificate is not asked about its key usage
            // and remains a full match. The extended-key-usage and distinguished-name rules below
            // work the same way.
            if (criteria->keyUsage[0] != '\0') {
                rc = cert->VerifyKeyUsage(criteria->keyUsage);
                // Three outcomes are kept apart. A missing extension makes a partial match unless
                // matchOnlyCertsWithKU is set, in which case the certificate is dropped. Any other
                // non-zero status, such as an extension that lacks a required usage, drops it
                // whatever the flag says.
                if (rc == CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND && !criteria->matchOnlyCertsWithKU) {
                    fullMatch = false;
                } else if (rc == CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND) {
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                                  "Ignoring client certificate because it does not have KU extension. Certificate "
                                  "details:\n %s",
                                  cert->ToString(MATCH_LOG_DETAILS).c_str());
                    ++it;
                    continue;
                } else if (rc != 0) {
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                                  "Ignoring client certificate because it does not contain the required KU "
                                  "extension. Certificate details:\n%s",
                                  cert->ToString(MATCH_LOG_DETAILS).c_str());
                    ++it;
                    continue;
                }
            }
            if (criteria->extKeyUsage[0] != '\0') {
                rc = cert->VerifyExtKeyUsage(criteria->extKeyUsage);
                // This flag is independent of the key-usage one. A certificate without either
                // extension is still a partial match when both flags are off, and is dropped as
                // soon as one of them is set and its rule is not empty.
                if (rc == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND && !criteria->matchOnlyCertsWithEKU) {
                    fullMatch = false;
                } else if (rc == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND) {
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                                  "Ignoring client certificate because it does not have EKU extension. Certificate "
                                  "details:\n%s",
                                  cert->ToString(MATCH_LOG_DETAILS).c_str());
                    ++it;
                    continue;
                } else if (rc != 0) {
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                                  "Ignoring client certificate because it does not contain the required EKU "
                                  "extension. Certificate details:\n%s",
                                  cert->ToString(MATCH_LOG_DETAILS).c_str());
                    ++it;
                    continue;
                }
            }
            if (criteria->distName[0] != '\0') {
                // There is no partial outcome for names: any non-zero status drops the
                // certificate, even one that is otherwise a full match.
                rc = cert->VerifyDistName(criteria->distName);
                if (rc != 0) {
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                                  "Certificate does not match criteria: %s\n\nCertificate details:\n%s",
                                  criteria->distName, cert->ToString(MATCH_LOG_DETAILS).c_str());
                    ++it;
                    continue;
                }
                CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Certificate matches criteria: %s\n\nCertificate details:\n%s",
                              criteria->distName, cert->ToString(MATCH_LOG_DETAILS).c_str());
            }
            // This compares the hash, common name and subject read into entry above. It does not
            // set rc, so a certificate rejected here leaves rc at the value of the last check
            // before it.
            if (!compareCertEntry(*criteria, *entry)) {
                ++it;
                continue;
            }
        }
        if (issuers != nullptr) {
            rc = certFromIssuerList(cert, issuers);
            if (rc == CERTSTORE_ERROR_CERT_NOT_FOUND) {
                ++it;
                continue;
            }
        }
        // Accepted: full matches go to the front, partial ones behind them.
        if (fullMatch) {
            out.push_front(cert);
        } else {
            (partial != nullptr ? *partial : out).push_back(cert);
        }
        // The pointer is added to the output before it leaves working. If the insertion throws,
        // the guard still owns the certificate; once it has been added, erasing the list node
        // keeps the guard from deleting an object the caller now owns.
        it = working.erase(it);
        accepted = true;
    }
    // One accepted certificate is enough for 0, even if a later one ended the loop with an error.
    // Without one, rc is whatever was set last, and that is 0 for an empty store or when the last
    // certificate failed only in compareCertEntry. Callers must therefore look at the lists and
    // not take 0 as proof of a match.
    return accepted ? 0 : rc;
}

// No partial list is passed, so full and partial matches share found with the full ones in front.
// The front entry is thus a full match if there is one, namely the last enumerated, and otherwise
// the first partial match. A null criteria is refused by GetCertificates because issuers is null
// here as well. On failure out is left unchanged.
long CCertStore::OpenCertificate(const CERT_ENTRY* criteria, CCertificate*& out)
{
    CertList found;
    StoreCertListGuard guard(*this, found);
    const long rc = GetCertificates(criteria, nullptr, found);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "GetCertifcates", rc);
        return rc;
    }
    // Needed although rc is 0, because GetCertificates can succeed with nothing accepted, for
    // example on a store without client certificates. Calling front on an empty list would be
    // undefined behaviour.
    if (found.empty()) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    out = found.front();
    // Taking the pointer out of found hands the object to the caller; the guard then deletes only
    // the other matches.
    found.pop_front();
    return 0;
}

// Goes through the client certificates in enumeration order and returns the first whose
// fingerprint equals the given one. The caller owns the certificate in out, and out is written
// only on success.
long CCertStore::OpenCertificate(const CERT_HASH* hash, CCertificate*& out)
{
    if (hash == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CertList certs;
    StoreCertListGuard guard(*this, certs);
    const long rc = Enumerate(CERT_TYPE_CLIENT, certs);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "Enumerate", rc);
        return rc;
    }
    for (auto it = certs.begin(); it != certs.end(); ++it) {
        if (*it == nullptr) {
            return CERTSTORE_ERROR_CERT_NOT_FOUND;
        }
        CERT_HASH fingerprint{};
        // The fingerprint is computed with the algorithm of the wanted hash, since compareCertHash
        // rejects hashes made with different algorithms.
        const long hashRc = (*it)->GetFingerprint(fingerprint, hash->hashAlg);
        if (hashRc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "GetHash", hashRc);
            return CERTSTORE_ERROR_CERT_NOT_FOUND;
        }
        if (compareCertHash(fingerprint, *hash)) {
            out = *it;
            // Erasing the entry before returning keeps the guard from deleting the certificate
            // just given to the caller. The iterator is invalid afterwards, so the return has to
            // follow at once.
            certs.erase(it);
            return 0;
        }
    }
    return CERTSTORE_ERROR_CERT_NOT_FOUND;
}

// Converts the text to a CERT_HASH and leaves the search to the overload above. The algorithm
// comes from the caller and is not derived from the length of the text, so a text of the wrong
// length for it finds no certificate.
long CCertStore::OpenCertificate(const std::string& thumbprint, CCertificate*& out, eHashAlg algorithm)
{
    if (thumbprint.empty() || thumbprint.size() > MAX_THUMBPRINT_TEXT) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CERT_HASH hash{};
    hash.hashAlg = algorithm;
    unsigned int length = CERT_HASH::MAX_HASH_SIZE;
    // Clearing the lowest bit rounds down to whole bytes: 41 characters give 40 digits and a
    // 20-byte hash, and the longest text of 129 gives 128 digits and 64 bytes.
    const auto digits = static_cast<unsigned int>(thumbprint.size() & ~size_t{1});
    long rc = CBinHex::hex2bin(thumbprint.data(), digits, hash.hash, length);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CBinHex::hex2bin", rc);
        return rc;
    }
    hash.length = digits / 2;
    rc = OpenCertificate(&hash, out);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertStore::OpenCertificate", rc);
    }
    return rc;
}

// Compares the issuer name of every link, not only the leaf's, and stops at the first hit. If the
// leaf was issued by A and A by root R, a list naming only R misses on the leaf and matches on the
// second link. This lets a server name a root while the client certificate comes from an
// intermediate.
long CCertStore::certFromIssuerList(CCertificate* cert, const CCertNameList* issuers)
{
    if (cert == nullptr || issuers == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CertList chain;
    // The chain consists of new objects, separate from cert, so deleting them on return leaves the
    // caller's certificate intact.
    StoreCertListGuard guard(*this, chain);
    long rc = GetCertChain(cert, chain);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertStore::GetCertChain", rc);
        return rc;
    }
    // The result for a chain without links, where the loop body does not run.
    rc = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (CCertificate* link : chain) {
        if (link == nullptr) {
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        CCertDistName* rawName = nullptr;
        rc = link->GetIssuerDistName(rawName);
        // The name is a new object for each link and is released at the end of each pass, also
        // when rc reports an error.
        std::unique_ptr<CCertDistName> issuerName(rawName);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::GetIssuerDistName", rc);
            return rc;
        }
        rc = issuers->FindName(issuerName.get());
        if (rc == 0) {
            return 0;
        }
    }
    return rc;
}

// Deleting a null entry does nothing, but it is included in the count. A certificate may appear
// only once in the list and must not be held by another owner, or it would be deleted twice.
unsigned int CCertStore::FreeCertList(CertList& certs) const
{
    const auto count = static_cast<unsigned int>(certs.size());
    for (CCertificate* cert : certs) {
        delete cert;
    }
    certs.clear();
    return count;
}

// The new pins replace the old ones, and an empty list removes them all. The argument must not be
// the list returned by GetCertificatePinList, because clearing comes first and would leave nothing
// to copy.
void CCertStore::SetCertificatePinList(const std::list<std::string>& pins)
{
    m_certificatePinList.clear();
    for (const std::string& pin : pins) {
        m_certificatePinList.emplace_back(pin.c_str());
    }
}

// Each field that is filled in has to match, and an empty one is no condition, so entirely empty
// criteria accept any candidate. Common name and subject are compared as whole texts, not as
// patterns or parts.
bool CCertStore::compareCertEntry(const CERT_ENTRY& criteria, const CERT_ENTRY& candidate)
{
    const CERT_HASH& wanted = criteria.serialHash;
    const CERT_HASH& have = candidate.serialHash;
    // The serial-number hash decides only when both use the same algorithm and length.
    if (wanted.hashAlg != HASH_ALG_INVALID && wanted.hashAlg == have.hashAlg && wanted.length == have.length &&
        wanted.length <= CERT_HASH::MAX_HASH_SIZE && std::memcmp(wanted.hash, have.hash, wanted.length) != 0) {
        return false;
    }
    if (criteria.commonName[0] != '\0' && !entryTextEqual(criteria.commonName, candidate.commonName)) {
        return false;
    }
    if (criteria.subject[0] != '\0' && !entryTextEqual(criteria.subject, candidate.subject)) {
        return false;
    }
    return true;
}

// Stricter than the hash test in compareCertEntry: a different algorithm or length means unequal
// here, while there it means the hash is not considered. The limit on length is tested before
// memcmp, which keeps the comparison inside the fixed arrays.
bool CCertStore::compareCertHash(const CERT_HASH& first, const CERT_HASH& second)
{
    return first.hashAlg == second.hashAlg && first.length == second.length &&
           first.length <= CERT_HASH::MAX_HASH_SIZE && std::memcmp(first.hash, second.hash, first.length) == 0;
}

// Several statuses can share one bit, so the mapping cannot be reversed. A failed name check and a
// missing SAN both become NAME_MISMATCH, and GetStatusCodeFromConfirmReasons returns only a
// general status for such a set of reasons.
unsigned int CCertStore::GetConfirmReasonFromStatusCode(long status)
{
    switch (status) {
    case 0:
        return 0;
    case CERTIFICATE_ERROR_VERIFY_NAME_FAILED:
    case CERTIFICATE_ERROR_VERIFY_SAN_NOT_FOUND:
        return CertConfirmReason::NAME_MISMATCH;
    case CERTIFICATE_ERROR_EXPIRED:
        return CertConfirmReason::EXPIRED;
    case CERTIFICATE_ERROR_NOT_VALID_YET:
        return CertConfirmReason::NOT_YET_VALID;
    case CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED:
    case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER:
    case CERTIFICATE_ERROR_BUILD_CHAIN_FAILED:
        return CertConfirmReason::UNTRUSTED_SOURCE;
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND:
        return CertConfirmReason::WRONG_PURPOSE;
    case CERTIFICATE_ERROR_VERIFY_REVOKED:
        return CertConfirmReason::REVOKED;
    case CERTIFICATE_ERROR_VERIFY_MALFORMED:
        return CertConfirmReason::MALFORMED;
    case CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT:
        return CertConfirmReason::NOT_FIPS_COMPLIANT;
    case CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO:
        return CertConfirmReason::NO_REVOCATION_INFO;
    case CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED:
        return CertConfirmReason::PIN_FAILED;
    case CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT:
        return CertConfirmReason::OCSP_UNAVAILABLE;
    case CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND:
        return CertConfirmReason::ISSUER_NOT_FOUND;
    case CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR:
        return CertConfirmReason::OCSP_RESPONSE_UNTRUSTED;
    case CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL:
        return CertConfirmReason::OCSP_RESPONDER_INVALID;
    case CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR:
        return CertConfirmReason::OCSP_REQUEST_INVALID;
    case CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR:
        return CertConfirmReason::OCSP_CANNOT_VALIDATE;
    default:
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_INFO, "CCertStore::GetConfirmReasonFromStatusCode", status,
                              "unhandled status code conversion");
        return CertConfirmReason::UNSPECIFIED;
    }
}

// The table is searched from the top, so its row order is the precedence and moving a row changes
// the result. REVOKED with NOT_FIPS_COMPLIANT yields the FIPS status, and REVOKED with EXPIRED
// yields the revoked status, because EXPIRED has no row.
long CCertStore::GetStatusCodeFromConfirmReasons(unsigned int reasons)
{
    // Unrecoverable bits by precedence.
    static const struct {
        unsigned int bit;
        long status;
    } unrecoverable[] = {
        {CertConfirmReason::NOT_FIPS_COMPLIANT, CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT},
        {CertConfirmReason::REVOKED, CERTIFICATE_ERROR_VERIFY_REVOKED},
        {CertConfirmReason::KEY_TOO_SHORT, CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED},
        {CertConfirmReason::DISTRUSTED, CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED},
        {CertConfirmReason::SIGNATURE_ALGORITHM, CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED},
        {CertConfirmReason::SIGNATURE_CHECK, CERTIFICATE_ERROR_VERIFY_SIGNATURE},
        {CertConfirmReason::NAME_CHECK, CERTIFICATE_ERROR_VERIFY_INVALID_NAME},
        {CertConfirmReason::POLICY_CHECK, CERTIFICATE_ERROR_VERIFY_INVALID_POLICY},
        {CertConfirmReason::MALFORMED, CERTIFICATE_ERROR_VERIFY_MALFORMED},
        {CertConfirmReason::PIN_FAILED, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
    };
    for (const auto& row : unrecoverable) {
        if ((reasons & row.bit) != 0) {
            return row.status;
        }
    }
    // Reached only when no unrecoverable bit is set, so the user is not offered a choice about a
    // revoked or malformed certificate. One askable bit is enough, even beside other bits that are
    // neither in the table nor in the mask.
    if ((reasons & CertConfirmReason::ASKABLE_MASK) != 0) {
        return CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER;
    }
    if (reasons != 0) {
        return CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED;
    }
    return 0;
}

std::list<std::string> CCertStore::GetConfirmReasonStrings(unsigned int reasons, bool translate)
{
    std::list<std::string> texts;
    // Shifting the highest bit out of the unsigned value gives 0, which ends the loop after every
    // bit has been tested once. The type must stay unsigned for this to be well defined.
    for (unsigned int bit = 1; bit != 0; bit <<= 1) {
        if ((reasons & bit) == 0) {
            continue;
        }
        const auto found = certErrorStringMap().find(bit);
        if (found == certErrorStringMap().end()) {
            // A reason without a text of its own (the signature, key and policy checks)
            // is shown through its status; the texts of the other bits still follow.
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "No text for confirm reason 0x%08x", bit);
            continue;
        }
        texts.push_back(found->second);
    }
    // Translation is a separate pass over the collected texts, so the table keeps its English
    // wording and a call without translation creates no translator.
    if (translate) {
        UITranslator translator;
        for (std::string& text : texts) {
            text = translator.translate(text);
        }
    }
    return texts;
}

std::list<std::string> CCertStore::GetFIPSReasonStrings(unsigned int reasons)
{
    return GetConfirmReasonStrings(reasons & CertConfirmReason::FIPS_MASK, true);
}

// Each text becomes a line of its own, with a tab before it and a newline after it. If none of the
// set bits has a text, the error message is still logged, with an empty list.
void CCertStore::LogConfirmReasonStrings(unsigned int reasons, bool translate)
{
    if (reasons == 0) {
        CAppLog::LogMessage(MID_KVNCOMMONCRYPT_I_SERVER_CERT_SUCCESS);
        return;
    }
    std::string joined;
    for (const std::string& text : GetConfirmReasonStrings(reasons, translate)) {
        joined += '\t';
        joined += text;
        joined += '\n';
    }
    CAppLog::LogMessage(MID_KVNCOMMONCRYPT_I_SERVER_CERT_ERRORS, joined.c_str());
}

bool CCertStore::IsAskUserVerifyStatus(long status)
{
    switch (status) {
    case CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_NAME_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_POLICY_FAILED:
    case CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER:
        return true;
    default:
        // The OCSP statuses are recognised by numeric range, both ends included. This relies on
        // their values being contiguous and in this order; a status added outside the two ends
        // would not count, and an unrelated one placed between them would.
        return status >= CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT &&
               status <= CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR;
    }
}
