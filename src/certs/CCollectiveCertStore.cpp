// The collective certificate store; see CCollectiveCertStore.h.
#include "certs/CCollectiveCertStore.h"

#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "certs/CCertPKCS12OpenSSL.h"
#include "certs/CCertificate.h"
#include "certs/COpenSSLCertUtils.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CFileCertStore.h"
#include "certs/CMacCertStore.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "platform/CCertDecodeMemo.h"
#include "platform/CVerificationScope.h"
#include "platform/OpenSSLPtr.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace {

// Stores that can be opened, in the order they are opened.
constexpr uint32_t COLLECTIVE_OPENABLE_STORES[] = {CERT_STORE_MAC_SCARD, CERT_STORE_MAC, CERT_STORE_MAC_SYSTEM,
                                                   CERT_STORE_PEM_USER, CERT_STORE_PEM_MACHINE};

// The order in which a verification consults the stores.
constexpr uint32_t COLLECTIVE_PRIORITY[] = {0x1,   0x40,  0x2,    0x80,  0x4,    0x2000, 0x100,  0x400,
                                           0x800, 0x8,   0x200,  0x4000, 0x10,  0x20,   0x1000, 0x8000};

// Declared ahead of its definition at the end of the file because storeFactory() below needs its
// address as the default.
long collectiveDefaultStoreFactory(uint32_t storeBit, const std::string& userName, std::unique_ptr<CCertStore>& out);

// A store status after which the walk stops (the certificate is beyond asking the user).
bool collectiveStopsWalk(long status)
{
    // A status that is not listed only means that this test does not end the walk;
    // verifyWithStoresLocked still applies its other tests afterwards. A failed pin check is
    // deliberately absent from the list, since that loop moves on to the next store for it.
    switch (status) {
    case CERTIFICATE_ERROR_VERIFY_REVOKED:
    case CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT:
    case CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_UNRECOVERABLE:
    case CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED:
    case CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_MALFORMED:
    case CERTIFICATE_ERROR_VERIFY_SIGNATURE:
    case CERTIFICATE_ERROR_VERIFY_INVALID_NAME:
    case CERTIFICATE_ERROR_VERIFY_INVALID_POLICY:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The one instantiation of the singleton base. The header declares it extern, so other translation
// units link to this copy instead of making their own; removing the line leaves them with
// unresolved symbols.
template class CRefCountedSingleton<CCollectiveCertStore, CERTSTORE_COMPONENT>;

// The lock has to exist before the first instance does, because AcquireStore takes it and only
// then creates one. It therefore lives in a function-local static, which is built on first use and
// is not tied to the life of an instance.
CCollectiveCertStore::INSTANCE_INFO& CCollectiveCertStore::instanceInfo()
{
    static INSTANCE_INFO info;
    return info;
}

CCollectiveCertStore::StoreFactory& CCollectiveCertStore::storeFactory()
{
    // Starts out as the default factory, so stores can be opened without a prior SetStoreFactory
    // call.
    static StoreFactory factory = collectiveDefaultStoreFactory;
    return factory;
}

// Takes the collective lock because addStoreLocked calls the factory under it; a replacement can
// therefore not happen in the middle of opening stores. Stores already open stay as they are.
void CCollectiveCertStore::SetStoreFactory(StoreFactory factory)
{
    CManualLockGuard guard(instanceInfo().lock);
    storeFactory() = factory ? std::move(factory) : StoreFactory(collectiveDefaultStoreFactory);
}

long CCollectiveCertStore::AcquireStore(CInstanceSmartPtr<CCollectiveCertStore>& holder, uint32_t mask,
                                        const std::string& userName)
{
    // The collective lock first: the stores are opened under it, whether the instance is
    // made now or joined.
    CManualLockGuard guard(instanceInfo().lock);
    // Tells creation from joining. The lambda runs only when a new instance is needed, and the
    // constructor then opens the stores of mask itself; a joined instance still has to open
    // whatever this caller's mask adds.
    bool made = false;
    CCollectiveCertStore* instance = nullptr;
    long rc = createInstance(instance, IfRegistered::JOIN, "CCollectiveCertStore", [&](long& status) {
        made = true;
        // With nothrow, exhausted memory gives a null pointer here instead of an exception that
        // passes through createInstance.
        return new (std::nothrow) CCollectiveCertStore(status, mask, userName);
    });
    if (rc != 0) {
        return rc;
    }
    if (!made) {
        // Joining may widen the set of open stores for everyone who shares the instance. Stores
        // that are already open are left alone and count as success.
        rc = instance->openStoresLocked(mask, userName);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCollectiveCertStore::OpenStores", rc);
            // The join already counted as an acquisition, and holder has not been given the
            // instance yet, so the acquisition must be given back by hand or the instance would
            // never reach its last release.
            instance->releaseInstance();
            return rc;
        }
    }
    // From here on the holder owns the acquisition. On the failure paths above it is left
    // untouched.
    holder.Attach(instance);
    return 0;
}

// Reports failure through status, as a constructor has no return value.
CCollectiveCertStore::CCollectiveCertStore(long& status, uint32_t mask, const std::string& userName)
    : CCertStore(mask)
{
    // Made by AcquireStore, under the collective lock.
    status = openStoresLocked(mask, userName);
    if (status != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCollectiveCertStore::OpenStores", status);
        return;
    }
    // Filled only once a store is open. verifyWithStoresLocked treats an empty priority list as an
    // internal error and refuses to verify.
    m_priority.assign(std::begin(COLLECTIVE_PRIORITY), std::end(COLLECTIVE_PRIORITY));
}

CCollectiveCertStore::~CCollectiveCertStore() = default;

// Succeeds when at least one requested store is open afterwards, so one broken store does not
// block the others. For example, if the mask asks for the keychain and the user's PEM folder and
// only the PEM folder opens, the keychain failure is logged and the result is 0. If nothing opens,
// or the mask has no openable bit, the result is CERTSTORE_ERROR_NO_STORE. The caller must hold
// the collective lock.
long CCollectiveCertStore::openStoresLocked(uint32_t mask, const std::string& userName)
{
    long result = CERTSTORE_ERROR_NO_STORE;
    for (uint32_t bit : COLLECTIVE_OPENABLE_STORES) {
        if ((mask & bit) == 0) continue;
        const long rc = addStoreLocked(bit, userName);
        if (rc == 0) {
            // Set on success and never set back, so a later failure cannot undo it.
            result = 0;
        } else if (rc != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CCollectiveCertStore::addStore", rc,
                                  "store type 0x%x", bit);
        }
    }
    return result;
}

// Opens one store and appends it to m_stores, which keeps at most one store for each bit. The
// position in the list matters: listings, chain building and imports go through the stores in the
// order they were opened, while verification follows m_priority.
long CCollectiveCertStore::addStoreLocked(uint32_t storeBit, const std::string& userName)
{
    // An open store is reused as it is, and userName then has no effect on it.
    if (findStoreLocked(storeBit) != nullptr) {
        return 0;
    }
    std::unique_ptr<CCertStore> store;
    const long rc = storeFactory()(storeBit, userName, store);
    if (rc != 0) {
        return rc;
    }
    // A factory that reports success without a store is refused here. Most loops over m_stores
    // dereference the entries without a test and rely on none being null.
    if (!store) {
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    m_stores.push_back(std::move(store));
    return 0;
}

// Compares for equality, not by mask, so storeBit must be exactly the type of one store; a
// combination of several store bits finds nothing. The pointer is still owned by m_stores and must
// not be deleted by the caller.
CCertStore* CCollectiveCertStore::findStoreLocked(uint32_t storeBit) const
{
    for (const auto& store : m_stores) {
        if (store && store->GetStoreType() == storeBit) return store.get();
    }
    return nullptr;
}

bool CCollectiveCertStore::haveStore(uint32_t storeBit)
{
    CManualLockGuard guard(instanceInfo().lock);
    return findStoreLocked(storeBit) != nullptr;
}

// Passes the mask on through m_listingMask, because the overridden two-argument Enumerate has no
// parameter for it. The lock is held over the whole call so that no other thread lists with this
// mask.
long CCollectiveCertStore::Enumerate(eCertType kind, CertList& out, uint32_t storeMask)
{
    CManualLockGuard guard(instanceInfo().lock);
    // The earlier value is put back rather than ALL_STORES: the lock is recursive, so a masked
    // listing may run inside another one on the same thread and must not widen the outer one.
    const uint32_t saved = m_listingMask;
    m_listingMask = storeMask;
    const long rc = Enumerate(kind, out);
    m_listingMask = saved;
    return rc;
}

long CCollectiveCertStore::GetCertificates(const CERT_ENTRY* criteria, const CCertNameList* issuers, CertList& out,
                                           uint32_t storeMask, CertList* partial)
{
    CManualLockGuard guard(instanceInfo().lock);
    const uint32_t saved = m_listingMask;
    m_listingMask = storeMask;
    // The base matching takes no store mask either, so the limit again travels in m_listingMask,
    // which the two-argument Enumerate reads.
    const long rc = CCertStore::GetCertificates(criteria, issuers, out, partial);
    m_listingMask = saved;
    return rc;
}

// Collects the certificates of each store that m_listingMask admits, then filters the joined list
// by type and by FIPS compliance. Both filters go over the entire list, entries that were in out
// before the call included, so callers should pass a list whose contents may be removed and
// deleted.
long CCollectiveCertStore::Enumerate(eCertType kind, CertList& out)
{
    CManualLockGuard guard(instanceInfo().lock);
    long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (const auto& store : m_stores) {
        if ((store->GetStoreType() & m_listingMask) == 0) {
            result = 0;  // not asked: it has nothing to add
            continue;
        }
        const long rc = store->Enumerate(kind, out);
        // A store without matching certificates has still answered, so the result becomes 0 with
        // nothing added. CERTSTORE_ERROR_CERT_NOT_FOUND remains only when no store is open, or
        // when each one failed or does not implement listing.
        if (rc == 0 || rc == CERTSTORE_ERROR_CERT_NOT_FOUND) {
            result = 0;
        } else if (rc != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CCertStore::Enumerate", rc, "Cert store type: %i",
                                  static_cast<int>(kind));
        }
    }
    filterCertTypes(kind, out);
    filterFIPS(out);
    return result;
}

// Keeps the certificates whose own properties give the wanted type. The list holds raw pointers
// that it owns, so each entry removed is deleted first and then erased; erase returns the next
// position, which is why those branches do not advance the iterator.
void CCollectiveCertStore::filterCertTypes(eCertType kind, CertList& certs)
{
    for (auto it = certs.begin(); it != certs.end();) {
        CCertificate* cert = *it;
        if (cert == nullptr) {
            ++it;
            continue;
        }
        CERT_PROPERTIES* properties = nullptr;
        const long rc = cert->GetProperties(properties);
        // The type is copied out before the properties are freed in the next step; found must not
        // be read from the structure later.
        const eCertType found = properties != nullptr ? properties->certType : CERT_TYPE_UNKNOWN;
        if (properties != nullptr) cert->FreeProperties(properties);
        // A key type that cannot be handled makes this one certificate unusable and is no reason
        // to fail the listing, so the certificate is dropped quietly.
        if (rc == CERTIFICATE_ERROR_BAD_KEYTYPE) {
            delete cert;
            it = certs.erase(it);
            continue;
        }
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::GetProperties", rc);
            return;
        }
        if (found != kind) {
            delete cert;
            it = certs.erase(it);
            continue;
        }
        ++it;
    }
}

// Does nothing outside FIPS mode. Otherwise it removes and deletes each certificate that is not
// compliant, and leaves null entries in place.
void CCollectiveCertStore::filterFIPS(CertList& certs)
{
    if (!COpenSSLCertificate::InFipsMode()) {
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Filtering FIPS compliant client certificates");
    for (auto it = certs.begin(); it != certs.end();) {
        unsigned int reasons = 0;
        // A compliance check that itself fails counts as not compliant, so a certificate that
        // could not be judged is not offered in FIPS mode.
        if (*it != nullptr && ((*it)->IsFIPSCompliant(reasons) != 0 ||
                               (reasons & CertConfirmReason::NOT_FIPS_COMPLIANT) != 0)) {
            delete *it;
            it = certs.erase(it);
        } else {
            ++it;
        }
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Filtering FIPS compliant certificates complete");
}

long CCollectiveCertStore::GetCertificates(const CERT_ENTRY* criteria, const CCertNameList* issuers, CertList& out)
{
    CManualLockGuard guard(instanceInfo().lock);
    return CCertStore::GetCertificates(criteria, issuers, out);
}

// When the user's keychain store is open it alone is asked, and its failure is final. Without it
// the stores are tried in the order they were opened until one succeeds, and the status of the
// last one is returned if none does.
long CCollectiveCertStore::OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& out)
{
    if (der == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CManualLockGuard guard(instanceInfo().lock);
    CCertStore* keychain = findStoreLocked(CERT_STORE_MAC);
    long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (const auto& store : m_stores) {
        if (keychain != nullptr && store.get() != keychain) continue;
        result = store->OpenCertificate(length, der, out);
        if (result == 0) return 0;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CCertStore::OpenCertificate", result);
    }
    return result;
}

long CCollectiveCertStore::GetCertChain(CCertificate* cert, CertList& out)
{
    CManualLockGuard guard(instanceInfo().lock);
    // Whatever the caller left in out is released first, because the size of out is the length to
    // beat in the loops below.
    FreeCertList(out);
    long result = 0;
    // Each store builds from its own certificates and what came with the certificate; the
    // longest chain found is then offered to every store as intermediates, so that issuers
    // kept in different stores (an intermediate in a CA folder, its issuer among the system
    // anchors) join up. Ends when the chain grows no more.
    std::list<std::vector<unsigned char>> offered;
    // An example: the PEM store builds leaf and intermediate (2), while the system store, which
    // lacks the intermediate, builds only the leaf (1). Round one keeps the 2 and offers the
    // intermediate. In round two the system store can go on from it to its root and returns 3.
    // That root is self-signed, so the loop ends. MAX_CHAIN_DEPTH bounds the rounds in any case.
    for (int round = 0; round < COpenSSLCertUtils::MAX_CHAIN_DEPTH; ++round) {
        const size_t before = out.size();
        for (const auto& store : m_stores) {
            for (const std::vector<unsigned char>& der : offered) {
                store->AddVerificationCertificate(static_cast<unsigned int>(der.size()), der.data());
            }
            CertList working;
            result = store->GetCertChain(cert, working);
            // The offered certificates are taken back straight after use, so they do not pile up
            // in the store over the rounds or reach a later verification.
            if (!offered.empty()) store->ClearVerificationCertificates();
            // Only a strictly longer chain replaces the current one, so the earlier store wins a
            // tie. The chain that loses is freed here, because CertList entries are raw pointers.
            if (result != 0 || working.size() <= out.size()) {
                FreeCertList(working);
            } else {
                FreeCertList(out);
                out.swap(working);
            }
        }
        // Another round is pointless if this one added nothing. It is equally pointless if only
        // the certificate itself was found, as there would be no issuer to offer.
        if (out.size() <= before || out.size() < 2) break;
        offered.clear();
        // Starts after the first element, the certificate itself, which each store receives as an
        // argument anyway.
        for (auto it = std::next(out.begin()); it != out.end(); ++it) {
            unsigned int length = 0;
            unsigned char* raw = nullptr;
            const long rc = *it != nullptr ? (*it)->GetCertDERAlloc(length, raw) : CERTSTORE_ERROR_BAD_PARAMETER;
            // Takes over the allocated buffer at once, so it is released on the failure path as
            // well.
            const std::unique_ptr<unsigned char[]> held(raw);
            if (rc == 0) offered.emplace_back(held.get(), held.get() + length);
        }
        // A chain that reached a self-signed root is complete.
        const X509Ptr top = offered.empty() ? nullptr : CCertDecodeMemo::Decode(offered.back());
        bool complete = false;
        // Also ends when the top certificate cannot be decoded or tested; the chain found so far
        // is kept.
        if (!top || COpenSSLCertUtils::IsSelfSigned(top.get(), complete) != 0 || complete) break;
    }
    // result holds the status of the last store asked, which may have failed after another one had
    // already delivered a chain.
    if (!out.empty()) result = 0;
    return result;
}

long CCollectiveCertStore::AddVerificationCertificate(unsigned int /*length*/, const unsigned char* /*der*/)
{
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCollectiveCertStore::AddVerificationCertificate",
                          CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED,
                          "intermediates are arguments of the verification that uses them");
    return CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED;
}

long CCollectiveCertStore::ClearVerificationCertificates()
{
    return 0;
}

long CCollectiveCertStore::VerifyServerCertificate(unsigned int length, const unsigned char* der,
                                                   eCertContextID context, const char* serverName,
                                                   unsigned int& confirmReasons, eCertVerifyRevocationType revocation,
                                                   bool gatherAllReasons)
{
    return VerifyServerCertificate(length, der, context, serverName, confirmReasons, revocation, gatherAllReasons,
                                   VerifyOptions{});
}

// Runs the checks that need no store first (parsing, threat analysis, name, date, usage), without
// the collective lock, and takes the lock only for the walk over the stores. Bits gathered by the
// own checks and bits reported by the stores meet in merged, from which the final status is
// derived. Returns that come from a failure to evaluate, as opposed to a failed check, mostly
// leave confirmReasons at 0, so callers must look at the status too.
long CCollectiveCertStore::VerifyServerCertificate(unsigned int length, const unsigned char* der,
                                                   eCertContextID context, const char* serverName,
                                                   unsigned int& confirmReasons, eCertVerifyRevocationType revocation,
                                                   bool gatherAllReasons, const VerifyOptions& options)
{
    confirmReasons = 0;
    if (context == CERT_CONTEXT_ANY) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CERT_CONTEXT_ANY is not supported for verification.");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The keychain stores ask for the same anchors for the same chain, and every store and
    // check decodes the same certificates: read and decoded once per verification.
    const CVerificationScope oneVerification;
    long rc = 0;
    COpenSSLCertificate cert(rc);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate", rc);
        return rc;
    }
    static const unsigned char noBytes = 0;
    rc = cert.Open(length, der != nullptr ? der : &noBytes);
    // Success without a certificate object is turned into an error, since the checks below use the
    // X509 pointer directly.
    if (rc == 0 && cert.GetX509Cert() == nullptr) rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
    if (rc != 0) {
        // A certificate that does not even parse is malformed, whatever FIPS says.
        confirmReasons = CertConfirmReason::MALFORMED;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::Open", rc);
        return rc;
    }
    // A failure here ends the verification at once, even when gatherAllReasons is set.
    rc = cert.AnalyzeForSecurityThreat();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::AnalyzeForSecurityThreat", rc);
        return rc;
    }

    unsigned int merged = 0;
    // An own check's failure: gathered, or the answer at once.
    auto own = [&](unsigned int bit) {
        // Returns true when the caller of the lambda must return its status now. Take an expired
        // certificate with the wrong name: when gathering, merged ends up with NAME_MISMATCH and
        // EXPIRED; otherwise the answer is NAME_MISMATCH alone, because the name is checked first.
        if (gatherAllReasons) {
            merged |= bit;
            return false;
        }
        confirmReasons = bit;
        return true;
    };
    // Name and date are checked here only for the TLS and IPsec contexts, so serverName may be
    // null for the others.
    if (context == CERT_CONTEXT_SSL || context == CERT_CONTEXT_IPSEC) {
        if (serverName == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Server name is NULL and a policy check is required");
            return CERTSTORE_ERROR_BAD_PARAMETER;
        }
        rc = COpenSSLCertUtils::VerifyCertName(cert.GetX509Cert(), serverName);
        if (rc == CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
            if (own(CertConfirmReason::NAME_MISMATCH)) return rc;
        } else if (rc != 0) {
            // Any status other than the expected mismatch means that the check could not be
            // carried out. It is returned even when gathering, as no confirm reason stands for it.
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::VerifyCertName", rc);
            return rc;
        }
        rc = COpenSSLCertUtils::VerifyCertDate(cert.GetX509Cert());
        if (rc == CERTIFICATE_ERROR_NOT_VALID_YET || rc == CERTIFICATE_ERROR_EXPIRED) {
            const unsigned int bit =
                rc == CERTIFICATE_ERROR_EXPIRED ? CertConfirmReason::EXPIRED : CertConfirmReason::NOT_YET_VALID;
            if (own(bit)) return rc;
        } else if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::VerifyCertDate", rc);
            return rc;
        }
    }
    // Unlike name and date, the usage check applies to each context that gets this far.
    rc = cert.VerifyUsagePolicy(context);
    if (rc == CERTIFICATE_ERROR_VERIFY_POLICY_FAILED) {
        if (own(CertConfirmReason::WRONG_PURPOSE)) return rc;
    } else if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::VerifyIPSecPolicy", rc);
        return rc;
    }

    CManualLockGuard guard(instanceInfo().lock);
    // merged goes in with the bits of the own checks. If there are any, the walk does not end
    // early at the first satisfied store, because it does so only while merged is 0.
    rc = verifyWithStoresLocked(length, der, context, serverName, revocation, options, merged);
    if (rc != 0) {
        return rc;
    }
    // The exact date reason replaces the general one: EXPIRED together with INVALID_DATE becomes
    // EXPIRED alone, so the same problem is not reported twice.
    if ((merged & (CertConfirmReason::EXPIRED | CertConfirmReason::NOT_YET_VALID)) != 0) {
        merged &= ~static_cast<unsigned int>(CertConfirmReason::INVALID_DATE);
    }
    confirmReasons = merged;
    return GetStatusCodeFromConfirmReasons(merged);
}

// Hands the intermediates to the stores, asks the admitted stores in priority order, merges their
// reasons and finally takes the intermediates and pins back. The result is nonzero only when the
// evaluation itself broke down; a certificate that fails its checks gives 0 with bits in merged.
// The caller must hold the collective lock throughout, since the stores carry this call's data in
// the meantime.
long CCollectiveCertStore::verifyWithStoresLocked(unsigned int length, const unsigned char* der,
                                                  eCertContextID context, const char* serverName,
                                                  eCertVerifyRevocationType revocation, const VerifyOptions& options,
                                                  unsigned int& merged)
{
    if (m_priority.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected empty priority list");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // Bits are struck off as the walk reaches them, so a store is asked at most once even if the
    // priority list named it twice.
    uint32_t remaining = options.storeMask;

    std::list<std::string> pins;
    if (context == CERT_CONTEXT_SSL || context == CERT_CONTEXT_IPSEC) pins = options.pins;
    bool pinsUnsettled = true;

    // This call's intermediates go to the stores for this call only (self-signed ones are
    // no intermediates); they and the pins are taken back below, whatever happens.
    for (const std::vector<unsigned char>& intermediate : options.intermediates) {
        const X509Ptr parsed = intermediate.empty() ? nullptr : CCertDecodeMemo::Decode(intermediate);
        bool selfSigned = false;
        // Intermediates that cannot be decoded or tested are passed over in the same way as
        // self-signed ones; they do not fail the verification.
        if (!parsed || COpenSSLCertUtils::IsSelfSigned(parsed.get(), selfSigned) != 0 || selfSigned) continue;
        for (const auto& store : m_stores) {
            const long rc =
                store->AddVerificationCertificate(static_cast<unsigned int>(intermediate.size()), intermediate.data());
            // A store that refuses an intermediate is logged and still takes part, as it may be
            // able to build the chain without it.
            if (rc != 0 && rc != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CCertStore::AddVerificationCertificate", rc,
                                      "length : %d", static_cast<int>(intermediate.size()));
            }
        }
    }
    // Every store starts without pins; each one receives them just before its own turn.
    for (const auto& store : m_stores) store->SetCertificatePinList({});

    long result = 0;
    bool consulted = false;
    bool untrustedEverywhere = true;
    for (uint32_t bit : m_priority) {
        if ((remaining & bit) == 0) continue;
        remaining &= ~bit;
        CCertStore* store = findStoreLocked(bit);
        // A bit without an open store is no answer, so it must not count as consulted; the test
        // after the loop depends on that.
        if (store == nullptr) continue;
        consulted = true;
        store->SetCertificatePinList(pinsUnsettled ? pins : std::list<std::string>{});
        unsigned int storeReasons = 0;
        // Each store is asked without gathering, since the reasons are joined here across the
        // stores.
        const long rc = store->VerifyServerCertificate(length, der, context, serverName, storeReasons, revocation,
                                                       false);
        store->SetCertificatePinList({});

        // The host name was already judged by the own check above, so a store's opinion on it is
        // left out of the merge.
        const unsigned int reported = storeReasons & ~static_cast<unsigned int>(CertConfirmReason::NAME_MISMATCH);
        constexpr unsigned int special = CertConfirmReason::UNTRUSTED_SOURCE | CertConfirmReason::PIN_FAILED |
                                         CertConfirmReason::NO_REVOCATION_INFO;
        // Ordinary reasons accumulate: once a store reports one, it stays. The three special ones
        // can be withdrawn by a later store and are handled one by one below.
        merged |= reported & ~special;
        // UNTRUSTED_SOURCE survives only while each store asked so far has reported it. If the
        // first store lacks the anchor and the second does not report the reason, the bit is set
        // and then cleared, and it cannot return through a third store, because the flag is never
        // set to true again.
        if ((reported & CertConfirmReason::UNTRUSTED_SOURCE) == 0) untrustedEverywhere = false;
        if (untrustedEverywhere) {
            merged |= CertConfirmReason::UNTRUSTED_SOURCE;
        } else {
            merged &= ~static_cast<unsigned int>(CertConfirmReason::UNTRUSTED_SOURCE);
        }
        // PIN_FAILED stays until a consulted store does not report it. That settles the question:
        // the bit is cleared and the remaining stores get an empty pin list.
        if (pinsUnsettled) {
            if ((reported & CertConfirmReason::PIN_FAILED) != 0) {
                merged |= CertConfirmReason::PIN_FAILED;
            } else {
                pinsUnsettled = false;
                pins.clear();
                merged &= ~static_cast<unsigned int>(CertConfirmReason::PIN_FAILED);
            }
        }
        // For missing revocation information the last store consulted decides, so the bit is set
        // or cleared anew on each pass.
        if ((reported & CertConfirmReason::NO_REVOCATION_INFO) != 0) {
            merged |= CertConfirmReason::NO_REVOCATION_INFO;
        } else {
            merged &= ~static_cast<unsigned int>(CertConfirmReason::NO_REVOCATION_INFO);
        }

        // The order of these tests matters. This one comes after the merge, so the reasons of the
        // store that ends the walk are already in merged.
        if (collectiveStopsWalk(rc)) break;
        // Must stand before the test for unrecoverable reasons, so that a failed pin check leads
        // to the next store whatever other bits came with it.
        if (rc == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) continue;
        if ((storeReasons & CertConfirmReason::UNRECOVERABLE_MASK) != 0) break;
        // A status the user could be asked about is not final, as a later store may still clear
        // the special reasons.
        if (IsAskUserVerifyStatus(rc)) continue;
        // What is left is a failure of the store, not a verdict on the certificate. The reasons
        // gathered so far are dropped and the status itself becomes the answer; break rather than
        // return, so that the cleanup below still runs.
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertStore::VerifyServerCertificate", rc);
            merged = 0;
            result = rc;
            break;
        }
        // This store was satisfied and no earlier reason is left, so asking further stores could
        // not improve the answer.
        if (merged == 0) break;
    }
    // No store vouched for the chain: a mask that leaves no open store does not make a
    // certificate trusted.
    if (!consulted && result == 0) {
        merged |= CertConfirmReason::UNTRUSTED_SOURCE;
    }

    // Covers all open stores, not just those consulted, because the intermediates were handed to
    // all of them. A failure here is only logged and does not change the verdict.
    for (const auto& store : m_stores) {
        const long rc = store->ClearVerificationCertificates();
        if (rc != 0 && rc != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CCertStore::ClearVerificationCertificates", rc);
        }
        store->SetCertificatePinList({});
    }
    return result;
}

// Looks the thumbprint up in each open store of mask and deletes it wherever it is found. One
// successful deletion is enough for 0, even if another store fails; when no store holds the
// certificate the result stays CERTSTORE_ERROR_CERT_DELETE_FAILED.
long CCollectiveCertStore::DeleteCertificate(const std::string& thumbprint, uint32_t mask,
                                             const std::string& /*userName*/)
{
    CManualLockGuard guard(instanceInfo().lock);
    long result = CERTSTORE_ERROR_CERT_DELETE_FAILED;
    for (const auto& store : m_stores) {
        if ((store->GetStoreType() & mask) == 0) continue;
        CCertificate* cert = nullptr;
        if (store->OpenCertificate(thumbprint, cert, HASH_ALG_SHA1) != 0 || cert == nullptr) continue;
        const long rc = cert->DeleteFromStore();
        if (rc == 0) {
            result = 0;
        } else {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::Delete", rc);
        }
        // Frees the object that OpenCertificate returned; the entry in the store was the business
        // of DeleteFromStore.
        delete cert;
    }
    return result;
}

long CCollectiveCertStore::ImportPKCS12(unsigned int /*length*/, const unsigned char* /*der*/,
                                        const std::string& /*password*/, const std::string& /*storePassword*/,
                                        CCertificate*& /*out*/)
{
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

// Checks the password, removes the root, and writes the container out again before any store sees
// it, so each target imports the same stripped bytes. The parsing is done before the lock is
// taken. The caller owns the certificate returned in out.
long CCollectiveCertStore::ImportPKCS12(unsigned int length, const unsigned char* der, const std::string& password,
                                        const std::string& storePassword, CCertificate*& out, uint32_t mask)
{
    out = nullptr;
    if (der == nullptr || length == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "DER is empty");
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // A wrong password must come back as such (the caller asks for it again), not as the
    // failure of the root stripping below, which opens the container first.
    const unsigned char* cursor = der;
    // d2i_PKCS12 moves the pointer it is given past what it has read, so it gets a copy; der is
    // needed unchanged further down.
    Pkcs12Ptr container(d2i_PKCS12(nullptr, &cursor, static_cast<long>(length)));
    // Only a container that parses and carries a MAC can be tested here. Anything else goes on to
    // CCertPKCS12OpenSSL, which reports its own error.
    if (container && PKCS12_mac_present(container.get()) == 1 &&
        PKCS12_verify_mac(container.get(), password.c_str(), static_cast<int>(password.size())) != 1) {
        // Empties this thread's OpenSSL error queue, so that a later, unrelated call does not find
        // the leftover error.
        ERR_clear_error();
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PKCS12_verify_mac", CERTSTORE_ERROR_BAD_PKCS12_PASSWORD);
        return CERTSTORE_ERROR_BAD_PKCS12_PASSWORD;
    }
    long rc = 0;
    CCertPKCS12OpenSSL pkcs12(rc, std::vector<unsigned char>(der, der + length), password);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS12OpenSSL", rc);
        return rc;
    }
    rc = pkcs12.StripRoot();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS12Base::StripRoot", rc);
        return rc;
    }
    std::vector<unsigned char> stripped;
    rc = pkcs12.GetPKCS12Der(stripped);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertPKCS12OpenSSL::GetPKCS12Der", rc);
        return rc;
    }
    CManualLockGuard guard(instanceInfo().lock);
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Importing PKCS12 certificate...");
    long result = CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    for (const auto& store : m_stores) {
        const uint32_t bit = store->GetStoreType();
        // A store must be allowed as an import target in general and also be chosen by the caller.
        if ((bit & IMPORT_TARGET_MASK & mask) == 0) continue;
        CCertificate* imported = nullptr;
        rc = store->ImportPKCS12(static_cast<unsigned int>(stripped.size()), stripped.data(), password,
                                 storePassword, imported);
        if (rc == 0) {
            result = 0;
            // Several stores may import the same certificate but only one object can be returned.
            // The first is kept unless the user's keychain delivers one, which takes precedence;
            // the object not returned is deleted, or it would leak.
            if (out == nullptr) {
                out = imported;
            } else if (bit == CERT_STORE_MAC) {
                delete out;
                out = imported;
            } else {
                delete imported;
            }
        } else if (rc != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CCertStore::ImportPKCS12", rc);
            // Causes the caller can act on, such as a wrong password, replace the general import
            // failure, and the latest of them wins. After one store has succeeded, result is 0 and
            // later errors no longer change it.
            if (result != 0 && (rc == CERTSTORE_ERROR_BAD_PASSWORD || rc == CERTSTORE_ERROR_BAD_PKCS12_PASSWORD ||
                                rc == CERTSTORE_ERROR_VERIFY_TOUCHID_NO_PIN_SET ||
                                rc == CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED)) {
                result = rc;
            }
        }
    }
    return result;
}

long CCollectiveCertStore::ImportCertificate(const std::vector<unsigned char>& der, const std::string& text,
                                             eCertType kind, CCertificate** out)
{
    return ImportCertificate(der, text, m_storeType, kind, out);
}

// Imports into each open store that is both an import target and in mask; one success gives 0. out
// may be null when the caller does not need the certificate, otherwise the caller owns what it
// receives.
long CCollectiveCertStore::ImportCertificate(const std::vector<unsigned char>& der, const std::string& text,
                                             uint32_t mask, eCertType kind, CCertificate** out)
{
    if (out != nullptr) *out = nullptr;
    if (der.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CManualLockGuard guard(instanceInfo().lock);
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Importing DER certificate...");
    long result = CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    for (const auto& store : m_stores) {
        const uint32_t bit = store->GetStoreType();
        if ((bit & IMPORT_TARGET_MASK & mask) == 0) continue;
        CCertificate* imported = nullptr;
        // With no out, the store is given a null pointer too, so there is no object here that
        // would have to be freed.
        const long rc = store->ImportCertificate(der, text, kind, out != nullptr ? &imported : nullptr);
        if (rc != 0) {
            if (rc != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CCertStore::ImportCertificate", rc);
            }
            continue;
        }
        result = 0;
        if (out == nullptr) continue;
        // Same preference as for PKCS#12: the first object is kept, except that one from the
        // user's keychain replaces it.
        if (*out == nullptr) {
            *out = imported;
        } else if (bit == CERT_STORE_MAC) {
            delete *out;
            *out = imported;
        } else {
            delete imported;
        }
    }
    return result;
}

bool CCollectiveCertStore::FindCertInStore(const std::vector<unsigned char>& der, eCertType kind)
{
    return FindCertInStore(der, m_storeType, kind);
}

// Stops at the first store of mask that has the certificate. An empty der gives false, the same as
// not found, with only a log entry to tell them apart.
bool CCollectiveCertStore::FindCertInStore(const std::vector<unsigned char>& der, uint32_t mask, eCertType kind)
{
    if (der.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Bad Parameter");
        return false;
    }
    CManualLockGuard guard(instanceInfo().lock);
    for (const auto& store : m_stores) {
        if ((store->GetStoreType() & mask) != 0 && store->FindCertInStore(der, kind)) return true;
    }
    return false;
}

// One store that needs external verification is enough; with no open store the answer is false.
bool CCollectiveCertStore::ExternalVerificationNeeded()
{
    CManualLockGuard guard(instanceInfo().lock);
    for (const auto& store : m_stores) {
        if (store->ExternalVerificationNeeded()) return true;
    }
    return false;
}

long CCollectiveCertStore::GetSystemCertRevocationFlag(bool& checkRevocation)
{
    CManualLockGuard guard(instanceInfo().lock);
    // A fixed answer; no store is asked.
    checkRevocation = false;
    return 0;
}

long CCollectiveCertStore::GetCertStoreWithCollectiveLock(uint32_t storeBit, CCertStore*& out)
{
    INSTANCE_INFO& info = instanceInfo();
    // Locked by hand instead of with a guard, because on success the lock must stay held after the
    // return. Each failure path therefore has to unlock before it leaves.
    info.lock.Lock();
    // The lock is recursive, so only the thread that already holds a store can get here and find
    // this set; other threads wait in Lock(). A second request by the same thread is refused, even
    // for the same store.
    if (info.lockedStore != nullptr) {
        info.lock.Unlock();
        return CERTSTORE_ERROR_COLLECTIVE_ALREADY_LOCKED_FOR_STORE;
    }
    CCertStore* store = findStoreLocked(storeBit);
    if (store == nullptr) {
        info.lock.Unlock();
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    info.lockedStore = store;
    out = store;
    return 0;
}

// Must be called on the thread that obtained the store, and with that same pointer; a null or
// different pointer changes nothing and the lock stays held.
long CCollectiveCertStore::ReleaseCollectiveLock(const CCertStore* store)
{
    INSTANCE_INFO& info = instanceInfo();
    CManualLockGuard guard(info.lock);
    if (store == nullptr || store != info.lockedStore) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    info.lockedStore = nullptr;
    // The count for a thread with no other holds: 1 from GetCertStoreWithCollectiveLock, 2 with
    // the guard above, 1 after this call, and 0 when the guard goes out of scope. Without this
    // line other threads would stay locked out.
    info.lock.Unlock();  // the hold taken by GetCertStoreWithCollectiveLock
    return 0;
}

namespace {

// The keychain stores (user identities, smart-card tokens, system anchors) and the PEM
// folders of the user and the machine.
long collectiveDefaultStoreFactory(uint32_t storeBit, const std::string& userName, std::unique_ptr<CCertStore>& out)
{
    // Both store constructors report through this variable. On failure the half-made store is
    // destroyed on return and out is left untouched.
    long status = 0;
    if (storeBit == CERT_STORE_MAC || storeBit == CERT_STORE_MAC_SCARD || storeBit == CERT_STORE_MAC_SYSTEM) {
        auto store = std::make_unique<CMacCertStore>(status, userName, storeBit);
        if (status != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CMacCertStore::CMacCertStore", status);
            return status;
        }
        out = std::move(store);
        return 0;
    }
    if (storeBit != CERT_STORE_PEM_USER && storeBit != CERT_STORE_PEM_MACHINE) {
        // openStoresLocked passes over this status without logging it, unlike a store that failed
        // to open.
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    auto store = std::make_unique<CFileCertStore>(status, userName, storeBit);
    if (status != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CFileCertStore::CFileCertStore", status);
        return status;
    }
    out = std::move(store);
    return 0;
}

}  // namespace
