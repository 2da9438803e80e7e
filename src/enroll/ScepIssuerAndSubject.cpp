// The issuer-and-subject of a GetCertInitial message. See ScepIssuerAndSubject.h.
#include "enroll/ScepIssuerAndSubject.h"

#include <openssl/asn1t.h>

namespace {

bool issuerAndSubjectNamed(const X509_NAME* name)
{
    return name != nullptr && X509_NAME_entry_count(name) > 0;
}

}  // namespace

int PKCS7_ISSUER_AND_SUBJECT_cb(int operation, ASN1_VALUE** value, const ASN1_ITEM*, void*)
{
    if (operation != ASN1_OP_D2I_POST && operation != ASN1_OP_I2D_PRE) return 1;
    const auto* ias = value != nullptr ? reinterpret_cast<const PKCS7_ISSUER_AND_SUBJECT*>(*value) : nullptr;
    return ias != nullptr && issuerAndSubjectNamed(ias->issuer) && issuerAndSubjectNamed(ias->subject) ? 1 : 0;
}

// SEQUENCE { issuer Name, subject Name }, checked by the callback above.
ASN1_SEQUENCE_cb(PKCS7_ISSUER_AND_SUBJECT, PKCS7_ISSUER_AND_SUBJECT_cb) = {
    ASN1_SIMPLE(PKCS7_ISSUER_AND_SUBJECT, issuer, X509_NAME),
    ASN1_SIMPLE(PKCS7_ISSUER_AND_SUBJECT, subject, X509_NAME),
} ASN1_SEQUENCE_END_cb(PKCS7_ISSUER_AND_SUBJECT, PKCS7_ISSUER_AND_SUBJECT)

IMPLEMENT_ASN1_FUNCTIONS(PKCS7_ISSUER_AND_SUBJECT)

// The owner's deleter lives beside the type, which OpenSSL does not know.
void OpenSSLDeleter::operator()(pkcs7_issuer_and_subject_st* p) const noexcept
{
    PKCS7_ISSUER_AND_SUBJECT_free(p);
}
