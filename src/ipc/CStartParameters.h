// The start-parameters message (id 1, type 1): what the agent needs to bring up a tunnel after
// the gateway accepted the user (gateway URL and addresses, session cookie, profile, proxy
// settings, certificates, who asked for the tunnel). Built from scratch on the connect thread
// by AgentIfc::SendStartParams; the reading form serves code that inspects such a message.
// Strings travel with their terminating NUL; inline numbers in the attribute header.
#pragma once

#include <string>

#include "common/AgentStateTypes.h"
#include "ipc/CIPCTLV.h"
#include "prefs/HostDataTypes.h"

class CCertificateInfoTlv;

class CStartParameters : public CIPCTLV
{
public:
    enum Attribute : unsigned short {
        ATTR_SG_URL = 1,
        ATTR_SG_COOKIE = 2,
        ATTR_INITIATOR_PID = 3,
        ATTR_GUI_FILE_PATH = 4,
        ATTR_GUI_CMD_LINE = 5,
        ATTR_GUI_DESKTOP = 6,
        ATTR_PRIMARY_SG_IP_ADDR = 7,
        ATTR_CFG_PROTOCOL = 8,
        ATTR_CFG_MODULES = 9,
        ATTR_CFG_CLIENT_CERT_TP = 10,
        ATTR_CFG_SERVER_CERT_TP = 11,
        ATTR_INVOKED_BY_NUMBER = 12,
        ATTR_PROFILE_NAME = 13,
        ATTR_WAIT_FOR_GUI = 14,
        ATTR_INVOKED_BY_CODE = 15,
        ATTR_GUI_ENV = 16,
        ATTR_VPN_TYPE = 17,
        ATTR_AUTH_METHOD = 18,
        ATTR_IKE_IDENTITY = 19,
        ATTR_DETERMINE_PROXY = 20,
        ATTR_PROXY_STRING = 21,
        ATTR_PROXY_HOST = 22,
        ATTR_PROXY_PORT = 23,
        ATTR_PROXY_TYPE = 24,
        ATTR_PROXY_REALM = 25,
        ATTR_PROXY_MESSAGE = 26,
        ATTR_PROXY_USER = 27,
        ATTR_PROXY_PSWD = 28,
        ATTR_PROXY_AUTHORITY = 29,
        ATTR_PROXY_EN_USER = 30,
        ATTR_PROXY_EN_PSWD = 31,
        ATTR_PROXY_EN_AUTHORITY = 32,
        ATTR_USING_SMARTCARD = 33,
        ATTR_SECONDARY_SG_IP_ADDR = 34,
        ATTR_CERTIFICATE_INFO = 35,
        ATTR_AGG_AUTH_CERTIFICATE_INFO = 36,
        ATTR_SG_FRIENDLY_HOST_NAME = 37,
        ATTR_EXTERNAL_SSO_LOGOUT_URL = 38,
    };

    // A new message for the agent (cookie -1: the answer goes to the general callback).
    explicit CStartParameters(long& result);
    // Reading a received message: id 1 and type 1, else TLV_ERROR_BAD_PARAMETER.
    CStartParameters(long& result, const CIpcMessage& message);
    ~CStartParameters() override = default;

    // The number that travels beside an invoked-by code ("ie" 1, "ff" 2, "sa" 3, "gc" 4,
    // "tc" 5, "vg" 6, anything else 0).
    static unsigned int InvokedByNumber(const std::string& code);

    // C-string setters: null gives TLV_ERROR_BAD_PARAMETER, a text that does not fit one
    // attribute with its NUL TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    long SetSGURL(const char* value);
    long SetSGCookie(const char* value);
    long SetGUIFilePath(const char* value);
    long SetGUICmdLine(const char* value);
    long SetGUIDesktop(const char* value);
    long SetPrimarySGIPAddr(const char* value);
    long SetSecondarySGIPAddr(const char* value);
    long SetGUIEnv(const char* value);
    // As the C-string setters, but an empty text adds nothing.
    long SetCfgProtocol(const char* value);
    long SetCfgModules(const char* value);
    long SetCfgClientCertTp(const char* value);
    long SetCfgServerCertTp(const char* value);

    long SetProfileName(const std::string& value);
    long SetIkeIdentity(const std::string& value);
    // Attribute 15 with the code, then attribute 12 with its number.
    long SetInvokedByCode(const std::string& value);
    // The text up to its first NUL.
    long SetProxyString(const std::string& value);
    long SetProxyHost(const std::string& value);
    long SetProxyPort(const std::string& value);
    long SetProxyRealm(const std::string& value);
    long SetProxyMessage(const std::string& value);
    long SetProxyUser(const std::string& value);
    long SetProxyPswd(const std::string& value);
    long SetProxyAuthority(const std::string& value);
    long SetSGFriendlyHostName(const std::string& value);
    long SetExternalSSOLogoutUrl(const std::string& value);

    long SetVpnType(ConnectProtocolType value);
    long SetAuthMethod(USER_AUTH_METHOD value);
    long SetProxyType(unsigned short value);
    long SetWaitForGUI(bool value);
    long SetDetermineProxy(bool value);
    long SetUsingSmartcard(bool value);
    long SetInitiatorPID(int value);

    // Ciphertext made by the sender's data protection, carried as it is.
    long SetProxyEnUser(unsigned short length, const unsigned char* value);
    long SetProxyEnPswd(unsigned short length, const unsigned char* value);
    long SetProxyEnAuthority(unsigned short length, const unsigned char* value);

    // An empty record adds nothing and gives 0.
    long SetCertificateInfo(const CCertificateInfoTlv& info);
    long SetAggAuthCertificateInfo(const CCertificateInfoTlv& info);

    // String getters empty the output first and keep the text up to its first NUL.
    long GetSGURL(std::string& value) const;
    long GetSGCookie(std::string& value) const;
    long GetPrimarySGIPAddr(std::string& value) const;
    long GetSecondarySGIPAddr(std::string& value) const;
    long GetProfileName(std::string& value) const;
    long GetInvokedByCode(std::string& value) const;
    long GetIkeIdentity(std::string& value) const;
    long GetProxyString(std::string& value) const;
    long GetProxyHost(std::string& value) const;
    long GetProxyPort(std::string& value) const;
    long GetProxyRealm(std::string& value) const;
    long GetProxyMessage(std::string& value) const;
    long GetProxyUser(std::string& value) const;
    long GetProxyPswd(std::string& value) const;
    long GetProxyAuthority(std::string& value) const;
    long GetSGFriendlyHostName(std::string& value) const;
    long GetExternalSSOLogoutUrl(std::string& value) const;

    // Buffer getters: length is the capacity in and the attribute's length out; a null
    // buffer asks for the length; the buffer's last byte is always set to 0.
    long GetGUIFilePath(char* buffer, unsigned int& length) const;
    long GetGUICmdLine(char* buffer, unsigned int& length) const;
    long GetGUIDesktop(char* buffer, unsigned int& length) const;
    long GetGUIEnv(char* buffer, unsigned int& length) const;
    long GetCfgProtocol(char* buffer, unsigned int& length) const;
    long GetCfgModules(char* buffer, unsigned int& length) const;
    long GetCfgClientCertTp(char* buffer, unsigned int& length) const;
    long GetCfgServerCertTp(char* buffer, unsigned int& length) const;

    long GetVpnType(ConnectProtocolType& value) const;
    long GetAuthMethod(USER_AUTH_METHOD& value) const;
    long GetProxyType(unsigned short& value) const;
    long GetWaitForGUI(bool& value) const;
    long GetDetermineProxy(bool& value) const;
    long GetUsingSmartcard(bool& value) const;
    long GetInitiatorPID(int& value) const;

    long GetProxyEnUser(unsigned short& length, unsigned char* buffer) const;
    long GetProxyEnPswd(unsigned short& length, unsigned char* buffer) const;
    long GetProxyEnAuthority(unsigned short& length, unsigned char* buffer) const;

    long GetCertificateInfo(CCertificateInfoTlv& info) const;
    long GetAggAuthCertificateInfo(CCertificateInfoTlv& info) const;

private:
    long addCString(Attribute type, const char* value, bool omitEmpty);
    long addPrefixString(Attribute type, const std::string& value);
    long addInline(Attribute type, unsigned short value);
    long addBytes(Attribute type, unsigned short length, const unsigned char* value);
    long addCertificateInfo(Attribute type, const CCertificateInfoTlv& info);
    long getBuffer(Attribute type, char* buffer, unsigned int& length) const;
    long getInline(Attribute type, unsigned short& value) const;
    long getFlag(Attribute type, bool& value) const;
    long getBytes(Attribute type, unsigned short& length, unsigned char* buffer) const;
    long getCertificateInfo(Attribute type, CCertificateInfoTlv& info, const char* getter) const;
};
