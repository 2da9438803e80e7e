// The fixed parties of the CertRep fuzz target: a CA and a requester whose keys are test
// keys made for fuzzing only (they protect nothing), a request with a fixed transaction id
// and sender nonce, and the CA's answers that the seed corpus holds. The certificates are
// made from the keys when the target starts; only their names, serial numbers and keys
// matter to a reply, so replies made once keep verifying.
#pragma once

#include "enroll/ScepBundle.h"
#include "enroll/ScepCerts.h"
#include "enroll/ScepCommon.h"
#include "enroll/ScepPkcs7.h"
#include "enroll/ScepRequest.h"

#include <openssl/pem.h>

#include <cstring>
#include <string>

namespace scepfuzz {

// EC P-256: the CA's key.
inline const char* const kCaKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgAn5CDbBiJ//72D1X\n"
    "vEZlz3P3h00fZX/xQkAh2/NQsruhRANCAATKQ9VurTShGMksvp9T+xCYbsX8yTIO\n"
    "r+neCaVLd9PekWQO8nHIXj1xbbYHou56bHxm0BZnArGD4R0Xg6rCjtkK\n"
    "-----END PRIVATE KEY-----\n";
// RSA: the requester's key (small, to keep the target fast).
inline const char* const kRequesterKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIICeQIBADANBgkqhkiG9w0BAQEFAASCAmMwggJfAgEAAoGBAN2gfIxwyjWWB4S7\n"
    "rk2rz4I47G+QeGOotkuxUfFoMKgEapWuYuvLZHnlDAHRvmcHS60pedpVGVhiwBY4\n"
    "P3lSSoaQL+dm6VVpNd+S1ABGRwnFW4jhhIFGxZntBgLnEpOb1aybjJoIsmbGoUr8\n"
    "4TQUc8DPeXxKzISq1KBSMDzxU0/NAgMBAAECgYEAzfyLxjxOtN9svYFyz94QUAh4\n"
    "OHkebAIy7McyUh10m7T/G3+pkV7JVEH+lvJK9ZdiTt9t0e+mTu/5eK1u0WQavps5\n"
    "w/pDDodkmCOwTSDDAq1zLM8roS055D29CBvEq8NAt2DoRE8tmfj8thalUf8/qAVU\n"
    "p//et8XFcVTvCTnwgAECQQD9zjrxGQz3hz0+zH7yfIWDsDh6sDxZBvCy4QQ5hnyB\n"
    "o3MNPydUM+pmiLe3uTBPhVbB/fzectjlGXwHns+zgsnNAkEA34sITKFgaA2V2mpr\n"
    "IdPqmc1dKxSe7pKK3iYL0iRM3VrLvRsxyGPz+cn4ZE9RA5ilnEGtvFfSwV8wSNFz\n"
    "hlSeAQJBAJmzMm6fRQMBm01UeexPDGvbY9iosWMYmNs6+Vv83ZmEakAzZpXPervt\n"
    "P5S7SU5e6VNBhMkRs9fJvxq+Sfnj0mECQQCHOFe12uwxJP6flz3kwYaosHQKKjgV\n"
    "QimkRUljPTgNse2KH5gWine7gnOxYdU0orKS+Zu5UTqYZBcWBTSnbioBAkEA1CnX\n"
    "37kExqaxcJRk9d57cFn+gNqFGbPXOkgA/rKlOfUlIwdRrP03wQtfxpG5Ebb2lqa4\n"
    "HFd4Z6+PlLdaNi97VA==\n"
    "-----END PRIVATE KEY-----\n";
inline const char* const kTransactionId = "5CEPF022C0FFEE5CEPF022C0FFEE5CEPF022C0FF";
inline const unsigned char kSenderNonce[16] = {0x5C, 0xE9, 0xF0, 0x22, 0x01, 0x02, 0x03, 0x04,
                                               0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};

inline EvpPkeyPtr ReadKey(const char* pem)
{
    BioPtr bio(BIO_new_mem_buf(pem, static_cast<int>(std::strlen(pem))));
    return EvpPkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

inline X509Ptr SelfSigned(EVP_PKEY* key, const char* subject, long serial, const char* basicConstraints)
{
    ConfPtr conf = create_ext_nconf("ext", "keyCertSign,digitalSignature,keyEncipherment", nullptr, basicConstraints,
                                    nullptr, nullptr);
    Asn1StringPtr number = scep_x509_int_create(serial);
    X509NamePtr name = scep_x509_name_create(subject);
    return scep_x509_selfsigned_create(number.get(), name.get(), key, 86400L * 3650, SCEP_HASH_SHA256, conf.get(), "ext");
}

// Everything a reply is read against.
struct Parties
{
    EvpPkeyPtr caKey;
    X509Ptr caCert;
    ScepBundlePtr bundle;
    EvpPkeyPtr requesterKey;
    X509Ptr requesterCert;
    X509ReqPtr p10;
    bool ok = false;

    Parties()
    {
        if (scep_init() != SCEP_RESULT_SUCCESS) return;
        caKey = ReadKey(kCaKeyPem);
        requesterKey = ReadKey(kRequesterKeyPem);
        if (!caKey || !requesterKey) return;
        caCert = SelfSigned(caKey.get(), "/O=Fuzz/CN=Fuzz CA", 1, "CA:TRUE");
        requesterCert = SelfSigned(requesterKey.get(), "/CN=fuzz requester", 2, "CA:FALSE");
        if (!caCert || !requesterCert) return;
        bundle = scep_cert_bundle_new(caCert.get(), nullptr, nullptr);
        X509NamePtr subject = scep_x509_name_create("/CN=fuzz requester");
        p10 = p10_enrollment_request_new(requesterKey.get(), SCEP_HASH_SHA256, subject.get(), "pw", nullptr, nullptr,
                                         nullptr, nullptr, 0, 0, nullptr);
        ok = bundle && p10;
    }

    // A request in the state it is in when its reply arrives.
    ScepRequestPtr Request() const
    {
        ScepRequestPtr req = scep_request_new(SCEP_HASH_SHA256, SCEP_ENC_DES3, bundle.get());
        if (!req) return nullptr;
        req->signer_key = requesterKey.get();
        req->signer_cert = requesterCert.get();
        req->p10 = p10.get();
        req->p10_key = requesterKey.get();
        req->message_type = SCEP_MSG_PKCSREQ;
        req->transaction_id = kTransactionId;
        req->sender_nonce = scep_nonce_create(sizeof kSenderNonce, kSenderNonce);
        return req;
    }
};

}  // namespace scepfuzz
