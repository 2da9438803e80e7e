// The certificates of trust-anchor files, indexed by their issuer and subject names and
// decoded only when a verification may use them. Decoding a certificate (its public key
// above all) costs far more than finding its names, and a verification needs only the few
// anchors whose names its chain can reach: the system bundle holds some hundred.
//
// A file of nothing but plain certificate blocks is read in one pass (CPemCertBlocks), any
// other text by the general PEM reader; either way a file adds all of its certificates or
// none, as a plain PEM read does: a PEM block that does not decode, or a certificate whose
// outer structure does not hold its names, leaves the file out. A file with anything but
// plain certificate blocks (keys, CRLs, headers) is decoded in full when it is read, as
// before. A certificate that is selected but does not decode is passed over (it could not
// have been used).
//
// Not thread-safe: the owner (CTrustAnchorCache) calls it under its lock.
#pragma once

#include <span>
#include <vector>

#include <openssl/x509.h>

#include "platform/OpenSSLPtr.h"

class CAnchorIndex
{
public:
    // The certificates of one file's PEM text, appended. 0, or CERTSTORE_ERROR_CERT_NOT_FOUND
    // when the file adds none (no certificate, or a block that does not decode).
    long AddPem(const std::vector<unsigned char>& pem);

    // Every anchor onto anchors, each with a reference of its own.
    long HandOutAll(STACK_OF(X509)* anchors);
    // The anchors a chain of these certificates (DER, the leaf first) may reach: those whose
    // subject is the subject or issuer of one of them, and then, in turn, those whose
    // subject is the issuer of an anchor taken. In the index's order.
    long HandOutFor(const std::vector<std::vector<unsigned char>>& certificates, STACK_OF(X509)* anchors);

    size_t Size() const { return m_anchors.size(); }
    // How many anchors have been decoded so far.
    size_t DecodedCount() const;

    // The issuer and subject names of a DER certificate, read from its outer structure only.
    static bool NamesOf(std::span<const unsigned char> der, X509NamePtr& issuer, X509NamePtr& subject);

private:
    struct Anchor
    {
        std::vector<unsigned char> der;
        bool trustedForm = false;  // a "TRUSTED CERTIFICATE" block: decoded with its trust settings
        X509NamePtr issuer;  // none when its encoding is the subject's
        X509NamePtr subject;

        const X509_NAME* IssuerName() const { return issuer ? issuer.get() : subject.get(); }
        X509Ptr decoded;
        bool undecodable = false;
    };

    // The anchors of one file appended, or CERTSTORE_ERROR_CERT_NOT_FOUND when there are none.
    long keep(std::vector<Anchor>& read);
    long addDecodedInFull(const std::vector<unsigned char>& pem);
    // NamesOf; with sameIssuerLeftOut, an issuer with the subject's very encoding is not
    // decoded again and stays empty.
    static bool readNames(std::span<const unsigned char> der, X509NamePtr& issuer, X509NamePtr& subject,
                          bool sameIssuerLeftOut);
    X509* decode(Anchor& anchor);
    static long handOut(X509* certificate, STACK_OF(X509)* anchors);

    std::vector<Anchor> m_anchors;
};
