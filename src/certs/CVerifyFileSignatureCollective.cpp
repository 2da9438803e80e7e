// Collective file-signature check; see CVerifyFileSignatureCollective.h.
#include "certs/CVerifyFileSignatureCollective.h"

#include <algorithm>
#include <utility>

#include "certs/CVerifyFileSignatureCms.h"
#include "certs/CVerifyFileSignatureOpenSSL.h"
#include "certs/CertStatusCodes.h"

// Puts several verifiers behind one verifier interface: each request loops over m_verifiers in
// list order and stops at the first status of 0. The default constructor fills the list through
// CreateVerifyFileSignList, while the other one takes the caller's list as given and adds nothing.
// Both validity loops and the content loop overwrite rc on each pass, so an earlier verifier's
// reason for refusing is lost once a later one is asked. Callers keep the listed verifiers alive
// as long as this object, since only pointers are stored.
CVerifyFileSignatureCollective::CVerifyFileSignatureCollective()
{
    CreateVerifyFileSignList();
}

CVerifyFileSignatureCollective::CVerifyFileSignatureCollective(std::vector<IVerifyFileSignature*> verifiers)
    : m_verifiers(std::move(verifiers))
{
}

void CVerifyFileSignatureCollective::CreateVerifyFileSignList()
{
    IVerifyFileSignature* const defaults[] = {&s_cmsVerifyFileSignature, &s_opensslVerifyFileSignature};
    for (IVerifyFileSignature* verifier : defaults) {
        // Compares addresses, not types: another verifier object of the same class counts as a
        // different entry. A list {a} grows to three entries, and calling this again leaves it at
        // three.
        if (std::find(m_verifiers.begin(), m_verifiers.end(), verifier) == m_verifiers.end()) {
            m_verifiers.push_back(verifier);
        }
    }
}

long CVerifyFileSignatureCollective::IsValidContent(const char* path, std::vector<const char*> expectedSigners,
                                                    unsigned long long killDate, const char* originalName,
                                                    const char* fileVersion, std::vector<unsigned char>& content)
{
    // With an empty list the loop never runs, so without this the caller would keep bytes from an
    // earlier use next to a failure status.
    content.clear();
    long rc = CERTIFICATE_ERROR_UNKNOWN;
    for (IVerifyFileSignature* verifier : m_verifiers) {
        rc = verifier->IsValidContent(path, expectedSigners, killDate, originalName, fileVersion, content);
        if (rc == 0) break;
    }
    return rc;
}

long CVerifyFileSignatureCollective::IsValid(const char* path, const char* expectedSigner,
                                             unsigned long long killDate, const char* originalName,
                                             const char* fileVersion)
{
    long rc = CERTIFICATE_ERROR_UNKNOWN;
    for (IVerifyFileSignature* verifier : m_verifiers) {
        rc = verifier->IsValid(path, expectedSigner, killDate, originalName, fileVersion);
        if (rc == 0) break;
    }
    return rc;
}

long CVerifyFileSignatureCollective::IsValid(const char* path, std::vector<const char*> expectedSigners,
                                             unsigned long long killDate, const char* originalName,
                                             const char* fileVersion)
{
    long rc = CERTIFICATE_ERROR_UNKNOWN;
    for (IVerifyFileSignature* verifier : m_verifiers) {
        // One verifier gets the whole signer list before the next is asked, so list order outranks
        // signer order.
        rc = verifier->IsValid(path, expectedSigners, killDate, originalName, fileVersion);
        if (rc == 0) break;
    }
    return rc;
}

long CVerifyFileSignatureCollective::GetTimestamp(const char* path, unsigned long long& time)
{
    time = 0;
    for (IVerifyFileSignature* verifier : m_verifiers) {
        if (verifier->GetTimestamp(path, time) == 0) return 0;
    }
    // A verifier that failed could still have written to time; the reset makes 0 the value for
    // every failure.
    time = 0;
    return CERTIFICATE_ERROR_NO_TIMESTAMP;
}
