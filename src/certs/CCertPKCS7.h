// A certificate chain held as a certificates-only PKCS#7 signed-data structure (no
// signers). Reads the DER chain a gateway sends or the agent hands over into single DER
// certificates or an X509 stack for TLS client authentication, and builds such a bag from
// certificate objects or DER certificates to write it out as DER. A bag belongs to one
// thread at a time; no lock.
#pragma once

#include <list>
#include <memory>
#include <vector>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "platform/OpenSSLPtr.h"

class CCertificate;

class CCertPKCS7
{
public:
    // A new empty bag.
    explicit CCertPKCS7(long& result);
    // Decodes a DER PKCS#7; the content type is checked only when certificates are read.
    // CERTPKCS7_ERROR_BAD_PARAMETER for empty bytes, CERTPKCS7_ERROR_OPENSSL_LIB for bytes
    // that do not decode (no structure either way).
    CCertPKCS7(long& result, const std::vector<unsigned char>& der);
    // A bag of the non-null certificates of the list, in list order.
    CCertPKCS7(long& result, const std::list<CCertificate*>& certs);
    ~CCertPKCS7();
    CCertPKCS7(const CCertPKCS7&) = delete;
    CCertPKCS7& operator=(const CCertPKCS7&) = delete;

    // Replaces the structure with a new empty bag.
    long Reset();
    // The bag takes its own reference; the caller keeps its structure.
    long AddCertToPKCS7(X509* cert);
    long AddCertToPKCS7(unsigned int length, const unsigned char* der);
    long AddCertToPKCS7(const CCertificate* cert);
    // Null elements are skipped; certificates added before a failing one stay in the bag.
    long AddCertListToPKCS7(const std::list<CCertificate*>& certs);

    // The bag as DER.
    long GetPKCS7(std::vector<unsigned char>& der) const;
    // Each certificate's DER in bag order; blobs listed before a failure stay in the list.
    long GetDERCertList(std::list<std::vector<unsigned char>>& ders) const;
    // The bag's own stack, borrowed while the bag lives (null when the bag has no
    // certificate set). stack must be null on entry.
    long GetX509Stack(STACK_OF(X509)*& stack) const;
    // A new stack of copies owned by the caller (an X509StackPtr frees it).
    long GetX509StackAlloc(STACK_OF(X509)*& stack) const;

private:
    long initPKCS7();

    Pkcs7Ptr m_pPKCS7;
};
