// The client API's certificate service: through its certificate helper it lists the client
// certificates that may authenticate a connection (in preference order, as CertObj
// objects), answers whether a thumbprint is among them, verifies a gateway's chain with the
// profile's pins and the stores the TLS transport trusts (a helper of its own per
// verification, so that this one's client-store mask never narrows it), computes fingerprints, imports
// and finds server certificates the user accepted, deletes certificates, and thins a list
// of certificate objects down to one store group.
//
// A listing hands out shared objects over shared certificates: a caller that keeps a
// returned list (the connection manager during an attempt) keeps its certificates alive
// when the application lists again or the ApiCert is gone. One thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "certs/CertificateTypes.h"
#include "common/AgentStateTypes.h"
#include "prefs/HostDataTypes.h"

class CCertHelper;
class CCertNameList;
class CCertificate;
class CertObj;

class ApiCert
{
public:
    using CertObjList = std::list<std::shared_ptr<CertObj>>;

    // Store-group masks.
    static constexpr uint32_t MACHINE_STORES = 10370;  // 0x2882
    static constexpr uint32_t USER_STORES = 55117;     // 0xD74D
    static constexpr uint32_t ALL_STORES = 0xFFFFFFFF;
    // Stores that may receive accepted server certificates, in order of preference: the
    // user's keychain, and here the user's PEM folder (there is no keychain).
    static const std::vector<uint32_t> sm_serverCertImportStoreList;

    ApiCert();
    virtual ~ApiCert();
    ApiCert(const ApiCert&) = delete;
    ApiCert& operator=(const ApiCert&) = delete;

    // Makes the helper over the stores the local policy leaves and picks the server stores.
    void OpenCertStore();
    static std::string getUserName();

    // The client certificates of a store group ("System", "Login", "All"), valid now, in
    // preference order; the list shares its objects with this ApiCert's last listing.
    CertObjList getCertList(const std::string& storeGroup);
    CertObjList getCertList(const std::string& unused, const std::string& storeGroup);
    CertObjList getCertList(CERT_ENTRY* criteria, const std::string& storeGroup, ConnectProtocolType protocol,
                            USER_AUTH_METHOD method);
    // The listing itself, into the last listing.
    void getCertList(CERT_ENTRY* criteria, CCertNameList* issuers, const std::string& storeGroup,
                     ConnectProtocolType protocol, USER_AUTH_METHOD method);
    const CertObjList& GetLastCertList() const { return m_certObjs; }
    void deleteCertList();

    // GLOBAL_ERROR_NOT_IMPLEMENTED.
    long PromptUserToSelectCert(CertObj*& selected);
    bool isClientThumbprintValid(const std::string& thumbprint);

    long VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                 const char* hostName, unsigned int& reasons, eCertVerifyRevocationType revocation,
                                 bool gatherAllReasons);
    long GetServerCertificate(const std::vector<unsigned char>& pkcs7, std::vector<unsigned char>& der);
    long GetFingerprintPKCS7(const std::vector<unsigned char>& pkcs7, std::string& out, eHashAlg algorithm);
    long GetFingerprint(const std::vector<unsigned char>& der, std::string& out, eHashAlg algorithm);
    // From the user's stores.
    long DeleteCertificate(const std::string& thumbprint);
    long GetCertPKCS7(const std::string& thumbprint, std::vector<unsigned char>& pkcs7);
    long ImportServerCert(const std::vector<unsigned char>& der);
    bool FindServerCert(const std::vector<unsigned char>& der);

    // Removes every object of a store group ("Machine", "User"; "All" empties the list);
    // CERTIFICATE_ERROR_BAD_PARAMETER for another text. Objects are not deleted.
    static long RemoveCertOfType(const std::string& storeGroup, std::list<CertObj*>& certs);
    static long RemoveCertOfType(const std::string& storeGroup, CertObjList& certs);

    uint32_t GetServerCertImportStore() const { return m_serverCertImportStore; }
    uint32_t GetServerCertStores() const { return m_serverCertStores; }

private:
    std::unique_ptr<CCertHelper> m_helper;
    CertObjList m_certObjs;
    std::list<std::shared_ptr<CCertificate>> m_certs;
    uint32_t m_serverCertImportStore = 0;
    uint32_t m_serverCertStores = 0;
};
