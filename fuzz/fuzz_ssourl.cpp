// Fuzz target: single sign-on URL templates from the gateway. The first byte picks the hash
// algorithm, the rest is the login (and logout) URL template. A login URL exists only for a
// template with the placeholder and always carries the session hash; a URL the browser may
// be given is always an https URL that cannot be read as an option.
#include "certs/CertificateTypes.h"
#include "connect/SsoBrowserLogin.h"
#include "gateway/ConnectIfcData.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <strings.h>

namespace {

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    ConnectIfcData record;
    record.m_hashAlgorithm = static_cast<eHashAlg>(data[0] % 8);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    record.m_ssoLoginUrl = text;
    record.m_ssoLogoutUrl = text;

    std::string name;
    const bool named = SsoBrowserLogin::hashAlgorithmName(record.m_hashAlgorithm, name) == 0;
    const bool hashed =
        SsoBrowserLogin::generateSessionId(record) == 0 && SsoBrowserLogin::generateSessionIdHash(record) == 0;
    check(named == hashed);
    const std::string login = SsoBrowserLogin::loginUrl(record);
    const bool hasPlaceholder = text.find(SsoBrowserLogin::SESSION_PLACEHOLDER) != std::string::npos;
    if (!hasPlaceholder) {
        check(login.empty());
    } else if (hashed) {
        check(!record.getSsoSessionIdHashBase64().empty());
        check(login.find(record.getSsoSessionIdHashBase64()) != std::string::npos);
    }
    (void)SsoBrowserLogin::logoutUrl(record);

    for (const std::string& url : {text, login}) {
        if (SsoBrowserLogin::isOpenableUrl(url)) {
            check(url.size() > 8 && strncasecmp(url.c_str(), "https://", 8) == 0);
            for (unsigned char c : url) {
                check(c > 0x20 && c < 0x7F);
            }
        }
    }
    return 0;
}
