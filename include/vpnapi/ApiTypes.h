// Enumerations of the client API that an application sees: tunnel states and their
// qualifiers, the network classification the agent reports, notice kinds, window-manager
// hints, client types, operating-mode bits and the kinds of prompt sets and prompt entries.
// Plain values; any thread.
#pragma once

#include <cstdint>

// The tunnel state given to the application.
enum VPNState : int32_t {
    STATE_UNKNOWN = -1,  // no state: no agent, or the API is shut down
    CONNECTING = 0,
    CONNECTED = 1,
    RECONNECTING = 2,
    DISCONNECTING = 3,
    DISCONNECTED = 4,
    PAUSING = 5,
    PAUSED = 6,
    SSO_WAITING = 8,  // produced by the connection manager only
};

// Qualifier of the tunnel state; single bits, 0 for none.
enum VPNSubState : uint32_t {
    VPNSS_NORMAL = 0,
    VPNSS_WAITING_FOR_NETWORK = 1,
    VPNSS_SESSION_EXPIRING = 2,
    VPNSS_DISABLED = 4,
    VPNSS_TRUSTED_NETWORK = 8,
    VPNSS_USER_TUNNEL_ACTIVE = 16,
    VPNSS_LAUNCH_FAILED = 32,
    VPNSS_CONNECT_FAILED = 64,
    VPNSS_INVALID_CONFIG = 128,
    VPNSS_SOFTWARE_UPDATE_PENDING = 256,
    VPNSS_OPTIMIZING_CONNECTION = 512,
};

// The network environment that the agent detects; single bits.
enum NETENV_STATE : uint32_t {
    NETENV_NO_CONNECTIVITY = 1,
    NETENV_NO_USABLE_INTERFACE = 2,
    NETENV_LIMITED_DNS_FAILURE = 4,
    NETENV_WEB_AUTH_REQUIRED = 8,
    NETENV_AUTH_PROXY = 16,
    NETENV_ACCESSIBLE = 32,
    NETENV_ACCESSIBLE_ALT = 64,
};

// Network access control applied by the agent.
enum NETCTRL_STATE : uint32_t {
    NETCTRL_RESTRICTED = 0,
    NETCTRL_BLOCKED = 1,
    NETCTRL_AVAILABLE = 2,
};

// Trusted-network detection.
enum NETWORK_TYPE : uint32_t {
    NETWORK_TRUSTED = 0,
    NETWORK_UNTRUSTED = 1,
    NETWORK_UNDEFINED = 2,
};

// Last error of a connection attempt.
enum VPNError : uint32_t {
    VPNERR_NONE = 0,
    VPNERR_AUTH_FORM_ERROR = 101,
    VPNERR_CLIENT_CERT_UNREADABLE = 400,
    VPNERR_CLIENT_CERT_MISSING = 401,
    VPNERR_CLIENT_CERT_EXPIRED = 402,
    VPNERR_CLIENT_CERT_NOT_YET_VALID = 403,
};

// The kind of a notice.
enum MessageType : uint32_t {
    MSG_ERROR = 0,
    MSG_ALERT = 1,
    MSG_WARNING = 2,
    MSG_INFO = 3,
    MSG_STATUS = 4,
    MSG_URL_ERROR = 5,
    MSG_ANNOUNCEMENT = 6,
    MSG_EPHEMERAL_ALERT = 7,
};

// A hint to the application's window handling.
enum WMHint : uint32_t {
    MINIMIZE = 0,
    SHOWWINDOW = 1,
    OTHERINSTANCE = 2,
    TUNNELDOWN = 3,
    PREFERENCESRELOADED = 4,
    SHOWCONNECTING = 5,
    LEGACYSSOSUCCEEDED = 6,
};

// Why a window-manager hint is sent.
enum WMHintReason : uint32_t {
    WMHR_OTHER_APP_REGISTERED = 0,
    WMHR_PROXY_AUTH_FAILED = 1,
    WMHR_AGENT_CONNECTION = 2,
    WMHR_AGENT_NOTICE = 3,
    WMHR_API = 5,
    WMHR_CONNECT_MGR = 6,
};

// The kind of application attached to the API.
enum ClientType : uint32_t {
    ClientType_GUI = 0,
    ClientType_GUI_SBL = 1,
    ClientType_CLI = 2,
    ClientType_MGMT = 3,
};

// Bits of the set that says how the API core operates now.
enum OperatingMode : uint32_t {
    OM_FIPS = 0x1,
    OM_START_BEFORE_LOGON = 0x2,
    OM_GUI = 0x4,
    OM_TND = 0x8,
    OM_ALWAYS_ON = 0x10,
    OM_RESTRICTED_NETWORK = 0x20,
    OM_QUARANTINED = 0x40,
    OM_AUTOMATIC_HEADEND_SELECTION = 0x80,
    OM_VPN_DISCONNECT_ALLOWED = 0x100,
    OM_SERVICE_DISABLED = 0x200,
    OM_ENROLLMENT_PROMPT_SHOWN = 0x400,
    OM_TRUSTED_NETWORK = 0x800,
    OM_MANUAL_HOST_INPUT = 0x1000,
    OM_SUPPRESS_CONNECTION_ERROR_POPUPS = 0x2000,
    OM_STRICT_CERT_TRUST = 0x4000,
    OM_CLI = 0x8000,
    OM_MGMT_TUNNEL_CLIENT = 0x10000,
};

// The kind of a prompt set.
enum ConnectPromptType : uint32_t {
    NO_PROMPT = 0,
    CREDENTIALS = 1,
    PROXY = 2,
    CERT_IMPORT_PASSWORD = 3,
    STATUS_PANEL = 4,
    SSO = 5,
    SSO_LOGOUT = 6,
    LEGACY_SSO = 7,
};

// The kind of a prompt entry.
enum PromptType : uint32_t {
    Prompt_Input = 0,
    Prompt_Password = 1,
    Prompt_Banner = 2,
    Prompt_Combo = 3,
    Prompt_Header = 4,
    Prompt_Hidden = 5,
    Prompt_Checkbox = 6,
    Prompt_SSO = 7,
};

// A failure that the application reports with its answer (browser-based sign-on).
enum UserResponseError : uint32_t {
    UserResponseError_None = 0,
    UserResponseError_Unexpected = 1,
    UserResponseError_ServerCertificate = 2,
    UserResponseError_SsoUrlNavigation = 3,
    UserResponseError_SsoCookieRetrieval = 4,
    UserResponseError_NavigationTimeout = 5,
    UserResponseError_MissingLibraries = 6,
    UserResponseError_ClientCertificate = 7,
    UserResponseError_AbortedConnection = 8,
};
