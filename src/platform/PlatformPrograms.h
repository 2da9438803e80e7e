// The outside programs and system groups this platform relies on, in one place: the
// programs come from Debian packages that scripts/install-deps installs (xdg-utils,
// net-tools).
#pragma once

namespace PlatformPrograms {

// Opens a URL in the user's preferred browser.
constexpr const char* URL_OPENER = "/usr/bin/xdg-open";
// The interface and routing tables of the statistics export.
constexpr const char* INTERFACES_COMMAND = "/sbin/ifconfig -a";
constexpr const char* ROUTES_COMMAND = "/bin/netstat -nr";
// Groups whose members administer the machine (Debian grants sudo to "sudo").
constexpr const char* ADMIN_GROUPS[] = {"admin", "wheel", "sudo"};

}  // namespace PlatformPrograms
