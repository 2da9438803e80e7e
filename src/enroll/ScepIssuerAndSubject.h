// The payload of a SCEP GetCertInitial message: an issuer-and-subject, the SEQUENCE of two
// Names (the issuer of the CA's encryption certificate and the subject of the pending
// request), as an OpenSSL ASN.1 type with the usual four functions. Its callback refuses to
// decode or encode a value whose issuer or subject is missing or empty. No state; any thread.
#pragma once

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include "platform/OpenSSLPtr.h"

typedef struct pkcs7_issuer_and_subject_st
{
    X509_NAME* issuer;
    X509_NAME* subject;
} PKCS7_ISSUER_AND_SUBJECT;

DECLARE_ASN1_FUNCTIONS(PKCS7_ISSUER_AND_SUBJECT)

// 1 to go on, 0 to fail: after decoding and before encoding both names must hold at least
// one entry; every other stage is accepted.
int PKCS7_ISSUER_AND_SUBJECT_cb(int operation, ASN1_VALUE** value, const ASN1_ITEM* item, void* extra);

using Pkcs7IssuerAndSubjectPtr = std::unique_ptr<PKCS7_ISSUER_AND_SUBJECT, OpenSSLDeleter>;
