// SCEP message (id 27, type 12): the certificate-enrollment exchange between the agent and
// the library in both directions - progress notices, the agent's requests for enrollment
// data (subject name and CA password) and for a certificate's remaining validity, the
// import of the enrolled certificate as PKCS#12 with the password that protects it, and the
// deletion of a certificate - and the library's responses to them.
//
// The CA password, the PKCS#12 and its password are secrets: the message is always
// protected (every value encrypted under the key exchanged with the agent); it cannot be
// built or read without that key. A message object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/SecureString.h"
#include "ipc/CIPCTLV.h"

class SCEPTlv : public CIPCTLV
{
public:
    enum SCEP_TLV_TYPE : uint16_t {
        SCEP_TLV_TYPE_DISPLAY_STATUS = 1,
        SCEP_TLV_TYPE_CERT_INFO = 2,
        SCEP_TLV_TYPE_IMPORT_CERT = 3,
        SCEP_TLV_TYPE_DELETE_CERT = 5,
        SCEP_TLV_TYPE_NONE = 6,
    };
    enum SCEP_INFO_REQUEST_TYPE : uint16_t {
        SCEP_INFO_REQUEST_ENROLLMENT_DATA = 1,
        SCEP_INFO_REQUEST_CERT_EXPIRY = 2,
    };
    enum SCEP_NOTIFICATION_TYPE : uint16_t {
        SCEP_NOTIFICATION_NONE = 0,
        SCEP_NOTIFICATION_INITIATING = 1,
        SCEP_NOTIFICATION_FORWARDED = 2,
        SCEP_NOTIFICATION_AUTO_APPROVAL_REQUIRED = 3,
        SCEP_NOTIFICATION_SUCCEEDED = 4,
        SCEP_NOTIFICATION_FAILED = 5,
        SCEP_NOTIFICATION_DISCONNECT = 6,
    };
    enum Attribute : unsigned short {
        ATTR_MESSAGE_TYPE = 1,
        ATTR_MESSAGE_STATUS = 2,
        ATTR_INFO_REQUEST_TYPE = 3,
        ATTR_PROFILE_NAME = 4,
        ATTR_SG_HOST = 5,
        ATTR_NOTIFICATION_ID = 6,
        ATTR_DIST_NAME = 7,
        ATTR_CA_PASS = 8,
        ATTR_P12_DATA = 9,
        ATTR_P12_PASSWORD = 10,
        ATTR_CERT_THUMBPRINT = 11,
        ATTR_CERT_EXPIRY = 12,
        ATTR_CERT_ACCESS_CONTROL = 13,
    };
    // The largest DER subject or PKCS#12 a message carries.
    static constexpr size_t MAX_BYTES_VALUE = 65535;

    // A new message without response cookie.
    SCEPTlv(long& result, IPC_MESSAGE_ID id, IDataCrypt::PFDataCryptCreate factory = defaultFactory());
    // A new request with a response cookie.
    SCEPTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* cookie,
            IDataCrypt::PFDataCryptCreate factory = defaultFactory());
    // The response to the request described by its routing.
    SCEPTlv(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request,
            IDataCrypt::PFDataCryptCreate factory = defaultFactory());
    // A received message: id 27, masked type 12 and the given id 27, else BAD_PARAMETER.
    SCEPTlv(long& result, const CIpcMessage& message, IPC_MESSAGE_ID id,
            IDataCrypt::PFDataCryptCreate factory = defaultFactory());
    ~SCEPTlv() override = default;

    static long validateMessageId(IPC_MESSAGE_ID id);
    static IDataCrypt::PFDataCryptCreate defaultFactory();

    // Every accessor answers a status; an absent attribute reads as TLV_ERROR_NO_ATTRIBUTE
    // and leaves the output unchanged. The three enumeration getters (message type, request
    // type, notification) log every failure, the absent attribute included.
    long SetMessageType(SCEP_TLV_TYPE type);
    using CIPCTLV::GetMessageType;
    long GetMessageType(SCEP_TLV_TYPE& type) const;
    // Each call adds one more status attribute.
    long SetMessageStatus(long status);
    long GetMessageStatus(long& status) const;
    long SetInfoRequestType(SCEP_INFO_REQUEST_TYPE type);
    long GetInfoRequestType(SCEP_INFO_REQUEST_TYPE& type) const;
    long SetProfileName(const std::string& name);
    long GetProfileName(std::string& name) const;
    long SetSGHost(const std::string& host);
    long GetSGHost(std::string& host) const;
    long SetNotificationID(SCEP_NOTIFICATION_TYPE id);
    long GetNotificationID(SCEP_NOTIFICATION_TYPE& id) const;
    long SetDistName(const std::vector<unsigned char>& der);
    long GetDistName(std::vector<unsigned char>& der) const;
    // Each call adds one more CA password attribute.
    long SetCAPass(const SecureString<std::string>& password);
    long GetCAPass(SecureString<std::string>& password) const;
    long SetP12Data(const std::vector<unsigned char>& p12);
    long GetP12Data(std::vector<unsigned char>& p12) const;
    // The password the agent protected the PKCS#12 with (fresh for every import).
    long SetP12Password(const SecureString<std::string>& password);
    long GetP12Password(SecureString<std::string>& password) const;
    long SetCertThumbprint(const std::string& thumbprint);
    long GetCertThumbprint(std::string& thumbprint) const;
    long SetCertExpiry(long days);
    long GetCertExpiry(long& days) const;
    long SetCertAccessControl(int accessControl);
    long GetCertAccessControl(int& accessControl) const;

private:
    long setU16(Attribute type, uint16_t value);
    long getU16(Attribute type, uint16_t& value) const;
    long setBytes(Attribute type, const std::vector<unsigned char>& value);
    long getBytes(Attribute type, std::vector<unsigned char>& value) const;
    long setSecret(Attribute type, const SecureString<std::string>& value);
    long getSecret(Attribute type, SecureString<std::string>& value) const;
};
