// Certificate bundles and certificate utilities of the SCEP client library: the roles of
// the CA's certificates (CA, encryption, reply signature), how a list of certificates is
// sorted into them, issuer checks, fingerprints, PEM conversion, stack helpers and searches
// in certificate lists and PKCS#7 messages. Results point into the list or message searched
// unless they are owning types. No locks; one caller at a time.
#pragma once

#include <string>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "enroll/ScepTypes.h"

// A bundle holding copies of the given certificates; null when they do not form a valid
// set. check_policy non-zero accepts a CA certificate that is no CA (a SCEP proxy).
ScepBundlePtr scep_cert_bundle_new(X509* ca, X509* enc, X509* sig);
ScepBundlePtr scep_cert_bundle_new_with_check_policy(X509* ca, X509* enc, X509* sig, int check_policy);
int scep_cert_bundle_count(const scep_cert_bundle_t* bundle);
STACK_OF(X509)* scep_cert_bundle_sk(const scep_cert_bundle_t* bundle);
X509* scep_cacert_get(const scep_cert_bundle_t* bundle);
X509* scep_enccert_get(const scep_cert_bundle_t* bundle);
X509* scep_sigcert_get(const scep_cert_bundle_t* bundle);
// Sorts a list (which stays the caller's) into a bundle; verify checks the RA
// certificates' issuers and the CA's chain.
ScepBundlePtr scep_stack_to_bundle(STACK_OF(X509)* certs, int verify);
X509StackPtr scep_bundle_to_stack(ScepBundlePtr bundle);
std::string scep_bundle_to_pem(const scep_cert_bundle_t* bundle);
ScepBundlePtr scep_pem_to_bundle(const std::string& text, int verify);
X509StorePtr bundle_to_store(const scep_cert_bundle_t* bundle);

// 3 when issuer issued cert and cert's signature verifies under the issuer's key.
int scep_verify_cert(X509* issuer, X509* cert);
// Upper-case hexadecimal digest of the certificate; empty on failure.
std::string scep_cert_fingerprint(X509* cert, int code);
// A fingerprint as configured, made comparable: colons and blanks removed, upper case.
std::string scep_fingerprint_normalize(const std::string& text);
// 3 when the normalised expected text equals the whole fingerprint of the certificate.
int scep_cert_verify_fingerprint(X509* cert, const std::string& expected, int code);

X509_EXTENSION* scep_find_extension(const STACK_OF(X509_EXTENSION)* extensions, int nid);
std::string scep_x509_ext_to_str(X509_EXTENSION* ext);
X509* sk_X509_dup_push(STACK_OF(X509)* list, X509* cert);
int x509_stack_union(STACK_OF(X509)* src, STACK_OF(X509)* dst);
int x509_stack_merge(X509StackPtr src, STACK_OF(X509)* dst);
int scep_cert_info_bio(BIO* bio, X509* cert, int code);
void scep_log_cert_info(X509* cert, int code);
X509StackPtr pem_to_stack(const std::string& text);
std::string stack_to_pem(const STACK_OF(X509)* list);
int scep_name_is_ra(const X509_NAME* name);

X509* find_cert_by_key(const STACK_OF(X509)* list, EVP_PKEY* key);
X509* find_cert_by_subject(STACK_OF(X509)* list, const X509_NAME* name);
X509* find_cert_by_serial(const STACK_OF(X509)* list, const ASN1_INTEGER* serial);
X509* find_cert_by_cert(const STACK_OF(X509)* list, X509* cert);
// Takes cert over: appended, or freed when an equal one is present.
int sk_X509_push_uniq(STACK_OF(X509)* list, X509Ptr cert);
STACK_OF(X509)* find_certs_p7(PKCS7* p7);
X509* find_p7_cert_by_key(PKCS7* p7, EVP_PKEY* key);
X509* find_p7_cert_by_serial(PKCS7* p7, const ASN1_INTEGER* serial);
X509* find_p7_cert_by_subject(PKCS7* p7, const X509_NAME* name);
X509_CRL* find_crl_p7(PKCS7* p7);
