// The PKCS#7 messages of the SCEP client library. See ScepPkcs7.h.
#include "enroll/ScepPkcs7.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include "enroll/ScepBundle.h"
#include "enroll/ScepCerts.h"
#include "enroll/ScepCommon.h"
#include "enroll/ScepIssuerAndSubject.h"

namespace {

// Validity of the self-signed certificate that signs an enrollment (seconds).
constexpr long kPkcs7SignerValidity = 525600;
// Bytes of the transaction identifier that make the self-signed certificate's serial.
constexpr size_t kPkcs7SerialBytes = 32;
constexpr const char kPkcs7Hex[] = "0123456789ABCDEF";

// Turns each byte into two upper-case digits, high half first: 0x3A gives "3A". A 20-byte SHA-1
// digest therefore becomes 40 characters, and an empty input gives an empty string. Fingerprints,
// transaction identifiers and printed nonces share this form.
std::string pkcs7Hex(const unsigned char* data, size_t len)
{
    std::string out;
    out.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        out.push_back(kPkcs7Hex[data[i] >> 4]);
        out.push_back(kPkcs7Hex[data[i] & 0x0F]);
    }
    return out;
}

// The DER of a SEQUENCE holding the given encodings.
std::vector<unsigned char> pkcs7DerSequence(const std::vector<unsigned char>& body)
{
    std::vector<unsigned char> out{0x30};
    const size_t n = body.size();
    // DER wants the shortest length form. Up to 127 the length is a single byte; from 128 on, a
    // byte of 0x80 plus the number of length bytes comes first.
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        unsigned char bytes[sizeof(size_t)];
        int count = 0;
        // Collects the length bytes lowest first, and the loop after it writes them back in
        // reverse. For 300 (0x012C) bytes holds 2C 01 and count is 2, so the header becomes 30 82
        // 01 2C.
        for (size_t v = n; v != 0; v >>= 8) bytes[count++] = static_cast<unsigned char>(v & 0xFF);
        out.push_back(static_cast<unsigned char>(0x80 | count));
        while (count > 0) out.push_back(bytes[--count]);
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Appends the DER of object (size first, then the encoding into place).
template <typename T, typename Encode>
bool pkcs7AppendDer(std::vector<unsigned char>& out, const T* object, Encode encode)
{
    // With a null output pointer the i2d functions only report the size; zero or a negative value
    // means the object cannot be encoded.
    const int length = encode(object, nullptr);
    if (length <= 0) return false;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(length));
    // The encoder moves the pointer it is given past the bytes written, so it gets a copy. It is
    // taken after the resize, which may have moved the buffer.
    unsigned char* p = out.data() + start;
    // A second length that differs from the first would leave the tail wrong, so the vector is cut
    // back to its former content. This matters to callers that append several encodings to one
    // buffer, as the GetCert body does.
    if (encode(object, &p) != length) {
        out.resize(start);
        return false;
    }
    return true;
}

// One more reference of cert appended to a stack that frees its references.
bool pkcs7PushReference(STACK_OF(X509)* stack, X509* cert)
{
    if (cert == nullptr || X509_up_ref(cert) != 1) return false;
    X509Ptr reference(cert);
    // The push returns the new element count, or 0 on failure. Until it has succeeded, reference
    // still holds the extra count and drops it on return, so the caller's own reference is
    // untouched either way.
    if (sk_X509_push(stack, reference.get()) <= 0) return false;
    reference.release();  // the stack owns it
    return true;
}

// The whole text must be one decimal number: "19" gives 19, while "19x", " 19", "+19" and values
// beyond int are refused. A leading minus is accepted, so "-1" parses. The value may already have
// been written when the result is false (19 for "19x"), so callers use it only after true.
bool pkcs7ParseDecimal(const std::vector<unsigned char>& text, int& value)
{
    if (text.empty()) return false;
    const char* first = reinterpret_cast<const char*>(text.data());
    const char* last = first + text.size();
    auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last;
}

bool pkcs7AddDecimal(PKCS7_SIGNER_INFO* signer, int nid, int value)
{
    const std::string text = std::to_string(value);
    return scep_attribute_add(signer, nid, V_ASN1_PRINTABLESTRING, reinterpret_cast<const unsigned char*>(text.data()),
                              text.size()) == 1;
}

// Decrypts an enveloped-data for the recipient (key, and cert when given) into out. Done
// here rather than by PKCS7_decrypt, which in OpenSSL 3.0 also makes a random key of the
// content cipher and cannot for the legacy provider's DES-CBC, which CAs still answer with.
bool pkcs7OpenEnvelope(PKCS7* envelope, EVP_PKEY* key, X509* cert, std::vector<unsigned char>& out)
{
    if (envelope == nullptr || key == nullptr || !PKCS7_type_is_enveloped(envelope) || envelope->d.enveloped == nullptr)
        return false;
    PKCS7_ENVELOPE* enveloped = envelope->d.enveloped;
    PKCS7_ENC_CONTENT* content = enveloped->enc_data;
    // enc_data is absent when the ciphertext travels detached from the message; there is nothing
    // to decrypt then.
    if (content == nullptr || content->algorithm == nullptr || content->enc_data == nullptr) return false;
    PKCS7_RECIP_INFO* recipient = nullptr;
    for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(enveloped->recipientinfo); ++i) {
        PKCS7_RECIP_INFO* ri = sk_PKCS7_RECIP_INFO_value(enveloped->recipientinfo, i);
        // With a certificate, the entry must match both its issuer and its serial, since a serial
        // is unique only within one issuer. Without one, the first entry is taken, and a wrong
        // guess shows up only when the key fails to unwrap.
        if (cert == nullptr || (ri->issuer_and_serial != nullptr &&
                                X509_NAME_cmp(ri->issuer_and_serial->issuer, X509_get_issuer_name(cert)) == 0 &&
                                ASN1_INTEGER_cmp(ri->issuer_and_serial->serial, X509_get0_serialNumber(cert)) == 0)) {
            recipient = ri;
            break;
        }
    }
    if (recipient == nullptr || recipient->enc_key == nullptr) return false;

    EvpPkeyCtxPtr keyCtx(EVP_PKEY_CTX_new(key, nullptr));
    size_t keyLength = 0;
    const unsigned char* wrapped = ASN1_STRING_get0_data(recipient->enc_key);
    const size_t wrappedLength = static_cast<size_t>(ASN1_STRING_length(recipient->enc_key));
    // The first EVP_PKEY_decrypt has no output buffer and yields an upper bound, not the real key
    // length: 256 bytes for a 2048-bit RSA key. The second call below writes the content key and
    // lowers keyLength to its true size, for example 16 for AES-128.
    if (!keyCtx || EVP_PKEY_decrypt_init(keyCtx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(keyCtx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_decrypt(keyCtx.get(), nullptr, &keyLength, wrapped, wrappedLength) <= 0) {
        return false;
    }
    // The deleter is given the allocated size here, before the second decrypt call reduces
    // keyLength, so that the whole buffer is wiped and not just the part the key fills.
    OpenSSLSecretPtr<unsigned char> contentKey(static_cast<unsigned char*>(OPENSSL_zalloc(keyLength)),
                                               OpenSSLClearFree{keyLength});
    if (!contentKey || EVP_PKEY_decrypt(keyCtx.get(), contentKey.get(), &keyLength, wrapped, wrappedLength) <= 0)
        return false;

    const int cipherNid = OBJ_obj2nid(content->algorithm->algorithm);
    EvpCipherPtr cipher = scep_envelope_cipher(cipherNid);
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    // The order matters. The cipher is set first so that the algorithm parameter can be read into
    // the context as its IV; the key comes last, once its length is known to equal what the cipher
    // expects. Without that comparison the final init would read past a key that is too short.
    // Passing a null IV in that last call keeps the one already loaded.
    if (!cipher || !ctx || EVP_DecryptInit_ex(ctx.get(), cipher.get(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_asn1_to_param(ctx.get(), content->algorithm->parameter) <= 0 ||
        static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(ctx.get())) != keyLength ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, contentKey.get(), nullptr) != 1) {
        return false;
    }
    const unsigned char* cipherText = ASN1_STRING_get0_data(content->enc_data);
    const int cipherLength = ASN1_STRING_length(content->enc_data);
    // EVP_DecryptUpdate may write up to one block more than its input, hence the spare block.
    std::vector<unsigned char> plain(static_cast<size_t>(cipherLength) + EVP_MAX_BLOCK_LENGTH);
    int written = 0;
    int tail = 0;
    // The final step checks and removes the padding, so a wrong content key or damaged ciphertext
    // usually fails here. The tail is written directly behind the bytes of the update.
    if (EVP_DecryptUpdate(ctx.get(), plain.data(), &written, cipherText, cipherLength) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &tail) != 1) {
        return false;
    }
    // Drops the padding and the spare block, leaving just the plaintext. out is replaced only now,
    // so it keeps its former content on every failure above.
    plain.resize(static_cast<size_t>(written + tail));
    out = std::move(plain);
    return true;
}

}  // namespace

// Hashes the bytes with the algorithm that code selects and returns the digest in hex. An unknown
// code, a failed digest or a null pointer with a non-zero length gives an empty string, which
// callers take as failure. A null pointer with length 0 is allowed and yields the hash of the
// empty input.
std::string scep_fingerprint(const unsigned char* data, size_t len, int code)
{
    const EVP_MD* md = scep_hashalg(code);
    if (md == nullptr || (data == nullptr && len != 0)) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, len, digest, &length, md, nullptr) != 1) return {};
    return pkcs7Hex(digest, length);
}

// Hashes the DER of the SubjectPublicKeyInfo, which holds the algorithm as well as the key bits.
// The same public key therefore gives the same text whether it comes from a key pair or out of a
// certificate request.
std::string key_fingerprint(EVP_PKEY* key, int code)
{
    std::vector<unsigned char> der;
    if (key == nullptr || !pkcs7AppendDer(der, key, [](const EVP_PKEY* k, unsigned char** out) {
            return i2d_PUBKEY(k, out);
        })) {
        return {};
    }
    return scep_fingerprint(der.data(), der.size(), code);
}

// Covers the complete encoded request, including subject, attributes and signature. Two requests
// for one key thus differ here as soon as any of these differ, unlike with key_fingerprint.
std::string p10_fingerprint(X509_REQ* p10, int code)
{
    std::vector<unsigned char> der;
    if (p10 == nullptr || !pkcs7AppendDer(der, p10, [](const X509_REQ* r, unsigned char** out) {
            return i2d_X509_REQ(r, out);
        })) {
        return {};
    }
    return scep_fingerprint(der.data(), der.size(), code);
}

// Derives the identifier from the request's public key, so a repeated request for the same key
// gets the same 40-character text and the CA can recognise it. Without a request, or when its key
// cannot be encoded, the identifier is the hash of random bytes and differs from call to call. An
// empty result means that no random bytes or no digest could be had.
std::string scep_transaction_id_create(X509_REQ* p10)
{
    if (p10 != nullptr) {
        std::string id = key_fingerprint(X509_REQ_get0_pubkey(p10), SCEP_HASH_SHA1);
        if (!id.empty()) return id;
    }
    unsigned char random[SCEP_NONCE_LENGTH];
    if (scep_rand_bytes(random, sizeof random) != SCEP_RESULT_SUCCESS) return {};
    return scep_fingerprint(random, sizeof random, SCEP_HASH_SHA1);
}

// Copies the bytes into a new ASN.1 string of the given type and attaches it to the signer's
// signed attributes. Empty values are refused, and so is a length that does not fit the int
// ASN1_STRING_set takes. It must run before the message is signed, because the signature covers
// these attributes. When it fails, the string is still owned here and is freed; the error is
// logged, so callers need not log it again.
int scep_attribute_add(PKCS7_SIGNER_INFO* signer, int nid, int type, const unsigned char* bytes, size_t len)
{
    const char* name = OBJ_nid2sn(nid);
    scep_log(SCEP_LOG_DEBUG, "adding attribute %s", name != nullptr ? name : "?");
    Asn1StringPtr value(ASN1_STRING_type_new(type));
    if (signer == nullptr || bytes == nullptr || len == 0 || len > INT32_MAX || !value ||
        ASN1_STRING_set(value.get(), bytes, static_cast<int>(len)) != 1 ||
        PKCS7_add_signed_attribute(signer, nid, type, value.get()) != 1) {
        scep_log(SCEP_LOG_ERROR, "error adding attribute %s", name != nullptr ? name : "?");
        return 0;
    }
    value.release();  // the attribute owns it
    return 1;
}

// Copies the attribute's value into out and returns its size. A missing attribute, one of another
// ASN.1 type and an empty one all give 0 with out empty, so a caller can't tell them apart.
size_t scep_attribute_get(PKCS7_SIGNER_INFO* signer, int nid, int type, std::vector<unsigned char>& out)
{
    out.clear();
    if (signer == nullptr) return 0;
    ASN1_TYPE* value = PKCS7_get_signed_attribute(signer, nid);
    // The type must be compared before asn1_string is read: value is a union, and for a type that
    // is not a string this member would be the wrong one.
    if (value == nullptr || ASN1_TYPE_get(value) != type || value->value.asn1_string == nullptr) return 0;
    const ASN1_STRING* text = value->value.asn1_string;
    const int length = ASN1_STRING_length(text);
    if (length <= 0) return 0;
    scep_log(SCEP_LOG_DEBUG, "allocating %d bytes for attribute %s.", length, OBJ_nid2sn(nid));
    const unsigned char* data = ASN1_STRING_get0_data(text);
    out.assign(data, data + length);
    return out.size();
}

// With src the nonce is a copy of its len bytes; with null it is filled with random bytes. Only a
// failure of the random source returns null. A length of 0 gives an empty nonce in both cases.
std::unique_ptr<scep_nonce_t> scep_nonce_create(size_t len, const unsigned char* src)
{
    auto nonce = std::make_unique<scep_nonce_t>();
    nonce->data.resize(len);
    if (src != nullptr) {
        if (len != 0) std::memcpy(nonce->data.data(), src, len);
    } else if (len != 0 && scep_rand_bytes(nonce->data.data(), len) != SCEP_RESULT_SUCCESS) {
        return nullptr;
    }
    return nonce;
}

std::string nonce_to_str(const scep_nonce_t& nonce)
{
    return pkcs7Hex(nonce.data.data(), nonce.data.size());
}

// Returns 0 for equal nonces, 1 for different lengths and 2 for different bytes. The result is no
// ordering, so it can't be used to sort. Two empty nonces count as equal.
int compare_nonce(const scep_nonce_t& a, const scep_nonce_t& b)
{
    if (a.data.size() != b.data.size()) return 1;
    return a.data.empty() ? 0 : std::memcmp(a.data.data(), b.data.data(), a.data.size()) != 0 ? 2 : 0;
}

void print_nonce(const scep_nonce_t& nonce, const char* label)
{
    if ((scep_logging_mask() & SCEP_LOG_DEBUG) == 0) return;
    // A nonce of up to 19 bytes is printed, as at most 38 digits; for a longer one the label
    // appears with nothing after it.
    constexpr size_t kShownUpTo = 19;
    const std::string shown = nonce.data.size() <= kShownUpTo ? nonce_to_str(nonce) : std::string();
    std::printf("%s: %s: %s\n", "scep", label, shown.c_str());
}

// Encrypts the data under a fresh content key, which PKCS7_encrypt wraps with the recipient's
// public key, and returns the DER of the enveloped-data. An empty vector stands for every failure,
// including a null recipient or cipher; pkcs7_wrap relies on this and passes both without checking
// them first.
std::vector<unsigned char> inner_pkcs7_encrypt(const unsigned char* data, size_t len, X509* recipient,
                                               const EVP_CIPHER* cipher)
{
    scep_log(SCEP_LOG_DEBUG, "creating inner PKCS#7");
    scep_log(SCEP_LOG_DEBUG, "data payload size: %d bytes", static_cast<int>(len));
    if (data == nullptr || len == 0 || len > INT32_MAX || recipient == nullptr || cipher == nullptr) return {};
    // The stack gets its own reference to the certificate and releases it on return, so the
    // caller's certificate stays valid.
    X509StackPtr recipients(sk_X509_new_null());
    if (!recipients) {
        scep_log(SCEP_LOG_ERROR, "error creating certificate stack");
        return {};
    }
    if (!pkcs7PushReference(recipients.get(), recipient)) {
        scep_log(SCEP_LOG_ERROR, "error adding recipient encryption certificate");
        return {};
    }
    BioPtr in(BIO_new_mem_buf(data, static_cast<int>(len)));
    if (!in) {
        scep_log(SCEP_LOG_ERROR, "error creating data bio");
        return {};
    }
    // PKCS7_BINARY keeps the bytes as they are. Without it OpenSSL would treat the input as text
    // and rewrite line ends, which would corrupt the DER payload.
    Pkcs7Ptr envelope(PKCS7_encrypt(recipients.get(), in.get(), cipher, PKCS7_BINARY));
    if (!envelope) {
        scep_log(SCEP_LOG_ERROR, "request payload encrypt failed");
        scep_log_openssl_err();
        return {};
    }
    scep_log(SCEP_LOG_INFO, "successfully encrypted payload");
    std::vector<unsigned char> out;
    if (!pkcs7AppendDer(out, envelope.get(), [](const PKCS7* p, unsigned char** o) { return i2d_PKCS7(p, o); })) {
        scep_log(SCEP_LOG_ERROR, "error writing encrypted data");
        return {};
    }
    scep_log(SCEP_LOG_DEBUG, "envelope size: %d bytes", static_cast<int>(out.size()));
    return out;
}

// Builds a signed-data message around data, with the SCEP values as signed attributes. Requests
// and replies share it: a negative pki_status and a null recipient_nonce leave out the parts that
// belong to a reply. The structure, the signer and all attributes have to be in place before
// PKCS7_final, which computes the signature over them. On success out holds the new DER; on
// failure it is empty.
int pkcs7_wrap_data(const unsigned char* data, size_t len, const scep_nonce_t* sender_nonce,
                    const scep_nonce_t* recipient_nonce, int pki_status, int fail_info, const EVP_MD* digest,
                    X509* signer_cert, EVP_PKEY* signer_key, const std::string* transaction_id,
                    const scep_authz_t* authz, int message_type, std::vector<unsigned char>& out)
{
    if (data == nullptr || len == 0 || len > INT32_MAX || sender_nonce == nullptr || digest == nullptr ||
        signer_cert == nullptr || signer_key == nullptr || message_type < 0) {
        scep_log(SCEP_LOG_DEBUG, "missing parameters");
        out.clear();
        return SCEP_RESULT_PKCS7_ERROR;
    }
    // Every later failure ends here, so that no partial or older message remains in out. A null
    // line means the called function has already logged the reason.
    auto fail = [&out](const char* line) {
        if (line != nullptr) scep_log(SCEP_LOG_ERROR, "%s", line);
        out.clear();
        return SCEP_RESULT_PKCS7_ERROR;
    };
    Pkcs7Ptr p7(PKCS7_new());
    if (!p7) return fail("failed creating PKCS#7 for signing");
    if (PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1) return fail("failed setting PKCS#7 type");
    // The data is carried inside the message; a detached signature would leave the receiver
    // without the envelope.
    PKCS7_set_detached(p7.get(), 0);
    // The signer's certificate travels along because the receiver may not know it, as with the
    // self-signed one that scep_request_p7_wrap creates.
    if (PKCS7_add_certificate(p7.get(), signer_cert) != 1) return fail("error adding PKCS#7 signature");
    // The signer info belongs to p7 and is freed with it, so it is used below but not released.
    PKCS7_SIGNER_INFO* signer = PKCS7_add_signature(p7.get(), signer_cert, signer_key, digest);
    if (signer == nullptr) return fail("error adding PKCS#7 signature");

    if (transaction_id != nullptr) {
        if (scep_attribute_add(signer, scep_oid_nid(SCEP_OID_TRANS_ID), V_ASN1_PRINTABLESTRING,
                               reinterpret_cast<const unsigned char*>(transaction_id->data()),
                               transaction_id->size()) != 1)
            return fail(nullptr);
    }
    if (!pkcs7AddDecimal(signer, scep_oid_nid(SCEP_OID_MESSAGE_TYPE), message_type)) return fail(nullptr);
    if (scep_attribute_add(signer, scep_oid_nid(SCEP_OID_SENDER_NONCE), V_ASN1_OCTET_STRING,
                           sender_nonce->data.data(), sender_nonce->data.size()) != 1)
        return fail(nullptr);
    if (recipient_nonce != nullptr &&
        scep_attribute_add(signer, scep_oid_nid(SCEP_OID_RECIPIENT_NONCE), V_ASN1_OCTET_STRING,
                           recipient_nonce->data.data(), recipient_nonce->data.size()) != 1)
        return fail(nullptr);
    if (authz != nullptr && add_authz_attr(signer, authz) != 1) return fail(nullptr);
    // failInfo accompanies the FAILURE status only; for any other status the fail_info argument is
    // ignored.
    if (pki_status >= 0) {
        if (!pkcs7AddDecimal(signer, scep_oid_nid(SCEP_OID_PKI_STATUS), pki_status)) return fail(nullptr);
        if (pki_status == SCEP_PKISTATUS_FAILURE &&
            !pkcs7AddDecimal(signer, scep_oid_nid(SCEP_OID_FAIL_INFO), fail_info))
            return fail(nullptr);
    }
    // Signed attributes require a contentType among them. Its value is an object identifier,
    // whereas scep_attribute_add creates ASN.1 strings, so it is added directly.
    if (PKCS7_add_signed_attribute(signer, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)) != 1)
        return fail("error adding NID_pkcs9_contentType");
    // Creates the empty inner data that PKCS7_final fills; it has to exist before that call.
    if (PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1) return fail("failed setting PKCS#7 content type");

    BioPtr content(BIO_new_mem_buf(data, static_cast<int>(len)));
    if (!content) return fail("error opening bio for writing PKCS#7 data");
    // Writes the content, adds signingTime and messageDigest and signs.
    if (PKCS7_final(p7.get(), content.get(), PKCS7_BINARY) != 1) {
        scep_log_openssl_err();
        return fail("error finalizing outer PKCS#7");
    }
    scep_log(SCEP_LOG_DEBUG, "PKCS#7 data written successfully");
    std::vector<unsigned char> der;
    if (!pkcs7AppendDer(der, p7.get(), [](const PKCS7* p, unsigned char** o) { return i2d_PKCS7(p, o); }))
        return fail("Writing p7 to buffer failed.");
    scep_log(SCEP_LOG_DEBUG, "payload size: %d bytes", static_cast<int>(der.size()));
    out = std::move(der);
    return SCEP_RESULT_SUCCESS;
}

// Encodes the payload for the message type, encrypts it for the bundle's encryption certificate
// and signs the envelope into p7_der. The transaction identifier, signer certificate and key must
// already be set. Failures before pkcs7_wrap_data leave an earlier p7_der in place, so its content
// counts only after a success result.
int pkcs7_wrap(scep_request_t* req)
{
    if (req == nullptr) return SCEP_RESULT_PKCS7_ERROR;
    if (req->transaction_id.empty()) {
        scep_log(SCEP_LOG_ERROR, "No transaction ID in request.");
        return SCEP_RESULT_PKCS7_ERROR;
    }
    // May be null here. The cases that read its issuer test it, and for PKCSReq
    // inner_pkcs7_encrypt refuses a null recipient.
    X509* enccert = scep_enccert_get(req->bundle);
    std::vector<unsigned char> payload;
    switch (req->message_type) {
    case SCEP_MSG_PKCSREQ:
        if (req->p10 == nullptr || !pkcs7AppendDer(payload, req->p10, [](const X509_REQ* r, unsigned char** o) {
                return i2d_X509_REQ(r, o);
            })) {
            scep_log(SCEP_LOG_ERROR, "error writing certificate request in bio");
            return SCEP_RESULT_PKCS7_ERROR;
        }
        break;
    // A poll sends no request again: it names the pending one by issuer and subject. The issuer is
    // taken from the encryption certificate's issuer field, not from its subject.
    case SCEP_MSG_GETCERTINITIAL: {
        // Borrows both names: the value is only encoded, never freed.
        PKCS7_ISSUER_AND_SUBJECT ias{enccert != nullptr ? X509_get_issuer_name(enccert) : nullptr,
                                     req->p10 != nullptr ? X509_REQ_get_subject_name(req->p10) : nullptr};
        if (ias.issuer == nullptr || ias.subject == nullptr) {
            scep_log(SCEP_LOG_ERROR, "error setting GetCertInitial data");
            return SCEP_RESULT_PKCS7_ERROR;
        }
        // The type's callback refuses an empty name.
        if (!pkcs7AppendDer(payload, &ias, [](const PKCS7_ISSUER_AND_SUBJECT* v, unsigned char** o) {
                return i2d_PKCS7_ISSUER_AND_SUBJECT(v, o);
            })) {
            scep_log(SCEP_LOG_ERROR, "error writing GetCertInitial data in bio");
            return SCEP_RESULT_PKCS7_ERROR;
        }
        break;
    }
    case SCEP_MSG_GETCERT:
    case SCEP_MSG_GETCRL: {
        const bool getCert = req->message_type == SCEP_MSG_GETCERT;
        // Zero means that no serial was set, so a certificate with serial 0 can't be asked for. A
        // GetCRL request skips this test.
        if (getCert && req->serial == 0) {
            scep_log(SCEP_LOG_ERROR, "Getcert needs a serial number and none set.");
            return SCEP_RESULT_PKCS7_ERROR;
        }
        // A GetCRL payload has the same structure as GetCert but no particular certificate to
        // name, so it carries serial 1, encoded as 02 01 01.
        Asn1StringPtr serial = scep_x509_int_create(getCert ? req->serial : 1);
        if (!serial) {
            scep_log(SCEP_LOG_ERROR, "error converting serial");
            return SCEP_RESULT_PKCS7_ERROR;
        }
        // Issuer name and serial are appended one after the other and then enclosed in a SEQUENCE,
        // which makes an IssuerAndSerialNumber. The order is part of that format.
        std::vector<unsigned char> body;
        if (enccert == nullptr ||
            !pkcs7AppendDer(body, X509_get_issuer_name(enccert),
                            [](const X509_NAME* n, unsigned char** o) { return i2d_X509_NAME(n, o); }) ||
            !pkcs7AppendDer(body, serial.get(),
                            [](const ASN1_INTEGER* i, unsigned char** o) { return i2d_ASN1_INTEGER(i, o); })) {
            scep_log(SCEP_LOG_ERROR, getCert ? "error writing GetCert data in bio" : "error writing GetCRL data in bio");
            return SCEP_RESULT_PKCS7_ERROR;
        }
        payload = pkcs7DerSequence(body);
        break;
    }
    default:
        return SCEP_RESULT_PKCS7_ERROR;
    }

    const std::vector<unsigned char> envelope =
        inner_pkcs7_encrypt(payload.data(), payload.size(), enccert, scep_encalg(req->enc_alg));
    if (envelope.empty()) return SCEP_RESULT_PKCS7_ERROR;
    // A nonce that is already set is kept; otherwise a random one is made. It stays in the request
    // because pkcs7_unwrap_and_verify compares the reply's recipientNonce with it.
    if (!req->sender_nonce) {
        req->sender_nonce = scep_nonce_create(SCEP_NONCE_LENGTH, nullptr);
        if (!req->sender_nonce) return SCEP_RESULT_PKCS7_ERROR;
        print_nonce(*req->sender_nonce, "Sender Nonce before send");
    }
    if (req->signer_key == nullptr) return SCEP_RESULT_PKCS7_ERROR;
    // The null recipient nonce and the status -1 mark this as a request, so neither attribute is
    // written.
    return pkcs7_wrap_data(envelope.data(), envelope.size(), req->sender_nonce.get(), nullptr, -1, 0,
                           scep_hashalg(req->hash_alg), req->signer_cert, req->signer_key, &req->transaction_id,
                           req->p7_authz.get(), req->message_type, req->p7_der);
}

// Checks the signature against the bundle's reply-signing certificate. A message with neither
// signers nor content, the form used merely to carry certificates or CRLs, also returns success
// though nothing was verified. A caller that needs a signed message must therefore check for a
// signer itself, as pkcs7_unwrap_and_verify does.
int pkcs7_check_signature(PKCS7* p7, const scep_cert_bundle_t* bundle)
{
    if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) {
        scep_log(SCEP_LOG_ERROR, "PKCS#7 is not signed!");
        return SCEP_RESULT_PKCS7_ERROR;
    }
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) == 0) {
        // Content without a signer is refused, since nothing vouches for it; only the form without
        // content passes.
        PKCS7* contents = p7->d.sign->contents;
        const bool hasContent = contents != nullptr && PKCS7_type_is_data(contents) && contents->d.data != nullptr &&
                                ASN1_STRING_length(contents->d.data) > 0;
        if (hasContent) {
            scep_log(SCEP_LOG_DEBUG, "PKCS7 has no signers");
            return SCEP_RESULT_PKCS7_ERROR;
        }
        scep_log(SCEP_LOG_INFO, "Degenerate certificate-only pkcs7. Skipping verify.");
        return SCEP_RESULT_SUCCESS;
    }
    X509StorePtr store = bundle_to_store(bundle);
    X509* signer = scep_sigcert_get(bundle);
    if (!store || signer == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Could not create cert store");
        return SCEP_RESULT_PKCS7_ERROR;
    }
    // The reply-signing certificate of the bundle is the only acceptable signer: a
    // certificate the message carries itself is never taken.
    X509StackPtr candidates(sk_X509_new_null());
    if (!candidates || !pkcs7PushReference(candidates.get(), signer)) return SCEP_RESULT_PKCS7_ERROR;
    // NOINTERN limits the search for the signer to candidates. NOVERIFY and NOCHAIN leave out the
    // chain check of that certificate, so acceptance rests on its place in the bundle. The content
    // is read from the message itself, hence the null input.
    if (PKCS7_verify(p7, candidates.get(), store.get(), nullptr, nullptr,
                     PKCS7_NOVERIFY | PKCS7_NOCHAIN | PKCS7_NOINTERN) != 1) {
        scep_log(SCEP_LOG_ERROR, "Could not verify signature.");
        scep_log_openssl_err();
        return SCEP_RESULT_PKCS7_ERROR;
    }
    scep_log(SCEP_LOG_INFO, "signature ok");
    return SCEP_RESULT_SUCCESS;
}

// Returns a copy of the signed content, so it outlives p7. An empty vector stands for an unsigned
// message, content of another type and empty content alike.
std::vector<unsigned char> pkcs7_get_content(PKCS7* p7)
{
    if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr || p7->d.sign->contents == nullptr ||
        !PKCS7_type_is_data(p7->d.sign->contents) || p7->d.sign->contents->d.data == nullptr ||
        ASN1_STRING_length(p7->d.sign->contents->d.data) <= 0) {
        scep_log(SCEP_LOG_ERROR, "cannot get PKCS#7 data");
        return {};
    }
    const ASN1_OCTET_STRING* data = p7->d.sign->contents->d.data;
    const unsigned char* bytes = ASN1_STRING_get0_data(data);
    std::vector<unsigned char> out(bytes, bytes + ASN1_STRING_length(data));
    scep_log(SCEP_LOG_DEBUG, "PKCS#7 contains %d bytes of enveloped data", static_cast<int>(out.size()));
    return out;
}

// Processes a CertRep in a fixed order: parse, verify the signature, match the transaction, type
// and nonce to the request, then act on the status. No attribute is read before the signature has
// been checked. The return value tells whether the reply was understood, not whether a certificate
// was issued: FAILURE and PENDING also return success, and the caller reads pki_status for the
// outcome.
int pkcs7_unwrap_and_verify(const unsigned char* der, size_t len, scep_reply_t* reply, scep_request_t* req)
{
    if (der == nullptr || len == 0 || len > INT32_MAX || reply == nullptr || req == nullptr || req->bundle == nullptr)
        return SCEP_RESULT_PKCS7_ERROR;
    const unsigned char* p = der;
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(len)));
    if (!p7) {
        scep_log(SCEP_LOG_ERROR, "Could not parse p7 reply");
        return SCEP_RESULT_PKCS7_ERROR;
    }
    if (!PKCS7_type_is_signed(p7.get())) {
        scep_log(SCEP_LOG_ERROR, "PKCS#7 is not signed!");
        return SCEP_RESULT_PKCS7_ERROR;
    }
    if (pkcs7_check_signature(p7.get(), req->bundle) != SCEP_RESULT_SUCCESS) {
        scep_log(SCEP_LOG_ERROR, "error verifying signature");
        return SCEP_RESULT_PKCS7_ERROR;
    }
    // Ends the call for a reply whose attributes don't fit the request. The status -1 keeps a
    // value from an earlier reply from being taken for this one. The failures above this point
    // leave pki_status as it was.
    auto unreadable = [reply](const char* line) {
        scep_log(SCEP_LOG_ERROR, "%s", line);
        reply->pki_status = -1;
        scep_log(SCEP_LOG_ERROR, "Reply could not be parsed");
        return SCEP_RESULT_PKCS7_ERROR;
    };
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
    // Only the first signer's attributes are read. A message without signers passes
    // pkcs7_check_signature as certificate-only and is stopped here.
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_num(signers) > 0 ? sk_PKCS7_SIGNER_INFO_value(signers, 0) : nullptr;
    if (signer == nullptr) return unreadable("No signer info in pkcs7");
    if (PKCS7_get_signed_attributes(signer) == nullptr || sk_X509_ATTRIBUTE_num(PKCS7_get_signed_attributes(signer)) == 0)
        return unreadable("no attributes found");

    std::vector<unsigned char> value;
    if (scep_attribute_get(signer, scep_oid_nid(SCEP_OID_TRANS_ID), V_ASN1_PRINTABLESTRING, value) == 0)
        return unreadable("cannot find transId");
    const std::string transId(value.begin(), value.end());
    scep_log(SCEP_LOG_DEBUG, "reply transaction id: %s", transId.c_str());
    // Ties the reply to this request; the comparison is exact, including the case of hex digits.
    if (transId != req->transaction_id) return unreadable("transaction id mismatch");

    int messageType = -1;
    if (scep_attribute_get(signer, scep_oid_nid(SCEP_OID_MESSAGE_TYPE), V_ASN1_PRINTABLESTRING, value) == 0)
        return unreadable("cannot find messageType");
    if (!pkcs7ParseDecimal(value, messageType) || messageType != SCEP_MSG_CERTREP)
        return unreadable("wrong message type in reply");
    scep_log(SCEP_LOG_INFO, "reply message type is good");

    // A missing senderNonce is only logged, because nothing is compared with it. The
    // recipientNonce below is mandatory.
    if (scep_attribute_get(signer, scep_oid_nid(SCEP_OID_SENDER_NONCE), V_ASN1_OCTET_STRING, value) == 0) {
        scep_log(SCEP_LOG_ERROR, "cannot find senderNonce");
    } else {
        print_nonce(scep_nonce_t{value}, "SenderNonce in reply");
    }
    if (scep_attribute_get(signer, scep_oid_nid(SCEP_OID_RECIPIENT_NONCE), V_ASN1_OCTET_STRING, value) == 0)
        return unreadable("cannot find recipientNonce");
    const scep_nonce_t recipient{value};
    print_nonce(recipient, "recipientNonce in reply");
    // The reply must echo this request's sender nonce exactly (no replay of another reply).
    if (!req->sender_nonce || compare_nonce(recipient, *req->sender_nonce) != 0)
        return unreadable("corrupted nonce received");

    int pkiStatus = -1;
    if (scep_attribute_get(signer, scep_oid_nid(SCEP_OID_PKI_STATUS), V_ASN1_PRINTABLESTRING, value) == 0 ||
        !pkcs7ParseDecimal(value, pkiStatus)) {
        return unreadable("cannot find pkiStatus");
    }
    // From here on pki_status holds the CA's answer even if the call still fails. A SUCCESS reply
    // that can't be decrypted, for instance, leaves the success status with an error result, so
    // callers have to test the result first.
    reply->pki_status = pkiStatus;

    switch (pkiStatus) {
    case SCEP_PKISTATUS_SUCCESS: {
        scep_log(SCEP_LOG_INFO, "pkistatus: SUCCESS");
        const std::vector<unsigned char> content = pkcs7_get_content(p7.get());
        if (content.empty()) {
            scep_log(SCEP_LOG_ERROR, "No payload");
            return SCEP_RESULT_PKCS7_ERROR;
        }
        scep_log(SCEP_LOG_DEBUG, "reading inner PKCS#7");
        const unsigned char* q = content.data();
        Pkcs7Ptr inner(d2i_PKCS7(nullptr, &q, static_cast<long>(content.size())));
        if (!inner) {
            scep_log(SCEP_LOG_ERROR, "cannot read inner PKCS#7");
            return SCEP_RESULT_PKCS7_ERROR;
        }
        // These two tests only explain the problem in the log; pkcs7OpenEnvelope then refuses
        // anything that is not enveloped.
        if (PKCS7_type_is_signed(inner.get())) scep_log(SCEP_LOG_INFO, "request is signed and should be enveloped.");
        if (PKCS7_type_is_encrypted(inner.get()))
            scep_log(SCEP_LOG_INFO, "request is encrypted and should be enveloped.");
        scep_log(SCEP_LOG_DEBUG, "decrypting inner PKCS#7");
        std::vector<unsigned char> plain;
        // The CA encrypts its answer to the certificate that signed the request, so the signer's
        // key opens it, not necessarily the key being certified. In a renewal these two can
        // differ.
        if (!pkcs7OpenEnvelope(inner.get(), req->signer_key, req->signer_cert, plain)) {
            scep_log(SCEP_LOG_ERROR, "error decrypting inner PKCS#7");
            scep_log_openssl_err();
            return SCEP_RESULT_PKCS7_ERROR;
        }
        const unsigned char* r = plain.data();
        // The plaintext is itself a PKCS#7 message, which holds the certificates or the CRL. It is
        // handed to the reply and replaces earlier content there.
        Pkcs7Ptr decrypted(plain.empty() ? nullptr : d2i_PKCS7(nullptr, &r, static_cast<long>(plain.size())));
        if (!decrypted) {
            scep_log(SCEP_LOG_ERROR, "Could not parse internal pkcs7");
            return SCEP_RESULT_PKCS7_ERROR;
        }
        reply->content = std::move(decrypted);
        return SCEP_RESULT_SUCCESS;
    }
    case SCEP_PKISTATUS_FAILURE: {
        scep_log(SCEP_LOG_ERROR, "pkistatus: FAILURE");
        int failInfo = -1;
        if (scep_attribute_get(signer, scep_oid_nid(SCEP_OID_FAIL_INFO), V_ASN1_PRINTABLESTRING, value) == 0 ||
            !pkcs7ParseDecimal(value, failInfo)) {
            scep_log(SCEP_LOG_ERROR, "cannot find failInfo");
            return SCEP_RESULT_PKCS7_ERROR;
        }
        // Stored before the range test, so an unknown code remains readable in the reply although
        // the call returns an error.
        reply->fail_info = failInfo;
        const char* text = scep_failinfo_str(failInfo);
        if (failInfo < 0 || text == nullptr) {
            scep_log(SCEP_LOG_ERROR, "wrong failInfo(%d) in reply", failInfo);
            return SCEP_RESULT_PKCS7_ERROR;
        }
        scep_log(SCEP_LOG_INFO, "reason: %s", text);
        return SCEP_RESULT_SUCCESS;
    }
    // No content is set for PENDING; the caller has to poll with GetCertInitial.
    case SCEP_PKISTATUS_PENDING:
        scep_log(SCEP_LOG_INFO, "pkistatus: PENDING");
        return SCEP_RESULT_SUCCESS;
    // Reached when the attribute's text is literally "-1", which parses as a number but is also
    // the mark for an unreadable reply.
    case -1:
        scep_log(SCEP_LOG_ERROR, "Reply could not be parsed");
        return SCEP_RESULT_PKCS7_ERROR;
    default:
        scep_log(SCEP_LOG_ERROR, "wrong pkistatus in reply");
        return SCEP_RESULT_PKCS7_ERROR;
    }
}

// Prepares an enrollment or a poll and wraps it. Missing parts (request, transaction identifier,
// signer certificate) are created once and kept in req, so a later call with the other type reuses
// them and the poll refers to the same transaction. Parts made here are held by the owned_
// members, while p10 and signer_cert are plain pointers to either those or the caller's objects.
int scep_request_p7_wrap(scep_request_t* req, int type)
{
    if (req == nullptr) return SCEP_RESULT_ERROR;
    if (type != SCEP_MSG_PKCSREQ && type != SCEP_MSG_GETCERTINITIAL) {
        scep_log(SCEP_LOG_ERROR, "Bad request-type.");
        return SCEP_RESULT_ERROR;
    }
    if (req->operation != SCEP_OPERATION_ENROLL) {
        scep_log(SCEP_LOG_ERROR, "Passed in a request that is not an enrollment request.");
        return SCEP_RESULT_ERROR;
    }
    if (scep_enccert_get(req->bundle) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "scep_enroll needs an encryption cert.");
        return SCEP_RESULT_ERROR;
    }
    if (req->hash_alg == 0 || req->enc_alg == 0) {
        scep_log(SCEP_LOG_ERROR, "Encryption or signature algorithm not provided.");
        return SCEP_RESULT_ERROR;
    }
    // A request supplied by the caller is used as it is. Otherwise a subject, a key and a
    // challenge password are needed; the flag records that a password was set, so an empty one is
    // accepted too. The usages are passed as null when they were not set.
    if (req->p10 == nullptr) {
        if (!req->subject || !req->has_challenge_password || req->p10_key == nullptr) return SCEP_RESULT_ERROR;
        req->owned_p10 = p10_enrollment_request_new(
            req->p10_key, req->hash_alg, req->subject.get(), req->challenge_password.c_str(), req->p10_authz.get(),
            req->has_key_usage ? req->key_usage.c_str() : nullptr,
            req->has_ext_key_usage ? req->ext_key_usage.c_str() : nullptr, req->basic_constraints.c_str(),
            req->validity, 0, nullptr);
        if (!req->owned_p10) return SCEP_RESULT_ERROR;
        // The plain pointer refers into owned_p10 and stays valid only as long as that member is
        // not replaced.
        req->p10 = req->owned_p10.get();
    }
    req->message_type = type;
    if (req->transaction_id.empty()) {
        req->transaction_id = scep_transaction_id_create(req->p10);
        if (req->transaction_id.empty()) return SCEP_RESULT_ERROR;
    }
    if (req->signer_key == nullptr) return SCEP_RESULT_ERROR;
    // A first enrollment has no certificate to sign with, so a self-signed one is made with the
    // request's subject and the signer key. It also gives the CA a certificate to encrypt the
    // reply to.
    if (req->signer_cert == nullptr) {
        const X509_NAME* subject = X509_REQ_get_subject_name(req->p10);
        if (subject == nullptr || X509_NAME_entry_count(subject) == 0) return SCEP_RESULT_ERROR;
        // The characters of the identifier, not the number they spell, form the serial: "3A..."
        // starts with the bytes 33 41. A 40-character identifier is cut to its first 32
        // characters, a shorter one is used whole. BN_bin2bn reads them as unsigned, so the serial
        // is not negative.
        const size_t count = std::min(kPkcs7SerialBytes, req->transaction_id.size());
        BignumPtr number(BN_bin2bn(reinterpret_cast<const unsigned char*>(req->transaction_id.data()),
                                   static_cast<int>(count), nullptr));
        Asn1StringPtr serial(number ? BN_to_ASN1_INTEGER(number.get(), nullptr) : nullptr);
        if (!serial) return SCEP_RESULT_ERROR;
        req->owned_signer_cert = scep_x509_selfsigned_create(serial.get(), subject, req->signer_key,
                                                             kPkcs7SignerValidity, req->hash_alg, nullptr, nullptr);
        if (!req->owned_signer_cert) return SCEP_RESULT_ERROR;
        req->signer_cert = req->owned_signer_cert.get();
    }
    if (pkcs7_wrap(req) != SCEP_RESULT_SUCCESS) {
        scep_log(SCEP_LOG_ERROR, "PKCS7 Wrapping failed.");
        return SCEP_RESULT_ERROR;
    }
    return SCEP_RESULT_SUCCESS;
}

// Picks the issued certificate out of a decrypted reply by the public key of the request, as the
// reply may hold CA certificates as well. Null is returned when there is no reply content, no
// certificate for this key, or the CA check fails.
X509Ptr scep_enrollment_analyze_response(scep_request_t* req)
{
    if (req == nullptr) return nullptr;
    if (req->message_type != SCEP_MSG_PKCSREQ && req->message_type != SCEP_MSG_GETCERTINITIAL) {
        scep_log(SCEP_LOG_ERROR, "Wrong request type.");
        return nullptr;
    }
    EVP_PKEY* key = req->p10 != nullptr ? X509_REQ_get0_pubkey(req->p10) : nullptr;
    if (key == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Could not find public key in p10req.");
        return nullptr;
    }
    X509* cert = req->reply.content ? find_p7_cert_by_key(req->reply.content.get(), key) : nullptr;
    if (cert == nullptr) return nullptr;
    // A matching key alone doesn't show who issued the certificate, so it is also checked against
    // the bundle's CA certificate.
    if (scep_verify_cert(scep_cacert_get(req->bundle), cert) != SCEP_RESULT_SUCCESS) {
        scep_log(SCEP_LOG_ERROR, "issued certificate was not issued and signed by the CA");
        return nullptr;
    }
    // find_p7_cert_by_key returns a certificate that belongs to the reply. The extra reference
    // lets the result outlive req.
    if (X509_up_ref(cert) != 1) return nullptr;
    return X509Ptr(cert);
}

// Uses p10_key, the key pair held by the request record, and not the key inside p10. A record that
// was given only a finished request yields an empty string.
std::string scep_request_keyhash_md5_get(const scep_request_t* req)
{
    if (req == nullptr || req->p10_key == nullptr) return {};
    return key_fingerprint(req->p10_key, SCEP_HASH_MD5);
}

std::string scep_p10_fingerprint(const scep_request_t* req)
{
    if (req == nullptr) return {};
    // Zero means that no algorithm was chosen. There is no default, so the caller must set fp_alg
    // beforehand; hash_alg is not consulted.
    if (req->fp_alg == 0) {
        scep_log(SCEP_LOG_ERROR, "No hash algorithm type specified in scep_key_fingerprint.");
        return {};
    }
    if (req->p10 == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No pkcs#10 request found.");
        return {};
    }
    return p10_fingerprint(req->p10, req->fp_alg);
}
