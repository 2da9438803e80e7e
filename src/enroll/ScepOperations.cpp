// The SCEP operations of the client library. See ScepOperations.h.
#include "enroll/ScepOperations.h"

#include <array>
#include <cstring>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "enroll/ScepBundle.h"
#include "enroll/ScepCerts.h"
#include "enroll/ScepCommon.h"
#include "enroll/ScepPkcs7.h"
#include "enroll/ScepRequest.h"
#include "enroll/ScepTransport.h"

namespace {

// Stands in for the CA identifier in the four plain GET messages when the caller passes a null or
// empty one.
constexpr const char* kOpsDefaultIdent = "CAIdentifier";

// One row ties a capability word to its bit, so that parsing a GetCACaps reply and printing a bit
// mask work from the same table and cannot drift apart.
struct OpsCapability
{
    // Matched case-sensitively against the start of a word, so no keyword may be the beginning of
    // another one further down the table, or the later row would never match.
    const char* keyword;
    int bit;
    // Used for the debug log only; the keyword is what goes into printed text.
    const char* name;
};

// In the order keywords are matched and printed.
constexpr std::array<OpsCapability, 9> kOpsCapabilities{{
    {"GetNextCACert", SCEP_CAPS_GetNextCACert, "SCEP_CAPS_GetNextCACert"},
    {"POSTPKIOperation", SCEP_CAPS_POSTPKIOperation, "SCEP_CAPS_POSTPKIOperation"},
    {"CertPolicy", SCEP_CAPS_CertPolicy, "SCEP_CAPS_CertPolicy"},
    {"Renewal", SCEP_CAPS_Renewal, "SCEP_CAPS_Renewal"},
    {"SHA-512", SCEP_CAPS_SHA512, "SCEP_CAPS_SHA512"},
    {"SHA-256", SCEP_CAPS_SHA256, "SCEP_CAPS_SHA256"},
    {"SHA-1", SCEP_CAPS_SHA1, "SCEP_CAPS_SHA1"},
    {"DES3", SCEP_CAPS_DES3, "SCEP_CAPS_DES3"},
    {"AES", SCEP_CAPS_AES, "SCEP_CAPS_AES"},
}};

// Builds the GET request for an operation whose message is just the CA identifier, with no PKCS#7
// around it. The length passed on leaves out the terminating zero.
std::string opsPlainMessage(const scep_peer_t* peer, const char* operation, const char* ident)
{
    const char* message = ident != nullptr && *ident != '\0' ? ident : kOpsDefaultIdent;
    return make_http_get_string(peer, operation, reinterpret_cast<const unsigned char*>(message),
                                std::strlen(message));
}

Pkcs7Ptr opsParsePkcs7(const unsigned char* data, size_t len)
{
    // The upper bound keeps the cast to long below from changing the value on platforms where long
    // has 32 bits.
    if (data == nullptr || len == 0 || len > INT32_MAX) return nullptr;
    // d2i_PKCS7 moves the pointer it is given past the bytes it has read, so it works on a copy.
    const unsigned char* p = data;
    return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(len)));
}

// Writes the closing banner when it goes out of scope.
class OpsBanner
{
public:
    // Logs the opening line at the given level at once. Only the pointer to the closing text is
    // kept, so that text must outlive the object; the callers pass string literals.
    OpsBanner(int level, const char* start, const char* end) : m_end(end)
    {
        scep_log(level, "%s", start);
    }
    // The closing line goes out at information level whatever level the opening one had, and on
    // each early return of the enclosing function too.
    ~OpsBanner() { scep_log(SCEP_LOG_INFO, "%s", m_end); }
    // A copy would write the closing banner a second time.
    OpsBanner(const OpsBanner&) = delete;
    OpsBanner& operator=(const OpsBanner&) = delete;

private:
    const char* m_end;
};

// A request record for a GetCert or GetCRL exchange.
ScepRequestPtr opsQueryRequest(int hash_alg, int enc_alg, const scep_cert_bundle_t* bundle, X509* signer_cert,
                               EVP_PKEY* signer_key, int message_type, int operation, int64_t serial)
{
    // The bundle, certificate and key are stored as plain pointers, so the caller must keep them
    // alive for as long as the request is used.
    auto req = std::make_unique<scep_request_t>();
    req->bundle = bundle;
    req->hash_alg = hash_alg;
    req->enc_alg = enc_alg;
    req->signer_cert = signer_cert;
    req->signer_key = signer_key;
    req->message_type = message_type;
    req->operation = operation;
    req->serial = serial;
    // A query has no new key to derive an id from, so null is passed. The id has to be in place
    // before pkcs7_wrap, which receives nothing but the request record.
    req->transaction_id = scep_transaction_id_create(nullptr);
    if (req->transaction_id.empty()) {
        scep_log(SCEP_LOG_ERROR, "Creating transaction id failed.");
        return nullptr;
    }
    if (pkcs7_wrap(req.get()) != SCEP_RESULT_SUCCESS) {
        scep_log(SCEP_LOG_ERROR, "PKCS7 Wrapping failed.");
        return nullptr;
    }
    return req;
}

// True (logged) when the caller cancelled the poll.
bool opsPollCancelled(int cancel_fd)
{
    // Lets the poll loop tell a cancel from a real connection failure, since both first show up as
    // a failed send, wait or read.
    if (!scep_cancelled(cancel_fd)) return false;
    scep_log(SCEP_LOG_ERROR, "send and poll cancelled");
    return true;
}

}  // namespace

std::string scep_GetCaps_create_msg(const scep_peer_t* peer, const char* ident)
{
    return opsPlainMessage(peer, "GetCACaps", ident);
}

std::string scep_GetCaCert_create_msg(const scep_peer_t* peer, const char* ident)
{
    return opsPlainMessage(peer, "GetCACert", ident);
}

std::string scep_GetNextCaCert_create_msg(const scep_peer_t* peer, const char* ident)
{
    return opsPlainMessage(peer, "GetNextCACert", ident);
}

// The light variant asks with a plain GET and expects a bare CRL back, whereas
// scep_exchange_GetCRL sends a wrapped PKCS#7 message and polls for the answer.
std::string scep_GetCRL_light_create_msg(const scep_peer_t* peer, const char* ident)
{
    return opsPlainMessage(peer, "GetCRL", ident);
}

// Splits the text at spaces and newlines and collects the bits of the known words. Unknown words
// are logged and skipped, so a CA may announce more than this table holds. For example
// "AES\nfoo\nRenewal" gives SCEP_CAPS_AES | SCEP_CAPS_Renewal and one log entry for foo.
int scep_GetCaps_parse_caps_str(const std::string& text)
{
    int bits = 0;
    size_t pos = 0;
    // After a trailing separator pos equals the text size; substr accepts that position and yields
    // an empty word, which is skipped before the loop ends.
    while (pos <= text.size()) {
        const size_t end = text.find_first_of(" \n", pos);
        const std::string word = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!word.empty()) {
            bool matched = false;
            for (const OpsCapability& cap : kOpsCapabilities) {
                // Comparing only the keyword's length accepts words with a tail. With CRLF line
                // ends the carriage return stays on the word, so "SHA-256\r" still matches
                // SHA-256.
                if (word.compare(0, std::strlen(cap.keyword), cap.keyword) == 0) {
                    bits |= cap.bit;
                    scep_log(SCEP_LOG_DEBUG, "Found capability: %s", cap.name);
                    matched = true;
                    break;
                }
            }
            if (!matched) scep_log(SCEP_LOG_ERROR, "Unknown capability <%s>", word.c_str());
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    if (bits == 0) {
        scep_log(SCEP_LOG_DEBUG, "No capabilities found");
        return SCEP_CAPS_NONE;
    }
    return bits;
}

// The reverse of the parser: one keyword per line, each ended by a newline, in table order rather
// than the order a CA sent them. SCEP_CAPS_AES | SCEP_CAPS_Renewal becomes "Renewal\nAES\n".
std::string scep_capsstr_new(int bits)
{
    std::string text;
    for (const OpsCapability& cap : kOpsCapabilities) {
        if (bits & cap.bit) text += std::string(cap.keyword) + "\n";
    }
    return text;
}

int scep_GetCaps_analyze_response(http_reply_t* reply)
{
    const long length = scep_analyze_http_response(reply, SCEP_OPERATION_GETCAPS);
    if (length <= 0) return SCEP_CAPS_NONE;
    // The string is built from pointer and length, so the payload need not end in a zero byte.
    return scep_GetCaps_parse_caps_str(
        std::string(reinterpret_cast<const char*>(reply->payload()), reply->payload_len));
}

ScepBundlePtr scep_GetCaCert_analyze_response(http_reply_t* reply)
{
    return scep_GetCaCert_analyze_response_with_check_policy(reply, 0);
}

// Handles the two reply shapes: a signed PKCS#7 carrying several certificates, or one bare DER
// certificate. The result is null unless a complete bundle could be built. check_policy is passed
// on only for the single certificate.
ScepBundlePtr scep_GetCaCert_analyze_response_with_check_policy(http_reply_t* reply, int check_policy)
{
    if (scep_analyze_http_response(reply, SCEP_OPERATION_GETCA) < 1) return nullptr;
    if (reply->kind == SCEP_MIME_GETCA_RA) {
        Pkcs7Ptr p7 = opsParsePkcs7(reply->payload(), reply->payload_len);
        // The stack still belongs to p7, so it is neither freed here nor used after p7 is gone.
        STACK_OF(X509)* carried = p7 ? find_certs_p7(p7.get()) : nullptr;
        if (carried == nullptr) {
            scep_log(SCEP_LOG_ERROR, "error reading getcacert data");
            return nullptr;
        }
        // Reversed, so that of several certificates of one kind the front one wins.
        X509StackPtr list(sk_X509_new_null());
        if (!list) return nullptr;
        for (int i = sk_X509_num(carried) - 1; i >= 0; --i) {
            if (sk_X509_dup_push(list.get(), sk_X509_value(carried, i)) == nullptr) return nullptr;
        }
        ScepBundlePtr bundle = scep_stack_to_bundle(list.get(), 1);
        if (!bundle) return nullptr;
        // The signature check needs a bundle, and the one used is built from this same message, so
        // it has to exist first. A failed check discards it.
        if (pkcs7_check_signature(p7.get(), bundle.get()) != SCEP_RESULT_SUCCESS) {
            scep_log(SCEP_LOG_ERROR, "signature on getcacert failed.");
            return nullptr;
        }
        return bundle;
    }
    if (reply->kind == SCEP_MIME_GETCA) {
        const unsigned char* p = reply->payload();
        X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(reply->payload_len)));
        if (!cert) {
            scep_log(SCEP_LOG_ERROR, "error reading getcacert data");
            return nullptr;
        }
        return scep_cert_bundle_new_with_check_policy(cert.get(), nullptr, nullptr, check_policy);
    }
    scep_log(SCEP_LOG_ERROR, "Unknown mime type in getca-analyze.");
    return nullptr;
}

// Unpacks two layers: the outer PKCS#7 must verify against the bundle the caller already holds,
// and its content is a second PKCS#7 whose certificate list holds the coming CA certificates. The
// bundle passed in is left as it is; the new one is returned separately.
ScepBundlePtr scep_GetNextCaCert_analyze_response(const scep_cert_bundle_t* bundle, http_reply_t* reply)
{
    X509* ca = scep_cacert_get(bundle);
    if (ca == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No ca cert in bundle");
        return nullptr;
    }
    if (scep_analyze_http_response(reply, SCEP_OPERATION_GETNEXTCA) < 1 || reply->kind != SCEP_MIME_GETCA_RA) {
        scep_log(SCEP_LOG_ERROR, "Unknown mime type in getca-analyze.");
        return nullptr;
    }
    Pkcs7Ptr p7 = opsParsePkcs7(reply->payload(), reply->payload_len);
    if (!p7) {
        scep_log(SCEP_LOG_ERROR, "Could not read next-ca-cert p7-data");
        scep_log_openssl_err();
        return nullptr;
    }
    // Here the current bundle is the yardstick, not certificates taken from the reply, and the
    // content is opened only after this check has passed.
    if (pkcs7_check_signature(p7.get(), bundle) != SCEP_RESULT_SUCCESS) {
        scep_log(SCEP_LOG_ERROR, "Could not verify next-ca-cert p7-data");
        scep_log_openssl_err();
        return nullptr;
    }
    const std::vector<unsigned char> content = pkcs7_get_content(p7.get());
    if (content.empty()) {
        scep_log(SCEP_LOG_ERROR, "No payload");
        return nullptr;
    }
    Pkcs7Ptr inner = opsParsePkcs7(content.data(), content.size());
    if (!inner) {
        scep_log(SCEP_LOG_ERROR, "Inner data is not a p7");
        scep_log_openssl_err();
        return nullptr;
    }
    // d is a union, so d.sign may be read only once the type is known to be signed data. The stack
    // stays the property of inner.
    STACK_OF(X509)* certs = PKCS7_type_is_signed(inner.get()) && inner->d.sign ? inner->d.sign->cert : nullptr;
    if (certs == nullptr) {
        scep_log(SCEP_LOG_ERROR, "P7 has no certificates");
        return nullptr;
    }
    X509StackPtr list(sk_X509_new_null());
    if (!list) return nullptr;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        // Leaves out the current CA certificate and repeats, so the new bundle is formed from new
        // certificates only. With a list of current, next, next, a single entry remains.
        if (X509_cmp(cert, ca) == 0 || find_cert_by_cert(list.get(), cert) != nullptr) continue;
        if (sk_X509_dup_push(list.get(), cert) == nullptr) return nullptr;
    }
    ScepBundlePtr next = scep_stack_to_bundle(list.get(), 1);
    if (!next) scep_log(SCEP_LOG_ERROR, "Could not verify certs and create bundle");
    return next;
}

X509CrlPtr scep_GetCRL_light_analyze_response(http_reply_t* reply)
{
    if (scep_analyze_http_response(reply, SCEP_OPERATION_GETCRL) <= 0) {
        scep_log(SCEP_LOG_ERROR, "No reply found.");
        return nullptr;
    }
    if (reply->kind != SCEP_MIME_PKIX_CRL) {
        scep_log(SCEP_LOG_ERROR, "Wrong mime type returned.");
        return nullptr;
    }
    const unsigned char* p = reply->payload();
    X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(reply->payload_len)));
    if (!crl) scep_log(SCEP_LOG_ERROR, "CRL could not be parsed.");
    return crl;
}

// Picks the certificate with the requested serial number out of the reply content, so it must run
// after a successful scep_request_send_and_poll on the same request.
X509Ptr scep_GetCert_analyze_response(scep_request_t* req)
{
    if (req == nullptr || req->message_type != SCEP_MSG_GETCERT) {
        scep_log(SCEP_LOG_ERROR, "Bad request-type in scep_GetCert_analyze_response.\n");
        return nullptr;
    }
    Asn1StringPtr serial = scep_x509_int_create(req->serial);
    X509* cert = serial && req->reply.content ? find_p7_cert_by_serial(req->reply.content.get(), serial.get()) : nullptr;
    // The certificate found belongs to the reply content. The extra reference lets the returned
    // owner outlive the request, which scep_exchange_GetCert destroys on return.
    if (cert == nullptr || X509_up_ref(cert) != 1) return nullptr;
    return X509Ptr(cert);
}

// Asks the CA once per peer and keeps the answer in peer->caps, where 0 means not known yet. To
// query again, caps must be set back to 0.
int scep_exchange_GetCaps(scep_peer_t* peer, const char* ident)
{
    if (peer == nullptr) return 0;
    if (peer->caps != 0) return peer->caps;
    OpsBanner banner(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCAPS (start) =====",
                     "===== SCEP_OPERATION_GETCAPS (end) =====");
    http_reply_t reply;
    const int sent = send_msg(peer, &reply, scep_GetCaps_create_msg(peer, ident));
    if (sent == SCEP_RESULT_SUCCESS) {
        peer->caps = scep_GetCaps_analyze_response(&reply);
    } else if (sent == SCEP_RESULT_ERROR) {
        peer->caps = SCEP_CAPS_NONE;
    }
    return peer->caps;
}

ScepBundlePtr scep_exchange_GetCaCert(const scep_peer_t* peer, const char* ident)
{
    OpsBanner banner(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCA(start) =====", "===== SCEP_OPERATION_GETCA(end) =====");
    http_reply_t reply;
    if (send_msg(peer, &reply, scep_GetCaCert_create_msg(peer, ident)) != SCEP_RESULT_SUCCESS) return nullptr;
    return scep_GetCaCert_analyze_response_with_check_policy(&reply, 0);
}

ScepBundlePtr scep_exchange_GetNextCaCert(const scep_cert_bundle_t* bundle, scep_peer_t* peer, const char* ident)
{
    scep_log(SCEP_LOG_ERROR, "===== SCEP_OPERATION_GETNEXTCA(start) =====");
    const int caps = scep_exchange_GetCaps(peer, ident);
    // A result of 0 means the capabilities could not be found out, and the request is then tried
    // anyway; only a known answer without the bit stops it.
    if (caps != 0 && (caps & SCEP_CAPS_GetNextCACert) == 0) {
        scep_log(SCEP_LOG_INFO, "CA does not support GetNextCaCert");
        return nullptr;
    }
    ScepBundlePtr next;
    http_reply_t reply;
    if (send_msg(peer, &reply, scep_GetNextCaCert_create_msg(peer, ident)) == SCEP_RESULT_SUCCESS)
        next = scep_GetNextCaCert_analyze_response(bundle, &reply);
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETNEXTCA(end) =====");
    return next;
}

X509CrlPtr scep_exchange_GetCRL_light(const scep_peer_t* peer, const char* ident)
{
    OpsBanner banner(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCRL-light (start) =====",
                     "===== SCEP_OPERATION_GETCRL-light (end) =====");
    http_reply_t reply;
    if (send_msg(peer, &reply, scep_GetCRL_light_create_msg(peer, ident)) != SCEP_RESULT_SUCCESS) return nullptr;
    return scep_GetCRL_light_analyze_response(&reply);
}

ScepRequestPtr scep_GetCRL_create_request(int hash_alg, int enc_alg, const scep_cert_bundle_t* bundle,
                                          X509* signer_cert, EVP_PKEY* signer_key)
{
    // The request is encrypted for the CA, so without an encryption certificate in the bundle
    // there is nothing to wrap it with.
    if (scep_enccert_get(bundle) == nullptr || hash_alg == 0 || enc_alg == 0) return nullptr;
    return opsQueryRequest(hash_alg, enc_alg, bundle, signer_cert, signer_key, SCEP_MSG_GETCRL, SCEP_OPERATION_GETCRL,
                           0);
}

X509CrlPtr scep_exchange_GetCRL(const scep_peer_t* peer, int hash_alg, int enc_alg, const scep_cert_bundle_t* bundle,
                                X509* signer_cert, EVP_PKEY* signer_key)
{
    OpsBanner banner(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCRL (start) =====",
                     "===== SCEP_OPERATION_GETCRL (end) =====");
    if (hash_alg == 0 || enc_alg == 0) {
        scep_log(SCEP_LOG_ERROR, "Encryption or signature algorithm not provided.");
        return nullptr;
    }
    if (signer_cert == nullptr || signer_key == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Missing certs or key.");
        return nullptr;
    }
    ScepRequestPtr req = scep_GetCRL_create_request(hash_alg, enc_alg, bundle, signer_cert, signer_key);
    if (!req) {
        scep_log(SCEP_LOG_ERROR, "Couldn't make getcrl request.");
        return nullptr;
    }
    // Zero attempts still means one send, and a zero timeout selects the peer's own. A PENDING
    // answer is therefore not polled further and ends in the general failure branch below.
    const int result = scep_request_send_and_poll(req.get(), peer, 0, 0, 0);
    if (result == SCEP_RESULT_SUCCESS) {
        X509_CRL* crl = req->reply.content ? find_crl_p7(req->reply.content.get()) : nullptr;
        if (crl == nullptr) {
            scep_log(SCEP_LOG_ERROR, "No crl found in reply!");
            return nullptr;
        }
        // The CRL found lies inside the reply content, which goes away with req on return, so the
        // caller gets a copy.
        return X509CrlPtr(X509_CRL_dup(crl));
    }
    // Only SCEP_RESULT_FAILURE guarantees a failInfo between 0 and 4, so the reason text is looked
    // up in this branch alone.
    if (result == SCEP_RESULT_FAILURE) {
        scep_log(SCEP_LOG_ERROR, "Getcrl failed: %s", scep_failinfo_get(req.get()));
    } else {
        scep_log(SCEP_LOG_ERROR, "Sending and polling getcrl failed!");
    }
    return nullptr;
}

X509Ptr scep_exchange_GetCert(const scep_peer_t* peer, int hash_alg, int enc_alg, const scep_cert_bundle_t* bundle,
                              X509* signer_cert, EVP_PKEY* signer_key, int64_t serial)
{
    OpsBanner banner(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCERT (start) =====",
                     "===== SCEP_OPERATION_GETCERT (end) =====");
    if (hash_alg == 0 || enc_alg == 0) {
        scep_log(SCEP_LOG_ERROR, "Encryption or signature algorithm not provided.");
        return nullptr;
    }
    if (scep_enccert_get(bundle) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No encrytion cert available.");
        return nullptr;
    }
    ScepRequestPtr req = opsQueryRequest(hash_alg, enc_alg, bundle, signer_cert, signer_key, SCEP_MSG_GETCERT,
                                         SCEP_OPERATION_GETCERT, serial);
    if (!req) return nullptr;
    const int result = scep_request_send_and_poll(req.get(), peer, 0, 0, 0);
    if (result == SCEP_RESULT_SUCCESS) return scep_GetCert_analyze_response(req.get());
    if (result == SCEP_RESULT_FAILURE) {
        scep_log(SCEP_LOG_ERROR, "Getcert failed: %s", scep_failinfo_get(req.get()));
    } else {
        scep_log(SCEP_LOG_ERROR, "Sending and polling getcert failed!");
    }
    return nullptr;
}

// Sends the wrapped request and repeats while the CA answers PENDING, with a fresh connection for
// each pass. The request must already be wrapped. The verified answer is left in req->reply for
// the caller to pick the certificate or CRL from, and a pending enrolment is rewrapped in place,
// so req no longer holds the original message afterwards.
int scep_request_send_and_poll(scep_request_t* req, const scep_peer_t* peer, int delay_seconds, int max_attempts,
                               int timeout_seconds, int cancel_fd)
{
    if (req == nullptr || peer == nullptr || req->operation == 0) return SCEP_RESULT_ERROR;
    // The limit applies to each wait and each read separately, not to the whole poll.
    // timeout_seconds may be at most 2147483 for the product to fit a 32-bit int.
    const int waitMs = timeout_seconds > 0 ? timeout_seconds * 1000 : scep_peer_timeout_ms(peer);
    int attempt = 1;
    while (true) {
        // The counter passes 1 only after a PENDING answer. A connection lost on the first pass is
        // thus reported as no connection, and one lost later as still pending, which tells the
        // caller that the CA already has the request.
        const int failedPass = attempt == 1 ? SCEP_RESULT_NO_CONNECTION : SCEP_RESULT_PENDING;
        CScopedFd fd = scep_send_p7_nonblock(req, peer, cancel_fd);
        if (!fd) {
            if (opsPollCancelled(cancel_fd)) return SCEP_RESULT_ERROR;
            scep_log(SCEP_LOG_ERROR, "Could not open connection or send data.");
            return failedPass;
        }
        const int ready = scep_wait_for_data(fd.get(), waitMs, cancel_fd);
        if (ready < 0) return opsPollCancelled(cancel_fd) ? SCEP_RESULT_ERROR : failedPass;
        if (ready == 0) {
            // No answer in time. Once the CA has answered PENDING the request stands at the
            // CA, so the same message is sent again at once while attempts remain.
            if (attempt == 1) return failedPass;
            if (attempt >= max_attempts) return SCEP_RESULT_PENDING;
            ++attempt;
            continue;
        }
        http_reply_t reply;
        const long length = scep_read_response(fd.get(), reply.raw, waitMs, scep_transport_max_reply(), cancel_fd);
        // Closes the connection before the reply is evaluated, so it is not held open during the
        // sleep between polls.
        fd.reset();
        if (length <= 0) {
            if (opsPollCancelled(cancel_fd)) return SCEP_RESULT_ERROR;
            scep_log(SCEP_LOG_ERROR, "No response read.");
            if (scep_peer_url_get(peer).find("mscep.dll") != std::string::npos)
                scep_log(SCEP_LOG_WARN, "The MS SCEP server has a problem with large requests.");
            return failedPass;
        }
        if (scep_analyze_http_response(&reply, req->operation) < 1) {
            scep_log(SCEP_LOG_ERROR, "Analyzing http reply failed.");
            return SCEP_RESULT_ERROR;
        }
        if (reply.status != 200) {
            scep_log(SCEP_LOG_ERROR, "Server returned %d", reply.status);
            return SCEP_RESULT_ERROR;
        }
        scep_log(SCEP_LOG_INFO, "valid response from server");
        // Verification or decryption errors are handed on unchanged; pki_status is looked at only
        // after this call has succeeded.
        const int read = pkcs7_unwrap_and_verify(reply.payload(), reply.payload_len, &req->reply, req);
        if (read != SCEP_RESULT_SUCCESS) return read;
        switch (req->reply.pki_status) {
        case SCEP_PKISTATUS_SUCCESS: return SCEP_RESULT_SUCCESS;
        case SCEP_PKISTATUS_FAILURE:
            // A refusal counts as FAILURE only with a failInfo from 0 to 4. With 2 the caller gets
            // FAILURE and can ask for the text; with 7 or a negative value it gets ERROR.
            return req->reply.fail_info >= 0 && req->reply.fail_info <= 4 ? SCEP_RESULT_FAILURE : SCEP_RESULT_ERROR;
        case SCEP_PKISTATUS_PENDING: break;
        default: scep_log(SCEP_LOG_ERROR, "unknown pkiStatus"); return SCEP_RESULT_ERROR;
        }
        // max_attempts counts sends, including those that ran into a timeout. With 3, a CA that
        // stays pending sees three messages with two sleeps between them; 0 and 1 both mean a
        // single send.
        if (attempt >= max_attempts) return SCEP_RESULT_PENDING;
        // Remembers a failed rewrap across the wait; the call then ends with an error instead of
        // sending the old message again.
        bool rewrapped = true;
        // A pending enrolment is followed up with GetCertInitial, which asks for the result
        // instead of submitting the PKCS#10 request again. Other message types are repeated as
        // they are.
        if (req->message_type == SCEP_MSG_PKCSREQ && scep_request_p7_wrap(req, SCEP_MSG_GETCERTINITIAL) != SCEP_RESULT_SUCCESS) {
            scep_log(SCEP_LOG_ERROR, "Recreating pkcs7 inside send_and_poll failed.");
            rewrapped = false;
        }
        scep_log(SCEP_LOG_ERROR, "waiting for %d secs", delay_seconds);
        // The sleep also watches cancel_fd, so a cancel does not have to wait for the full delay.
        if (!scep_sleep(delay_seconds, cancel_fd)) return SCEP_RESULT_ERROR;
        if (!rewrapped) return SCEP_RESULT_ERROR;
        scep_log(SCEP_LOG_ERROR, "requesting certificate attempt #%d", attempt);
        ++attempt;
    }
}

// Prepares a first enrolment with a newly generated RSA key, but sends nothing; the caller passes
// the result to scep_request_send_and_poll. Null is returned if any step fails, and the key is
// then lost with the request.
ScepRequestPtr scep_enroll_quick(const std::string& subject_text, int key_bits, int hash_alg, int enc_alg,
                                 const scep_cert_bundle_t* bundle, const std::string& challenge_password)
{
    if (scep_enccert_get(bundle) == nullptr || hash_alg == 0 || enc_alg == 0) return nullptr;
    ScepRequestPtr req = scep_request_new(hash_alg, enc_alg, bundle);
    if (!req || subject_text.empty() ||
        scep_request_p10_subject_name_set(req.get(), subject_text) != SCEP_RESULT_SUCCESS ||
        scep_request_p10_challenge_password_set(req.get(), challenge_password) != SCEP_RESULT_SUCCESS) {
        return nullptr;
    }
    req->owned_key = rsa_keypair_new(key_bits);
    if (!req->owned_key) return nullptr;
    // Both pointers borrow the key held in owned_key, so the certificate request and the message
    // signature use the same key, and it must stay in the request while they are in use.
    req->p10_key = req->owned_key.get();
    req->signer_key = req->owned_key.get();
    if (scep_request_p7_wrap(req.get(), SCEP_MSG_PKCSREQ) != SCEP_RESULT_SUCCESS) return nullptr;
    return req;
}

// Prepares a renewal that keeps the subject and key of an existing certificate and signs the
// message with them. Unlike in scep_enroll_quick, key and certificate remain the caller's and must
// outlive the request.
ScepRequestPtr scep_re_enroll_quick(X509* cert, EVP_PKEY* key, int hash_alg, int enc_alg,
                                    const scep_cert_bundle_t* bundle, const std::string& challenge_password)
{
    if (scep_enccert_get(bundle) == nullptr || hash_alg == 0 || enc_alg == 0 || cert == nullptr || key == nullptr)
        return nullptr;
    // The message is signed with key and presented with cert, so a mismatched pair is turned away
    // before anything is built.
    if (X509_check_private_key(cert, key) != 1) {
        scep_log(SCEP_LOG_ERROR, "Cert does not match key");
        return nullptr;
    }
    ScepRequestPtr req = scep_request_new(hash_alg, enc_alg, bundle);
    // X509_get_subject_name returns a pointer into the certificate, while the setter takes
    // ownership of a name, so a duplicate is handed over.
    if (!req || scep_request_p10_subject_x509_name_set(req.get(), X509NamePtr(X509_NAME_dup(X509_get_subject_name(cert)))) !=
                    SCEP_RESULT_SUCCESS ||
        scep_request_p10_challenge_password_set(req.get(), challenge_password) != SCEP_RESULT_SUCCESS) {
        return nullptr;
    }
    req->p10_key = key;
    req->signer_key = key;
    req->signer_cert = cert;
    // Wrapping comes last because it works from the subject, password, keys and certificate
    // already set in the request.
    if (scep_request_p7_wrap(req.get(), SCEP_MSG_PKCSREQ) != SCEP_RESULT_SUCCESS) return nullptr;
    return req;
}
