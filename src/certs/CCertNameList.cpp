// Acceptable-issuer list (see CCertNameList.h).
#include "certs/CCertNameList.h"

#include <new>

#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"

// Keeps owned distinguished names in arrival order and finds them by comparing one after another.
// AddName and AddStack feed the same list, duplicates included. Failures come back as status
// codes, and an allocation exception while adding is turned into one.
CCertNameList::CCertNameList(long& result)
{
    result = 0;
}

long CCertNameList::AddName(CCertDistName* name)
{
    if (name == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    // Ownership passes before the insert: if the list node cannot be allocated, owned still holds
    // name and deletes it, so the caller must not.
    std::unique_ptr<CCertDistName> owned(name);
    try {
        m_names.push_back(std::move(owned));
    } catch (const std::bad_alloc&) {
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

long CCertNameList::AddStack(const STACK_OF(X509_NAME)* names)
{
    if (names == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    const int count = sk_X509_NAME_num(names);
    for (int i = 0; i < count; ++i) {
        const X509_NAME* entry = sk_X509_NAME_value(names, i);
        if (entry == nullptr) {
            continue;
        }
        long rc = 0;
        try {
            auto name = std::make_unique<CCertDistName>(rc, entry);
            // The CCertDistName constructor reports through rc, so an object can exist without
            // being usable; only one with rc 0 enters the list.
            if (rc == 0) {
                m_names.push_back(std::move(name));
            }
        } catch (const std::bad_alloc&) {
            rc = CERTSTORE_ERROR_MEMALLOC_FAILED;
        }
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertDistName", rc);
            return rc;
        }
    }
    return 0;
}

long CCertNameList::FindName(const CCertDistName* name) const
{
    if (name == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    for (const auto& held : m_names) {
        if (!held) {
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        if (*name == *held) {
            return 0;
        }
    }
    return CERTSTORE_ERROR_CERT_NOT_FOUND;
}
