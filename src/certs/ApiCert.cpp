// The API's certificate service; see ApiCert.h.
#include "certs/ApiCert.h"

#include <algorithm>
#include <set>
#include <utility>

#include "certs/CCertHelper.h"
#include "certs/CCertificate.h"
#include "certs/CertObj.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "prefs/PreferenceMgr.h"
#include "vpnapi/PreferenceBase.h"

// Keeps one CCertHelper over the certificate stores that policy allows and serves most calls
// through it. Construction opens the stores; if that fails, m_helper stays null and the methods
// that need it answer with an empty list, false or CERTIFICATE_ERROR_NOT_INITIALIZED. A listing
// replaces m_certs and m_certObjs after sorting and filtering what the helper found, and
// isClientThumbprintValid searches that last listing, so the order of calls matters. Verifying a
// gateway builds a separate helper for each call and works without m_helper. Removal by store
// group is static and touches only the list it is given.
const std::vector<uint32_t> ApiCert::sm_serverCertImportStoreList{CERT_STORE_MAC, CERT_STORE_PEM_USER};

ApiCert::ApiCert()
{
    OpenCertStore();
}

ApiCert::~ApiCert()
{
    deleteCertList();
}

std::string ApiCert::getUserName()
{
    return CertObj::LoginUserName();
}

void ApiCert::OpenCertStore()
{
    const uint32_t mask = CertObj::AllowedStoreMask();
    long rc = 0;
    // The constructor reports its outcome through rc, and the helper is stored only when that is
    // 0. A failed open therefore leaves m_helper as it was, which is null during construction.
    auto helper = std::make_unique<CCertHelper>(rc, mask, getUserName());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertHelper", rc);
        return;
    }
    m_helper = std::move(helper);
    // The first allowed store in the list becomes the import target, while each allowed one joins
    // the search mask. With both allowed, imports go to CERT_STORE_MAC and lookups cover both;
    // with only CERT_STORE_PEM_USER allowed, it serves for both.
    for (uint32_t bit : sm_serverCertImportStoreList) {
        if ((mask & bit) == 0) continue;
        if (m_serverCertImportStore == 0) m_serverCertImportStore = bit;
        m_serverCertStores |= bit;
    }
    // Both members are set in the same loop pass, so they are either both zero or both set.
    if (m_serverCertImportStore == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "No certificate store available for server certificate import.Untrusted server certificatre "
                      "import feature will not function.");
    }
    if (m_serverCertStores == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No certificate store available to find imported server certificate.");
    }
}

ApiCert::CertObjList ApiCert::getCertList(const std::string& storeGroup)
{
    // The overload called here returns nothing and leaves its result in m_certObjs, which is then
    // copied for the caller.
    getCertList(nullptr, nullptr, storeGroup, PROTOCOL_TYPE_UNKNOWN, static_cast<USER_AUTH_METHOD>(0));
    return m_certObjs;
}

ApiCert::CertObjList ApiCert::getCertList(const std::string& /*unused*/, const std::string& storeGroup)
{
    return getCertList(storeGroup);
}

ApiCert::CertObjList ApiCert::getCertList(CERT_ENTRY* criteria, const std::string& storeGroup,
                                          ConnectProtocolType protocol, USER_AUTH_METHOD method)
{
    getCertList(criteria, nullptr, storeGroup, protocol, method);
    return m_certObjs;
}

void ApiCert::getCertList(CERT_ENTRY* criteria, CCertNameList* issuers, const std::string& storeGroup,
                          ConnectProtocolType /*protocol*/, USER_AUTH_METHOD method)
{
    if (!m_helper) {
        return;
    }
    // Emptied before the search, so a failed listing leaves an empty result and not the previous
    // one.
    deleteCertList();
    // An unknown group is only logged and then searched like AllStores, because the mask keeps
    // this starting value. RemoveCertOfType is stricter and rejects such a text.
    uint32_t mask = ALL_STORES;
    const char* suffix = "";
    if (storeGroup == PreferenceBase::SystemStore) {
        mask = MACHINE_STORES;
        suffix = " in system stores";
    } else if (storeGroup == PreferenceBase::LoginStore) {
        mask = USER_STORES;
        suffix = " in user stores";
    } else if (storeGroup != PreferenceBase::AllStores) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unknown certificate store type");
    }
    std::list<CCertificate*> found;
    std::list<CCertificate*> partial;
    // Both lists hold raw pointers that this method must release until they are wrapped in
    // shared_ptr below, which is why the error path frees the two of them.
    const long rc = m_helper->GetClientCertificates(criteria, issuers, found, mask, &partial);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertHelper::GetClientCertificates", rc);
        m_helper->FreeCertificates(found);
        m_helper->FreeCertificates(partial);
        return;
    }
    // Every full match of the criteria comes before the certificates that match them only in
    // part (a usage extension missing): the profile's rules outrank key type, length and
    // expiry, which order each group. The key-type filter below keeps this order.
    CCertHelper::SortCertList(found);
    CCertHelper::SortCertList(partial);
    // Recorded before the splice, which empties partial; afterwards nothing in the joined list
    // would tell the two groups apart.
    const std::set<const CCertificate*> partialMatches(partial.begin(), partial.end());
    found.splice(found.end(), partial);
    // The key type the authentication method cannot use.
    const eCertKeyType dropped = method == USER_AUTH_METHOD_IKE_RSA     ? CERT_KEY_TYPE_EC
                                 : method == USER_AUTH_METHOD_IKE_ECDSA ? CERT_KEY_TYPE_RSA
                                                                        : CERT_KEY_TYPE_UNKNOWN;
    for (auto it = found.begin(); it != found.end();) {
        if (*it == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL entry in embedded cert list");
            break;
        }
        CERT_PROPERTIES* properties = nullptr;
        const long propertiesRc = (*it)->GetProperties(properties);
        // Only a confirmed key type removes a certificate; one whose properties cannot be read is
        // kept and a warning logged. With USER_AUTH_METHOD_IKE_RSA, for example, an EC certificate
        // is dropped and an RSA one stays.
        const bool drop = propertiesRc == 0 && properties != nullptr && properties->keyType == dropped;
        // The properties are released through the certificate, so this has to happen before the
        // certificate itself may be deleted below.
        if (properties != nullptr) (*it)->FreeProperties(properties);
        if (propertiesRc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CCertificate::GetProperties", propertiesRc);
        }
        if (drop) {
            // The list still owns plain pointers here, so erasing the entry alone would leak the
            // certificate. erase returns the next entry, hence no increment on this branch.
            delete *it;
            it = found.erase(it);
        } else {
            ++it;
        }
    }
    for (CCertificate* cert : found) {
        if (cert == nullptr) continue;
        // Ownership passes to the shared pointer here; from now on no certificate of this list may
        // be deleted by hand.
        auto shared = std::shared_ptr<CCertificate>(cert);
        m_certs.push_back(shared);
        auto object = std::make_shared<CertObj>(shared, CERT_OBJ_TYPE_CLIENT, false);
        object->setPartialMatch(partialMatches.count(cert) != 0);
        // An object that is not valid is left out, though its certificate stays in m_certs. The
        // two lists can thus differ in length and must not be matched by position.
        if (object->isCertificateValid()) m_certObjs.push_back(std::move(object));
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Number of certificates found%s: %u", suffix,
                  static_cast<unsigned int>(m_certObjs.size()));
}

void ApiCert::deleteCertList()
{
    m_certObjs.clear();
    m_certs.clear();
}

long ApiCert::PromptUserToSelectCert(CertObj*& /*selected*/)
{
    return GLOBAL_ERROR_NOT_IMPLEMENTED;
}

bool ApiCert::isClientThumbprintValid(const std::string& thumbprint)
{
    if (!m_helper) {
        return false;
    }
    // Searches only the last listing: the answer is false before the first one, and also for a
    // certificate which that listing left out because of its store group, key type or validity.
    return std::any_of(m_certObjs.begin(), m_certObjs.end(), [&thumbprint](const std::shared_ptr<CertObj>& object) {
        return object && object->getCertThumbprint() == thumbprint;
    });
}

long ApiCert::VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                      const char* hostName, unsigned int& reasons,
                                      eCertVerifyRevocationType revocation, bool gatherAllReasons)
{
    // Cleared first, so that an early return does not leave the reasons of an earlier call in the
    // caller's variable.
    reasons = 0;
    CInstanceSmartPtr<PreferenceMgr> preferences;
    // The preferences supply the pins, but without them verification stops for every context,
    // including those that use no pins.
    if (!preferences) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                            PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // A gateway is verified with the stores that the TLS transport uses, not with this
    // object's client-certificate stores: a local policy that cannot be read leaves no
    // client stores, yet the machine's still vouch for gateways.
    long rc = 0;
    CCertHelper helper(rc, CertObj::ServerVerificationStoreMask(), getUserName());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertHelper::CCertHelper", rc);
        return rc;
    }
    // Pins are looked up by host and protocol, so only the two contexts that map to a protocol
    // receive them. They must be set before the verification call, and a failure to set them ends
    // the method, as going on would verify without the profile's pins. A null host name is looked
    // up as an empty one.
    if (context == CERT_CONTEXT_SSL || context == CERT_CONTEXT_IPSEC) {
        const ConnectProtocolType protocol = context == CERT_CONTEXT_SSL ? PROTOCOL_TYPE_SSL : PROTOCOL_TYPE_IPSEC;
        rc = helper.SetCertificatePinList(preferences->GetCertificatePins(hostName != nullptr ? hostName : "", protocol));
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertHelper::SetCertificatePinList", rc);
            return rc;
        }
    }
    rc = helper.VerifyServerCertificate(pkcs7, context, hostName, reasons, revocation, gatherAllReasons, ALL_STORES);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertUtils::VerifyServerCertificate", rc);
    return rc;
}

long ApiCert::GetServerCertificate(const std::vector<unsigned char>& pkcs7, std::vector<unsigned char>& der)
{
    // Reading the bag needs no store.
    return CCertHelper::GetServerCertificate(pkcs7, der);
}

long ApiCert::GetFingerprintPKCS7(const std::vector<unsigned char>& pkcs7, std::string& out, eHashAlg algorithm)
{
    if (!m_helper) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // Expects a PKCS #7 bag, whereas GetFingerprint passes on a bare DER certificate; the two
    // encodings are not interchangeable.
    const long rc = m_helper->GetCertThumbprintPKCS7(pkcs7, out, algorithm);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertHelper::GetCertThumbprintPKCS7Alt", rc);
    return rc;
}

long ApiCert::GetFingerprint(const std::vector<unsigned char>& der, std::string& out, eHashAlg algorithm)
{
    if (!m_helper) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    const long rc = m_helper->GetCertThumbprint(der, out, algorithm);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertHelper::GetCertThumbprintPKCS7Alt", rc);
    return rc;
}

long ApiCert::DeleteCertificate(const std::string& thumbprint)
{
    if (!m_helper) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // Only the user's stores are named, so a certificate listed from a machine store is outside
    // this call's reach. The last listing is not updated: a deleted certificate stays in
    // m_certObjs until the next getCertList.
    return m_helper->DeleteCertificate(thumbprint, USER_STORES, getUserName());
}

long ApiCert::GetCertPKCS7(const std::string& thumbprint, std::vector<unsigned char>& pkcs7)
{
    if (!m_helper) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    return m_helper->GetCertPKCS7(thumbprint, pkcs7);
}

long ApiCert::ImportServerCert(const std::vector<unsigned char>& der)
{
    if (!m_helper) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiCert not Initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    if (der.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Writes to the single store chosen by OpenCertStore, while FindServerCert searches all the
    // usable server stores. A certificate in the user's PEM folder is therefore still looked up
    // when the preferred store is a different one.
    return m_helper->ImportCertificate(der, std::string(), CERT_TYPE_SERVER, m_serverCertImportStore, nullptr);
}

// False covers a missing helper, empty input and a certificate that is not there; only the log
// tells the first two from the last.
bool ApiCert::FindServerCert(const std::vector<unsigned char>& der)
{
    if (!m_helper) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiCert not Initialized");
        return false;
    }
    if (der.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Bad Parameter");
        return false;
    }
    return m_helper->FindCertInStore(der, m_serverCertStores, CERT_TYPE_SERVER);
}

namespace {

// The mask of a removal group; false for a text outside the table. "All" gives 0.
bool apiCertRemovalMask(const std::string& storeGroup, uint32_t& mask)
{
    // Removal uses MachineStore and UserStore, where getCertList expects SystemStore and
    // LoginStore, so the group names of the two operations cannot be swapped.
    if (storeGroup == PreferenceBase::MachineStore) {
        mask = ApiCert::MACHINE_STORES;
    } else if (storeGroup == PreferenceBase::UserStore) {
        mask = ApiCert::USER_STORES;
    } else if (storeGroup == PreferenceBase::AllStores) {
        mask = 0;
    } else {
        return false;
    }
    return true;
}

// pointerOf turns a list entry into a CertObj pointer, which lets one body serve both lists of raw
// pointers and lists of shared pointers.
template <class List, class Pointer>
long apiCertRemove(const std::string& storeGroup, List& certs, Pointer pointerOf)
{
    uint32_t mask = 0;
    if (!apiCertRemovalMask(storeGroup, mask)) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // A zero mask would match nothing in the test below, so it is handled apart. This path also
    // drops null entries, which removal by group keeps.
    if (mask == 0) {
        certs.clear();
        return 0;
    }
    certs.remove_if([&](const auto& entry) {
        const CertObj* object = pointerOf(entry);
        // One common bit is enough. A store type of 0x0002 gives 0x0002 against MACHINE_STORES
        // (0x2882) and is removed, but gives 0 against USER_STORES (0xD74D) and stays. The two
        // masks share no bit, so one single-bit store type never falls in both groups.
        return object != nullptr && (object->GetStoreType() & mask) != 0;
    });
    return 0;
}

}  // namespace

long ApiCert::RemoveCertOfType(const std::string& storeGroup, std::list<CertObj*>& certs)
{
    return apiCertRemove(storeGroup, certs, [](CertObj* object) { return object; });
}

long ApiCert::RemoveCertOfType(const std::string& storeGroup, CertObjList& certs)
{
    return apiCertRemove(storeGroup, certs, [](const std::shared_ptr<CertObj>& object) { return object.get(); });
}
