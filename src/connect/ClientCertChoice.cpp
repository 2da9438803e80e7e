// See ClientCertChoice.h.
#include "connect/ClientCertChoice.h"

#include "certs/CertObj.h"
#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "connect/ClientCertCandidates.h"
#include "connect/ConnectMgr.h"
#include "connect/IConnectMgrHost.h"
#include "gateway/ConnectIfcData.h"
#include "prefs/HostInitSettings.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/ProfileMgr.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/PreferenceBase.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps a sorted list of raw certificate pointers and decides which one the attempt presents.
// registerCandidates fills the list from the stores and must run before selectForAttempt, which
// prefers the remembered thumbprint, then a certificate already set on the attempt, then the front
// candidate. The choice is written to the manager's ConnectIfcData, and the dialogue steps later
// replace it by taking further candidates off the same list. Because the list shrinks as they do
// so, retries come to an end, and authHasFailed then forgets the remembered thumbprints. The saved
// thumbprints in UserPreferences are updated along the way, so a choice made here also affects
// later attempts.
std::string thumbprintOf(CertObj* cert)
{
    return cert != nullptr ? cert->getCertThumbprint() : std::string();
}

// A null certificate gives 0, which fails both store tests below, so it counts as not coming from
// a machine store.
unsigned int storeTypeOf(CertObj* cert)
{
    return cert != nullptr ? cert->GetStoreType() : 0;
}

// Microsoft machine, smart-card machine, PEM file machine and the system keychain.
bool isMachineStore(unsigned int storeType)
{
    // The values are compared whole, not as bits: a combined value such as 130 (2 + 128) would not
    // count as a machine store.
    return storeType == 2 || storeType == 128 || storeType == 2048 || storeType == 8192;
}

// The machine stores whose certificate may stand for a remembered thumbprint when a valid
// machine certificate exists (not the smart-card machine store).
bool isPreferredMachineStore(unsigned int storeType)
{
    return storeType == 2 || storeType == 2048 || storeType == 8192;
}

// Taking the field as a reference to an array ties the length limit to the real size of the field;
// a plain pointer would lose that check.
void copyCriterion(char (&field)[CERT_ENTRY::CRITERIA_SIZE], const std::string& text)
{
    // Text that is too long is cut to leave one byte for the terminator, so the field is a proper
    // C string even when the text fills it. Empty text gives an empty string.
    const size_t length = std::min(text.size(), CERT_ENTRY::CRITERIA_SIZE - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace

ClientCertChoice::ClientCertChoice(ConnectMgr& mgr) : m_mgr(mgr) {}

// Defined here because the header only forward-declares CertObj, and destroying the unique_ptr
// elements of m_adopted needs the complete type.
ClientCertChoice::~ClientCertChoice() = default;

void ClientCertChoice::registerCandidates(const std::string& host)
{
    // Value initialisation matters: the branch without a certificate match sets only two fields
    // and relies on distName being empty and both flags being false.
    CERT_ENTRY criteria{};
    std::shared_ptr<ProfileMgr> profiles = m_mgr.getApi().getProfileMgr();
    const std::shared_ptr<const HostInitSettings> settings =
        profiles ? profiles->getHostInitSettings(host, false) : nullptr;
    // The match points into the settings object, so the shared_ptr above has to stay in scope
    // while the match is read.
    const CertificateMatch* match = settings ? settings->getCertificateMatch() : nullptr;
    if (match != nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "%s", match->dump().c_str());
        copyCriterion(criteria.keyUsage, match->getFormattedMatchKey());
        copyCriterion(criteria.extKeyUsage, match->getFormattedExtendedMatchKey());
        copyCriterion(criteria.distName, match->getFormattedDistinguishedName());
        criteria.matchOnlyCertsWithEKU = match->isMatchOnlyCertsWithEKU();
        criteria.matchOnlyCertsWithKU = match->isMatchOnlyCertsWithKU();
    } else {
        // Reached when the profile manager, the host's settings or the certificate match is
        // absent. The listing is then still restricted by these fixed criteria instead of running
        // unfiltered.
        copyCriterion(criteria.keyUsage, "8");
        copyCriterion(criteria.extKeyUsage, "clientAuth");
    }

    CInstanceSmartPtr<PreferenceMgr> preferences;
    // This return comes before the lists are touched, so an earlier listing and its candidates
    // stay as they were.
    if (!preferences) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                            PREFERENCEMGR_ERROR_NO_INSTANCE);
        return;
    }
    std::string stores = PreferenceBase::AllStores;
    const long rc = preferences->getPreferenceValue(CertificateStoreMac, stores);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CertificateStoreMac", rc);
        // Set again because the failed call may have changed the string; a failed read thus widens
        // the search to all stores and does not stop it.
        stores = PreferenceBase::AllStores;
    }
    const ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    // The listing is kept so that the candidates stay alive while the attempt uses them.
    m_held = m_mgr.getApiCert().getCertList(&criteria, stores, attempt.m_protocolType, attempt.m_ikeAuthMethod);
    // The assignment above has let go of the previous listing while m_candidates may still point
    // into it. Nothing may read the candidates until setCandidates has replaced them below.
    std::list<CertObj*> candidates;
    for (const std::shared_ptr<CertObj>& cert : m_held) {
        candidates.push_back(cert.get());
    }
    setCandidates(candidates);
}

void ClientCertChoice::setCandidates(const std::list<CertObj*>& certs)
{
    // The pointers stay owned by the listing (m_held) or by their callers.
    m_candidates = certs;
    // Sorting happens on each replacement, so an order made by hand, such as a remembered
    // certificate moved to the front, does not survive another call.
    ClientCertCandidates::sortCandidates(m_candidates);
}

CertObj* ClientCertChoice::next(bool remove)
{
    // A list that is not empty is no promise of a certificate: if the remaining ones are all
    // invalid they are dropped and the result is null. Callers must check for that, even with
    // remove false.
    return ClientCertCandidates::takeNext(m_candidates, remove);
}

// Only the candidate list is filtered. The listing in m_held and a certificate already set on the
// attempt are left alone.
void ClientCertChoice::removeMachineStoreCandidates()
{
    std::list<CertObj*> kept;
    for (CertObj* cert : m_candidates) {
        if (!isMachineStore(storeTypeOf(cert))) {
            kept.push_back(cert);
        }
    }
    setCandidates(kept);
}

// Looks for the remembered thumbprint among the candidates and, if it may be used, moves that
// certificate to the front. Null means that selectForAttempt must choose otherwise, including when
// the attempt already has its certificate.
CertObj* ClientCertChoice::rememberedCertificate()
{
    std::shared_ptr<UserPreferences> user = m_mgr.getApi().getUserPreferences();
    if (m_mgr.getConnectIfcData().hasClientAuthCert() || !user) {
        return nullptr;
    }
    const std::string remembered = user->getClientCertThumbprint();
    if (!m_mgr.getApiCert().isClientThumbprintValid(remembered)) {
        // A thumbprint that fails the check is erased, so that it is not tried again. The later
        // refusals in this method leave the saved value in place.
        user->setClientCertThumbprint(std::string());
        return nullptr;
    }
    bool machineCertValid = false;
    for (CertObj* cert : m_candidates) {
        // The store test must come first: it is false for a null pointer and so guards the call on
        // cert.
        if (isMachineStore(storeTypeOf(cert)) && cert->isCertificateValid()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Valid machine certificate available on the system.");
            machineCertValid = true;
            break;
        }
    }
    CertObj* match = nullptr;
    for (CertObj* cert : m_candidates) {
        if (thumbprintOf(cert) != remembered) {
            continue;
        }
        // With no valid machine certificate around, the first candidate with the thumbprint is
        // taken, whatever its store.
        if (!machineCertValid) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Using certificate which matched stored preferences");
            match = cert;
            break;
        }
        // The search goes on after a refusal because the same certificate may be listed from
        // several stores. If it is found in store 128 and in store 2, the first is passed over and
        // the second is taken, even when the one in 128 made machineCertValid true.
        if (isPreferredMachineStore(storeTypeOf(cert))) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Using machine store certificate which matched stored preferences");
            match = cert;
            break;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "Ignoring certificate which matched stored preferences (not from machine store)");
    }
    if (match == nullptr || !match->isCertificateValid()) {
        return nullptr;
    }
    // A certificate remembered while it was the best there was does not stand before one
    // that matches every rule of the profile.
    if (match->isPartialMatch() && std::any_of(m_candidates.begin(), m_candidates.end(), [](CertObj* cert) {
            // An invalid full match does not count; otherwise a usable remembered certificate
            // would give way to one that cannot be used.
            return cert != nullptr && !cert->isPartialMatch() && cert->isCertificateValid();
        })) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "Ignoring certificate which matched stored preferences (it matches the certificate rules "
                      "only in part; a full match is available)");
        return nullptr;
    }
    // Removing before inserting keeps the certificate in the list once, now at the front, where
    // next finds it first.
    m_candidates.remove(match);
    m_candidates.push_front(match);
    return match;
}

// Moves a remembered second certificate to just behind the front and sets it on the attempt. The
// user preferences are used without a null check, so the caller must have made sure they exist, as
// selectForAttempt does.
void ClientCertChoice::placeRememberedSecondCertificate()
{
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    std::shared_ptr<UserPreferences> user = m_mgr.getApi().getUserPreferences();
    // Every remembered thumbprint is walked: the last one that qualifies wins.
    for (const std::string& thumbprint : user->getMultiClientCertThumbprints()) {
        if (!m_mgr.getApiCert().isClientThumbprintValid(thumbprint)) {
            continue;
        }
        auto found = std::find_if(m_candidates.begin(), m_candidates.end(),
                                  [&](CertObj* cert) { return thumbprintOf(cert) == thumbprint; });
        if (found == m_candidates.end()) {
            continue;
        }
        CertObj* cert = *found;
        if (!cert->isCertificateValid()) {
            user->setMultiClientCertThumbprints({});
        } else if (isPreferredMachineStore(storeTypeOf(cert))) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Ignoring certificate which matched stored preferences (not from user store)");
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Using user store certificate which matched stored preferences");
            attempt.setAggAuthClientCert(cert);
            m_candidates.remove(cert);
            // The place is worked out after the removal. With A, B, C and C as the second
            // certificate, the list becomes A, B, then A, C, B. If nothing else is left, the
            // certificate simply becomes the only entry.
            auto second = m_candidates.begin();
            if (second != m_candidates.end()) {
                ++second;
            }
            m_candidates.insert(second, cert);
        }
    }
}

void ClientCertChoice::selectForAttempt()
{
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    std::shared_ptr<UserPreferences> user = m_mgr.getApi().getUserPreferences();
    CertObj* preferred = rememberedCertificate();
    // A second certificate makes sense only beside a first one, which is either the remembered one
    // or one already on the attempt. One that was set earlier is not replaced.
    if (!attempt.hasAggAuthClientCert() && (preferred != nullptr || attempt.hasClientAuthCert()) && user) {
        placeRememberedSecondCertificate();
    }

    CertObj* chosen = preferred;
    const char* origin = "Certificate retrieved from preferences:\n";
    if (chosen == nullptr) {
        chosen = attempt.getClientAuthCert();
        if (chosen == nullptr && !m_candidates.empty()) {
            // Taken without removal, so the certificate remains available to a later dialogue step
            // that calls next(true).
            chosen = next(false);
        }
        if (chosen != nullptr && user) {
            // A choice made without the preferences becomes the remembered one. When nothing was
            // found the saved thumbprint is left untouched.
            user->setClientCertThumbprint(thumbprintOf(chosen));
        }
        origin = "Certificate retrieved from system store:\n";
    }
    if (chosen != nullptr) {
        if (attempt.m_protocolType == PROTOCOL_TYPE_IPSEC) {
            // The agent's thumbprint request reads the front, so the chosen certificate must be
            // there even when it came with the attempt and is not a candidate. An existing entry
            // is not taken out, so the pointer may be listed twice; nextAggAuthClientCert skips
            // both entries.
            m_candidates.push_front(chosen);
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "%s%s", origin, chosen->toString().c_str());
    }
    attempt.setClientAuthCert(chosen);
}

void ClientCertChoice::rememberThumbprint(CertObj* cert)
{
    if (std::shared_ptr<UserPreferences> user = m_mgr.getApi().getUserPreferences()) {
        user->setClientCertThumbprint(thumbprintOf(cert));
    }
}

// Records why the current certificate did not serve, then moves to the next one and asks for a
// reconnect. With A and B listed, two calls offer A and B, and the third ends in authHasFailed.
void ClientCertChoice::certForSslProtocol(ConnectPromptInfo& prompt)
{
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    IConnectMgrHost& api = m_mgr.getApi();
    // The error describes the certificate used so far, so it has to be read before the next one is
    // set on the attempt.
    if (!attempt.hasClientAuthCert()) {
        api.setLastVpnError(VPNERR_CLIENT_CERT_MISSING);
    } else {
        const VPNError error = attempt.getClientAuthCert()->getCertificateError();
        api.setLastVpnError(error != VPNERR_NONE ? error : VPNERR_CLIENT_CERT_UNREADABLE);
    }
    if (m_candidates.empty()) {
        authHasFailed(prompt);
        return;
    }
    // This can be null when only invalid candidates were left. The attempt then reconnects without
    // a certificate, and a further call finds the list empty and reports the failure.
    CertObj* cert = next(true);
    attempt.setClientAuthCert(cert);
    if (cert != nullptr) {
        rememberThumbprint(cert);
    }
    // The caller sends the request again on a fresh connection, now with the certificate.
    attempt.m_reconnect = true;
    if (attempt.hasPVHData()) {
        attempt.clearPVHData();
    }
}

void ClientCertChoice::certForIpsecProtocol()
{
    if (m_candidates.empty()) {
        return;
    }
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    if (attempt.m_userCertSelectPrompt) {
        // Cleared before the prompt, so that a prompt that fails or selects nothing leaves no
        // earlier certificate on the attempt.
        attempt.clearClientAuthCert();
        CertObj* selected = nullptr;
        const long rc = m_mgr.getApiCert().PromptUserToSelectCert(selected);
        if (rc != 0 || selected == nullptr) {
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiCert::PromptUserToSelectCert", rc);
            }
            // With the list emptied, a repeated call returns at the top and does not prompt the
            // user again.
            m_candidates.clear();
            return;
        }
        attempt.setClientAuthCert(selected);
        // The selection may or may not be a candidate already; removing it first avoids a second
        // entry. Its thumbprint is not saved on this path.
        m_candidates.remove(selected);
        m_candidates.push_front(selected);
        return;
    }
    CertObj* cert = next(true);
    attempt.setClientAuthCert(cert);
    if (cert == nullptr) {
        return;
    }
    // The agent's thumbprint request takes the candidate at the front: the chosen one.
    m_candidates.push_front(cert);
    rememberThumbprint(cert);
}

CertObj* ClientCertChoice::nextAggAuthClientCert()
{
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    // Reset before the search, so that the flag does not keep its value from an earlier
    // certificate when none is found.
    attempt.m_aggAuthCertOffered = false;
    const bool startBeforeLogon = m_mgr.getApi().isOperatingMode(OM_START_BEFORE_LOGON);
    CertObj* first = attempt.getClientAuthCert();
    const unsigned int firstStore = storeTypeOf(first);
    const std::string firstThumbprint = thumbprintOf(first);
    // Each candidate looked at is taken off the list, accepted or not. A later call therefore
    // continues where this one stopped, and null means that the list is used up.
    for (CertObj* cert = next(true); cert != nullptr; cert = next(true)) {
        // The first certificate stays among the candidates (an IKEv2 attempt keeps it in
        // front): it never stands for the second one.
        if (cert == first || (!firstThumbprint.empty() && thumbprintOf(cert) == firstThumbprint)) {
            // Thumbprints are compared as well as pointers because the same certificate can be
            // listed from two stores. An empty thumbprint is not compared, since it would make
            // unrelated certificates look equal.
            continue;
        }
        const unsigned int store = cert->GetStoreType();
        // Before logon the second certificate needs only a different store from the first, so
        // machine stores are allowed: first from 2, second from 128. Otherwise the mask decides:
        // store 1 gives 1 and passes, while 2, 128, 2048 and 8192 give 0.
        const bool accepted = startBeforeLogon ? store != firstStore : (store & SECOND_CERT_STORES) != 0;
        if (!accepted) {
            continue;
        }
        attempt.setAggAuthClientCert(cert);
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] called ConnectIfcData:setAggAuthClientCert(), storeType=0x%lx",
                      static_cast<unsigned long>(store));
        return cert;
    }
    return nullptr;
}

void ClientCertChoice::authHasFailed(ConnectPromptInfo& prompt)
{
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    IConnectMgrHost& api = m_mgr.getApi();
    m_mgr.markCertAuthFailed();
    if (std::shared_ptr<UserPreferences> user = api.getUserPreferences()) {
        // Both kinds of remembered thumbprint are dropped, so that the next attempt does not start
        // with certificates that have just failed.
        user->setClientCertThumbprint(std::string());
        user->setMultiClientCertThumbprints({});
    }
    attempt.clearClientAuthCert();
    m_mgr.updateConnectPromptForManualSCEP(api.getDefaultHostName(), prompt);
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                  "Certificate authentication requested from gateway, no valid certs found in users cert store.");
    api.notice("No valid certificates available for authentication.", MSG_WARNING, false, false, false, false);
    // In other cases the steps above are all that happens: no reply is prepared and m_reconnect
    // keeps its value.
    if (m_mgr.isAggAuthEnabled() && attempt.m_protocolType == PROTOCOL_TYPE_SSL) {
        // The gateway is told on a fresh connection that the client has no certificate.
        attempt.setAggAuthRequest(m_mgr.getAggAuth().CreateCertFailXML());
        attempt.m_reconnect = true;
    }
}

void ClientCertChoice::adopt(std::unique_ptr<CertObj> cert)
{
    // Only ownership is taken: the certificate does not become a candidate, and it lives until
    // this object is destroyed. Null is ignored.
    if (cert != nullptr) {
        m_adopted.push_back(std::move(cert));
    }
}
