// Opens a URL in the user's default browser (single sign-on and web pages of the
// connection manager): the platform's URL opener runs detached, through the process-wide
// launcher of this file, with the URL as its only argument. Only plain http and https URLs
// are opened. Any thread may call; the call returns once the opener has been started and
// never learns whether a browser actually showed the page.
#pragma once

#include "common/StatusCodes.h"

#include <string>

VPN_GENERIC_STATUS_CODES(BROWSER_API, 0x10);
constexpr long BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED = VPN_STATUS(0x10, 13);

// asUser with userName: the opener runs as that user, with that user's HOME, USER, LOGNAME,
// a fixed PATH and the caller's DISPLAY / WAYLAND_DISPLAY. text is not used here.
// 0; BROWSER_API_ERROR_BAD_PARAMETER for a URL that is refused (logged without the URL,
// which may carry a token); BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED.
long BrowserApiLaunchDefault(bool asUser, const std::string& userName, const char* text, const char* url);
// The same with another opener program (absolute path), for tests.
long BrowserApiLaunchWith(const char* opener, bool asUser, const std::string& userName, const char* text,
                          const char* url);
// An http: or https: URL with "//" and something after it, of printable ASCII only (no
// blanks or control characters).
bool BrowserApiIsAcceptableUrl(const char* url);
