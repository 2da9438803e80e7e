// The SCEP operations of the client library, each as a message builder (request text), a
// reply analyser and an exchange over the library's own transport: GetCACaps (capabilities),
// GetCACert, GetNextCACert, a plain GetCRL, the PKIOperation exchanges GetCert and GetCRL,
// the enrollment with polling while the CA answers PENDING, and quick enrollment helpers.
// Every exchange blocks its caller; no locks; one caller per record.
#pragma once

#include <string>

#include "enroll/ScepTypes.h"

std::string scep_GetCaps_create_msg(const scep_peer_t* peer, const char* ident);
std::string scep_GetCaCert_create_msg(const scep_peer_t* peer, const char* ident);
std::string scep_GetNextCaCert_create_msg(const scep_peer_t* peer, const char* ident);
std::string scep_GetCRL_light_create_msg(const scep_peer_t* peer, const char* ident);

// Capability bits of a GetCACaps reply; 1 when nothing was recognised.
int scep_GetCaps_analyze_response(http_reply_t* reply);
int scep_GetCaps_parse_caps_str(const std::string& text);
// One keyword per set bit, each followed by a line feed; empty for 0.
std::string scep_capsstr_new(int bits);
ScepBundlePtr scep_GetCaCert_analyze_response(http_reply_t* reply);
ScepBundlePtr scep_GetCaCert_analyze_response_with_check_policy(http_reply_t* reply, int check_policy);
ScepBundlePtr scep_GetNextCaCert_analyze_response(const scep_cert_bundle_t* bundle, http_reply_t* reply);
X509CrlPtr scep_GetCRL_light_analyze_response(http_reply_t* reply);
X509Ptr scep_GetCert_analyze_response(scep_request_t* req);

int scep_exchange_GetCaps(scep_peer_t* peer, const char* ident);
ScepBundlePtr scep_exchange_GetCaCert(const scep_peer_t* peer, const char* ident);
ScepBundlePtr scep_exchange_GetNextCaCert(const scep_cert_bundle_t* bundle, scep_peer_t* peer, const char* ident);
X509CrlPtr scep_exchange_GetCRL_light(const scep_peer_t* peer, const char* ident);
ScepRequestPtr scep_GetCRL_create_request(int hash_alg, int enc_alg, const scep_cert_bundle_t* bundle,
                                          X509* signer_cert, EVP_PKEY* signer_key);
X509CrlPtr scep_exchange_GetCRL(const scep_peer_t* peer, int hash_alg, int enc_alg, const scep_cert_bundle_t* bundle,
                                X509* signer_cert, EVP_PKEY* signer_key);
X509Ptr scep_exchange_GetCert(const scep_peer_t* peer, int hash_alg, int enc_alg, const scep_cert_bundle_t* bundle,
                              X509* signer_cert, EVP_PKEY* signer_key, int64_t serial);
// A result code: 3 issued, 2 FAILURE, 1 still PENDING, 7 no connection, 0 other failures.
// At most max_attempts requests are sent, whether the CA answered PENDING or stayed silent.
// The delay between polls is in seconds; timeout_seconds 0 is the transport's default.
// cancel_fd (-1: none) becoming readable ends every wait (name look-up, connect, answer,
// delay) and the call at once with 0.
int scep_request_send_and_poll(scep_request_t* req, const scep_peer_t* peer, int delay_seconds, int max_attempts,
                               int timeout_seconds, int cancel_fd = -1);

// A request with a new key pair, wrapped as PKCSReq. The challenge password is the
// caller's: the library has none of its own.
ScepRequestPtr scep_enroll_quick(const std::string& subject_text, int key_bits, int hash_alg, int enc_alg,
                                 const scep_cert_bundle_t* bundle, const std::string& challenge_password);
ScepRequestPtr scep_re_enroll_quick(X509* cert, EVP_PKEY* key, int hash_alg, int enc_alg,
                                    const scep_cert_bundle_t* bundle, const std::string& challenge_password);
