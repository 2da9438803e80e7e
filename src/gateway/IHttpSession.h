// A synchronous HTTP(S) session over one connection handle: open a request, add headers,
// send it, read the status, headers and body. The reachability probe of headend selection
// is its user (HttpProbe); CHttpSessionCurl is the implementation. A session belongs to the
// thread that created it and takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Option identifiers of SetOption: 4 to 46 index the option table (34 and 41 are none).
enum HTTP_SESSION_OPTIONS : uint32_t {
    HTTP_SESSION_OPTION_CONNECTTIMEOUT = 4,
    HTTP_SESSION_OPTION_FOLLOWLOCATION = 5,
    HTTP_SESSION_OPTION_FORBID_REUSE = 6,
    HTTP_SESSION_OPTION_COOKIEFILE = 7,
    HTTP_SESSION_OPTION_COOKIE = 8,
    HTTP_SESSION_OPTION_WRITEFUNCTION = 9,
    HTTP_SESSION_OPTION_WRITEDATA = 10,
    HTTP_SESSION_OPTION_HEADERFUNCTION = 11,
    HTTP_SESSION_OPTION_HEADERDATA = 12,
    HTTP_SESSION_OPTION_PROGRESSFUNCTION = 13,
    HTTP_SESSION_OPTION_PROGRESSDATA = 14,
    HTTP_SESSION_OPTION_NOPROGRESS = 15,
    HTTP_SESSION_OPTION_SSL_CTX_FUNCTION = 16,
    HTTP_SESSION_OPTION_SSL_CTX_DATA = 17,
    HTTP_SESSION_OPTION_USERAGENT = 18,
    HTTP_SESSION_OPTION_BUFFERSIZE = 19,
    HTTP_SESSION_OPTION_PROXY = 20,
    HTTP_SESSION_OPTION_PROXYPORT = 21,
    HTTP_SESSION_OPTION_PORT = 22,
    HTTP_SESSION_OPTION_SSL_VERIFYPEER = 23,
    HTTP_SESSION_OPTION_SSL_VERIFYHOST = 24,
    HTTP_SESSION_OPTION_URL = 25,
    HTTP_SESSION_OPTION_HTTPHEADER = 26,
    HTTP_SESSION_OPTION_SSLVERSION = 27,
    HTTP_SESSION_OPTION_ERRORBUFFER = 28,
    HTTP_SESSION_OPTION_VERBOSE = 29,
    HTTP_SESSION_OPTION_STDERR = 30,
    HTTP_SESSION_OPTION_NOSIGNAL = 31,
    HTTP_SESSION_OPTION_PROXYUSERNAME = 32,
    HTTP_SESSION_OPTION_PROXYPASSWORD = 33,
    HTTP_SESSION_OPTION_HTTPGET = 35,
    HTTP_SESSION_OPTION_POST = 36,
    HTTP_SESSION_OPTION_COPYPOSTFIELDS = 37,
    HTTP_SESSION_OPTION_POSTFIELDSIZE = 38,
    HTTP_SESSION_OPTION_LOW_SPEED_LIMIT = 39,
    HTTP_SESSION_OPTION_LOW_SPEED_TIME = 40,
    HTTP_SESSION_OPTION_FAILONERROR = 42,
    HTTP_SESSION_OPTION_DEBUGFUNCTION = 43,
    HTTP_SESSION_OPTION_RESOLVE = 44,
    HTTP_SESSION_OPTION_TLS12_CIPHERS = 45,
    HTTP_SESSION_OPTION_TLS13_CIPHERS = 46,
};

// Bits of OpenRequest's flags; other bits have no effect.
enum HTTP_SESSION_REQUEST_FLAGS : uint32_t {
    HTTP_SESSION_REQUEST_KEEP_CONNECTION = 0x01,
    HTTP_SESSION_REQUEST_NO_REDIRECT = 0x10,
};

// 1 is POST; every other value is GET.
enum HTTP_SESSION_VERB : uint32_t {
    HTTP_SESSION_VERB_GET = 0,
    HTTP_SESSION_VERB_POST = 1,
};

enum HTTP_SESSION_QUERY_TYPE : uint32_t {
    HTTP_SESSION_QUERY_STATUS_CODE = 0,
    HTTP_SESSION_QUERY_CONTENT_LENGTH = 1,
    HTTP_SESSION_QUERY_LOCATION = 2,
    HTTP_SESSION_QUERY_RAW_HEADERS = 3,
    HTTP_SESSION_QUERY_NOT_IMPLEMENTED = 4,
};

// Handed to the caller's verifier unchanged; its meaning belongs to the verifier.
enum HTTP_CERT_TRUST_MODE : uint32_t {
    HTTP_CERT_TRUST_MODE_DEFAULT = 3,
};

class IHttpSession
{
public:
    virtual ~IHttpSession() = default;

    virtual long OpenRequest(const std::string& url, uint32_t flags, void* reserved, HTTP_SESSION_VERB verb) = 0;
    virtual long CloseRequest() = 0;
    virtual long SetRequestHeader(const std::string& name, const std::string& value) = 0;
    virtual long SetDownloadToBuffer(bool toBuffer) = 0;
    virtual long SendRequest(unsigned int& curlError, bool retry, const void* body, unsigned int length,
                             void* reserved) = 0;
    virtual long QueryOption() = 0;
    // Integer options; the handle must be the session's own.
    virtual long SetOption(const void* handle, unsigned int& curlError, HTTP_SESSION_OPTIONS option, long value) = 0;
    // Text, object and function options (libcurl copies texts).
    virtual long SetOption(const void* handle, unsigned int& curlError, HTTP_SESSION_OPTIONS option,
                           const void* value) = 0;
    // The cookie option: its name and value, sent as name=value.
    virtual long SetOption(const void* handle, unsigned int& curlError, HTTP_SESSION_OPTIONS option,
                           const char* name, const char* value) = 0;
    virtual long HttpQueryHeaders(unsigned int& curlError, HTTP_SESSION_QUERY_TYPE type, void* buffer,
                                  unsigned int* size, unsigned int* reserved) = 0;
    virtual long GetServerCert() = 0;
    virtual long GetServerCertThumbprint() = 0;
    virtual long GetProxyServer(char* buffer, unsigned long& size) = 0;
    virtual long GetProxyUser(char* buffer, unsigned long& size) = 0;
    virtual long GetProxyPassword(char* buffer, unsigned long& size) = 0;
    virtual long GetProxyAuthority() = 0;
    virtual long GetStatusCode(unsigned int& curlError, unsigned int* out) = 0;
    virtual long GetContentLength(unsigned int& curlError, unsigned int* out) = 0;
    virtual long GetResponseHeaders(unsigned int& curlError, std::string& out) = 0;
    // True when the caller should repeat the transfer (another proxy was taken).
    virtual bool HandleError(unsigned int curlError, long& status) = 0;
    virtual long ReadFile() = 0;
    virtual long WriteFile() = 0;
    virtual long SetDestinationFileHandle(void* file) = 0;
    virtual long GetDownloadedFile(std::vector<unsigned char>& out) = 0;
};
