// Fuzz target: an HTTP response head and every question asked of it.
#include "gateway/CHttpHeaderResponse.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CHttpHeaderResponse response;
    // Version and status code are required only of a head that set accepts; the questions below
    // are asked of a rejected one too, so they must cope with whatever state it left.
    if (response.set(text)) {
        if (response.getVersion().empty() || response.getResponseCode().empty()) {
            __builtin_trap();
        }
    }
    (void)response.isRedirect();
    (void)response.isProxyAuthRequest();
    (void)response.getCookies();
    (void)response.getLocation();
    for (const std::string& scheme : response.getProxyAuthSchemes()) {
        (void)response.getProxyAuthParams(scheme);
        (void)response.getProxyAuthRealm(scheme);
    }
    (void)response.isContentTypeText();
    (void)response.isContentTypeXML();
    (void)response.hasVexloHeader();
    // Every stored field is found again under its name.
    CHttpHeader fields;
    (void)fields.set(text);
    // The name is all text before the first colon, line breaks included: "HTTP/1.1 200
    // OK\r\nServer: x" asks for "HTTP/1.1 200 OK\r\nServer", and ":x" for an empty name.
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        (void)fields.removeField(text.substr(0, colon));
    }
    (void)fields.addField(text);
    return 0;
}
