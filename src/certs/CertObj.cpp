// The API's certificate object; see CertObj.h.
#include "certs/CertObj.h"

#include <unistd.h>

#include <ctime>
#include <sstream>
#include <utility>

#include "certs/CCertHelper.h"
#include "certs/CCertificate.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "common/lBase64.h"
#include "ipc/CCertificateInfoTlv.h"
#include "platform/CUserDatabase.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/PreferenceMgr.h"
#include "vpnapi/PreferenceBase.h"

namespace {

// Overwrites a text's characters before it is freed.
void certObjWipe(std::string& text)
{
    // The volatile pointer keeps the compiler from dropping these writes as dead stores just
    // before the buffer is freed. The loop has to run before clear(), which sets size() to 0 and
    // would leave nothing to overwrite.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
    text.shrink_to_fit();
}

// A deleter that does nothing, so that a borrowed certificate can sit in the same shared_ptr
// member as an owned one and the other methods need not tell them apart.
struct CertObjNoDelete
{
    void operator()(CCertificate*) const {}
};

// Every store family the local policy can exclude.
constexpr unsigned int CERTOBJ_EXCLUDABLE_STORES = EXCLUDE_FIREFOX_NSS_CERT_STORES | EXCLUDE_PEM_FILE_CERT_STORES |
                                                   EXCLUDE_MAC_NATIVE_CERT_STORES | EXCLUDE_WIN_NATIVE_CERT_STORES;

// The local policy; readable false when a policy exists but cannot be read.
LocalQPPolicyInfo certObjLocalPolicy(bool& readable)
{
    // Stays true when there is no PreferenceMgr instance: the caller then gets a
    // default-constructed policy. Only a failed getLocalPolicyInfo turns it false, and both mask
    // methods then ignore the returned policy and use their own fallback.
    readable = true;
    LocalQPPolicyInfo policy;
    CInstanceSmartPtr<PreferenceMgr> preferences;
    if (!preferences) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                            PREFERENCEMGR_ERROR_NO_INSTANCE);
        return policy;
    }
    const long rc = preferences->getLocalPolicyInfo(policy);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", rc);
        readable = false;
    }
    return policy;
}

}  // namespace

// Looks the account up by the real user id, not the effective one. getCertHelperInstance passes
// the result to the helper, so a failed lookup reaches it as an empty name.
std::string CertObj::LoginUserName()
{
    UserAccount account;
    if (UserDatabase::FindById(::getuid(), account) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "failed to get login name");
        return {};
    }
    return account.name;
}

// The policy names the stores to leave out, while callers want the stores to use, hence the
// inversion: an exclusion of 0 gives 0xFFFFFFFF, and each excluded bit becomes a 0.
uint32_t CertObj::AllowedStoreMask()
{
    bool readable = true;
    const LocalQPPolicyInfo policy = certObjLocalPolicy(readable);
    // A policy that cannot be read may have excluded any family: none is used.
    return ~(readable ? policy.ExcludeCertStores() : CERTOBJ_EXCLUDABLE_STORES);
}

uint32_t CertObj::ServerVerificationStoreMask()
{
    bool readable = true;
    const LocalQPPolicyInfo policy = certObjLocalPolicy(readable);
    // A policy that cannot be read restricts gateways to the machine's stores (which its
    // exclusions, unknown, are not taken to empty).
    if (!readable) return CERT_STORE_MACHINE_STORES;
    // Starts from the machine stores or from all stores, then takes the exclusions away, so an
    // exclusion wins over the restriction: a machine store the policy excludes is not used even
    // when only machine stores are permitted.
    const uint32_t stores = policy.IsRestrictServerCertStore() ? CERT_STORE_MACHINE_STORES : 0xFFFFFFFFu;
    return stores & ~policy.ExcludeCertStores();
}

// For a type other than client nothing is opened and the last result stays 0, so a 0 there does
// not by itself prove that a certificate is held. The thumbprint comes by value because the
// constructor wipes its own copy after the lookup.
CertObj::CertObj(std::string thumbprint, CertType type, bool flag) : m_type(type), m_flag(flag)
{
    if (type != CERT_OBJ_TYPE_CLIENT) {
        return;
    }
    CCertHelper* helper = getCertHelperInstance();
    CCertificate* opened = nullptr;
    m_lastResult = helper->OpenClientCertificate(thumbprint, opened, CCollectiveCertStore::ALL_STORES);
    certObjWipe(thumbprint);
    if (m_lastResult != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCertHelper::OpenClientCertification", m_lastResult,
                              "Failed lookup of client certificate.");
        return;
    }
    // From here the shared_ptr owns the opened certificate and deletes it with its last holder.
    m_certificate.reset(opened);
}

// Opens nothing and makes no helper; the last result stays 0 even if the pointer handed in is
// null.
CertObj::CertObj(std::shared_ptr<CCertificate> cert, CertType type, bool flag)
    : m_type(type), m_flag(flag), m_certificate(std::move(cert))
{
}

// The reference count keeps nothing alive here because the deleter is empty: the borrowed
// certificate must outlive this object and every use of getClientCertificate().
CertObj::CertObj(CCertificate* borrowed, CertType type, bool flag)
    : m_type(type), m_flag(flag), m_certificate(borrowed, CertObjNoDelete{})
{
}

// Type and flag keep their in-class defaults. Two masks are at work: the helper is built over
// AllowedStoreMask(), while storeMask goes to the import call itself.
CertObj::CertObj(const unsigned char* data, unsigned int length, const std::string& password,
                 const std::string& storePassword, unsigned int storeMask)
{
    CCertHelper* helper = getCertHelperInstance();
    CCertificate* imported = nullptr;
    m_lastResult = helper->ImportPKCS12(length, data, password, storePassword, imported, storeMask);
    if (m_lastResult != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertHelper::ImportPKCS12", m_lastResult);
    }
    // Reached after a failed import too: a pointer still null leaves the object without a
    // certificate, which the other methods check for.
    m_certificate.reset(imported);
}

CertObj::~CertObj()
{
    // Members would otherwise be destroyed in reverse order of declaration, the certificate before
    // the helper. The explicit resets turn that round: the helper goes first, then this object's
    // share of the certificate.
    m_helper.reset();
    m_certificate.reset();
    certObjWipe(m_thumbprint);
}

CCertHelper* CertObj::getCertHelperInstance()
{
    // A helper whose constructor reported an error is kept and returned all the same, and later
    // calls do not try again. The failure shows in m_lastResult, not as a null pointer, until the
    // next operation overwrites it.
    if (!m_helper) {
        long rc = 0;
        m_helper = std::make_unique<CCertHelper>(rc, AllowedStoreMask(), LoginUserName());
        if (rc != 0) {
            m_lastResult = rc;
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertHelper::CCertHelper", rc);
        }
    }
    return m_helper.get();
}

// Computes the fingerprint once and then answers from m_thumbprint without touching m_lastResult.
// A failure clears the text, so the next call tries again. The reference points into this object
// and must not outlive it.
const std::string& CertObj::getCertThumbprint()
{
    if (m_certificate && m_thumbprint.empty()) {
        m_lastResult = m_certificate->GetFingerprint(m_thumbprint, HASH_ALG_SHA1);
        if (m_lastResult != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CertObj::GetFingerprint", m_lastResult);
            m_thumbprint.clear();
        }
    }
    return m_thumbprint;
}

// Shared first step of the validity methods. On failure it leaves both times as they were and sets
// a nonzero m_lastResult; the caller text serves only the log line.
bool CertObj::readValidity(int64_t& notBefore, int64_t& notAfter, const char* caller)
{
    if (!m_certificate) {
        m_lastResult = CERTIFICATE_ERROR_NULL_POINTER;
        return false;
    }
    CERT_PROPERTIES* properties = nullptr;
    m_lastResult = m_certificate->GetProperties(properties);
    if (m_lastResult != 0 || properties == nullptr) {
        // A success code with no properties is turned into an error, so that a false return never
        // goes with a last result of 0.
        if (m_lastResult == 0) m_lastResult = CERTIFICATE_ERROR_NULL_POINTER;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CCertificate::GetProperties", m_lastResult, "%s",
                              caller);
        if (properties != nullptr) m_certificate->FreeProperties(properties);
        return false;
    }
    notBefore = properties->notBefore;
    notAfter = properties->notAfter;
    // The properties go back to the certificate that handed them out, and only after both times
    // have been copied.
    m_certificate->FreeProperties(properties);
    return true;
}

// More than a query: when the certificate is within its dates, this may also drop the PIN held by
// the certificate. A PIN that a later signature needs should therefore be set after this check,
// not before it.
bool CertObj::isCertificateValid()
{
    int64_t notBefore = 0, notAfter = 0;
    if (!readValidity(notBefore, notAfter, "getDaysUntilExpired")) {
        return false;
    }
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    if (now < notBefore || now >= notAfter) {
        return false;
    }
    // A valid certificate forgets its cached smart-card PIN unless the preference keeps it.
    std::string clear = "true";
    // The text stays "true" when the preference is not valid, the manager is absent or the read
    // fails, so the PIN is dropped in each of these cases. Only a value that was read and differs
    // from exactly "true" keeps it.
    if (PreferenceBase::isValidPreference(ClearSmartcardPin)) {
        CInstanceSmartPtr<PreferenceMgr> preferences;
        if (!preferences) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                                PREFERENCEMGR_ERROR_NO_INSTANCE);
        } else {
            std::string value;
            const long rc = preferences->getPreferenceValue(ClearSmartcardPin, value);
            if (rc == 0) {
                clear = value;
            } else {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc);
            }
        }
    }
    if (clear == "true") {
        m_certificate->SetPassword(nullptr);
    }
    return true;
}

long CertObj::getDaysUntilExpired()
{
    int64_t notBefore = 0, notAfter = 0;
    if (!readValidity(notBefore, notAfter, "getDaysUntilExpired")) {
        return -1;
    }
    // Integer division drops the part day: 90000 seconds left give 1, and 3600 give 0, meaning
    // less than a day remains. Zero or fewer seconds give -1, so 0 and -1 must not be treated
    // alike.
    const int64_t left = notAfter - static_cast<int64_t>(::time(nullptr));
    return left > 0 ? static_cast<long>(left / SECONDS_PER_DAY) : -1;
}

// A failed read, including an object without a certificate, is reported as unreadable; the
// underlying code remains in m_lastResult.
VPNError CertObj::getCertificateError()
{
    int64_t notBefore = 0, notAfter = 0;
    if (!readValidity(notBefore, notAfter, "getCertificateError")) {
        return VPNERR_CLIENT_CERT_UNREADABLE;
    }
    const auto now = static_cast<uint64_t>(::time(nullptr));
    if (now < static_cast<uint64_t>(notBefore)) return VPNERR_CLIENT_CERT_NOT_YET_VALID;
    if (now > static_cast<uint64_t>(notAfter)) return VPNERR_CLIENT_CERT_EXPIRED;
    return VPNERR_NONE;
}

// Having no certificate is not an error here: the answer is false with status 0. The status is
// only returned, and m_lastResult is left alone.
long CertObj::isSmartCardCert(bool& fromSmartcard)
{
    fromSmartcard = false;
    if (!m_certificate) {
        return 0;
    }
    const long rc = m_certificate->FromSmartcard(fromSmartcard);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::FromSmartcard", rc);
    return rc;
}

std::string CertObj::toString()
{
    if (!m_certificate) {
        return {};
    }
    CERT_PROPERTIES* properties = nullptr;
    m_lastResult = m_certificate->GetProperties(properties);
    if (m_lastResult != 0 || properties == nullptr) {
        if (properties != nullptr) m_certificate->FreeProperties(properties);
        // A fixed text instead of an empty one lets a caller tell failed properties from an object
        // without a certificate.
        return "Failed getting properties";
    }
    std::string text = "Subject Name: " + properties->subject + "\nIssuer Name : " + properties->issuer +
                       "\nStore : " + m_certificate->GetStoreTypeText();
    // Safe to release only now, since text already holds its own copies of subject and issuer.
    m_certificate->FreeProperties(properties);
    return text;
}

std::string CertObj::getStoreText()
{
    return m_certificate ? m_certificate->GetStoreTypeText() : std::string();
}

void CertObj::setCertPin(std::string pin)
{
    if (m_certificate) m_certificate->SetPassword(pin.c_str());
    // Wipes this call's own copy, after SetPassword has read it and also when there is no
    // certificate to take it. The argument a caller copied from is not touched.
    certObjWipe(pin);
}

unsigned int CertObj::GetStoreType() const
{
    return m_certificate ? m_certificate->GetStoreType() : 0;
}

// Signs in two passes, the first to learn the size and the second to fill the buffer. The outcome
// is only in the return value, not in m_lastResult, and signature is meaningful only when that is
// 0.
long CertObj::HashAndSignData(const std::vector<unsigned char>& data, std::vector<unsigned char>& signature,
                              eHashAlg algorithm)
{
    if (!m_certificate) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CertObj::getClientCertificate", CERTIFICATE_ERROR_NULL_POINTER);
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned int size = 0;
    long rc = m_certificate->HashAndSignData(data.data(), static_cast<unsigned int>(data.size()), nullptr, size,
                                             algorithm, RSA_PADDING_TYPE_PKCS1);
    // With a null buffer, "insufficient buffer" is an expected answer to the size question, so it
    // counts as success along with 0.
    if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::SignHash", rc);
        return rc;
    }
    signature.assign(size, 0);
    rc = m_certificate->HashAndSignData(data.data(), static_cast<unsigned int>(data.size()), signature.data(), size,
                                        algorithm, RSA_PADDING_TYPE_PKCS1);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::SignHash", rc);
        return rc;
    }
    // The second pass may report fewer bytes than the first asked for: with 256 reserved and 250
    // reported, the 6 trailing zeros are cut off so they do not pass as signature bytes.
    if (size < signature.size()) signature.resize(size);
    return 0;
}

long CertObj::GetCertificateInfo(CCertificateInfoTlv& info, bool withChain)
{
    if (!m_certificate) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CCertificate is NULL");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    long rc = m_certificate->GetCertificateInfo(info);
    if (rc != 0 || !withChain) {
        return rc;
    }
    // The PKCS#7 lookup is keyed by the thumbprint read back from info, so the certificate must
    // have filled the record first. A failure from here on returns an error with info already
    // partly filled.
    std::string thumbprint;
    rc = info.GetThumbprint(thumbprint);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificateInfoTlv::GetThumbprint", rc);
        return rc;
    }
    CCertHelper* helper = getCertHelperInstance();
    if (helper == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CCertHelper not initialized");
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    std::vector<unsigned char> pkcs7;
    rc = helper->GetCertPKCS7(thumbprint, pkcs7);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertHelper::GetCertPKCS7", rc);
        return rc;
    }
    rc = info.SetCertPKCS7(pkcs7);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificateInfoTlv::SetCertPKCS7", rc);
    return rc;
}

long CertObj::GetCertificateInfo(CCertificateInfoTlv& info, const std::string& storeText,
                                 const std::string& signatureHashAlg, const std::string& signatureBase64,
                                 bool withChain)
{
    if (!m_certificate) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CCertificate is NULL");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // Each step runs only if the ones before it succeeded, so rc holds the first failure. What was
    // set up to then stays in info, and a caller should not use the record after an error.
    long rc = GetCertificateInfo(info, withChain);
    if (rc == 0) rc = info.SetCertAuthSignatureHashAlg(signatureHashAlg);
    if (rc == 0) rc = info.SetCertStoreMultiCertAuth(storeText);
    if (rc == 0) rc = info.SetCertAuthSignatureBase64(signatureBase64);
    if (rc == 0) rc = info.SetCertFormat("pkcs7");
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CertObj::GetCertificateInfo", rc);
        return rc;
    }
    std::vector<unsigned char> pkcs7;
    info.GetCertPKCS7(pkcs7);
    // Built from the iterator range, not from a C string, because PKCS#7 data is binary and may
    // contain zero bytes that would cut it short.
    std::istringstream in(std::string(pkcs7.begin(), pkcs7.end()));
    std::ostringstream out;
    rc = lBase64::Encode(in, out, 64);
    if (rc == 0) rc = info.SetCertBase64(out.str());
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificateInfoTlv::SetCertBase64", rc);
    return rc;
}
