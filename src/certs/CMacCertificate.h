// The certificate of the keychain stores (CMacCertStore). It holds one of:
// - a token identity (CTokenIdentity): a certificate on a smart-card token whose private
//   key signs on the token, never leaving it; the PIN comes through SetPassword (the
//   certificate-password prompt) and is wiped once the login used it; the login is the
//   token's: it lasts while any certificate of that token lives (the store's listing keeps
//   its certificates until the caller frees the list), and the last one to go logs the
//   token out;
// - a folder identity: a file of the user's identity folder (certificate and key), whose
//   key is read and checked by an inner CFileCertificate at each signature;
// - a certificate opened from DER, which can be verified but cannot sign.
// Like every CCertificate it keeps an inner COpenSSLCertificate for all parsing.
//
// Verify runs the trust evaluation (CTrustEvaluator over the store's anchors, or a scripted
// one in tests) and classifies its trust result, overall status and each chain
// certificate's status into confirm-reason bits by fixed tables; then the FIPS and pin
// policies. A verification keeps nothing but the intermediates added for it.
//
// One thread at a time (the collective store's callers arrange it).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "certs/CCertificate.h"
#include "platform/CTrustEvaluator.h"
#include "platform/OpenSSLPtr.h"

class CFileCertificate;
class CIdentityFolder;
class CTokenIdentity;

class CMacCertificate : public CCertificate
{
public:
    // Empty: Open gives it a certificate.
    CMacCertificate(long& result, uint32_t storeType);
    // A token identity.
    CMacCertificate(long& result, uint32_t storeType, std::shared_ptr<const CTokenIdentity> identity);
    // A folder identity: the certificate (DER) of the identity file at path.
    CMacCertificate(long& result, uint32_t storeType, const std::vector<unsigned char>& certDer,
                    const CIdentityFolder& folder, const std::string& identityPath);
    ~CMacCertificate() override;

    long Open(unsigned int length, const unsigned char* der) override;
    // Removes a folder identity's file; token certificates are not deleted.
    long DeleteFromStore() override;
    // The token PIN or the folder key's password, for the next signature; null clears it.
    long SetPassword(const char* password) override;
    long Verify(eCertContextID context, bool checkRevocation, const char* hostName,
                unsigned int& confirmReasons) override;
    long AddVerificationCert(unsigned int length, const unsigned char* der) override;
    long GetClientSignCapabilities(std::string& algorithms, bool& pssOrEcdsa, eRSADigestFormat& format) override;
    uint32_t GetStoreType() const override { return m_storeType; }
    long SignHash(const unsigned char* hash, unsigned int hashLength, unsigned char* signature,
                  unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) override;
    long FromSmartcard(bool& fromSmartcard) override;
    long GetSubjectAltName(CSubjectAltName& names) const override;
    long GetCNList(std::list<std::string>& names) const override;
    // A folder identity's: the further certificates of its file; a token identity's: the
    // other certificates of its token.
    long GetCompanionCertificates(std::list<std::vector<unsigned char>>& ders) const override;

    // The anchors of the next verifications (borrowed; the store keeps them alive).
    void SetAnchors(STACK_OF(X509)* anchors) { m_anchors = anchors; }
    // The evaluation Verify runs (null: OpenSSL's).
    void SetTrustEvaluator(std::shared_ptr<const CTrustEvaluator> evaluator) { m_evaluator = std::move(evaluator); }

    bool HasIdentity() const { return m_tokenIdentity != nullptr || m_fileIdentity != nullptr; }
    const std::shared_ptr<const CTokenIdentity>& TokenIdentity() const { return m_tokenIdentity; }
    const std::string& IdentityPath() const { return m_identityPath; }

private:
    // Step by step classification of an evaluation's outcome; see Verify.
    long classifyOutcome(const TrustOutcome& outcome, eCertContextID context, bool checkRevocation,
                         unsigned int& reasons) const;
    long classifyDetails(const TrustOutcome& outcome, eCertContextID context, bool checkRevocation,
                         unsigned int& reasons) const;
    long verifyFIPSPolicy(const std::vector<TrustChainElement>& chain, unsigned int& reasons) const;
    long verifyCertificatePinPolicy(const std::vector<std::vector<unsigned char>>& chain) const;
    long signOnToken(const unsigned char* hash, unsigned int hashLength, unsigned char* signature,
                     unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding,
                     eCertKeyType keyType, unsigned int keyBits);
    void wipePassword();

    uint32_t m_storeType;
    std::shared_ptr<const CTokenIdentity> m_tokenIdentity;
    std::unique_ptr<CFileCertificate> m_fileIdentity;
    std::unique_ptr<CIdentityFolder> m_folder;
    std::string m_identityPath;
    std::vector<unsigned char> m_der;  // of a certificate opened from DER
    std::vector<std::vector<unsigned char>> m_verificationCerts;
    std::string m_password;  // wiped after the login that used it
    STACK_OF(X509)* m_anchors = nullptr;
    std::shared_ptr<const CTrustEvaluator> m_evaluator;
};
