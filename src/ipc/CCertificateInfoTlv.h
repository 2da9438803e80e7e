// Description of a certificate that the agent or the library must use (thumbprint, store,
// PKCS#7 chain, smart-card container and provider, base64 forms, signature data), carried
// as one opaque attribute inside messages. Values are stored without NUL; numbers in host
// order. Filled and read by certificate code on the calling thread.
#pragma once

#include <string>
#include <vector>

#include "common/StatusCodes.h"
#include "ipc/CSmartTLV.h"

VPN_GENERIC_STATUS_CODES(CERTIFICATEINFO, 0xB2);
constexpr long CERTIFICATEINFO_ERROR_NO_ATTRIBUTE = VPN_STATUS(0xB2, 10);
constexpr long CERTIFICATEINFO_ERROR_NO_DATA = VPN_STATUS(0xB2, 11);
constexpr long CERTIFICATEINFO_ERROR_UNKNOWN = VPN_STATUS(0xB2, 12);

class CCertificateInfoTlv : public CSmartTLV
{
public:
    enum Attribute : unsigned int {
        ATTR_THUMBPRINT = 1,
        ATTR_CERT_STORE = 2,
        ATTR_CERT_PKCS7 = 3,
        ATTR_CONTAINER_NAME = 4,
        ATTR_PROVIDER_NAME = 5,
        ATTR_PROVIDER_TYPE = 6,
        ATTR_FROM_SMARTCARD = 7,
        ATTR_READER_NAME = 9,
        ATTR_CERT_STORE_MULTI_CERT_AUTH = 10,
        ATTR_CERT_BASE64 = 11,
        ATTR_CERT_FORMAT = 12,
        ATTR_CERT_AUTH_SIGNATURE_BASE64 = 13,
        ATTR_CERT_AUTH_SIGNATURE_HASH_ALG = 14,
        ATTR_CERT_EXCHANGED_VIA_PROTOCOL = 15,
        ATTR_KSPNAME = 16,
    };

    CCertificateInfoTlv() = default;
    CCertificateInfoTlv(long& result, const CCertificateInfoTlv& other);
    ~CCertificateInfoTlv() override = default;
    CCertificateInfoTlv& operator=(const CCertificateInfoTlv&) = delete;

    // Replaces this record by a copy of other; an empty other leaves it unchanged.
    long Assign(const CCertificateInfoTlv& other);
    // The record's body; an empty record gives CERTIFICATEINFO_ERROR_NO_DATA.
    long Serialize(std::vector<unsigned char>& out) const;
    // Replaces the record by a parsed body (all or nothing); an empty vector changes nothing.
    long Deserialize(const std::vector<unsigned char>& in);

    long SetThumbprint(const std::string& value);
    long GetThumbprint(std::string& value) const;
    bool HasThumbprint() const { return HasAttribute(ATTR_THUMBPRINT); }
    long SetCertStore(unsigned int value);
    long GetCertStore(unsigned int& value) const;
    bool HasCertStore() const { return HasAttribute(ATTR_CERT_STORE); }
    long SetCertPKCS7(const std::vector<unsigned char>& value);
    long GetCertPKCS7(std::vector<unsigned char>& value) const;
    bool HasCertPKCS7() const { return HasAttribute(ATTR_CERT_PKCS7); }
    long SetContainerName(const std::string& value);
    long GetContainerName(std::string& value) const;
    bool HasContainerName() const { return HasAttribute(ATTR_CONTAINER_NAME); }
    long SetProviderName(const std::string& value);
    long GetProviderName(std::string& value) const;
    bool HasProviderName() const { return HasAttribute(ATTR_PROVIDER_NAME); }
    long SetProviderType(unsigned long value);
    long GetProviderType(unsigned long& value) const;
    bool HasProviderType() const { return HasAttribute(ATTR_PROVIDER_TYPE); }
    long SetFromSmartcard(bool value);
    long GetFromSmartcard(bool& value) const;
    bool HasFromSmartcard() const { return HasAttribute(ATTR_FROM_SMARTCARD); }
    long SetReaderName(const std::string& value);
    long GetReaderName(std::string& value) const;
    bool HasReaderName() const { return HasAttribute(ATTR_READER_NAME); }
    long SetCertStoreMultiCertAuth(const std::string& value);
    long GetCertStoreMultiCertAuth(std::string& value) const;
    bool HasCertStoreMultiCertAuth() const { return HasAttribute(ATTR_CERT_STORE_MULTI_CERT_AUTH); }
    long SetCertBase64(const std::string& value);
    long GetCertBase64(std::string& value) const;
    bool HasCertBase64() const { return HasAttribute(ATTR_CERT_BASE64); }
    long SetCertFormat(const std::string& value);
    long GetCertFormat(std::string& value) const;
    bool HasCertFormat() const { return HasAttribute(ATTR_CERT_FORMAT); }
    long SetCertAuthSignatureBase64(const std::string& value);
    long GetCertAuthSignatureBase64(std::string& value) const;
    bool HasCertAuthSignatureBase64() const { return HasAttribute(ATTR_CERT_AUTH_SIGNATURE_BASE64); }
    long SetCertAuthSignatureHashAlg(const std::string& value);
    long GetCertAuthSignatureHashAlg(std::string& value) const;
    bool HasCertAuthSignatureHashAlg() const { return HasAttribute(ATTR_CERT_AUTH_SIGNATURE_HASH_ALG); }
    long SetCertExchangedViaProtocol(bool value);
    long GetCertExchangedViaProtocol(bool& value) const;
    bool HasCertExchangedViaProtocol() const { return HasAttribute(ATTR_CERT_EXCHANGED_VIA_PROTOCOL); }
    long SetKSPName(const std::string& value);
    long GetKSPName(std::string& value) const;
    bool HasKSPName() const { return HasAttribute(ATTR_KSPNAME); }

    // Container, provider name, provider type and reader name are all present.
    bool IsSmartcardInfoPopulated() const;
};
