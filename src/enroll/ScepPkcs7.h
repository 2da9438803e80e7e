// The PKCS#7 messages of the SCEP client library: the signed and enveloped requests
// (PKCSReq, GetCertInitial, GetCert, GetCRL) with their signed attributes, nonces and
// transaction identifier, and the reading of the CA's CertRep. A reply is accepted only
// when it is signed by the bundle's reply-signing certificate, names our transaction and
// echoes our sender nonce exactly; an issued certificate only when the CA issued and
// signed it. One caller at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "enroll/ScepTypes.h"

// Length of the nonces the library makes.
constexpr size_t SCEP_NONCE_LENGTH = 16;

// Upper-case hexadecimal digest; empty for an unknown code or a failure.
std::string scep_fingerprint(const unsigned char* data, size_t len, int code);
std::string key_fingerprint(EVP_PKEY* key, int code);
std::string p10_fingerprint(X509_REQ* p10, int code);
// 40 hexadecimal digits: the SHA-1 of the request's public key, else of random bytes.
std::string scep_transaction_id_create(X509_REQ* p10);

// Appends one single-valued signed attribute (1/0).
int scep_attribute_add(PKCS7_SIGNER_INFO* signer, int nid, int type, const unsigned char* bytes, size_t len);
// The first value of the first attribute of that NID, when it has the given type; its
// length (0 when absent, of another type or empty). A PrintableString comes back as text.
size_t scep_attribute_get(PKCS7_SIGNER_INFO* signer, int nid, int type, std::vector<unsigned char>& out);

// len bytes from src, or random bytes when src is null.
std::unique_ptr<scep_nonce_t> scep_nonce_create(size_t len, const unsigned char* src);
std::string nonce_to_str(const scep_nonce_t& nonce);
// 0 when equal; 1 when the lengths differ; non-zero when the bytes differ.
int compare_nonce(const scep_nonce_t& a, const scep_nonce_t& b);
void print_nonce(const scep_nonce_t& nonce, const char* label);

int pkcs7_wrap(scep_request_t* req);
int pkcs7_wrap_data(const unsigned char* data, size_t len, const scep_nonce_t* sender_nonce,
                    const scep_nonce_t* recipient_nonce, int pki_status, int fail_info, const EVP_MD* digest,
                    X509* signer_cert, EVP_PKEY* signer_key, const std::string* transaction_id,
                    const scep_authz_t* authz, int message_type, std::vector<unsigned char>& out);
std::vector<unsigned char> inner_pkcs7_encrypt(const unsigned char* data, size_t len, X509* recipient,
                                               const EVP_CIPHER* cipher);
// 3 when the message is signed by the bundle's reply-signing certificate (and by nothing
// the message carries itself), or is a certificate-only message without content.
int pkcs7_check_signature(PKCS7* p7, const scep_cert_bundle_t* bundle);
std::vector<unsigned char> pkcs7_get_content(PKCS7* p7);
int pkcs7_unwrap_and_verify(const unsigned char* der, size_t len, scep_reply_t* reply, scep_request_t* req);

// 3, or 0: builds what is missing and wraps the request as PKCSReq (19) or GetCertInitial (20).
int scep_request_p7_wrap(scep_request_t* req, int type);
// The issued certificate of a SUCCESS reply (a reference of its own), or null.
X509Ptr scep_enrollment_analyze_response(scep_request_t* req);
std::string scep_request_keyhash_md5_get(const scep_request_t* req);
std::string scep_p10_fingerprint(const scep_request_t* req);
