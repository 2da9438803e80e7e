// The vocabulary every certificate class, store and rule speaks: digest and description
// records, the enumerations of hash algorithms, certificate kinds, key types,
// verification contexts and RSA padding, and the store-type bits with their display
// texts. Plain data; any thread may use a record it owns.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

// Hash selector. For EC keys only SHA-1 to SHA-512 exist; 0 and values above 6 are invalid.
enum eHashAlg : uint32_t {
    HASH_ALG_INVALID = 0,
    HASH_ALG_MD5_SHA1 = 1,  // MD5 and SHA-1 concatenated, 36 bytes (TLS 1.0/1.1 RSA)
    HASH_ALG_MD5 = 2,
    HASH_ALG_SHA1 = 3,
    HASH_ALG_SHA256 = 4,
    HASH_ALG_SHA384 = 5,
    HASH_ALG_SHA512 = 6,
};

// What a certificate is; UNKNOWN is what every reader presets before it asks. The kind
// also selects the folder of the PEM file store.
enum eCertType : uint32_t {
    CERT_TYPE_CLIENT = 0,  // end entity
    CERT_TYPE_CA = 1,
    CERT_TYPE_SELF_SIGNED = 2,
    CERT_TYPE_SERVER = 3,  // gateway certificates being imported or looked up
    CERT_TYPE_UNKNOWN = 4,
};

enum eCertKeyType : uint32_t {
    CERT_KEY_TYPE_RSA = 0,
    CERT_KEY_TYPE_EC = 1,
    CERT_KEY_TYPE_UNKNOWN = 2,
};

// What a server certificate is verified for.
enum eCertContextID : uint32_t {
    CERT_CONTEXT_ANY = 0,    // refused by server-certificate verification
    CERT_CONTEXT_SSL = 1,    // TLS connection to the secure gateway
    CERT_CONTEXT_IPSEC = 2,  // IKEv2 gateway
    CERT_CONTEXT_CODE_SIGN = 3,
};

enum eRSAPaddingType : uint32_t {
    RSA_PADDING_TYPE_NONE = 0,  // input already padded to the key size, signed raw
    RSA_PADDING_TYPE_PKCS1 = 1,
    RSA_PADDING_TYPE_PSS = 2,  // salt as long as the digest
};

// How a signer wants RSA digests handed to it.
enum eRSADigestFormat : uint32_t {
    RSA_DIGEST_FORMAT_NOT_APPLICABLE = 0,
    RSA_DIGEST_FORMAT_DIGEST_AND_PADDING = 1,  // signer takes the digest and a padding type
    RSA_DIGEST_FORMAT_PADDED_DIGEST = 2,       // caller pads to the key size, padding type NONE
};

// Revocation-check mode handed through server-certificate verification to the stores;
// no store of this library acts on it.
enum eCertVerifyRevocationType : uint32_t {
    CERT_VERIFY_REVOCATION_DEFAULT = 0,
};

// Store-type bits: a store type has one bit set; masks combine them.
constexpr uint32_t CERT_STORE_MS_USER = 0x1;
constexpr uint32_t CERT_STORE_MS_MACHINE = 0x2;
constexpr uint32_t CERT_STORE_MAC = 0x4;
constexpr uint32_t CERT_STORE_FIREFOX = 0x8;
constexpr uint32_t CERT_STORE_OPENSSL = 0x10;
constexpr uint32_t CERT_STORE_OPENSSL_P12 = 0x20;
constexpr uint32_t CERT_STORE_MS_SCARD_USER = 0x40;
constexpr uint32_t CERT_STORE_MS_SCARD_MACHINE = 0x80;
constexpr uint32_t CERT_STORE_MAC_SCARD = 0x100;
constexpr uint32_t CERT_STORE_MAC_NONSTANDARD = 0x200;
constexpr uint32_t CERT_STORE_PEM_USER = 0x400;
constexpr uint32_t CERT_STORE_PEM_MACHINE = 0x800;
constexpr uint32_t CERT_STORE_THIRD_PARTY = 0x1000;
constexpr uint32_t CERT_STORE_MAC_SYSTEM = 0x2000;
constexpr uint32_t CERT_STORE_WINDOWS_PHONE = 0x4000;
// The machine-side and the user-side store groups, and every store.
constexpr uint32_t CERT_STORE_MACHINE_STORES = CERT_STORE_MS_MACHINE | CERT_STORE_MS_SCARD_MACHINE |
                                               CERT_STORE_PEM_MACHINE | CERT_STORE_MAC_SYSTEM;
constexpr uint32_t CERT_STORE_USER_STORES =
    CERT_STORE_MS_USER | CERT_STORE_MAC | CERT_STORE_FIREFOX | CERT_STORE_MS_SCARD_USER |
    CERT_STORE_MAC_SCARD | CERT_STORE_MAC_NONSTANDARD | CERT_STORE_PEM_USER | CERT_STORE_THIRD_PARTY |
    CERT_STORE_WINDOWS_PHONE | 0x8000;
constexpr uint32_t CERT_STORE_ALL = 0xFFFFFFFF;
static_assert(CERT_STORE_MACHINE_STORES == 10370 && CERT_STORE_USER_STORES == 55117);

// English display text of a store-type bit; "Unknown" for 0x8000, 0, masks and any other value.
const char* CertStoreTypeText(uint32_t storeType);

// One digest; unused bytes of hash are zero.
struct CERT_HASH
{
    static constexpr uint32_t MAX_HASH_SIZE = 64;
    eHashAlg hashAlg;
    uint32_t length;  // valid bytes in hash
    unsigned char hash[MAX_HASH_SIZE];
};

// A certificate's short description (GetEntry) and, filled by the caller, the criteria of
// a client-certificate search. Value-initialise it (CERT_ENTRY{}) so it starts zero-filled;
// texts are NUL-terminated inside their arrays.
struct CERT_ENTRY
{
    static constexpr size_t SUBJECT_SIZE = 520;
    static constexpr size_t COMMON_NAME_SIZE = 130;
    static constexpr size_t CRITERIA_SIZE = 512;

    uint32_t storeType;
    CERT_HASH serialHash;  // SHA-1 over the content bytes of the serial-number INTEGER
    char subject[SUBJECT_SIZE];
    char commonName[COMMON_NAME_SIZE];
    // Criteria only.
    char distName[CRITERIA_SIZE];     // distinguished-name filter rule
    char keyUsage[CRITERIA_SIZE];     // key-usage digit list
    char extKeyUsage[CRITERIA_SIZE];  // extended-key-usage list
    bool matchOnlyCertsWithEKU;       // drop certificates without an EKU extension
    bool matchOnlyCertsWithKU;        // drop certificates without a KU extension
};

// Key-usage bits as OpenSSL lays them out.
constexpr uint32_t CERT_KU_DIGITAL_SIGNATURE = 0x80;
constexpr uint32_t CERT_KU_NON_REPUDIATION = 0x40;
constexpr uint32_t CERT_KU_KEY_ENCIPHERMENT = 0x20;
constexpr uint32_t CERT_KU_DATA_ENCIPHERMENT = 0x10;
constexpr uint32_t CERT_KU_KEY_AGREEMENT = 0x08;
constexpr uint32_t CERT_KU_KEY_CERT_SIGN = 0x04;
constexpr uint32_t CERT_KU_CRL_SIGN = 0x02;
constexpr uint32_t CERT_KU_ENCIPHER_ONLY = 0x01;
constexpr uint32_t CERT_KU_DECIPHER_ONLY = 0x8000;

// The full description of one certificate. Handed out by GetProperties and released only
// through FreeProperties of a certificate.
struct CERT_PROPERTIES
{
    std::string subject;  // one line, RFC 2253 escaping, ", " and " + " separators, certificate order
    std::string commonName;  // first entry of each attribute, UTF-8
    std::string email;
    std::string domainComponent;
    std::string orgUnit;
    std::string organization;
    std::string stateOrProvince;
    std::string country;
    std::string ipAddress;  // the common name again when it is a dotted IPv4 address
    std::string issuer;
    int64_t notBefore = 0;  // seconds since 1970 UTC
    int64_t notAfter = 0;
    std::string notBeforeText;  // as ASN1_TIME_print writes it ("Jan  2 03:04:05 2025 GMT")
    std::string notAfterText;
    std::string serialNumber;    // upper-case hexadecimal, no leading zeros, "-" when negative
    std::string md5Fingerprint;  // empty in FIPS or strict mode
    std::string sha1Fingerprint;
    std::vector<unsigned char> signature;  // copy of the signature value
    uint32_t keyBits = 0;
    uint32_t keyUsage = 0;  // CERT_KU_* bits; 0 without the extension
    eCertType certType = CERT_TYPE_UNKNOWN;
    eCertKeyType keyType = CERT_KEY_TYPE_UNKNOWN;
    std::list<std::string> sanDnsNames;
    std::list<std::string> sanEmails;
    std::list<std::string> sanIpAddresses;
    std::list<std::string> crlDistributionPoints;
};
