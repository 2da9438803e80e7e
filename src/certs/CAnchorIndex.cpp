// Trust anchors indexed by name, decoded when first needed; see CAnchorIndex.h.
#include "certs/CAnchorIndex.h"

#include <algorithm>
#include <cstring>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "certs/CCertFileAccess.h"
#include "certs/CFileCertStore.h"
#include "certs/CPemCertBlocks.h"
#include "certs/CertStatusCodes.h"

namespace {

// One DER element: where it starts, its content and the content's length.
struct Element
{
    // Points at the tag byte, while content lies behind the tag and length bytes. Both point into
    // the caller's buffer, which must outlive the element.
    const unsigned char* start = nullptr;
    const unsigned char* content = nullptr;
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    bool constructed = false;

    const unsigned char* End() const { return content + length; }
    bool IsSequence() const { return tagClass == V_ASN1_UNIVERSAL && tag == V_ASN1_SEQUENCE && constructed; }
};

// The element at p (which must end by end); p moves past it. Definite lengths only.
bool nextElement(const unsigned char*& p, const unsigned char* end, Element& element)
{
    if (p == nullptr || p >= end) return false;
    const unsigned char* cursor = p;
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    // Moves cursor past the header. In the result, 0x80 marks a header that does not parse and
    // 0x01 an indefinite length. For the bytes 30 03 02 01 05 the header takes two bytes and
    // length is 3, so content is p + 2 and p ends up 5 further on.
    const int info = ASN1_get_object(&cursor, &length, &tag, &tagClass, end - p);
    if ((info & 0x80) != 0 || (info & 0x01) != 0 || length < 0 || length > end - cursor) {
        // OpenSSL's error queue is shared by the whole thread; a leftover entry could mislead a
        // later look at it, such as the end-of-text test in AddPem.
        ERR_clear_error();
        return false;
    }
    element = Element{p, cursor, length, tag, tagClass, (info & V_ASN1_CONSTRUCTED) != 0};
    p = cursor + length;
    return true;
}

X509NamePtr nameOf(const Element& element)
{
    // d2i_X509_NAME advances the pointer it is given, so it gets a copy. It needs the whole
    // element including the header, hence start and not content.
    const unsigned char* cursor = element.start;
    X509NamePtr name(d2i_X509_NAME(nullptr, &cursor, element.End() - element.start));
    if (!name) ERR_clear_error();
    return name;
}

bool isCertificateBlock(const char* name)
{
    return std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0 ||
           std::strcmp(name, PEM_STRING_X509_TRUSTED) == 0;
}

bool anyNameEquals(const std::vector<const X509_NAME*>& names, const X509_NAME* name)
{
    // X509_NAME_cmp compares canonical forms, so names that differ only in letter case or extra
    // blanks still count as equal.
    return std::any_of(names.begin(), names.end(),
                       [name](const X509_NAME* other) { return X509_NAME_cmp(other, name) == 0; });
}

}  // namespace

bool CAnchorIndex::NamesOf(std::span<const unsigned char> der, X509NamePtr& issuer, X509NamePtr& subject)
{
    // With false as the last argument, success means that both names are filled, even when they
    // are the same.
    return readNames(der, issuer, subject, false);
}

// Steps from field to field as far as the subject and ignores what follows, so success does not
// prove that the certificate decodes. With sameIssuerLeftOut, a null issuer on success means that
// its bytes equal the subject's. The outputs are assigned only on success.
bool CAnchorIndex::readNames(std::span<const unsigned char> der, X509NamePtr& issuer, X509NamePtr& subject,
                             bool sameIssuerLeftOut)
{
    // Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL, serialNumber,
    //   signature, issuer, validity, subject, ... }, ... }
    const unsigned char* cursor = der.data();
    const unsigned char* end = der.data() + der.size();
    Element certificate;
    Element tbs;
    Element field;
    if (!nextElement(cursor, end, certificate) || !certificate.IsSequence()) return false;
    cursor = certificate.content;
    if (!nextElement(cursor, certificate.End(), tbs) || !tbs.IsSequence()) return false;
    cursor = tbs.content;
    if (!nextElement(cursor, tbs.End(), field)) return false;
    // The version is optional. If the field just read is the [0] element, the next one is fetched
    // in its place; a version 1 certificate has none, and its first field is already the serial
    // number.
    if (field.tagClass == V_ASN1_CONTEXT_SPECIFIC && field.tag == 0 && !nextElement(cursor, tbs.End(), field)) {
        return false;
    }
    if (field.tagClass != V_ASN1_UNIVERSAL || field.tag != V_ASN1_INTEGER) return false;
    Element signature;
    Element issuerField;
    Element validity;
    Element subjectField;
    // Each call moves cursor on by one field, so the order of these tests is the order of the
    // fields in the certificate.
    if (!nextElement(cursor, tbs.End(), signature) || !signature.IsSequence() ||
        !nextElement(cursor, tbs.End(), issuerField) || !issuerField.IsSequence() ||
        !nextElement(cursor, tbs.End(), validity) || !validity.IsSequence() ||
        !nextElement(cursor, tbs.End(), subjectField) || !subjectField.IsSequence()) {
        return false;
    }
    // The same bytes decode to the same name (a self-signed certificate's, mostly).
    const bool sameBytes = std::equal(issuerField.start, issuerField.End(), subjectField.start, subjectField.End());
    X509NamePtr subjectName = nameOf(subjectField);
    X509NamePtr issuerName = sameIssuerLeftOut && sameBytes ? nullptr : nameOf(issuerField);
    // A missing issuer is accepted only where it was left out on purpose; otherwise it means that
    // the name did not decode.
    if (!subjectName || (!issuerName && !(sameIssuerLeftOut && sameBytes))) return false;
    issuer = std::move(issuerName);
    subject = std::move(subjectName);
    return true;
}

// Adds the anchors of a PEM text, all or nothing: they gather in a local list and join m_anchors
// only once the whole text has been read. The two quick ways keep the DER bytes and decode just
// the names. Where one meets something it does not handle, addDecodedInFull starts again from the
// beginning of the text, and what was gathered so far is discarded.
long CAnchorIndex::AddPem(const std::vector<unsigned char>& pem)
{
    if (pem.empty() || pem.size() > CCertFileAccess::MAX_FILE_SIZE) return CERTSTORE_ERROR_BAD_PARAMETER;
    std::vector<Anchor> read;
    // A bundle of nothing but plain certificate blocks is read in one pass (the same bytes
    // as below, without a copy of every line); any other text goes through the general reader.
    std::vector<std::vector<unsigned char>> blocks;
    if (CPemCertBlocks::Split(pem, blocks)) {
        for (std::vector<unsigned char>& der : blocks) {
            Anchor anchor;
            anchor.der = std::move(der);
            if (!readNames(anchor.der, anchor.issuer, anchor.subject, true)) return addDecodedInFull(pem);
            read.push_back(std::move(anchor));
        }
        return keep(read);
    }
    // The BIO reads the caller's bytes in place, without a copy. The cast to int relies on the
    // size limit checked at the top, so MAX_FILE_SIZE must stay within the range of int.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return CERTSTORE_ERROR_PROVIDER_ERROR;
    for (;;) {
        char* rawName = nullptr;
        char* rawHeader = nullptr;
        unsigned char* rawData = nullptr;
        long length = 0;
        const int got = PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &length);
        // Wrapped before the result is looked at, so that each way out of the loop frees what the
        // read allocated.
        OpenSSLTextPtr name(rawName);
        OpenSSLTextPtr header(rawHeader);
        OpenSSLMallocPtr<unsigned char> data(rawData);
        if (got != 1) {
            // Running out of BEGIN lines is how PEM_read_bio reports a normal end of text. The
            // reason has to be read before the queue is cleared.
            const bool atEnd = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
            ERR_clear_error();
            // A block that does not decode: the full read answers for the file.
            if (!atEnd) return addDecodedInFull(pem);
            break;
        }
        // Anything but a plain certificate block (keys, CRLs, encryption headers) is read
        // the way it always was.
        if (!isCertificateBlock(name.get()) || (header && header.get()[0] != '\0') || length <= 0) {
            return addDecodedInFull(pem);
        }
        Anchor anchor;
        anchor.der.assign(data.get(), data.get() + length);
        // Remembered for decode, which must then use d2i_X509_AUX: this form carries trust
        // settings behind the certificate. readNames reads only the first element and is not
        // disturbed by them.
        anchor.trustedForm = std::strcmp(name.get(), PEM_STRING_X509_TRUSTED) == 0;
        if (!readNames(anchor.der, anchor.issuer, anchor.subject, true)) return addDecodedInFull(pem);
        read.push_back(std::move(anchor));
    }
    return keep(read);
}

long CAnchorIndex::keep(std::vector<Anchor>& read)
{
    // A text without a certificate is reported as an error and leaves the index unchanged.
    if (read.empty()) return CERTSTORE_ERROR_CERT_NOT_FOUND;
    m_anchors.insert(m_anchors.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return 0;
}

// The slow way: CFileCertStore decodes every certificate at once. These anchors start with decoded
// set and der empty, so decode returns them immediately.
long CAnchorIndex::addDecodedInFull(const std::vector<unsigned char>& pem)
{
    X509StackPtr certificates(sk_X509_new_null());
    if (!certificates) return CERTSTORE_ERROR_PROVIDER_ERROR;
    const long rc = CFileCertStore::X509StackFromPEMData(pem, certificates.get());
    if (rc != 0) return rc;
    std::vector<Anchor> read;
    while (sk_X509_num(certificates.get()) > 0) {
        Anchor anchor;
        // sk_X509_shift takes the certificate off the stack, and the anchor becomes its owner.
        // Taking from the front keeps the order of the text.
        anchor.decoded.reset(sk_X509_shift(certificates.get()));
        anchor.issuer.reset(X509_NAME_dup(X509_get_issuer_name(anchor.decoded.get())));
        anchor.subject.reset(X509_NAME_dup(X509_get_subject_name(anchor.decoded.get())));
        if (!anchor.issuer || !anchor.subject) return CERTSTORE_ERROR_PROVIDER_ERROR;
        read.push_back(std::move(anchor));
    }
    m_anchors.insert(m_anchors.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return 0;
}

// Tries the decoding at most once, since either decoded or undecodable is set afterwards. The
// anchor keeps ownership of the returned pointer, which is null for an anchor that does not
// decode.
X509* CAnchorIndex::decode(Anchor& anchor)
{
    if (anchor.decoded || anchor.undecodable) return anchor.decoded.get();
    const unsigned char* cursor = anchor.der.data();
    const long length = static_cast<long>(anchor.der.size());
    anchor.decoded.reset(anchor.trustedForm ? d2i_X509_AUX(nullptr, &cursor, length)
                                            : d2i_X509(nullptr, &cursor, length));
    if (!anchor.decoded) {
        ERR_clear_error();
        anchor.undecodable = true;
    }
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<unsigned char>().swap(anchor.der);  // the decoded form is what is kept
    return anchor.decoded.get();
}

// The stack gets a reference of its own, so the certificate outlives this index if need be. If the
// push fails, the guard drops that reference again; after success it lets go without freeing.
long CAnchorIndex::handOut(X509* certificate, STACK_OF(X509)* anchors)
{
    if (X509_up_ref(certificate) != 1) return CERTSTORE_ERROR_PROVIDER_ERROR;
    X509Ptr reference(certificate);  // the new reference, until the stack holds it
    if (sk_X509_push(anchors, reference.get()) <= 0) return CERTSTORE_ERROR_PROVIDER_ERROR;
    (void)reference.release();
    return 0;
}

long CAnchorIndex::HandOutAll(STACK_OF(X509)* anchors)
{
    if (anchors == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    for (Anchor& anchor : m_anchors) {
        X509* certificate = decode(anchor);
        // An anchor that does not decode is passed over, so it does not keep the others from being
        // handed out.
        if (certificate == nullptr) continue;
        const long rc = handOut(certificate, anchors);
        if (rc != 0) return rc;
    }
    return 0;
}

// Hands out only the anchors whose names could belong to a chain of the given certificates, so the
// rest need no decoding. The choice rests on names alone; no signature is checked here. On an
// error, anchors already pushed stay in the caller's stack.
long CAnchorIndex::HandOutFor(const std::vector<std::vector<unsigned char>>& certificates, STACK_OF(X509)* anchors)
{
    if (anchors == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    // The names a chain of these certificates may look up: their issuers (an issuer) and
    // their subjects (a certificate that is itself an anchor).
    std::vector<X509NamePtr> owned;
    std::vector<const X509_NAME*> wanted;
    for (const std::vector<unsigned char>& der : certificates) {
        X509NamePtr issuer;
        X509NamePtr subject;
        if (!NamesOf(der, issuer, subject)) {
            // Whatever the evaluation can decode may still chain: take its names decoded.
            const unsigned char* cursor = der.data();
            X509Ptr decoded(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
            if (!decoded) {
                ERR_clear_error();
                // Input that cannot be decoded either way contributes no names and is not an
                // error.
                continue;
            }
            issuer.reset(X509_NAME_dup(X509_get_issuer_name(decoded.get())));
            subject.reset(X509_NAME_dup(X509_get_subject_name(decoded.get())));
            if (!issuer || !subject) return CERTSTORE_ERROR_PROVIDER_ERROR;
        }
        // wanted holds plain pointers and owned keeps the names alive behind them. Moving a smart
        // pointer does not move the name it holds, so these stay valid while owned grows.
        wanted.push_back(issuer.get());
        wanted.push_back(subject.get());
        owned.push_back(std::move(issuer));
        owned.push_back(std::move(subject));
    }
    // Anchors reached, and from them the anchors that issued them, until none is added.
    std::vector<bool> taken(m_anchors.size(), false);
    // Repeats because an issuer may stand before the anchor that leads to it. Take anchors A, then
    // B issued by A, and a certificate issued by B: the first pass takes B and adds A's name, the
    // second takes A, the third adds nothing and ends the loop. Flags only change from false to
    // true, so the loop must end.
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < m_anchors.size(); ++i) {
            if (taken[i] || !anyNameEquals(wanted, m_anchors[i].subject.get())) continue;
            taken[i] = true;
            grew = true;
            // Goes through IssuerName() because the issuer member is null for an anchor read with
            // equal issuer and subject bytes.
            wanted.push_back(m_anchors[i].IssuerName());
        }
    }
    // Decoding waits until the set is complete. This walk hands the anchors out in the order they
    // were added, not the order in which they were reached.
    for (size_t i = 0; i < m_anchors.size(); ++i) {
        if (!taken[i]) continue;
        X509* certificate = decode(m_anchors[i]);
        if (certificate == nullptr) continue;
        const long rc = handOut(certificate, anchors);
        if (rc != 0) return rc;
    }
    return 0;
}

size_t CAnchorIndex::DecodedCount() const
{
    // Includes anchors that addDecodedInFull stored already decoded, as well as those decoded on
    // demand; undecodable ones do not count.
    return static_cast<size_t>(
        std::count_if(m_anchors.begin(), m_anchors.end(), [](const Anchor& anchor) { return anchor.decoded != nullptr; }));
}
