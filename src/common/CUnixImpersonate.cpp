// User switching and user questions; see CUnixImpersonate.h.
#include "common/CUnixImpersonate.h"

#include "common/CAppLog.h"
#include "platform/CProcessTable.h"
#include "platform/CUserDatabase.h"
#include "platform/PlatformPrograms.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <unistd.h>

// Switches the process to a named user and back to root, and answers questions about process
// owners and admin groups. Start changes only the effective ids, which Stop or the destructor
// turns back; PermanentlyBecomeUser gives root up for good. Both look the account up and pass
// through impersonate, which needs root's effective id, so a Stop must come between a Start and
// any further switch. The ids belong to the whole process, so other threads are affected for as
// long as the switch lasts.
CUnixImpersonate::CUnixImpersonate(const char* userName) : m_userName(userName != nullptr ? userName : "") {}

CUnixImpersonate::~CUnixImpersonate()
{
    if (m_impersonating) {
        long rc = Stop();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CUnixImpersonate::Stop", rc);
        }
    }
}

long CUnixImpersonate::switchTo(bool permanent)
{
    UserAccount account;
    int error = UserDatabase::FindByName(m_userName.c_str(), account, false);
    if (error != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "getpwnam", error, "error: %s; username: %s",
                              strerror(error), m_userName.c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Only the fields impersonate reads are filled. pw_name points into account, which therefore
    // has to outlive the call.
    passwd entry{};
    entry.pw_name = account.name.data();
    entry.pw_uid = account.uid;
    entry.pw_gid = account.gid;
    long rc = impersonate(&entry, permanent);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CUnixImpersonate::impersonate", rc);
    }
    return rc;
}

long CUnixImpersonate::Start()
{
    long rc = switchTo(false);
    if (rc == 0) m_impersonating = true;
    return rc;
}

long CUnixImpersonate::PermanentlyBecomeUser()
{
    long rc = switchTo(true);
    // Clearing the flag keeps the destructor from trying to return to root.
    if (rc == 0) m_impersonating = false;  // nothing to switch back
    return rc;
}

long CUnixImpersonate::Stop()
{
    UserAccount root;
    // The ids from before Start are not saved; the target is whatever account the user database
    // holds for uid 0.
    int error = UserDatabase::FindById(0, root);
    if (error != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "getpwuid", error, "%s", strerror(error));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The user first: only with root's effective id may the group change freely.
    if (::seteuid(root.uid) != 0) {
        // Copied at once, because the logging call may overwrite errno.
        error = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "seteuid", error, "%s", strerror(error));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (::setegid(root.gid) != 0) {
        error = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "setregid", error, "%s", strerror(error));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (::initgroups(root.name.c_str(), root.gid) != 0) {
        error = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "initgroups", error, "%s", strerror(error));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Reached only when every step succeeded. After a failure the flag stays set, so the
    // destructor tries again.
    m_impersonating = false;
    return 0;
}

long CUnixImpersonate::impersonate(passwd* account, bool permanent)
{
    if (account == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "getpwnam", GLOBAL_ERROR_NULL_POINTER);
        return GLOBAL_ERROR_NULL_POINTER;
    }
    const char* failed = nullptr;
    // Groups change first and the user id last, because giving up root's id also gives up the
    // right to change groups.
    if (::initgroups(account->pw_name, account->pw_gid) != 0) {
        failed = "initgroups";
    } else if (permanent) {
        // Called as root, setgid and setuid replace the real, effective and saved ids together,
        // leaving no way back. The effective-only calls in the other branch keep root as the real
        // id, which is what lets Stop return.
        if (::setgid(account->pw_gid) != 0) {
            failed = "setgid";
        } else if (::setuid(account->pw_uid) != 0) {
            failed = "setuid";
        }
    } else if (::setegid(account->pw_gid) != 0) {
        failed = "setregid";
    } else if (::seteuid(account->pw_uid) != 0) {
        failed = "seteuid";
    }
    if (failed != nullptr) {
        int error = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, failed, error, "%s", strerror(error));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

long CUnixImpersonate::GetUsernameOwningProcess(unsigned int pid, std::string& out)
{
    kinfo_proc record{};
    uid_t uid = static_cast<uid_t>(-1);
    // Larger values would turn negative as a pid_t. For those, and for a process that cannot be
    // read, uid keeps its -1 mark and the lookup below is replaced by ESRCH.
    if (pid <= 0x7FFFFFFFU && CProcessTable().ReadOne(static_cast<pid_t>(pid), record) == 0) {
        // The real user id names whoever started the process, even when the program runs with
        // another effective id.
        uid = record.p_ruid;
    }
    UserAccount account;
    int error = uid == static_cast<uid_t>(-1) ? ESRCH : UserDatabase::FindById(uid, account);
    if (error != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "getpwuid", error, "%s", strerror(error));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (account.name.empty()) {
        return GLOBAL_ERROR_NULL_POINTER;
    }
    out = account.name;
    return 0;
}

bool CUnixImpersonate::UserHasAdminRights(const std::string& user)
{
    for (const char* group : PlatformPrograms::ADMIN_GROUPS) {
        // Declared inside the loop so names from one group do not carry over to the next.
        std::vector<std::string> members;
        // A group that cannot be read is passed over, and the search goes on; membership in one
        // group of the list is enough.
        if (UserDatabase::GroupMembers(group, members) == 0 &&
            std::find(members.begin(), members.end(), user) != members.end()) {
            return true;
        }
    }
    return false;
}
