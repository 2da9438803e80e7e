// The calling thread acts on files as another user for a while: its file-system user and
// group ids, and when given its supplementary groups, are switched at construction and put
// back at destruction. Linux keeps these ids per thread, so the process's other threads
// keep their identity meanwhile (unlike seteuid, which the C library applies to every
// thread). A thread whose file-system user is not root also loses root's powers over files:
// it opens, reads and creates files exactly as that user would, and what it creates is that
// user's. Switching needs root's rights (or the ids already in force).
//
// For a process that runs as root on a user's behalf (a set-user-id program, a service)
// and must touch that user's files without being led by the user's links into files the
// user could not reach. One thread: the object belongs to the thread that made it, and the
// work between construction and destruction must stay on that thread.
#pragma once

#include <sys/types.h>
#include <vector>

class CThreadFileIdentity
{
public:
    // groups null: the thread keeps its supplementary groups.
    CThreadFileIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>* groups = nullptr);
    ~CThreadFileIdentity();
    CThreadFileIdentity(const CThreadFileIdentity&) = delete;
    CThreadFileIdentity& operator=(const CThreadFileIdentity&) = delete;

    // 0 when the thread now acts as the user; otherwise the errno value of the step that
    // failed (EPERM when the ids could not be taken), and the thread is as it was.
    int Error() const { return m_error; }

private:
    void restore();

    int m_error = 0;
    bool m_groupsSwitched = false;
    bool m_gidSwitched = false;
    bool m_uidSwitched = false;
    uid_t m_previousUid = 0;
    gid_t m_previousGid = 0;
    std::vector<gid_t> m_previousGroups;
};
