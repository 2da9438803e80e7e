// The one certificate store the rest of the library talks to: a process-wide,
// reference-counted singleton (CRefCountedSingleton) that owns the concrete stores a store
// mask chooses (the keychain stores: user identities, smart-card tokens and system
// anchors; the PEM folders of the user and of the machine), answers the CCertStore
// operations over all of them and carries the server-certificate policy: name, date and usage checks, the order in which
// the stores are consulted, how their reasons merge and when the walk stops.
//
// A verification is one call under the collective lock: the stores it may consult (the
// mask of its caller, who holds its own acquisition and mask), the intermediates the peer
// sent and the pins are its arguments, handed to the stores for that call and taken back
// from them before the lock is released. Nothing of one caller's verification, its mask
// included, is left in the process-wide store for the next caller, so verifications on
// several threads each get their own answer.
//
// Threads: every walk over the store list, and every call into a store, happens under the
// collective lock (recursive); the stores need no lock of their own. An acquisition takes
// the collective lock before the singleton's instance lock. GetCertStoreWithCollectiveLock
// leaves the lock held by its thread until ReleaseCollectiveLock.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "certs/CCertStore.h"
#include "certs/CertStatusCodes.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CManualLock.h"
#include "common/CRefCountedSingleton.h"

class CCollectiveCertStore : public CCertStore, public CRefCountedSingleton<CCollectiveCertStore, CERTSTORE_COMPONENT>
{
public:
    // Makes the concrete store of one store-type bit for a user; CERTSTORE_ERROR_NOT_IMPLEMENTED
    // for a bit this platform has no store for.
    using StoreFactory =
        std::function<long(uint32_t storeBit, const std::string& userName, std::unique_ptr<CCertStore>& out)>;

    // What one server verification may use besides the certificate itself.
    struct VerifyOptions
    {
        // Stores that may take part.
        uint32_t storeMask = 0xFFFFFFFF;
        // Intermediates for chain building (DER); self-signed ones are not used.
        std::list<std::vector<unsigned char>> intermediates;
        // Pins of the gateway (TLS and IPsec contexts only).
        std::list<std::string> pins;
    };

    static constexpr uint32_t ALL_STORES = 0xFFFFFFFF;
    // Imports go only to stores of this mask (the user's keychain and PEM folder).
    static constexpr uint32_t IMPORT_TARGET_MASK = 0x540F;

    // Creates the instance, or opens the stores of mask that are not open yet, and attaches
    // it to holder. CERTSTORE_ERROR_NO_STORE when no store of mask could be opened. The
    // holder's destructor gives the acquisition back (releaseInstance); the last one
    // destroys the instance with its stores.
    static long AcquireStore(CInstanceSmartPtr<CCollectiveCertStore>& holder, uint32_t mask,
                             const std::string& userName);

    // Replaces how stores are made (tests point the PEM stores at a temporary root); an empty
    // function restores the default. Applies to stores opened afterwards.
    static void SetStoreFactory(StoreFactory factory);

    ~CCollectiveCertStore() override;

    // CCertStore over all open stores.
    long Enumerate(eCertType kind, CertList& out) override;
    using CCertStore::OpenCertificate;
    long OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& out) override;
    // The longest chain any store builds (the first store's among equals).
    long GetCertChain(CCertificate* cert, CertList& out) override;
    // Verification state is per call: use the VerifyOptions form.
    // CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED.
    long AddVerificationCertificate(unsigned int length, const unsigned char* der) override;
    // The VerifyOptions form with every store, no intermediates and no pins.
    long VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                 const char* serverName, unsigned int& confirmReasons,
                                 eCertVerifyRevocationType revocation, bool gatherAllReasons) override;
    // Nothing is kept between verifications: 0.
    long ClearVerificationCertificates() override;
    // CERTSTORE_ERROR_NOT_IMPLEMENTED: the form with a store mask does the work.
    long ImportPKCS12(unsigned int length, const unsigned char* der, const std::string& password,
                      const std::string& storePassword, CCertificate*& out) override;
    long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text, eCertType kind,
                           CCertificate** out = nullptr) override;
    bool FindCertInStore(const std::vector<unsigned char>& der, eCertType kind) override;
    bool ExternalVerificationNeeded() override;
    long GetSystemCertRevocationFlag(bool& checkRevocation) override;

    // Verifies a server certificate (DER) for context against the open stores of
    // options.storeMask, in priority order. 0 whenever the evaluation could be made and
    // nothing failed; otherwise the status of the merged confirm reasons (confirmReasons),
    // or the failure that stopped the evaluation. Every reason is gathered when
    // gatherAllReasons, else the first failed own check answers at once.
    long VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                 const char* serverName, unsigned int& confirmReasons,
                                 eCertVerifyRevocationType revocation, bool gatherAllReasons,
                                 const VerifyOptions& options);

    // The base's client-certificate matching, under the collective lock.
    long GetCertificates(const CERT_ENTRY* criteria, const CCertNameList* issuers, CertList& out);
    // The same over the open stores of storeMask only: a store outside it is not asked (a
    // smart-card store outside it loads no token module).
    long Enumerate(eCertType kind, CertList& out, uint32_t storeMask);
    long GetCertificates(const CERT_ENTRY* criteria, const CCertNameList* issuers, CertList& out, uint32_t storeMask,
                         CertList* partial = nullptr);
    // Removes the client certificate with this SHA-1 thumbprint from every open store of mask.
    long DeleteCertificate(const std::string& thumbprint, uint32_t mask, const std::string& userName);
    // Strips the root of the PKCS#12 blob and imports it into the import targets of mask.
    long ImportPKCS12(unsigned int length, const unsigned char* der, const std::string& password,
                      const std::string& storePassword, CCertificate*& out, uint32_t mask);
    long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text, uint32_t mask,
                           eCertType kind, CCertificate** out);
    bool FindCertInStore(const std::vector<unsigned char>& der, uint32_t mask, eCertType kind);

    // Hands out the open store of one bit and leaves the collective lock held by this
    // thread until ReleaseCollectiveLock; one store at a time.
    long GetCertStoreWithCollectiveLock(uint32_t storeBit, CCertStore*& out);
    long ReleaseCollectiveLock(const CCertStore* store);
    bool haveStore(uint32_t storeBit);

private:
    CCollectiveCertStore(long& status, uint32_t mask, const std::string& userName);

    long openStoresLocked(uint32_t mask, const std::string& userName);
    long addStoreLocked(uint32_t storeBit, const std::string& userName);
    CCertStore* findStoreLocked(uint32_t storeBit) const;
    void filterCertTypes(eCertType kind, CertList& certs);
    void filterFIPS(CertList& certs);
    // The walk over the stores of one verification (steps after the own checks).
    long verifyWithStoresLocked(unsigned int length, const unsigned char* der, eCertContextID context,
                                const char* serverName, eCertVerifyRevocationType revocation,
                                const VerifyOptions& options, unsigned int& merged);

    std::list<std::unique_ptr<CCertStore>> m_stores;  // guarded by the collective lock
    // The stores a listing may ask, for the one call that set it (collective lock).
    uint32_t m_listingMask = ALL_STORES;
    std::list<uint32_t> m_priority;

    // The collective lock and the store handed out under it.
    struct INSTANCE_INFO
    {
        CCertStore* lockedStore = nullptr;
        CManualLock lock{500, "CCollectiveCertStore"};
    };
    static INSTANCE_INFO& instanceInfo();
    static StoreFactory& storeFactory();
};

extern template class CRefCountedSingleton<CCollectiveCertStore, CERTSTORE_COMPONENT>;
