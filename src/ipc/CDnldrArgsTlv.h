// Downloader arguments (id 26, type 9): what the downloader program needs to reach the
// same gateway with the same session - gateway URL, session token, the gateway's
// configuration, the expected server-certificate hash, the proxy and its credentials,
// the client certificates. The library sends it to the agent when the agent asks for the
// downloader's arguments (ids 25 and 38); it is a plain message, not a response.
//
// The session token and the proxy credentials are secrets: the library builds the
// message protected (every value encrypted under the key exchanged with the agent, the
// same protection as the other messages that carry secrets), so nothing of it crosses the
// local link in clear. A message object belongs to one thread at a time.
#pragma once

#include <string>

#include "common/AgentStateTypes.h"
#include "ipc/CIPCTLV.h"

class CCertificateInfoTlv;

enum DnldrOperatingMode : uint32_t {
    DNLDR_OPERATING_MODE_AGGAUTH = 0,
    DNLDR_OPERATING_MODE_STANDARD = 1,
};

class CDnldrArgsTlv : public CIPCTLV
{
public:
    enum Attribute : unsigned short {
        ATTR_CONFIG_XML = 1,
        ATTR_SESSION_TOKEN = 2,
        ATTR_SESSION_ID = 3,
        ATTR_GATEWAY_URL = 4,
        ATTR_BASE_URI = 5,
        ATTR_SERVER_CERT_HASH = 6,
        ATTR_CLIENT_CERT_HASH = 7,
        ATTR_OPTIONAL_MODULES = 8,
        ATTR_PROFILE_URI = 9,
        ATTR_PROFILE_HASH = 10,
        ATTR_L10N_URI = 11,
        ATTR_CFG_COOKIE = 12,
        ATTR_CONNECTION_TYPE = 13,
        ATTR_TUNNEL_STATE = 14,
        ATTR_OPERATING_MODE = 15,
        ATTR_DETERMINE_PROXY = 17,
        ATTR_PROXY_STRING = 18,
        ATTR_PROXY_HOST = 19,
        ATTR_PROXY_PORT = 20,
        ATTR_PROXY_REALM = 21,
        ATTR_PROXY_TYPE = 22,
        ATTR_PROXY_MESSAGE = 23,
        ATTR_PROXY_USER = 24,
        ATTR_PROXY_PASSWORD = 25,
        ATTR_PROXY_AUTHORITY = 26,
        ATTR_USING_SMARTCARD = 27,
        ATTR_GATEWAY_PRIMARY_IP = 28,
        ATTR_GATEWAY_SECONDARY_IP = 29,
        ATTR_CERTIFICATE_INFO = 30,
        ATTR_AGGAUTH_CERTIFICATE_INFO = 31,
        ATTR_SG_FRIENDLY_HOST_NAME = 32,
        ATTR_EXTERNAL_SSO_LOGOUT_URL = 33,
        ATTR_ALTERNATIVE_PROFILE_NAME = 34,
    };

    // The protection the library sends the message with.
    static IDataCrypt::PFDataCryptCreate defaultFactory();

    // A new message: no response cookie, protected by the factory's object (null: plain).
    CDnldrArgsTlv(long& result, IDataCrypt::PFDataCryptCreate factory);
    // A received message: id 26 and masked type 9, else BAD_PARAMETER.
    CDnldrArgsTlv(long& result, const CIpcMessage& message, IDataCrypt::PFDataCryptCreate factory);
    ~CDnldrArgsTlv() override = default;

    long SetConfigXml(const std::string& value);
    long GetConfigXml(std::string& value) const;
    long SetSessionToken(const std::string& value);
    long GetSessionToken(std::string& value) const;
    long SetSessionID(const std::string& value);
    long GetSessionID(std::string& value) const;
    long SetGatewayURL(const std::string& value);
    long GetGatewayURL(std::string& value) const;
    long SetBaseURI(const std::string& value);
    long GetBaseURI(std::string& value) const;
    long SetServerCertHash(const std::string& value);
    long GetServerCertHash(std::string& value) const;
    long SetClientCertHash(const std::string& value);
    long GetClientCertHash(std::string& value) const;
    long SetOptionalModules(const std::string& value);
    long GetOptionalModules(std::string& value) const;
    long SetProfileURI(const std::string& value);
    long GetProfileURI(std::string& value) const;
    long SetProfileHash(const std::string& value);
    long GetProfileHash(std::string& value) const;
    long SetL10nURI(const std::string& value);
    long GetL10nURI(std::string& value) const;
    long SetCfgCookie(const std::string& value);
    long GetCfgCookie(std::string& value) const;

    long SetConnectionType(ConnectProtocolType value);
    long GetConnectionType(ConnectProtocolType& value) const;
    long SetTunnelState(STATE value);
    long GetTunnelState(STATE& value) const;
    long SetOperatingMode(DnldrOperatingMode value);
    long GetOperatingMode(DnldrOperatingMode& value) const;

    long SetDetermineProxy(const bool& value);
    // An absent attribute gives false (and TLV_ERROR_NO_ATTRIBUTE).
    long GetDetermineProxy(bool& value) const;
    long SetProxyString(const std::string& value);
    long GetProxyString(std::string& value) const;
    long SetProxyHost(const std::string& value);
    long GetProxyHost(std::string& value) const;
    long SetProxyPort(const std::string& value);
    long GetProxyPort(std::string& value) const;
    long SetProxyRealm(const std::string& value);
    long GetProxyRealm(std::string& value) const;
    long SetProxyType(const unsigned short& value);
    long GetProxyType(unsigned short& value) const;
    long SetProxyMessage(const std::string& value);
    long GetProxyMessage(std::string& value) const;
    long SetProxyUser(const std::string& value);
    long GetProxyUser(std::string& value) const;
    long SetProxyPassword(const std::string& value);
    long GetProxyPassword(std::string& value) const;
    long SetProxyAuthority(const std::string& value);
    long GetProxyAuthority(std::string& value) const;
    long SetUsingSmartcard(bool value);
    long GetUsingSmartcard(bool& value) const;

    long SetGatewayPrimaryIPAddress(const std::string& value);
    long GetGatewayPrimaryIPAddress(std::string& value) const;
    long SetGatewaySecondaryIPAddress(const std::string& value);
    long GetGatewaySecondaryIPAddress(std::string& value) const;

    long SetCertificateInfo(const CCertificateInfoTlv& info);
    long GetCertificateInfo(CCertificateInfoTlv& info) const;
    bool HasCertificateInfo() const;
    long SetAggAuthCertificateInfo(const CCertificateInfoTlv& info);
    long GetAggAuthCertificateInfo(CCertificateInfoTlv& info) const;
    bool HasAggAuthCertificateInfo() const;

    long SetSGFriendlyHostName(const std::string& value);
    long GetSGFriendlyHostName(std::string& value) const;
    long SetExternalSSOLogoutUrl(const std::string& value);
    long GetExternalSSOLogoutUrl(std::string& value) const;
    long SetAlternativeProfileName(const std::string& value);
    long GetAlternativeProfileName(std::string& value) const;

private:
    long setText(Attribute type, const std::string& value);
    // Stores the text up to its first NUL character.
    long setTextToNul(Attribute type, const std::string& value);
    long getText(Attribute type, std::string& value) const;
    long setU16(Attribute type, unsigned short value);
    long getU16(Attribute type, unsigned short& value) const;
    long setI32(Attribute type, uint32_t value);
    long getI32(Attribute type, uint32_t& value) const;
    // A 32-bit value read as the enumeration it carries.
    template <typename Enum>
    long getEnum(Attribute type, Enum& value) const
    {
        uint32_t read = 0;
        const long rc = getI32(type, read);
        if (rc == 0) value = static_cast<Enum>(read);
        return rc;
    }
    long setRecord(Attribute type, const CCertificateInfoTlv& info);
    long getRecord(Attribute type, CCertificateInfoTlv& info) const;
};
