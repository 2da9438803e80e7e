// The SCEP request record. See ScepRequest.h.
#include "enroll/ScepRequest.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include "enroll/ScepBundle.h"
#include "enroll/ScepCerts.h"
#include "enroll/ScepCommon.h"

// Keeps the settings, keys and last message of one SCEP transaction, which starts in
// scep_request_new and is then filled by setters in no fixed order. Keys, signer certificate,
// PKCS#10 request and bundle are kept as plain pointers that the caller must keep alive, while
// names and authorisation blobs are moved in and owned by the record. Texts are cut at their first
// NUL. The getters answer null for a null request, and a refused setter mostly leaves the record
// as it was.
scep_request_t::~scep_request_t()
{
    // The password is overwritten before the string gives its memory back; OPENSSL_cleanse is used
    // because a plain memset on dying memory may be optimised away.
    if (!challenge_password.empty()) OPENSSL_cleanse(challenge_password.data(), challenge_password.size());
}

ScepRequestPtr scep_request_new(int hash_alg, int enc_alg, const scep_cert_bundle_t* bundle)
{
    // The encryption certificate is demanded up front, so a request that could not be encrypted
    // for the CA is never created. The bundle is borrowed and must outlive the request.
    if (bundle == nullptr || scep_enccert_get(bundle) == nullptr || hash_alg == 0 || enc_alg == 0) return nullptr;
    auto req = std::make_unique<scep_request_t>();
    req->bundle = bundle;
    req->hash_alg = hash_alg;
    req->enc_alg = enc_alg;
    req->operation = SCEP_OPERATION_ENROLL;
    return req;
}

int scep_request_fp_alg_set(scep_request_t* req, int alg)
{
    if (req == nullptr) return SCEP_RESULT_ERROR;
    req->fp_alg = alg;
    return SCEP_RESULT_SUCCESS;
}

int scep_request_p7_siginfo_set(scep_request_t* req, EVP_PKEY* key, X509* cert)
{
    if (req == nullptr || key == nullptr) return SCEP_RESULT_ERROR;
    // Compares the certificate's public key with the key. Without a certificate there is nothing
    // to compare, and signer_cert becomes null below.
    if (cert != nullptr && X509_check_private_key(cert, key) != 1) {
        scep_log(SCEP_LOG_ERROR, "Cert does not match key");
        return SCEP_RESULT_ERROR;
    }
    req->signer_key = key;
    req->signer_cert = cert;
    // signer_cert no longer points at a certificate the request owns, so that one can go; the one
    // just passed in stays the caller's.
    req->owned_signer_cert.reset();
    return SCEP_RESULT_SUCCESS;
}

EVP_PKEY* scep_request_p7_sigkeypair_get(const scep_request_t* req)
{
    return req != nullptr ? req->signer_key : nullptr;
}

X509* scep_request_p7_sigcert_get(const scep_request_t* req)
{
    return req != nullptr ? req->signer_cert : nullptr;
}

int scep_request_p7_transid_set(scep_request_t* req, const std::string& id)
{
    if (req == nullptr || id.empty()) return SCEP_RESULT_ERROR;
    // A text ends at its first NUL, so the identifier is always terminated.
    req->transaction_id.assign(id.c_str());
    // Tested again after the cut: an identifier that starts with a NUL passes the first test but
    // ends up empty here.
    return req->transaction_id.empty() ? SCEP_RESULT_ERROR : SCEP_RESULT_SUCCESS;
}

int scep_request_p10_request_set(scep_request_t* req, X509_REQ* p10)
{
    if (req == nullptr) return SCEP_RESULT_ERROR;
    req->p10 = p10;
    req->owned_p10.reset();
    return SCEP_RESULT_SUCCESS;
}

X509_REQ* scep_request_p10_request_get(const scep_request_t* req)
{
    return req != nullptr ? req->p10 : nullptr;
}

int scep_request_p10_subject_x509_name_set(scep_request_t* req, X509NamePtr name)
{
    if (req == nullptr || !name) return SCEP_RESULT_ERROR;
    req->subject = std::move(name);
    return SCEP_RESULT_SUCCESS;
}

int scep_request_p10_subject_name_set(scep_request_t* req, const std::string& text)
{
    // A text that yields no name arrives as null and is refused, so an earlier subject stays in
    // place.
    return scep_request_p10_subject_x509_name_set(req, scep_x509_name_create(text));
}

int scep_request_p10_common_name_set(scep_request_t* req, const std::string& cn)
{
    return scep_request_p10_subject_x509_name_set(req, scep_x509_cn_name_create(cn));
}

int scep_request_p10_challenge_password_set(scep_request_t* req, const std::string& password)
{
    if (req == nullptr) return SCEP_RESULT_ERROR;
    if (!req->challenge_password.empty())
        OPENSSL_cleanse(req->challenge_password.data(), req->challenge_password.size());
    req->challenge_password.assign(password.c_str());
    // The flag tells a password set to empty text from one that was never set; the usage setters
    // do the same.
    req->has_challenge_password = true;
    return SCEP_RESULT_SUCCESS;
}

int scep_request_p10_basic_constraints_set(scep_request_t* req, const std::string& text)
{
    if (req == nullptr) return SCEP_RESULT_ERROR;
    req->basic_constraints.assign(text.c_str());
    return SCEP_RESULT_SUCCESS;
}

int scep_request_p10_validity_set(scep_request_t* req, int64_t value)
{
    if (req == nullptr) return SCEP_RESULT_ERROR;
    req->validity = value;
    return SCEP_RESULT_SUCCESS;
}

int scep_request_p10_usage_set(scep_request_t* req, const std::string& text)
{
    if (req == nullptr) return SCEP_RESULT_ERROR;
    req->key_usage.assign(text.c_str());
    req->has_key_usage = true;
    return SCEP_RESULT_SUCCESS;
}

int scep_request_p10_xusage_set(scep_request_t* req, const std::string& text)
{
    if (req == nullptr) return SCEP_RESULT_ERROR;
    req->ext_key_usage.assign(text.c_str());
    req->has_ext_key_usage = true;
    return SCEP_RESULT_SUCCESS;
}

int scep_request_p10_keypair_set(scep_request_t* req, EVP_PKEY* key)
{
    if (req == nullptr) return SCEP_RESULT_ERROR;
    req->p10_key = key;
    return SCEP_RESULT_SUCCESS;
}

EVP_PKEY* scep_request_p10_keypair_get(const scep_request_t* req)
{
    return req != nullptr ? req->p10_key : nullptr;
}

int scep_request_p7_get(const scep_request_t* req, std::vector<unsigned char>& out)
{
    out.clear();
    if (req == nullptr || req->p7_der.empty()) return SCEP_RESULT_ERROR;
    out = req->p7_der;
    return SCEP_RESULT_SUCCESS;
}

int scep_request_p10_authz_set(scep_request_t* req, ScepAuthzPtr authz)
{
    // Each slot is filled once; a second blob is refused rather than replacing the first.
    if (req == nullptr || !authz || req->p10_authz) return SCEP_RESULT_ERROR;
    req->p10_authz = std::move(authz);
    return SCEP_RESULT_SUCCESS;
}

int scep_request_p7_authz_set(scep_request_t* req, ScepAuthzPtr authz)
{
    if (req == nullptr || !authz || req->p7_authz) return SCEP_RESULT_ERROR;
    req->p7_authz = std::move(authz);
    return SCEP_RESULT_SUCCESS;
}

const char* scep_failinfo_get(const scep_request_t* req)
{
    return req != nullptr ? scep_failinfo_str(req->reply.fail_info) : nullptr;
}
