// Key pairs, names, certificate requests and certificates of the SCEP client library: RSA
// key pairs, subject names written as "/type=value/..." texts, the PKCS#10 request with its
// challenge password and requested extensions, X.509 certificates (the self-signed
// certificate that signs an enrollment), and the authorization blob. Subject values are
// UTF-8. No locks; one caller at a time.
#pragma once

#include <cstdint>
#include <string>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "enroll/ScepTypes.h"

// The weakest RSA key the library makes.
constexpr int SCEP_MIN_RSA_BITS = 2048;

extern const char* const default_p10_usage;
extern const char* const default_p10_xusage;

// A new RSA key pair (exponent 65537); 0 bits means 2048. Sizes below 2048 are refused.
EvpPkeyPtr rsa_keypair_new(int bits);
X509NamePtr scep_x509_name_create(const std::string& text);
X509NamePtr scep_x509_cn_name_create(const std::string& cn);
Asn1StringPtr scep_x509_int_create(int64_t value);
X509ExtensionPtr scep_ext_create(const unsigned char* bytes, int len, int nid, int critical);
int add_ext_octet(STACK_OF(X509_EXTENSION)* extensions, int nid, const unsigned char* bytes, int len);
int add_ext_str(STACK_OF(X509_EXTENSION)* extensions, int nid, const char* text);

// Optional texts are null when absent. key, subject and challenge_password are required.
X509ReqPtr p10_enrollment_request_new(EVP_PKEY* key, int hash_alg, const X509_NAME* subject,
                                      const char* challenge_password, const scep_authz_t* authz,
                                      const char* key_usage, const char* ext_key_usage,
                                      const char* basic_constraints, int64_t validity, int add_subject_key_id,
                                      const char* subject_alt_name);
ConfPtr create_ext_nconf(const char* section, const char* key_usage, const char* ext_key_usage,
                         const char* basic_constraints, const char* crl_distribution_points,
                         const char* subject_alt_name);
X509Ptr scep_x509_create(const ASN1_INTEGER* serial, const X509_NAME* subject, EVP_PKEY* key, long seconds,
                         const scep_authz_t* authz, CONF* conf, const char* section);
int scep_x509_sign_cert(X509* cert, X509* issuer_cert, EVP_PKEY* issuer_key, int hash_alg);
X509Ptr scep_x509_selfsigned_create(const ASN1_INTEGER* serial, const X509_NAME* subject, EVP_PKEY* key,
                                    long seconds, int hash_alg, CONF* conf, const char* section);

ScepAuthzPtr scep_authz_create(const unsigned char* data, int len, int critical);
const unsigned char* scep_authz_data_get(const scep_authz_t* authz);
int scep_authz_length_get(const scep_authz_t* authz);
int add_authz_attr(PKCS7_SIGNER_INFO* signer, const scep_authz_t* authz);
int add_auth_ext(STACK_OF(X509_EXTENSION)* extensions, const scep_authz_t* authz);
int add_auth_cert_ext(X509* cert, const scep_authz_t* authz);
ScepAuthzPtr scep_X509_get_authz(X509* cert);
ScepAuthzPtr scep_X509_REQ_get_authz(X509_REQ* p10);
