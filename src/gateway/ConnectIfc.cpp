// The gateway dialogue: the first request, later answers, redirects and cookies, logout
// and the agent's pre-connect answer; see ConnectIfc.h. Connect thread only.
#include "gateway/ConnectIfc.h"

#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "common/SecureString.h"
#include "gateway/AggAuth.h"
#include "gateway/CHttpHeaderResponse.h"
#include "gateway/CTransport.h"
#include "gateway/CTransportClientCert.h"
#include "gateway/CTransportCurlStatic.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/GatewayIdentity.h"
#include "gateway/GatewayRedirect.h"
#include "gateway/IConnectIfcCB.h"
#include "gateway/QPUserAgent.h"
#include "certs/CCertStore.h"
#include "ipc/ProxyIfc.h"
#include "proxy/CMacProxyUtility.h"
#include "proxy/CPublicProxies.h"
#include "net/CURIUtility.h"
#include "prefs/PreferenceMgr.h"

#include <strings.h>

#include <cstdlib>
#include <list>

namespace {

constexpr Logging::MessageID MID_KVNAPI_MULTIPLE_HTTP_FIELDS_NOT_EXPECTED = 3018;

const char* const TEXT_NETWORK = "Connection attempt has failed due to network or PC issue.";
const char* const TEXT_INVALID_HOST = "Connection attempt has failed due to invalid host entry.";
const char* const TEXT_SERVER_COMMUNICATION =
    "Connection attempt has failed due to server communication errors. Please retry the connection.";
const char* const TEXT_UNTRUSTED_NETWORK =
    "Vexlo Morrowline cannot confirm it is connected to your secure gateway.  The local network may not "
    "be trustworthy.  Please try another network.";
const char* const TEXT_NON_VEXLO_GATEWAY = "Cannot connect to this gateway. Please choose another gateway and try again";
const char* const TEXT_DEFAULT = "Connection attempt failed.  Please try again.";

// One row of the table that TranslateStatusCode searches from the top; the first row with the
// status wins, so a second row for the same status would have no effect.
struct StatusText
{
    long status;
    const char* text;
};

// A status that is missing here is shown with TEXT_DEFAULT, so a new status needs a row just when
// that general text will not do. The order of the rows matters for duplicates alone.
const StatusText STATUS_TEXTS[] = {
    {CONNECTIFC_ERROR_TRANSPORT_INIT, TEXT_NETWORK},
    {CONNECTIFC_ERROR_FILE_OPEN_FAILED, TEXT_NETWORK},
    {CONNECTIFC_ERROR_FILE_NOT_SPECIFIED, TEXT_NETWORK},
    {CTRANSPORT_ERROR_INIT, TEXT_NETWORK},
    {CTRANSPORT_ERROR_SET_TIMEOUT, TEXT_NETWORK},
    {VPN_STATUS(0x37, 0x10), TEXT_NETWORK},
    {VPN_STATUS(0x37, 0x14), TEXT_NETWORK},
    {CTRANSPORT_ERROR_SEND_FAILED, TEXT_NETWORK},
    {VPN_STATUS(0x37, 0x17), TEXT_NETWORK},
    {VPN_STATUS(0x37, 0x27), TEXT_NETWORK},
    {VPN_STATUS(0x37, 0x2B), TEXT_NETWORK},
    {CONNECTIFC_ERROR_HOST_NOT_SPECIFIED, TEXT_INVALID_HOST},
    {CTRANSPORT_ERROR_INVALID_URL, TEXT_INVALID_HOST},
    {CONNECTIFC_ERROR_HOST_CHANGED, TEXT_SERVER_COMMUNICATION},
    {CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED, TEXT_SERVER_COMMUNICATION},
    {CTRANSPORT_ERROR_EMPTY_REPLY, TEXT_SERVER_COMMUNICATION},
    {CTRANSPORT_ERROR_SSL_HANDSHAKE, TEXT_SERVER_COMMUNICATION},
    {CTRANSPORT_ERROR_CIPHER_LIST, TEXT_SERVER_COMMUNICATION},
    {CONNECTIFC_ERROR_ALREADY_CONNECTED, "Internal Error (state: not idle)."},
    {CONNECTIFC_ERROR_NOT_CONNECTED, "Internal Error (state: not connected)."},
    {CONNECTIFC_ERROR_NEED_CONFIG_COOKIE, "Internal Error (missing config cookie)."},
    {CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND,
     "The Vexlo Morrowline package on the secure gateway could not be located. You may be experiencing "
     "network connectivity issues. Please try connecting again."},
    {CONNECTIFC_ERROR_PVH_TOKEN_INVALID, "Posture Assessment: Failed"},
    {CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED, "Internal Error (state: not authenticated)."},
    {CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED, "Connection attempt has failed (download failed)."},
    {CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED, "HTTPS access to the gateway is not permitted due to gateway policy."},
    {CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, "The client could not handle properly an HTTP redirect."},
    {CTRANSPORT_ERROR_HOST_RESOLUTION,
     "The client could not connect because of a secure gateway address resolution failure.  Please verify "
     "Internet connectivity and server address."},
    {CTRANSPORT_ERROR_CONNECT_FAILED, "Could not connect to server.  Please verify Internet connectivity and server address."},
    {CTRANSPORT_ERROR_PEER_CERT, TEXT_UNTRUSTED_NETWORK},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, TEXT_UNTRUSTED_NETWORK},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON, TEXT_UNTRUSTED_NETWORK},
    {VPN_STATUS(0x37, 0x41), TEXT_UNTRUSTED_NETWORK},
    {CTRANSPORT_ERROR_USER_CERT, "Internal Error (client certificate error)."},
    {CTRANSPORT_ERROR_SET_RESPONSE_HEADER, "Connection attempt has failed (error in response header)."},
    {CTRANSPORT_ERROR_SET_RESPONSE_DATA, "Connection attempt has failed (error in response data)."},
    {CTRANSPORT_ERROR_TIMEOUT, "Connection attempt has timed out.  Please verify Internet connectivity."},
    {CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT,
     "The server certificate received or its chain does not meet the requirements based on the "
     "configuration. A VPN connection will not be established."},
    {CTRANSPORT_ERROR_USER_CERT_SIGNHASH, "An error occurred performing an operation using the client certificate."},
    {CTRANSPORT_ERROR_BAD_GATEWAY,
     "Connection attempt has failed: Gateway/proxy received an invalid response from the host or was "
     "unable to contact the host. Verify the host is valid."},
    {CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED,
     "Potential security threat detected with Secure Gateway's server certificate. Connection attempt has "
     "been terminated."},
    {CTRANSPORT_ERROR_NSS_INIT_FAILED, "Firefox certificate libraries could not be loaded. VPN connection cannot be established."},
    {CTRANSPORT_ERROR_NO_CERT_STORE, "No certificate store has been found. VPN connection cannot be established."},
    {VPN_STATUS(0x37, 0x3B),
     "Please establish an Internet connection. If a browser or other application opened a connections "
     "dialog window, please respond so that Vexlo Morrowline can proceed."},
    {CTRANSPORT_ERROR_NON_VEXLO_GATEWAY, TEXT_NON_VEXLO_GATEWAY},
    {CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
     "The VPN connection attempt was aborted due to server certificate pin verification failure. Please "
     "contact your network administrator."},
};

// The agent's reasons for stopping a connect, 1 to 12.
struct StopReason
{
    ResponseType type;
    const char* text;  // null: the captive-portal text of the callback
};

// Indexed with the agent's number minus one: reason 2 reads row 1, the name resolution failure.
// The order must follow the agent's numbering, and processNotifyAgentConnectResponse must keep 0
// and numbers above 12 away from it. Reasons 3 and 4 share a type and differ in their text.
const StopReason STOP_REASONS[] = {
    {RESPONSE_INTERNAL_ERROR,
     "The VPN connection failed due to an unexpected internal error encountered by the VPN client."},
    {RESPONSE_DNS_RESOLUTION_FAILED, "The VPN connection failed due to unsuccessful domain name resolution."},
    {RESPONSE_NOT_SUPPORTED_BY_PROFILE,
     "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv4 connection, but "
     "the secure gateway could only be resolved to an IPv6 address."},
    {RESPONSE_NOT_SUPPORTED_BY_PROFILE,
     "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv6 connection, but "
     "the secure gateway could only be resolved to an IPv4 address."},
    {RESPONSE_NO_ACCEPTABLE_SOURCE_ADDRESS,
     "The VPN connection to the selected secure gateway requires a routable IPv4 physical adapter address. "
     "Please move to an IPv4 network and retry the connection or select a different secure gateway."},
    {RESPONSE_NO_ACCEPTABLE_SOURCE_ADDRESS,
     "The VPN connection to the selected secure gateway requires a routable IPv6 physical adapter address. "
     "Please move to an IPv6 network and retry the connection or select a different secure gateway."},
    {RESPONSE_NO_ACCEPTABLE_SOURCE_ADDRESS,
     "The VPN connection to the selected secure gateway requires a routable IPv4 or IPv6 physical adapter "
     "address."},
    {RESPONSE_IPV6_NOT_SUPPORTED,
     "The IPProtocolSupport profile setting for the selected secure gateway requires an IPv6 connection, which "
     "is not supported on this operating system."},
    {RESPONSE_NO_NETWORK_CONNECTIVITY,
     "Could not connect to server.  Please verify Internet connectivity and server address."},
    {RESPONSE_CAPTIVE_PORTAL_DETECTED, nullptr},
    {RESPONSE_LOCAL_PROXY_NOT_ALLOWED,
     "The VPN connection is not allowed via a local proxy. This can be changed through Vexlo Morrowline "
     "profile settings."},
    {RESPONSE_CONNECT_ALREADY_PENDING,
     "Another connection is already pending, the VPN connection is not possible at this time."},
};

const char* const DEFAULT_CAPTIVE_PORTAL_TEXT =
    "You need to log on with the service provider before you can establish a VPN session. You can try this by "
    "visiting any website with your browser.";

// The lengths are compared first, so a name that is merely the beginning of another does not
// match. Letter case is ignored, as host names require.
bool sameHostName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// True as well when the agent named a proxy string but no proxy has been chosen from it yet. This
// is wider than the opposite of goesDirect, which looks at the chosen proxy alone.
bool isProxyInPlay(const ConnectIfcData& record)
{
    if (record.hasProxy() && record.getProxy()->m_proxyType != PROXY_TYPE_DIRECT) {
        return true;
    }
    return !record.getCachedProxyString().empty();
}

// A record without a proxy counts as direct here. routeAndSend treats that case separately first,
// because public proxies may still have to be tried.
bool goesDirect(const ConnectIfcData& record)
{
    return !record.hasProxy() || record.getProxy()->m_proxyType == PROXY_TYPE_DIRECT;
}

// Makes a copy that outlives the transport's buffer; the length is passed on, so zero bytes in the
// body do not cut it short. A body may hold secrets, and classifySuccessfulReply wipes its copy
// after use.
std::string bodyText(const CTransport& transport)
{
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    transport.GetResponseData(data, length);
    if (data == nullptr || length == 0) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace

// A result other than 0 means the object has no usable transport or lacks its headers; the caller
// must check it before using the object.
ConnectIfc::ConnectIfc(long& result, ConnectProtocolType /*protocol*/, IConnectIfcCB* callback)
    : m_pConnectIfcCB(callback)
{
    // Set ahead of the transport's constructor, so the result is a failure until that constructor
    // reports otherwise.
    result = CONNECTIFC_ERROR_TRANSPORT_INIT;
    auto transport = std::make_unique<CTransportCurlStatic>(result);
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport", result);
        m_state = 0;
        return;
    }
    initConnectIfc(result, std::move(transport));
}

// Takes a ready transport of another kind. connect allows for that: it looks for the libcurl
// transport with a cast and skips the repeat setting when the cast fails.
ConnectIfc::ConnectIfc(long& result, std::unique_ptr<CTransport> transport, IConnectIfcCB* callback)
    : m_pConnectIfcCB(callback)
{
    if (transport == nullptr) {
        result = CONNECTIFC_ERROR_TRANSPORT_INIT;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport", result);
        return;
    }
    initConnectIfc(result, std::move(transport));
}

ConnectIfc::~ConnectIfc() = default;

// Shared end of both constructors. The callback goes in first; the user agent and the persistent
// header follow, and the first failure is left in result.
void ConnectIfc::initConnectIfc(long& result, std::unique_ptr<CTransport> transport)
{
    m_pTransport = std::move(transport);
    if (m_pConnectIfcCB != nullptr) {
        m_pTransport->SetTransportCB(m_pConnectIfcCB);
    }
    result = m_pTransport->SetHttpUserAgent(QPUserAgent::GenerateUserAgent(QP_USERAGENT_VPN_CLIENT));
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setHttpUserAgent", result);
        return;
    }
    result = AddPersistentHeaders();
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::AddPersistentHeaders", result);
    }
}

// Added as persistent, so unlike the Connection, Cookie and key headers it is set once here and
// not again for each request.
long ConnectIfc::AddPersistentHeaders()
{
    const long rc = m_pTransport->AddRequestHeader(GatewayIdentity::VERSION_HEADER, "1", true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::addRequestHeader", rc);
    }
    return rc;
}

// Not allowing HTTPS drops the transport itself, so requests stop at their null checks. Calling
// this with false later clears the flag but does not bring the transport back.
void ConnectIfc::setHttpNotAllowed(bool notAllowed)
{
    m_httpNotAllowed = notAllowed;
    if (notAllowed) {
        m_pTransport.reset();
    }
}

// The one place that decides between the two addresses of the host. handleRedirects may change the
// flag behind it after a change of host.
const CIPAddr& ConnectIfc::chosenAddress(const ConnectIfcData& record)
{
    return record.m_usePeerPrimaryIPAddress ? record.m_primaryHostAddr : record.m_secondaryHostAddr;
}

// The value is left as text; initTransportData converts it and checks its range. An error here
// stops the request instead of falling back to the default.
long ConnectIfc::readAuthenticationTimeout(std::string& value)
{
    CInstanceSmartPtr<PreferenceMgr> preferences;
    if (!preferences) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                            PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    const long rc = preferences->getPreferenceValue(AuthenticationTimeout, value);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc);
    }
    return rc;
}

// Common preparation of connect and send: URL, peer address, group cookie, client certificate and
// receive time-out. The time-out has a valid value from the first line on, even when the function
// fails later.
long ConnectIfc::initTransportData(ConnectIfcData& record, unsigned int& receiveTimeout)
{
    receiveTimeout = DEFAULT_RECEIVE_TIMEOUT_S;
    if (!m_pTransport) {
        // The same missing transport has two causes, and the user gets a policy message for one of
        // them.
        return m_httpNotAllowed ? CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED : CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    long rc = m_pTransport->SetPeerURL(record.getURL(), true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setPeerURL", rc);
        return rc;
    }
    // Keeps the address this dialogue starts with before any redirect can replace the peer URL.
    m_pTransport->CachePeerURLAsOrigURL();
    // A zero address is not an error yet, since a proxy may resolve the name. sendRequest refuses
    // it when the route turns out to be direct.
    if (!chosenAddress(record).isZero()) {
        m_pTransport->SetPeerAddress(chosenAddress(record));
    }
    if (record.hasGroupURLCookie()) {
        rc = m_pTransport->SetGroupURLCookie(record.getGroupURLCookie());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setGroupURLCookie", rc);
            return rc;
        }
    }
    m_pTransport->SetUserCertSelectPrompt(record.m_userCertSelectPrompt);
    if (record.hasClientAuthCert()) {
        presentClientCert(record);
    } else {
        // The transport holds a plain pointer to the certificate view, so it must forget it before
        // the view is destroyed on the next line.
        m_pTransport->ClearClientCert();
        m_clientCert.reset();
    }
    // In state 2 the config cookie is in hand and no user is being waited for, so the default
    // time-out stays and the preference is not read.
    if (m_state != 2) {
        std::string value;
        rc = readAuthenticationTimeout(value);
        if (rc != 0) {
            return rc;
        }
        // Text that is no number gives 0 here, and the range check below decides what happens to
        // it.
        const int seconds = std::atoi(value.c_str());
        if (seconds >= MIN_AUTH_TIMEOUT_S && seconds <= MAX_AUTH_TIMEOUT_S) {
            receiveTimeout = static_cast<unsigned int>(seconds);
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "The authentication timeout configured in the profile (%i s) is outside the allowed "
                          "range. The default timeout will be used (%u s)",
                          seconds, static_cast<unsigned int>(DEFAULT_RECEIVE_TIMEOUT_S));
        }
    }
    return 0;
}

// One request over the route the record describes. For a proxy the caller must have called
// SetProxy already; a direct route is set up here. Nothing is sent until every setting has been
// accepted, and the first failure is returned as it is.
long ConnectIfc::sendRequest(ConnectIfcData& record, const std::string& url, int receiveTimeout,
                             bool useClientCert, bool get, const std::string& requestText)
{
    if (!m_pTransport) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    if (url.empty()) {
        return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    }
    long rc = m_pTransport->SetPeerURL(url, true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setPeerURL", rc);
        return rc;
    }
    if (goesDirect(record)) {
        // On a direct route the transport connects to the address the agent resolved, so without
        // one there is nothing to connect to.
        if (chosenAddress(record).isZero()) {
            return CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA;
        }
        m_pTransport->SetPeerAddress(chosenAddress(record));
        // Removes a proxy left from an earlier request; the transport keeps its settings between
        // calls.
        rc = m_pTransport->SetNoProxy();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetNoProxy", rc);
            return rc;
        }
    }
    // A text of ours never goes into a URL: with a text the request is a POST.
    rc = m_pTransport->SetUseHttpGet(get && requestText.empty());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setUseHttpGet", rc);
        return rc;
    }
    rc = m_pTransport->SetReceiveTimeout(receiveTimeout);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setReceiveTimeout", rc);
        return rc;
    }
    rc = m_pTransport->SetRequestString(requestText);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setRequestString", rc);
        return rc;
    }
    // Logout passes false here. The view in m_clientCert stays alive, and a later
    // presentClientCert points the transport at it again.
    if (!useClientCert) {
        m_pTransport->SetClientCert(nullptr);
    } else if (record.hasClientAuthCert()) {
        presentClientCert(record);
    }
    // Refreshed for each request, because the agent may have supplied new keys since the last one.
    populateStrapHeader(record.m_strapPubKey, record.m_strapDHPubKey);
    rc = m_pTransport->SendRequest();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SendRequest", rc);
        return rc;
    }
    // Copied after success, when the handshake has run and the thumbprint belongs to the gateway
    // that answered.
    record.setServerCertThumbprint(m_pTransport->GetPeerCertThumbprint());
    return 0;
}

// Reuses the current view when it already presents this certificate and builds a new one
// otherwise. The transport does not own the view, so m_clientCert must live as long as the
// transport may use it.
void ConnectIfc::presentClientCert(ConnectIfcData& record)
{
    CertObj* cert = record.getClientAuthCert();
    if (!m_clientCert || !m_clientCert->Presents(cert)) {
        // The transport is pointed at the new view before the old one goes.
        auto next = std::make_unique<CTransportClientCert>(*cert);
        if (!m_pTransport->SetClientCert(next.get())) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetClientCert", CTRANSPORT_ERROR_USER_CERT);
        }
        m_clientCert = std::move(next);
        return;
    }
    if (!m_pTransport->SetClientCert(m_clientCert.get())) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetClientCert", CTRANSPORT_ERROR_USER_CERT);
    }
}

// Changes the record's opcode, the transport's method and body, and the aggregate-authentication
// flag together, as later steps read all of them. It sends nothing; the caller does that.
long ConnectIfc::changeHttpRequestType(ConnectIfcData& record, bool get)
{
    if (!m_pTransport) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    record.setOpcode(get ? OPERATION_GET : OPERATION_POST);
    if (get) {
        std::string text;
        // The flag is still set at this point if it was before, so with a document present
        // getRequestString returns that document. This is why the flag is cleared after the text
        // has been set and not before.
        if (record.hasCredentials()) {
            text = getRequestString(record, "&", 1);
        }
        // A text of ours never goes into a URL: with a text the request stays a POST.
        long rc = m_pTransport->SetUseHttpGet(text.empty());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetUseHttpGet", rc);
            SecureString<std::string>::Reset(text);
            return rc;
        }
        rc = m_pTransport->SetRequestString(text);
        // The text may contain the user's password, so the local copy is wiped before the result
        // is looked at and on the failure path above too.
        SecureString<std::string>::Reset(text);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setRequestString", rc);
            return rc;
        }
        record.m_aggAuthFlag.clear();
        return 0;
    }
    long rc = m_pTransport->SetUseHttpGet(false);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetUseHttpGet", rc);
        return rc;
    }
    // The document is used as it stands in the record. The flag is set after the transport has
    // accepted it, so a failure here does not leave the record marked.
    rc = m_pTransport->SetRequestString(record.getAggAuthRequest());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setRequestString", rc);
        return rc;
    }
    record.m_aggAuthFlag = "1";
    // One X-Aggregate-Auth header however often the method is switched.
    (void)m_pTransport->RemoveRequestHeader(GatewayIdentity::AGGREGATE_AUTH_HEADER);
    rc = m_pTransport->AddRequestHeader(GatewayIdentity::AGGREGATE_AUTH_HEADER, record.m_aggAuthFlag, false);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::addRequestHeader", rc);
    }
    return rc;
}

// The document wins when the gateway speaks aggregate authentication and there is one to send;
// otherwise the credentials are joined as form fields. The result may hold secrets and the callers
// wipe it.
std::string ConnectIfc::getRequestString(const ConnectIfcData& record, const std::string& separator, int encode)
{
    if (record.hasAggAuthRequest() && !record.m_aggAuthFlag.empty()) {
        return record.getAggAuthRequest();
    }
    return getRequestStringFromCredentials(record, separator, encode);
}

// Joins name and value pairs in the order the record lists the names. With "&" and encode 0, a=1
// and b=2 give "a=1&b=2"; the separator goes in front of each pair but the first. No credentials
// give an empty text, which lets a GET stay a GET.
std::string ConnectIfc::getRequestStringFromCredentials(const ConnectIfcData& record, const std::string& separator,
                                                        int encode)
{
    std::string text;
    if (!record.hasCredentials()) {
        return text;
    }
    std::list<std::string> names;
    record.getCredentialNames(names);
    bool first = true;
    for (const std::string& name : names) {
        std::string value(record.getCredentialValue(name).c_str());
        // Name and value are encoded separately, so a "&" or "=" inside a password is not taken
        // for the end of a field.
        std::string pair = encode != 0 ? CURIUtility::URIEncoder(name) + "=" + CURIUtility::URIEncoder(value)
                                       : name + "=" + value;
        if (!first) {
            text += separator;
        }
        text += pair;
        first = false;
        // Both locals hold the secret in plain form and would otherwise leave it in freed memory
        // after each turn of the loop.
        SecureString<std::string>::Reset(value);
        SecureString<std::string>::Reset(pair);
    }
    return text;
}

// The flag decides the form of the next answer: set, it is a document; empty, it is a list of form
// fields. It is therefore taken anew from each reply.
void ConnectIfc::SetAggregateAuthFlag(ConnectIfcData& record, const CHttpHeaderResponse& head)
{
    if (head.getGenericFieldCount(GatewayIdentity::AGGREGATE_AUTH_HEADER) < 2) {
        record.m_aggAuthFlag = head.getUniqueGenericFieldValue(GatewayIdentity::AGGREGATE_AUTH_HEADER);
        return;
    }
    // Two or more headers could contradict each other, so none is believed: the event is logged
    // and the dialogue goes on without aggregate authentication.
    CAppLog::LogMessage(MID_KVNAPI_MULTIPLE_HTTP_FIELDS_NOT_EXPECTED, GatewayIdentity::AGGREGATE_AUTH_HEADER);
    record.m_aggAuthFlag.clear();
}

// Sends the record's two public keys, each in a header of its own. A missing key is skipped and a
// header that cannot be added is logged, so neither stops the request.
void ConnectIfc::populateStrapHeader(const std::string& publicKey, const std::string& dhPublicKey)
{
    if (!m_pTransport) {
        return;
    }
    // The table holds references to the parameters, not copies, and is used up before the function
    // returns.
    const struct
    {
        const std::string& key;
        const char* header;
        const char* sendingText;
        const char* missingText;
    } keys[] = {
        {publicKey, GatewayIdentity::STRAP_PUBKEY_HEADER, "Sending public key in header: %s", "STRAP Public key not set"},
        {dhPublicKey, GatewayIdentity::STRAP_DH_PUBKEY_HEADER, "Sending DH public key in header: %s",
         "STRAP DH Public key not set"},
    };
    for (const auto& entry : keys) {
        // No header is removed in this case, so one added earlier with an older key is left as it
        // is.
        if (entry.key.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_TRACE, "%s", entry.missingText);
            continue;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_TRACE, entry.sendingText, entry.key.c_str());
        (void)m_pTransport->RemoveLastFromRequestHeader(entry.header);
        const long rc = m_pTransport->AddRequestHeader(entry.header, entry.key, false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CTransport::addRequestHeader", rc, "%s", entry.header);
        }
    }
}

// HTML and plain text are treated as XML too. A type that fits neither branch leaves the record's
// content type unchanged. For PKCS #12 the transport's buffer is moved out, so the body must not
// be read from the transport afterwards.
void ConnectIfc::convertContentTypeToXML(ConnectIfcData& record)
{
    const CHttpHeaderResponse& head = m_pTransport->GetResponseHeader();
    if (head.isContentTypeHTML() || head.isContentTypeXML() || head.isContentTypePLAINTEXT()) {
        record.m_contentType = CONTENT_TYPE_XML;
    } else if (head.isContentTypePKCS12()) {
        record.m_contentType = CONTENT_TYPE_PKCS12;
        // The record takes the transport's buffer: one copy of the key container, wiped
        // when the record lets it go.
        record.setResponseBlob(m_pTransport->TakeResponseData());
    }
}

// Returns a text with static lifetime that the caller must not free, or null when no text should
// be shown.
const char* ConnectIfc::TranslateStatusCode(long status)
{
    // These statuses are not failures to describe in a message: success, a proxy prompt, a captive
    // portal and an HTTP error each leave the text to their own handling.
    if (status == 0 || status == CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED ||
        status == CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT || status == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR) {
        return nullptr;
    }
    const char* text = TEXT_DEFAULT;
    for (const StatusText& row : STATUS_TEXTS) {
        if (row.status == status) {
            text = row.text;
            break;
        }
    }
    CAppLog::LogReturnCode("TranslateStatusCode", __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                           "TranslateStatusCode", static_cast<unsigned int>(status), nullptr, "%s", text);
    return text;
}

// Trims spaces and carriage returns; tabs and line feeds stay. For " a b\r" the first kept
// position is 1 and the last is 3, so three characters, "a b", remain.
void ConnectIfc::TrimWhiteSpace(std::string& text)
{
    const size_t first = text.find_first_not_of(" \r");
    // Without this test a text of nothing but blanks would pass npos to substr, which throws.
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text = text.substr(first, text.find_last_not_of(" \r") - first + 1);
}

// Removes slashes at the end alone: "/a/b//" becomes "/a/b", while "///" becomes empty because no
// other character is found.
void ConnectIfc::TrimSlashes(std::string& text)
{
    const size_t last = text.find_last_not_of('/');
    text.erase(last == std::string::npos ? 0 : last + 1);
}

// Reads the reply the transport holds now, so the result changes with each request. False also
// when there is no transport. The caller wipes a value that is secret.
bool ConnectIfc::getCookie(CookieType type, std::string& value) const
{
    return m_pTransport && GatewayCookie::Find(m_pTransport->GetResponseHeader(), type, value);
}

// The value has to be fetched to learn whether it exists, so it is wiped before returning.
bool ConnectIfc::hasCookie(CookieType type) const
{
    std::string value;
    const bool found = getCookie(type, value);
    SecureString<std::string>::Reset(value);
    return found;
}

// Must run before the next request replaces the reply's headers. A reply without this cookie
// leaves the one already in the record.
void ConnectIfc::takeGroupURLCookie(ConnectIfcData& record)
{
    std::string cookie;
    if (GatewayCookie::FindGroupURLCookie(m_pTransport->GetResponseHeader(), cookie)) {
        record.setGroupURLCookie(cookie);
    }
    SecureString<std::string>::Reset(cookie);
}

// Tells the agent which address answered with an acceptable certificate. It is a notice: without a
// callback or an address it does nothing, and a failure is logged without stopping the connect.
void ConnectIfc::notifyAcceptedAddress(ConnectIfcData& record)
{
    if (m_pConnectIfcCB == nullptr || chosenAddress(record).isZero()) {
        return;
    }
    const long rc = m_pConnectIfcCB->NotifyAgentOfAcceptableServerCert(chosenAddress(record));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "IConnectIfcCB::NotifyAgentOfAcceptableServerCert", rc);
    }
}

// Follows redirects until a reply is none. Answer is false for the first request, which may move
// to another host and start over there, and true for a user's answer, which may be posted again on
// the same host but not elsewhere. On success the transport holds the final reply and the record
// its URL.
long ConnectIfc::handleRedirects(ConnectIfcData& record, bool answer)
{
    if (!m_pTransport) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    takeGroupURLCookie(record);
    // The test comes before the sending: with a limit of N, N redirects are followed and the reply
    // after the Nth may still succeed. If that reply is another redirect, the loop ends with an
    // error.
    for (int followed = 0;; ++followed) {
        const CHttpHeaderResponse& head = m_pTransport->GetResponseHeader();
        if (!head.isRedirect()) {
            return 0;
        }
        // A copy, because the reply's header is replaced when the next request is sent.
        const std::string location = head.getLocation();
        if (location.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received redirect without a Location");
            return CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED;
        }
        if (followed == MAX_REDIRECTS) {
            return CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED;
        }
        // The location may be relative, so it is resolved against the URL of the request that was
        // just answered, not the one the dialogue began with.
        URL current;
        if (current.setURL(m_pTransport->GetPeerURL()) != 0 || current.m_host.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received redirect with empty URL");
            return CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED;
        }
        URL target;
        long rc = GatewayRedirect::Resolve(current, location, target);
        // Passed up as it is: connect leaves this status out of its error log, and
        // TranslateStatusCode has no text for it.
        if (rc == CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Captive portal redirect: %s",
                          URL::Redacted(location).c_str());
            return rc;
        }
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "GatewayRedirect::Resolve", rc, "%s",
                                  URL::Redacted(location).c_str());
            return rc;
        }
        // Another scheme or port of the same name is another host too.
        const bool otherHost = !GatewayRedirect::SameHost(target, current);
        // A session cookie belongs to the host that issued it, so the dialogue ends instead of
        // carrying it to another one. This holds for the first request and for answers alike.
        if (otherHost && hasCookie(GatewayCookie::SESSION)) {
            return CONNECTIFC_ERROR_HOST_CHANGED;
        }
        if (otherHost && answer) {
            // The answer's body is never replayed to a host the user did not answer.
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ConnectIfc::handleRedirects",
                                  CONNECTIFC_ERROR_HOST_CHANGED, "answer redirected to %s",
                                  target.getHostFragment().c_str());
            return CONNECTIFC_ERROR_HOST_CHANGED;
        }
        if (otherHost) {
            // The user's answers belong to the host they were asked for: on every later hop,
            // whichever host it goes to, there are none to send.
            record.clearCredentialsMap();
        }
        if (!answer) {
            // The first request: GET on the same host, a fresh start on another one.
            rc = otherHost ? startOverOnOtherHost(record) : changeHttpRequestType(record, true);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::changeHttpRequestType", rc);
                return rc;
            }
        }
        // An answer redirected on the same host is posted again as it was.
        if (otherHost) {
            // The certificate accepted for this host says nothing about the next one.
            record.clearServerCertHash();
            m_pTransport->ClearPeerCertThumbprint();
            if (m_pConnectIfcCB == nullptr) {
                return CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED;
            }
            // Read before the agent is asked, since its answer may rewrite the record's host
            // addresses.
            const bool usedPrimary = record.m_usePeerPrimaryIPAddress;
            rc = m_pConnectIfcCB->NotifyAgentOfConnectHostCB(target.getHostFragment(), true);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::NotifyAgentOfConnectHostCB", rc);
                // Just the agent's refusal ends the redirect. Another failure has been logged, and
                // the address check below decides whether a direct connection is still possible.
                if (rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
                    return rc;
                }
            }
            // Keeps the choice made for the previous host where that is possible: if the secondary
            // address was in use and the new host has none, the primary is taken.
            record.m_usePeerPrimaryIPAddress = usedPrimary || !record.hasSecondaryHostAddr();
            if (goesDirect(record)) {
                if (chosenAddress(record).isZero()) {
                    return CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA;
                }
                // Without this the transport would connect to the old host's address under the new
                // host's name.
                m_pTransport->SetPeerAddress(chosenAddress(record));
            }
        }
        // The scheme is forced to HTTPS whatever the redirect named.
        const std::string url = target.getURL(URL::PROTOCOL_HTTPS);
        rc = m_pTransport->SetPeerURL(url, true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setPeerURL", rc);
            return CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Redirecting to: %s", URL::Redacted(url).c_str());
        // The record follows the hop before the request is sent, so after a failure it names the
        // host that failed.
        record.setURL(url);
        populateStrapHeader(record.m_strapPubKey, record.m_strapDHPubKey);
        rc = m_pTransport->SendRequest();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SendRequest", rc);
            return rc;
        }
        takeGroupURLCookie(record);
        // Another page may speak another dialect, so the flag from the previous hop must not
        // decide how the user's answer is written.
        SetAggregateAuthFlag(record, m_pTransport->GetResponseHeader());
        if (!answer && !record.m_aggAuthFlag.empty()) {
            // The page was fetched with GET, but an aggregate-authentication form is answered
            // by a posted document like every other: left in GET mode, the record would take
            // the user's answers into the URL's query instead of the document.
            record.setOpcode(OPERATION_POST);
        }
        notifyAcceptedAddress(record);
    }
}

// Prepares the first request for a new host. With an init document it becomes a POST of that
// document; otherwise a GET with no text, and the flag is cleared so that later answers go out as
// form fields.
long ConnectIfc::startOverOnOtherHost(ConnectIfcData& record)
{
    // The init document when there is one; otherwise a GET without a query. The record's
    // credentials are gone already (handleRedirects drops them on a change of host).
    if (record.hasAggAuthRequest()) {
        return changeHttpRequestType(record, false);
    }
    record.setOpcode(OPERATION_GET);
    long rc = m_pTransport->SetUseHttpGet(true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetUseHttpGet", rc);
        return rc;
    }
    // The transport keeps its request string between calls, so the text meant for the old host has
    // to be emptied.
    rc = m_pTransport->SetRequestString(std::string());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setRequestString", rc);
        return rc;
    }
    record.m_aggAuthFlag.clear();
    return 0;
}

// Chooses the route of the first request. A record with a real proxy uses that one and does not
// fall back. A record with none tries the listed public proxies and then goes direct. A record
// marked direct skips the walk.
long ConnectIfc::routeAndSend(ConnectIfcData& record, const std::string& url, int receiveTimeout, bool get,
                              const std::string& requestText)
{
    long rc = 0;
    bool publicProxyFailed = false;
    if (!record.hasProxy()) {
        CInstanceSmartPtr<CPublicProxies> publicProxies;
        if (!publicProxies) {
            // No agent answer listed public proxies (nor was one asked for): direct.
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "No public proxies; connecting directly.");
        } else if (publicProxies->GetProxyState() == PROXY_STATE_LISTED) {
            bool done = false;
            rc = walkPublicProxies(record, *publicProxies, url, receiveTimeout, get, requestText, done,
                                   publicProxyFailed);
            // Put back to the state tested above, so that a later request on a record without a
            // proxy walks the list again.
            publicProxies->SetProxyState(PROXY_STATE_LISTED);
            // Done means the result is final, good or bad. When it is false, no listed proxy could
            // be used and the direct connection below is tried.
            if (done) {
                return rc;
            }
        }
    } else if (!goesDirect(record)) {
        rc = m_pTransport->SetProxy(record.getProxy());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setProxy", rc);
            return rc;
        }
        rc = sendRequest(record, url, receiveTimeout, true, get, requestText);
        // The transport reports a proxy's 407 as a general HTTP error; the reply's header tells it
        // apart so that the user can be asked for credentials.
        if (rc == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR && m_pTransport->GetResponseHeader().isProxyAuthRequest()) {
            rc = CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED;
        }
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::sendRequest", rc);
        }
        return rc;
    }
    // Replaces the last proxy tried in the walk. Later answers then go direct too, and
    // routeAndSend does not walk the list again while this entry stands.
    record.setProxy(new ProxyIfc(PROXY_TYPE_DIRECT, false));
    rc = m_pTransport->SetNoProxy();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setNoProxy", rc);
        return rc;
    }
    if (publicProxyFailed) {
        URL target;
        const std::string host = target.setURL(record.getURL()) == 0 ? target.getHostFragment() : std::string();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Falling back to direct connect to %s at IP address %s", host.c_str(),
                      record.m_primaryHostAddr.getIPAddrStr());
    }
    rc = sendRequest(record, url, receiveTimeout, true, get, requestText);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::sendRequest", rc);
    }
    return rc;
}

// Tries the listed proxies in turn until one carries the request or fails in a way another proxy
// would not mend. Done tells the caller that the return value is final; if it stays false, the
// returned 0 means no more than that the list is used up. On success the record keeps the proxy
// that worked, for the later answers.
long ConnectIfc::walkPublicProxies(ConnectIfcData& record, CPublicProxies& publicProxies, const std::string& url,
                                   int receiveTimeout, bool get, const std::string& requestText, bool& done,
                                   bool& proxyFailed)
{
    done = false;
    bool reset = true;
    while (publicProxies.NextProxyServer(reset)) {
        const CProxyServer& server = publicProxies.GetCurProxyServer();
        // Each listed proxy gets a description of its own: credentials given for one (by the
        // system's settings or a prompt) never reach the next.
        record.setProxy(new ProxyIfc(PROXY_TYPE_BASIC, false));
        ProxyIfc* proxy = record.getProxy();
        // The address is preferred so that the proxy's name need not be resolved. The credentials
        // below are looked up by name, as the system's settings list it.
        const std::string address = server.GetAddress().isZero() ? std::string() : server.GetAddress().getIPAddrStr();
        proxy->m_host = address.empty() ? server.GetHostName() : address;
        proxy->m_port = std::to_string(server.GetPort());
        // Credentials the system's settings give for this proxy go in, encrypted.
        const long credentials =
            CMacProxyUtility().GetMacSystemProxyCredentials(server.GetHostName(), server.GetPort(), *proxy);
        // Missing credentials do not rule the proxy out: it may ask for none, and if it does ask,
        // the user is prompted.
        if (credentials != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CMacProxyUtility::GetMacSystemProxyCredentials",
                                credentials);
        }
        long rc = m_pTransport->SetProxy(proxy);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setProxy", rc);
            done = true;
            return rc;
        }
        rc = sendRequest(record, url, receiveTimeout, true, get, requestText);
        if (rc == 0) {
            done = true;
            return 0;
        }
        const bool authRequest = rc == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR &&
                                 m_pTransport->GetResponseHeader().isProxyAuthRequest();
        // Recoded before the test below, so a proxy that wants credentials ends the walk with a
        // prompt instead of being passed over.
        if (authRequest) {
            rc = CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED;
        }
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ConnectIfc::sendRequest", rc,
                              "connection via proxy [%s]:%s", proxy->m_host.c_str(), proxy->m_port.c_str());
        // These codes can be the proxy's fault, so the next one gets a chance. Others, such as a
        // refused server certificate, would be the same through another proxy and are reported at
        // once. An HTTP error here is one other than a request for proxy credentials.
        const bool tryNext = rc == CTRANSPORT_ERROR_HOST_RESOLUTION || rc == CTRANSPORT_ERROR_CONNECT_FAILED ||
                             rc == CTRANSPORT_ERROR_RECV || rc == CTRANSPORT_ERROR_TIMEOUT ||
                             rc == CTRANSPORT_ERROR_BAD_GATEWAY || rc == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR;
        if (!tryNext) {
            done = true;
            return rc;
        }
        proxyFailed = true;
    }
    return 0;
}

// Turns a good reply into a response type, strongest evidence last: connected by default, a
// certificate request if one is open, authenticated when a session cookie came. The caller must
// have set the type to RESPONSE_FAILED before the request, because the first test relies on it.
void ConnectIfc::classifySuccessfulReply(ConnectIfcData& record)
{
    // The gateway asked for a certificate in the handshake and had none. With aggregate
    // authentication the gateway's document asks for it instead, hence the test of the flag.
    if (record.m_aggAuthFlag.empty() && record.m_clientAuthCertNeeded && !record.hasClientAuthCert() &&
        record.getResponseType() == RESPONSE_FAILED) {
        record.setResponseType(RESPONSE_REQUEST_CLIENT_CERT);
    }
    // Keeps a certificate request that this function or its caller has set, for instance after the
    // cookie that reports a failed certificate.
    if (record.getResponseType() != RESPONSE_REQUEST_CLIENT_CERT) {
        record.setResponseType(RESPONSE_CONNECTED);
    }
    const CHttpHeaderResponse& head = m_pTransport->GetResponseHeader();
    if (head.isContentTypeText()) {
        std::string body = bodyText(*m_pTransport);
        record.setResponseString(body);
        SecureString<std::string>::Reset(body);
    }
    // Comes after the body has been copied, because for a PKCS #12 reply it moves the transport's
    // buffer into the record.
    convertContentTypeToXML(record);
    std::string cookie;
    // A session cookie means that the user is authenticated, and it overrides a certificate
    // request set above.
    if (getCookie(GatewayCookie::SESSION, cookie)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Auth Cookie acquired");
        record.setAuthCookie(cookie);
        record.setResponseType(RESPONSE_USER_AUTHENTICATED);
        SecureString<std::string>::Reset(cookie);
        // The same string is used for the second cookie, so the first value is wiped before. A
        // config cookie is looked for just when there is a session.
        if (getCookie(GatewayCookie::CONFIG, cookie)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Config Cookie acquired");
            record.setConfigCookie(cookie);
            // From now on connect refuses a new dialogue, while send still works and uses the
            // default time-out.
            m_state = 2;
        }
    }
    SecureString<std::string>::Reset(cookie);
    record.setLastError(nullptr, 0);
}

// Prepares the record for a prompt for proxy credentials and returns the status that asks for it.
// The proxy's description stays in the record, so the next connect goes to the same proxy with the
// user's answer.
long ConnectIfc::handleProxyAuthRequest(ConnectIfcData& record)
{
    if (!record.hasProxy()) {
        record.setProxy(new ProxyIfc(PROXY_TYPE_BASIC, false));
    }
    ProxyIfc* proxy = record.getProxy();
    const std::string scheme = m_pTransport ? m_pTransport->PickProxyAuthScheme() : std::string();
    // NTLM gets a type of its own; a scheme that is none of the three leaves the type as it was.
    if (scheme == "NTLM") {
        proxy->m_proxyType = PROXY_TYPE_NTLM;
    } else if (scheme == "Basic" || scheme == "Digest") {
        // Digest asks for what Basic asks for: a user name and a password, no domain.
        proxy->m_proxyType = PROXY_TYPE_BASIC;
    }
    // Shown with the prompt, so it must belong to the scheme picked above: a proxy can offer
    // several schemes, each with its realm.
    if (m_pTransport) {
        proxy->m_realm = m_pTransport->GetResponseHeader().getProxyAuthRealm(scheme);
    }
    record.setResponseType(RESPONSE_REQUEST_PROXY_AUTH);
    // Back to idle, as connect refuses to start in another state and the user's answer is sent by
    // a new connect.
    m_state = 0;
    record.m_contentType = CONTENT_TYPE_XML;
    record.setLastError(nullptr, CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED);
    return CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED;
}

// Maps a failed connect to the response type and the text the user sees. Statuses without a case
// stay RESPONSE_FAILED. It does not touch the state, which connect raises to 1 after success
// alone.
void ConnectIfc::setConnectFailure(ConnectIfcData& record, long rc, bool wasPost)
{
    // For reasons 1 to 12 processNotifyAgentConnectResponse has put the type and the text into the
    // record; writing here would replace them with general ones.
    if (rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        return;
    }
    if (rc == CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED) {
        (void)handleProxyAuthRequest(record);
        return;
    }
    ResponseType type = RESPONSE_FAILED;
    switch (rc) {
    case CTRANSPORT_ERROR_HOST_RESOLUTION:
    case CTRANSPORT_ERROR_CONNECT_FAILED:
    case CTRANSPORT_ERROR_TIMEOUT:
        type = RESPONSE_HOST_UNREACHABLE;
        break;
    case CTRANSPORT_ERROR_EMPTY_REPLY:
        // Some gateways drop a posted document without a word. The record is switched to GET for
        // the next connect and the type stays RESPONSE_FAILED; an empty reply to a GET counts as
        // an unreachable host.
        if (wasPost) {
            // An empty reply to a POST: the next try is a plain GET.
            (void)changeHttpRequestType(record, true);
        } else {
            type = RESPONSE_HOST_UNREACHABLE;
        }
        break;
    case CTRANSPORT_ERROR_PEER_CERT:
    case CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT:
    case CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED:
    case CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED:
    case CTRANSPORT_ERROR_NSS_INIT_FAILED:
    case CTRANSPORT_ERROR_NO_CERT_STORE:
    case CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON:
    case VPN_STATUS(0x37, 0x41):
    case CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED:
        type = RESPONSE_SERVER_CERT_ERROR;
        break;
    case CTRANSPORT_ERROR_PEER_CERT_REJECTED:
        type = RESPONSE_PEER_CERT_REJECTED;
        break;
    case CTRANSPORT_ERROR_SSL_HANDSHAKE:
        type = RESPONSE_SSL_HANDSHAKE_ERROR;
        break;
    // Leads to a new prompt for the certificate's password, unlike the general signing failure
    // below it.
    case CTRANSPORT_ERROR_USER_CERT_PASSWORD:
        type = RESPONSE_REQUEST_CLIENT_CERT_PIN;
        break;
    case CTRANSPORT_ERROR_USER_CERT_SIGNHASH:
        type = RESPONSE_USER_CERT_SIGN_ERROR;
        break;
    case CONNECTIFC_ERROR_PVH_TOKEN_INVALID:
        type = RESPONSE_PVH_FAILED;
        break;
    case CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED:
        type = RESPONSE_INTERNAL_ERROR;
        break;
    default:
        break;
    }
    record.setResponseType(type);
    // The reasons were stored by the transport's certificate check. They go out one to a line and
    // take the place of the table's text.
    if (rc == CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT) {
        // The user is told which requirement the gateway's certificate misses.
        std::string reasons;
        for (const std::string& text : CCertStore::GetFIPSReasonStrings(m_pTransport->getCertConfirmReasons())) {
            reasons += text + "\n";
        }
        record.setLastError(reasons.c_str(), GLOBAL_ERROR_UNKNOWN);
        return;
    }
    record.setLastError(TranslateStatusCode(rc), rc);
}

// The shorter table for a failed answer. Unlike setConnectFailure it sets the type alone; send
// writes the text and clears the old response itself.
void ConnectIfc::setSendFailure(ConnectIfcData& record, long rc)
{
    ResponseType type = RESPONSE_FAILED;
    switch (rc) {
    case CONNECTIFC_ERROR_PVH_TOKEN_INVALID:
        type = RESPONSE_PVH_FAILED;
        break;
    case CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED:
        type = RESPONSE_INTERNAL_ERROR;
        break;
    case CTRANSPORT_ERROR_HOST_RESOLUTION:
    case CTRANSPORT_ERROR_CONNECT_FAILED:
    case CTRANSPORT_ERROR_TIMEOUT:
        type = RESPONSE_HOST_UNREACHABLE;
        break;
    case CTRANSPORT_ERROR_SSL_HANDSHAKE:
        type = RESPONSE_SSL_HANDSHAKE_ERROR;
        break;
    case CTRANSPORT_ERROR_USER_CERT_SIGNHASH:
        type = RESPONSE_USER_CERT_SIGN_ERROR;
        break;
    // Logged as a warning, with the type left at RESPONSE_FAILED.
    case CTRANSPORT_ERROR_PEER_CERT:
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "ConnectIfc::send", rc, "%s",
                              "Unable to validate Server certificate.");
        break;
    default:
        break;
    }
    record.setResponseType(type);
}

// The first request of a dialogue. Each step runs while rc is 0, so a failure falls through to the
// common end, where the temporary header is removed and the record gets its error. On success the
// state is 1, or 2 once a config cookie came, and the record is ready for send.
long ConnectIfc::connect(ConnectIfcData& record)
{
    // classifySuccessfulReply reads this value as "not decided yet", so it must be set before the
    // request.
    record.setResponseType(RESPONSE_FAILED);
    record.setOrigURL();
    unsigned int receiveTimeout = DEFAULT_RECEIVE_TIMEOUT_S;
    bool wasPost = false;
    bool connectionHeaderAdded = false;
    long rc = 0;

    if (!m_pTransport) {
        rc = m_httpNotAllowed ? CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED : CONNECTIFC_ERROR_NOT_INITIALIZED;
    } else if (m_state != 0) {
        rc = CONNECTIFC_ERROR_ALREADY_CONNECTED;
    }
    if (rc == 0) {
        rc = initTransportData(record, receiveTimeout);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::initTransportData", rc);
        }
    }
    if (rc == 0) {
        m_pTransport->SetCertificatePins(record.m_certificatePins);
        // A flag set on entry means the record starts with an aggregate-authentication document,
        // so the request becomes a POST before it is sent.
        if (!record.m_aggAuthFlag.empty()) {
            rc = changeHttpRequestType(record, false);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::changeHttpRequestType", rc);
            }
        }
    }
    if (rc == 0) {
        if (record.m_clientAuthCertNeeded) {
            m_pTransport->SetClientAuthCertNeeded();
        }
        rc = m_pTransport->AddRequestHeader("Connection", "close", false);
        // Remembers whether the header is in the list, so that the end of the function takes out
        // this one and not another.
        connectionHeaderAdded = rc == 0;
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::addRequestHeader", rc);
        }
    }
    if (rc == 0 && record.hasPVHToken()) {
        // The posture requests and this first request go without the header.
        rc = m_pTransport->RemoveLastFromRequestHeader("Connection");
        connectionHeaderAdded = false;
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::removeLastFromRequestHeader", rc);
        } else {
            // The token is checked first; if that fails, the first request is not sent and the
            // failure is reported like one of the request itself.
            rc = validatePostureToken(record, true);
        }
    }
    if (rc == 0) {
        std::string text = getRequestString(record, "&", 1);
        const bool get = record.getOpcode() == OPERATION_GET;
        // The same rule sendRequest uses: a GET with a text becomes a POST. Opcode GET with an
        // empty text gives false, and GET with credentials gives true. setConnectFailure needs the
        // method that was really used.
        wasPost = !(get && text.empty());
        // The first request carries no answer of the user's, so the transport may repeat
        // it after a time-out or a passing 5xx.
        auto* curl = dynamic_cast<CTransportCurlStatic*>(m_pTransport.get());
        // The cast gives null for a transport of another kind, which then sends without repeats. A
        // record with credentials is left out, since a one-time passcode must not be sent twice.
        if (curl != nullptr && !record.hasCredentials()) {
            curl->SetRequestRepeatable(true);
        }
        rc = routeAndSend(record, record.getURL(), static_cast<int>(receiveTimeout), get, text);
        SecureString<std::string>::Reset(text);
    }
    if (rc == 0) {
        // Must come before handleRedirects, which sends further requests and replaces the reply.
        SetAggregateAuthFlag(record, m_pTransport->GetResponseHeader());
        if (record.hasHostAddr()) {
            notifyAcceptedAddress(record);
        }
        rc = handleRedirects(record, false);
        if (rc != 0 && rc != CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::handleRedirects", rc);
        }
    }
    if (rc == 0) {
        m_state = 1;
        // Copied to the record so that the next connect knows of the request from the start,
        // before any handshake.
        if (m_pTransport->IsClientAuthCertNeeded()) {
            record.m_clientAuthCertNeeded = true;
        }
        std::string failed;
        // The gateway reports with this cookie that the certificate did not do. The type set here
        // is kept by classifySuccessfulReply unless a session cookie arrived as well.
        if (getCookie(GatewayCookie::CLIENT_CERT_FAILED, failed) && failed == "1") {
            record.setResponseType(RESPONSE_REQUEST_CLIENT_CERT);
        }
        // Redirects may have led to another URL; the answers must go to the one that sent the
        // form.
        record.setURL(m_pTransport->GetPeerURL());
    }

    // Done after failures too, or the header would be sent with later answers. A failed removal is
    // logged and does not change the result.
    if (connectionHeaderAdded) {
        const long removed = m_pTransport->RemoveLastFromRequestHeader("Connection");
        if (removed != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTranport::removeLastFromRequestHeader", removed);
        }
    }
    if (rc != 0) {
        setConnectFailure(record, rc, wasPost);
        return rc;
    }
    const CHttpHeaderResponse& head = m_pTransport->GetResponseHeader();
    // Something else than a gateway may answer at this address, such as an ordinary web server.
    // The body and the headers are masked before they are logged, since they can hold tokens and
    // cookies.
    if (record.m_protocolType == PROTOCOL_TYPE_SSL && !head.hasVexloHeader()) {
        const std::string body = AggAuth::Mask(bodyText(*m_pTransport));
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Non-Vexlo gateway detected.\nRequest URL: %s\nResponse:\n%s\nResponse headers:\n%s\n",
                      URL::Redacted(m_pTransport->GetPeerURL()).c_str(), body.c_str(),
                      GatewayCookie::MaskForLog(m_pTransport->GetRawResponseHeader()).c_str());
        // The state was raised to 1 above; without this reset the next connect would be refused as
        // already connected.
        m_state = 0;
        record.setResponseType(RESPONSE_FAILED);
        const long nonVexlo = CTRANSPORT_ERROR_NON_VEXLO_GATEWAY;
        record.setLastError(TranslateStatusCode(nonVexlo), nonVexlo);
        return nonVexlo;
    }
    classifySuccessfulReply(record);
    return 0;
}

// Sends the user's answer in a dialogue that connect has opened, with the same fall-through
// scheme. A failure leaves the state as it is, so the caller may send again.
long ConnectIfc::send(ConnectIfcData& record)
{
    record.setResponseType(RESPONSE_FAILED);
    unsigned int receiveTimeout = DEFAULT_RECEIVE_TIMEOUT_S;
    long rc = 0;
    bool classify = true;  // false: skip the response-type table

    if (m_state != 1 && m_state != 2) {
        rc = CONNECTIFC_ERROR_NOT_CONNECTED;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::send", rc);
    }
    if (rc == 0) {
        rc = initTransportData(record, receiveTimeout);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::initTransportData", rc);
        }
    }
    if (rc == 0 && hasCookie(GatewayCookie::SESSION) &&
        !sameHostName(m_pTransport->GetHost(), record.getHost())) {
        rc = CONNECTIFC_ERROR_HOST_CHANGED;
        classify = false;
    }
    // A token that was verified earlier in the dialogue is not checked a second time.
    if (rc == 0 && record.hasPVHToken() && record.isPVHTokenVerified() == 0) {
        rc = validatePostureToken(record, false);
        if (rc != 0) {
            record.setResponseType(RESPONSE_PVH_FAILED);
            classify = false;
        }
    }
    // Without this stop getRequestString would fall back to the form fields and post the answers
    // in a format the gateway did not ask for.
    if (rc == 0 && !record.m_aggAuthFlag.empty() && !record.hasAggAuthRequest() && record.hasCredentials()) {
        // The answer's document could not be written: the answers are not posted as a form
        // instead.
        rc = CONNECTIFC_ERROR_BAD_PARAMETER;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ConnectIfc::send", rc, "%s",
                              "no aggregate-authentication document to send");
    }
    if (rc == 0) {
        std::string text = getRequestString(record, "&", 1);
        // An answer may carry a one-time passcode: it is a POST, which the transport
        // never sends twice unless told that it may.
        rc = sendRequest(record, record.getURL(), static_cast<int>(receiveTimeout), true,
                         record.getOpcode() == OPERATION_GET, text);
        SecureString<std::string>::Reset(text);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::sendRequest", rc);
        }
    }
    if (rc == 0) {
        rc = handleRedirects(record, true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::handleRedirects", rc);
        }
    }
    // The transport is reset for later requests whatever happened: the answer it holds
    // must not outlive this call.
    if (m_pTransport) {
        long reset = m_pTransport->SetUseHttpGet(true);
        if (reset != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setUseHttpGet", reset);
        } else {
            // An empty string replaces the posted answer in the transport. It is skipped when the
            // change of method failed, which is logged.
            reset = m_pTransport->SetRequestString(std::string());
            if (reset != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setRequestString", reset);
            }
        }
        // An earlier error is kept because it explains more. If the request went well but the
        // reset did not, the call fails with the reset's status.
        if (rc == 0) {
            rc = reset;
        }
    }
    if (rc == 0) {
        std::string failed;
        if (getCookie(GatewayCookie::CLIENT_CERT_FAILED, failed) && failed == "1") {
            record.setResponseType(RESPONSE_REQUEST_CLIENT_CERT);
        }
        // Like connect, the record takes over the URL that redirects on the same host may have
        // changed.
        record.setURL(m_pTransport->GetPeerURL());
        classifySuccessfulReply(record);
        return 0;
    }
    // The agent's reason is in the record already, so neither the type nor the text is replaced.
    if (rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        return rc;
    }
    if (classify) {
        setSendFailure(record, rc);
    } else if (rc != CONNECTIFC_ERROR_PVH_TOKEN_INVALID) {
        record.setResponseType(RESPONSE_FAILED);
    }
    // An earlier form must not be shown again beside the new error.
    record.clearResponseString();
    record.m_contentType = CONTENT_TYPE_UNKNOWN;
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

// Builds the base URL from the package path of an aggregate-authentication configuration. The path
// is copied and given a final slash if it lacks one; "/x" becomes "/x/", and an empty path stays
// empty.
std::string ConnectIfc::getBaseURLFromAggConfig(const ConnectIfcData& record)
{
    URL url;
    url.m_host = record.getHost();
    if (record.hasPort()) {
        url.m_port = record.getPort();
    }
    // Read only: the downloader's arguments are built from it on the IPC thread.
    std::string base = record.m_aggAuthBasePackageUri;
    if (!base.empty() && base.back() != '/') {
        base += "/";
    }
    url.setLocation(base);
    return url.getURL(URL::PROTOCOL_HTTPS);
}

// Builds the base URL from the config cookie, a list of "name:value" fields parted by "&".
// Example: "bu:/a/&iu:2" with slot 1 and addSlot gives the path "/a/3", as "/a/" loses its last
// slash and 2 + 1 is 3. A repeated field replaces the earlier one. Without a cookie or a host the
// result is empty.
std::string ConnectIfc::getBaseURLFromCfgCookie(const ConnectIfcData& record, int slot, bool addSlot)
{
    if (!record.hasConfigCookie() || !record.hasHost()) {
        return std::string();
    }
    std::string basePath;
    std::string slotBase;
    const std::string& cookie = record.getConfigCookie();
    size_t start = 0;
    // After the last field end is the cookie's size, so start becomes size + 1 and the loop stops.
    // Empty fields match neither name and are skipped.
    while (start <= cookie.size()) {
        size_t end = cookie.find('&', start);
        if (end == std::string::npos) {
            end = cookie.size();
        }
        const std::string token = cookie.substr(start, end - start);
        if (token.compare(0, 3, "bu:") == 0 || token.compare(0, 3, "iu:") == 0) {
            std::string value = token.substr(3);
            TrimSlashes(value);
            // The base path must start with a slash and still hold something after trimming, so
            // "bu:/" is ignored.
            if (token[0] == 'b' && !value.empty() && value[0] == '/') {
                basePath = value;
            } else if (token[0] == 'i' && value.size() == 1 && value[0] >= '0' && value[0] <= '9') {
                slotBase = value;
            }
        }
        start = end + 1;
    }
    URL url;
    url.m_host = record.getHost();
    if (record.hasPort()) {
        url.m_port = record.getPort();
    }
    std::string path = basePath;
    if (addSlot && !slotBase.empty()) {
        // The sum is cut to its first four characters: base 1 and slot 2 give "3", while base 0
        // and slot 12345 would give "1234".
        std::string number = std::to_string(std::atoi(slotBase.c_str()) + slot);
        path += "/" + number.substr(0, 4);
    }
    url.setLocation(path);
    return url.getURL(URL::PROTOCOL_HTTPS);
}

// Tells the gateway that the session ends. The first failed precondition decides the status, and
// nothing is sent then. The result goes to the record as well as to the caller.
long ConnectIfc::requestLogout(ConnectIfcData& record)
{
    long rc = 0;
    if (!m_pTransport) {
        rc = CONNECTIFC_ERROR_NOT_INITIALIZED;
    } else if (!record.hasHost()) {
        rc = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    } else if (!sameHostName(m_pTransport->GetHost(), record.getHost())) {
        rc = CONNECTIFC_ERROR_HOST_CHANGED;
    } else if (!record.hasConfigCookie()) {
        rc = CONNECTIFC_ERROR_NEED_CONFIG_COOKIE;
    }
    bool cookieHeaderAdded = false;
    if (rc == 0) {
        // The header is built by hand from the cookie's prefix and its value. The copy is a
        // session secret and is wiped as soon as the transport has it.
        std::string cookieHeader = std::string(GatewayCookie::sm_cookieStrs[GatewayCookie::CONFIG]) +
                                   record.getConfigCookie();
        rc = m_pTransport->AddRequestHeader("Cookie", cookieHeader, false);
        SecureString<std::string>::Reset(cookieHeader);
        cookieHeaderAdded = rc == 0;
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::addRequestHeader", rc);
        }
    }
    if (rc == 0) {
        // Two sources for the same base, depending on the dialect of the dialogue. The cookie is
        // known to be there from the checks above, so the cookie variant does not return an empty
        // base.
        const std::string base = record.m_aggAuthFlag.empty() ? getBaseURLFromCfgCookie(record, 0, false)
                                                              : getBaseURLFromAggConfig(record);
        rc = sendRequest(record, base + "/logout", DEFAULT_RECEIVE_TIMEOUT_S, false, true, std::string());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::sendRequest", rc);
        }
    }
    // Taken out after a failed request too, and before a redirect is followed, so the target of
    // the redirect does not get this header.
    if (cookieHeaderAdded) {
        const long removed = m_pTransport->RemoveLastFromRequestHeader("Cookie");
        if (removed != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::removeLastFromRequestHeader", removed);
            if (rc == 0) {
                rc = removed;
            }
        }
    }
    // One redirect is followed and no more: the reply to the second request is not examined for
    // another. The request goes out as a GET without a client certificate, like the first.
    if (rc == 0 && m_pTransport->GetResponseHeader().isRedirect()) {
        URL current;
        URL target;
        (void)current.setURL(m_pTransport->GetPeerURL());
        rc = GatewayRedirect::Resolve(current, m_pTransport->GetResponseHeader().getLocation(), target);
        if (rc == 0) {
            record.setURL(target.getURL(URL::PROTOCOL_HTTPS));
            rc = sendRequest(record, record.getURL(), DEFAULT_RECEIVE_TIMEOUT_S, false, true, std::string());
        }
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::sendRequest", rc);
        }
    }
    if (rc == 0) {
        record.setLastError(nullptr, 0);
    } else {
        record.setResponseType(RESPONSE_FAILED);
        record.setLastError(TranslateStatusCode(rc), rc);
    }
    return rc;
}

// Stores what the agent found out about a host and decides whether the connect goes on. 0 means go
// on; CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT means stop, with the reason in the record for
// reasons 1 to 12. The keys are stored in either case, for populateStrapHeader to send.
long ConnectIfc::processNotifyAgentConnectResponse(bool connectMayGoOn, unsigned int stopReason,
                                                   const std::string& primaryAddress,
                                                   const std::string& secondaryAddress, const std::string& proxy,
                                                   const std::string& strapPubKey, const std::string& strapDHPubKey,
                                                   bool proxyNotAllowedAlwaysOn, bool proxyMayBeNeededAlwaysOn,
                                                   bool determineProxy, ConnectIfcData& record)
{
    record.m_strapPubKey = strapPubKey;
    record.m_strapDHPubKey = strapDHPubKey;
    CAPPLOG_DEBUG(Logging::IMPORTANCE_TRACE, "Populating ConnectIfcData with public key: %s", strapPubKey.c_str());
    // The agent was asked about proxies just in this case. Otherwise an empty proxy string means
    // nothing, and the record's proxy data must stay.
    if (determineProxy) {
        if (!proxy.empty()) {
            record.setCachedProxyString(proxy);
        } else {
            record.clearCachedProxyString();
            // Marks the record as direct, so that routeAndSend does not walk the public proxies
            // for it.
            record.setProxy(new ProxyIfc(PROXY_TYPE_DIRECT, false));
        }
        record.m_proxyNotAllowedAlwaysOn = proxyNotAllowedAlwaysOn;
        record.m_proxyMayBeNeededAlwaysOn = proxyMayBeNeededAlwaysOn;
    }
    if (connectMayGoOn) {
        const long rc = record.updateHostAddresses(primaryAddress, secondaryAddress);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfcData::updateHostAddresses", rc);
        }
        return rc;
    }
    // The agent's own resolving may fail where a proxy's would not: with a proxy in play, reason
    // 2, a failed name resolution, does not stop the connect. Reasons 1 (internal error), 9 (no
    // network) and 10 (captive portal) would stop a proxied connect as well.
    if (record.m_protocolType == PROTOCOL_TYPE_SSL && isProxyInPlay(record) && stopReason != 1 &&
        stopReason != 9 && stopReason != 10) {
        return 0;  // the connect goes on through the proxy
    }
    if (stopReason == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid connect stop reason");
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }
    if (stopReason > 13) {
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }
    // A refusal without a text: 13 has no row in the table, and the type and error in the record
    // are left as they are.
    if (stopReason == 13) {
        return CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT;
    }
    // The tests above leave 1 to 12, so the index runs from 0 to 11 and stays inside the table.
    const StopReason& reason = STOP_REASONS[stopReason - 1];
    std::string text;
    if (reason.text != nullptr) {
        text = reason.text;
    } else {
        // The captive portal's row has no text of its own, because the callback may know a better
        // one; the fixed text serves when there is no callback.
        text = m_pConnectIfcCB != nullptr ? m_pConnectIfcCB->GetCaptivePortalDetectedMsg()
                                          : std::string(DEFAULT_CAPTIVE_PORTAL_TEXT);
    }
    record.setResponseType(reason.type);
    record.setLastError(text.c_str(), GLOBAL_ERROR_UNKNOWN);
    record.setResponseString(ConnectIfcData::GetResponseTypeString(reason.type));
    // setConnectFailure and send pass over this status, which keeps the type and the text set
    // here.
    return CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT;
}
