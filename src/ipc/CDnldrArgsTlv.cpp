// Downloader arguments. See CDnldrArgsTlv.h.
#include "ipc/CDnldrArgsTlv.h"

#include <vector>

#include "common/CAppLog.h"
#include "crypt/CDataCrypt.h"
#include "ipc/CCertificateInfoTlv.h"
#include "ipc/TlvStatus.h"

namespace {

// "No more data" from the attribute layer is a complete read.
long dnldrArgsResult(long rc)
{
    // Codes other than TLV_ERROR_NO_MORE_DATA pass through unchanged, so a caller can still tell
    // an absent attribute from a completed read.
    return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc;
}

// The largest length a 16-bit attribute length can express. setRecord compares the serialised
// certificate record with it before storing.
constexpr size_t MAX_RECORD_BYTES = 0xFFFF;

}  // namespace

// Hands out the creating function without calling it. The object is made later, when a constructor
// passes the pointer to CIPCTLV::createDataCrypt, so a failure to create it appears in that
// constructor's result.
IDataCrypt::PFDataCryptCreate CDnldrArgsTlv::defaultFactory()
{
    return &CDataCrypt::CreateDataCrypt;
}

// The base does all the work: result is whatever createDataCrypt returned, and it must be 0 before
// the setters are used. After a failed creation the object holds no protection object, and values
// added to it would be stored in clear.
CDnldrArgsTlv::CDnldrArgsTlv(long& result, IDataCrypt::PFDataCryptCreate factory)
    : CIPCTLV(result, IPC_MESSAGE_ID_DOWNLOADER_ARGS, IPC_MESSAGE_TYPE_DOWNLOADER, factory)
{
}

// The base constructor has already copied the header fields, created the protection object,
// validated the block and loaded the body by the time this body runs. What remains is to check
// that the message is of the kind this class reads.
CDnldrArgsTlv::CDnldrArgsTlv(long& result, const CIpcMessage& message, IDataCrypt::PFDataCryptCreate factory)
    : CIPCTLV(result, message, factory)
{
    // Keeps the base's error code. Without this return, a message that failed validation could
    // have its real cause replaced by TLV_ERROR_BAD_PARAMETER below.
    if (result != 0) return;
    // Only the low five bits of the type are compared, so flag bits above them do not matter: with
    // type 9, 0x89 & 0x1F is 9 and is accepted, while 0x0A gives 10 and is refused.
    if (GetMessageId() != IPC_MESSAGE_ID_DOWNLOADER_ARGS ||
        (GetMessageType() & 0x1F) != IPC_MESSAGE_TYPE_DOWNLOADER) {
        // The object still exists after this refusal, with the foreign attributes loaded, so the
        // caller has to test result before it calls a getter.
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

// Stores the whole string plus a terminating NUL, so the limit is 65534 characters and a longer
// value gives TLV_ERROR_MAX_VALUE_LEN_EXCEEDED. A NUL inside the text is stored too, but getText
// stops at it: "ab", NUL, "cd" takes 6 bytes and reads back as "ab".
long CDnldrArgsTlv::setText(Attribute type, const std::string& value)
{
    return dnldrArgsResult(addStringValue(type, value));
}

long CDnldrArgsTlv::setTextToNul(Attribute type, const std::string& value)
{
    // Building the copy from c_str() ends it at the first NUL. "ab", NUL, "cd" becomes "ab" and
    // takes 3 bytes, so what is stored is exactly what getText can return.
    return setText(type, std::string(value.c_str()));
}

// Reads occurrence 0 of the attribute. getStringValue empties value before it looks, so after an
// error the caller holds an empty string and not its earlier contents.
long CDnldrArgsTlv::getText(Attribute type, std::string& value) const
{
    return dnldrArgsResult(getStringValue(type, value, 0));
}

// Goes through the two-byte overload of AddAttribute, which encrypts the number like any other
// value when the message has a protection object. The boolean setters share this path.
long CDnldrArgsTlv::setU16(Attribute type, unsigned short value)
{
    return dnldrArgsResult(AddAttribute(type, value));
}

long CDnldrArgsTlv::getU16(Attribute type, unsigned short& value) const
{
    return dnldrArgsResult(GetInfoByType(type, value, 0));
}

// Carries the three enumerations of this message. Their values convert to uint32_t at the call,
// and getEnum casts them back on the way out.
long CDnldrArgsTlv::setI32(Attribute type, uint32_t value)
{
    return dnldrArgsResult(addNumericValue(type, value));
}

long CDnldrArgsTlv::getI32(Attribute type, uint32_t& value) const
{
    return dnldrArgsResult(getNumericValue(type, value));
}

// Nests one message structure inside another: the certificate record is flattened to bytes and
// stored as a single opaque attribute, which getRecord later hands to Deserialize. Nothing is
// added to this message unless serialising succeeds and the size fits.
long CDnldrArgsTlv::setRecord(Attribute type, const CCertificateInfoTlv& info)
{
    std::vector<unsigned char> bytes;
    const long rc = info.Serialize(bytes);
    // A record with no data is reported to the caller but not logged, unlike the other failures,
    // and no empty attribute is left behind that would make the Has... methods answer true.
    if (rc == CERTIFICATEINFO_ERROR_NO_DATA) return rc;
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificateInfoTlv::Serialize", rc);
        return rc;
    }
    // A record of 65535 bytes passes and one of 65536 is refused. This measures the plain bytes;
    // when the message is protected, AddAttribute checks the encrypted length as well.
    if (bytes.size() > MAX_RECORD_BYTES) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return dnldrArgsResult(addVectorValue(type, bytes));
}

long CDnldrArgsTlv::getRecord(Attribute type, CCertificateInfoTlv& info) const
{
    std::vector<unsigned char> bytes;
    const long rc = dnldrArgsResult(getVectorValue(type, bytes, 0));
    // Leaves info untouched when the attribute is absent or cannot be read, because Deserialize
    // has not run yet.
    if (rc != 0) return rc;
    // The code of Deserialize is returned as it is, without the mapping of dnldrArgsResult, so a
    // caller may see a code from the certificate record's own reader.
    return info.Deserialize(bytes);
}

// The accessors from here on bind one attribute number to one helper. A setter and its getter must
// name the same attribute, and the choice between setText and setTextToNul decides what happens to
// a NUL inside the value.
long CDnldrArgsTlv::SetConfigXml(const std::string& v) { return setText(ATTR_CONFIG_XML, v); }
long CDnldrArgsTlv::GetConfigXml(std::string& v) const { return getText(ATTR_CONFIG_XML, v); }
long CDnldrArgsTlv::SetSessionToken(const std::string& v) { return setText(ATTR_SESSION_TOKEN, v); }
long CDnldrArgsTlv::GetSessionToken(std::string& v) const { return getText(ATTR_SESSION_TOKEN, v); }
long CDnldrArgsTlv::SetSessionID(const std::string& v) { return setText(ATTR_SESSION_ID, v); }
long CDnldrArgsTlv::GetSessionID(std::string& v) const { return getText(ATTR_SESSION_ID, v); }
long CDnldrArgsTlv::SetGatewayURL(const std::string& v) { return setText(ATTR_GATEWAY_URL, v); }
long CDnldrArgsTlv::GetGatewayURL(std::string& v) const { return getText(ATTR_GATEWAY_URL, v); }
long CDnldrArgsTlv::SetBaseURI(const std::string& v) { return setText(ATTR_BASE_URI, v); }
long CDnldrArgsTlv::GetBaseURI(std::string& v) const { return getText(ATTR_BASE_URI, v); }
long CDnldrArgsTlv::SetServerCertHash(const std::string& v) { return setText(ATTR_SERVER_CERT_HASH, v); }
long CDnldrArgsTlv::GetServerCertHash(std::string& v) const { return getText(ATTR_SERVER_CERT_HASH, v); }
long CDnldrArgsTlv::SetClientCertHash(const std::string& v) { return setText(ATTR_CLIENT_CERT_HASH, v); }
long CDnldrArgsTlv::GetClientCertHash(std::string& v) const { return getText(ATTR_CLIENT_CERT_HASH, v); }
long CDnldrArgsTlv::SetOptionalModules(const std::string& v) { return setText(ATTR_OPTIONAL_MODULES, v); }
long CDnldrArgsTlv::GetOptionalModules(std::string& v) const { return getText(ATTR_OPTIONAL_MODULES, v); }
long CDnldrArgsTlv::SetProfileURI(const std::string& v) { return setText(ATTR_PROFILE_URI, v); }
long CDnldrArgsTlv::GetProfileURI(std::string& v) const { return getText(ATTR_PROFILE_URI, v); }
long CDnldrArgsTlv::SetProfileHash(const std::string& v) { return setText(ATTR_PROFILE_HASH, v); }
long CDnldrArgsTlv::GetProfileHash(std::string& v) const { return getText(ATTR_PROFILE_HASH, v); }
long CDnldrArgsTlv::SetL10nURI(const std::string& v) { return setText(ATTR_L10N_URI, v); }
long CDnldrArgsTlv::GetL10nURI(std::string& v) const { return getText(ATTR_L10N_URI, v); }
long CDnldrArgsTlv::SetCfgCookie(const std::string& v) { return setText(ATTR_CFG_COOKIE, v); }
long CDnldrArgsTlv::GetCfgCookie(std::string& v) const { return getText(ATTR_CFG_COOKIE, v); }

// The enumerations travel as 32-bit numbers, so renumbering an enumerator changes what the other
// end of the link reads.
long CDnldrArgsTlv::SetConnectionType(ConnectProtocolType v) { return setI32(ATTR_CONNECTION_TYPE, v); }
long CDnldrArgsTlv::GetConnectionType(ConnectProtocolType& v) const { return getEnum(ATTR_CONNECTION_TYPE, v); }
long CDnldrArgsTlv::SetTunnelState(STATE v) { return setI32(ATTR_TUNNEL_STATE, v); }
long CDnldrArgsTlv::GetTunnelState(STATE& v) const { return getEnum(ATTR_TUNNEL_STATE, v); }
long CDnldrArgsTlv::SetOperatingMode(DnldrOperatingMode v) { return setI32(ATTR_OPERATING_MODE, v); }
long CDnldrArgsTlv::GetOperatingMode(DnldrOperatingMode& v) const { return getEnum(ATTR_OPERATING_MODE, v); }

// A boolean travels as the 16-bit number 1 or 0, and its getter takes any other non-zero number as
// true too.
long CDnldrArgsTlv::SetDetermineProxy(const bool& v) { return setU16(ATTR_DETERMINE_PROXY, v ? 1 : 0); }
long CDnldrArgsTlv::GetDetermineProxy(bool& v) const
{
    unsigned short read = 0;
    const long rc = getU16(ATTR_DETERMINE_PROXY, read);
    // Assigned on failure as well, so v is false after every error and not only for an absent
    // attribute. The caller needs rc to tell a stored false from a failed read.
    v = rc == 0 && read != 0;
    return rc;
}
// The text setters of the proxy group cut the value at its first NUL, where the session and
// profile setters above store the full length.
long CDnldrArgsTlv::SetProxyString(const std::string& v) { return setTextToNul(ATTR_PROXY_STRING, v); }
long CDnldrArgsTlv::GetProxyString(std::string& v) const { return getText(ATTR_PROXY_STRING, v); }
long CDnldrArgsTlv::SetProxyHost(const std::string& v) { return setTextToNul(ATTR_PROXY_HOST, v); }
long CDnldrArgsTlv::GetProxyHost(std::string& v) const { return getText(ATTR_PROXY_HOST, v); }
long CDnldrArgsTlv::SetProxyPort(const std::string& v) { return setTextToNul(ATTR_PROXY_PORT, v); }
long CDnldrArgsTlv::GetProxyPort(std::string& v) const { return getText(ATTR_PROXY_PORT, v); }
long CDnldrArgsTlv::SetProxyRealm(const std::string& v) { return setTextToNul(ATTR_PROXY_REALM, v); }
long CDnldrArgsTlv::GetProxyRealm(std::string& v) const { return getText(ATTR_PROXY_REALM, v); }
long CDnldrArgsTlv::SetProxyType(const unsigned short& v) { return setU16(ATTR_PROXY_TYPE, v); }
long CDnldrArgsTlv::GetProxyType(unsigned short& v) const { return getU16(ATTR_PROXY_TYPE, v); }
long CDnldrArgsTlv::SetProxyMessage(const std::string& v) { return setTextToNul(ATTR_PROXY_MESSAGE, v); }
long CDnldrArgsTlv::GetProxyMessage(std::string& v) const { return getText(ATTR_PROXY_MESSAGE, v); }
long CDnldrArgsTlv::SetProxyUser(const std::string& v) { return setTextToNul(ATTR_PROXY_USER, v); }
long CDnldrArgsTlv::GetProxyUser(std::string& v) const { return getText(ATTR_PROXY_USER, v); }
long CDnldrArgsTlv::SetProxyPassword(const std::string& v) { return setTextToNul(ATTR_PROXY_PASSWORD, v); }
long CDnldrArgsTlv::GetProxyPassword(std::string& v) const { return getText(ATTR_PROXY_PASSWORD, v); }
long CDnldrArgsTlv::SetProxyAuthority(const std::string& v) { return setTextToNul(ATTR_PROXY_AUTHORITY, v); }
long CDnldrArgsTlv::GetProxyAuthority(std::string& v) const { return getText(ATTR_PROXY_AUTHORITY, v); }
long CDnldrArgsTlv::SetUsingSmartcard(bool v) { return setU16(ATTR_USING_SMARTCARD, v ? 1 : 0); }
long CDnldrArgsTlv::GetUsingSmartcard(bool& v) const
{
    unsigned short read = 0;
    const long rc = getU16(ATTR_USING_SMARTCARD, read);
    // Same rule as GetDetermineProxy: a stored 2 reads as true, and any failed read gives false
    // together with its code.
    v = rc == 0 && read != 0;
    return rc;
}

// The address is kept as text and is not parsed here, so its form is up to the caller.
long CDnldrArgsTlv::SetGatewayPrimaryIPAddress(const std::string& v) { return setTextToNul(ATTR_GATEWAY_PRIMARY_IP, v); }
long CDnldrArgsTlv::GetGatewayPrimaryIPAddress(std::string& v) const { return getText(ATTR_GATEWAY_PRIMARY_IP, v); }
long CDnldrArgsTlv::SetGatewaySecondaryIPAddress(const std::string& v)
{
    return setTextToNul(ATTR_GATEWAY_SECONDARY_IP, v);
}
long CDnldrArgsTlv::GetGatewaySecondaryIPAddress(std::string& v) const { return getText(ATTR_GATEWAY_SECONDARY_IP, v); }

long CDnldrArgsTlv::SetCertificateInfo(const CCertificateInfoTlv& i) { return setRecord(ATTR_CERTIFICATE_INFO, i); }
long CDnldrArgsTlv::GetCertificateInfo(CCertificateInfoTlv& i) const { return getRecord(ATTR_CERTIFICATE_INFO, i); }
// Tests only for the attribute's presence. The record is not decoded, so GetCertificateInfo can
// still fail after this answers true.
bool CDnldrArgsTlv::HasCertificateInfo() const { return HasAttribute(ATTR_CERTIFICATE_INFO); }
// Uses the same record format as SetCertificateInfo under another attribute number, so a message
// can carry both certificates independently.
long CDnldrArgsTlv::SetAggAuthCertificateInfo(const CCertificateInfoTlv& i)
{
    return setRecord(ATTR_AGGAUTH_CERTIFICATE_INFO, i);
}
long CDnldrArgsTlv::GetAggAuthCertificateInfo(CCertificateInfoTlv& i) const
{
    return getRecord(ATTR_AGGAUTH_CERTIFICATE_INFO, i);
}
bool CDnldrArgsTlv::HasAggAuthCertificateInfo() const { return HasAttribute(ATTR_AGGAUTH_CERTIFICATE_INFO); }

long CDnldrArgsTlv::SetSGFriendlyHostName(const std::string& v) { return setTextToNul(ATTR_SG_FRIENDLY_HOST_NAME, v); }
long CDnldrArgsTlv::GetSGFriendlyHostName(std::string& v) const { return getText(ATTR_SG_FRIENDLY_HOST_NAME, v); }
long CDnldrArgsTlv::SetExternalSSOLogoutUrl(const std::string& v)
{
    return setTextToNul(ATTR_EXTERNAL_SSO_LOGOUT_URL, v);
}
long CDnldrArgsTlv::GetExternalSSOLogoutUrl(std::string& v) const { return getText(ATTR_EXTERNAL_SSO_LOGOUT_URL, v); }
// Stored with setText, unlike the two setters before it, so the full length is kept even if the
// name contains a NUL.
long CDnldrArgsTlv::SetAlternativeProfileName(const std::string& v) { return setText(ATTR_ALTERNATIVE_PROFILE_NAME, v); }
long CDnldrArgsTlv::GetAlternativeProfileName(std::string& v) const
{
    return getText(ATTR_ALTERNATIVE_PROFILE_NAME, v);
}
