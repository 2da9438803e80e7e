// Turns the Location of a gateway's redirect into the URL of the next request, and keeps
// queries out of the log. The Location is outside input: it is parsed on its own, and only
// an https URL or a reference relative to the current URL is followed. A plain-http
// Location is what a captive portal sends; the test looks at the Location's own scheme,
// never at "http://" somewhere inside it (a query may carry one). Stateless; any thread.
#pragma once

#include "net/URL.h"

#include <string>

class GatewayRedirect
{
public:
    // target becomes current with the Location applied:
    //   "https://host[:port]/path"  absolute (scheme compared ignoring case);
    //   "//host/path"               the current scheme (https);
    //   "/path?query"               same host and port;
    //   "?query"                    same path;
    //   "path"                      resolved against the current path's directory.
    // A fragment is dropped. CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT for a Location whose
    // scheme is http (target is still parsed, for the log); CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED
    // for an empty Location, control characters or blanks, another scheme, a user part
    // before the host ("https://vpn.test@evil.test/"), or a URL that does not parse.
    static long Resolve(const URL& current, const std::string& location, URL& target);

    // Whether two URLs name the same host: the same scheme (none counts as https, the only
    // one the dialogue speaks), the same name ignoring ASCII case and the same port (none
    // counts as the scheme's default). What the user answered for one host never goes to
    // another, and another port of the same name is another host.
    static bool SameHost(const URL& a, const URL& b);
};
