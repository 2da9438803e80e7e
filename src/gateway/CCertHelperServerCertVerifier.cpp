// Gateway chain verification through the certificate helper; see
// CCertHelperServerCertVerifier.h.
#include "gateway/CCertHelperServerCertVerifier.h"

#include <unistd.h>

#include <utility>

#include "certs/CCertHelper.h"
#include "certs/CCollectiveCertStore.h"
#include "certs/CertObj.h"
#include "common/CAppLog.h"
#include "platform/CUserDatabase.h"

CCertHelperServerCertVerifier::CCertHelperServerCertVerifier(std::string userName) : m_userName(std::move(userName))
{
    if (m_userName.empty()) {
        UserAccount account;
        if (UserDatabase::FindById(::getuid(), account) == 0) {
            m_userName = account.name;
        }
    }
}

long CCertHelperServerCertVerifier::VerifyServerCertificate(x509_store_ctx_st* storeCtx, const std::string& host,
                                                            const std::list<std::string>& pins,
                                                            std::string& thumbprint, uint32_t& reasons)
{
    reasons = 0;
    thumbprint.clear();
    long rc = 0;
    // The stores the local policy lets vouch for a gateway: with RestrictServerCertStore
    // the machine's alone, so that nothing the user put into their own store is trusted.
    // The helper verifies with these and no others.
    CCertHelper helper(rc, CertObj::ServerVerificationStoreMask(), m_userName);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertHelper::CCertHelper", rc);
        return rc;
    }
    rc = helper.SetCertificatePinList(pins);
    if (rc != 0) {
        return rc;
    }
    unsigned int confirmReasons = 0;
    rc = helper.VerifyServerCertificate(storeCtx, CERT_CONTEXT_SSL, host.c_str(), thumbprint, confirmReasons,
                                        CERT_VERIFY_REVOCATION_DEFAULT, true, CCollectiveCertStore::ALL_STORES);
    reasons = confirmReasons;
    return rc;
}
