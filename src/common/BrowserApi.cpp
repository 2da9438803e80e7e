// Default-browser launch; see BrowserApi.h.
#include "common/BrowserApi.h"

#include "common/CAppLog.h"
#include "common/CProcessApi.h"
#include "platform/CUserDatabase.h"
#include "platform/PlatformPrograms.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Launches detached children only, which use none of the launcher's wait state, so
// concurrent callers do not interfere.
CProcessApi& browserProcessApi()
{
    // Built on the first call; the language makes that initialisation happen once even when
    // threads race for it.
    static CProcessApi s_ProcessApi;
    return s_ProcessApi;
}

}  // namespace

bool BrowserApiIsAcceptableUrl(const char* url)
{
    if (url == nullptr) return false;
    size_t prefix = 0;
    if (strncasecmp(url, "https://", 8) == 0) {
        prefix = 8;
    } else if (strncasecmp(url, "http://", 7) == 0) {
        prefix = 7;
    } else {
        return false;
    }
    if (url[prefix] == '\0') return false;
    for (const char* p = url; *p != '\0'; ++p) {
        // Through the unsigned cast, bytes from 0x80 up compare as large values even where char is
        // signed, so non-ASCII text such as UTF-8 is refused unless it is percent-encoded.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c >= 0x7F) return false;
    }
    return true;
}

long BrowserApiLaunchDefault(bool asUser, const std::string& userName, const char* text, const char* url)
{
    return BrowserApiLaunchWith(PlatformPrograms::URL_OPENER, asUser, userName, text, url);
}

long BrowserApiLaunchWith(const char* opener, bool asUser, const std::string& userName, const char* text,
                          const char* url)
{
    if (!BrowserApiIsAcceptableUrl(url)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "BrowserApiIsAcceptableUrl", BROWSER_API_ERROR_BAD_PARAMETER,
                              "refusing to open a URL that is not a plain http or https URL (%zu bytes)",
                              url != nullptr ? strlen(url) : static_cast<size_t>(0));
        return BROWSER_API_ERROR_BAD_PARAMETER;
    }
    // Without a slash, or with a null opener, slash is null and opener[0] is not read. A relative
    // path such as "tools/open" has a slash but fails the second test.
    const char* slash = opener != nullptr ? strrchr(opener, '/') : nullptr;
    if (slash == nullptr || opener[0] != '/') {
        return BROWSER_API_ERROR_BAD_PARAMETER;
    }
    // The opener's folder; "/" for a program in the root folder.
    const std::string directory =
        slash == opener ? std::string(1, '/') : std::string(opener, static_cast<size_t>(slash - opener));

    // The attributes hold bare pointers, so directory, userName, environment and envPointers must
    // stay alive and unchanged until Launch returns.
    CProcessApi::ProcessAttributes attributes;
    attributes.pExeDir = directory == "/" ? "" : directory.c_str();
    attributes.pWorkingDir = directory.c_str();
    attributes.bDetach = true;
    attributes.bRunAsUser = asUser;
    attributes.pDescription = text;
    std::vector<std::string> environment;
    if (asUser) {
        attributes.pUserName = userName.c_str();
        // The opener and the browser need a home and a display; the launch gives a user
        // nothing of the caller's environment otherwise.
        UserAccount account;
        // A failed lookup is not fatal: the launch goes on without HOME, USER and LOGNAME.
        if (UserDatabase::FindByName(userName.c_str(), account, false) == 0) {
            environment.push_back("HOME=" + account.home);
            environment.push_back("USER=" + account.name);
            environment.push_back("LOGNAME=" + account.name);
        }
        environment.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            const char* value = getenv(name);
            if (value != nullptr) environment.push_back(std::string(name) + "=" + value);
        }
    }
    // Pointers are taken once environment is complete, because a growing vector moves its strings
    // and would leave earlier pointers dangling. The null entry ends the list; when asUser is
    // false it is the sole entry.
    std::vector<const char*> envPointers;
    for (const std::string& entry : environment) envPointers.push_back(entry.c_str());
    envPointers.push_back(nullptr);
    attributes.ppExtraEnv = envPointers.data();

    // For "/usr/bin/opener" the folder is "/usr/bin" and argv[0] is "opener".
    std::vector<const char*> argv{slash + 1, url};
    long rc = browserProcessApi().Launch(attributes, argv);
    // The launcher's own code goes to the log; the caller gets one code for every launch failure.
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "Failed to open the default browser.", rc);
        return BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED;
    }
    return 0;
}
