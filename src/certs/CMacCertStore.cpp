// The keychain certificate stores; see CMacCertStore.h.
#include "certs/CMacCertStore.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "certs/CCertFileAccess.h"
#include "certs/CFileCertStore.h"
#include "certs/CIdentityFolder.h"
#include "certs/CMacCertUtils.h"
#include "certs/CMacCertificate.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "platform/CPkcs11Module.h"
#include "platform/CScopedFd.h"
#include "platform/CTokenIdentity.h"
#include "platform/CUserDatabase.h"

namespace {

// Verification results that are the user's to decide and not worth a log line here.
bool macStoreQuietStatus(long status)
{
    // The two ranges rest on the numeric order of the status codes. A code added or moved between
    // their ends changes what VerifyServerCertificate logs; the returned status is not affected.
    return status == 0 || status == CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER ||
           (status >= CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER &&
            status <= CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND) ||
           status == CERTIFICATE_ERROR_VERIFY_POLICY_FAILED ||
           status == CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER ||
           (status >= CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT &&
            status <= CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR);
}

// The data belongs to the BIO, so it is copied out by length. A caller whose text holds a key has
// to wipe the returned string itself.
std::string pemBioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 && data != nullptr ? std::string(data, static_cast<size_t>(length)) : std::string();
}

}  // namespace

CMacCertStore::CMacCertStore(long& result, const std::string& userName, uint32_t storeType)
    : CMacCertStore(result, userName, storeType, Locations{})
{
}

// Failure is reported through result, and the object still exists then: it has no identity folder
// and m_apiStarted stays false. Without a matching account the constructor still succeeds, but the
// user store then lists nothing and takes no imports.
CMacCertStore::CMacCertStore(long& result, const std::string& userName, uint32_t storeType, Locations locations)
    : CCertStore(storeType), m_userName(userName), m_locations(std::move(locations))
{
    result = 0;
    if (m_locations.tokenModule.empty()) m_locations.tokenModule = CPkcs11Module::DEFAULT_MODULE;
    if (CMacCertUtils::StartAPI() != 0) {
        result = CERTSTORE_ERROR_PROVIDER_ERROR;
        return;
    }
    // Set only after StartAPI succeeded, so that the destructor calls ShutdownAPI just for a start
    // that took place.
    m_apiStarted = true;
    // The user's identity folder: the named account's (none for an unknown name), else
    // this process's account's.
    UserAccount account;
    // Without a name the effective user id decides. The account found gives both the default
    // location and the uid that CIdentityFolder demands as owner, so a configured folder needs a
    // known account as well.
    const int found = m_userName.empty() ? UserDatabase::FindById(::geteuid(), account)
                                         : UserDatabase::FindByName(m_userName.c_str(), account, false);
    if (found == 0) {
        const std::string folder = m_locations.identityFolder.empty()
                                       ? account.home + CIdentityFolder::USER_FOLDER
                                       : m_locations.identityFolder;
        // An account without a home has no default place; a folder is then used only when one was
        // configured.
        if (!account.home.empty() || !m_locations.identityFolder.empty()) {
            m_identityFolder = std::make_unique<CIdentityFolder>(folder, account.uid);
        }
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "No account for user %s (%d)", m_userName.c_str(), found);
    }
}

CMacCertStore::~CMacCertStore()
{
    ClearVerificationCertificates();
    if (m_apiStarted) CMacCertUtils::ShutdownAPI();
}

// Chooses the source by the store type alone and appends to out; the kind is not used to filter.
// The certificates added belong to the list's owner.
long CMacCertStore::Enumerate(eCertType /*kind*/, CertList& out)
{
    long result = 0;
    switch (m_storeType) {
    case CERT_STORE_MAC_SYSTEM:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Enumerate CERT_STORE_MAC_SYSTEM(%u)/system trust anchors",
                      static_cast<unsigned int>(m_storeType));
        // Trust anchors carry no private key: no identity.
        result = CERTSTORE_ERROR_CERT_NOT_FOUND;
        break;
    case CERT_STORE_MAC_SCARD:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Enumerate CERT_STORE_MAC_SCARD(%u)/smart-card tokens",
                      static_cast<unsigned int>(m_storeType));
        result = enumCertsFromExternalTokens(out);
        break;
    case CERT_STORE_MAC:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Enumerate CERT_STORE_MAC(%u)/user identity folder",
                      static_cast<unsigned int>(m_storeType));
        result = enumCertsFromIdentityFolder(out);
        break;
    default:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown cert store: %d", static_cast<int>(m_storeType));
        // Leaves before the summary line, as nothing was enumerated.
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Enumerated certs in store %u, found %u certs",
                  static_cast<unsigned int>(m_storeType), static_cast<unsigned int>(out.size()));
    return result;
}

long CMacCertStore::enumCertsFromExternalTokens(CertList& out)
{
    // The module is opened at the first enumeration and kept for later ones, so a store that never
    // lists tokens does not load it.
    if (!m_tokenModule) {
        const CPkcs11Module::Status status = CPkcs11Module::Open(m_locations.tokenModule, m_tokenModule);
        if (status != CPkcs11Module::Status::OK) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Cannot load the PKCS#11 module %s",
                          m_locations.tokenModule.c_str());
            return CERTSTORE_ERROR_PROVIDER_ERROR;
        }
    }
    std::vector<std::shared_ptr<CTokenIdentity>> identities;
    if (m_tokenModule->ListIdentities(identities) != CPkcs11Module::Status::OK) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Cannot list the tokens of %s", m_locations.tokenModule.c_str());
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    if (identities.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "No identity on any smart-card token");
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // Marks where this call's entries begin. With 2 certificates already in out, the duplicate
    // search starts at the third, so entries from elsewhere do not suppress a token's identity.
    const size_t before = out.size();
    long result = 0;
    for (std::shared_ptr<CTokenIdentity>& identity : identities) {
        long rc = 0;
        // The identity is moved into the certificate, so the vector's element must not be used
        // after this line.
        auto cert = std::unique_ptr<CMacCertificate>(new (std::nothrow)
                                                         CMacCertificate(rc, m_storeType, std::move(identity)));
        if (!cert) return CERTSTORE_ERROR_MEMALLOC_FAILED;
        result = rc;
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CMacCertificate::CMacCertificate", rc);
            continue;
        }
        // One certificate on several tokens (or behind several modules) is one identity.
        const bool duplicate = std::any_of(std::next(out.begin(), static_cast<long>(before)), out.end(),
                                           [&](const CCertificate* listed) { return cert->IsX509Same(listed); });
        if (duplicate) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Duplicate identity found on token, ignoring one");
            // The duplicate is not released into the list, so the unique_ptr frees it here; the
            // first one found stays.
            continue;
        }
        out.push_back(cert.release());
    }
    return result;
}

// Turns each entry of the folder into a certificate that knows its folder and file path. An error
// from List, such as no folder or no identity, is passed on as it is.
long CMacCertStore::enumCertsFromIdentityFolder(CertList& out)
{
    if (!m_identityFolder) return CERTSTORE_ERROR_CERT_NOT_FOUND;
    std::vector<CIdentityFolder::Entry> entries;
    long result = m_identityFolder->List(entries);
    if (result != 0) return result;
    for (const CIdentityFolder::Entry& entry : entries) {
        long rc = 0;
        auto cert = std::unique_ptr<CMacCertificate>(
            new (std::nothrow) CMacCertificate(rc, m_storeType, entry.certDer, *m_identityFolder, entry.path));
        if (!cert) return CERTSTORE_ERROR_MEMALLOC_FAILED;
        result = rc;
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CMacCertificate::CMacCertificate", rc);
            continue;
        }
        out.push_back(cert.release());
    }
    return result;
}

// out is null unless the call succeeds, and on success the caller owns the certificate. The object
// is a CMacCertificate, which VerifyServerCertificate relies on when it casts it back. It carries
// the store's trust evaluator but no anchors; those are set per verification.
long CMacCertStore::OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& out)
{
    out = nullptr;
    if (length == 0 || der == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    long rc = 0;
    auto cert = std::unique_ptr<CMacCertificate>(new (std::nothrow) CMacCertificate(rc, m_storeType));
    if (!cert) return CERTSTORE_ERROR_MEMALLOC_FAILED;
    if (rc == 0) rc = cert->Open(length, der);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CMacCertificate::Open", rc);
        return rc;
    }
    cert->SetTrustEvaluator(m_locations.evaluator);
    out = cert.release();
    return 0;
}

// Loads without regard to a particular certificate, and hands a refusal to the caller.
// Verification and chain building go through anchorsForOneCall instead, which narrows the anchors
// to the certificates at hand and turns an error into an empty stack.
long CMacCertStore::LoadAnchors(STACK_OF(X509)* anchors) const
{
    if (anchors == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    return CTrustAnchorCache::Load(m_locations.anchorFolder, CCertFileAccess::AccountRules(m_locations.anchorOwner),
                                   m_locations.anchorSettleTime, anchors);
}

// The result is null only when no stack could be allocated. A failed load gives an empty stack, so
// callers need not tell the two failures apart from a folder that holds no match.
X509StackPtr CMacCertStore::anchorsForOneCall(const std::vector<std::vector<unsigned char>>& certificates) const
{
    X509StackPtr anchors(sk_X509_new_null());
    if (!anchors) return anchors;
    const long rc =
        CTrustAnchorCache::LoadFor(m_locations.anchorFolder, CCertFileAccess::AccountRules(m_locations.anchorOwner),
                                   m_locations.anchorSettleTime, certificates, anchors.get());
    if (rc != 0) {
        // A refused folder vouches for nothing: the chain is then not trusted here.
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CMacCertStore::LoadAnchors", rc, "%s",
                              m_locations.anchorFolder.c_str());
        // A fresh stack also drops whatever was loaded before the error.
        anchors.reset(sk_X509_new_null());
    }
    return anchors;
}

// Builds the chain from the certificate, its companions, the held verification certificates and,
// for the user store, the imported ones. This is chain building, not a verdict: an untrusted chain
// is returned too.
long CMacCertStore::GetCertChain(CCertificate* cert, CertList& out)
{
    if (cert == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    unsigned int length = 0;
    unsigned char* raw = nullptr;
    long rc = cert->GetCertDERAlloc(length, raw);
    // Takes ownership before rc is checked, so the buffer is freed on each return.
    std::unique_ptr<unsigned char[]> der(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::GetCertDERAlloc", rc);
        return rc;
    }
    TrustRequest request;
    // The certificate whose chain is wanted goes in first; the ones appended below are only
    // candidates for its issuers.
    request.certificates.emplace_back(der.get(), der.get() + length);
    // Intermediates: what came with the certificate, then this call's.
    std::list<std::vector<unsigned char>> companions;
    rc = cert->GetCompanionCertificates(companions);
    // Missing companions do not end the call, since the issuers may still come from the other
    // sources.
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CCertificate::GetCompanionCertificates", rc);
    request.certificates.insert(request.certificates.end(), companions.begin(), companions.end());
    for (const CERT_ODO& held : m_verificationCerts) request.certificates.push_back(held.data);
    // The user's imported certificates are intermediates of the user store's chains.
    if (m_storeType == CERT_STORE_MAC && m_identityFolder) {
        std::vector<std::vector<unsigned char>> imported;
        if (m_identityFolder->ListCertificates(imported) == 0) {
            request.certificates.insert(request.certificates.end(), imported.begin(), imported.end());
        }
    }
    X509StackPtr anchors = anchorsForOneCall(request.certificates);
    // The request holds a bare pointer, so anchors has to live until Evaluate has returned.
    request.anchors = anchors.get();
    TrustOutcome outcome;
    // Uses the plain evaluator and not the one from m_locations, so a configured evaluator has no
    // influence on the chain returned here.
    static const CTrustEvaluator openSSLEvaluation;
    // The chain is whatever the evaluation built, trusted or not.
    if (openSSLEvaluation.Evaluate(request, outcome) != 0 || outcome.chain.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to build the certificate's chain");
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    CertList chain;
    for (const TrustChainElement& element : outcome.chain) {
        CCertificate* link = nullptr;
        rc = OpenCertificate(static_cast<unsigned int>(element.der.size()), element.der.data(), link);
        if (rc != 0) {
            // No partial chain is handed out. Besides the links made so far, the certificates the
            // caller already had in out are freed.
            FreeCertList(chain);
            FreeCertList(out);
            return rc;
        }
        chain.push_back(link);
    }
    // Moves the links without copying and places them ahead of what out held, in the order the
    // evaluation gave them. chain is empty afterwards, so nothing has two owners.
    out.splice(out.begin(), chain);
    return 0;
}

// Keeps a copy of the bytes for later calls of GetCertChain and VerifyServerCertificate, until
// ClearVerificationCertificates or the destructor. The DER is not parsed here; a certificate
// already held, byte for byte, is accepted and not stored twice.
long CMacCertStore::AddVerificationCertificate(unsigned int length, const unsigned char* der)
{
    if (length == 0 || der == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    const std::vector<unsigned char> bytes(der, der + length);
    for (const CERT_ODO& held : m_verificationCerts) {
        if (held.data == bytes) return 0;
    }
    m_verificationCerts.push_back(CERT_ODO{bytes});
    return 0;
}

long CMacCertStore::ClearVerificationCertificates()
{
    m_verificationCerts.clear();
    return 0;
}

// Opens the certificate afresh for the call and gives it the held intermediates, the pin list and
// the anchors before Verify runs, because Verify works with what was set until then. The status of
// Verify is returned unchanged, also when it is one the user has to decide.
long CMacCertStore::VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                            const char* serverName, unsigned int& confirmReasons,
                                            eCertVerifyRevocationType /*revocation*/, bool /*gatherAllReasons*/)
{
    if (length == 0 || der == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    CCertificate* opened = nullptr;
    long rc = OpenCertificate(length, der, opened);
    // OpenCertificate makes nothing but CMacCertificate objects, so the cast holds; on failure the
    // pointer is null.
    std::unique_ptr<CMacCertificate> cert(static_cast<CMacCertificate*>(opened));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CMacCertStore::OpenCertificate", rc);
        return rc;
    }
    for (const CERT_ODO& held : m_verificationCerts) {
        rc = cert->AddVerificationCert(static_cast<unsigned int>(held.data.size()), held.data.data());
        // An intermediate that is not accepted is only logged. The verification goes on without it
        // and fails by itself if the chain needed it.
        if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CMacCertificate::AddVerificationCert", rc);
    }
    cert->SetCertificatePinList(m_certificatePinList);
    // The anchors that the certificate and the held intermediates can reach.
    std::vector<std::vector<unsigned char>> chain{std::vector<unsigned char>(der, der + length)};
    for (const CERT_ODO& held : m_verificationCerts) chain.push_back(held.data);
    X509StackPtr anchors = anchorsForOneCall(chain);
    cert->SetAnchors(anchors.get());
    rc = cert->Verify(context, false, serverName, confirmReasons);
    if (!macStoreQuietStatus(rc)) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CMacCertificate::Verify", rc);
    return rc;
}

// Runs in three steps: open the container, write the identity file in the layout that
// ParseIdentityFile reads, then make a certificate from that file. out is set only on full
// success, and the caller owns it.
long CMacCertStore::ImportPKCS12(unsigned int length, const unsigned char* der, const std::string& password,
                                 const std::string& storePassword, CCertificate*& out)
{
    if (length == 0 || der == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    // Tokens and the system anchors take no imports.
    if (m_storeType != CERT_STORE_MAC) return CERTSTORE_ERROR_UNEXPECTED;
    if (!m_identityFolder) return CERTSTORE_ERROR_NULL_POINTER;

    const unsigned char* cursor = der;
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(length)));
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawCa = nullptr;
    const int parsed = p12 ? PKCS12_parse(p12.get(), password.c_str(), &rawKey, &rawCert, &rawCa) : 0;
    // The raw results are wrapped before parsed is looked at, so the returns below free them; when
    // nothing was parsed they are still null.
    EvpPkeyPtr key(rawKey);
    X509Ptr x509(rawCert);
    X509StackPtr ca(rawCa);
    // The key must belong to the certificate. Otherwise the file would look like an identity in
    // List, which does not compare the two, and would fail only at signing.
    if (parsed != 1 || !key || !x509 || X509_check_private_key(x509.get(), key.get()) != 1) {
        // A wrong password among them: the container cannot be opened.
        ERR_clear_error();
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PKCS12_parse", CERTSTORE_ERROR_CERT_IMPORT_FAILED);
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    // The identity file: the certificate, the container's further certificates (the issuing
    // CAs it is presented with), then the key.
    BioPtr text(BIO_new(BIO_s_secmem()));
    // Without a store password there is no cipher and the key is written as plain PKCS#8; with one
    // it is encrypted. isKeyBlock knows the labels of both forms.
    const EVP_CIPHER* cipher = storePassword.empty() ? nullptr : EVP_aes_256_cbc();
    // The identity's own certificate has to come first, because ParseIdentityFile takes the first
    // one it can read as the identity.
    bool written = text && PEM_write_bio_X509(text.get(), x509.get()) == 1;
    // A container without further certificates may leave ca null; sk_X509_num then gives -1 and
    // the loop does not run. The comparison keeps the identity's own certificate from being
    // written twice.
    for (int i = 0; written && i < sk_X509_num(ca.get()); ++i) {
        X509* issuer = sk_X509_value(ca.get(), i);
        if (issuer != nullptr && X509_cmp(issuer, x509.get()) != 0) {
            written = PEM_write_bio_X509(text.get(), issuer) == 1;
        }
    }
    if (!written ||
        PEM_write_bio_PKCS8PrivateKey(text.get(), key.get(), cipher, storePassword.c_str(),
                                      static_cast<int>(storePassword.size()), nullptr, nullptr) != 1) {
        ERR_clear_error();
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    std::string contents = pemBioText(text.get());

    std::vector<unsigned char> certDer;
    {
        unsigned char* rawDer = nullptr;
        // Given a null pointer, i2d_X509 allocates the buffer itself, and owned frees it with
        // OpenSSL's allocator.
        const int derLength = i2d_X509(x509.get(), &rawDer);
        OpenSSLMallocPtr<unsigned char> owned(rawDer);
        if (derLength > 0) certDer.assign(rawDer, rawDer + derLength);
    }
    long rc = 0;
    // Used just to get the SHA-1 fingerprint that names the file.
    COpenSSLCertificate probe(x509.get(), rc);
    std::string thumbprint;
    if (rc == 0) rc = probe.GetFingerprint(thumbprint, HASH_ALG_SHA1);
    std::string path;
    if (rc == 0 && !certDer.empty()) rc = m_identityFolder->Write(thumbprint, contents, path);
    // Wipes the string copy of the key text before the result is judged, so the failure return
    // below is covered too.
    OPENSSL_cleanse(contents.data(), contents.size());
    if (rc != 0 || certDer.empty()) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIdentityFolder::Write", rc);
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Imported identity %s", path.c_str());
    // The identity is on disk from here on. An error below concerns only the object, and a later
    // Enumerate can still list the identity.
    auto cert = std::unique_ptr<CMacCertificate>(
        new (std::nothrow) CMacCertificate(rc, m_storeType, certDer, *m_identityFolder, path));
    if (!cert) return CERTSTORE_ERROR_MEMALLOC_FAILED;
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CMacCertificate::CMacCertificate", rc);
        return rc;
    }
    out = cert.release();
    return 0;
}

// Stores a certificate without a key as a .crt file, which GetCertChain later offers as an
// intermediate. It gives back no certificate object; success is the status alone.
long CMacCertStore::ImportCertificate(const std::vector<unsigned char>& der, const std::string& /*text*/,
                                      eCertType /*kind*/, CCertificate** /*out*/)
{
    if (der.empty()) return CERTSTORE_ERROR_BAD_PARAMETER;
    // Tokens and the system anchors take no imports.
    if (m_storeType != CERT_STORE_MAC) return CERTSTORE_ERROR_UNEXPECTED;
    if (!m_identityFolder) return CERTSTORE_ERROR_NULL_POINTER;
    long rc = 0;
    CMacCertificate probe(rc, m_storeType);
    // Opening the probe first rejects DER that CMacCertificate cannot read before the folder is
    // touched.
    if (rc == 0) rc = probe.Open(static_cast<unsigned int>(der.size()), der.data());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CMacCertificate::Open", rc);
        return rc;
    }
    // Also true when an identity file already has this certificate, so no .crt copy is made beside
    // it.
    if (FindCertInStore(der, CERT_TYPE_UNKNOWN)) return 0;  // already there
    const unsigned char* cursor = der.data();
    X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    BioPtr text(BIO_new(BIO_s_mem()));
    std::string thumbprint;
    rc = probe.GetFingerprint(thumbprint, HASH_ALG_SHA1);
    if (!cert || !text || rc != 0 || PEM_write_bio_X509(text.get(), cert.get()) != 1) {
        ERR_clear_error();
        // A fingerprint error is returned as it is; the other failures have no status of their own
        // and share the provider error.
        return rc != 0 ? rc : CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    std::string path;
    rc = m_identityFolder->Write(thumbprint, pemBioText(text.get()), path, CIdentityFolder::CERTIFICATE_SUFFIX);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIdentityFolder::Write", rc);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Imported certificate %s", path.c_str());
    return 0;
}

// Compares DER byte for byte, first with the identities and then with the .crt files. Stores other
// than the user's answer false without looking.
bool CMacCertStore::FindCertInStore(const std::vector<unsigned char>& der, eCertType /*kind*/)
{
    if (der.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Bad Paramter");
        return false;
    }
    if (m_storeType != CERT_STORE_MAC || !m_identityFolder) return false;
    std::vector<CIdentityFolder::Entry> entries;
    // An error here does not end the search: List also fails when the folder has no identity, and
    // the certificate may still be among the .crt files.
    if (m_identityFolder->List(entries) == 0 &&
        std::any_of(entries.begin(), entries.end(),
                    [&](const CIdentityFolder::Entry& entry) { return entry.certDer == der; })) {
        return true;
    }
    std::vector<std::vector<unsigned char>> certificates;
    // A folder that cannot be read counts as not holding the certificate, so ImportCertificate
    // goes on to Write, which reports the reason.
    if (m_identityFolder->ListCertificates(certificates) != 0) return false;
    return std::find(certificates.begin(), certificates.end(), der) != certificates.end();
}
