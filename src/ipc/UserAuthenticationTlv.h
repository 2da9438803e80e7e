// User authentication (id 24, type 12): when the agent authenticates to the secure gateway
// itself (the IKEv2 path) it asks the library for what only the library has - answers to
// the gateway's forms, EAP credentials, the choice of a client certificate, a signature
// with its key, the verdict on the server certificate - and the library answers each
// request as a response with the request's routing. Attribute 0 says which of seven kinds
// of exchange a message belongs to. Every value is protected: the class refuses to exist
// without a protection factory.
//
// Builders clear the message, then add the kind and its attributes; readers refuse a
// message of another kind. A message object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ipc/CCertificateInfoTlv.h"
#include "ipc/CIPCTLV.h"

class UserAuthenticationTlv : public CIPCTLV
{
public:
    enum USERAUTHTYPE : uint16_t {
        USERAUTHTYPE_AGG_AUTH = 1,
        USERAUTHTYPE_EAP_CREDENTIALS = 2,
        USERAUTHTYPE_CERT_THUMBPRINT = 3,
        USERAUTHTYPE_CERT_SIGNING = 4,
        USERAUTHTYPE_AUTH_COMPLETE = 5,
        USERAUTHTYPE_SERVER_CERT = 6,
        USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT = 7,
    };

    enum TLVTYPE : unsigned short {
        TLVTYPE_USER_AUTH_TYPE = 0,
        TLVTYPE_AGG_AUTH_MESSAGE = 1,
        TLVTYPE_CREDENTIALS_MESSAGE = 2,
        TLVTYPE_CREDENTIALS_IDENTITY = 3,
        TLVTYPE_CREDENTIALS_PASSWORD = 4,
        TLVTYPE_CREDENTIALS_VERIFY_PASSWORD = 5,
        TLVTYPE_CERT_STORE_TYPE = 7,
        TLVTYPE_HASH_ALG = 8,
        TLVTYPE_HASH_DATA = 9,
        TLVTYPE_AUTH_TOKEN = 10,
        TLVTYPE_AUTH_ID = 11,
        TLVTYPE_AUTH_DATA = 12,
        TLVTYPE_PROFILE_URI = 13,
        TLVTYPE_PROFILE_HASH = 14,
        TLVTYPE_CERT_DER = 15,
        TLVTYPE_STATUS_CODE = 17,
        TLVTYPE_USER_ACCEPTED_BANNER = 18,
        TLVTYPE_PRIMARY_SG_IP = 19,
        TLVTYPE_SECONDARY_SG_IP = 20,
        TLVTYPE_CERT_SERVER_ADDRESS = 21,
        TLVTYPE_CERTIFICATE_INFO = 22,
        TLVTYPE_BANNER = 23,
        TLVTYPE_CERT_TYPE = 24,
        TLVTYPE_AGG_AUTH_CERTIFICATE_INFO = 25,
    };

    // A new request (the agent's side).
    UserAuthenticationTlv(long& result, IIpcResponseCB* responseCookie, IDataCrypt::PFDataCryptCreate factory);
    // The answer to the request described by its routing (the library's side).
    UserAuthenticationTlv(long& result, const CIpcResponseInfo& request, IDataCrypt::PFDataCryptCreate factory);
    // A received message; its id and type were checked by the dispatcher.
    UserAuthenticationTlv(long& result, const CIpcMessage& message, IDataCrypt::PFDataCryptCreate factory);
    ~UserAuthenticationTlv() override = default;

    // Kinds.
    long setUserAuthType(uint16_t kind);
    long getUserAuthType(uint16_t& kind) const;
    long SetTypeAsAggAuth() { return setUserAuthType(USERAUTHTYPE_AGG_AUTH); }
    long SetTypeAsEapCredentials() { return setUserAuthType(USERAUTHTYPE_EAP_CREDENTIALS); }
    long SetTypeAsCertThumbprint() { return setUserAuthType(USERAUTHTYPE_CERT_THUMBPRINT); }
    long SetTypeAsCertSigning() { return setUserAuthType(USERAUTHTYPE_CERT_SIGNING); }
    long SetTypeAsAuthComplete() { return setUserAuthType(USERAUTHTYPE_AUTH_COMPLETE); }
    long SetTypeAsServerCert() { return setUserAuthType(USERAUTHTYPE_SERVER_CERT); }
    long SetTypeAsAggAuthCertThumbprint() { return setUserAuthType(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT); }
    bool IsTypeAggAuth() const { return isType(USERAUTHTYPE_AGG_AUTH, "IsTypeAggAuth"); }
    bool IsTypeEapCredentials() const { return isType(USERAUTHTYPE_EAP_CREDENTIALS, "IsTypeEapCredentials"); }
    bool IsTypeCertThumbprint() const { return isType(USERAUTHTYPE_CERT_THUMBPRINT, "IsTypeCertThumbprint"); }
    bool IsTypeCertSigning() const { return isType(USERAUTHTYPE_CERT_SIGNING, "IsTypeCertSigning"); }
    bool IsTypeAuthComplete() const { return isType(USERAUTHTYPE_AUTH_COMPLETE, "IsTypeAuthComplete"); }
    bool IsTypeServerCert() const { return isType(USERAUTHTYPE_SERVER_CERT, "IsTypeServerCert"); }
    bool IsTypeAggAuthCertThumbprint() const
    {
        return isType(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT, "IsTypeAggAuthCertThumbprint");
    }

    // Single attributes.
    long setAggAuthMessage(const std::string& xml);
    long getAggAuthMessage(std::string& xml) const;
    long setCredentialsMessage(const std::string& message);
    long getCredentialsMessage(std::string& message) const;
    long setCredentialsIdentity(const std::string& identity);
    long getCredentialsIdentity(std::string& identity) const;
    long setCredentialsPassword(const std::string& password);
    long getCredentialsPassword(std::string& password) const;
    long setCredentialsVerifyPassword(const std::string& password);
    long getCredentialsVerifyPassword(std::string& password) const;
    long setCertStoreType(uint32_t storeType);
    long getCertStoreType(uint32_t& storeType) const;
    long setHashAlg(uint32_t hashAlg);
    long getHashAlg(uint32_t& hashAlg) const;
    long setHashData(const std::vector<unsigned char>& data);
    long getHashData(std::vector<unsigned char>& data) const;
    long setAuthToken(const std::string& token);
    long getAuthToken(std::string& token) const;
    long setAuthID(const std::string& id);
    long getAuthID(std::string& id) const;
    long setAuthData(const std::vector<unsigned char>& data);
    long getAuthData(std::vector<unsigned char>& data) const;
    long setProfileURI(const std::string& uri);
    long getProfileURI(std::string& uri) const;
    long setProfileHash(const std::string& hash);
    long getProfileHash(std::string& hash) const;
    long setCertDER(const std::vector<unsigned char>& der);
    long getCertDER(std::vector<unsigned char>& der) const;
    long setStatusCode(long status);
    long getStatusCode(long& status) const;
    long setUserAcceptedBannerResult(unsigned char accepted);
    long getUserAcceptedBannerResult(unsigned char& accepted) const;
    long setPrimarySGIPAddress(const std::string& address);
    long getPrimarySGIPAddress(std::string& address) const;
    long setSecondarySGIPAddress(const std::string& address);
    long getSecondarySGIPAddress(std::string& address) const;
    long setCertServerAddress(const std::string& address);
    long getCertServerAddress(std::string& address) const;
    long setCertificateInfo(const CCertificateInfoTlv& info);
    long getCertificateInfo(CCertificateInfoTlv& info) const;
    long setBanner(const std::string& banner);
    long getBanner(std::string& banner) const;
    long setCertType(uint16_t certType);
    long getCertType(uint16_t& certType) const;
    long setAggAuthCertificateInfo(const CCertificateInfoTlv& info);
    long getAggAuthCertificateInfo(CCertificateInfoTlv& info) const;

    // One field of the record in attribute 22 (or 25), the record added anew.
    long setCertThumbprint(const std::string& thumbprint);
    long getCertThumbprint(std::string& thumbprint) const;
    long setCertPKCS7(const std::vector<unsigned char>& pkcs7);
    long getCertPKCS7(std::vector<unsigned char>& pkcs7) const;
    long setAggAuthCertThumbprint(const std::string& thumbprint);
    long getAggAuthCertThumbprint(std::string& thumbprint) const;

    // Kind 1: aggregate authentication.
    long SetAggAuthRequest(const std::string& xml);
    long GetAggAuthRequest(std::string& xml) const;
    long SetAggAuthResponse(const std::string& xml, bool clientCertRequested, bool bannerAccepted,
                            bool secondCertUsed);
    long GetAggAuthResponse(std::string& xml, bool& clientCertRequested, bool& bannerAccepted,
                            bool& secondCertUsed) const;
    long SetAggAuthFailureResponse(long status);
    long GetAggAuthFailureResponse(long& status) const;
    // Kind 2: EAP credentials.
    long SetEapCredentialsRequest(const std::string& message, const std::string& identity,
                                  const std::string& password, const std::string& verifyPassword);
    long GetEapCredentialsRequest(std::string& message, std::string& identity, std::string& password,
                                  std::string& verifyPassword) const;
    long SetEapCredentialsResponse(const std::string& identity, const std::string& password);
    long GetEapCredentialsResponse(std::string& identity, std::string& password) const;
    // Kind 3: client-certificate choice.
    long SetCertThumbprintRequest(uint16_t certType);
    long GetCertThumbprintRequest(uint16_t& certType) const;
    long SetCertThumbprintResponse(const CCertificateInfoTlv& info);
    long GetCertThumbprintResponse(CCertificateInfoTlv& info) const;
    long SetCertThumbprintFailureResponse(long status);
    long GetCertThumbprintFailureResponse(long& status) const;
    // Kind 4: signing with the client certificate's key.
    long SetCertSigningRequest(const std::string& thumbprint, uint32_t storeType,
                               const std::vector<unsigned char>& data, uint32_t hashAlg);
    long GetCertSigningRequest(std::string& thumbprint, uint32_t& storeType, std::vector<unsigned char>& data,
                               uint32_t& hashAlg) const;
    long SetCertSigningResponse(const std::vector<unsigned char>& signature, const CCertificateInfoTlv& info);
    long GetCertSigningResponse(std::vector<unsigned char>& signature, CCertificateInfoTlv& info) const;
    long SetCertSigningFailureResponse(long status);
    long GetCertSigningFailureResponse(long& status) const;
    // Kind 5: authentication complete (long and short form).
    long SetAuthCompleteRequest(const std::string& token, const std::string& id,
                                const std::vector<unsigned char>& data, const std::string& profileUri,
                                const std::string& profileHash, const std::string& primaryAddress,
                                const std::string& secondaryAddress, const std::string& banner);
    long SetAuthCompleteRequest(const std::string& primaryAddress, const std::string& secondaryAddress);
    long GetAuthCompleteRequest(std::string& token, std::string& id, std::vector<unsigned char>& data,
                                std::string& profileUri, std::string& profileHash, std::string& primaryAddress,
                                std::string& secondaryAddress, std::string& banner) const;
    long GetAuthCompleteRequest(std::string& primaryAddress, std::string& secondaryAddress) const;
    long SetAuthCompleteResponse(long status);
    long GetAuthCompleteResponse(long& status) const;
    // Kind 6: server-certificate verification.
    long SetServerCertRequest(const std::string& serverAddress, const std::vector<unsigned char>& pkcs7);
    long GetServerCertRequest(std::string& serverAddress, std::vector<unsigned char>& pkcs7) const;
    long SetServerCertResponse(long status);
    long GetServerCertResponse(long& status) const;
    // Kind 7: certificate of the multiple-certificate reply.
    long SetAggAuthCertThumbprintRequest();
    long SetAggAuthCertThumbprintResponse(const CCertificateInfoTlv& info);
    long GetAggAuthCertThumbprintResponse(CCertificateInfoTlv& info) const;
    long SetAggAuthCertThumbprintFailureResponse(long status);
    long GetAggAuthCertThumbprintFailureResponse(long& status) const;

private:
    bool isType(uint16_t kind, const char* caller) const;
    // Refuses (logged, TLV_ERROR_UNKNOWN or the given code) a message of another kind.
    long requireKind(uint16_t kind, const char* text, long refusal = TLV_ERROR_UNKNOWN) const;
    // Clears the message and adds the kind.
    long startMessage(uint16_t kind);
    long buildStatusMessage(uint16_t kind, long status);
    long readStatusMessage(uint16_t kind, const char* text, long& status) const;
    long setString(TLVTYPE type, const std::string& value);
    long setBytes(TLVTYPE type, const std::vector<unsigned char>& value);
    long setRecord(TLVTYPE type, const CCertificateInfoTlv& info);
    long getRecord(TLVTYPE type, CCertificateInfoTlv& info) const;
    // Reads the record of the attribute (absent: an empty record), changes one field and
    // adds it again.
    template <typename Change>
    long updateRecord(TLVTYPE type, Change change);
};
