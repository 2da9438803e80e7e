// Switches the effective user and group of the process, for a while (Start / Stop) or for
// good (PermanentlyBecomeUser), and answers user and group questions.
//
// Where credentials change: Start sets the supplementary groups (initgroups), the
// effective group and then the effective user to the named account; Stop sets them back
// to root's; PermanentlyBecomeUser sets groups, real and effective group, then real and
// effective user, which cannot be undone. The ids belong to the whole process: a switch
// affects every thread until it is undone, so callers switch only where no other thread
// depends on the process's identity. The process launcher does not use this class in its
// children: it prepares the account before the fork and switches there with system calls
// alone.
#pragma once

#include "common/StatusCodes.h"

#include <pwd.h>
#include <string>

class CUnixImpersonate
{
public:
    explicit CUnixImpersonate(const char* userName);
    ~CUnixImpersonate();  // Stop, when still impersonating
    CUnixImpersonate(const CUnixImpersonate&) = delete;
    CUnixImpersonate& operator=(const CUnixImpersonate&) = delete;

    // Temporary switch of the effective user and group. 0 or GLOBAL_ERROR_UNEXPECTED.
    long Start();
    // Back to root. 0 or GLOBAL_ERROR_UNEXPECTED.
    long Stop();
    // Real and effective ids switched for good. 0 or GLOBAL_ERROR_UNEXPECTED.
    long PermanentlyBecomeUser();

    // The switch itself: groups, then group, then user. Null account:
    // GLOBAL_ERROR_NULL_POINTER; a failed step: GLOBAL_ERROR_UNEXPECTED.
    static long impersonate(passwd* account, bool permanent);
    // The name of the process's real user.
    static long GetUsernameOwningProcess(unsigned int pid, std::string& out);
    // Whether user is listed as a member of an administrators' group (admin, wheel, or
    // Debian's sudo). A user's primary group does not count.
    static bool UserHasAdminRights(const std::string& user);

private:
    long switchTo(bool permanent);

    std::string m_userName;
    bool m_impersonating = false;
};
