// Start-parameters message. See CStartParameters.h.
#include "ipc/CStartParameters.h"

#include <cstring>
#include <vector>

#include "common/CAppLog.h"
#include "ipc/CCertificateInfoTlv.h"
#include "ipc/TlvStatus.h"

namespace {
// The attribute layer's "nothing after this one" is no failure for a single add or read.
long startParamsStatus(long rc)
{
    // Only this one status becomes 0. Other codes, TLV_ERROR_INSUFFICIENT_BUFFER among them, reach
    // the caller unchanged.
    return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc;
}
}  // namespace

// A constructor cannot return a status, so result carries the base's outcome and the caller has to
// check it before adding attributes.
CStartParameters::CStartParameters(long& result)
    : CIPCTLV(result, IPC_MESSAGE_ID_START_PARAMETERS, IPC_MESSAGE_TYPE_TUNNEL_START,
              CIpcResponseInfo::GeneralCallbackCookie(), nullptr)
{
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPCTLV", result);
    }
}

CStartParameters::CStartParameters(long& result, const CIpcMessage& message) : CIPCTLV(result, message, nullptr)
{
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPCTLV", result);
        // Leaving here keeps the base's error code, which the check below could otherwise replace
        // with TLV_ERROR_BAD_PARAMETER.
        return;
    }
    // One mismatch, in id or in type, is enough to refuse the message. The object exists all the
    // same, so result is the only sign that it must not be read.
    if (GetMessageId() != IPC_MESSAGE_ID_START_PARAMETERS || GetMessageType() != IPC_MESSAGE_TYPE_TUNNEL_START) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

// The number is the table index plus one, which leaves 0 free for unknown codes: "gc" sits at
// index 3 and gives 4. The order of the table is therefore part of the message format, and a new
// code belongs at the end. The comparison is exact, so "IE" gives 0.
unsigned int CStartParameters::InvokedByNumber(const std::string& code)
{
    static const char* const codes[] = {"ie", "ff", "sa", "gc", "tc", "vg"};
    for (unsigned int i = 0; i < std::size(codes); ++i) {
        if (code == codes[i]) return i + 1;
    }
    return 0;
}

// ---- adding ------------------------------------------------------------------------

long CStartParameters::addCString(Attribute type, const char* value, bool omitEmpty)
{
    if (value == nullptr) return TLV_ERROR_BAD_PARAMETER;
    const size_t length = std::strlen(value);
    // With omitEmpty an empty text counts as success and leaves the attribute out. Without it, a
    // one-byte attribute holding just the NUL is added.
    if (length == 0 && omitEmpty) return 0;
    // The attribute length has 16 bits and counts the NUL, so the longest text is 65534 bytes.
    // This check is what makes the cast below lossless.
    if (length + 1 > 0xFFFF) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return startParamsStatus(AddAttribute(type, static_cast<unsigned short>(length + 1),
                                          reinterpret_cast<const unsigned char*>(value), false));
}

// The text up to its first NUL and that NUL, straight from the string's buffer (no copy of
// a secret is made).
long CStartParameters::addPrefixString(Attribute type, const std::string& value)
{
    // c_str() ends in a NUL and addCString measures with strlen, so a string of a, b, NUL, c
    // travels as the three bytes a, b, NUL. An empty string is still added, because omitEmpty is
    // false.
    return addCString(type, value.c_str(), false);
}

// Uses the AddAttribute overload that takes no length: the 16-bit value is the whole content, so
// there is no size to check.
long CStartParameters::addInline(Attribute type, unsigned short value)
{
    return startParamsStatus(AddAttribute(type, value));
}

long CStartParameters::addBytes(Attribute type, unsigned short length, const unsigned char* value)
{
    // A null pointer is accepted together with length 0, which asks for an empty attribute. No NUL
    // is appended here, unlike in addCString.
    if (value == nullptr && length != 0) return TLV_ERROR_BAD_PARAMETER;
    return startParamsStatus(AddAttribute(type, length, value, false));
}

// Flattens the record into bytes and carries them as one attribute. A result of 0 does not prove
// that an attribute was added, since a record without data also ends that way.
long CStartParameters::addCertificateInfo(Attribute type, const CCertificateInfoTlv& info)
{
    std::vector<unsigned char> body;
    long rc = info.Serialize(body);
    if (rc == CERTIFICATEINFO_ERROR_NO_DATA) return 0;
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificateInfoTlv::Serialize", rc);
        return rc;
    }
    // Has to come before the narrowing cast: a body of 65536 bytes would otherwise be announced as
    // length 0.
    if (body.size() > 0xFFFF) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return addBytes(type, static_cast<unsigned short>(body.size()), body.data());
}

// This setter and those down to SetGUIEnv pass false for omitEmpty, so an empty text still leaves
// its attribute in the message, as a lone NUL.
long CStartParameters::SetSGURL(const char* value) { return addCString(ATTR_SG_URL, value, false); }
long CStartParameters::SetSGCookie(const char* value) { return addCString(ATTR_SG_COOKIE, value, false); }
long CStartParameters::SetGUIFilePath(const char* value) { return addCString(ATTR_GUI_FILE_PATH, value, false); }
long CStartParameters::SetGUICmdLine(const char* value) { return addCString(ATTR_GUI_CMD_LINE, value, false); }
long CStartParameters::SetGUIDesktop(const char* value) { return addCString(ATTR_GUI_DESKTOP, value, false); }
long CStartParameters::SetPrimarySGIPAddr(const char* value)
{
    return addCString(ATTR_PRIMARY_SG_IP_ADDR, value, false);
}
long CStartParameters::SetSecondarySGIPAddr(const char* value)
{
    return addCString(ATTR_SECONDARY_SG_IP_ADDR, value, false);
}
long CStartParameters::SetGUIEnv(const char* value) { return addCString(ATTR_GUI_ENV, value, false); }
// The four Cfg setters pass true instead: an empty text gives 0 and no attribute, so success alone
// does not mean that the attribute is present.
long CStartParameters::SetCfgProtocol(const char* value) { return addCString(ATTR_CFG_PROTOCOL, value, true); }
long CStartParameters::SetCfgModules(const char* value) { return addCString(ATTR_CFG_MODULES, value, true); }
long CStartParameters::SetCfgClientCertTp(const char* value)
{
    return addCString(ATTR_CFG_CLIENT_CERT_TP, value, true);
}
long CStartParameters::SetCfgServerCertTp(const char* value)
{
    return addCString(ATTR_CFG_SERVER_CERT_TP, value, true);
}

// Profile name and IKE identity carry the string whole, then a NUL.
long CStartParameters::SetProfileName(const std::string& value)
{
    return startParamsStatus(addStringValue(ATTR_PROFILE_NAME, value));
}
long CStartParameters::SetIkeIdentity(const std::string& value)
{
    return startParamsStatus(addStringValue(ATTR_IKE_IDENTITY, value));
}

long CStartParameters::SetInvokedByCode(const std::string& value)
{
    // The number is added only once the code has gone in. An unknown code is not refused: "xy"
    // travels as text with the number 0 beside it.
    long rc = startParamsStatus(addStringValue(ATTR_INVOKED_BY_CODE, value));
    if (rc != 0) return rc;
    return startParamsStatus(addNumericValue<uint32_t>(ATTR_INVOKED_BY_NUMBER, InvokedByNumber(value)));
}

long CStartParameters::SetProxyString(const std::string& value) { return addPrefixString(ATTR_PROXY_STRING, value); }
long CStartParameters::SetProxyHost(const std::string& value) { return addPrefixString(ATTR_PROXY_HOST, value); }
long CStartParameters::SetProxyPort(const std::string& value) { return addPrefixString(ATTR_PROXY_PORT, value); }
long CStartParameters::SetProxyRealm(const std::string& value) { return addPrefixString(ATTR_PROXY_REALM, value); }
long CStartParameters::SetProxyMessage(const std::string& value)
{
    return addPrefixString(ATTR_PROXY_MESSAGE, value);
}
long CStartParameters::SetProxyUser(const std::string& value) { return addPrefixString(ATTR_PROXY_USER, value); }
long CStartParameters::SetProxyPswd(const std::string& value) { return addPrefixString(ATTR_PROXY_PSWD, value); }
long CStartParameters::SetProxyAuthority(const std::string& value)
{
    return addPrefixString(ATTR_PROXY_AUTHORITY, value);
}
long CStartParameters::SetSGFriendlyHostName(const std::string& value)
{
    return addPrefixString(ATTR_SG_FRIENDLY_HOST_NAME, value);
}
long CStartParameters::SetExternalSSOLogoutUrl(const std::string& value)
{
    return addPrefixString(ATTR_EXTERNAL_SSO_LOGOUT_URL, value);
}

// The enum is narrowed to the 16 bits of an inline value and cast back by GetVpnType, so an
// enumerator has to lie between 0 and 65535 to survive the trip.
long CStartParameters::SetVpnType(ConnectProtocolType value)
{
    return addInline(ATTR_VPN_TYPE, static_cast<unsigned short>(value));
}
long CStartParameters::SetAuthMethod(USER_AUTH_METHOD value)
{
    return addInline(ATTR_AUTH_METHOD, static_cast<unsigned short>(value));
}
long CStartParameters::SetProxyType(unsigned short value) { return addInline(ATTR_PROXY_TYPE, value); }
// Flags travel as inline 1 or 0; on the way back getFlag takes any nonzero number as true.
long CStartParameters::SetWaitForGUI(bool value) { return addInline(ATTR_WAIT_FOR_GUI, value ? 1 : 0); }
long CStartParameters::SetDetermineProxy(bool value) { return addInline(ATTR_DETERMINE_PROXY, value ? 1 : 0); }
long CStartParameters::SetUsingSmartcard(bool value) { return addInline(ATTR_USING_SMARTCARD, value ? 1 : 0); }
// A process id can need more than 16 bits, so it goes as a 32-bit number. Through addInline, 70000
// would arrive as 4464.
long CStartParameters::SetInitiatorPID(int value)
{
    return startParamsStatus(addNumericValue<int32_t>(ATTR_INITIATOR_PID, value));
}

// The bytes may contain zeros and get no terminator, so length is the only mark of where they end.
// The same holds for the two setters that follow.
long CStartParameters::SetProxyEnUser(unsigned short length, const unsigned char* value)
{
    return addBytes(ATTR_PROXY_EN_USER, length, value);
}
long CStartParameters::SetProxyEnPswd(unsigned short length, const unsigned char* value)
{
    return addBytes(ATTR_PROXY_EN_PSWD, length, value);
}
long CStartParameters::SetProxyEnAuthority(unsigned short length, const unsigned char* value)
{
    return addBytes(ATTR_PROXY_EN_AUTHORITY, length, value);
}

long CStartParameters::SetCertificateInfo(const CCertificateInfoTlv& info)
{
    return addCertificateInfo(ATTR_CERTIFICATE_INFO, info);
}
// Same body format as SetCertificateInfo under a different attribute type, so one message can
// carry both records.
long CStartParameters::SetAggAuthCertificateInfo(const CCertificateInfoTlv& info)
{
    return addCertificateInfo(ATTR_AGG_AUTH_CERTIFICATE_INFO, info);
}

// ---- reading -----------------------------------------------------------------------

long CStartParameters::getBuffer(Attribute type, char* buffer, unsigned int& length) const
{
    // GetInfoByType takes length by reference and can change it, so the capacity is saved first. A
    // null buffer counts as capacity 0, which keeps the write below from touching it.
    const unsigned int capacity = buffer != nullptr ? length : 0;
    long rc = GetInfoByType(type, reinterpret_cast<unsigned char*>(buffer), length, 0);
    // Done whatever the status, so the buffer ends in a NUL even after a failed read. With "abc"
    // and its NUL in a 4-byte buffer this rewrites the NUL already there; a value that fills the
    // buffer without a NUL loses its last byte.
    if (capacity > 0) buffer[capacity - 1] = 0;
    return startParamsStatus(rc);
}

long CStartParameters::getInline(Attribute type, unsigned short& value) const
{
    return startParamsStatus(GetInfoByType(type, value, 0));
}

// Reads into a local first, so value changes only on success and a caller can preset a default for
// a flag that cannot be read.
long CStartParameters::getFlag(Attribute type, bool& value) const
{
    unsigned short raw = 0;
    long rc = getInline(type, raw);
    if (rc == 0) value = raw != 0;
    return rc;
}

long CStartParameters::getBytes(Attribute type, unsigned short& length, unsigned char* buffer) const
{
    // GetInfoByType works with an unsigned int length, hence the local copy.
    unsigned int inOut = length;
    long rc = GetInfoByType(type, buffer, inOut, 0);
    // Copied back on success and also when the buffer is too small, where it tells the caller the
    // size to allocate. On other errors length keeps the capacity passed in. The cast fits because
    // an attribute's length has 16 bits on the wire.
    if (rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER) length = static_cast<unsigned short>(inOut);
    return startParamsStatus(rc);
}

// Reads the attribute in two steps, size first and bytes second, then lets the record parse them.
// The getter argument serves only the log, so that a failure names the public method that was
// called.
long CStartParameters::getCertificateInfo(Attribute type, CCertificateInfoTlv& info, const char* getter) const
{
    unsigned int length = 0;
    long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, 0);
    // With no buffer and length 0, the short-buffer status is the expected answer and brings the
    // needed size. Any other status ends the read.
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, getter, rc);
        return rc;
    }
    // length now holds the attribute's size; it sizes the vector and goes in again as the capacity
    // for the second read.
    std::vector<unsigned char> body(length);
    rc = GetInfoByType(type, body.data(), length, 0);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, getter, rc);
        return rc;
    }
    // info is first touched here, so a failure in either read above leaves it as the caller passed
    // it.
    rc = info.Deserialize(body);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificateInfoTlv::Deserialize", rc);
    }
    return rc;
}

long CStartParameters::GetSGURL(std::string& value) const { return getStringValue(ATTR_SG_URL, value, 0); }
long CStartParameters::GetSGCookie(std::string& value) const { return getStringValue(ATTR_SG_COOKIE, value, 0); }
long CStartParameters::GetPrimarySGIPAddr(std::string& value) const
{
    return getStringValue(ATTR_PRIMARY_SG_IP_ADDR, value, 0);
}
long CStartParameters::GetSecondarySGIPAddr(std::string& value) const
{
    return getStringValue(ATTR_SECONDARY_SG_IP_ADDR, value, 0);
}
long CStartParameters::GetProfileName(std::string& value) const
{
    return getStringValue(ATTR_PROFILE_NAME, value, 0);
}
// Reads the code only. This class has no getter for the number stored beside it; InvokedByNumber
// gives it again from the code.
long CStartParameters::GetInvokedByCode(std::string& value) const
{
    return getStringValue(ATTR_INVOKED_BY_CODE, value, 0);
}
long CStartParameters::GetIkeIdentity(std::string& value) const
{
    return getStringValue(ATTR_IKE_IDENTITY, value, 0);
}
long CStartParameters::GetProxyString(std::string& value) const
{
    return getStringValue(ATTR_PROXY_STRING, value, 0);
}
long CStartParameters::GetProxyHost(std::string& value) const { return getStringValue(ATTR_PROXY_HOST, value, 0); }
long CStartParameters::GetProxyPort(std::string& value) const { return getStringValue(ATTR_PROXY_PORT, value, 0); }
long CStartParameters::GetProxyRealm(std::string& value) const
{
    return getStringValue(ATTR_PROXY_REALM, value, 0);
}
long CStartParameters::GetProxyMessage(std::string& value) const
{
    return getStringValue(ATTR_PROXY_MESSAGE, value, 0);
}
long CStartParameters::GetProxyUser(std::string& value) const { return getStringValue(ATTR_PROXY_USER, value, 0); }
long CStartParameters::GetProxyPswd(std::string& value) const { return getStringValue(ATTR_PROXY_PSWD, value, 0); }
long CStartParameters::GetProxyAuthority(std::string& value) const
{
    return getStringValue(ATTR_PROXY_AUTHORITY, value, 0);
}
long CStartParameters::GetSGFriendlyHostName(std::string& value) const
{
    return getStringValue(ATTR_SG_FRIENDLY_HOST_NAME, value, 0);
}
long CStartParameters::GetExternalSSOLogoutUrl(std::string& value) const
{
    return getStringValue(ATTR_EXTERNAL_SSO_LOGOUT_URL, value, 0);
}

// Callers can ask for the size with a null buffer and length 0, then call again with enough room.
// The size includes the NUL that the setter counted, so "/bin/a" needs 7 bytes.
long CStartParameters::GetGUIFilePath(char* buffer, unsigned int& length) const
{
    return getBuffer(ATTR_GUI_FILE_PATH, buffer, length);
}
long CStartParameters::GetGUICmdLine(char* buffer, unsigned int& length) const
{
    return getBuffer(ATTR_GUI_CMD_LINE, buffer, length);
}
long CStartParameters::GetGUIDesktop(char* buffer, unsigned int& length) const
{
    return getBuffer(ATTR_GUI_DESKTOP, buffer, length);
}
long CStartParameters::GetGUIEnv(char* buffer, unsigned int& length) const
{
    return getBuffer(ATTR_GUI_ENV, buffer, length);
}
// SetCfgProtocol leaves the attribute out for an empty text, so a missing one can mean that an
// empty value was set. This applies to the other three Cfg getters too.
long CStartParameters::GetCfgProtocol(char* buffer, unsigned int& length) const
{
    return getBuffer(ATTR_CFG_PROTOCOL, buffer, length);
}
long CStartParameters::GetCfgModules(char* buffer, unsigned int& length) const
{
    return getBuffer(ATTR_CFG_MODULES, buffer, length);
}
long CStartParameters::GetCfgClientCertTp(char* buffer, unsigned int& length) const
{
    return getBuffer(ATTR_CFG_CLIENT_CERT_TP, buffer, length);
}
long CStartParameters::GetCfgServerCertTp(char* buffer, unsigned int& length) const
{
    return getBuffer(ATTR_CFG_SERVER_CERT_TP, buffer, length);
}

long CStartParameters::GetVpnType(ConnectProtocolType& value) const
{
    unsigned short raw = 0;
    long rc = getInline(ATTR_VPN_TYPE, raw);
    // Assigned only on success, so a failed read leaves the caller's value alone; GetAuthMethod
    // works the same way.
    if (rc == 0) value = static_cast<ConnectProtocolType>(raw);
    return rc;
}
long CStartParameters::GetAuthMethod(USER_AUTH_METHOD& value) const
{
    unsigned short raw = 0;
    long rc = getInline(ATTR_AUTH_METHOD, raw);
    if (rc == 0) value = static_cast<USER_AUTH_METHOD>(raw);
    return rc;
}
long CStartParameters::GetProxyType(unsigned short& value) const { return getInline(ATTR_PROXY_TYPE, value); }
long CStartParameters::GetWaitForGUI(bool& value) const { return getFlag(ATTR_WAIT_FOR_GUI, value); }
long CStartParameters::GetDetermineProxy(bool& value) const { return getFlag(ATTR_DETERMINE_PROXY, value); }
long CStartParameters::GetUsingSmartcard(bool& value) const { return getFlag(ATTR_USING_SMARTCARD, value); }
long CStartParameters::GetInitiatorPID(int& value) const
{
    int32_t raw = 0;
    // The int32_t has to match the type SetInitiatorPID adds, so a change of width must be made in
    // both places.
    long rc = startParamsStatus(getNumericValue<int32_t>(ATTR_INITIATOR_PID, raw));
    if (rc == 0) value = raw;
    return rc;
}

// On entry length must be the capacity of buffer, on success it is the number of bytes stored. The
// result is raw bytes without a terminator and must not be handled as a C string.
long CStartParameters::GetProxyEnUser(unsigned short& length, unsigned char* buffer) const
{
    return getBytes(ATTR_PROXY_EN_USER, length, buffer);
}
long CStartParameters::GetProxyEnPswd(unsigned short& length, unsigned char* buffer) const
{
    return getBytes(ATTR_PROXY_EN_PSWD, length, buffer);
}
long CStartParameters::GetProxyEnAuthority(unsigned short& length, unsigned char* buffer) const
{
    return getBytes(ATTR_PROXY_EN_AUTHORITY, length, buffer);
}

long CStartParameters::GetCertificateInfo(CCertificateInfoTlv& info) const
{
    // The literal is the name getCertificateInfo writes to the log, so it has to follow if this
    // method is renamed.
    return getCertificateInfo(ATTR_CERTIFICATE_INFO, info, "CStartParameters::GetCertificateInfo");
}
long CStartParameters::GetAggAuthCertificateInfo(CCertificateInfoTlv& info) const
{
    return getCertificateInfo(ATTR_AGG_AUTH_CERTIFICATE_INFO, info, "CStartParameters::GetAggAuthCertificateInfo");
}
