// SCEP message. See SCEPTlv.h.
#include "ipc/SCEPTlv.h"

#include <string.h>

#include "common/CAppLog.h"
#include "crypt/CDataCrypt.h"
#include "ipc/TlvStatus.h"

namespace {

// Absent attributes and "no more data" as the accessors report them.
long scepTlvResult(long rc)
{
    // Only TLV_ERROR_NO_MORE_DATA becomes 0, so the getters here take it as a successful read.
    // TLV_ERROR_NO_ATTRIBUTE passes through, which lets a caller tell an absent attribute from an
    // empty one.
    return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc;
}

void scepTlvWipe(std::string& text)
{
    // Has to come before clear(), which sets the size to 0 and need not touch the characters.
    // explicit_bzero is used because a plain memset before the string dies may be optimized away.
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace

// Returns the address of the creating function and not an object. The constructors hand such a
// factory on to CIPCTLV.
IDataCrypt::PFDataCryptCreate SCEPTlv::defaultFactory()
{
    return &CDataCrypt::CreateDataCrypt;
}

// Makes an outgoing message, always of the request type. A constructor cannot return a status, so
// it goes into result: the base's failure is kept, and the id is checked only when the base
// succeeded. The object exists either way, so the caller has to look at result before using it.
SCEPTlv::SCEPTlv(long& result, IPC_MESSAGE_ID id, IDataCrypt::PFDataCryptCreate factory)
    : CIPCTLV(result, id, IPC_MESSAGE_TYPE_REQUEST, factory)
{
    if (result == 0) result = validateMessageId(id);
}

SCEPTlv::SCEPTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* cookie, IDataCrypt::PFDataCryptCreate factory)
    : CIPCTLV(result, id, IPC_MESSAGE_TYPE_REQUEST, cookie, factory)
{
    if (result == 0) result = validateMessageId(id);
}

SCEPTlv::SCEPTlv(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request,
                 IDataCrypt::PFDataCryptCreate factory)
    : CIPCTLV(result, id, IPC_MESSAGE_TYPE_REQUEST, request, factory)
{
    if (result == 0) result = validateMessageId(id);
}

// Wraps a received message. Both the id inside the message and the id the caller passes have to be
// the SCEP one.
SCEPTlv::SCEPTlv(long& result, const CIpcMessage& message, IPC_MESSAGE_ID id, IDataCrypt::PFDataCryptCreate factory)
    : CIPCTLV(result, message, factory)
{
    if (result != 0) return;
    // The mask keeps the low five bits, so higher bits do not affect the comparison: 0x21 and 0x01
    // both give 0x01. The base class has to be named, because this class's own GetMessageType,
    // which reads an attribute, hides it.
    if (GetMessageId() != IPC_MESSAGE_ID_SCEP || (CIPCTLV::GetMessageType() & 0x1F) != IPC_MESSAGE_TYPE_REQUEST ||
        validateMessageId(id) != 0) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

long SCEPTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    return id == IPC_MESSAGE_ID_SCEP ? 0 : TLV_ERROR_BAD_PARAMETER;
}

long SCEPTlv::setU16(Attribute type, uint16_t value)
{
    return AddAttribute(type, value);
}

long SCEPTlv::getU16(Attribute type, uint16_t& value) const
{
    // Read into a local, so the caller's value is untouched on failure.
    unsigned short read = 0;
    // Every failure is logged, an absent attribute too: the enumerations are what tell a
    // reader what a message is, so a message without one is worth a line in the log.
    const long rc = scepTlvResult(GetInfoByType(type, read, 0));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPCTLV::GetInfoByType", rc);
        return rc;
    }
    value = read;
    return 0;
}

long SCEPTlv::setBytes(Attribute type, const std::vector<unsigned char>& value)
{
    // The limit is inclusive: exactly MAX_BYTES_VALUE bytes are still accepted, one more is
    // refused before anything is added.
    if (value.size() > MAX_BYTES_VALUE) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return addVectorValue(type, value);
}

long SCEPTlv::getBytes(Attribute type, std::vector<unsigned char>& value) const
{
    return scepTlvResult(getVectorValue(type, value, 0));
}

long SCEPTlv::setSecret(Attribute type, const SecureString<std::string>& value)
{
    // The text with its NUL, like every string attribute.
    const size_t length = value.length() + 1;
    // The limit counts the NUL: "abc" takes 4 bytes, and the longest text allowed is
    // MAX_BYTES_VALUE - 1 characters. The check also comes before the length is narrowed to
    // unsigned short.
    if (length > MAX_BYTES_VALUE) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return AddAttribute(type, static_cast<unsigned short>(length), reinterpret_cast<const unsigned char*>(value.c_str()),
                        true);
}

// The base reads into an ordinary string, so that copy is wiped on success and on failure alike.
// The caller's value is replaced only on success.
long SCEPTlv::getSecret(Attribute type, SecureString<std::string>& value) const
{
    std::string read;
    const long rc = scepTlvResult(getStringValue(type, read, 0));
    if (rc == 0) value = SecureString<std::string>(read.c_str());
    scepTlvWipe(read);
    return rc;
}

long SCEPTlv::SetMessageType(SCEP_TLV_TYPE type)
{
    return setU16(ATTR_MESSAGE_TYPE, type);
}

long SCEPTlv::GetMessageType(SCEP_TLV_TYPE& type) const
{
    uint16_t value = 0;
    const long rc = getU16(ATTR_MESSAGE_TYPE, value);
    // Assigned only on success, so the caller's variable keeps its value when the attribute is
    // absent. The other enumeration getters work the same way.
    if (rc == 0) type = static_cast<SCEP_TLV_TYPE>(value);
    return rc;
}

long SCEPTlv::SetMessageStatus(long status)
{
    // Sent as a signed 64-bit number whatever the width of long, so negative statuses keep their
    // sign. The getter has to name the same type.
    return addNumericValue<int64_t>(ATTR_MESSAGE_STATUS, static_cast<int64_t>(status));
}

long SCEPTlv::GetMessageStatus(long& status) const
{
    int64_t value = 0;
    // Unlike the enumerations read through getU16, an absent status is returned without a line in
    // the log from this class.
    const long rc = scepTlvResult(getNumericValue<int64_t>(ATTR_MESSAGE_STATUS, value));
    if (rc == 0) status = static_cast<long>(value);
    return rc;
}

long SCEPTlv::SetInfoRequestType(SCEP_INFO_REQUEST_TYPE type)
{
    return setU16(ATTR_INFO_REQUEST_TYPE, type);
}

long SCEPTlv::GetInfoRequestType(SCEP_INFO_REQUEST_TYPE& type) const
{
    uint16_t value = 0;
    const long rc = getU16(ATTR_INFO_REQUEST_TYPE, value);
    if (rc == 0) type = static_cast<SCEP_INFO_REQUEST_TYPE>(value);
    return rc;
}

long SCEPTlv::SetProfileName(const std::string& name)
{
    return addStringValue(ATTR_PROFILE_NAME, name);
}

long SCEPTlv::GetProfileName(std::string& name) const
{
    // The caller's string goes straight to the base, with no local in between as the number
    // getters have, so do not count on its old content after a failure.
    return scepTlvResult(getStringValue(ATTR_PROFILE_NAME, name, 0));
}

long SCEPTlv::SetSGHost(const std::string& host)
{
    return addStringValue(ATTR_SG_HOST, host);
}

long SCEPTlv::GetSGHost(std::string& host) const
{
    return scepTlvResult(getStringValue(ATTR_SG_HOST, host, 0));
}

long SCEPTlv::SetNotificationID(SCEP_NOTIFICATION_TYPE id)
{
    return setU16(ATTR_NOTIFICATION_ID, id);
}

long SCEPTlv::GetNotificationID(SCEP_NOTIFICATION_TYPE& id) const
{
    uint16_t value = 0;
    const long rc = getU16(ATTR_NOTIFICATION_ID, value);
    if (rc == 0) id = static_cast<SCEP_NOTIFICATION_TYPE>(value);
    return rc;
}

long SCEPTlv::SetDistName(const std::vector<unsigned char>& der)
{
    return setBytes(ATTR_DIST_NAME, der);
}

long SCEPTlv::GetDistName(std::vector<unsigned char>& der) const
{
    return getBytes(ATTR_DIST_NAME, der);
}

long SCEPTlv::SetCAPass(const SecureString<std::string>& password)
{
    // Goes through setSecret, not addStringValue, so the password is handed over without an extra
    // std::string made here.
    return setSecret(ATTR_CA_PASS, password);
}

long SCEPTlv::GetCAPass(SecureString<std::string>& password) const
{
    return getSecret(ATTR_CA_PASS, password);
}

long SCEPTlv::SetP12Data(const std::vector<unsigned char>& p12)
{
    // Sent as raw bytes with their length, so zero bytes inside the data are kept. The password is
    // a separate attribute, set by SetP12Password.
    return setBytes(ATTR_P12_DATA, p12);
}

long SCEPTlv::GetP12Data(std::vector<unsigned char>& p12) const
{
    return getBytes(ATTR_P12_DATA, p12);
}

long SCEPTlv::SetP12Password(const SecureString<std::string>& password)
{
    return setSecret(ATTR_P12_PASSWORD, password);
}

long SCEPTlv::GetP12Password(SecureString<std::string>& password) const
{
    return getSecret(ATTR_P12_PASSWORD, password);
}

long SCEPTlv::SetCertThumbprint(const std::string& thumbprint)
{
    return addStringValue(ATTR_CERT_THUMBPRINT, thumbprint);
}

long SCEPTlv::GetCertThumbprint(std::string& thumbprint) const
{
    return scepTlvResult(getStringValue(ATTR_CERT_THUMBPRINT, thumbprint, 0));
}

long SCEPTlv::SetCertExpiry(long days)
{
    // Travels as a signed 64-bit number like the message status; change the type here and in the
    // getter together.
    return addNumericValue<int64_t>(ATTR_CERT_EXPIRY, static_cast<int64_t>(days));
}

long SCEPTlv::GetCertExpiry(long& days) const
{
    int64_t value = 0;
    const long rc = scepTlvResult(getNumericValue<int64_t>(ATTR_CERT_EXPIRY, value));
    if (rc == 0) days = static_cast<long>(value);
    return rc;
}

long SCEPTlv::SetCertAccessControl(int accessControl)
{
    // 32 bits wide, unlike the status and the expiry, so GetCertAccessControl has to read it as
    // int32_t too.
    return addNumericValue<int32_t>(ATTR_CERT_ACCESS_CONTROL, static_cast<int32_t>(accessControl));
}

long SCEPTlv::GetCertAccessControl(int& accessControl) const
{
    int32_t value = 0;
    const long rc = scepTlvResult(getNumericValue<int32_t>(ATTR_CERT_ACCESS_CONTROL, value));
    if (rc == 0) accessControl = value;
    return rc;
}
