// Key pairs, names, certificate requests and certificates of the SCEP client library. See
// ScepCerts.h.
#include "enroll/ScepCerts.h"

#include <cstring>
#include <ctime>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "enroll/ScepBundle.h"
#include "enroll/ScepCommon.h"

// Builds the keys, names, extensions, requests and certificates that an enrollment needs by
// filling OpenSSL objects step by step and signing them last. Extensions start either as
// configuration text that OpenSSL parses or as raw bytes, and they are added before signing
// because the signature covers them. A self-signed certificate passes through scep_x509_create and
// then scep_x509_sign_cert with itself as issuer. The authorization blob is carried as an
// extension or as a signed PKCS#7 attribute and can be read back from certificates and requests.
// Its NID and that of the validity extension come from scep_oid_nid, so scep_init has to succeed
// first.
const char* const default_p10_usage = "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment";
const char* const default_p10_xusage = "critical,serverAuth,clientAuth";

namespace {

constexpr long kCertsDefaultSeconds = 3600;
constexpr const char* kCertsCritical = "critical,";

bool certsNonEmpty(const char* text)
{
    return text != nullptr && *text != '\0';
}

// Appends an extension built from an OpenSSL configuration text (no certificate context).
int certsAddConfExt(STACK_OF(X509_EXTENSION)* extensions, int nid, const char* text, X509V3_CTX* ctx)
{
    // Some texts are resolved through ctx: "hash" needs the public key of the request or
    // certificate it points to, so that key must be set before this call. X509v3_add_ext appends a
    // duplicate, which is why ext can free its own copy on return.
    X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, text));
    if (!ext || X509v3_add_ext(&extensions, ext.get(), -1) == nullptr) return 0;
    return 1;
}

}  // namespace

// Zero is replaced by the minimum before the range check, so 0 gives 2048 bits, while 1024 or a
// negative size gives null. A failure at a later step is logged and also returns null.
EvpPkeyPtr rsa_keypair_new(int bits)
{
    const int size = bits == 0 ? SCEP_MIN_RSA_BITS : bits;
    if (size < SCEP_MIN_RSA_BITS) {
        scep_log(SCEP_LOG_ERROR, "refusing to generate a weak rsa key of size %d", size);
        return nullptr;
    }
    scep_log(SCEP_LOG_INFO, "generating RSA key of size %d", size);
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), size) <= 0 ||
        EVP_PKEY_keygen(ctx.get(), &made) <= 0) {
        scep_log(SCEP_LOG_ERROR, "failed to generate rsa key");
        return nullptr;
    }
    return EvpPkeyPtr(made);
}

// Works in two passes: the text is first split into type and value elements, then the name is
// built from them. A syntax error therefore returns null before an X509_NAME exists, while an
// unknown type or an empty value merely drops that element. With "/O=a\/b+CN=c" the first value is
// read as "a/b" and stops at '+', so CN joins O in one relative distinguished name.
X509NamePtr scep_x509_name_create(const std::string& text)
{
    if (text.empty() || text[0] != '/') {
        scep_log(SCEP_LOG_ERROR, "Subject does not start with '/'.");
        return nullptr;
    }
    struct Element
    {
        std::string type;
        std::string value;
        bool joinPrevious = false;
    };
    std::vector<Element> elements;
    size_t i = 1;
    // Reads up to one of the stop characters (a backslash takes the next one literally);
    // the stop found, or 0 at the end of the text, or -1 for a dangling backslash.
    auto readUntil = [&text, &i](const char* stops, std::string& out) -> int {
        while (i < text.size()) {
            const char c = text[i++];
            if (c == '\\') {
                if (i >= text.size()) return -1;
                // The character after a backslash is appended without being compared with the
                // stops, so an escaped '/', '+', '=' or backslash becomes part of the text.
                out.push_back(text[i++]);
            } else if (c != '\0' && std::strchr(stops, c) != nullptr) {
                return c;
            } else {
                out.push_back(c);
            }
        }
        return 0;
    };
    bool joinNext = false;
    while (i < text.size()) {
        Element element;
        element.joinPrevious = joinNext;
        int stop = readUntil("=", element.type);
        // Reaching the end while still looking for '=' means a type without a value, which is an
        // error. Reaching the end inside the value is the normal finish of the last element.
        if (stop == 0) {
            scep_log(SCEP_LOG_ERROR, "end of string encountered while processing type of subject name element #%d",
                     static_cast<int>(elements.size()));
            return nullptr;
        }
        if (stop > 0) stop = readUntil("/+", element.value);
        if (stop < 0) {
            scep_log(SCEP_LOG_ERROR, "escape character at end of string");
            return nullptr;
        }
        // The separator found after this value decides how the next element is attached, so it is
        // carried over to the next round of the loop.
        joinNext = stop == '+';
        elements.push_back(std::move(element));
    }

    X509NamePtr name(X509_NAME_new());
    if (!name) return nullptr;
    bool first = true;
    for (const Element& element : elements) {
        const int nid = OBJ_txt2nid(element.type.c_str());
        if (nid == NID_undef) {
            scep_log(SCEP_LOG_ERROR, "Subject Attribute %s has no known NID, skipped", element.type.c_str());
            continue;
        }
        if (element.value.empty()) {
            scep_log(SCEP_LOG_ERROR, "No value provided for Subject Attribute %s, skipped", element.type.c_str());
            continue;
        }
        // For an entry appended at the end, -1 puts it into the preceding relative distinguished
        // name and 0 starts a new one. The first entry that is really added has nothing to join,
        // hence the check of first, which stays true while elements are skipped.
        const int set = (element.joinPrevious && !first) ? -1 : 0;
        if (X509_NAME_add_entry_by_NID(name.get(), nid, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(element.value.data()),
                                       static_cast<int>(element.value.size()), -1, set) != 1) {
            scep_log_openssl_err();
            return nullptr;
        }
        first = false;
    }
    return name;
}

// The whole text becomes the value of a single common name entry. Nothing is parsed, so '/', '+'
// and backslashes are kept as they stand, unlike in scep_x509_name_create.
X509NamePtr scep_x509_cn_name_create(const std::string& cn)
{
    X509NamePtr name(X509_NAME_new());
    if (!name || X509_NAME_add_entry_by_NID(name.get(), NID_commonName, MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char*>(cn.data()),
                                            static_cast<int>(cn.size()), -1, 0) != 1) {
        return nullptr;
    }
    return name;
}

Asn1StringPtr scep_x509_int_create(int64_t value)
{
    Asn1StringPtr integer(ASN1_INTEGER_new());
    if (!integer || ASN1_INTEGER_set_int64(integer.get(), value) != 1) return nullptr;
    return integer;
}

// The bytes become the content of extnValue unchanged, so an extension whose value must be DER
// needs bytes that are already encoded, as certsAuthzExtension supplies them. A null pointer is
// refused even when len is 0.
X509ExtensionPtr scep_ext_create(const unsigned char* bytes, int len, int nid, int critical)
{
    if (bytes == nullptr || len < 0) return nullptr;
    Asn1StringPtr octets(ASN1_OCTET_STRING_new());
    if (!octets || ASN1_OCTET_STRING_set(octets.get(), bytes, len) != 1) return nullptr;
    return X509ExtensionPtr(X509_EXTENSION_create_by_NID(nullptr, nid, critical, octets.get()));
}

// The extension is marked non-critical and the list receives its own duplicate. A null list has to
// be refused, because X509v3_add_ext would otherwise create a new list that only this function's
// local pointer knows.
int add_ext_octet(STACK_OF(X509_EXTENSION)* extensions, int nid, const unsigned char* bytes, int len)
{
    X509ExtensionPtr ext = scep_ext_create(bytes, len, nid, 0);
    if (!ext || extensions == nullptr) return 0;
    return X509v3_add_ext(&extensions, ext.get(), -1) != nullptr ? 1 : 0;
}

int add_ext_str(STACK_OF(X509_EXTENSION)* extensions, int nid, const char* text)
{
    if (extensions == nullptr || text == nullptr) return 0;
    // No context is passed, so this suits texts that are complete in themselves. A text such as
    // "hash", which is computed from a key, needs the context that p10_enrollment_request_new sets
    // up.
    return certsAddConfExt(extensions, nid, text, nullptr);
}

// Fills the request in a fixed order: key and subject, then the extension list, then the challenge
// password, then the signature. The extensions are collected in one list because a request carries
// them together in a single attribute. Any failure drops the partly built request and returns
// null, so the caller gets a signed request or nothing.
X509ReqPtr p10_enrollment_request_new(EVP_PKEY* key, int hash_alg, const X509_NAME* subject,
                                      const char* challenge_password, const scep_authz_t* authz,
                                      const char* key_usage, const char* ext_key_usage,
                                      const char* basic_constraints, int64_t validity, int add_subject_key_id,
                                      const char* subject_alt_name)
{
    auto fail = [] {
        scep_log_openssl_err();
        scep_log(SCEP_LOG_ERROR, "failed to generate certificate request");
        return X509ReqPtr();
    };
    const EVP_MD* md = scep_hashalg(hash_alg);
    if (key == nullptr || subject == nullptr || challenge_password == nullptr || md == nullptr) return fail();
    X509ReqPtr req(X509_REQ_new());
    // Version 0 is the encoded form of version 1 for PKCS#10. The public key goes in now because
    // the subject key identifier is later hashed from it through ctx.
    if (!req || X509_REQ_set_version(req.get(), 0) != 1 || X509_REQ_set_pubkey(req.get(), key) != 1 ||
        X509_REQ_set_subject_name(req.get(), subject) != 1) {
        return fail();
    }
    X509ExtensionStackPtr extensions(sk_X509_EXTENSION_new_null());
    if (!extensions) return fail();
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, nullptr, nullptr, req.get(), nullptr, 0);
    // Only a null text selects the default usages; an empty one is handed to the parser as it is.
    // Basic constraints differ, since both null and empty leave that extension out.
    if (!certsAddConfExt(extensions.get(), NID_key_usage, key_usage ? key_usage : default_p10_usage, &ctx) ||
        !certsAddConfExt(extensions.get(), NID_ext_key_usage, ext_key_usage ? ext_key_usage : default_p10_xusage,
                         &ctx)) {
        return fail();
    }
    if (certsNonEmpty(basic_constraints) &&
        !certsAddConfExt(extensions.get(), NID_basic_constraints, basic_constraints, &ctx)) {
        return fail();
    }
    if (authz != nullptr && !add_auth_ext(extensions.get(), authz)) return fail();
    if (validity != 0) {
        // The extension holds just the content bytes of the integer, without tag and length. For a
        // validity of 365 these are 01 6D.
        Asn1StringPtr value = scep_x509_int_create(validity);
        if (!value || !add_ext_octet(extensions.get(), scep_oid_nid(SCEP_OID_VALIDITY), ASN1_STRING_get0_data(value.get()),
                                     ASN1_STRING_length(value.get()))) {
            scep_log(SCEP_LOG_ERROR, "Couldn't create validity period extension");
            return fail();
        }
    }
    if (add_subject_key_id && !certsAddConfExt(extensions.get(), NID_subject_key_identifier, "hash", &ctx)) {
        scep_log(SCEP_LOG_ERROR, "error creating NID_subject_key_identifier extension");
        return fail();
    }
    if (subject_alt_name != nullptr &&
        !certsAddConfExt(extensions.get(), NID_subject_alt_name, subject_alt_name, &ctx)) {
        return fail();
    }
    if (X509_REQ_add_extensions(req.get(), extensions.get()) != 1) return fail();
    // Read in place: no copy of the password is made here.
    if (X509_REQ_add1_attr_by_NID(req.get(), NID_pkcs9_challengePassword, MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(challenge_password),
                                  static_cast<int>(std::strlen(challenge_password))) != 1) {
        return fail();
    }
    // Signing comes last because the signature covers the subject, the key and the attributes, so
    // adding anything afterwards would invalidate it. X509_REQ_sign returns the signature's length
    // on success, hence the test for a positive result.
    if (X509_REQ_sign(req.get(), key, md) <= 0) return fail();
    return req;
}

// Writes a small configuration text and lets OpenSSL parse it, for use as the conf argument of
// scep_x509_create with the same section name. Without a section header the rows land in the
// section "default", which is also what scep_x509_create reads when its section is null.
ConfPtr create_ext_nconf(const char* section, const char* key_usage, const char* ext_key_usage,
                         const char* basic_constraints, const char* crl_distribution_points,
                         const char* subject_alt_name)
{
    std::string text;
    if (section != nullptr) text += "[" + std::string(section) + "]\n";
    struct Row
    {
        int nid;
        const char* value;
        const char* warning;
    };
    const Row rows[] = {
        {NID_key_usage, key_usage, "key usage requested is not marked critical."},
        {NID_ext_key_usage, ext_key_usage, "ext key usage requested is not marked critical."},
        {NID_basic_constraints, basic_constraints, "basic constraint requested is not marked critical."},
    };
    for (const Row& row : rows) {
        if (!certsNonEmpty(row.value)) continue;
        const std::string value(row.value);
        std::string prefix;
        // A value that does not start with "critical," gets it put in front, with a warning.
        // "CA:TRUE" thus becomes the row "basicConstraints=critical,CA:TRUE", while
        // "critical,CA:TRUE" is kept unchanged. The alternative name and the distribution points
        // below are written without this prefix.
        if (value.rfind(kCertsCritical, 0) != 0) {
            prefix = kCertsCritical;
            scep_log(SCEP_LOG_WARN, "%s", row.warning);
        }
        text += std::string(OBJ_nid2sn(row.nid)) + "=" + prefix + value + "\n";
    }
    if (subject_alt_name != nullptr) text += std::string(OBJ_nid2sn(NID_subject_alt_name)) + "=" + subject_alt_name + "\n";
    if (crl_distribution_points != nullptr)
        text += std::string(OBJ_nid2sn(NID_crl_distribution_points)) + "=" + crl_distribution_points + "\n";
    // This row is written in each case because scep_x509_create adds a subject key identifier
    // itself only when it gets no configuration.
    text += std::string(OBJ_nid2sn(NID_subject_key_identifier)) + "=hash\n";

    // The BIO reads directly from text, so text must stay alive and unchanged until loading is
    // done.
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    ConfPtr conf(NCONF_new(nullptr));
    long errorLine = 0;
    if (!bio || !conf || NCONF_load_bio(conf.get(), bio.get(), &errorLine) != 1) return nullptr;
    return conf;
}

// Returns an unsigned certificate without an issuer name; scep_x509_sign_cert supplies the issuer
// and the signature. The serial, subject and key are required, while authz, conf and section may
// be null.
X509Ptr scep_x509_create(const ASN1_INTEGER* serial, const X509_NAME* subject, EVP_PKEY* key, long seconds,
                         const scep_authz_t* authz, CONF* conf, const char* section)
{
    if (serial == nullptr || subject == nullptr || key == nullptr) return nullptr;
    auto fail = [](const char* line) {
        scep_log(SCEP_LOG_ERROR, "%s", line);
        scep_log_openssl_err();
        return X509Ptr();
    };
    X509Ptr cert(X509_new());
    if (!cert) return fail("error creating X509 certificate");
    // The value 2 stands for X.509 version 3, the version that permits extensions.
    if (X509_set_version(cert.get(), 2) != 1) return fail("error setting cert version");
    if (X509_set_serialNumber(cert.get(), const_cast<ASN1_INTEGER*>(serial)) != 1) return fail("error setting serial");
    if (X509_set_subject_name(cert.get(), subject) != 1) return fail("error setting subject");
    if (X509_set_pubkey(cert.get(), key) != 1) return fail("error setting public key");
    if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr) return fail("error setting begin time");
    // The end is counted from the current time, as the beginning is; 0 seconds means one hour.
    if (X509_gmtime_adj(X509_getm_notAfter(cert.get()), seconds == 0 ? kCertsDefaultSeconds : seconds) == nullptr)
        return fail("error setting end time");
    X509V3_CTX ctx;
    // The certificate serves as both issuer and subject of the context, so "hash" finds the public
    // key set above. Building extensions before X509_set_pubkey would leave it without a key to
    // hash.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    if (conf != nullptr) {
        X509V3_set_nconf(&ctx, conf);
        if (X509V3_EXT_add_nconf(conf, &ctx, section != nullptr ? section : "default", cert.get()) != 1)
            return fail("error setting extensions");
    } else {
        X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_key_identifier, "hash"));
        if (!ext || X509_add_ext(cert.get(), ext.get(), -1) != 1)
            return fail("error creating NID_subject_key_identifier extension");
    }
    if (authz != nullptr && !add_auth_cert_ext(cert.get(), authz)) return fail("error setting authz extension");
    // OpenSSL 3 fills the extension cache of an unsigned certificate only when it is read
    // after signing; nothing here depends on it.
    return cert;
}

// Changes cert in place: issuer name, authority key identifier, then signature. Missing arguments
// and a hash code of 0 give -1 before anything is touched, while later failures give
// SCEP_RESULT_ERROR and can leave the issuer or the extension already set. Each successful call
// appends another authority key identifier when the issuer has a subject key identifier, so call
// it once per certificate.
int scep_x509_sign_cert(X509* cert, X509* issuer_cert, EVP_PKEY* issuer_key, int hash_alg)
{
    const EVP_MD* md = scep_hashalg(hash_alg);
    if (cert == nullptr || issuer_cert == nullptr || issuer_key == nullptr || hash_alg == 0) return -1;
    if (X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert)) != 1) {
        scep_log(SCEP_LOG_ERROR, "error setting issuer");
        return SCEP_RESULT_ERROR;
    }
    // The authority key identifier is taken from the issuer's subject key identifier, so it can
    // only be built when that exists. For a self-signed certificate both are the same object,
    // which means scep_x509_create must have added the subject key identifier beforehand.
    if (X509_get_ext_by_NID(issuer_cert, NID_subject_key_identifier, -1) >= 0) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer_cert, cert, nullptr, nullptr, 0);
        X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid"));
        if (!ext) {
            scep_log(SCEP_LOG_ERROR, "error creating NID_authority_key_identifier extension");
            return SCEP_RESULT_ERROR;
        }
        if (X509_add_ext(cert, ext.get(), -1) != 1) {
            scep_log(SCEP_LOG_ERROR, "Failed to add authority keyif extension to cert");
            return SCEP_RESULT_ERROR;
        }
    } else {
        scep_log(SCEP_LOG_WARN, "issuer cert does not have subject-keyid, so don't set auth-keyid\n");
    }
    // An unknown non-zero hash code passes the check at the top and is caught here, after the
    // certificate has been changed.
    if (md == nullptr || X509_sign(cert, issuer_key, md) <= 0) {
        scep_log(SCEP_LOG_ERROR, "error signing certificate");
        return SCEP_RESULT_ERROR;
    }
    return SCEP_RESULT_SUCCESS;
}

X509Ptr scep_x509_selfsigned_create(const ASN1_INTEGER* serial, const X509_NAME* subject, EVP_PKEY* key,
                                    long seconds, int hash_alg, CONF* conf, const char* section)
{
    X509Ptr cert = scep_x509_create(serial, subject, key, seconds, nullptr, conf, section);
    if (!cert) return nullptr;
    // With the certificate as its own issuer, its subject name is copied into the issuer field. A
    // failure frees the half-finished certificate, so callers do not see one without a signature.
    if (scep_x509_sign_cert(cert.get(), cert.get(), key, hash_alg) != SCEP_RESULT_SUCCESS) {
        scep_log(SCEP_LOG_ERROR, "error signing certificate");
        scep_log_openssl_err();
        return nullptr;
    }
    return cert;
}

// Copies the bytes, so the caller's buffer may go away afterwards. The critical flag has no effect
// on add_authz_attr; it is used when the blob is turned into an extension.
ScepAuthzPtr scep_authz_create(const unsigned char* data, int len, int critical)
{
    if (data == nullptr || len < 0) return nullptr;
    auto authz = std::make_shared<scep_authz_t>();
    authz->nid = scep_oid_nid(SCEP_OID_AUTHZ_BLOB);
    authz->critical = critical;
    authz->blob.reset(ASN1_OCTET_STRING_new());
    if (!authz->blob || ASN1_OCTET_STRING_set(authz->blob.get(), data, len) != 1) return nullptr;
    return authz;
}

// The pointer belongs to authz and is valid as long as its blob is. Read the size with
// scep_authz_length_get, as the data is binary and may contain zeros.
const unsigned char* scep_authz_data_get(const scep_authz_t* authz)
{
    return authz != nullptr && authz->blob ? ASN1_STRING_get0_data(authz->blob.get()) : nullptr;
}

int scep_authz_length_get(const scep_authz_t* authz)
{
    return authz != nullptr && authz->blob ? ASN1_STRING_length(authz->blob.get()) : 0;
}

int add_authz_attr(PKCS7_SIGNER_INFO* signer, const scep_authz_t* authz)
{
    if (signer == nullptr || authz == nullptr || !authz->blob) return 0;
    scep_log(SCEP_LOG_DEBUG, "adding octet attribute %s", OBJ_nid2sn(authz->nid));
    // PKCS7_add_signed_attribute takes over the value it is given, so it gets a duplicate. The
    // blob in authz stays usable for further attributes or extensions.
    Asn1StringPtr value(ASN1_STRING_dup(authz->blob.get()));
    if (!value) {
        scep_log(SCEP_LOG_ERROR, "error adding data to ASN.1 string");
        scep_log_openssl_err();
        return 0;
    }
    if (PKCS7_add_signed_attribute(signer, authz->nid, V_ASN1_OCTET_STRING, value.get()) != 1) return 0;
    value.release();  // the attribute owns it
    return 1;
}

namespace {
// The blob's extension: extnValue holds the DER of an OCTET STRING holding the blob.
X509ExtensionPtr certsAuthzExtension(const scep_authz_t* authz)
{
    if (authz == nullptr || !authz->blob) return nullptr;
    // The first call only measures and the second one writes, moving p past the end, so der.data()
    // is used afterwards. A blob AA BB CC gives the five bytes 04 03 AA BB CC.
    const int length = i2d_ASN1_OCTET_STRING(authz->blob.get(), nullptr);
    if (length <= 0) return nullptr;
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* p = der.data();
    if (i2d_ASN1_OCTET_STRING(authz->blob.get(), &p) != length) return nullptr;
    return scep_ext_create(der.data(), length, authz->nid, authz->critical);
}

// Reverses certsAuthzExtension: the inner OCTET STRING is decoded from extnValue and its content
// copied into a new blob, with the extension's critical flag. The result does not depend on ext
// staying alive. Content that is no OCTET STRING gives null.
ScepAuthzPtr certsAuthzFromExtension(X509_EXTENSION* ext)
{
    if (ext == nullptr) return nullptr;
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
    const unsigned char* p = ASN1_STRING_get0_data(value);
    Asn1StringPtr inner(d2i_ASN1_OCTET_STRING(nullptr, &p, ASN1_STRING_length(value)));
    if (!inner) return nullptr;
    return scep_authz_create(ASN1_STRING_get0_data(inner.get()), ASN1_STRING_length(inner.get()),
                             X509_EXTENSION_get_critical(ext));
}
}  // namespace

int add_auth_ext(STACK_OF(X509_EXTENSION)* extensions, const scep_authz_t* authz)
{
    X509ExtensionPtr ext = certsAuthzExtension(authz);
    if (!ext || extensions == nullptr) return 0;
    return X509v3_add_ext(&extensions, ext.get(), -1) != nullptr ? 1 : 0;
}

int add_auth_cert_ext(X509* cert, const scep_authz_t* authz)
{
    X509ExtensionPtr ext = certsAuthzExtension(authz);
    if (!ext || cert == nullptr) return 0;
    return X509_add_ext(cert, ext.get(), -1) == 1 ? 1 : 0;
}

ScepAuthzPtr scep_X509_get_authz(X509* cert)
{
    if (cert == nullptr) return nullptr;
    // The search starts before the first extension and stops at the first match; a negative index
    // means the certificate carries no blob.
    const int index = X509_get_ext_by_NID(cert, scep_oid_nid(SCEP_OID_AUTHZ_BLOB), -1);
    return index >= 0 ? certsAuthzFromExtension(X509_get_ext(cert, index)) : nullptr;
}

ScepAuthzPtr scep_X509_REQ_get_authz(X509_REQ* p10)
{
    if (p10 == nullptr) return nullptr;
    // X509_REQ_get_extensions decodes a new list that belongs to this function. The extension
    // found points into it, so the blob has to be copied out before the list is freed on return.
    X509ExtensionStackPtr extensions(X509_REQ_get_extensions(p10));
    if (!extensions) return nullptr;
    return certsAuthzFromExtension(scep_find_extension(extensions.get(), scep_oid_nid(SCEP_OID_AUTHZ_BLOB)));
}
