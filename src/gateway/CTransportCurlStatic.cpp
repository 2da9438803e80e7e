// libcurl engine of the gateway transport: handle set-up, request options, the transfer with
// its bounded retry, response assembly and error mapping. The TLS hooks of the same handle
// are in CTransportCurlStaticTls.cpp. Used on the connect thread; libcurl's callbacks run on it
// inside curl_easy_perform.
#include "gateway/CTransportCurlStatic.h"

#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CStringUtils.h"
#include "common/SysUtils.h"
#include "common/WipingAllocator.h"
#include "crypt/COpensslUtility.h"
#include "gateway/COpenSSLServerCertVerifier.h"
#include "gateway/GatewayCookie.h"
#include "ipc/ProxyIfc.h"
#include "net/URL.h"
#include "prefs/PreferenceMgr.h"
#include "vpnapi/Preference.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <utility>

namespace {

constexpr CUST_LOG_COMPONENT kCurlLogComponent = 8;  // "vpn_curl"
// The level at which libcurl's own texts are logged (curlTraceCB).
constexpr CUST_LOG_LEVEL kCurlTraceLevel = 2;

// libcurl frees credentials, cookies and received data through this: the whole block is
// zeroed first.
void zeroingFree(void* block)
{
    if (block == nullptr) {
        return;
    }
    // malloc_usable_size gives the block's real size, which may exceed what was asked for; free is
    // told no length, so this is the way to cover all of it.
    secureWipe(block, malloc_usable_size(block));
    std::free(block);
}

}  // namespace

void CTransportCurlStatic::GlobalInit()
{
    static std::once_flag once;
    // Once per process, and before the first handle is made: libcurl takes the memory functions at
    // its first initialisation and ignores them in later calls.
    std::call_once(once, [] {
        const CURLcode rc = curl_global_init_mem(CURL_GLOBAL_ALL, std::malloc, zeroingFree,
                                                 std::realloc, strdup, std::calloc);
        if (rc != CURLE_OK) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "::curl_global_init_mem",
                                  CTRANSPORT_ERROR_INIT, "%s", curl_easy_strerror(rc));
        }
    });
}

namespace {

// What of libcurl's own texts may be logged: URLs lose their user part, query and fragment
// (a GET query may carry credentials), cookie values are masked (libcurl reports each cookie it stores) and so is
// the user name libcurl names when it answers a challenge ("Proxy auth using NTLM with
// user 'DOMAIN\user'").
std::string loggableCurlText(std::string text);

// Masks what stands between the quotes after " with user '", for every occurrence. Example: "NTLM
// with user 'CORP\bob'" becomes "NTLM with user '****'". A name without a closing quote is masked
// up to the end of its line.
std::string withoutAuthUser(std::string text)
{
    static const std::string kUser = " with user '";
    size_t from = 0;
    while ((from = text.find(kUser, from)) != std::string::npos) {
        const size_t start = from + kUser.size();
        size_t lineEnd = text.find_first_of("\r\n", start);
        if (lineEnd == std::string::npos) {
            lineEnd = text.size();
        }
        // The name may hold a quote itself: the line's last quote closes it.
        const size_t close = text.rfind('\'', lineEnd - 1);
        // With an empty rest of line, rfind can land on the opening quote at start - 1; the test
        // close >= start rejects it and the line end is used instead.
        const size_t end = close != std::string::npos && close >= start ? close : lineEnd;
        // Zeroed before the replace, which only moves the tail forward and could leave part of a
        // long name in the string's spare room.
        secureWipe(text.data() + start, end - start);
        text.replace(start, end - start, "****");
        // Continues behind the four asterisks, so the search moves on with every round and ends.
        from = start + 4;
    }
    return text;
}

// Every URL in the text in the form a log line may show (URL::Redacted): libcurl names
// the URLs it works with, proxy URLs with their user part among them.
std::string withRedactedUrls(std::string text)
{
    size_t from = 0;
    while ((from = text.find("://", from)) != std::string::npos) {
        // Walks back from "://" over letters and digits to the start of the scheme; the URL then
        // runs to the next blank, line end or quote, since libcurl often puts URLs in quotes.
        size_t start = from;
        while (start > 0 && std::isalnum(static_cast<unsigned char>(text[start - 1])) != 0) {
            --start;
        }
        size_t end = text.find_first_of(" \t\r\n'\"", from);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string shown = URL::Redacted(text.substr(start, end - start));
        secureWipe(text.data() + start, end - start);
        text.replace(start, end - start, shown);
        // Resumes behind the redacted form: it may contain "://" itself and would otherwise be
        // found again without end.
        from = start + shown.size();
    }
    return text;
}

std::string loggableCurlText(std::string text)
{
    // URLs go first, then user names, then cookie values. The intermediate string may still hold
    // cookie values, so it is wiped once the masked copy exists.
    std::string stripped = withoutAuthUser(withRedactedUrls(std::move(text)));
    std::string masked = GatewayCookie::MaskForLog(stripped);
    SecureString<std::string>::Reset(stripped);
    return masked;
}

int curlTraceCB(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    // Only libcurl's own messages pass. The other types carry raw headers, bodies and TLS records,
    // which would put credentials in the log. The data has no terminating zero, hence the explicit
    // size.
    if (type == CURLINFO_TEXT && data != nullptr) {
        const std::string text = loggableCurlText(std::string(data, size));
        CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, kCurlLogComponent, kCurlTraceLevel, "%s", text.c_str());
    }
    return 0;
}

// True for a peer that needs name resolution; SendRequest pins an address for such peers alone.
bool isHostName(const std::string& host)
{
    return !CIPAddr::IsIPv6Address(host.c_str()) && !CIPAddr::IsIPv4Address(host.c_str());
}

// Takes the pointer by reference and nulls it, so a second call does nothing and the next
// curl_slist_append starts a new list.
void freeList(curl_slist*& list)
{
    curl_slist_free_all(list);
    list = nullptr;
}

}  // namespace

CTransportCurlStatic::CTransportCurlStatic(long& result)
{
    // Set first, so the early return without a handle reports a failure. Callers must go by result
    // before using the object.
    result = CTRANSPORT_ERROR_INIT;
    COpensslUtility::InitOpenSSL(true);
    GlobalInit();
    m_curl = curl_easy_init();
    if (m_curl == nullptr) {
        return;
    }
    result = configureHandle();
}

// curl_easy_setopt is variadic and reads its argument by the option's kind, so the value must
// arrive as exactly a long or a pointer. The two overloads see to that; an int passed directly
// could be misread where long is wider.
long CTransportCurlStatic::setOption(CURLoption option, long value, char importance, long failure)
{
    const CURLcode rc = curl_easy_setopt(m_curl, option, value);
    if (rc != CURLE_OK) {
        CAPPLOG_RETURN_CODE_F(importance, "curl_easy_setopt", failure, "%s", curl_easy_strerror(rc));
        return failure;
    }
    return 0;
}

long CTransportCurlStatic::setOption(CURLoption option, const void* value, char importance, long failure)
{
    const CURLcode rc = curl_easy_setopt(m_curl, option, value);
    if (rc != CURLE_OK) {
        CAPPLOG_RETURN_CODE_F(importance, "curl_easy_setopt", failure, "%s", curl_easy_strerror(rc));
        return failure;
    }
    return 0;
}

long CTransportCurlStatic::configureHandle()
{
    constexpr char E = Logging::IMPORTANCE_ERROR;
    constexpr char W = Logging::IMPORTANCE_WARNING;
    constexpr long C = CTRANSPORT_ERROR_CONFIG;
    using WriteFn = size_t (*)(char*, size_t, size_t, void*);
    using CtxFn = CURLcode (*)(CURL*, void*, void*);
    using TraceFn = int (*)(CURL*, curl_infotype, char*, size_t, void*);
    // The typed variables make the compiler check every callback against the signature libcurl
    // calls it with; the variadic curl_easy_setopt would accept a mismatch.
    const WriteFn dataCB = &CTransportCurlStatic::CurlDataCB;
    const WriteFn headerCB = &CTransportCurlStatic::CurlHeaderCB;
    const CtxFn ctxFun = &CTransportCurlStatic::SslCtxFun;
    const TraceFn traceCB = &curlTraceCB;
    using ProgressFn = int (*)(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    const ProgressFn progressCB = &CTransportCurlStatic::CurlProgressCB;

    long rc = 0;
    // Function pointers do not convert to const void*, so they cannot go through setOption; this
    // does the same job for them.
    auto fn = [this](CURLoption option, auto pointer, char importance) {
        const CURLcode code = curl_easy_setopt(m_curl, option, pointer);
        if (code != CURLE_OK) {
            CAPPLOG_RETURN_CODE_F(importance, "curl_easy_setopt", CTRANSPORT_ERROR_CONFIG, "%s",
                                  curl_easy_strerror(code));
            return CTRANSPORT_ERROR_CONFIG;
        }
        return 0L;
    };
    // libcurl's own peer verification is off only because PeerCertVerifyCB always decides.
    if ((rc = fn(CURLOPT_WRITEFUNCTION, dataCB, E)) != 0 ||
        (rc = setOption(CURLOPT_WRITEDATA, static_cast<void*>(this), E, C)) != 0 ||
        (rc = fn(CURLOPT_HEADERFUNCTION, headerCB, E)) != 0 ||
        (rc = setOption(CURLOPT_HEADERDATA, static_cast<void*>(this), E, C)) != 0 ||
        (rc = fn(CURLOPT_SSL_CTX_FUNCTION, ctxFun, E)) != 0 ||
        (rc = setOption(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this), E, C)) != 0 ||
        (rc = setOption(CURLOPT_SSL_VERIFYHOST, 0L, E, C)) != 0 ||
        (rc = setOption(CURLOPT_SSL_VERIFYPEER, 0L, E, C)) != 0 ||
        (rc = setOption(CURLOPT_SSL_SESSIONID_CACHE, 0L, E, C)) != 0 ||
        (rc = setOption(CURLOPT_CAINFO, "", E, C)) != 0 ||
        (rc = setOption(CURLOPT_FOLLOWLOCATION, 0L, E, C)) != 0 ||
        // Whether a request goes through a proxy is our decision (the bypass by no_proxy
        // included): libcurl reads none of the proxy variables of the environment.
        (rc = setOption(CURLOPT_PROXY, "", E, C)) != 0 || (rc = setOption(CURLOPT_NOPROXY, "", E, C)) != 0 ||
        (rc = setOption(CURLOPT_COOKIESESSION, 1L, E, C)) != 0 ||
        (rc = setOption(CURLOPT_COOKIEFILE, "", E, C)) != 0 ||
        (rc = setOption(CURLOPT_DNS_CACHE_TIMEOUT, 0L, E, C)) != 0 ||
        (rc = setOption(CURLOPT_SSLVERSION,
                        static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3), E, C)) != 0 ||
        (rc = setOption(CURLOPT_FAILONERROR, 1L, W, C)) != 0) {
        return rc;
    }
    // "Expect:" keeps libcurl from adding its own "Expect: 100-continue"; it is added once
    // and stays in every request.
    clearRequestHeader("Expect", true);
    // clearRequestHeader changed the base class's list only; the rebuild brings the entry into the
    // list libcurl reads.
    if ((rc = OnRequestHeaderRemoved()) != 0) {
        return rc;
    }
    // Must come before SetHttpVersion, which refuses to work on an uninitialised transport, as the
    // time-out setters do. Steps after this can still fail, so the flag alone does not mean that
    // construction succeeded.
    setInitialized();
    if ((rc = SetHttpVersion("")) != 0) {
        return rc;
    }
    if ((rc = setDefaultTimeouts()) != 0) {
        CAPPLOG_RETURN_CODE(E, "CTransport::setDefaultTimeouts", rc);
        return rc;
    }
    if ((rc = fn(CURLOPT_DEBUGFUNCTION, traceCB, E)) != 0 || (rc = applyTraceLevel()) != 0 ||
        (rc = setOption(CURLOPT_HEADER, 0L, W, C)) != 0 ||
        // The progress callback is how an abort check of the owner ends a transfer.
        (rc = fn(CURLOPT_XFERINFOFUNCTION, progressCB, E)) != 0 ||
        (rc = setOption(CURLOPT_XFERINFODATA, static_cast<void*>(this), E, C)) != 0 ||
        (rc = setOption(CURLOPT_NOPROGRESS, 0L, W, C)) != 0 ||
        (rc = setOption(CURLOPT_NOSIGNAL, 1L, W, C)) != 0 ||
        (rc = setOption(CURLOPT_AUTOREFERER, 1L, W, C)) != 0 ||
        (rc = setOption(CURLOPT_ACCEPT_ENCODING, "", W, C)) != 0 ||
        // Credentials never follow a redirect to another host.
        (rc = setOption(CURLOPT_UNRESTRICTED_AUTH, 0L, W, C)) != 0 ||
        (rc = setOption(CURLOPT_MAXREDIRS, 0L, W, C)) != 0 ||
        (rc = setOption(CURLOPT_ERRORBUFFER, static_cast<void*>(m_errorBuffer.data()), W, C)) != 0) {
        return rc;
    }
    if ((rc = InitializePolicyInfo()) != 0) {
        CAPPLOG_RETURN_CODE(E, "InitializePolicyInfo", rc);
        return rc;
    }
    return 0;
}

CTransportCurlStatic::~CTransportCurlStatic()
{
    freeList(m_headerList);
    freeList(m_resolveList);
    if (m_curl != nullptr) {
        curl_easy_cleanup(m_curl);
        m_curl = nullptr;
    }
    // The handle is gone by now: it only borrowed the POST buffer, so that memory is wiped after
    // its last possible reader.
    SecureString<std::string>::Reset(m_urlBuffer);
    wipeBodyBuffer();
    clearLocalTransferBuffers();
    m_sessionCookie = SecureString<std::string>();
}

// The base class parses and keeps the URL, and libcurl gets the form GetPeerURL renders from it,
// with https as the scheme whatever the caller wrote. Blanks are escaped: "/my group" goes out as
// "/my%20group". SendRequest sets the URL again for its own request.
long CTransportCurlStatic::SetPeerURL(const std::string& url, bool saveCopy)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (url.empty()) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    long rc = CTransport::SetPeerURL(url, saveCopy);
    if (rc != 0) {
        return rc;
    }
    const std::string peer = GetPeerURL();
    if (peer.empty()) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    // Zeroes the old text before the assignment, which might otherwise release it unwiped.
    SecureString<std::string>::Reset(m_urlBuffer);
    m_urlBuffer = CStringUtils::stringReplace(peer, " ", "%20");
    return setOption(CURLOPT_URL, m_urlBuffer.c_str(), Logging::IMPORTANCE_ERROR, CTRANSPORT_ERROR_SET_PEER);
}

long CTransportCurlStatic::SetConnectTimeout(int seconds)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // Connect and receive settings are kept apart and summed for libcurl. With connect 8 and
    // receive 30 the transfer limit is 38; changing connect to 12 makes it 42, not 50, because the
    // sum starts from the stored 30.
    m_connectTimeoutCopy = seconds;
    const long rc = setOption(CURLOPT_CONNECTTIMEOUT, static_cast<long>(seconds), Logging::IMPORTANCE_ERROR,
                              CTRANSPORT_ERROR_SET_TIMEOUT);
    if (rc != 0) {
        return rc;
    }
    CTransport::SetConnectTimeout(seconds);
    CTransport::SetReceiveTimeout(m_connectTimeoutCopy + m_receiveTimeoutSetting);
    // The transfer time-out covers connecting too.
    return setOption(CURLOPT_TIMEOUT, static_cast<long>(m_connectTimeoutCopy + m_receiveTimeoutSetting),
                     Logging::IMPORTANCE_ERROR, CTRANSPORT_ERROR_SET_TIMEOUT);
}

long CTransportCurlStatic::SetReceiveTimeout(int seconds)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // The base class is handed this sum as well, so its receive time-out includes connecting: 30
    // seconds on top of a connect time-out of 8 are kept there as 38. m_receiveTimeoutSetting
    // holds the caller's own 30.
    const int total = m_connectTimeoutCopy + seconds;
    const long rc = setOption(CURLOPT_TIMEOUT, static_cast<long>(total), Logging::IMPORTANCE_ERROR,
                              CTRANSPORT_ERROR_SET_TIMEOUT);
    if (rc != 0) {
        return rc;
    }
    m_receiveTimeoutSetting = seconds;
    return CTransport::SetReceiveTimeout(total);
}

long CTransportCurlStatic::SetHttpUserAgent(const std::string& userAgent)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (userAgent.empty()) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    // libcurl copies string options.
    const long rc = setOption(CURLOPT_USERAGENT, userAgent.c_str(), Logging::IMPORTANCE_ERROR,
                              CTRANSPORT_ERROR_SET_USERAGENT);
    if (rc != 0) {
        return rc;
    }
    return CTransport::SetHttpUserAgent(userAgent);
}

long CTransportCurlStatic::SetUseHttpGet(bool useGet)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // The handle keeps its method between requests, so both directions are set explicitly. The
    // base flag follows only when libcurl accepted the change: SendRequest reads it to choose
    // between query and body and must agree with the handle.
    const long rc = useGet ? setOption(CURLOPT_HTTPGET, 1L, Logging::IMPORTANCE_ERROR, CTRANSPORT_ERROR_SET_GETREQ)
                           : setOption(CURLOPT_POST, 1L, Logging::IMPORTANCE_ERROR, CTRANSPORT_ERROR_SET_POSTREQ);
    if (rc != 0) {
        return rc;
    }
    return CTransport::SetUseHttpGet(useGet);
}

long CTransportCurlStatic::SetHttpVersion(const std::string& version)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // Text other than "1.0" and "1.1", the empty string included, leaves the choice of version to
    // libcurl.
    long value = CURL_HTTP_VERSION_NONE;
    if (version == "1.0") {
        value = CURL_HTTP_VERSION_1_0;
    } else if (version == "1.1") {
        value = CURL_HTTP_VERSION_1_1;
    }
    const long rc = setOption(CURLOPT_HTTP_VERSION, value, Logging::IMPORTANCE_ERROR,
                              CTRANSPORT_ERROR_SET_HTTP_VERSION);
    if (rc != 0) {
        return rc;
    }
    return CTransport::SetHttpVersion(version);
}

// The header goes into two lists: the curl_slist libcurl reads and the base class's list, which
// also knows whether the entry is persistent and from which rebuildHeaderList can make the first
// one again.
long CTransportCurlStatic::AddRequestHeader(const std::string& name, const std::string& value, bool persistent)
{
    if (name.empty()) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    const std::string text = name + ": " + value;
    // Kept in a local first: on failure curl_slist_append returns null and leaves the old list
    // intact, and assigning that to m_headerList would lose it.
    curl_slist* list = curl_slist_append(m_headerList, text.c_str());
    if (list == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "curl_slist_append", CTRANSPORT_ERROR_ADD_HEADER);
        return CTRANSPORT_ERROR_ADD_HEADER;
    }
    m_headerList = list;
    // libcurl stores the pointer and does not copy the list. The first append turns a null head
    // into a real one, so the option is set again; the list has to live as long as the handle may
    // send with it.
    const long rc = setOption(CURLOPT_HTTPHEADER, static_cast<void*>(m_headerList), Logging::IMPORTANCE_ERROR,
                              CTRANSPORT_ERROR_ADD_HEADER);
    if (rc != 0) {
        return rc;
    }
    return CTransport::AddRequestHeader(name, value, persistent);
}

// A curl_slist has no way to remove one entry, so the list is made anew from the base class's
// entries, in their order.
long CTransportCurlStatic::rebuildHeaderList()
{
    freeList(m_headerList);
    // Takes the pointer to the list just freed out of the handle. With no entries left, the option
    // simply stays null.
    long rc = setOption(CURLOPT_HTTPHEADER, static_cast<void*>(nullptr), Logging::IMPORTANCE_ERROR,
                        CTRANSPORT_ERROR_ADD_HEADER);
    for (const RequestHeader& entry : GetRequestHeaders()) {
        if (rc != 0) {
            break;
        }
        curl_slist* list = curl_slist_append(m_headerList, entry.text.c_str());
        if (list == nullptr) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "curl_slist_append", CTRANSPORT_ERROR_ADD_HEADER);
            return CTRANSPORT_ERROR_ADD_HEADER;
        }
        m_headerList = list;
        rc = setOption(CURLOPT_HTTPHEADER, static_cast<void*>(m_headerList), Logging::IMPORTANCE_ERROR,
                       CTRANSPORT_ERROR_ADD_HEADER);
    }
    return rc;
}

long CTransportCurlStatic::OnRequestHeaderRemoved()
{
    return rebuildHeaderList();
}

// Sets host, port, credentials and schemes in the handle, then lets the base class keep the proxy.
// The base class comes last because GetProxy must still name the previous proxy for the comparison
// below, and because a failed option must not leave the new proxy recorded. A proxy without a host
// touches no libcurl option.
long CTransportCurlStatic::SetProxy(const ProxyIfc* proxy)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (proxy == nullptr) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    constexpr char W = Logging::IMPORTANCE_WARNING;
    constexpr long P = CTRANSPORT_ERROR_SET_PROXY;
    if (!proxy->m_host.empty()) {
        // Another proxy than the last one starts on a clean handle: nothing libcurl learnt
        // from the last proxy (its connection, the scheme it picked) carries over.
        const ProxyIfc* last = GetProxy();
        // Host or port decides: the same host on port 3128 instead of 8080 is another proxy, while
        // new credentials for the same host and port keep the handle.
        const bool otherProxy = last != nullptr && last->m_proxyType != PROXY_TYPE_DIRECT &&
                                (last->m_host != proxy->m_host || last->m_port != proxy->m_port);
        // Done before any option changes, so when no duplicate can be made the handle and the
        // recorded proxy are still the old ones.
        if (otherProxy && !freshHandle()) {
            return P;
        }
        // libcurl reads the proxy as URL text: an IPv6 literal needs its brackets.
        const bool bareIPv6 = proxy->m_host.find(':') != std::string::npos && proxy->m_host[0] != '[';
        const std::string host = bareIPv6 ? "[" + proxy->m_host + "]" : proxy->m_host;
        long rc = setOption(CURLOPT_PROXY, host.c_str(), Logging::IMPORTANCE_ERROR, P);
        if (rc == 0 && !proxy->m_port.empty()) {
            rc = setOption(CURLOPT_PROXYPORT, static_cast<long>(std::atoi(proxy->m_port.c_str())), W, P);
        }
        if (rc != 0) {
            return rc;
        }
        // This proxy's own credentials, or none: whatever the handle held for another proxy
        // is replaced either way.
        {
            // libcurl copies string options, so the credential object need not outlive this block.
            // An empty name passes null, which clears the one set before.
            const ProxyIfc::UnprotectedCredential user = proxy->getProxyQualifiedUser();
            rc = setOption(CURLOPT_PROXYUSERNAME, user.length() != 0 ? user.c_str() : nullptr, W, P);
        }
        if (rc == 0) {
            const ProxyIfc::UnprotectedCredential password = proxy->getProxyPswd();
            rc = setOption(CURLOPT_PROXYPASSWORD, password.length() != 0 ? password.c_str() : nullptr, W, P);
        }
        // Nothing goes out before the proxy's challenge; then the safest scheme it offers.
        if (rc != 0 || (rc = setOption(CURLOPT_PROXYAUTH, static_cast<long>(PROXY_AUTH_SCHEMES), W, P)) != 0) {
            return rc;
        }
    }
    const long rc = CTransport::SetProxy(proxy);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetProxy", rc);
    }
    return rc;
}

// Turns the status of a proxy's answer to CONNECT into an error of this class. 0 means there was
// no such answer and 2xx that the tunnel stands: both give 0. A 407 gives
// CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, a 502 CTRANSPORT_ERROR_BAD_GATEWAY.
long CTransportCurlStatic::ConnectRefusalStatus(long connectCode)
{
    if (connectCode == 0 || (connectCode >= 200 && connectCode <= 299)) {
        return 0;
    }
    return connectCode == 502 ? CTRANSPORT_ERROR_BAD_GATEWAY : CTRANSPORT_ERROR_HTTP_RETURNED_ERROR;
}

// True when Basic is the one scheme left after masking with those this client answers in. A second
// usable scheme makes it false, since libcurl then picks the stronger; schemes outside the mask do
// not count.
bool CTransportCurlStatic::AnswersInBasic(unsigned long offered)
{
    return (offered & PROXY_AUTH_SCHEMES) == CURLAUTH_BASIC;
}

// Works on what libcurl learnt in the finished transfer, so it must run after curl_easy_perform on
// the same handle. Without a proxy challenge offered stays 0 and nothing is logged.
void CTransportCurlStatic::WarnOfClearProxyPassword(CURL* curl, const std::string& proxy)
{
    long offered = 0;
    if (curl_easy_getinfo(curl, CURLINFO_PROXYAUTH_AVAIL, &offered) == CURLE_OK &&
        AnswersInBasic(static_cast<unsigned long>(offered))) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Proxy %s was answered in Basic authentication: the proxy credentials went to it unencrypted.",
                      URL::Redacted(proxy).c_str());
    }
}

bool CTransportCurlStatic::freshHandle()
{
    // The duplicate takes over the options but no open connection. It is made before the old
    // handle is cleaned up, so a failure leaves m_curl usable.
    CURL* duplicate = curl_easy_duphandle(m_curl);
    if (duplicate == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "curl_easy_duphandle");
        return false;
    }
    curl_easy_cleanup(m_curl);
    m_curl = duplicate;
    return true;
}

// Each step runs only if the one before succeeded, and the base class forgets its proxy last;
// after a failure GetProxy therefore still names the old one.
long CTransportCurlStatic::SetNoProxy()
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    long rc = setOption(CURLOPT_PROXY, "", Logging::IMPORTANCE_ERROR, CTRANSPORT_ERROR_SET_PROXY);
    if (rc == 0) {
        rc = setOption(CURLOPT_PROXYPORT, 0L, Logging::IMPORTANCE_ERROR, CTRANSPORT_ERROR_SET_PROXY);
    }
    // No proxy, no proxy credentials in the handle.
    if (rc == 0) {
        rc = setOption(CURLOPT_PROXYUSERNAME, static_cast<const void*>(nullptr), Logging::IMPORTANCE_ERROR,
                       CTRANSPORT_ERROR_SET_PROXY);
    }
    if (rc == 0) {
        rc = setOption(CURLOPT_PROXYPASSWORD, static_cast<const void*>(nullptr), Logging::IMPORTANCE_ERROR,
                       CTRANSPORT_ERROR_SET_PROXY);
    }
    if (rc != 0) {
        return rc;
    }
    return CTransport::SetNoProxy();
}

// CURLOPT_COOKIE holds a single string. SendRequest writes the stored session cookie to the same
// option, which then replaces this one.
long CTransportCurlStatic::SetGroupURLCookie(const std::string& cookie)
{
    if (cookie.empty()) {
        return CTRANSPORT_ERROR_SET_PROXY;
    }
    return setOption(CURLOPT_COOKIE, cookie.c_str(), Logging::IMPORTANCE_ERROR, CTRANSPORT_ERROR_SET_PROXY);
}

// Stores the cookie; it reaches libcurl in SendRequest. An empty value still leaves "sarnelt="
// stored, so it does not switch the cookie off.
long CTransportCurlStatic::SetSarneltCookie(const std::string& value)
{
    SecureString<std::string> cookie("sarnelt=");
    cookie += value;
    m_sessionCookie = cookie;
    return 0;
}

bool CTransportCurlStatic::SetClientCert(ITransportClientCert* cert)
{
    // A new handshake is needed only if the gateway asked for a certificate and this is a
    // different one. Null, the same object, or a certificate set before any was asked for keep the
    // connection.
    if (m_clientCertRequested && cert != nullptr && cert != GetClientCert()) {
        // The open connection's handshake is over; a duplicate has the same options and no
        // connection, so the next request presents this certificate in a new handshake.
        CURL* duplicate = curl_easy_duphandle(m_curl);
        if (duplicate == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "curl_easy_duphandle");
            // The previous certificate stays in force, as the base class has not been told of the
            // new one.
            return false;
        }
        curl_easy_cleanup(m_curl);
        m_curl = duplicate;
    }
    return CTransport::SetClientCert(cert);
}

void CTransportCurlStatic::SetClientAuthCertNeeded()
{
    m_clientCertRequested = true;
}

bool CTransportCurlStatic::IsClientAuthCertNeeded() const
{
    return m_clientCertRequested;
}

long CTransportCurlStatic::Disconnect()
{
    return 1;
}

// maxRetries counts the tries after the first: 3 allows up to four. The total time is compared
// between tries, so it stops another one from starting but does not cut short one that is running.
void CTransportCurlStatic::SetRetryLimits(uint32_t maxRetries, uint32_t totalRetryTimeMs)
{
    m_maxRetries = maxRetries;
    m_totalRetryTimeMs = totalRetryTimeMs;
}

void CTransportCurlStatic::SetServerCertVerifier(std::shared_ptr<IServerCertVerifier> verifier)
{
    m_serverCertVerifier = std::move(verifier);
}

std::string CTransportCurlStatic::URIEncode(const std::string& text)
{
    // Returns memory from libcurl's allocator, so it goes back through curl_free. Null, a failed
    // conversion, is reported as an empty string, which callers cannot tell from an empty input.
    char* escaped = curl_easy_escape(m_curl, text.c_str(), static_cast<int>(text.size()));
    if (escaped == nullptr) {
        return {};
    }
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

// Makes the filtered trace callback, local to this source file, usable for other libcurl handles.
int CTransportCurlStatic::LibcurlTrace(CURL* curl, curl_infotype type, char* data, size_t size, void* userData)
{
    return curlTraceCB(curl, type, data, size, userData);
}

long CTransportCurlStatic::LibcurlVerbose()
{
    // libcurl formats its texts (and has OpenSSL report every handshake message) only while
    // verbose: only when the log would keep them.
    return CAppLog::GetLogLevel(kCurlLogComponent) >= kCurlTraceLevel ? 1L : 0L;
}

// Called when the handle is set up and again for every request, so a changed log level takes
// effect with the next request.
long CTransportCurlStatic::applyTraceLevel()
{
    return setOption(CURLOPT_VERBOSE, LibcurlVerbose(), Logging::IMPORTANCE_ERROR, CTRANSPORT_ERROR_CONFIG);
}

// Raises the limits for a request that may present a client certificate. With connect 8, receive
// 30 and a minimum M, the connect limit becomes the larger of 8 and M, and the receive limit
// likewise if the preference allows it; the transfer limit is their sum.
long CTransportCurlStatic::applyClientCertTimeouts()
{
    int connect = m_connectTimeoutCopy;
    int receive = m_receiveTimeoutSetting;
    if (GetClientCert() != nullptr) {
        connect = std::max(connect, CLIENT_CERT_MIN_TIMEOUT_S);
        // Unlocking the key may ask the user, unless the gateway's own authentication
        // time-out is in force.
        CInstanceSmartPtr<PreferenceMgr> preferences;
        if (!preferences) {
            // Without the preference manager, or without the preference, the receive limit stays
            // as set; only the connect limit is raised. The request goes on either way.
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CInstanceSmartPtr<PreferenceMgr>",
                                PREFERENCEMGR_ERROR_NO_INSTANCE);
        } else {
            std::shared_ptr<const Preference> preference;
            const long rc = preferences->getPreference(AuthenticationTimeout, preference);
            if (rc != 0 || preference == nullptr) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "PreferenceMgr::getPreferenceValue", rc);
            } else if (!preference->getPreferenceAttribute(Available)) {
                receive = std::max(receive, CLIENT_CERT_MIN_TIMEOUT_S);
            }
        }
    }
    // Computed from the stored settings for every request, so it never accumulates.
    long rc = setOption(CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect), Logging::IMPORTANCE_ERROR,
                        CTRANSPORT_ERROR_SET_TIMEOUT);
    if (rc == 0) {
        rc = setOption(CURLOPT_TIMEOUT, static_cast<long>(connect + receive), Logging::IMPORTANCE_ERROR,
                       CTRANSPORT_ERROR_SET_TIMEOUT);
    }
    return rc;
}

// Overwrites the bytes but keeps the size, so the address handed to libcurl as CURLOPT_POSTFIELDS
// stays valid.
void CTransportCurlStatic::wipeBodyBuffer()
{
    if (!m_bodyBuffer.empty()) {
        secureWipe(m_bodyBuffer.data(), m_bodyBuffer.size());
    }
}

// A GET may be sent twice. A POST could take effect twice at the gateway, so it needs
// m_requestRepeatable, which SendRequest clears: the permission covers one request.
bool CTransportCurlStatic::mayRetry() const
{
    return GetUseHttpGet() || m_requestRepeatable;
}

// Runs one request from the stored settings: resets the per-request state, pins the address, sets
// URL and body, applies time-outs, trace and cookie, transfers, and turns the outcome into a
// response or an error. Options go to the handle for every request because the handle keeps them
// from one to the next.
long CTransportCurlStatic::SendRequest()
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // What the last request left behind never decides this one.
    // A download is written as it arrives: a second attempt would add to the file.
    const bool repeatable = mayRetry() && !IsFileDownloaderOpen();
    // Cleared only after repeatable has been read from it. The resets below matter because
    // mapCurlError reads the two failure flags and would blame this request for an earlier one's
    // certificate.
    m_requestRepeatable = false;
    m_certCheckStatus = 0;
    m_certPasswordError = false;
    m_signFailure = false;
    m_lastAttemptCount = 0;
    setCertConfirmReasons(0);

    URL url;
    url = GetPeerURL();
    if (url.m_host.empty()) {
        return CTRANSPORT_ERROR_PEER_NOT_SPECIFIED;
    }
    // The same text serves for the resolve entry and for its removal after the transfer; libcurl
    // finds the entry by host and port, so both must match.
    const std::string hostAndPort = url.getHostAndPort(true);
    // A peer given as an IP literal has nothing to resolve, and a zero address means that the
    // caller chose none.
    const bool pinAddress = isHostName(url.m_host) && !GetPeerAddress().isZero();

    // Resolve pinning: libcurl connects to the address the caller chose while URL, Host,
    // SNI and the certificate name keep the host name.
    if (pinAddress) {
        const std::string entry = hostAndPort + ":" + GetPeerAddress().getIPAddrStr();
        // The list may already hold the removal entry left by the previous pinned request.
        // Appending puts the new address behind it, and libcurl works through the list in order:
        // drop the old entry, then add this one.
        curl_slist* list = curl_slist_append(m_resolveList, entry.c_str());
        if (list == nullptr) {
            curl_easy_setopt(m_curl, CURLOPT_RESOLVE, static_cast<curl_slist*>(nullptr));
        } else {
            m_resolveList = list;
            for (const curl_slist* e = m_resolveList; e != nullptr; e = e->next) {
                CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, kCurlLogComponent, 1,
                                "Populating resolve cache for next request with entry: %s", e->data);
            }
            const long rc = setOption(CURLOPT_RESOLVE, static_cast<void*>(m_resolveList), Logging::IMPORTANCE_ERROR,
                                      CTRANSPORT_ERROR_SET_RESOLVE_LIST);
            if (rc != 0) {
                return rc;
            }
        }
    } else {
        CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, kCurlLogComponent, 1, "Not populating resolve cache for host: %s",
                        hostAndPort.c_str());
    }

    const bool post = !GetUseHttpGet();
    const std::string& request = GetRequestString();
    if (post && request.empty()) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    {
        // The query of a GET goes to libcurl only: the peer URL (and so every URL the
        // dialogue keeps or logs) stays without it. Set for every request, so a POST never
        // goes to the URL of an earlier GET's query.
        SecureString<std::string> target(CStringUtils::stringReplace(GetPeerURL(), " ", "%20"));
        // With the query "a=1" a peer path "/login" is requested as "/login?a=1". The query is
        // appended as it stands, so the caller must have encoded it.
        if (!post && !request.empty()) {
            target += "?";
            target += request;
        }
        SecureString<std::string>::Reset(m_urlBuffer);
        m_urlBuffer.assign(target.c_str(), target.length());
        const long rc = setOption(CURLOPT_URL, m_urlBuffer.c_str(), Logging::IMPORTANCE_ERROR,
                                  CTRANSPORT_ERROR_SET_PEER);
        if (rc != 0) {
            return rc;
        }
    }
    if (post) {
        wipeBodyBuffer();
        // libcurl does not copy CURLOPT_POSTFIELDS, so the body sits in a member that outlives the
        // transfer. No length is set here, so libcurl measures the text itself: hence the final
        // zero, and a body must not contain one of its own.
        m_bodyBuffer.assign(request.begin(), request.end());
        m_bodyBuffer.push_back('\0');
        const long rc = setOption(CURLOPT_POSTFIELDS, static_cast<void*>(m_bodyBuffer.data()),
                                  Logging::IMPORTANCE_ERROR, CTRANSPORT_ERROR_SET_POSTREQ);
        if (rc != 0) {
            wipeBodyBuffer();
            return rc;
        }
    }

    long result = applyClientCertTimeouts();
    if (result == 0) {
        result = applyTraceLevel();
    }
    // Written again for every request, so a cookie stored since the last one is used and one set
    // through SetGroupURLCookie is overridden.
    if (result == 0 && m_sessionCookie.length() != 0) {
        curl_easy_setopt(m_curl, CURLOPT_COOKIE, m_sessionCookie.c_str());
    }
    CURLcode rc = CURLE_OK;
    if (result == 0) {
        // Two results come back: a non-zero status is final, while 0 means only that rc still has
        // to be judged, which may well be a failed transfer.
        result = performWithRetries(rc, repeatable);
        if (hasActiveProxy() && GetProxy()->getProxyQualifiedUser().length() != 0) {
            WarnOfClearProxyPassword(m_curl, GetProxy()->getProxyHostData());
        }
    }

    if (pinAddress) {
        // libcurl keeps resolve entries in the handle: the next request first drops this one.
        freeList(m_resolveList);
        const std::string removal = "-" + hostAndPort;
        m_resolveList = curl_slist_append(nullptr, removal.c_str());
    }
    // Reached for failed transfers too: assembleResponse translates rc and picks up an error
    // status of the gateway or the proxy.
    if (result == 0 && m_certCheckStatus == 0) {
        result = assembleResponse(rc);
    }
    if (post) {
        wipeBodyBuffer();
    }
    return result;
}

// Repeats the transfer on time-outs and certain server errors until the tries or the time run out.
// A refused certificate and a body that could not be stored come back as a status; everything else
// returns 0 with the last try's code in rc.
long CTransportCurlStatic::performWithRetries(CURLcode& rc, bool repeatable)
{
    const uint32_t start = GetCurrentTimeMillis();
    // Zero retries still means one transfer: the limit is looked at after curl_easy_perform.
    uint32_t retriesLeft = repeatable ? m_maxRetries : 0;
    for (;;) {
        // Drops the partial head and body of the previous try; otherwise the new answer would be
        // appended to them.
        clearLocalTransferBuffers();
        ++m_lastAttemptCount;
        rc = curl_easy_perform(m_curl);
        if (rc != CURLE_OK && m_errorBuffer[0] != '\0') {
            // Forces a terminator before the buffer is read as text. It is zeroed afterwards, so
            // this message cannot be logged for a later try that sets none.
            m_errorBuffer.back() = '\0';
            const std::string text = loggableCurlText(m_errorBuffer.data());
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CURL error: %d = %s", static_cast<int>(rc), text.c_str());
            m_errorBuffer.fill('\0');
        }
        // Looked at before rc, because libcurl reports a refused certificate as a mere TLS
        // failure. It ends the loop: another try would meet the same verdict.
        if (m_certCheckStatus != 0) {
            const long status = TranslateCertificateErrors(m_certCheckStatus);
            m_certCheckStatus = 0;
            return status;
        }
        // libcurl turns a refused piece into CURLE_WRITE_ERROR, which would map to a parse error;
        // m_bodyFailure keeps the real reason. This is not repeated either.
        if (m_bodyFailure != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CTransportCurlStatic::CurlDataCB", m_bodyFailure,
                                  "%s", m_bodyFailure == CTRANSPORT_ERROR_SET_RESPONSE_DATA
                                            ? "response body larger than the allowed size"
                                            : "write to the download file failed");
            return m_bodyFailure;
        }
        // A successful transfer without retries left leaves here as well; rc tells the two apart.
        if (retriesLeft == 0 || GetCurrentTimeMillis() - start >= m_totalRetryTimeMs) {
            return 0;
        }
        if (rc != CURLE_OK && IsAbortRequested()) {
            // The owner ended the request while this try failed: nothing is sent again.
            rc = CURLE_ABORTED_BY_CALLBACK;
            return 0;
        }
        // Tries again at once, without a pause; the tries and the total time are what bound it.
        if (rc == CURLE_OPERATION_TIMEDOUT) {
            --retriesLeft;
            continue;
        }
        if (rc == CURLE_HTTP_RETURNED_ERROR) {
            long code = 0;
            const CURLcode info = curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &code);
            if (info != CURLE_OK) {
                const long status = mapCurlError(info);
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "curl_easy_getinfo", status, "%s",
                                      curl_easy_strerror(info));
                return status;
            }
            // Server-side errors that may pass. Others, such as 404 or 501, fall through to the
            // final return, and assembleResponse reports them.
            if (code == 500 || code == 502 || code == 503 || code == 504) {
                --retriesLeft;
                continue;
            }
        }
        return 0;
    }
}

// Turns the end of a transfer into the stored response or an error, asking in order: did it
// succeed, did the server answer with an error status, did the proxy refuse the tunnel. What
// remains is a plain libcurl error.
long CTransportCurlStatic::assembleResponse(CURLcode rc)
{
    std::string status;
    if (rc == CURLE_OK) {
        clearResponseBuffers();
        if (setResponseHeaders(status) != 0) {
            return CTRANSPORT_ERROR_SET_RESPONSE_HEADER;
        }
        // The body is handed over for 2xx only. A 302, which libcurl does not follow here, returns
        // 0 with its head and no body, so callers must look at the response code.
        const int code = std::atoi(status.c_str());
        if (code >= 200 && code <= 299 && setResponseData() != 0) {
            return CTRANSPORT_ERROR_SET_RESPONSE_DATA;
        }
        return 0;
    }
    // CURLOPT_FAILONERROR ends the transfer with this code for a status of 400 and above. Only the
    // number is kept; the head and body of the error page are not.
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
        long code = 0;
        CURLcode info = curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &code);
        if (info != CURLE_OK) {
            const long result = mapCurlError(info);
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "curl_easy_getinfo", result, "%s",
                                  curl_easy_strerror(info));
            return result;
        }
        // 0 means that no answer came through the tunnel, so the refusal may be the proxy's own,
        // which is examined below.
        if (code != 0) {
            clearResponseBuffers();
            GetResponseHeader().setResponseCode(std::to_string(code));
            const long result = code == 502 ? CTRANSPORT_ERROR_BAD_GATEWAY : CTRANSPORT_ERROR_HTTP_RETURNED_ERROR;
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "curl_easy_perform", result,
                                  "HTTP status code received %ld", code);
            return result;
        }
    }
    // The proxy refused the tunnel: its status stays readable (a 407's Proxy-Authenticate
    // fields), and the gateway never answered.
    const long refusal = proxyRefusal(rc);
    if (refusal != 0) {
        return refusal;
    }
    const long result = mapCurlError(rc);
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "curl_easy_perform", result, "%d : %s", static_cast<int>(rc),
                          curl_easy_strerror(rc));
    return result;
}

// Returns 0 when no proxy is in use, when rc is not one of the three codes with which a refused
// CONNECT can end, or when CONNECT got no refusing answer. The caller then maps rc itself.
long CTransportCurlStatic::proxyRefusal(CURLcode rc)
{
    if (!hasActiveProxy() ||
        (rc != CURLE_HTTP_RETURNED_ERROR && rc != CURLE_RECV_ERROR && rc != CURLE_COULDNT_CONNECT)) {
        return 0;
    }
    long connectCode = 0;
    const CURLcode info = curl_easy_getinfo(m_curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (info != CURLE_OK) {
        const long result = mapCurlError(info);
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "curl_easy_getinfo", result, "%s", curl_easy_strerror(info));
        return result;
    }
    const long result = ConnectRefusalStatus(connectCode);
    if (result == 0) {
        return 0;
    }
    clearResponseBuffers();
    std::string status;
    // The head counts only if its status equals the one libcurl reports for CONNECT; a different
    // or broken one would describe another answer.
    if (setResponseHeaders(status) != 0 || std::atol(status.c_str()) != connectCode) {
        // The head did not arrive whole: the status alone is known.
        clearResponseBuffers();
        GetResponseHeader().setResponseCode(std::to_string(connectCode));
    }
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "curl_easy_perform", result,
                          "proxy refused CONNECT with status %ld", connectCode);
    return result;
}

// Depends on more than the code: for handshake and receive errors the flags for signing and key
// password, reset at the start of every request, name a more exact cause.
long CTransportCurlStatic::mapCurlError(CURLcode code) const
{
    switch (code) {
    case CURLE_OK:
        return 0;
    case CURLE_FAILED_INIT:
        return CTRANSPORT_ERROR_INIT;
    case CURLE_URL_MALFORMAT:
        return CTRANSPORT_ERROR_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
        return CTRANSPORT_ERROR_HOST_RESOLUTION;
    case CURLE_COULDNT_CONNECT:
        return CTRANSPORT_ERROR_CONNECT_FAILED;
    case CURLE_PARTIAL_FILE:
        return CTRANSPORT_ERROR_PARTIAL_DATA;
    // A body that is too large or a failed file write does not get here, since performWithRetries
    // has already returned m_bodyFailure.
    case CURLE_WRITE_ERROR:
        return CTRANSPORT_ERROR_PARSE_RESPONSE;
    case CURLE_OPERATION_TIMEDOUT:
        return CTRANSPORT_ERROR_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
        // The signing flag is asked before the password flag, here and for CURLE_RECV_ERROR, so a
        // request with both reports the signing error.
        if (m_signFailure) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "user cert SignHash error");
            return CTRANSPORT_ERROR_USER_CERT_SIGNHASH;
        }
        if (m_certPasswordError) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "user cert password error");
            return CTRANSPORT_ERROR_USER_CERT_PASSWORD;
        }
        return CTRANSPORT_ERROR_SSL_HANDSHAKE;
    case CURLE_GOT_NOTHING:
        return CTRANSPORT_ERROR_EMPTY_REPLY;
    case CURLE_SEND_ERROR:
        return CTRANSPORT_ERROR_SEND_FAILED;
    case CURLE_RECV_ERROR:
        // A signing failure can surface as the peer's alert being read.
        if (m_signFailure) {
            return CTRANSPORT_ERROR_USER_CERT_SIGNHASH;
        }
        if (m_certPasswordError) {
            return CTRANSPORT_ERROR_USER_CERT_PASSWORD;
        }
        return CTRANSPORT_ERROR_RECV;
    case CURLE_SSL_CERTPROBLEM:
        return CTRANSPORT_ERROR_USER_CERT;
    case CURLE_SSL_CIPHER:
        return CTRANSPORT_ERROR_CIPHER_LIST;
    case CURLE_PEER_FAILED_VERIFICATION:
        return CTRANSPORT_ERROR_PEER_CERT;
    case CURLE_ABORTED_BY_CALLBACK:
        return CTRANSPORT_ERROR_REQUEST_ABORTED;
    default:
        return CTRANSPORT_ERROR_CONN_UNKNOWN;
    }
}

// libcurl compares the returned count with the one it delivered; anything less ends the transfer
// with CURLE_WRITE_ERROR. That is how takeBodyPiece stops a download or an oversized body by
// returning 0.
size_t CTransportCurlStatic::CurlDataCB(char* data, size_t size, size_t count, void* userData)
{
    auto* self = static_cast<CTransportCurlStatic*>(userData);
    if (self == nullptr) {
        return 0;
    }
    const size_t n = size * count;
    const size_t taken = self->takeBodyPiece(data, n);
    // The piece lies in libcurl's own receive buffer. It has been copied or written by now, so no
    // second copy of the body stays there.
    secureWipe(data, n);
    return taken;
}

size_t CTransportCurlStatic::takeBodyPiece(const char* data, size_t length)
{
    if (IsFileDownloaderOpen()) {
        // A download goes straight to its file; none of it stays in memory.
        if (!writeDownloadPiece(data, length)) {
            m_bodyFailure = CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED;
            return 0;
        }
        return length;
    }
    // Asked for with the first piece only, while m_reply is still empty. -1 stands for an unknown
    // length, which is also what libcurl gives when the server names none.
    curl_off_t announced = -1;
    if (m_reply.BodySize() == 0 &&
        curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) {
        announced = -1;
    }
    if (!m_reply.AddBodyPiece(data, length, announced)) {
        m_bodyFailure = CTRANSPORT_ERROR_SET_RESPONSE_DATA;
        return 0;
    }
    return length;
}

// libcurl calls this during the transfer, also while it is waiting. A non-zero return ends it with
// CURLE_ABORTED_BY_CALLBACK, which mapCurlError turns into CTRANSPORT_ERROR_REQUEST_ABORTED.
// Without an abort check it keeps returning 0.
int CTransportCurlStatic::CurlProgressCB(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* self = static_cast<const CTransportCurlStatic*>(userData);
    return self != nullptr && self->IsAbortRequested() ? 1 : 0;
}

size_t CTransportCurlStatic::CurlHeaderCB(char* data, size_t size, size_t count, void* userData)
{
    auto* self = static_cast<CTransportCurlStatic*>(userData);
    if (self == nullptr) {
        return 0;
    }
    const size_t n = size * count;
    // Through a proxy, libcurl delivers the head of the CONNECT answer here as well as the
    // gateway's, so m_reply is told whether a proxy is in use. The full count is returned in any
    // case: a header line does not end the transfer.
    self->m_reply.AddHeadPiece(data, n, self->hasActiveProxy());
    return n;
}

// Moves the collected head into the response, raw and parsed. status is written on success alone;
// proxyRefusal and assembleResponse therefore test the return value before they read it.
long CTransportCurlStatic::setResponseHeaders(std::string& status)
{
    const long rc = m_reply.TakeHead(rawResponseHeader(), GetResponseHeader());
    if (rc != 0) {
        return rc;
    }
    status = GetResponseHeader().getResponseCode();
    return 0;
}

long CTransportCurlStatic::setResponseData()
{
    // The body is already in the download file, and the memory copy stays empty.
    if (IsFileDownloaderOpen()) {
        return 0;
    }
    setResponseBody(m_reply.TakeBody());
    return 0;
}

// The failure code belongs to a single try, like the pieces in m_reply, so both are reset
// together; a stale code would fail the next transfer.
void CTransportCurlStatic::clearLocalTransferBuffers()
{
    m_reply.Clear();
    m_bodyFailure = 0;
}
