// Records and codes of the SCEP client library (src/enroll/Scep*.h): result codes, the
// hash and cipher numbers, SCEP message values, and the records of one transaction (the
// CA certificate bundle, nonces, the authorization blob, the request with its reply, the
// peer and one HTTP reply). The library is a set of free functions named scep_... over
// these records; what a record owns it holds in an owning type, what it borrows in a raw
// pointer whose owner is named beside it.
//
// The library takes no locks and starts no threads; a record belongs to one caller at a
// time. scep_init (ScepCommon.h) runs once before the library is used.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include "platform/OpenSSLPtr.h"

// Results of most library functions.
constexpr int SCEP_RESULT_ERROR = 0;
constexpr int SCEP_RESULT_PENDING = 1;
constexpr int SCEP_RESULT_FAILURE = 2;
constexpr int SCEP_RESULT_SUCCESS = 3;
constexpr int SCEP_RESULT_NO_CONNECTION = 7;
constexpr int SCEP_RESULT_PKCS7_ERROR = 8;

// Log levels of scep_log.
constexpr int SCEP_LOG_ERROR = 1;
constexpr int SCEP_LOG_WARN = 2;
constexpr int SCEP_LOG_INFO = 4;
constexpr int SCEP_LOG_DEBUG = 8;

// Hash algorithm numbers (scep_hashalg) and cipher numbers (scep_encalg).
constexpr int SCEP_HASH_MD5 = 1;
constexpr int SCEP_HASH_SHA1 = 2;
constexpr int SCEP_HASH_SHA256 = 3;
constexpr int SCEP_HASH_SHA224 = 4;
constexpr int SCEP_HASH_SHA512 = 5;
constexpr int SCEP_ENC_DES = 2;
constexpr int SCEP_ENC_DES3 = 3;
constexpr int SCEP_ENC_AES128 = 4;  // AES-128-CBC, when the CA offers "AES"

// SCEP message types, pkiStatus and failInfo values.
constexpr int SCEP_MSG_CERTREP = 3;
constexpr int SCEP_MSG_PKCSREQ = 19;
constexpr int SCEP_MSG_GETCERTINITIAL = 20;
constexpr int SCEP_MSG_GETCERT = 21;
constexpr int SCEP_MSG_GETCRL = 22;
constexpr int SCEP_PKISTATUS_SUCCESS = 0;
constexpr int SCEP_PKISTATUS_FAILURE = 2;
constexpr int SCEP_PKISTATUS_PENDING = 3;

// Operations: what a request does, and which reply content the HTTP parser expects.
constexpr int SCEP_OPERATION_GETCA = 1;
constexpr int SCEP_OPERATION_ENROLL = 2;
constexpr int SCEP_OPERATION_GETCERT = 3;
constexpr int SCEP_OPERATION_GETCRL = 4;
constexpr int SCEP_OPERATION_GETCAPS = 5;
constexpr int SCEP_OPERATION_GETNEXTCA = 6;

// Capability bits of a peer (GetCACaps); 0 not asked yet, 1 asked and nothing recognised.
constexpr int SCEP_CAPS_NONE = 0x1;
constexpr int SCEP_CAPS_GetNextCACert = 0x2;
constexpr int SCEP_CAPS_POSTPKIOperation = 0x4;
constexpr int SCEP_CAPS_Renewal = 0x8;
constexpr int SCEP_CAPS_SHA512 = 0x10;
constexpr int SCEP_CAPS_SHA256 = 0x20;
constexpr int SCEP_CAPS_SHA1 = 0x40;
constexpr int SCEP_CAPS_DES3 = 0x80;
constexpr int SCEP_CAPS_CertPolicy = 0x100;
constexpr int SCEP_CAPS_AES = 0x200;

// Content kinds of an HTTP reply.
constexpr int SCEP_MIME_GETCA = 1;
constexpr int SCEP_MIME_GETCA_RA = 3;
constexpr int SCEP_MIME_PKI = 5;
constexpr int SCEP_MIME_PKIX_CRL = 6;

// The CA, the certificate requests are encrypted to and the certificate that signs
// replies. kind 0: no RA certificate (every role is the CA's); 1: one general-purpose RA
// certificate; 2: an RA encryption and signature pair. The role pointers point into certs.
struct scep_cert_bundle_t
{
    X509StackPtr certs;
    int count = 0;
    X509* cacert = nullptr;
    int bundle_kind = 0;
    X509* enccert = nullptr;
    X509* sigcert = nullptr;
};
using ScepBundlePtr = std::unique_ptr<scep_cert_bundle_t>;

struct scep_nonce_t
{
    std::vector<unsigned char> data;
};

// Authorization blob: shared between the requests that carry it (std::shared_ptr counts
// the references).
struct scep_authz_t
{
    int nid = 0;
    int critical = 0;
    Asn1StringPtr blob;
};
using ScepAuthzPtr = std::shared_ptr<scep_authz_t>;

// A CA's answer as read from a CertRep.
struct scep_reply_t
{
    int pki_status = -1;
    int fail_info = -1;
    Pkcs7Ptr content;  // the decrypted content of a SUCCESS reply
};

// One SCEP transaction from its creation to the CA's reply.
struct scep_request_t
{
    const scep_cert_bundle_t* bundle = nullptr;  // the caller's
    int hash_alg = 0;
    int enc_alg = 0;
    int fp_alg = 0;
    X509* signer_cert = nullptr;      // the caller's, or owned_signer_cert
    EVP_PKEY* signer_key = nullptr;   // the caller's
    X509_REQ* p10 = nullptr;          // the caller's, or owned_p10
    X509NamePtr subject;
    std::string challenge_password;   // wiped with the request
    bool has_challenge_password = false;
    EVP_PKEY* p10_key = nullptr;      // the caller's
    ScepAuthzPtr p10_authz;
    std::string key_usage;            // empty: the library's default
    bool has_key_usage = false;
    std::string ext_key_usage;
    bool has_ext_key_usage = false;
    std::string basic_constraints;
    int64_t validity = 0;
    std::unique_ptr<scep_nonce_t> sender_nonce;
    int message_type = -1;
    int operation = 0;
    std::string transaction_id;       // empty: none yet
    ScepAuthzPtr p7_authz;
    int64_t serial = 0;
    std::vector<unsigned char> p7_der;  // the last PKCS#7 message built
    scep_reply_t reply;

    // What the library made for the request itself.
    X509Ptr owned_signer_cert;
    X509ReqPtr owned_p10;
    EvpPkeyPtr owned_key;  // the key pair of a quick enrollment

    scep_request_t() = default;
    scep_request_t(const scep_request_t&) = delete;
    scep_request_t& operator=(const scep_request_t&) = delete;
    ~scep_request_t();
};
using ScepRequestPtr = std::unique_ptr<scep_request_t>;

// The CA's server.
struct scep_peer_t
{
    std::string host;
    int port = 0;
    int transport = 0;  // 0 HTTP, 1 HTTPS (refused by the library's own transport)
    std::string proxy_host;
    int proxy_port = 0;
    std::string proxy_user;      // kept, never sent
    std::string proxy_password;  // kept, never sent; wiped with the peer
    std::string cgi_path;        // empty: "/cgi-bin/pkiclient.exe"
    int timeout = 0;             // seconds; 0: the transport's default
    int caps = 0;
    // Set: no exchange of this peer waits past it, and none starts after it.
    std::chrono::steady_clock::time_point deadline{};

    scep_peer_t() = default;
    scep_peer_t(const scep_peer_t&) = delete;
    scep_peer_t& operator=(const scep_peer_t&) = delete;
    ~scep_peer_t();
};
using ScepPeerPtr = std::unique_ptr<scep_peer_t>;

// One HTTP reply as received, with the parser's findings.
struct http_reply_t
{
    int kind = 0;
    int status = -1;
    std::vector<char> raw;        // the reply as received (not terminated)
    size_t payload_offset = 0;    // start of the body in raw
    size_t payload_len = 0;

    const unsigned char* payload() const
    {
        return reinterpret_cast<const unsigned char*>(raw.data()) + payload_offset;
    }
};
