// Fuzz target: the response head of a download or probe as libcurl hands it to the session's
// header callback (CHttpSessionCurl::CurlHeader), one line per call, and what the session
// answers from it (HttpQueryHeaders: the raw head and the Location field). The input is the
// head; each line, with its line feed, is one callback. The raw head answered is every line
// up to its first NUL, in order; the Location answered is the last Location line's value.
#include "gateway/CHttpSessionCurl.h"
#include "gateway/HttpSessionStatusCodes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition) __builtin_trap();
}

// Answers a text query in the two steps a caller makes: the size, then the text.
long queryText(CHttpSessionCurl& session, HTTP_SESSION_QUERY_TYPE type, std::string& out)
{
    unsigned int curlError = 0;
    unsigned int size = 0;
    long rc = session.HttpQueryHeaders(curlError, type, nullptr, &size, nullptr);
    if (rc != HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER) return rc;
    check(size >= 1);
    std::vector<char> buffer(size);
    rc = session.HttpQueryHeaders(curlError, type, buffer.data(), &size, nullptr);
    if (rc == 0) out.assign(buffer.data(), size - 1);
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    long status = 0;
    CHttpSessionCurl session(status, "http://127.0.0.1/", "", {}, "", "", "", "fuzz", 80, false, false,
                             HTTP_CERT_TRUST_MODE{}, "", nullptr, nullptr, CHttpSessionCurl::DEFAULT_BUFFER_SIZE,
                             nullptr, nullptr);
    if (status != 0) return 0;
    std::string expected;
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    while (start < size) {
        const void* feed = std::memchr(text + start, '\n', size - start);
        const size_t end = feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - text) + 1 : size;
        std::string line(text + start, end - start);
        check(CHttpSessionCurl::CurlHeader(line.data(), 1, line.size(), &session) == line.size());
        expected += std::string(line.c_str());
        start = end;
    }
    std::string raw;
    const long rawRc = queryText(session, HTTP_SESSION_QUERY_RAW_HEADERS, raw);
    check(rawRc == 0 && raw == std::string(expected.c_str()));
    std::string location;
    const long locationRc = queryText(session, HTTP_SESSION_QUERY_LOCATION, location);
    check(locationRc == 0 || locationRc == HTTP_SESSION_ERROR_HEADER_NOT_FOUND);
    if (locationRc == 0) check(raw.find("Location") != std::string::npos);
    return 0;
}
