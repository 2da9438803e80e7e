// Per-thread file identity; see CThreadFileIdentity.h.
#include "platform/CThreadFileIdentity.h"

#include <cerrno>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// setgroups of this thread alone: the C library's wrapper changes every thread's.
int setThreadGroups(const std::vector<gid_t>& groups)
{
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0 ? 0 : errno;
}

// setfsuid and setfsgid answer the previous id, never an error: the switch took effect when
// asking again (with an id that is refused, -1) answers the new one.
bool takeFsUid(uid_t uid, uid_t& previous)
{
    previous = static_cast<uid_t>(::setfsuid(uid));
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid;
}

bool takeFsGid(gid_t gid, gid_t& previous)
{
    previous = static_cast<gid_t>(::setfsgid(gid));
    return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
}

}  // namespace

CThreadFileIdentity::CThreadFileIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>* groups)
{
    if (groups != nullptr) {
        const int count = ::getgroups(0, nullptr);
        if (count < 0) {
            m_error = errno;
            return;
        }
        m_previousGroups.resize(static_cast<size_t>(count));
        if (::getgroups(count, m_previousGroups.data()) != count) {
            m_error = errno != 0 ? errno : EAGAIN;
            return;
        }
        m_error = setThreadGroups(*groups);
        if (m_error != 0) {
            return;
        }
        m_groupsSwitched = true;
    }
    // Groups and group before the user, and back the other way round, as every change of
    // identity is made.
    m_gidSwitched = true;
    if (!takeFsGid(gid, m_previousGid)) {
        m_error = EPERM;
        restore();
        return;
    }
    m_uidSwitched = true;
    if (!takeFsUid(uid, m_previousUid)) {
        m_error = EPERM;
        restore();
    }
}

CThreadFileIdentity::~CThreadFileIdentity()
{
    restore();
}

void CThreadFileIdentity::restore()
{
    if (m_uidSwitched) {
        ::setfsuid(m_previousUid);
        m_uidSwitched = false;
    }
    if (m_gidSwitched) {
        ::setfsgid(m_previousGid);
        m_gidSwitched = false;
    }
    if (m_groupsSwitched) {
        setThreadGroups(m_previousGroups);
        m_groupsSwitched = false;
    }
}
