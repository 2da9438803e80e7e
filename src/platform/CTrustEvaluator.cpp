// OpenSSL's chain verification as a trust evaluation; see CTrustEvaluator.h.
#include "platform/CTrustEvaluator.h"

#include <algorithm>
#include <atomic>
#include <map>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/CCertDecodeMemo.h"
#include "platform/CVerificationScope.h"
#include "platform/OpenSSLPtr.h"

namespace {

// The errors of one evaluation by chain depth, collected by the verification callback; it
// travels as ex data of that evaluation's own store context.
struct TrustEvaluationErrors
{
    // Keyed by the depth the context reports, where 0 is the leaf; the chain loop in evaluateNow
    // looks codes up here by the same depth.
    std::map<int, std::vector<uint32_t>> byDepth;
    // Keeps repeats across all depths, since the overall result depends on which code came first.
    std::vector<uint32_t> inOrder;
};

int trustErrorsIndex()
{
    // The static registers the slot once per process, on first use, and later calls get the same
    // index. Setting and reading the ex data must use one index, or the callback would not find
    // its collector.
    static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Records every error and lets the verification go on, so the whole chain is built and
// judged; the result is decided from what was recorded.
int trustVerifyCallback(int verdict, X509_STORE_CTX* context)
{
    const int error = X509_STORE_CTX_get_error(context);
    if (error == X509_V_OK) return verdict;
    auto* errors = static_cast<TrustEvaluationErrors*>(X509_STORE_CTX_get_ex_data(context, trustErrorsIndex()));
    // Without a collector nothing could be recorded, so 0 stops the verification; evaluateNow then
    // sees a failure with no recorded error and answers EVALUATION_FAILED.
    if (errors == nullptr) return 0;
    const uint32_t code = CTrustEvaluator::StatusCodeOfVerifyError(error);
    std::vector<uint32_t>& atDepth = errors->byDepth[X509_STORE_CTX_get_error_depth(context)];
    // Several OpenSSL errors share one code, so a depth lists each code once. A missing local
    // issuer and an unverifiable leaf signature at depth 0 give one NOT_TRUSTED here but two
    // entries in inOrder.
    if (std::find(atDepth.begin(), atDepth.end(), code) == atDepth.end()) atDepth.push_back(code);
    errors->inOrder.push_back(code);
    return 1;
}

// Null for empty input, for bytes that do not decode, and for a certificate followed by extra
// bytes: 900 bytes of which 890 were used are refused.
X509Ptr x509OfDer(const std::vector<unsigned char>& der)
{
    if (der.empty()) return nullptr;
    size_t used = 0;
    X509Ptr cert = CCertDecodeMemo::Decode(der, &used);
    if (!cert || used != der.size()) {
        // A failed parse leaves entries in the thread's OpenSSL error queue, where a later,
        // unrelated call could mistake them for its own.
        ERR_clear_error();
        return nullptr;
    }
    return cert;
}

// Encodes in two passes: the first only measures, the second writes into a buffer of exactly that
// size and must report the same length.
bool derOfX509(X509* cert, std::vector<unsigned char>& der)
{
    const int length = i2d_X509(cert, nullptr);
    if (length <= 0) return false;
    der.resize(static_cast<size_t>(length));
    // i2d_X509 advances the pointer it is given, so it gets a copy.
    unsigned char* out = der.data();
    return i2d_X509(cert, &out) == length;
}

// Compares by certificate content, so a chain certificate matches an anchor even when it is a
// different object. A null stack holds nothing.
bool inAnchors(STACK_OF(X509)* anchors, X509* cert)
{
    for (int i = 0; anchors != nullptr && i < sk_X509_num(anchors); ++i) {
        if (X509_cmp(sk_X509_value(anchors, i), cert) == 0) return true;
    }
    return false;
}

// Shared by all threads, hence atomic. evaluateNow raises it on entry, so failed evaluations count
// too, while remembered answers do not.
std::atomic<unsigned long> s_evaluations{0};

// One evaluation of the verification under way and its outcome. The anchors are held, so
// that an object at the same address is the same anchor.
struct Evaluated
{
    std::vector<std::vector<unsigned char>> certificates;
    // One owned reference per anchor, in request order. Without it a freed anchor's address could
    // be reused and match a different certificate.
    std::vector<X509Ptr> anchors;
    bool serverPolicy = false;
    std::string hostName;
    TrustOutcome outcome;

    // True only for an identical question. Anchors are compared by address and position, so the
    // same anchors in another order, or equal copies of them, count as a new question.
    bool Asks(const TrustRequest& request) const
    {
        if (request.serverPolicy != serverPolicy || request.hostName != hostName ||
            request.certificates != certificates) {
            return false;
        }
        // A null stack counts as zero anchors, the same as an empty one; evaluateNow treats the
        // two alike as well.
        const int count = request.anchors != nullptr ? sk_X509_num(request.anchors) : 0;
        if (static_cast<size_t>(count) != anchors.size()) return false;
        for (int i = 0; i < count; ++i) {
            if (sk_X509_value(request.anchors, i) != anchors[static_cast<size_t>(i)].get()) return false;
        }
        return true;
    }
};

// Per thread, so it needs no lock. Evaluate adds to it only while a verification scope is active.
thread_local std::vector<Evaluated> t_evaluated;
// The variable exists only to run the registration during static initialization. The hook runs on
// the thread whose outermost scope ends and therefore clears that thread's list alone.
const bool s_forgetsAtEnd = CVerificationScope::OnEnd([] { t_evaluated.clear(); });

}  // namespace

unsigned long CTrustEvaluator::EvaluationCount()
{
    return s_evaluations.load();
}

uint32_t CTrustEvaluator::StatusCodeOfVerifyError(int error)
{
    switch (error) {
    case X509_V_OK:
        return TrustStatus::OK;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return TrustStatus::CERT_EXPIRED;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return TrustStatus::CERT_NOT_VALID_YET;
    case X509_V_ERR_CERT_REVOKED:
        return TrustStatus::CERT_REVOKED;
    // These six all come down to no accepted path to a trust anchor, so callers see one code for
    // them.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return TrustStatus::NOT_TRUSTED;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_INVALID_NON_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return TrustStatus::INVALID_AUTHORITY;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return TrustStatus::HOSTNAME_MISMATCH;
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE:
        return TrustStatus::INVALID_KEY_USAGE;
    case X509_V_ERR_INVALID_PURPOSE:
        return TrustStatus::INVALID_EXTENDED_KEY_USAGE;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
        return TrustStatus::CRL_NOT_FOUND;
    case X509_V_ERR_CRL_HAS_EXPIRED:
        return TrustStatus::CRL_EXPIRED;
    case X509_V_ERR_CRL_NOT_YET_VALID:
        return TrustStatus::CRL_NOT_VALID_YET;
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
        return TrustStatus::CRL_BAD_SIGNATURE;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
        return TrustStatus::UNSUPPORTED_KEY_SIZE;
    default:
        // Bad signatures, weak digests, malformed fields, explicit distrust.
        return TrustStatus::INVALID_CERTIFICATE;
    }
}

// An allow-list: a status not named here, such as CERT_REVOKED or INVALID_CERTIFICATE, is fatal,
// and so is a new code until it is added.
bool CTrustEvaluator::IsRecoverable(uint32_t status)
{
    switch (status) {
    case TrustStatus::OK:
    case TrustStatus::CERT_EXPIRED:
    case TrustStatus::CERT_NOT_VALID_YET:
    case TrustStatus::INVALID_ANCHOR:
    case TrustStatus::INVALID_AUTHORITY:
    case TrustStatus::NOT_TRUSTED:
    case TrustStatus::HOSTNAME_MISMATCH:
    case TrustStatus::INVALID_KEY_USAGE:
    case TrustStatus::INVALID_EXTENDED_KEY_USAGE:
    case TrustStatus::CRL_NOT_FOUND:
    case TrustStatus::CRL_EXPIRED:
    case TrustStatus::CRL_NOT_VALID_YET:
    case TrustStatus::CRL_BAD_SIGNATURE:
    case TrustStatus::UNSUPPORTED_KEY_SIZE:
        return true;
    default:
        return false;
    }
}

// Within a scope it searches this thread's earlier questions and copies the stored outcome on a
// match; otherwise it evaluates and remembers the answer.
long CTrustEvaluator::Evaluate(const TrustRequest& request, TrustOutcome& outcome) const
{
    if (!CVerificationScope::Active()) return evaluateNow(request, outcome);
    for (const Evaluated& evaluated : t_evaluated) {
        if (evaluated.Asks(request)) {
            outcome = evaluated.outcome;
            return 0;
        }
    }
    const long rc = evaluateNow(request, outcome);
    if (rc != 0) return rc;  // no evaluation: asked again next time
    // Aggregate initialization follows the order of Evaluated's fields, so reordering them means
    // changing this line.
    Evaluated evaluated{request.certificates, {}, request.serverPolicy, request.hostName, outcome};
    const int count = request.anchors != nullptr ? sk_X509_num(request.anchors) : 0;
    for (int i = 0; i < count; ++i) {
        X509* anchor = sk_X509_value(request.anchors, i);
        // The reference is taken before X509Ptr adopts the pointer, because the stack is only
        // borrowed. If that fails, the outcome is still valid and is returned, just not stored.
        if (X509_up_ref(anchor) != 1) return 0;  // not remembered
        evaluated.anchors.emplace_back(anchor);
    }
    t_evaluated.push_back(std::move(evaluated));
    return 0;
}

// Builds a fresh context, lets the callback collect errors while OpenSSL verifies, then turns the
// built chain and the recorded codes into the outcome.
long CTrustEvaluator::evaluateNow(const TrustRequest& request, TrustOutcome& outcome) const
{
    s_evaluations.fetch_add(1);
    // The result goes back to Invalid and is set only at the end, so a failure cannot show an
    // earlier call's result.
    outcome = TrustOutcome{};
    if (request.certificates.empty()) return EVALUATION_FAILED;
    X509Ptr leaf = x509OfDer(request.certificates.front());
    X509StackPtr untrusted(sk_X509_new_null());
    X509StorePtr store(X509_STORE_new());
    // Declared after the leaf, stack and store it borrows, so it is destroyed before them.
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!leaf || !untrusted || !store || !ctx) return EVALUATION_FAILED;
    for (size_t i = 1; i < request.certificates.size(); ++i) {
        X509Ptr intermediate = x509OfDer(request.certificates[i]);
        if (!intermediate) continue;  // one that does not parse cannot help
        if (sk_X509_push(untrusted.get(), intermediate.get()) <= 0) return EVALUATION_FAILED;
        // Released only after the push succeeded, so exactly one owner frees the certificate.
        intermediate.release();  // the stack's now
    }
    // The store is left empty; trust comes solely from the anchor stack set below.
    if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
        ERR_clear_error();
        return EVALUATION_FAILED;
    }
    X509StackPtr noAnchors;
    STACK_OF(X509)* anchors = request.anchors;
    if (anchors == nullptr) {
        noAnchors.reset(sk_X509_new_null());
        if (!noAnchors) return EVALUATION_FAILED;
        anchors = noAnchors.get();
    }
    // The context only borrows this stack, so it must stay alive through X509_verify_cert.
    X509_STORE_CTX_set0_trusted_stack(ctx.get(), anchors);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_auth_level(param, AUTH_LEVEL);
    if (request.serverPolicy) {
        X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
        // An empty host name leaves the name unchecked while the server purpose still applies.
        // OpenSSL rejects a name with an embedded NUL, which ends the evaluation here.
        if (!request.hostName.empty() &&
            X509_VERIFY_PARAM_set1_host(param, request.hostName.c_str(), request.hostName.size()) != 1) {
            ERR_clear_error();
            return EVALUATION_FAILED;
        }
    }
    TrustEvaluationErrors errors;
    // Points at a local, which is enough because verification finishes inside this function; it
    // must be set before X509_verify_cert runs.
    X509_STORE_CTX_set_ex_data(ctx.get(), trustErrorsIndex(), &errors);
    X509_STORE_CTX_set_verify_cb(ctx.get(), trustVerifyCallback);
    const int verified = X509_verify_cert(ctx.get());
    ERR_clear_error();
    // The callback lets errors pass, so the return value alone does not mean success. A failure
    // with recorded errors is still an answer; one with none is not.
    if (verified != 1 && errors.inOrder.empty()) {
        // Stopped without telling why (no resources): no evaluation.
        return EVALUATION_FAILED;
    }

    // Owned by the context, so each certificate is encoded into the outcome rather than kept by
    // pointer.
    STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());
    for (int depth = 0; built != nullptr && depth < sk_X509_num(built); ++depth) {
        X509* cert = sk_X509_value(built, depth);
        TrustChainElement element;
        if (!derOfX509(cert, element.der)) return EVALUATION_FAILED;
        const auto found = errors.byDepth.find(depth);
        if (found != errors.byDepth.end()) element.statusCodes = found->second;
        for (uint32_t code : element.statusCodes) {
            // Only the two validity codes have bits of their own. An expired self-signed anchor
            // ends up with 0x1 | 0x8 | 0x10 = 0x19.
            if (code == TrustStatus::CERT_EXPIRED) element.statusBits |= TrustCertBits::EXPIRED;
            if (code == TrustStatus::CERT_NOT_VALID_YET) element.statusBits |= TrustCertBits::NOT_VALID_YET;
        }
        if ((X509_get_extension_flags(cert) & EXFLAG_SS) != 0) element.statusBits |= TrustCertBits::IS_ROOT;
        if (inAnchors(anchors, cert)) element.statusBits |= TrustCertBits::IN_ANCHORS;
        outcome.chain.push_back(std::move(element));
    }

    if (errors.inOrder.empty()) {
        outcome.result = TrustResult::Unspecified;
        return 0;
    }
    // The first fatal code wins even over earlier recoverable ones: CERT_EXPIRED then CERT_REVOKED
    // is fatal with CERT_REVOKED, while CERT_EXPIRED then NOT_TRUSTED is recoverable with
    // CERT_EXPIRED.
    const auto fatal = std::find_if(errors.inOrder.begin(), errors.inOrder.end(),
                                    [](uint32_t code) { return !IsRecoverable(code); });
    if (fatal != errors.inOrder.end()) {
        outcome.result = TrustResult::FatalTrustFailure;
        outcome.resultCode = *fatal;
    } else {
        outcome.result = TrustResult::RecoverableTrustFailure;
        outcome.resultCode = errors.inOrder.front();
    }
    return 0;
}
