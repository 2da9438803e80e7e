// The dialogue's downloads after authentication: the search for the client package on the
// gateway, the downloader script and the package's version file, and the posture module's
// version file, paths file, library or stub. Every request goes over the dialogue's
// authenticated session to the record's host; a posture location that names another host
// or scheme is refused. Files are written by the transport into a new file (exclusive,
// never through a symbolic link); choosing a private folder for them is the caller's part.
// Connect thread only, like the rest of ConnectIfc.
#include "gateway/ConnectIfc.h"

#include "common/CAppLog.h"
#include "common/SecureString.h"
#include "gateway/CHttpHeaderResponse.h"
#include "gateway/CTransport.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/GatewayRedirect.h"
#include "ipc/ProxyIfc.h"
#include "net/URL.h"

#include <strings.h>

#include <cstdlib>

namespace {

// The folder constants that start with a slash are appended to a base URL that has no trailing
// one. This page is both the first probe of a slot and the ending that a redirect must carry to be
// followed.
constexpr const char* kIndexPage = "/index.html";
constexpr const char* kPlatformFolder = "Darwin_i386";
constexpr const char* kDownloaderScript = "/binaries/skelvane.sh";
constexpr const char* kBinariesFolder = "/binaries/";
constexpr const char* kVersionFile = "update.txt";
constexpr const char* kPosturePathsFile = "/CACHE/vornstel/paths.txt";
constexpr const char* kPostureCookieName = "vornstel=";
constexpr const char* kSignatureSuffix = ".p7s";
constexpr const char* kCompressedSuffix = ".gz";

// The sizes are compared first because strncasecmp looks at no more than a.size() characters:
// without that test "gw" would match "gw.example". Case is ignored, as host names require. Two
// empty names match, so callers test hasHost() before relying on the answer.
bool sameHost(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Only the exact value "1" counts as a failure; a missing cookie or another value does not.
bool clientCertFailed(const ConnectIfc& dialogue)
{
    std::string failed;
    return dialogue.getCookie(GatewayCookie::CLIENT_CERT_FAILED, failed) && failed == "1";
}

// A gateway-given location as an https URL on the record's host: a path stays on it; a full
// URL must name that host (and port) with https. Empty when it leaves the host.
std::string onRecordHostURL(const ConnectIfcData& record, const std::string& location)
{
    if (location.empty()) {
        return std::string();
    }
    URL url;
    url.m_host = record.getHost();
    url.m_port = record.getPort();
    if (location[0] == '/') {
        url.setLocation(location);
        return url.getURL(URL::PROTOCOL_HTTPS);
    }
    URL given;
    const auto port = [](const URL& u) { return u.m_port.empty() ? std::string("443") : u.m_port; };
    // The tests run left to right, so the fields of the parsed URL are read only after setURL has
    // succeeded.
    if (given.setURL(location) != 0 || given.m_protocol != URL::PROTOCOL_HTTPS || !sameHost(given.m_host, url.m_host) ||
        port(given) != port(url)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Refusing a download location off the gateway's host: %s",
                      URL::Redacted(location).c_str());
        return std::string();
    }
    return given.getURL(URL::PROTOCOL_HTTPS);
}

}  // namespace

// The aggregate flag picks the source of the base URL. Slot and addSlot matter only on the
// configuration cookie's path; the aggregate path does not receive them.
std::string ConnectIfc::getBaseURL(ConnectIfcData& record, int slot, bool addSlot)
{
    return record.m_aggAuthFlag.empty() ? getBaseURLFromCfgCookie(record, slot, addSlot)
                                        : getBaseURLFromAggConfig(record);
}

// Reads the number of the folder that directly holds the last path element: "/a/b/3/index.html" is
// cut to "/a/b/3" and gives 3. Zero means no slot, which covers a text with fewer than two
// slashes, an empty folder and a name that does not start with a number. atoi also accepts "3x" as
// 3, so probePackageSlot compares the whole URL before it trusts the number.
int ConnectIfc::GetPackageSlot(const std::string& location)
{
    const size_t last = location.rfind('/');
    if (location.empty() || last == std::string::npos) {
        return 0;
    }
    const std::string folder = location.substr(0, last);
    const size_t previous = folder.rfind('/');
    if (folder.empty() || previous == std::string::npos) {
        return 0;
    }
    return std::atoi(folder.substr(previous + 1).c_str());
}

// False without a transport, so a caller that must tell that case from a changed host tests the
// pointer first. Ports are not compared here.
bool ConnectIfc::onRecordHost(const ConnectIfcData& record) const
{
    return m_pTransport && sameHost(m_pTransport->GetHost(), record.getHost());
}

// ---- the package search ----------------------------------------------------------------

std::string ConnectIfc::getPackageURL(ConnectIfcData& record)
{
    std::string result;
    long rc = 0;
    if (!m_pTransport) {
        rc = CONNECTIFC_ERROR_UNKNOWN;
    } else if (m_state != 2) {
        rc = CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    } else if (!record.hasHost()) {
        rc = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    } else if (hasCookie(GatewayCookie::SESSION) && !onRecordHost(record)) {
        rc = CONNECTIFC_ERROR_HOST_CHANGED;
    }
    // Aggregate authentication without a base package URI leaves nothing to search for. The last
    // error is cleared and the empty result alone tells the caller, with no request sent.
    if (rc == 0 && !record.m_aggAuthFlag.empty() && record.m_aggAuthBasePackageUri.empty()) {
        record.setLastError(nullptr, 0);
        return result;
    }
    if (rc == 0) {
        rc = preparePackageSearch(record);
    }
    // Slot and done are carried between probes: probePackageSlot changes both to choose the next
    // slot or to end the search. A failed check above sets done at once, so the transport is not
    // touched when it is missing.
    int slot = 0;
    bool done = rc != 0;
    // The probes are counted apart from the slot because a redirect can set the slot to a lower
    // number; a limit on the slot would not stop two slots that point at each other.
    for (int probes = 0; !done; ++probes) {
        if (probes == MAX_PACKAGE_PROBES) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "No package found after %d probes", probes);
            break;
        }
        const std::string base = getBaseURL(record, slot, true);
        if (base.empty()) {
            break;
        }
        rc = probePackageSlot(record, base, slot, done, result);
    }
    // After a 404 on the last slot tried, rc still holds that HTTP error and is recorded here. A
    // search can also end with rc 0 and no URL, so callers must test the result for emptiness and
    // not rely on the last error.
    record.setLastError(TranslateStatusCode(rc), rc);
    return result;
}

// Puts the transport into the state the probes need: GET, with no body left over from an earlier
// request. It runs once before the loop, and all the probes share these settings.
long ConnectIfc::preparePackageSearch(ConnectIfcData& record)
{
    long rc = m_pTransport->SetUseHttpGet(true);
    if (rc == 0) {
        rc = m_pTransport->SetRequestString(std::string());
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetRequestString", rc);
        return rc;
    }
    // A record without a proxy leaves the transport's proxy setting as it is; one of type direct
    // switches the proxy off explicitly.
    if (record.hasProxy()) {
        const ProxyIfc* proxy = record.getProxy();
        rc = proxy->m_proxyType == PROXY_TYPE_DIRECT ? m_pTransport->SetNoProxy() : m_pTransport->SetProxy(proxy);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetProxy", rc);
            return rc;
        }
    }
    m_pTransport->SetClientCert(nullptr);
    return 0;
}

// The strap header is filled in again before each send, so every probe goes through the same steps
// whichever page it asks for.
long ConnectIfc::sendPackageProbe(ConnectIfcData& record, const std::string& url)
{
    long rc = m_pTransport->SetPeerURL(url, true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetPeerURL", rc);
        return rc;
    }
    populateStrapHeader(record.m_strapPubKey, record.m_strapDHPubKey);
    rc = m_pTransport->SendRequest();
    return rc;
}

// Tries one slot in two steps: the index page, which may redirect to another slot, then the
// platform folder, whose presence decides whether the package is there. The caller learns the
// outcome from done, slot and result together, since a return of 0 may mean found, redirected or
// ended without a URL.
long ConnectIfc::probePackageSlot(ConnectIfcData& record, const std::string& base, int& slot, bool& done,
                                  std::string& result)
{
    // Ending the search is the default, so each early error return stops the loop. Only a redirect
    // that is followed and a 404 of the platform folder set this back to false.
    done = true;
    long rc = m_pTransport->SetPeerURL(base + kIndexPage, true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetPeerURL", rc);
        return rc;
    }
    // A direct connection needs the gateway's address, and a zero address ends the search. With a
    // real proxy no peer address is set here.
    if (!record.hasProxy() || record.getProxy()->m_proxyType == PROXY_TYPE_DIRECT) {
        const CIPAddr& address = chosenAddress(record);
        if (address.isZero()) {
            return CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA;
        }
        m_pTransport->SetPeerAddress(address);
    }
    rc = m_pTransport->SetSarneltCookie(record.getAuthCookie());
    // A failure here is only logged: rc is overwritten by the probe below, which is sent anyway.
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CTransport::SetSarneltCookie", rc);
    }
    rc = sendPackageProbe(record, base + kIndexPage);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SendRequest", rc);
        return rc;
    }
    const CHttpHeaderResponse& head = m_pTransport->GetResponseHeader();
    if (head.isRedirect()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Redirect encountered after authentication. This indicates the secure gateway did not "
                      "receive a valid credential.\nCheck the security settings in Internet Explorer; they may be "
                      "set too high.");
        const std::string location = head.getLocation();
        const int next = GetPackageSlot(location);
        // The redirect is followed only if it equals, character for character, the index page this
        // record would itself build for that slot. For a folder number of 3, next is 3 and the
        // base URL is built for slot 2, as slots count from zero and folders from one. Any other
        // target, such as a login page or another host, ends the search without a URL.
        if (next == 0 || getBaseURL(record, next - 1, true) + kIndexPage != location) {
            return 0;
        }
        slot = next - 1;
        done = false;
        return 0;
    }
    rc = sendPackageProbe(record, base + "/" + kPlatformFolder);
    // A 404 means this slot lacks the platform's package, so the next slot is tried. The error is
    // still returned, and it stays the search's result code if no further probe replaces it.
    if (rc == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR && m_pTransport->GetResponseHeader().isNotFound()) {
        ++slot;
        done = false;
        return rc;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SendRequest", rc);
        return rc;
    }
    if (m_pTransport->GetResponseHeader().isOk()) {
        // The base URL is passed through the transport and read back, so the result is in the
        // transport's own form. It also leaves the transport pointing at the package's base and
        // not at the probed folder.
        rc = m_pTransport->SetPeerURL(base, true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetPeerURL", rc);
            return rc;
        }
        result = m_pTransport->GetPeerURL();
    }
    // A redirect or another success of the platform folder ends the search without a URL.
    return 0;
}

// ---- the downloader and the package's version file --------------------------------------

long ConnectIfc::checkPackageRequest(ConnectIfcData& record, bool needDestination)
{
    if (!m_pTransport) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    if (m_state != 2) {
        return CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    }
    if (!record.hasHost()) {
        return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    }
    if (needDestination && record.getDestFilePath().empty()) {
        return CONNECTIFC_ERROR_FILE_NOT_SPECIFIED;
    }
    // The configuration cookie is required only where getBaseURL builds the URL from it. The host
    // test here is likewise limited to that path, but getPackageURL repeats it for both, so a
    // changed host on the aggregate path shows up as a package that was not found.
    if (record.m_aggAuthFlag.empty()) {
        if (!record.hasConfigCookie()) {
            return CONNECTIFC_ERROR_NEED_CONFIG_COOKIE;
        }
        if (hasCookie(GatewayCookie::SESSION) && !onRecordHost(record)) {
            return CONNECTIFC_ERROR_HOST_CHANGED;
        }
    }
    return 0;
}

// The destination is opened before the request, because the transport writes the reply to it while
// receiving. It is closed before the result is examined, so success and failure both release it.
// The caller still has to check the HTTP status: a return of 0 does not show that the reply was
// OK.
long ConnectIfc::downloadToFile(ConnectIfcData& record, const std::string& url, int receiveTimeout)
{
    if (!m_pTransport->SetFileDownloader(record.getDestFilePath())) {
        return CONNECTIFC_ERROR_FILE_OPEN_FAILED;
    }
    const long rc = sendRequest(record, url, receiveTimeout, false, true, std::string());
    m_pTransport->CloseFileDownloader();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::sendRequest", rc);
    }
    return rc;
}

long ConnectIfc::getDownloader(ConnectIfcData& record)
{
    record.setResponseType(RESPONSE_FAILED);
    long rc = checkPackageRequest(record, true);
    std::string packageURL;
    if (rc == 0) {
        // The search sends its own requests and records its own last error. An empty URL is turned
        // into this method's error code, which replaces that one at the end.
        packageURL = getPackageURL(record);
        if (packageURL.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "ConnectIfc::getPackageURL() is empty, unable to locate downloader");
            rc = CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND;
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Downloader located");
        }
    }
    if (rc == 0) {
        rc = downloadToFile(record, packageURL + kDownloaderScript, DOWNLOADER_RECEIVE_TIMEOUT_S);
    }
    if (rc == 0) {
        if (clientCertFailed(*this)) {
            record.setResponseType(RESPONSE_REQUEST_CLIENT_CERT);
        }
        if (m_pTransport->GetResponseHeader().isOk()) {
            // The record is left pointing at the index page of the slot where the package was
            // found, and not at the script just fetched.
            record.setURL(packageURL + kIndexPage);
            record.setResponseType(RESPONSE_DOWNLOADER_SUCCESS);
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Downloader downloaded");
        } else {
            rc = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
        }
    }
    // Reached on every outcome, including those where no file was opened. The pointer is tested
    // because a missing transport is one of the failures that lead here.
    if (m_pTransport) {
        m_pTransport->CloseFileDownloader();
    }
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

// Keeps a text reply in the record; for another content type the record's response string stays
// unchanged. The conversion runs in both cases.
void ConnectIfc::takeTextReply(ConnectIfcData& record)
{
    if (m_pTransport->GetResponseHeader().isContentTypeText()) {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        // The body is taken by pointer and length, so it needs no terminating zero and may contain
        // zero bytes. A null pointer becomes an empty string, as std::string must not be built
        // from null.
        m_pTransport->GetResponseData(data, length);
        record.setResponseString(data == nullptr ? std::string()
                                                 : std::string(reinterpret_cast<const char*>(data), length));
    }
    convertContentTypeToXML(record);
}

long ConnectIfc::getUpdateFileContent(ConnectIfcData& record)
{
    record.setResponseType(RESPONSE_FAILED);
    // The m_httpNotAllowed test comes first and skips the other checks, so its error wins over a
    // missing transport or a wrong state. No destination file is needed, because the reply is kept
    // in the record.
    long rc = m_httpNotAllowed ? CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED : checkPackageRequest(record, false);
    std::string packageURL;
    if (rc == 0) {
        packageURL = getPackageURL(record);
        if (packageURL.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unable to locate Update file");
            rc = CONNECTIFC_ERROR_UPDATEFILE_NOT_FOUND;
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Update file located");
        }
    }
    if (rc == 0) {
        rc = sendRequest(record, packageURL + kBinariesFolder + kVersionFile, VERSION_FILE_RECEIVE_TIMEOUT_S, false,
                         true, std::string());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_INFO, "ConnectIfc::sendRequest", rc);
        }
    }
    if (rc == 0) {
        record.setURL(packageURL + kIndexPage);
        record.setResponseType(RESPONSE_UPDATE_FILE_SUCCESS);
        takeTextReply(record);
    }
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

// ---- posture files ---------------------------------------------------------------------

long ConnectIfc::addPostureCookie(const ConnectIfcData& record, bool& added)
{
    added = false;
    if (record.m_pvhToken.empty()) {
        return CONNECTIFC_ERROR_NEED_PVH_DATA;
    }
    std::string cookie = std::string(kPostureCookieName) + record.m_pvhToken;
    const long rc = m_pTransport->AddRequestHeader("Cookie", cookie, false);
    // The local text holds the token, so it is reset before the result is looked at, on success
    // and failure alike.
    SecureString<std::string>::Reset(cookie);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::AddRequestHeader", rc);
        return rc;
    }
    added = true;
    return 0;
}

// Makes no test of the dialogue's state, unlike checkPackageRequest, and none of the host; each
// caller decides what a transport on another host means.
long ConnectIfc::checkPostureRequest(const ConnectIfcData& record) const
{
    if (!m_pTransport) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    if (!record.hasHost()) {
        return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    }
    return record.hasPVHData() ? 0 : CONNECTIFC_ERROR_NEED_PVH_DATA;
}

// On failure the record's response type is left as it was; the return code and the last error
// carry the result.
long ConnectIfc::getPVHUpdateFileContent(ConnectIfcData& record)
{
    long rc = checkPostureRequest(record);
    // A transport on another host is pointed at the record's URL here, together with the group URL
    // cookie if there is one. The other posture downloads refuse that case with
    // CONNECTIFC_ERROR_HOST_CHANGED.
    if (rc == 0 && !onRecordHost(record)) {
        rc = m_pTransport->SetPeerURL(record.getURL(), true);
        if (rc == 0 && record.hasGroupURLCookie()) {
            rc = m_pTransport->SetGroupURLCookie(record.getGroupURLCookie());
        }
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetPeerURL", rc);
        }
    }
    std::string url;
    if (rc == 0) {
        // The version file lies in the folder of the stub; a stub URL without a folder has
        // none.
        const size_t slash = record.m_pvhStubUrl.rfind('/');
        // For a stub at "/a/b/stub.gz" the version file is "/a/b/update.txt". A stub given as a
        // full URL keeps its host in the new text, so the host check still applies to it.
        url = slash == std::string::npos
                  ? std::string()
                  : onRecordHostURL(record, record.m_pvhStubUrl.substr(0, slash) + "/" + kVersionFile);
        if (url.empty()) {
            rc = CONNECTIFC_ERROR_NEED_PVH_DATA;
        }
    }
    bool cookieAdded = false;
    if (rc == 0) {
        rc = addPostureCookie(record, cookieAdded);
    }
    if (rc == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "PVH version file located");
        rc = sendRequest(record, url, VERSION_FILE_RECEIVE_TIMEOUT_S, false, true, std::string());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::sendRequest", rc);
        }
    }
    if (rc == 0) {
        record.setResponseType(RESPONSE_UPDATE_FILE_SUCCESS);
        takeTextReply(record);
    }
    // Runs after a failed request too; otherwise the token would go out with later requests on
    // this transport.
    if (cookieAdded) {
        (void)m_pTransport->RemoveLastFromRequestHeader("Cookie");
    }
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

// Fetches the posture paths file into the record's response string; no destination file is
// involved. The path is a constant, so onRecordHostURL only has to put the record's host and port
// in front of it.
long ConnectIfc::getPvhDllFileContent(ConnectIfcData& record)
{
    long rc = checkPostureRequest(record);
    if (rc == 0 && !onRecordHost(record)) {
        rc = CONNECTIFC_ERROR_HOST_CHANGED;
    }
    bool cookieAdded = false;
    if (rc == 0) {
        rc = addPostureCookie(record, cookieAdded);
    }
    if (rc == 0) {
        rc = sendRequest(record, onRecordHostURL(record, kPosturePathsFile), PATHS_FILE_RECEIVE_TIMEOUT_S, false,
                         true, std::string());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::sendRequest", rc);
        } else if (m_pTransport->GetResponseHeader().isOk()) {
            record.setResponseType(RESPONSE_UPDATE_FILE_SUCCESS);
            takeTextReply(record);
        } else {
            rc = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
        }
    }
    if (cookieAdded) {
        (void)m_pTransport->RemoveLastFromRequestHeader("Cookie");
    }
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

// Downloads whatever m_pvhStubUrl names to the record's destination path, which is how
// getPVHStubSignature can reuse it. Each later step runs only while rc is 0, and the clean-up at
// the end runs regardless.
long ConnectIfc::getPVHStub(ConnectIfcData& record)
{
    record.setResponseType(RESPONSE_FAILED);
    long rc = 0;
    if (!m_pTransport) {
        rc = CONNECTIFC_ERROR_NOT_INITIALIZED;
    } else if ((record.m_protocolType == PROTOCOL_TYPE_IPSEC && m_state != 0) ||
               (record.m_protocolType == PROTOCOL_TYPE_SSL && m_state != 1)) {
        rc = CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    } else if (!record.hasHost()) {
        rc = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    } else if (record.getDestFilePath().empty()) {
        rc = CONNECTIFC_ERROR_FILE_NOT_SPECIFIED;
    } else if (!record.hasPVHData()) {
        rc = CONNECTIFC_ERROR_NEED_PVH_DATA;
    } else if (!onRecordHost(record)) {
        rc = CONNECTIFC_ERROR_HOST_CHANGED;
    }
    std::string url;
    if (rc == 0) {
        url = onRecordHostURL(record, record.m_pvhStubUrl);
        // Empty covers both a record without a stub URL and a location refused for leaving the
        // record's host.
        if (url.empty()) {
            record.setPvhErrorText("Download of PVH stub library failed, PVH stub URL is empty.");
            rc = CONNECTIFC_ERROR_NEED_PVH_DATA;
        }
    }
    bool cookieAdded = false;
    if (rc == 0) {
        // The cookie is added before the file is opened, so a failure to open still passes through
        // the removal below.
        rc = addPostureCookie(record, cookieAdded);
    }
    if (rc == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "PVH Stub located");
        if (!m_pTransport->SetFileDownloader(record.getDestFilePath())) {
            record.setPvhErrorText(m_pTransport->GetResponseHeader().isNotFound()
                                       ? "Compatible Posture Assessment package not found on the server. Please "
                                         "contact your network administrator."
                                       : "Download of Vantlook library failed, cannot update cache.");
            rc = CONNECTIFC_ERROR_FILE_OPEN_FAILED;
        }
    }
    if (rc == 0) {
        rc = sendRequest(record, url, DOWNLOADER_RECEIVE_TIMEOUT_S, false, true, std::string());
        m_pTransport->CloseFileDownloader();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::sendRequest", rc);
            record.setPvhErrorText("Unable to download PVH library. Please try again");
        } else if (m_pTransport->GetResponseHeader().isOk()) {
            record.setResponseType(RESPONSE_PVH_STUB_SUCCESS);
        } else {
            record.setPvhErrorText("Unable to download PVH library. Please try again");
            rc = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
        }
    }
    if (cookieAdded) {
        (void)m_pTransport->RemoveLastFromRequestHeader("Cookie");
    }
    if (m_pTransport) {
        m_pTransport->CloseFileDownloader();
    }
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

// Builds the signature's URL from the stub's: "/a/stub.gz" and "/a/stub" both become
// "/a/stub.p7s". The signature goes to the record's destination path, so the caller must set that
// to the signature's own file before calling.
long ConnectIfc::getPVHStubSignature(ConnectIfcData& record)
{
    std::string location = record.m_pvhStubUrl;
    // For a location shorter than three characters this unsigned subtraction wraps round. The size
    // test in the next condition comes first and keeps such a value from being used.
    const size_t suffix = location.size() - std::string(kCompressedSuffix).size();
    if (location.size() > 3 && location.compare(suffix, std::string::npos, kCompressedSuffix) == 0) {
        location.erase(suffix);
    }
    const std::string stubUrl = record.m_pvhStubUrl;
    // getPVHStub reads the URL from the record, so the field is swapped for the call and put back
    // afterwards, whatever code it returned.
    record.m_pvhStubUrl = location + kSignatureSuffix;
    const long rc = getPVHStub(record);
    record.m_pvhStubUrl = stubUrl;
    return rc;
}
