// Distinguished name held as DER (see CCertDistName.h).
#include "certs/CCertDistName.h"

#include <new>

#include <openssl/x509.h>

#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "platform/OpenSSLPtr.h"

// Stores the bytes through setName without parsing them, so malformed DER is accepted here and
// shows up only when GetName decodes it.
CCertDistName::CCertDistName(long& result, const unsigned char* der, unsigned int length)
{
    result = setName(der, length);
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertDistName::setName", result);
    }
}

CCertDistName::CCertDistName(long& result, const std::vector<unsigned char>& der)
{
    result = setName(der.data(), static_cast<unsigned int>(der.size()));
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertDistName::setName", result);
    }
}

CCertDistName::CCertDistName(long& result, const X509_NAME* name)
{
    if (name == nullptr) {
        result = CERTSTORE_ERROR_BAD_PARAMETER;
        return;
    }
    // Given a null pointer, i2d_X509_NAME allocates the buffer itself and returns its length. The
    // owning pointer two lines down frees that buffer on every way out, the failed copy included.
    unsigned char* written = nullptr;
    const int length = i2d_X509_NAME(name, &written);
    const OpenSSLMallocPtr<unsigned char> encoded(written);
    if (length <= 0 || !encoded) {
        result = CERTSTORE_ERROR_NULL_POINTER;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "i2d_X509_NAME", result);
        return;
    }
    // A failed allocation is turned into a result code, so the constructor reports it the same way
    // as its other failures.
    try {
        m_derName.assign(encoded.get(), encoded.get() + length);
        result = 0;
    } catch (const std::bad_alloc&) {
        result = CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
}

long CCertDistName::setName(const unsigned char* der, unsigned int length)
{
    if (der == nullptr || length == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    try {
        m_derName.assign(der, der + length);
    } catch (const std::bad_alloc&) {
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

long CCertDistName::GetDER(std::vector<unsigned char>& der) const
{
    if (m_derName.empty()) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    try {
        der = m_derName;
    } catch (const std::bad_alloc&) {
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

long CCertDistName::GetName(X509_NAME*& name) const
{
    name = nullptr;
    if (m_derName.empty()) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    // d2i_X509_NAME moves the pointer it is given past the bytes it read, so it gets a local
    // cursor and m_derName stays as it is.
    const unsigned char* cursor = m_derName.data();
    name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(m_derName.size()));
    if (name == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "X509_NAME_new failed", CERTSTORE_ERROR_MEMALLOC_FAILED);
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

bool CCertDistName::operator==(const CCertDistName& other) const
{
    // Only the left side needs the emptiness test: when it holds bytes, an empty right side
    // already differs in size.
    return !m_derName.empty() && m_derName == other.m_derName;
}
