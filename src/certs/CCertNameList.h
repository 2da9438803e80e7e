// An owning, ordered list of distinguished names: the acceptable issuers a TLS server
// announces when it asks for a client certificate. Grows only; one thread at a time.
#pragma once

#include <list>
#include <memory>

#include <openssl/safestack.h>
#include <openssl/x509.h>

#include "certs/CCertDistName.h"

class CCertNameList
{
public:
    explicit CCertNameList(long& result);
    ~CCertNameList() = default;
    CCertNameList(const CCertNameList&) = delete;
    CCertNameList& operator=(const CCertNameList&) = delete;

    // Appends name and takes ownership; CERTSTORE_ERROR_NULL_POINTER for null.
    long AddName(CCertDistName* name);
    // Appends a copy of every non-null entry in stack order. CERTSTORE_ERROR_BAD_PARAMETER
    // for a null stack; a name that cannot be copied ends the walk with its status, the
    // names before it staying in the list.
    long AddStack(const STACK_OF(X509_NAME)* names);
    // 0 when an equal name is in the list, CERTSTORE_ERROR_CERT_NOT_FOUND when none is.
    long FindName(const CCertDistName* name) const;

    size_t size() const { return m_names.size(); }

private:
    std::list<std::unique_ptr<CCertDistName>> m_names;
};
