// The SCEP request record: one transaction (PKCSReq and GetCertInitial, GetCert, GetCRL)
// from its creation to the CA's reply, with its settings, keys and the last message built.
// Setters answer 3 (success) or 0. One caller at a time.
#pragma once

#include <string>
#include <vector>

#include "enroll/ScepTypes.h"

// Null when the bundle is missing, has no encryption certificate or an algorithm is 0.
ScepRequestPtr scep_request_new(int hash_alg, int enc_alg, const scep_cert_bundle_t* bundle);

int scep_request_fp_alg_set(scep_request_t* req, int alg);
// The key is required; a certificate, when given, must match it.
int scep_request_p7_siginfo_set(scep_request_t* req, EVP_PKEY* key, X509* cert);
EVP_PKEY* scep_request_p7_sigkeypair_get(const scep_request_t* req);
X509* scep_request_p7_sigcert_get(const scep_request_t* req);
// The transaction identifier (a text; it is kept terminated).
int scep_request_p7_transid_set(scep_request_t* req, const std::string& id);
int scep_request_p10_request_set(scep_request_t* req, X509_REQ* p10);
X509_REQ* scep_request_p10_request_get(const scep_request_t* req);
int scep_request_p10_subject_x509_name_set(scep_request_t* req, X509NamePtr name);
int scep_request_p10_subject_name_set(scep_request_t* req, const std::string& text);
int scep_request_p10_common_name_set(scep_request_t* req, const std::string& cn);
int scep_request_p10_challenge_password_set(scep_request_t* req, const std::string& password);
int scep_request_p10_basic_constraints_set(scep_request_t* req, const std::string& text);
int scep_request_p10_validity_set(scep_request_t* req, int64_t value);
int scep_request_p10_usage_set(scep_request_t* req, const std::string& text);
int scep_request_p10_xusage_set(scep_request_t* req, const std::string& text);
int scep_request_p10_keypair_set(scep_request_t* req, EVP_PKEY* key);
EVP_PKEY* scep_request_p10_keypair_get(const scep_request_t* req);
// A copy of the last message built; 0 with an empty buffer when there is none.
int scep_request_p7_get(const scep_request_t* req, std::vector<unsigned char>& out);
// 0 when the slot already holds a blob.
int scep_request_p10_authz_set(scep_request_t* req, ScepAuthzPtr authz);
int scep_request_p7_authz_set(scep_request_t* req, ScepAuthzPtr authz);
// The failInfo text of the reply.
const char* scep_failinfo_get(const scep_request_t* req);
