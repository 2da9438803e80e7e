// A CA made in process by the SCEP library's own certificate functions, and the CA's side
// of an enrollment: it reads nothing from the request but what a CA needs (the PKCS#10, the
// transaction id and sender nonce), issues a certificate and answers with a CertRep that
// the tests may distort (signer, nonce, transaction id, issuer, status). Keys are made once
// per test program. One thread.
#pragma once

#include "ScepCaSide.h"
#include "enroll/ScepBundle.h"
#include "enroll/ScepCerts.h"
#include "enroll/ScepCommon.h"
#include "enroll/ScepPkcs7.h"
#include "enroll/ScepRequest.h"

#include <gtest/gtest.h>

#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

namespace sceptest {

struct Authority
{
    EvpPkeyPtr key;
    X509Ptr cert;
};

inline EvpPkeyPtr SharedKey(int which)
{
    static std::vector<EvpPkeyPtr> keys;
    while (static_cast<int>(keys.size()) <= which) keys.push_back(rsa_keypair_new(2048));
    EVP_PKEY* key = keys[static_cast<size_t>(which)].get();
    EVP_PKEY_up_ref(key);
    return EvpPkeyPtr(key);
}

// A self-signed CA certificate with the given common name and key (0: the CA's usual key).
inline Authority MakeAuthority(const std::string& cn, int keyIndex = 0)
{
    EXPECT_EQ(scep_init(), SCEP_RESULT_SUCCESS);
    Authority ca;
    ca.key = SharedKey(keyIndex);
    ca.cert = SelfSignedCa(ca.key.get(), "/O=Test/CN=" + cn, 86400);
    EXPECT_TRUE(ca.cert);
    return ca;
}

// A certificate for key issued (and signed) by ca.
inline X509Ptr Issue(const Authority& ca, EVP_PKEY* key, const X509_NAME* subject, long serial = 7)
{
    X509Ptr cert = IssueBy(ca.cert.get(), ca.key.get(), key, subject, serial);
    EXPECT_TRUE(cert);
    return cert;
}

// A PKCSReq for key with the given subject and challenge password "pw", signed under a
// self-signed certificate and wrapped for the bundle's CA; null (with a test failure) when a
// step fails.
inline ScepRequestPtr WrappedPkcsReq(const scep_cert_bundle_t* bundle, EVP_PKEY* key, const char* subject,
                                     int encAlg = SCEP_ENC_DES3)
{
    ScepRequestPtr req = scep_request_new(SCEP_HASH_SHA256, encAlg, bundle);
    const bool wrapped = req && scep_request_p10_subject_name_set(req.get(), subject) == SCEP_RESULT_SUCCESS &&
                         scep_request_p10_challenge_password_set(req.get(), "pw") == SCEP_RESULT_SUCCESS &&
                         scep_request_p10_keypair_set(req.get(), key) == SCEP_RESULT_SUCCESS &&
                         scep_request_p7_siginfo_set(req.get(), key, nullptr) == SCEP_RESULT_SUCCESS &&
                         scep_request_p7_wrap(req.get(), SCEP_MSG_PKCSREQ) == SCEP_RESULT_SUCCESS;
    EXPECT_TRUE(wrapped) << subject;
    return wrapped ? std::move(req) : nullptr;
}

// How the CA's reply is made; each field distorts one thing.
struct Reply
{
    int pkiStatus = SCEP_PKISTATUS_SUCCESS;
    int failInfo = 0;
    const Authority* signer = nullptr;  // null: the CA itself
    const Authority* issuer = nullptr;  // null: the CA itself
    bool flipNonceByte = false;
    bool truncateTransactionId = false;
    bool includeSignerCert = true;
    const EVP_CIPHER* cipher = nullptr;  // of the envelope; null: DES-EDE3-CBC
};

// The CertRep answering a wrapped request.
inline std::vector<unsigned char> Answer(const Authority& ca, const scep_request_t& req, const Reply& how = {})
{
    const Authority& signer = how.signer != nullptr ? *how.signer : ca;
    const Authority& issuer = how.issuer != nullptr ? *how.issuer : ca;
    std::vector<unsigned char> envelope;
    if (how.pkiStatus == SCEP_PKISTATUS_SUCCESS) {
        X509Ptr issued = Issue(issuer, X509_REQ_get0_pubkey(req.p10), X509_REQ_get_subject_name(req.p10));
        const std::vector<unsigned char> degenerate = CertsOnly({issued.get()});
        envelope = inner_pkcs7_encrypt(degenerate.data(), degenerate.size(), req.signer_cert,
                                       how.cipher != nullptr ? how.cipher : EVP_des_ede3_cbc());
    } else {
        envelope = {0x30, 0x00};  // a FAILURE or PENDING reply carries no certificate
    }
    scep_nonce_t recipient = *req.sender_nonce;
    if (how.flipNonceByte) recipient.data[0] ^= 0x01;
    std::unique_ptr<scep_nonce_t> sender = scep_nonce_create(16, nullptr);
    std::string transactionId = req.transaction_id;
    if (how.truncateTransactionId) transactionId.pop_back();
    std::vector<unsigned char> out;
    EXPECT_EQ(pkcs7_wrap_data(envelope.data(), envelope.size(), sender.get(), &recipient, how.pkiStatus, how.failInfo,
                              EVP_sha256(), signer.cert.get(), signer.key.get(), &transactionId, nullptr,
                              SCEP_MSG_CERTREP, out),
              SCEP_RESULT_SUCCESS);
    return out;
}

}  // namespace sceptest
