// The record of one connection attempt: copying, reset, address parsing, credentials,
// posture, single sign-on and multiple-certificate data.
#include "gateway/ConnectIfcData.h"

#include "common/CCEvent.h"
#include "common/lBase64.h"
#include "crypt/COpenSSLHash.h"
#include "gateway/AggAuthCredentials.h"
#include "ipc/ProxyIfc.h"

#include <sstream>

// Holds the state of a connection attempt while other code fills it step by step, and keeps
// secrets from lingering in memory by wiping each old value before storing the next. Host or URL
// text is split into an address and an optional posture token; that token later names the event
// used with the posture module. The kind of outcome must be set before the reply text, because it
// decides whether the text is cut. Fields shared between threads go through short locked setters
// and getters, while the remaining fields rely on the caller's thread discipline. reset() returns
// the record to the start of an attempt, and copies share the event and certificates but get their
// own proxy.
const char* const ConnectIfcData::DEFAULT_PVH_TEXT = "Contact your IT administrator for more assistance.";
const char* const ConnectIfcData::DEFAULT_PVH_WAIT_URL = "/+ZRNOE+/vornstel/wait.html";
const char* const ConnectIfcData::PVH_EVENT_GUID = "{5B6E0C2A-8F3D-4B71-9A2E-6C4D1F0B7E93}";

// One lock object serves every record, so threads working on different records also wait for each
// other. The methods that take it touch a field and return without calling another locking method;
// keep it that way when adding one.
CManualLock ConnectIfcData::sm_ConnectIfcDataLock(0, "ConnectIfcData");

namespace {

// Indexed by the numeric value of ResponseType, so order and gaps matter. The null entries hold
// the places of values without a text: the four after "server cert error" (14) keep "not supported
// by profile settings" at index 19. A new type needs its text at exactly its own value.
const char* const kRecordResponseTypeNames[] = {
    "failed",
    "connected",
    "request client cert",
    "request client cert pin",
    "request proxy auth",
    "user authenticated",
    "downloader success",
    "update file success",
    "PVH stub success",
    "PVH failed",
    "PVH token valid",
    "PVH event fired",
    "PVH bypass success",
    "host unreachable",
    "server cert error",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "not supported by profile settings",
    "DNS resolution failed",
    "no acceptable source address available",
    "IPv6 connnection not supported",
    "no network connectivity",
    "internal error",
    "Captive Portal detected",
    "local proxy connection not allowed",
    "Waiting for the authentication.",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "connect already pending",
};

// Indexed by ContentType, from CONTENT_TYPE_XML (0) to CONTENT_TYPE_UNKNOWN (4).
const char* const kRecordContentTypeNames[] = {"xml", "html", "pkcs12", "text", "unknown"};

// Splits "first#piece#piece...": the text before the first "#", and the posture token of the
// first later piece that starts with "pvhtoken=" (found tells whether there was one).
void splitHostAndPvhToken(const std::string& text, std::string& first, std::string& token, bool& found)
{
    static const std::string kTokenPrefix = "pvhtoken=";
    found = false;
    // A "#" before the last "@" belongs to a password typed in a user part, not to a
    // fragment: the address keeps it (and is refused with its user part), so that no piece of
    // the password is taken for the host. Not so when the posture token starts before that
    // "@", as a token may hold one.
    size_t from = 0;
    // With "user:p#w@host#x" the last "@" is at 8, so the search starts there and the address
    // stays "user:p#w@host". With "gw#pvhtoken=a@b" the token mark at 2 lies before the "@" at 13,
    // so the search starts at 0 and gives "gw" and "a@b".
    const size_t at = text.rfind('@');
    if (at != std::string::npos) {
        const size_t tokenMark = text.find("#" + kTokenPrefix);
        if (tokenMark == std::string::npos || tokenMark > at) {
            from = at;
        }
    }
    size_t hash = text.find('#', from);
    // Without a "#", hash is npos and substr returns the whole text, and the loop below does not
    // run.
    first = text.substr(0, hash);
    while (hash != std::string::npos) {
        const size_t start = hash + 1;
        hash = text.find('#', start);
        const size_t end = hash == std::string::npos ? text.size() : hash;
        // Pieces that do not start with the prefix are skipped, so "gw#x#pvhtoken=AB" still gives
        // "AB". For a text ending in "#", start equals the text's size, which compare accepts as
        // an empty piece.
        if (text.compare(start, kTokenPrefix.size(), kTokenPrefix) == 0 && end - start >= kTokenPrefix.size()) {
            token = text.substr(start + kTokenPrefix.size(), end - start - kTokenPrefix.size());
            found = true;
            return;
        }
    }
}

}  // namespace

// The two posture texts get their default here because they have no initialiser in the class; the
// other plain fields start from their in-class values.
ConnectIfcData::ConnectIfcData() : m_pvhErrorText(DEFAULT_PVH_TEXT), m_vantlookText(DEFAULT_PVH_TEXT) {}

// Delegating first gives the fields that the assignment does not copy their initial values, and
// gives the assignment valid, empty fields to wipe.
ConnectIfcData::ConnectIfcData(const ConnectIfcData& other) : ConnectIfcData()
{
    *this = other;
}

// Copies a chosen set of fields, so a new field has to be added by hand if copies need it. The
// posture-module state, posture texts, certificate time-out and single sign-on data are not
// copied: an assigned record keeps its own values for them.
ConnectIfcData& ConnectIfcData::operator=(const ConnectIfcData& other)
{
    // Needed for more than speed: the setters below wipe the target before reading the source, so
    // assigning a record to itself would erase its cookies, reply and token.
    if (this == &other) {
        return *this;
    }
    m_lastError = other.m_lastError;
    setConfigCookie(other.m_configCookie);
    setAuthCookie(other.m_authCookie);
    // Wiped first because a plain string assignment may move to a new buffer and free the old one
    // with the previous reply still readable in it.
    wipeText(m_responseString);
    m_responseString = other.m_responseString;
    m_certMatchPattern = other.m_certMatchPattern;
    m_enrollmentCAHref = other.m_enrollmentCAHref;
    m_responseType = other.m_responseType;
    m_opcode = other.m_opcode;
    m_serverCertThumbprint = other.m_serverCertThumbprint;
    // Copies the pointer, not the certificate: both records then refer to one object that neither
    // deletes.
    m_pClientAuthCert = other.m_pClientAuthCert;
    m_clientCertThumbprint = other.m_clientCertThumbprint;
    m_url = other.m_url;
    m_origURL = other.m_origURL;
    m_primaryHostAddr = other.m_primaryHostAddr;
    m_secondaryHostAddr = other.m_secondaryHostAddr;
    m_usePeerPrimaryIPAddress = other.m_usePeerPrimaryIPAddress;
    m_cachedProxyString = other.m_cachedProxyString;
    setGroupURLCookie(other.m_groupURLCookie);
    m_vpnTunnelScope = other.m_vpnTunnelScope;
    m_credentials = other.m_credentials;
    m_reconnect = other.m_reconnect;
    m_useEnrollmentCA = other.m_useEnrollmentCA;
    m_contentType = other.m_contentType;
    // Releases the old buffer first. Assigning a shorter reply into it could leave the tail of a
    // longer one behind.
    clearResponseBlob();
    m_responseBlob = other.m_responseBlob;
    m_destFilePath = other.m_destFilePath;
    wipeText(m_pvhToken);
    m_pvhToken = other.m_pvhToken;
    wipeText(m_pvhTicket);
    m_pvhTicket = other.m_pvhTicket;
    m_pvhStubUrl = other.m_pvhStubUrl;
    m_pvhStartUrl = other.m_pvhStartUrl;
    // An atomic cannot be copy-assigned from another atomic, so the value is loaded and then
    // stored.
    m_pvhTokenVerified = other.m_pvhTokenVerified.load();
    m_processedPVHData = other.m_processedPVHData;
    m_verifyPVHTokenOnly = other.m_verifyPVHTokenOnly;
    copyPVHEventFrom(other);
    m_isGUI = other.m_isGUI;
    m_connectMessageResult = other.m_connectMessageResult;
    m_agentResponseReceived.store(other.m_agentResponseReceived.load());
    m_pid = other.m_pid;
    setAggAuthRequest(other.m_aggAuthRequest);
    m_aggAuthFlag = other.m_aggAuthFlag;
    m_isSBL = other.m_isSBL;
    // The proxy is cloned because each record deletes its own; sharing the pointer would delete it
    // twice.
    m_pProxy = other.m_pProxy ? std::make_unique<ProxyIfc>(*other.m_pProxy) : nullptr;
    m_proxyNotAllowedAlwaysOn = other.m_proxyNotAllowedAlwaysOn;
    m_proxyMayBeNeededAlwaysOn = other.m_proxyMayBeNeededAlwaysOn;
    m_strapPubKey = other.m_strapPubKey;
    m_strapDHPubKey = other.m_strapDHPubKey;
    m_sgFriendlyHostName = other.m_sgFriendlyHostName;
    m_hashAlgorithm = other.m_hashAlgorithm;
    m_hashAlgorithmName = other.m_hashAlgorithmName;
    m_multiCertRequestData = other.m_multiCertRequestData;
    return *this;
}

// The copy refers to the source's event without owning it. An event this record created
// is deleted, unless the source refers to that very event (the source was copied from
// this record), in which case this record keeps owning it.
void ConnectIfcData::copyPVHEventFrom(const ConnectIfcData& other)
{
    // Afterwards the owned event is either gone or the very one m_pPVHEvent refers to. Example: A
    // owns event E, B is copied from A, then A is assigned from B; B refers to E, so A keeps it.
    // Deleting it would leave both records with a dangling pointer.
    if (m_pOwnedPVHEvent && m_pOwnedPVHEvent.get() != other.m_pPVHEvent) {
        m_pOwnedPVHEvent.reset();
    }
    // A borrowed pointer: the source has to keep its event alive for as long as the copy uses it.
    m_pPVHEvent = other.m_pPVHEvent;
}

// A string's own destructor frees its buffer without zeroing it, so the secret texts are wiped
// explicitly here. A new secret field needs a line here as well as in reset().
ConnectIfcData::~ConnectIfcData()
{
    m_credentials.clear();
    clearAggAuthData();
    wipeText(m_authCookie);
    wipeText(m_responseString);
    wipeText(m_configCookie);
    wipeText(m_groupURLCookie);
    wipeText(m_ssoSessionId);
    wipeText(m_ssoSessionIdBase64);
    wipeText(m_pvhToken);
    wipeText(m_pvhTicket);
    m_pProxy.reset();
    clearResponseBlob();
    removePVHEvent();
}

const char* ConnectIfcData::GetResponseTypeString(ResponseType type)
{
    const uint32_t index = static_cast<uint32_t>(type);
    // Covers both values past the end of the table, such as 34, and values inside it without a
    // text, such as 28. Callers therefore never get a null pointer.
    if (index >= std::size(kRecordResponseTypeNames) || kRecordResponseTypeNames[index] == nullptr) {
        return "undefined";
    }
    return kRecordResponseTypeNames[index];
}

const char* ConnectIfcData::GetContentTypeString(ContentType type)
{
    const uint32_t index = static_cast<uint32_t>(type);
    return index < std::size(kRecordContentTypeNames) ? kRecordContentTypeNames[index] : "undefined";
}

// What stays includes the original URL, the server certificate thumbprint, the certificate
// pointers, the GUI mark and the mark that the posture interface is initialised. The
// multiple-certificate request data and hash selector stay too, until
// clearMultiClientCertRequestInfo() drops them. The locked fields are reset through separate calls
// that each take and release the lock, so another thread can see some already reset and others not
// yet.
void ConnectIfcData::reset()
{
    m_protocolVersion = PROTOCOL_VERSION_UNKNOWN;
    m_credentials.clear();
    m_url.clear();
    m_primaryHostAddr = CIPAddr();
    m_secondaryHostAddr = CIPAddr();
    m_usePeerPrimaryIPAddress = true;
    m_vpnTunnelScope = static_cast<VPN_TUNNEL_SCOPE>(2);
    m_destFilePath.clear();
    m_pProxy.reset();
    m_determineProxy = false;
    m_cachedProxyString.clear();
    m_proxyNotAllowedAlwaysOn = false;
    m_proxyMayBeNeededAlwaysOn = false;
    m_lastError.clear();
    m_responseType = RESPONSE_FAILED;
    m_contentType = CONTENT_TYPE_UNKNOWN;
    wipeText(m_configCookie);
    wipeText(m_groupURLCookie);
    wipeText(m_authCookie);
    wipeText(m_responseString);
    m_certMatchPattern.clear();
    m_enrollmentCAHref.clear();
    m_multiCertAuthRequested = false;
    m_clientAuthCertNeeded = false;
    m_certAuthFailed = false;
    m_multiCertAuthRequired = false;
    m_authIdleTimeout = 0;
    setCertAuthTimedOut(false);
    m_opcode = OPERATION_GET;
    clearResponseBlob();
    clearPVHData();
    m_pvhTokenVerified = 0;
    // Ends this record's reference to the event, so the next attempt's createPVHEvent() starts
    // with none held and can create one for its own token.
    removePVHEvent();
    m_pvhEventFired = 0;
    clearUsePvhApi();
    m_userPromptDisplayed = false;
    resetPVHApiState();
    resetPvhErrorText();
    resetVantlookText();
    m_processedPVHData = 0;
    m_verifyPVHTokenOnly = 0;
    m_availableVersion.clear();
    m_certificatePins.clear();
    wipeText(m_ssoSessionId);
    wipeText(m_ssoSessionIdBase64);
    m_ssoSessionIdHash.clear();
    m_ssoLoginUrl.clear();
    m_ssoLoginFinalUrl.clear();
    m_ssoTokenCookieName.clear();
    m_ssoErrorCookieName.clear();
    m_strapPubKey.clear();
    m_strapDHPubKey.clear();
    m_sgFriendlyHostName.clear();
    // The saved request may be an answer with a password: it does not outlive the attempt.
    clearAggAuthData();
}

// An empty host changes nothing, so an earlier URL and token stay. A host without a token piece
// replaces the URL but leaves the earlier posture token in place.
void ConnectIfcData::setHost(const std::string& host)
{
    if (host.empty()) {
        return;
    }
    std::string first;
    std::string token;
    bool found = false;
    splitHostAndPvhToken(host, first, token, found);
    if (found) {
        // The old token is wiped before it is replaced, and the local copy after it has been
        // stored, so that this function leaves no readable copy in its own buffers.
        wipeText(m_pvhToken);
        m_pvhToken = token;
        wipeText(token);
    }
    // The text is logged in redacted form because it may carry a user part with a password. The
    // fallback clears the URL first, so no port or location from an earlier one is combined with
    // the new host.
    if (m_url.setURL(first) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Failed to parse URL %s.", URL::Redacted(first).c_str());
        m_url.clear();
        m_url.m_protocol = URL::PROTOCOL_NONE;
        m_url.m_host = first;
    }
}

// Differs from setHost in that an empty text is not skipped, and a text that fails to parse is
// neither logged nor kept as a bare host.
void ConnectIfcData::setURL(const std::string& url)
{
    std::string first;
    std::string token;
    bool found = false;
    splitHostAndPvhToken(url, first, token, found);
    (void)m_url.setURL(first);
    if (found) {
        wipeText(m_pvhToken);
        m_pvhToken = token;
        wipeText(token);
    }
}

// Both stored addresses are cleared before parsing, so a failure cannot leave addresses of an
// earlier gateway. With an empty or rejected primary the secondary is not looked at; an empty
// secondary is a success.
long ConnectIfcData::updateHostAddresses(const std::string& primary, const std::string& secondary)
{
    m_primaryHostAddr = CIPAddr();
    m_secondaryHostAddr = CIPAddr();
    if (primary.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Primary IP address is not available.");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Parsing goes into a local object, and the member is set only after success, so a rejected
    // text leaves the member at its default.
    CIPAddr address;
    long rc = address.setIPAddress(primary.c_str());
    // A malformed address is reported as a bad parameter; other failures of the address class are
    // passed on with their own code.
    if (rc == IPADDR_ERROR_INVALID_IP_ADDRESS) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Invalid primary address %s", primary.c_str());
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPAddr", rc);
        return rc;
    }
    m_primaryHostAddr = address;
    if (secondary.empty()) {
        return 0;
    }
    CIPAddr second;
    rc = second.setIPAddress(secondary.c_str());
    if (rc == IPADDR_ERROR_INVALID_IP_ADDRESS) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Invalid secondary address %s", secondary.c_str());
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", rc);
        return rc;
    }
    m_secondaryHostAddr = second;
    return 0;
}

// Takes ownership, so the object must come from new and the caller must not delete it. Passing the
// pointer already held would delete the proxy and keep a dangling pointer; null removes the proxy.
void ConnectIfcData::setProxy(ProxyIfc* proxy)
{
    m_pProxy.reset(proxy);
}

void ConnectIfcData::clearProxy()
{
    m_pProxy.reset();
}

void ConnectIfcData::setLastError(const char* text, long code)
{
    // Constructing or assigning a string from a null pointer is undefined behaviour, hence the
    // separate branch.
    if (text == nullptr) {
        m_lastError.clear();
    } else {
        m_lastError = text;
    }
    m_lastErrorCode = code;
}

// Depends on m_responseType, so call setResponseType() first; a new or reset record counts as
// failed. The text must not be a reference to the stored reply, which is wiped before it is read.
void ConnectIfcData::setResponseString(const std::string& text)
{
    wipeText(m_responseString);
    m_responseString = text;
    if (m_responseString.empty() || m_responseType != RESPONSE_FAILED || m_responseString.front() == '<') {
        return;
    }
    // The reply may hold credentials, so a masked copy goes to the log, and that copy is wiped
    // too.
    std::string masked = AggAuthCredentials::Mask(m_responseString);
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ConnectIfcData::setResponseString", GLOBAL_ERROR_UNEXPECTED,
                          "Incorrectly constructed response string.\n%s", masked.c_str());
    wipeText(masked);
    // "Error 5<config>" is cut to "<config>"; a text without "<" leaves the reply empty.
    const size_t start = m_responseString.find('<');
    std::string kept = start == std::string::npos ? std::string() : m_responseString.substr(start);
    wipeText(m_responseString);
    m_responseString = std::move(kept);
}

void ConnectIfcData::clearResponseString()
{
    wipeText(m_responseString);
}

// Null data or a zero length simply leaves the blob empty. The data must not point into the blob
// held here, which is released before the copy.
void ConnectIfcData::setResponseBlob(const unsigned char* data, uint32_t length)
{
    clearResponseBlob();
    if (data != nullptr && length != 0) {
        m_responseBlob.assign(data, data + length);
    }
}

// The held blob is emptied first, so the swap hands the caller an empty buffer and not the
// previous reply.
void ConnectIfcData::setResponseBlob(ResponseBlob&& blob)
{
    clearResponseBlob();
    m_responseBlob.swap(blob);
}

// vector::clear() would keep the buffer allocated, and the wiping allocator would not run.
// Swapping with a temporary makes the temporary's destructor release it.
void ConnectIfcData::clearResponseBlob()
{
    // Releasing the buffer zeroes it (wiping allocator).
    ResponseBlob().swap(m_responseBlob);
}

// A refused value leaves the earlier method in force.
bool ConnectIfcData::setOpcode(Operation operation)
{
    if (operation != OPERATION_GET && operation != OPERATION_POST) {
        return false;
    }
    m_opcode = operation;
    return true;
}

// The argument must not refer to m_configCookie itself, as the wipe comes before the copy. The
// same holds for the other setters that wipe first.
void ConnectIfcData::setConfigCookie(const std::string& cookie)
{
    wipeText(m_configCookie);
    m_configCookie = cookie;
}

void ConnectIfcData::clearConfigCookie()
{
    wipeText(m_configCookie);
}

void ConnectIfcData::setAuthCookie(const std::string& cookie)
{
    wipeText(m_authCookie);
    m_authCookie = cookie;
}

void ConnectIfcData::clearAuthCookie()
{
    wipeText(m_authCookie);
}

void ConnectIfcData::setGroupURLCookie(const std::string& cookie)
{
    wipeText(m_groupURLCookie);
    m_groupURLCookie = cookie;
}

// emplace does not overwrite, so changing a value requires emptying the map first.
void ConnectIfcData::addCredential(const std::string& name, const SecureString<std::string>& value)
{
    m_credentials.emplace(name, value);
}

// Appends to the list in name order without clearing what the caller already has in it.
void ConnectIfcData::getCredentialNames(std::list<std::string>& names) const
{
    for (const auto& credential : m_credentials) {
        names.push_back(credential.first);
    }
}

// The reference points into the map and is valid until the credentials are cleared or the record
// is reset, assigned or destroyed. The static empty value gives unknown names something lasting to
// refer to.
const SecureString<std::string>& ConnectIfcData::getCredentialValue(const std::string& name) const
{
    static const SecureString<std::string> empty;
    auto it = m_credentials.find(name);
    return it == m_credentials.end() ? empty : it->second;
}

// Merges into out: a name already there keeps the caller's value.
void ConnectIfcData::getCredentialMapCopy(CredentialMap& out) const
{
    for (const auto& credential : m_credentials) {
        out.emplace(credential.first, credential.second);
    }
}

// Wipe and copy happen under one lock, so a clearAggAuthData() on another thread cannot run
// between them.
void ConnectIfcData::setAggAuthRequest(const std::string& request)
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    wipeText(m_aggAuthRequest);
    m_aggAuthRequest = request;
}

void ConnectIfcData::clearAggAuthData()
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    wipeText(m_aggAuthRequest);
}

// Needs all four parts; a token alone, as set through setHost(), is not enough.
bool ConnectIfcData::hasPVHData() const
{
    return !m_pvhToken.empty() && !m_pvhTicket.empty() && !m_pvhStubUrl.empty() && !m_pvhStartUrl.empty();
}

void ConnectIfcData::clearPVHData()
{
    wipeText(m_pvhToken);
    wipeText(m_pvhTicket);
    m_pvhStubUrl.clear();
    m_pvhStartUrl.clear();
}

// The name depends on the token, so the token must be set before the event is created. The token
// is hashed before PVH_EVENT_GUID; a process that wants to open the same event must use the same
// order.
std::string ConnectIfcData::getPVHEventName() const
{
    long rc = 0;
    COpenSSLHash hash(rc, "sha1");
    if (rc != 0 || m_pvhToken.empty()) {
        return std::string();
    }
    const unsigned int tokenLength = static_cast<unsigned int>(m_pvhToken.size());
    const unsigned int guidLength = static_cast<unsigned int>(std::char_traits<char>::length(PVH_EVENT_GUID));
    std::string hex;
    if (hash.Update(reinterpret_cast<const unsigned char*>(m_pvhToken.data()), tokenLength) != 0 ||
        hash.Update(reinterpret_cast<const unsigned char*>(PVH_EVENT_GUID), guidLength) != 0 ||
        hash.GetHash(hex) != 0 || hex.empty()) {
        return std::string();
    }
    // On Windows the "Local\" prefix puts the name in the session's own namespace, so it is not
    // shared with other sessions.
    return "Local\\" + hex;
}

// Calls alternate while a token is set: the first creates the event, the second removes it and
// answers false, and a third can create it again. In a copy, the removal only drops the borrowed
// reference.
bool ConnectIfcData::createPVHEvent()
{
    if (m_pPVHEvent != nullptr) {
        removePVHEvent();
        return false;
    }
    const std::string name = getPVHEventName();
    if (name.empty()) {
        return false;
    }
    long rc = 0;
    // The event is held in a local until its status is known, so a failed creation destroys it and
    // leaves both members null.
    auto event = std::make_unique<CCEvent>(rc, -1, CCEvent::EVENT_HANDLE_NONE, name.c_str());
    if (rc != 0) {
        return false;
    }
    m_pOwnedPVHEvent = std::move(event);
    m_pPVHEvent = m_pOwnedPVHEvent.get();
    return true;
}

// Also works when no event is held. Pointers obtained earlier from getPVHEvent() become invalid if
// this record owned the event.
void ConnectIfcData::removePVHEvent()
{
    m_pPVHEvent = nullptr;
    m_pOwnedPVHEvent.reset();
}

std::string ConnectIfcData::getPVHWaitUrl() const
{
    return m_pvhWaitUrl.empty() ? std::string(DEFAULT_PVH_WAIT_URL) : m_pvhWaitUrl;
}

void ConnectIfcData::setUsePvhApi()
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_usePvhApi = true;
}

void ConnectIfcData::clearUsePvhApi()
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_usePvhApi = false;
}

bool ConnectIfcData::getUsePvhApi() const
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    return m_usePvhApi;
}

void ConnectIfcData::setPvhApiInitialized()
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_pvhApiInitialized = true;
}

void ConnectIfcData::clearPvhApiInitialized()
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_pvhApiInitialized = false;
}

bool ConnectIfcData::isPvhApiInitialized() const
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    return m_pvhApiInitialized;
}

void ConnectIfcData::setPVHApiState(PVHApiStateType state)
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_pvhApiState = state;
}

void ConnectIfcData::resetPVHApiState()
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_pvhApiState = PVHApiStateType{0};
}

// Returns the value as it was under the lock; it may have changed by the time the caller uses it.
PVHApiStateType ConnectIfcData::getPVHApiState() const
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    return m_pvhApiState;
}

void ConnectIfcData::setPvhErrorText(const std::string& text)
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_pvhErrorText = text;
}

void ConnectIfcData::resetPvhErrorText()
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_pvhErrorText = DEFAULT_PVH_TEXT;
}

// Returns a copy made under the lock. A reference would let the caller read the text while another
// thread replaces it.
std::string ConnectIfcData::getPvhErrorText() const
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    return m_pvhErrorText;
}

void ConnectIfcData::setVantlookText(const std::string& text)
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_vantlookText = text;
}

void ConnectIfcData::resetVantlookText()
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_vantlookText = DEFAULT_PVH_TEXT;
}

std::string ConnectIfcData::getVantlookText() const
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    return m_vantlookText;
}

void ConnectIfcData::setSsoSessionId(const std::string& id)
{
    wipeText(m_ssoSessionId);
    m_ssoSessionId = id;
}

void ConnectIfcData::clearSsoSessionId()
{
    wipeText(m_ssoSessionId);
}

void ConnectIfcData::setSsoSessionIdBase64(const std::string& id)
{
    wipeText(m_ssoSessionIdBase64);
    m_ssoSessionIdBase64 = id;
}

void ConnectIfcData::clearSsoSessionIdBase64()
{
    wipeText(m_ssoSessionIdBase64);
}

// Splits the time into whole seconds and microseconds: 2500 ms becomes 2 s and 500000 µs. The
// remainder is at most 999 ms, so the second part stays below one million.
void ConnectIfcData::setSsoAuthPollExpireTime(unsigned long milliseconds)
{
    CTimeVal deadline;
    deadline.TimeStamp();
    deadline += CTimeVal(static_cast<int64_t>(milliseconds / 1000), static_cast<int32_t>((milliseconds % 1000) * 1000));
    m_ssoAuthPollExpireTime = deadline;
}

bool ConnectIfcData::isSsoAuthPollTimeExpired() const
{
    CTimeVal now;
    now.TimeStamp();
    // Equality counts as expired, so a poll time of 0 ms is over at once.
    return m_ssoAuthPollExpireTime.CompareTime(now) <= 0;
}

void ConnectIfcData::setCertAuthTimedOut(bool timedOut)
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    m_certAuthTimedOut = timedOut;
}

bool ConnectIfcData::isCertAuthTimedOut() const
{
    CManualLockGuard guard(sm_ConnectIfcDataLock);
    return m_certAuthTimedOut;
}

// Emptying the data and zeroing the hash selector makes HashAndSignMultiCertRequestData() refuse
// to sign until a new request fills both. The certificate is only forgotten, not deleted, and the
// one in m_pClientAuthCert stays.
void ConnectIfcData::clearMultiClientCertRequestInfo()
{
    m_multiCertRequestData.clear();
    m_hashAlgorithm = eHashAlg{0};
    m_pAggAuthClientCert = nullptr;
    m_authIdleTimeout = 0;
    m_clientAuthCertAccepted = false;
    m_multiCertAuthRequested = false;
    m_multiCertAuthRequired = false;
    m_aggAuthCertOffered = false;
}

long ConnectIfcData::encodeMultiCertSignature(const std::vector<unsigned char>& signature, std::string& out)
{
    // Built from an iterator range, so zero bytes inside the binary signature are kept; a C string
    // would end at the first one.
    std::istringstream in(std::string(signature.begin(), signature.end()));
    std::ostringstream encoded;
    // 64 is the line width. A 256-byte signature gives 344 Base64 characters: five full lines and
    // one of 24.
    const long rc = lBase64::Encode(in, encoded, 64);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "lBase64::Encode", rc);
        return rc;
    }
    out = encoded.str();
    return 0;
}
