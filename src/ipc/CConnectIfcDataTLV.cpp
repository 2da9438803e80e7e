// Connect-interface data message. See CConnectIfcDataTLV.h.
#include "ipc/CConnectIfcDataTLV.h"

#include <cstring>

#include "common/CAppLog.h"

namespace {
// The attribute layer's "no more data" after the last attribute counts as success.
long connectIfcStatus(long rc)
{
    // With this code folded into 0, callers can treat any nonzero answer from a Set as a failure;
    // other codes pass through unchanged. The getters do not go through here and hand back the
    // base class's code as it is.
    return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc;
}
}  // namespace

// Nothing is added here: the message gets its fields only from the Set calls that follow, so a
// field the caller does not set is simply absent for the reader.
CConnectIfcDataTLV::CConnectIfcDataTLV(long& result, IIpcResponseCB* responseCookie,
                                       IDataCrypt::PFDataCryptCreate factory)
    : CIPCTLV(result, IPC_MESSAGE_ID_CONNECT_IFC_DATA, IPC_MESSAGE_TYPE_TUNNEL_START, responseCookie, factory)
{
}

// Uses the same id and type as a request, so the reading constructor below accepts both directions
// and the two sides share one set of getters.
CConnectIfcDataTLV::CConnectIfcDataTLV(long& result, const CIpcResponseInfo& request,
                                       IDataCrypt::PFDataCryptCreate factory)
    : CIPCTLV(result, IPC_MESSAGE_ID_CONNECT_IFC_DATA, IPC_MESSAGE_TYPE_TUNNEL_START, request, factory)
{
}

CConnectIfcDataTLV::CConnectIfcDataTLV(long& result, const CIpcMessage& message,
                                       IDataCrypt::PFDataCryptCreate factory)
    : CIPCTLV(result, message, factory)
{
    // The id and type mean something only once the base class has taken in the message, and its
    // error code must reach the caller unchanged.
    if (result != 0) return;
    if (GetMessageId() != IPC_MESSAGE_ID_CONNECT_IFC_DATA || GetMessageType() != IPC_MESSAGE_TYPE_TUNNEL_START) {
        // The constructor reports through result and does not throw, so the object exists even for
        // a foreign message. The caller has to check result before using any getter, because
        // attribute numbers of another message would be read as fields of this one.
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

// Common path of the text setters. It does not look for an earlier attribute of the same type, so
// setting a field twice leaves two of them, and a getter that asks for index 0 keeps returning the
// older value. Only the credential names and values are meant to repeat.
long CConnectIfcDataTLV::setString(Attribute type, const std::string& value)
{
    return connectIfcStatus(addStringValue(type, value));
}

long CConnectIfcDataTLV::setU16(Attribute type, uint16_t value)
{
    // Protected: two bytes in host order; unprotected: the inline form.
    return connectIfcStatus(AddAttribute(type, static_cast<unsigned short>(value)));
}

long CConnectIfcDataTLV::getU16(Attribute type, uint16_t& value) const
{
    // Reading into a local keeps the caller's value untouched on failure, so a default placed
    // there beforehand survives a missing attribute.
    unsigned short read = 0;
    long rc = GetInfoByType(type, read, 0);
    if (rc == 0) value = read;
    return rc;
}

long CConnectIfcDataTLV::setBool(Attribute type, bool value)
{
    // The size of a C++ bool is up to the implementation, so the flag is turned into exactly one
    // byte, 0 or 1, which getBool reads back as one byte.
    const unsigned char byte = value ? 1 : 0;
    return connectIfcStatus(AddAttribute(type, 1, &byte, false));
}

long CConnectIfcDataTLV::getBool(Attribute type, bool& value) const
{
    unsigned char byte = 0;
    long rc = getNumericValue(type, byte);
    // Any nonzero byte counts as true: a received 2 gives true, although setBool writes only 0 or
    // 1.
    if (rc == 0) value = byte != 0;
    return rc;
}

// The length has 16 bits, so one attribute takes at most 65535 bytes. Callers holding a wider size
// must check it before the call, since the conversion to uint16_t keeps only the low bits: 65541
// would arrive as 5.
long CConnectIfcDataTLV::setBytes(Attribute type, uint16_t length, const unsigned char* data)
{
    // A null pointer is acceptable only together with length 0, which is passed on as an empty
    // value. Null with length 5 stops here, before anything could read from the pointer.
    if (length != 0 && data == nullptr) return TLV_ERROR_BAD_PARAMETER;
    return connectIfcStatus(AddAttribute(type, length, data, false));
}

long CConnectIfcDataTLV::getBytes(Attribute type, uint32_t& length, unsigned char* buffer) const
{
    // This variable works in both directions: it goes in as the size of the buffer and comes back
    // as the length of the value. The caller's length is left alone until the outcome is known.
    unsigned int capacity = length;
    long rc = GetInfoByType(type, buffer, capacity, 0);
    // Two outcomes report a length: success, and a buffer that is too small, where the caller can
    // allocate and call again. With a 16-byte buffer and a 40-byte value, length becomes 40 and
    // the insufficient-buffer code is returned. On any other error length still holds the caller's
    // buffer size, so it must not be taken for a value length.
    if (rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER) length = capacity;
    return rc;
}

// T is deduced from the setter's parameter and decides the width of the value. The matching getter
// passes a variable of the same type to getNumericValue, so a change of one parameter type has to
// be made in both. The template is defined in this source file, which is enough because it is
// private and called only here.
template <typename T>
long CConnectIfcDataTLV::setNumber(Attribute type, T value)
{
    return connectIfcStatus(addNumericValue(type, value));
}

// Takes the values of AgentConnectRequestType, 0 to 2. The enumeration is 32 bits wide but the
// attribute 16, so a value added later has to stay below 65536.
long CConnectIfcDataTLV::SetConnectMessageType(uint16_t type)
{
    return setU16(ATTR_CONNECT_MESSAGE_TYPE, type);
}

long CConnectIfcDataTLV::GetConnectMessageType(uint16_t& type) const
{
    return getU16(ATTR_CONNECT_MESSAGE_TYPE, type);
}

long CConnectIfcDataTLV::SetResponseType(uint16_t type)
{
    return setU16(ATTR_RESPONSE_TYPE, type);
}

long CConnectIfcDataTLV::GetResponseType(uint16_t& type) const
{
    return getU16(ATTR_RESPONSE_TYPE, type);
}

long CConnectIfcDataTLV::SetOpCode(uint16_t opcode)
{
    return setU16(ATTR_OPCODE, opcode);
}

long CConnectIfcDataTLV::GetOpCode(uint16_t& opcode) const
{
    return getU16(ATTR_OPCODE, opcode);
}

long CConnectIfcDataTLV::SetProxyType(uint16_t type)
{
    return setU16(ATTR_PROXY_TYPE, type);
}

long CConnectIfcDataTLV::GetProxyType(uint16_t& type) const
{
    return getU16(ATTR_PROXY_TYPE, type);
}

// The count is a field of its own: adding credential names or values does not change it, so
// whoever fills the message must keep it in step with them.
long CConnectIfcDataTLV::SetCredentialsCount(uint16_t count)
{
    return setU16(ATTR_CREDENTIALS_COUNT, count);
}

// Returns what the sender stated, which can differ from the number of attributes present. A loop
// over the credentials should be bounded by GetCredentialsNameCount and GetCredentialsValueCount.
long CConnectIfcDataTLV::GetCredentialsCount(uint16_t& count) const
{
    return getU16(ATTR_CREDENTIALS_COUNT, count);
}

long CConnectIfcDataTLV::SetContentType(uint16_t type)
{
    return setU16(ATTR_CONTENT_TYPE, type);
}

long CConnectIfcDataTLV::GetContentType(uint16_t& type) const
{
    return getU16(ATTR_CONTENT_TYPE, type);
}

// The result is data of the message, while the returned long only says whether it could be added.
// The fixed 64 bits keep the number the same at both ends, whatever the width of long in either
// process.
long CConnectIfcDataTLV::SetConnectMessageResult(int64_t result)
{
    return setNumber(ATTR_CONNECT_MESSAGE_RESULT, result);
}

long CConnectIfcDataTLV::GetConnectMessageResult(int64_t& result) const
{
    return getNumericValue(ATTR_CONNECT_MESSAGE_RESULT, result);
}

long CConnectIfcDataTLV::SetPID(int32_t pid)
{
    return setNumber(ATTR_PID, pid);
}

long CConnectIfcDataTLV::GetPID(int32_t& pid) const
{
    return getNumericValue(ATTR_PID, pid);
}

// This and the other three PVH indicators travel as 32-bit integers and not through setBool, so a
// value other than 0 or 1 arrives as it was set. Reading one with getBool would ask for a single
// byte and not match.
long CConnectIfcDataTLV::SetPVHTokenVerified(int32_t value)
{
    return setNumber(ATTR_PVH_TOKEN_VERIFIED, value);
}

long CConnectIfcDataTLV::GetPVHTokenVerified(int32_t& value) const
{
    return getNumericValue(ATTR_PVH_TOKEN_VERIFIED, value);
}

long CConnectIfcDataTLV::SetProcessedPVHData(int32_t value)
{
    return setNumber(ATTR_PROCESSED_PVH_DATA, value);
}

long CConnectIfcDataTLV::GetProcessedPVHData(int32_t& value) const
{
    return getNumericValue(ATTR_PROCESSED_PVH_DATA, value);
}

long CConnectIfcDataTLV::SetPVHEventFired(int32_t value)
{
    return setNumber(ATTR_PVH_EVENT_FIRED, value);
}

long CConnectIfcDataTLV::GetPVHEventFired(int32_t& value) const
{
    return getNumericValue(ATTR_PVH_EVENT_FIRED, value);
}

long CConnectIfcDataTLV::SetVerifyPVHTokenOnly(int32_t value)
{
    return setNumber(ATTR_VERIFY_PVH_TOKEN_ONLY, value);
}

long CConnectIfcDataTLV::GetVerifyPVHTokenOnly(int32_t& value) const
{
    return getNumericValue(ATTR_VERIFY_PVH_TOKEN_ONLY, value);
}

long CConnectIfcDataTLV::SetClientCertStoreType(uint32_t storeType)
{
    return setNumber(ATTR_CLIENT_CERT_STORE_TYPE, storeType);
}

long CConnectIfcDataTLV::GetClientCertStoreType(uint32_t& storeType) const
{
    return getNumericValue(ATTR_CLIENT_CERT_STORE_TYPE, storeType);
}

long CConnectIfcDataTLV::SetLastConnectError(const std::string& text)
{
    return setString(ATTR_LAST_CONNECT_ERROR, text);
}

long CConnectIfcDataTLV::GetLastConnectError(std::string& text) const
{
    // Index 0 asks for the first occurrence, as in the other getters of single texts. The code is
    // returned as received, so test it before using the text.
    return getStringValue(ATTR_LAST_CONNECT_ERROR, text, 0);
}

long CConnectIfcDataTLV::SetConfigCookie(const std::string& cookie)
{
    return setString(ATTR_CONFIG_COOKIE, cookie);
}

long CConnectIfcDataTLV::GetConfigCookie(std::string& cookie) const
{
    return getStringValue(ATTR_CONFIG_COOKIE, cookie, 0);
}

long CConnectIfcDataTLV::SetAuthCookie(const std::string& cookie)
{
    return setString(ATTR_AUTH_COOKIE, cookie);
}

long CConnectIfcDataTLV::GetAuthCookie(std::string& cookie) const
{
    return getStringValue(ATTR_AUTH_COOKIE, cookie, 0);
}

long CConnectIfcDataTLV::SetResponseString(const std::string& text)
{
    return setString(ATTR_RESPONSE_STRING, text);
}

long CConnectIfcDataTLV::GetResponseString(std::string& text) const
{
    return getStringValue(ATTR_RESPONSE_STRING, text, 0);
}

long CConnectIfcDataTLV::SetCertMatchPattern(const std::string& pattern)
{
    return setString(ATTR_CERT_MATCH_PATTERN, pattern);
}

long CConnectIfcDataTLV::GetCertMatchPattern(std::string& pattern) const
{
    return getStringValue(ATTR_CERT_MATCH_PATTERN, pattern, 0);
}

long CConnectIfcDataTLV::SetEnrollmentCAHref(const std::string& href)
{
    return setString(ATTR_ENROLLMENT_CA_HREF, href);
}

long CConnectIfcDataTLV::GetEnrollmentCAHref(std::string& href) const
{
    return getStringValue(ATTR_ENROLLMENT_CA_HREF, href, 0);
}

long CConnectIfcDataTLV::SetServerCertThumbprint(const std::string& thumbprint)
{
    return setString(ATTR_SERVER_CERT_THUMBPRINT, thumbprint);
}

long CConnectIfcDataTLV::GetServerCertThumbprint(std::string& thumbprint) const
{
    return getStringValue(ATTR_SERVER_CERT_THUMBPRINT, thumbprint, 0);
}

long CConnectIfcDataTLV::SetClientCertThumbprint(const std::string& thumbprint)
{
    return setString(ATTR_CLIENT_CERT_THUMBPRINT, thumbprint);
}

long CConnectIfcDataTLV::GetClientCertThumbprint(std::string& thumbprint) const
{
    return getStringValue(ATTR_CLIENT_CERT_THUMBPRINT, thumbprint, 0);
}

long CConnectIfcDataTLV::SetProxyHost(const std::string& host)
{
    return setString(ATTR_PROXY_HOST, host);
}

long CConnectIfcDataTLV::GetProxyHost(std::string& host) const
{
    return getStringValue(ATTR_PROXY_HOST, host, 0);
}

// The port is text, and no range or digit check happens on either side of this class; a reader
// that needs a number has to convert and validate it.
long CConnectIfcDataTLV::SetProxyPort(const std::string& port)
{
    return setString(ATTR_PROXY_PORT, port);
}

long CConnectIfcDataTLV::GetProxyPort(std::string& port) const
{
    return getStringValue(ATTR_PROXY_PORT, port, 0);
}

long CConnectIfcDataTLV::SetProxyRealm(const std::string& realm)
{
    return setString(ATTR_PROXY_REALM, realm);
}

long CConnectIfcDataTLV::GetProxyRealm(std::string& realm) const
{
    return getStringValue(ATTR_PROXY_REALM, realm, 0);
}

long CConnectIfcDataTLV::SetProxyMessage(const std::string& message)
{
    return setString(ATTR_PROXY_MESSAGE, message);
}

long CConnectIfcDataTLV::GetProxyMessage(std::string& message) const
{
    return getStringValue(ATTR_PROXY_MESSAGE, message, 0);
}

long CConnectIfcDataTLV::SetPeerUrl(const std::string& url)
{
    return setString(ATTR_PEER_URL, url);
}

long CConnectIfcDataTLV::GetPeerUrl(std::string& url) const
{
    return getStringValue(ATTR_PEER_URL, url, 0);
}

long CConnectIfcDataTLV::SetOrigPeerUrl(const std::string& url)
{
    return setString(ATTR_ORIG_PEER_URL, url);
}

long CConnectIfcDataTLV::GetOrigPeerUrl(std::string& url) const
{
    return getStringValue(ATTR_ORIG_PEER_URL, url, 0);
}

long CConnectIfcDataTLV::SetDestFilePath(const std::string& path)
{
    return setString(ATTR_DEST_FILE_PATH, path);
}

long CConnectIfcDataTLV::GetDestFilePath(std::string& path) const
{
    return getStringValue(ATTR_DEST_FILE_PATH, path, 0);
}

long CConnectIfcDataTLV::SetPVHToken(const std::string& token)
{
    return setString(ATTR_PVH_TOKEN, token);
}

long CConnectIfcDataTLV::GetPVHToken(std::string& token) const
{
    return getStringValue(ATTR_PVH_TOKEN, token, 0);
}

long CConnectIfcDataTLV::SetPVHTicket(const std::string& ticket)
{
    return setString(ATTR_PVH_TICKET, ticket);
}

long CConnectIfcDataTLV::GetPVHTicket(std::string& ticket) const
{
    return getStringValue(ATTR_PVH_TICKET, ticket, 0);
}

long CConnectIfcDataTLV::SetPVHStubUrl(const std::string& url)
{
    return setString(ATTR_PVH_STUB_URL, url);
}

long CConnectIfcDataTLV::GetPVHStubUrl(std::string& url) const
{
    return getStringValue(ATTR_PVH_STUB_URL, url, 0);
}

long CConnectIfcDataTLV::SetPVHStartUrl(const std::string& url)
{
    return setString(ATTR_PVH_START_URL, url);
}

long CConnectIfcDataTLV::GetPVHStartUrl(std::string& url) const
{
    return getStringValue(ATTR_PVH_START_URL, url, 0);
}

long CConnectIfcDataTLV::SetGroupURLCookie(const std::string& cookie)
{
    return setString(ATTR_GROUP_URL_COOKIE, cookie);
}

long CConnectIfcDataTLV::GetGroupURLCookie(std::string& cookie) const
{
    return getStringValue(ATTR_GROUP_URL_COOKIE, cookie, 0);
}

long CConnectIfcDataTLV::SetIKEIdentity(const std::string& identity)
{
    return setString(ATTR_IKE_IDENTITY, identity);
}

long CConnectIfcDataTLV::GetIKEIdentity(std::string& identity) const
{
    return getStringValue(ATTR_IKE_IDENTITY, identity, 0);
}

long CConnectIfcDataTLV::SetAggAuthRequest(const std::string& request)
{
    return setString(ATTR_AGG_AUTH_REQUEST, request);
}

long CConnectIfcDataTLV::GetAggAuthRequest(std::string& request) const
{
    return getStringValue(ATTR_AGG_AUTH_REQUEST, request, 0);
}

long CConnectIfcDataTLV::SetAggAuthFlag(const std::string& flag)
{
    return setString(ATTR_AGG_AUTH_FLAG, flag);
}

long CConnectIfcDataTLV::GetAggAuthFlag(std::string& flag) const
{
    return getStringValue(ATTR_AGG_AUTH_FLAG, flag, 0);
}

long CConnectIfcDataTLV::SetProxyString(const std::string& proxy)
{
    return setString(ATTR_PROXY_STRING, proxy);
}

long CConnectIfcDataTLV::GetProxyString(std::string& proxy) const
{
    return getStringValue(ATTR_PROXY_STRING, proxy, 0);
}

long CConnectIfcDataTLV::SetPeerPrimaryIPAddress(const std::string& address)
{
    return setString(ATTR_PEER_PRIMARY_IP, address);
}

long CConnectIfcDataTLV::GetPeerPrimaryIPAddress(std::string& address) const
{
    return getStringValue(ATTR_PEER_PRIMARY_IP, address, 0);
}

long CConnectIfcDataTLV::SetPeerSecondaryIPAddress(const std::string& address)
{
    return setString(ATTR_PEER_SECONDARY_IP, address);
}

long CConnectIfcDataTLV::GetPeerSecondaryIPAddress(std::string& address) const
{
    return getStringValue(ATTR_PEER_SECONDARY_IP, address, 0);
}

long CConnectIfcDataTLV::SetIsSBL(bool sbl)
{
    return setBool(ATTR_IS_SBL, sbl);
}

long CConnectIfcDataTLV::GetIsSBL(bool& sbl) const
{
    return getBool(ATTR_IS_SBL, sbl);
}

long CConnectIfcDataTLV::SetClientAuthCertNeeded(bool needed)
{
    return setBool(ATTR_CLIENT_AUTH_CERT_NEEDED, needed);
}

long CConnectIfcDataTLV::GetClientAuthCertNeeded(bool& needed) const
{
    return getBool(ATTR_CLIENT_AUTH_CERT_NEEDED, needed);
}

// Independent of the address itself: setting true neither adds nor requires attribute 50, so the
// caller sets SetPeerPrimaryIPAddress as well.
long CConnectIfcDataTLV::SetUsePeerPrimaryIPAddress(bool usePrimary)
{
    return setBool(ATTR_USE_PEER_PRIMARY_IP, usePrimary);
}

long CConnectIfcDataTLV::GetUsePeerPrimaryIPAddress(bool& usePrimary) const
{
    return getBool(ATTR_USE_PEER_PRIMARY_IP, usePrimary);
}

// The bytes are opaque here and may contain zeros, which is why an explicit length goes with them
// instead of a string.
long CConnectIfcDataTLV::SetProxyEnPrincipal(uint16_t length, const unsigned char* data)
{
    return setBytes(ATTR_PROXY_EN_PRINCIPAL, length, data);
}

long CConnectIfcDataTLV::GetProxyEnPrincipal(uint32_t& length, unsigned char* buffer) const
{
    return getBytes(ATTR_PROXY_EN_PRINCIPAL, length, buffer);
}

long CConnectIfcDataTLV::SetProxyEnPassword(uint16_t length, const unsigned char* data)
{
    return setBytes(ATTR_PROXY_EN_PASSWORD, length, data);
}

long CConnectIfcDataTLV::GetProxyEnPassword(uint32_t& length, unsigned char* buffer) const
{
    return getBytes(ATTR_PROXY_EN_PASSWORD, length, buffer);
}

long CConnectIfcDataTLV::SetProxyEnAuthority(uint16_t length, const unsigned char* data)
{
    return setBytes(ATTR_PROXY_EN_AUTHORITY, length, data);
}

long CConnectIfcDataTLV::GetProxyEnAuthority(uint32_t& length, unsigned char* buffer) const
{
    return getBytes(ATTR_PROXY_EN_AUTHORITY, length, buffer);
}

// The blob goes into a single attribute and is not split, so the 16-bit length is also the limit
// for the whole blob.
long CConnectIfcDataTLV::SetDataBlobBuffer(uint16_t length, const unsigned char* data)
{
    return setBytes(ATTR_DATA_BLOB, length, data);
}

long CConnectIfcDataTLV::GetDataBlobBuffer(uint32_t& length, unsigned char* buffer) const
{
    return getBytes(ATTR_DATA_BLOB, length, buffer);
}

long CConnectIfcDataTLV::SetProtocolType(ConnectProtocolType type)
{
    // Only the low 16 bits are sent and the getter rebuilds the value from them, so every
    // enumerator in use has to lie between 0 and 65535. The same holds for the version and scope
    // setters below.
    return setU16(ATTR_PROTOCOL_TYPE, static_cast<uint16_t>(type));
}

long CConnectIfcDataTLV::GetProtocolType(ConnectProtocolType& type) const
{
    uint16_t read = 0;
    long rc = getU16(ATTR_PROTOCOL_TYPE, read);
    // Unlike plain getU16 use, the output is written on failure too: any error, not just a missing
    // attribute, replaces the caller's value with 0. The returned code is what tells a missing
    // value from a 0 that was really sent.
    type = static_cast<ConnectProtocolType>(rc == 0 ? read : 0);
    return rc;
}

long CConnectIfcDataTLV::SetIKEAuthMethod(uint32_t method)
{
    // The parameter is 32 bits wide but the attribute is not: 65537 would be sent as 1. Methods
    // must therefore fit in 16 bits.
    return setU16(ATTR_IKE_AUTH_METHOD, static_cast<uint16_t>(method));
}

long CConnectIfcDataTLV::GetIKEAuthMethod(uint32_t& method) const
{
    uint16_t read = 0;
    long rc = getU16(ATTR_IKE_AUTH_METHOD, read);
    method = static_cast<uint32_t>(rc == 0 ? read : 0);
    return rc;
}

long CConnectIfcDataTLV::SetProtocolVersion(ProtocolVersion version)
{
    return setU16(ATTR_PROTOCOL_VERSION, static_cast<uint16_t>(version));
}

long CConnectIfcDataTLV::GetProtocolVersion(ProtocolVersion& version) const
{
    // getU16 takes a uint16_t reference, which an enumeration variable cannot bind to, hence the
    // local and the cast afterwards.
    uint16_t read = 0;
    long rc = getU16(ATTR_PROTOCOL_VERSION, read);
    version = static_cast<ProtocolVersion>(rc == 0 ? read : 0);
    return rc;
}

long CConnectIfcDataTLV::SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope)
{
    return setU16(ATTR_VPN_TUNNEL_SCOPE, static_cast<uint16_t>(scope));
}

long CConnectIfcDataTLV::GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const
{
    uint16_t read = 0;
    long rc = getU16(ATTR_VPN_TUNNEL_SCOPE, read);
    // A reader that ignores the code cannot tell an absent scope from one sent as 0.
    scope = static_cast<VPN_TUNNEL_SCOPE>(rc == 0 ? read : 0);
    return rc;
}

// Names and values are separate repeated attributes, linked only by their order. Add one value for
// each name, in the same sequence: with names A and B but a value for B alone, index 0 would pair
// A with B's value.
long CConnectIfcDataTLV::AddCredentialsName(const std::string& name)
{
    return setString(ATTR_CREDENTIALS_NAME, name);
}

// The index starts at 0, so with three names the valid ones are 0 to 2, and 3 answers
// TLV_ERROR_NO_ATTRIBUTE.
long CConnectIfcDataTLV::GetCredentialsName(std::string& name, unsigned int index) const
{
    return getStringValue(ATTR_CREDENTIALS_NAME, name, index);
}

long CConnectIfcDataTLV::AddCredentialsValue(const std::string& value)
{
    return setString(ATTR_CREDENTIALS_VALUE, value);
}

// Use the index of the name it belongs to. The two counts are kept apart, so a name found at an
// index does not prove that a value exists there.
long CConnectIfcDataTLV::GetCredentialsValue(std::string& value, unsigned int index) const
{
    return getStringValue(ATTR_CREDENTIALS_VALUE, value, index);
}

// One call appends two attributes, but not as a unit: if the second fails, the first stays in the
// message. After a nonzero code the caller should give up the message, because a repeated call
// would append the first key again.
long CConnectIfcDataTLV::SetStrapPubKey(const std::string& publicKey, const std::string& dhPublicKey)
{
    long rc = setString(ATTR_STRAP_PUB_KEY, publicKey);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIPCTLV::addStringValue", rc);
        // Leaving here keeps the second key from being added without the first.
        return rc;
    }
    rc = setString(ATTR_STRAP_DH_PUB_KEY, dhPublicKey);
    if (rc != 0) {
        // Both failures log the same call name, so the extra text is what identifies the second
        // key as the one that failed.
        CAPPLOG_RETURN_CODE_F('E', "CIPCTLV::addStringValue", rc, "DH_KEY");
    }
    return rc;
}

// The keys are set together but read separately, each with its own code, so a reader that needs
// both has to check both calls.
long CConnectIfcDataTLV::GetStrapPubKey(std::string& publicKey) const
{
    return getStringValue(ATTR_STRAP_PUB_KEY, publicKey, 0);
}

long CConnectIfcDataTLV::GetStrapDHPubKey(std::string& dhPublicKey) const
{
    return getStringValue(ATTR_STRAP_DH_PUB_KEY, dhPublicKey, 0);
}

long CConnectIfcDataTLV::SetSGFriendlyHostName(const std::string& name)
{
    // Building a new string from c_str() ends the copy at the first NUL, where the other text
    // setters pass the whole string on. A 5-character name made of "gw", a NUL and "xy" is stored
    // as "gw"; a name without a NUL is unchanged.
    return setString(ATTR_SG_FRIENDLY_HOST_NAME, std::string(name.c_str()));
}

long CConnectIfcDataTLV::GetSGFriendlyHostName(std::string& name) const
{
    return getStringValue(ATTR_SG_FRIENDLY_HOST_NAME, name, 0);
}
