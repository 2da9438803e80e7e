// Connect-interface data (id 19, type 1): the connection-attempt record that the library
// hands the agent when the agent must talk to the secure gateway on its behalf, and the
// agent's updated copy of it coming back, with the agent's result code. One attribute per
// field of the record; the library always builds and reads it with a protection factory,
// so every value on the wire is protected with the key of the key exchange.
//
// The class only maps values to attributes; filling it from a record and a record from it
// belong to the record. A message object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "common/AgentStateTypes.h"
#include "common/VpnTunnelScope.h"
#include "ipc/CIPCTLV.h"

// What the library asks of the agent (attribute 1).
enum AgentConnectRequestType : uint32_t {
    AgentConnectRequestConnect = 0,  // start the agent's exchange with the gateway
    AgentConnectRequestSend = 1,     // continue the exchange the agent holds
    AgentConnectRequestCleanup = 2,  // the attempt has ended; the agent drops its side
};

class CConnectIfcDataTLV : public CIPCTLV
{
public:
    enum Attribute : unsigned short {
        ATTR_CONNECT_MESSAGE_TYPE = 1,
        ATTR_CONNECT_MESSAGE_RESULT = 2,
        ATTR_PID = 3,
        ATTR_LAST_CONNECT_ERROR = 4,
        ATTR_CONFIG_COOKIE = 5,
        ATTR_AUTH_COOKIE = 6,
        ATTR_RESPONSE_STRING = 7,
        ATTR_CERT_MATCH_PATTERN = 8,
        ATTR_ENROLLMENT_CA_HREF = 9,
        ATTR_RESPONSE_TYPE = 10,
        ATTR_OPCODE = 11,
        ATTR_SERVER_CERT_THUMBPRINT = 12,
        ATTR_CLIENT_CERT_THUMBPRINT = 15,
        ATTR_PROXY_HOST = 16,
        ATTR_PROXY_PORT = 17,
        ATTR_PROXY_REALM = 18,
        ATTR_PROXY_MESSAGE = 19,
        ATTR_PROXY_TYPE = 20,
        ATTR_PROXY_EN_PRINCIPAL = 21,
        ATTR_PROXY_EN_PASSWORD = 22,
        ATTR_PROXY_EN_AUTHORITY = 23,
        ATTR_PEER_URL = 24,
        ATTR_ORIG_PEER_URL = 25,
        ATTR_CREDENTIALS_NAME = 26,
        ATTR_CREDENTIALS_VALUE = 27,
        ATTR_CREDENTIALS_COUNT = 28,
        ATTR_CONTENT_TYPE = 29,
        ATTR_DATA_BLOB = 30,
        ATTR_DEST_FILE_PATH = 31,
        ATTR_PVH_TOKEN = 32,
        ATTR_PVH_TICKET = 33,
        ATTR_PVH_STUB_URL = 34,
        ATTR_PVH_START_URL = 35,
        ATTR_PVH_TOKEN_VERIFIED = 36,
        ATTR_PROCESSED_PVH_DATA = 37,
        ATTR_PVH_EVENT_FIRED = 38,
        ATTR_VERIFY_PVH_TOKEN_ONLY = 39,
        ATTR_GROUP_URL_COOKIE = 42,
        ATTR_PROTOCOL_TYPE = 43,
        ATTR_IKE_AUTH_METHOD = 44,
        ATTR_IKE_IDENTITY = 45,
        ATTR_AGG_AUTH_REQUEST = 46,
        ATTR_AGG_AUTH_FLAG = 47,
        ATTR_PROXY_STRING = 48,
        ATTR_IS_SBL = 49,
        ATTR_PEER_PRIMARY_IP = 50,
        ATTR_PEER_SECONDARY_IP = 51,
        ATTR_CLIENT_AUTH_CERT_NEEDED = 52,
        ATTR_USE_PEER_PRIMARY_IP = 53,
        ATTR_PROTOCOL_VERSION = 54,
        ATTR_VPN_TUNNEL_SCOPE = 55,
        ATTR_CLIENT_CERT_STORE_TYPE = 56,
        ATTR_STRAP_PUB_KEY = 57,
        ATTR_STRAP_DH_PUB_KEY = 58,
        ATTR_SG_FRIENDLY_HOST_NAME = 59,
    };

    // A request (the library passes the general callback and CDataCrypt::CreateDataCrypt).
    // A null factory sends the values unprotected.
    CConnectIfcDataTLV(long& result, IIpcResponseCB* responseCookie, IDataCrypt::PFDataCryptCreate factory);
    // The answer to a received request (the agent's side).
    CConnectIfcDataTLV(long& result, const CIpcResponseInfo& request, IDataCrypt::PFDataCryptCreate factory);
    // Reading: id 19 and masked type 1, else TLV_ERROR_BAD_PARAMETER.
    CConnectIfcDataTLV(long& result, const CIpcMessage& message, IDataCrypt::PFDataCryptCreate factory);
    ~CConnectIfcDataTLV() override = default;

    // Every Set appends one attribute; every Get reads the first occurrence (the credential
    // getters the n-th) and answers TLV_ERROR_NO_ATTRIBUTE when there is none.
    long SetConnectMessageType(uint16_t type);
    long GetConnectMessageType(uint16_t& type) const;
    long SetConnectMessageResult(int64_t result);
    long GetConnectMessageResult(int64_t& result) const;
    long SetPID(int32_t pid);
    long GetPID(int32_t& pid) const;
    long SetLastConnectError(const std::string& text);
    long GetLastConnectError(std::string& text) const;
    long SetConfigCookie(const std::string& cookie);
    long GetConfigCookie(std::string& cookie) const;
    long SetAuthCookie(const std::string& cookie);
    long GetAuthCookie(std::string& cookie) const;
    long SetResponseString(const std::string& text);
    long GetResponseString(std::string& text) const;
    long SetCertMatchPattern(const std::string& pattern);
    long GetCertMatchPattern(std::string& pattern) const;
    long SetEnrollmentCAHref(const std::string& href);
    long GetEnrollmentCAHref(std::string& href) const;
    long SetResponseType(uint16_t type);
    long GetResponseType(uint16_t& type) const;
    long SetOpCode(uint16_t opcode);
    long GetOpCode(uint16_t& opcode) const;
    long SetServerCertThumbprint(const std::string& thumbprint);
    long GetServerCertThumbprint(std::string& thumbprint) const;
    long SetClientCertThumbprint(const std::string& thumbprint);
    long GetClientCertThumbprint(std::string& thumbprint) const;

    long SetProxyHost(const std::string& host);
    long GetProxyHost(std::string& host) const;
    long SetProxyPort(const std::string& port);
    long GetProxyPort(std::string& port) const;
    long SetProxyRealm(const std::string& realm);
    long GetProxyRealm(std::string& realm) const;
    long SetProxyMessage(const std::string& message);
    long GetProxyMessage(std::string& message) const;
    long SetProxyType(uint16_t type);
    long GetProxyType(uint16_t& type) const;
    // The proxy credentials in the protected form the proxy object keeps (so protected a
    // second time on the wire). Getters: length in = buffer size, out = value length; a
    // buffer too small gives TLV_ERROR_INSUFFICIENT_BUFFER and the length needed.
    long SetProxyEnPrincipal(uint16_t length, const unsigned char* data);
    long GetProxyEnPrincipal(uint32_t& length, unsigned char* buffer) const;
    long SetProxyEnPassword(uint16_t length, const unsigned char* data);
    long GetProxyEnPassword(uint32_t& length, unsigned char* buffer) const;
    long SetProxyEnAuthority(uint16_t length, const unsigned char* data);
    long GetProxyEnAuthority(uint32_t& length, unsigned char* buffer) const;

    long SetPeerUrl(const std::string& url);
    long GetPeerUrl(std::string& url) const;
    long SetOrigPeerUrl(const std::string& url);
    long GetOrigPeerUrl(std::string& url) const;
    long AddCredentialsName(const std::string& name);
    long GetCredentialsName(std::string& name, unsigned int index) const;
    long AddCredentialsValue(const std::string& value);
    long GetCredentialsValue(std::string& value, unsigned int index) const;
    long SetCredentialsCount(uint16_t count);
    long GetCredentialsCount(uint16_t& count) const;
    // Number of name and value attributes actually present: the bound of a reader.
    unsigned int GetCredentialsNameCount() const { return GetTypeCount(ATTR_CREDENTIALS_NAME); }
    unsigned int GetCredentialsValueCount() const { return GetTypeCount(ATTR_CREDENTIALS_VALUE); }
    long SetContentType(uint16_t type);
    long GetContentType(uint16_t& type) const;
    long SetDataBlobBuffer(uint16_t length, const unsigned char* data);
    long GetDataBlobBuffer(uint32_t& length, unsigned char* buffer) const;
    long SetDestFilePath(const std::string& path);
    long GetDestFilePath(std::string& path) const;

    long SetPVHToken(const std::string& token);
    long GetPVHToken(std::string& token) const;
    long SetPVHTicket(const std::string& ticket);
    long GetPVHTicket(std::string& ticket) const;
    long SetPVHStubUrl(const std::string& url);
    long GetPVHStubUrl(std::string& url) const;
    long SetPVHStartUrl(const std::string& url);
    long GetPVHStartUrl(std::string& url) const;
    long SetPVHTokenVerified(int32_t value);
    long GetPVHTokenVerified(int32_t& value) const;
    long SetProcessedPVHData(int32_t value);
    long GetProcessedPVHData(int32_t& value) const;
    long SetPVHEventFired(int32_t value);
    long GetPVHEventFired(int32_t& value) const;
    long SetVerifyPVHTokenOnly(int32_t value);
    long GetVerifyPVHTokenOnly(int32_t& value) const;

    long SetGroupURLCookie(const std::string& cookie);
    long GetGroupURLCookie(std::string& cookie) const;
    // The four enumerations below travel as 16 bits; their getters store 0 when the
    // attribute is absent.
    long SetProtocolType(ConnectProtocolType type);
    long GetProtocolType(ConnectProtocolType& type) const;
    long SetIKEAuthMethod(uint32_t method);
    long GetIKEAuthMethod(uint32_t& method) const;
    long SetProtocolVersion(ProtocolVersion version);
    long GetProtocolVersion(ProtocolVersion& version) const;
    long SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope);
    long GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const;
    long SetIKEIdentity(const std::string& identity);
    long GetIKEIdentity(std::string& identity) const;
    long SetAggAuthRequest(const std::string& request);
    long GetAggAuthRequest(std::string& request) const;
    long SetAggAuthFlag(const std::string& flag);
    long GetAggAuthFlag(std::string& flag) const;
    long SetProxyString(const std::string& proxy);
    long GetProxyString(std::string& proxy) const;
    long SetIsSBL(bool sbl);
    long GetIsSBL(bool& sbl) const;
    long SetPeerPrimaryIPAddress(const std::string& address);
    long GetPeerPrimaryIPAddress(std::string& address) const;
    long SetPeerSecondaryIPAddress(const std::string& address);
    long GetPeerSecondaryIPAddress(std::string& address) const;
    long SetClientAuthCertNeeded(bool needed);
    long GetClientAuthCertNeeded(bool& needed) const;
    long SetUsePeerPrimaryIPAddress(bool usePrimary);
    long GetUsePeerPrimaryIPAddress(bool& usePrimary) const;
    // Written only; the library never reads it back.
    long SetClientCertStoreType(uint32_t storeType);
    long GetClientCertStoreType(uint32_t& storeType) const;
    // Attribute 57, then 58.
    long SetStrapPubKey(const std::string& publicKey, const std::string& dhPublicKey);
    long GetStrapPubKey(std::string& publicKey) const;
    long GetStrapDHPubKey(std::string& dhPublicKey) const;
    // Stored up to the text's first NUL.
    long SetSGFriendlyHostName(const std::string& name);
    long GetSGFriendlyHostName(std::string& name) const;

private:
    long setString(Attribute type, const std::string& value);
    long setU16(Attribute type, uint16_t value);
    long getU16(Attribute type, uint16_t& value) const;
    long setBool(Attribute type, bool value);
    long getBool(Attribute type, bool& value) const;
    long setBytes(Attribute type, uint16_t length, const unsigned char* data);
    long getBytes(Attribute type, uint32_t& length, unsigned char* buffer) const;
    template <typename T>
    long setNumber(Attribute type, T value);
};
