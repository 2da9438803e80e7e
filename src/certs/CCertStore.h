// The abstract certificate store. Every concrete store (the collective store, the PEM file
// stores, the keychain stores) derives from it and supplies the store-specific operations;
// the base carries what all stores share: the search of a store's client certificates
// against a CERT_ENTRY's criteria and a server's acceptable issuers, opening a certificate
// by criteria or fingerprint, the pin list applied by the next server verification, and
// the confirm-reason bits (CertConfirmReason.h) with their texts and status codes.
//
// The base holds no lock: a store used by several threads is serialised by its owner (the
// collective store locks around every call). The static operations only read constant
// tables and may run on any thread.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "certs/CertConfirmReason.h"
#include "certs/CertificateTypes.h"

class CCertificate;
class CCertNameList;

class CCertStore
{
public:
    using CertList = std::list<CCertificate*>;

    // Longest thumbprint text accepted by OpenCertificate (64 bytes and one extra digit).
    static constexpr size_t MAX_THUMBPRINT_TEXT = 129;
    // Detail mask of the certificate descriptions in the matching log.
    static constexpr unsigned int MATCH_LOG_DETAILS = 0x9DF;

    explicit CCertStore(uint32_t storeType) : m_storeType(storeType) {}
    virtual ~CCertStore();
    CCertStore(const CCertStore&) = delete;
    CCertStore& operator=(const CCertStore&) = delete;

    // Appends new certificate objects of that kind; the caller owns them.
    virtual long Enumerate(eCertType kind, CertList& out) = 0;
    // The store's certificate whose DER equals der.
    virtual long OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& out) = 0;
    // The certificate's chain, leaf first, as new objects the caller owns.
    virtual long GetCertChain(CCertificate* cert, CertList& out) = 0;
    // An intermediate certificate for the next server verification.
    virtual long AddVerificationCertificate(unsigned int length, const unsigned char* der) = 0;
    // 0 whenever the evaluation could be made; what failed comes back as confirm-reason
    // bits in confirmReasons (with an ask-user status where the store has one).
    virtual long VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                         const char* serverName, unsigned int& confirmReasons,
                                         eCertVerifyRevocationType revocation, bool gatherAllReasons) = 0;
    virtual long ClearVerificationCertificates() = 0;
    virtual long ImportPKCS12(unsigned int length, const unsigned char* der, const std::string& password,
                              const std::string& storePassword, CCertificate*& out) = 0;
    virtual long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text, eCertType kind,
                                   CCertificate** out = nullptr) = 0;
    virtual bool FindCertInStore(const std::vector<unsigned char>& der, eCertType kind) = 0;
    virtual bool ExternalVerificationNeeded() = 0;
    // Whether the system asks for revocation checks; the base answers false.
    virtual long GetSystemCertRevocationFlag(bool& checkRevocation);

    // The matching client certificates, appended to out as new objects the caller owns:
    // full matches first (in reverse enumeration order), then the certificates accepted
    // without a key-usage or extended-key-usage extension (in enumeration order), or those
    // partial matches appended to *partial instead when it is given. At least one of
    // criteria and issuers must be given. A criteria rule of CRITERIA_SIZE - 1
    // characters, which may have been cut to fit its field, is refused
    // (CERTSTORE_ERROR_BAD_PARAMETER, logged): a cut rule would match more.
    long GetCertificates(const CERT_ENTRY* criteria, const CCertNameList* issuers, CertList& out,
                         CertList* partial = nullptr);
    // The first certificate GetCertificates finds for criteria.
    long OpenCertificate(const CERT_ENTRY* criteria, CCertificate*& out);
    // The client certificate with that fingerprint.
    long OpenCertificate(const CERT_HASH* hash, CCertificate*& out);
    // The same from a hexadecimal text (at most MAX_THUMBPRINT_TEXT characters; a
    // trailing odd digit is ignored).
    long OpenCertificate(const std::string& thumbprint, CCertificate*& out, eHashAlg algorithm);
    // 0 when a certificate of cert's chain was issued by a name in issuers,
    // CERTSTORE_ERROR_CERT_NOT_FOUND when none was.
    long certFromIssuerList(CCertificate* cert, const CCertNameList* issuers);
    // Deletes every certificate of the list, empties it and returns how many it held.
    unsigned int FreeCertList(CertList& certs) const;
    // The pins the next server verification checks; each entry is copied up to its first
    // NUL character.
    void SetCertificatePinList(const std::list<std::string>& pins);
    const std::list<std::string>& GetCertificatePinList() const { return m_certificatePinList; }
    uint32_t GetStoreType() const { return m_storeType; }

    static bool compareCertEntry(const CERT_ENTRY& criteria, const CERT_ENTRY& candidate);
    static bool compareCertHash(const CERT_HASH& first, const CERT_HASH& second);

    // One confirm-reason bit for a verification status (0 for 0, UNSPECIFIED with a log
    // entry for a status without its own bit).
    static unsigned int GetConfirmReasonFromStatusCode(long status);
    // The status a set of reasons stands for: the first unrecoverable bit by precedence,
    // else the ask-user or the plain verification failure, else 0.
    static long GetStatusCodeFromConfirmReasons(unsigned int reasons);
    // The texts of the set bits in ascending order; bits without a text are passed over.
    static std::list<std::string> GetConfirmReasonStrings(unsigned int reasons, bool translate);
    // The translated texts of the FIPS-related bits.
    static std::list<std::string> GetFIPSReasonStrings(unsigned int reasons);
    static void LogConfirmReasonStrings(unsigned int reasons, bool translate);
    // A verification failure after which the collective store consults the next store and
    // the user may still be asked (name, usage, chain-policy, OCSP, ask-user statuses): the
    // one list of them for the stores, the certificate helper and the gateway transport.
    static bool IsAskUserVerifyStatus(long status);

protected:
    uint32_t m_storeType;
    std::list<std::string> m_certificatePinList;

private:
    // False (logged) when a rule of the criteria fills its field: it may have been cut.
    static bool criteriaWhole(const CERT_ENTRY& criteria);
    static const std::map<unsigned int, std::string>& certErrorStringMap();
    static const std::map<unsigned int, std::string>& sm_certErrorStringMap;
};
