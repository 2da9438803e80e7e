// The CA's side of an SCEP exchange, without a test framework (the fuzz targets use it too):
// reading a PKIOperation as a CA reads it (the signed attributes, the envelope opened with the
// CA's key), issuing a certificate for a requested key, and the certificate-only signed-data
// a SUCCESS CertRep carries. Failures give null or false.
#pragma once

#include "enroll/ScepCerts.h"
#include "enroll/ScepCommon.h"
#include "enroll/ScepPkcs7.h"
#include "enroll/ScepTypes.h"

#include <openssl/pkcs7.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sceptest {

// A self-signed CA certificate (CA:TRUE, fit to sign certificates and CRLs) for key.
inline X509Ptr SelfSignedCa(EVP_PKEY* key, const std::string& subject, long seconds)
{
    ConfPtr conf = create_ext_nconf("ca", "keyCertSign,cRLSign,digitalSignature,keyEncipherment", nullptr, "CA:TRUE",
                                    nullptr, nullptr);
    Asn1StringPtr serial = scep_x509_int_create(1);
    X509NamePtr name = scep_x509_name_create(subject);
    if (!key || !conf || !name) return nullptr;
    return scep_x509_selfsigned_create(serial.get(), name.get(), key, seconds, SCEP_HASH_SHA256, conf.get(), "ca");
}

// A certificate for key, signed by the CA, valid for the given seconds from now, with the
// extensions of conf's section when conf is given.
inline X509Ptr IssueBy(X509* caCert, EVP_PKEY* caKey, EVP_PKEY* key, const X509_NAME* subject, long serial,
                       long seconds = 86400, CONF* conf = nullptr, const char* section = nullptr)
{
    Asn1StringPtr number = scep_x509_int_create(serial);
    X509Ptr cert = scep_x509_create(number.get(), subject, key, seconds, nullptr, conf, section);
    if (!cert || scep_x509_sign_cert(cert.get(), caCert, caKey, SCEP_HASH_SHA256) != SCEP_RESULT_SUCCESS) return nullptr;
    return cert;
}

inline std::vector<unsigned char> Der(PKCS7* p7)
{
    const int length = i2d_PKCS7(p7, nullptr);
    std::vector<unsigned char> out(static_cast<size_t>(length > 0 ? length : 0));
    unsigned char* p = out.data();
    i2d_PKCS7(p7, &p);
    return out;
}

// A certificate-only signed-data holding the certificates.
inline std::vector<unsigned char> CertsOnly(const std::vector<X509*>& certs)
{
    Pkcs7Ptr p7(PKCS7_new());
    PKCS7_set_type(p7.get(), NID_pkcs7_signed);
    PKCS7_content_new(p7.get(), NID_pkcs7_data);
    for (X509* cert : certs) PKCS7_add_certificate(p7.get(), cert);
    return Der(p7.get());
}

// The value of name=... in the query of a request target (still percent-encoded).
inline std::string QueryValue(const std::string& target, const std::string& name)
{
    const size_t query = target.find('?');
    if (query == std::string::npos) return {};
    size_t at = query + 1;
    while (at < target.size()) {
        const size_t end = std::min(target.find('&', at), target.size());
        const std::string pair = target.substr(at, end - at);
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

inline std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

inline std::vector<unsigned char> Base64Decode(const std::string& text)
{
    BioPtr mem(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    BioPtr b64(BIO_new(BIO_f_base64()));
    BIO_push(b64.get(), mem.get());
    std::vector<unsigned char> out(text.size());
    const int n = BIO_read(b64.get(), out.data(), static_cast<int>(out.size()));
    BIO_pop(b64.get());  // each owner frees its own
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// A PKIOperation as the CA read it.
struct PkiMessage
{
    Pkcs7Ptr signedData;
    int messageType = -1;
    std::string transactionId;
    scep_nonce_t senderNonce;
    X509* requester = nullptr;           // the certificate that signed (held by signedData)
    std::vector<unsigned char> payload;  // the decrypted content of the envelope
    int contentCipherNid = 0;
};

// Reads a PKIOperation's DER: its signature (the requester's own certificate signs and is
// carried along), its signed attributes, and the envelope opened with the CA's key.
inline bool ReadPkiMessage(const std::vector<unsigned char>& der, X509* caCert, EVP_PKEY* caKey, PkiMessage& out)
{
    const unsigned char* p = der.data();
    out.signedData.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    BioPtr content(BIO_new(BIO_s_mem()));
    if (!out.signedData || !PKCS7_type_is_signed(out.signedData.get()) ||
        PKCS7_verify(out.signedData.get(), nullptr, nullptr, nullptr, content.get(), PKCS7_NOVERIFY) != 1)
        return false;
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(out.signedData.get()), 0);
    std::vector<unsigned char> value;
    scep_attribute_get(signer, scep_oid_nid(SCEP_OID_MESSAGE_TYPE), V_ASN1_PRINTABLESTRING, value);
    out.messageType = std::atoi(std::string(value.begin(), value.end()).c_str());
    scep_attribute_get(signer, scep_oid_nid(SCEP_OID_TRANS_ID), V_ASN1_PRINTABLESTRING, value);
    out.transactionId.assign(value.begin(), value.end());
    scep_attribute_get(signer, scep_oid_nid(SCEP_OID_SENDER_NONCE), V_ASN1_OCTET_STRING, value);
    out.senderNonce = scep_nonce_t{value};
    out.requester = sk_X509_value(out.signedData->d.sign->cert, 0);

    char* envelopeBytes = nullptr;
    const long envelopeLength = BIO_get_mem_data(content.get(), &envelopeBytes);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(envelopeBytes);
    Pkcs7Ptr envelope(d2i_PKCS7(nullptr, &q, envelopeLength));
    BioPtr plain(BIO_new(BIO_s_mem()));
    if (!envelope || PKCS7_decrypt(envelope.get(), caKey, caCert, plain.get(), 0) != 1) return false;
    out.contentCipherNid = OBJ_obj2nid(envelope->d.enveloped->enc_data->algorithm->algorithm);
    char* plainBytes = nullptr;
    const long plainLength = BIO_get_mem_data(plain.get(), &plainBytes);
    out.payload.assign(plainBytes, plainBytes + plainLength);
    return out.requester != nullptr;
}

}  // namespace sceptest
