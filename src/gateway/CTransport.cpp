// Engine-independent half of the gateway transport: request description, header list and
// its rules, default time-outs, local policy, proxy scheme choice, certificate status
// translation, response body ownership and the optional body file. Connect thread only.
#include "gateway/CTransport.h"

#include "certs/CCertStore.h"
#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "common/SecureString.h"
#include "common/WipingAllocator.h"
#include "gateway/ErrorTableCTransport.h"
#include "gateway/IServerCertVerifier.h"
#include "ipc/ProxyIfc.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/PreferenceMgr.h"
#include "vpnapi/PreferenceBase.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Keeps the state of one gateway request and its answer between the caller and the engine that
// sends it. Setters collect the URL, headers, time-outs and proxy;
// PreparePeerUrlAndHeaderForRequest then puts a known peer address into the URL and moves the host
// name to a Host header. The peer URL changes in that step, while the saved URL can keep the
// original name. Answers are held in wiped buffers until they are read, taken or cleared, and a
// download file can be filled piece by piece under a byte limit.
bool IsAskableVerifyStatus(long status)
{
    return CCertStore::IsAskUserVerifyStatus(status);
}

CTransport::CTransport() = default;

CTransport::~CTransport()
{
    clearResponseBuffers();
    m_requestHeaders.clear();
    SecureString<std::string>::Reset(m_requestString);
    m_clientCert = nullptr;
}

// saveCopy also updates the URL behind GetSavedHost; PreparePeerUrlAndHeaderForRequest passes
// false so that the name survives there when the peer URL gets an address.
long CTransport::SetPeerURL(const std::string& url, bool saveCopy)
{
    if (url.empty()) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    // A text that does not parse leaves what the parser made of it; the request then fails
    // on its empty host.
    m_peerURL = url;
    if (saveCopy) {
        m_savedURL = m_peerURL;
    }
    return 0;
}

void CTransport::SetPeerAddress(const CIPAddr& address)
{
    m_peerAddress = address;
}

long CTransport::SetConnectTimeout(int seconds)
{
    m_connectTimeout = seconds;
    return 0;
}

long CTransport::SetReceiveTimeout(int seconds)
{
    m_receiveTimeout = seconds;
    return 0;
}

long CTransport::SetSendTimeout(int seconds)
{
    m_sendTimeout = seconds;
    return 0;
}

long CTransport::SetHttpUserAgent(const std::string& userAgent)
{
    m_userAgent = userAgent;
    return 0;
}

long CTransport::SetRequestString(const std::string& text)
{
    // A plain assignment of a shorter text could leave the tail of the old request in the buffer,
    // so the old text is reset first.
    SecureString<std::string>::Reset(m_requestString);
    m_requestString = text;
    return 0;
}

long CTransport::SetUseHttpGet(bool useGet)
{
    m_useHttpGet = useGet;
    return 0;
}

long CTransport::SetHttpVersion(const std::string& version)
{
    m_httpVersion = version;
    return 0;
}

// Appends without looking for an entry of the same name, so a header can occur several times.
// Persistent entries are skipped by the remove methods below.
long CTransport::AddRequestHeader(const std::string& name, const std::string& value, bool persistent)
{
    m_requestHeaders.push_back({name + ": " + value, persistent});
    return 0;
}

// Adds an entry instead of removing one: for libcurl, a name with a colon and no value means that
// its own header of that name is left out. The remove methods look for a colon and a space, so
// they do not match such an entry.
long CTransport::clearRequestHeader(const std::string& name, bool persistent)
{
    m_requestHeaders.push_back({name + ":", persistent});
    return 0;
}

// Removes non-persistent entries by a case-sensitive comparison of the name, either all of them or
// only the one added last.
long CTransport::removeMatching(const std::string& name, bool lastOnly)
{
    // The colon and space keep a name from matching a longer one: "Cookie: " does not match
    // "Cookie2: a".
    const std::string prefix = name + ": ";
    auto matches = [&prefix](const RequestHeader& entry) {
        return !entry.persistent && entry.text.compare(0, prefix.size(), prefix) == 0;
    };
    bool removed = false;
    if (lastOnly) {
        auto it = std::find_if(m_requestHeaders.rbegin(), m_requestHeaders.rend(), matches);
        if (it != m_requestHeaders.rend()) {
            // The base() of a reverse iterator points one element further on. With A, B, C and the
            // match at B, it.base() is C and next(it).base() is B, the one to erase.
            m_requestHeaders.erase(std::next(it).base());
            removed = true;
        }
    } else {
        removed = std::erase_if(m_requestHeaders, matches) != 0;
    }
    // A header that was not there is no error, and the hook below is not called for it; otherwise
    // it runs once, however many entries went.
    if (!removed) {
        return 0;
    }
    const long rc = OnRequestHeaderRemoved();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::OnRequestHeaderRemoved", rc);
    }
    return rc;
}

long CTransport::RemoveRequestHeader(const std::string& name)
{
    return removeMatching(name, false);
}

long CTransport::RemoveLastFromRequestHeader(const std::string& name)
{
    return removeMatching(name, true);
}

// A persistent entry of the same name stays, and the new one is added beside it. The new entry is
// not persistent, so a later replacement removes it.
long CTransport::ReplaceRequestHeader(const std::string& name, const std::string& value)
{
    RemoveRequestHeader(name);
    const long rc = AddRequestHeader(name, value, false);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::AddRequestHeader", rc);
    }
    return rc;
}

// SetNoProxy keeps the proxy object and only changes its type, so a pointer that is set does not
// yet mean a proxy is in use.
bool CTransport::hasActiveProxy() const
{
    return m_proxy != nullptr && m_proxy->m_proxyType != PROXY_TYPE_DIRECT;
}

// Belongs after SetPeerURL and SetPeerAddress, once per URL set. Afterwards the peer URL holds the
// address, so a second call would drop the Host header and, finding an address as host, not add it
// again.
long CTransport::PreparePeerUrlAndHeaderForRequest()
{
    long rc = RemoveRequestHeader("Host");
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::RemoveRequestHeader", rc);
        return rc;
    }
    // With a proxy, or without a known address, the URL keeps the host name and no Host header is
    // added here.
    if (hasActiveProxy() || m_peerAddress.isZero()) {
        return 0;
    }
    URL url;
    url = GetPeerURL();
    if (url.m_host.empty()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // Name and port are taken before the host is overwritten; a URL with port 8443 gets ":8443" at
    // the end of its Host value, one without a port gets nothing.
    const std::string host = url.m_host;
    std::string hostHeader = url.getHostFragment();
    if (!url.m_port.empty()) {
        hostHeader += ":" + url.m_port;
    }
    url.m_host = m_peerAddress.getIPAddrStr();
    rc = SetPeerURL(url.getURL(URL::PROTOCOL_HTTPS), false);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetPeerURL", rc);
        return rc;
    }
    // A host given as an IP address adds no Host header, since there is no name to preserve.
    if (!CIPAddr::IsIPv6Address(host.c_str()) && !CIPAddr::IsIPv4Address(host.c_str())) {
        rc = AddRequestHeader("Host", hostHeader, false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::AddRequestHeader", rc);
        }
    }
    return rc;
}

long CTransport::SetProxy(const ProxyIfc* proxy)
{
    if (proxy == nullptr) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    // Keeps a copy, so SetNoProxy can change the type without touching the caller's object.
    m_proxy = std::make_unique<ProxyIfc>(*proxy);
    return 0;
}

long CTransport::SetNoProxy()
{
    if (m_proxy != nullptr) {
        m_proxy->m_proxyType = PROXY_TYPE_DIRECT;
    }
    return 0;
}

// Accepts the cookie and ignores it.
long CTransport::SetGroupURLCookie(const std::string&)
{
    return 0;
}

bool CTransport::IsInternetConnected()
{
    return false;
}

bool CTransport::SetClientCert(ITransportClientCert* cert)
{
    m_clientCert = cert;
    return true;
}

void CTransport::SetClientAuthCertNeeded() {}

bool CTransport::IsClientAuthCertNeeded() const
{
    return false;
}

bool CTransport::GetUserCertSelectPrompt() const
{
    return false;
}

void CTransport::SetUserCertSelectPrompt(bool) {}

long CTransport::PopulateDNSCache(const std::string&, uint16_t, const CIPAddr&)
{
    return CTRANSPORT_ERROR_NOT_IMPLEMENTED;
}

// To keep the host name, call this before PreparePeerUrlAndHeaderForRequest; afterwards the peer
// URL may hold the address.
void CTransport::CachePeerURLAsOrigURL()
{
    m_savedURL = m_peerURL;
}

std::string CTransport::GetPeerURL() const
{
    return m_peerURL.getURL(URL::PROTOCOL_HTTPS);
}

std::string CTransport::GetHost() const
{
    return m_peerURL.m_host;
}

std::string CTransport::GetLocation() const
{
    return m_peerURL.m_location;
}

std::string CTransport::GetSavedHost() const
{
    return m_savedURL.m_host;
}

// Stops at the first setter that fails, so the time-outs after it keep their earlier values.
long CTransport::setDefaultTimeouts()
{
    long rc = SetConnectTimeout(DEFAULT_CONNECT_TIMEOUT_S);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setConnectTimeout", rc);
        return rc;
    }
    rc = SetReceiveTimeout(DEFAULT_RECEIVE_TIMEOUT_S);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setReceiveTimeout", rc);
        return rc;
    }
    rc = SetSendTimeout(DEFAULT_SEND_TIMEOUT_S);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::setSendTimeout", rc);
    }
    return rc;
}

long CTransport::InitializePolicyInfo()
{
    CInstanceSmartPtr<PreferenceMgr> preferences;
    if (!preferences) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                            PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // A missing PreferenceMgr leaves an earlier policy in place, but from here on it is replaced,
    // even when reading the new one fails.
    m_policyInfo = std::make_unique<LocalQPPolicyInfo>();
    const long rc = preferences->getLocalPolicyInfo(*m_policyInfo);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", rc);
    }
    return rc;
}

void CTransport::clearResponseBuffers()
{
    m_responseHeader.clear();
    // A short head lives inside the string object, which the allocator never sees.
    secureWipe(m_rawResponseHeader.data(), m_rawResponseHeader.size());
    // Swapping with an empty temporary releases the buffer; clear() would keep it allocated.
    RawHead().swap(m_rawResponseHeader);
    clearResponseData();
}

void CTransport::clearResponseData()
{
    // The allocator wipes the buffer as it releases it.
    ResponseBody().swap(m_body);
}

void CTransport::setResponseBody(ResponseBody body)
{
    clearResponseData();
    m_body = std::move(body);
}

// The pointer refers to the transport's own buffer and holds only until the body is replaced,
// taken or cleared. An empty body gives null and 0.
void CTransport::GetResponseData(const uint8_t*& data, uint32_t& length) const
{
    data = m_body.empty() ? nullptr : m_body.data();
    length = static_cast<uint32_t>(m_body.size());
}

// The caller gets the buffer without a copy, and the transport holds an empty body afterwards.
CTransport::ResponseBody CTransport::TakeResponseData()
{
    ResponseBody taken;
    taken.swap(m_body);
    return taken;
}

void CTransport::SetCertificatePins(const std::list<std::string>& pins)
{
    m_certificatePins.clear();
    for (const std::string& pin : pins) {
        // Each pin is cut at its first NUL. Without one, find returns npos and substr keeps the
        // whole text.
        m_certificatePins.push_back(pin.substr(0, pin.find('\0')));
    }
}

bool CTransport::SetFileDownloader(const std::string& path)
{
    if (m_downloadFd.valid() || path.empty()) {
        return false;
    }
    // O_EXCL makes the open fail if anything exists at the path, a symbolic link included, so no
    // existing file is overwritten; mode 0600 allows only the owner in, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    m_downloadFd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!m_downloadFd.valid()) {
        // Saved at once, because the logging call may change errno.
        const int error = errno;
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "open of the download file failed: %s", strerror(error));
        return false;
    }
    m_downloadBytes = 0;
    return true;
}

// A failed close is only logged, so the caller does not learn of it. Without an open file the call
// just resets the count.
void CTransport::CloseFileDownloader()
{
    if (m_downloadFd.valid()) {
        const int error = m_downloadFd.close();
        if (error != 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "close of the download file failed: %s", strerror(error));
        }
    }
    m_downloadBytes = 0;
}

bool CTransport::writeDownloadPiece(const char* data, size_t length)
{
    // Checked before writing, so a piece that does not fit is refused whole: with a limit of 100
    // and 90 bytes written, 10 more are accepted and 11 are not.
    if (!m_downloadFd.valid() || m_downloadBytes + length > m_maxDownloadBytes) {
        return false;
    }
    size_t written = 0;
    // write may take only part of the data, so the loop goes on from where it stopped, and a call
    // interrupted by a signal is repeated. A result of 0 counts as failure, or the loop might
    // never end.
    while (written < length) {
        const ssize_t n = ::write(m_downloadFd.get(), data + written, length - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    // Counted only when the whole piece is written; after a failure the file may hold part of a
    // piece that is not in the count.
    m_downloadBytes += length;
    return true;
}

// True only when both AutomaticVPNPolicy and AlwaysOn read as enabled. A missing manager or a
// failed read counts as not enabled.
bool CTransport::IsAlwaysOnEnabled() const
{
    if (!PreferenceBase::isValidPreference(AutomaticVPNPolicy)) {
        return false;
    }
    CInstanceSmartPtr<PreferenceMgr> preferences;
    if (!preferences) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                            PREFERENCEMGR_ERROR_NO_INSTANCE);
        return false;
    }
    std::string value;
    long rc = preferences->getPreferenceValue(AutomaticVPNPolicy, value);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc,
                              "AutomaticVPNPolicy");
        return false;
    }
    if (value != PreferenceBase::PreferenceEnabled) {
        return false;
    }
    rc = preferences->getPreferenceValue(AlwaysOn, value);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc,
                              "AlwaysOn");
        return false;
    }
    return value == PreferenceBase::PreferenceEnabled;
}

// Compares in lower case but returns the spelling of the list below: offers of "basic" and "ntlm"
// give "NTLM". The proxy's own order does not matter, and without a match the result is empty.
std::string CTransport::PickProxyAuthScheme() const
{
    std::list<std::string> offered;
    for (const std::string& scheme : m_responseHeader.getProxyAuthSchemes()) {
        offered.push_back(MakeLowercase(scheme));
    }
    // The order in which libcurl picks its answer among the schemes the transport allows
    // (CTransportCurlStatic::PROXY_AUTH_SCHEMES): the prompt asks for what that answer sends.
    for (const char* candidate : {"Digest", "NTLM", "Basic"}) {
        if (std::find(offered.begin(), offered.end(), MakeLowercase(candidate)) != offered.end()) {
            return candidate;
        }
    }
    return {};
}

// For a certificate that was already refused: no input gives 0, and even a status of 0 ends as
// CTRANSPORT_ERROR_PEER_CERT.
long CTransport::TranslateCertificateErrors(long certStatus) const
{
    long result = CTRANSPORT_ERROR_PEER_CERT;
    switch (certStatus) {
    case CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND:
    case CERTSTORE_ERROR_NSS_INIT_FAILED:
        result = CTRANSPORT_ERROR_NSS_INIT_FAILED;
        break;
    case CERTSTORE_ERROR_NO_STORE:
        result = CTRANSPORT_ERROR_NO_CERT_STORE;
        break;
    case CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT:
        result = CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT;
        break;
    case CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED:
        result = CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED;
        break;
    case CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED:
        result = CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED;
        break;
    case CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE:
        result = CTRANSPORT_ERROR_PEER_CERT_REJECTED;
        break;
    case CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED:
        result = CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
        break;
    default:
        // The transport's own refusals (untrusted certificate disallowed, also with
        // always-on) keep their meaning for the dialogue.
        if ((static_cast<unsigned long>(certStatus) & 0xFFFF0000UL) == 0xFE370000UL && certStatus != 0) {
            // The upper 16 bits name the module: 0xFE370015 is kept as it is, while 0xFE200015
            // stays CTRANSPORT_ERROR_PEER_CERT. The mask also drops the sign bits that a negative
            // status has above bit 31 where long has 64 bits.
            result = certStatus;
        }
        break;
    }
    // Logs the original status with the translated one, since several statuses end in the same
    // result and the return value alone no longer tells them apart.
    CAppLog::LogReturnCode("TranslateCertificateErrors", __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                           "Certificate Error", static_cast<unsigned int>(certStatus), nullptr,
                           "Translated to %s", CTransportStatusName(result));
    return result;
}
