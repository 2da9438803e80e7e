// Fuzz target: the gateway's configuration cookie. Every stored value is the decoded,
// unquoted form of some piece of the input, so it is never longer than the input and holds
// no zero byte; the module list only grows across parses.
#include "gateway/CConfigCookie.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CConfigCookie cookie;
    const long rc = cookie.ParseConfigCookie(text);
    if ((rc != 0) != text.empty()) {
        __builtin_trap();
    }
    for (uint32_t id = KVN_CFG_COOKIE_P; id <= KVN_CFG_COOKIE_LH; ++id) {
        const std::string value = cookie.GetCfgCookieValue(static_cast<KVN_CFG_COOKIE_NAME>(id));
        if (value.size() > text.size() || value.find('\0') != std::string::npos) {
            __builtin_trap();
        }
    }
    const size_t modules = cookie.GetModuleList().size();
    for (const std::string& module : cookie.GetModuleList()) {
        if (module.empty() || !cookie.HasModule(module)) {
            __builtin_trap();
        }
    }
    (void)cookie.ParseConfigCookie(text);
    if (cookie.GetModuleList().size() != 2 * modules) {
        __builtin_trap();
    }
    std::string escaped = text;
    (void)CConfigCookie::UnescapeCookie(escaped);
    return 0;
}
