// One X.509 distinguished name kept as its DER encoding, so names can be stored, compared
// byte for byte and turned back into OpenSSL X509_NAME structures. Used for the acceptable
// issuers a TLS server announces and for the subject of an enrollment request. One thread
// at a time.
#pragma once

#include <vector>

#include <openssl/types.h>

class CCertDistName
{
public:
    // Constructors report through result; a failed one leaves the name empty.
    // CERTSTORE_ERROR_BAD_PARAMETER for null or no bytes.
    CCertDistName(long& result, const unsigned char* der, unsigned int length);
    CCertDistName(long& result, const std::vector<unsigned char>& der);
    // Encodes name; CERTSTORE_ERROR_BAD_PARAMETER for null, CERTSTORE_ERROR_NULL_POINTER
    // when it encodes to nothing.
    CCertDistName(long& result, const X509_NAME* name);
    ~CCertDistName() = default;

    // Replaces the bytes; null or no bytes give CERTSTORE_ERROR_BAD_PARAMETER and keep the
    // old ones.
    long setName(const unsigned char* der, unsigned int length);

    // CERTSTORE_ERROR_NULL_POINTER for an empty name (der is then left alone).
    long GetDER(std::vector<unsigned char>& der) const;
    // A new X509_NAME that the caller frees with X509_NAME_free; null on failure.
    // CERTSTORE_ERROR_NULL_POINTER for an empty name, CERTSTORE_ERROR_MEMALLOC_FAILED for
    // bytes that do not decode.
    long GetName(X509_NAME*& name) const;

    // Same DER bytes. An empty name on the left equals nothing, not even another empty name.
    bool operator==(const CCertDistName& other) const;

    bool empty() const { return m_derName.empty(); }

private:
    std::vector<unsigned char> m_derName;
};
