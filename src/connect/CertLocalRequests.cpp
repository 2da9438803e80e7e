// See CertLocalRequests.h.
#include "connect/CertLocalRequests.h"

#include "certs/CertObj.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "common/CStringUtils.h"
#include "connect/ClientCertChoice.h"
#include "connect/ConnectMgr.h"
#include "connect/IConnectMgrHost.h"
#include "connect/LocalRequest.h"
#include "gateway/ConnectIfcData.h"
#include "net/URL.h"
#include "prefs/UserPreferences.h"

#include <algorithm>
#include <cctype>

namespace {

// Runs the local certificate dialogs of a connection attempt around one pending request held by
// the manager. A password prompt creates or reuses that request, and the import reads its data and
// passwords and ends in one of three ways: success adopts the certificate and connects again, a
// wrong password prompts and keeps the request, and any other failure drops it. The question about
// a blocked server certificate is separate: it waits for the user and records a yes, which
// isAcceptedForHost() looks up later.
std::string upper(std::string text)
{
    // The character is taken as unsigned because toupper() is undefined for negative values, which
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

CertLocalRequests::CertLocalRequests(ConnectMgr& mgr) : m_mgr(mgr) {}

void CertLocalRequests::promptForCertPassword(CertObj* cert)
{
    std::unique_ptr<LocalRequest>& pending = m_mgr.pendingLocalRequest();
    // Assigning through the reference replaces the manager's own pointer, so a request that was
    // still pending is destroyed here.
    pending = std::make_unique<LocalRequest>(LocalRequest::REQUEST_CERT_PASSWORD);
    pending->m_sendFlag = 0;
    pending->m_certificate = cert;
    // False selects the certificate store prompts; askImportPassword() passes true when the
    // PKCS#12 file's own password is wanted.
    ConnectPromptInfo prompt = m_mgr.getCertPasswordRequestPrompts(false);
    m_mgr.getConnectIfcData().setUserPromptDisplayed();
    m_mgr.getApi().setUserPrompt(prompt);
}

void CertLocalRequests::processCertImport()
{
    std::unique_ptr<LocalRequest>& pending = m_mgr.pendingLocalRequest();
    if (pending == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No Certificate request to process.");
        return;
    }
    // The copies are made by length, so a password containing a zero character is not cut short.
    std::string password(pending->m_password.c_str(), pending->m_password.length());
    std::string storePassword(pending->m_storePassword.c_str(), pending->m_storePassword.length());
    auto cert = std::make_unique<CertObj>(pending->m_data.data(), static_cast<unsigned int>(pending->m_data.size()),
                                          password, storePassword, IMPORT_STORE_MASK);
    // These ordinary copies are needed only by the constructor above. They are wiped before the
    // result is looked at, so that no outcome, including a new connection attempt, runs while they
    // still hold the passwords.
    SecureString<std::string>::Reset(password);
    SecureString<std::string>::Reset(storePassword);
    // The constructor performs the import and cannot return a code, so the outcome is asked of the
    // object. On both failure paths the object is destroyed when this method ends.
    const long status = cert->GetLastResult();
    if (status == 0) {
        importSucceeded(std::move(cert));
    } else if (status == CERTSTORE_ERROR_BAD_PKCS12_PASSWORD || status == CERTSTORE_ERROR_BAD_PASSWORD) {
        askImportPassword(status);
    } else {
        importFailed(status);
    }
}

void CertLocalRequests::importSucceeded(std::unique_ptr<CertObj> cert)
{
    IConnectMgrHost& api = m_mgr.getApi();
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    api.setLastVpnError(VPNERR_NONE);
    // The attempt gets the plain pointer while ownership is still here. Handing the unique_ptr to
    // adopt() later does not move the object itself, so the pointer stays good. Everything that
    // uses cert must come before that hand-over, after which it is null.
    attempt.setClientAuthCert(cert.get());
    if (std::shared_ptr<UserPreferences> user = api.getUserPreferences()) {
        user->setClientCertThumbprint(cert->getCertThumbprint());
    }
    // The certificate object lives on as the client certificate.
    m_mgr.getClientCertChoice().adopt(std::move(cert));
    // The request is finished, so it is dropped before the new attempt starts; a further
    // processCertImport() would find nothing to process.
    m_mgr.pendingLocalRequest().reset();
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Certificate successfully imported. Attempting to Establish VPN.");
    api.notice("Certificate successfully imported. Establishing VPN...", MSG_INFO, false, false, false, false);
    // A new request would otherwise be refused as already in progress.
    m_mgr.setConnectRequestActive(false);
    // The gateway as the attempt reached it, its port included.
    if (!m_mgr.connectRequest(attempt.m_url.getHostAndPort(false), api.isUsingEventModel(), true)) {
        // Only the connection failed. The imported certificate stays adopted and its thumbprint
        // stays in the preferences.
        const char* text = "Unable to establish connection with newly imported Certificate.";
        api.notice(text, MSG_WARNING, false, false, false, false);
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s", text);
    }
}

void CertLocalRequests::askImportPassword(long status)
{
    // The request stays pending: the answer fills its password (or store password) and the
    // import runs again on the data already held.
    const bool pkcs12Password = status == CERTSTORE_ERROR_BAD_PKCS12_PASSWORD;
    // The status decides which password is asked for: the PKCS#12 file's own, or else the store's.
    // Nothing here counts the tries, so each wrong answer leads to another prompt.
    ConnectPromptInfo prompt = m_mgr.getCertPasswordRequestPrompts(pkcs12Password);
    m_mgr.pendingLocalRequest()->m_sendFlag = 0;
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Unable to import certificate, store has password, prompting user.");
    // The store-password prompt is shown too: without it the user could never give the
    // answer the pending request waits for.
    m_mgr.getConnectIfcData().setUserPromptDisplayed();
    m_mgr.getApi().setUserPrompt(prompt);
}

void CertLocalRequests::importFailed(long status)
{
    IConnectMgrHost& api = m_mgr.getApi();
    const char* text = "Certificate Enrollment - Certificate import has failed.";
    api.notice(text, MSG_INFO, false, false, false, false);
    api.notice(text, MSG_ERROR, false, false, false, false);
    CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::processCertImport", status);
    // Unlike a wrong password, this failure ends the request, and its data is not kept for another
    // try.
    m_mgr.pendingLocalRequest().reset();
}

// A return of 0 only means that the wait ended normally, not that the user agreed. The answer
// itself has to be read through isAcceptedForHost().
long CertLocalRequests::showServerCertBlockedError(const std::string& host, const std::string& thumbprint)
{
    IConnectMgrHost& api = m_mgr.getApi();
    api.setCertBlocked(host);
    const long rc = m_mgr.waitForUserResponse();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::waitForUserResponse", rc);
        return rc;
    }
    // The response is read only after a successful wait. A yes without a thumbprint is not
    // recorded, because it could not be tied to one certificate.
    if (api.getUserResponse() && !thumbprint.empty()) {
        // The block stays for every other server: only this certificate of this host is let
        // through from now on.
        m_acceptedForHost[CStringUtils::toLower(host)].insert(upper(thumbprint));
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The user accepted the blocked server certificate of %s",
                      URL::Redacted(host).c_str());
    }
    return 0;
}

bool CertLocalRequests::isAcceptedForHost(const std::string& host, const std::string& thumbprint) const
{
    // find() is used instead of the index operator, which would add an empty entry for each
    // unknown host and is not available in a const method.
    const auto found = m_acceptedForHost.find(CStringUtils::toLower(host));
    // Both sides are normalised as they were when stored: a yes for "GW" and "ab12" is kept as
    // "gw" with "AB12", so any mix of case finds it. The end check must come before found is
    // dereferenced.
    return found != m_acceptedForHost.end() && !thumbprint.empty() && found->second.count(upper(thumbprint)) != 0;
}
