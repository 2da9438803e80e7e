// File-watch thread of a CCEvent; see CKevent.h.
#include "common/CKevent.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written (IN_MODIFY), unlinked while we hold it open (IN_ATTRIB with no links left),
// or gone (IN_DELETE_SELF).
constexpr uint32_t WATCH_MASK = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF;

}  // namespace

// Leaves the outcome in rc. Every failed step returns early, so later descriptors stay empty,
// which the destructor allows for. The wake pipe comes last, so on success rc is the 0 from
// createPipe.
CKevent::CKevent(long& rc, int watchedDescriptor, int handleType, int signalDescriptor)
    : CThread(0), m_watchedDescriptor(watchedDescriptor), m_signalDescriptor(signalDescriptor)
{
    if (handleType != CCEvent::EVENT_HANDLE_FILE) {
        CAPPLOG_DEBUG('E', "Unsupported event type: '%d'", handleType);
        rc = EVENT_ERROR_BAD_PARAMETER;
        return;
    }
    m_inotifyDescriptor.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!m_inotifyDescriptor) {
        CAPPLOG_RETURN_CODE('E', "::inotify_init1", errno);
        rc = EVENT_ERROR_CREATE_FAILED;
        return;
    }
    // The descriptor's own link names the open inode, even after a rename or unlink.
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", watchedDescriptor);
    // A negative descriptor is tested first, so no watch is tried on it, and is logged as EBADF
    // because errno was not set for it. Descriptor 7 gives the path /proc/self/fd/7.
    if (watchedDescriptor < 0 || ::inotify_add_watch(m_inotifyDescriptor.get(), path, WATCH_MASK) < 0) {
        CAPPLOG_RETURN_CODE_F('E', "::inotify_add_watch", watchedDescriptor < 0 ? EBADF : errno,
                              "FD: '%d'", watchedDescriptor);
        rc = EVENT_ERROR_CREATE_FAILED;
        return;
    }
    rc = createPipe(m_wakePipe);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "createPipe", rc);
    }
}

CKevent::~CKevent()
{
    // The flag must be set before the byte is written: the byte ends the poll in Run, which then
    // tests the flag. In the opposite order the thread could drain the byte, see no flag and wait
    // again.
    m_bTerminate = true;
    if (m_wakePipe[1]) {
        ssize_t written = ::write(m_wakePipe[1].get(), CCEvent::SIGNAL_BYTES, sizeof(CCEvent::SIGNAL_BYTES));
        // A full pipe (EAGAIN) is no error, since the bytes already in it wake poll just as well.
        if (written <= 0 && !(written < 0 && errno == EAGAIN)) {
            CAPPLOG_RETURN_CODE('E', "::write(m_hWakeThreadPipe)", errno);
        }
    }
    // The join has to happen here and not in a base destructor, since Run uses this class's
    // members.
    if (IsStarted()) {
        unsigned int exitCode = 0;
        long rc = WaitForCompletion(exitCode, INFINITE_WAIT);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CKevent::WaitForCompletion", rc);
        }
    }
    // The descriptors close with their members, after the thread is gone.
}

void CKevent::signalOwner()
{
    ssize_t written;
    do {
        written = ::write(m_signalDescriptor, CCEvent::SIGNAL_BYTES, sizeof(CCEvent::SIGNAL_BYTES));
    } while (written < 0 && errno == EINTR);
    // A full pipe means the event is signalled already.
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        CAPPLOG_RETURN_CODE_F('E', "::write", errno, "Unable to signal CKevent change event, FD: '%d'",
                              m_watchedDescriptor);
    }
}

// The inotify descriptor is non-blocking, so reading until it fails empties the queue. Many writes
// thus become one true and one signal to the owner.
bool CKevent::fileChanged()
{
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    for (;;) {
        ssize_t got = ::read(m_inotifyDescriptor.get(), buffer, sizeof(buffer));
        if (got <= 0) {
            break;  // EAGAIN: drained
        }
        // A record is a header plus len bytes of name. A watch on a plain file gives len 0, so
        // records of 16 bytes, up to 256 in one read.
        for (ssize_t offset = 0; offset < got;) {
            const auto* record = reinterpret_cast<const inotify_event*>(buffer + offset);
            if ((record->mask & (IN_MODIFY | IN_DELETE_SELF)) != 0) {
                changed = true;
            } else if ((record->mask & IN_ATTRIB) != 0) {
                struct stat info {};
                // A change of mode, owner or times raises IN_ATTRIB too, so the link count
                // decides: 0 means that the last name is gone while the open descriptor keeps the
                // inode.
                if (::fstat(m_watchedDescriptor, &info) == 0 && info.st_nlink == 0) {
                    changed = true;
                }
            }
            offset += static_cast<ssize_t>(sizeof(inotify_event) + record->len);
        }
    }
    return changed;
}

long CKevent::Run()
{
    while (!m_bTerminate) {
        pollfd fds[2] = {{m_inotifyDescriptor.get(), POLLIN, 0}, {m_wakePipe[0].get(), POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        // Tested before the result of poll, so a stop request ends the thread quietly whatever
        // poll answered.
        if (m_bTerminate) {
            break;
        }
        if (ready < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                if (++m_interruptCount % 10 == 0) {
                    CAPPLOG_RETURN_CODE_F('E', "::poll", errno, "EINTR-EAGAIN count '%lld'",
                                          m_interruptCount);
                }
                continue;
            }
            CAPPLOG_RETURN_CODE_F('E', "::poll", errno, "CKevent thread terminating, FD: '%d'",
                                  m_watchedDescriptor);
            break;
        }
        if (((fds[0].revents | fds[1].revents) & (POLLERR | POLLNVAL)) != 0) {
            CAPPLOG_DEBUG('E', "CKevent thread terminating, FD: '%d'", m_watchedDescriptor);
            break;
        }
        // The destructor sets the flag first, so a byte seen with the flag still clear is not its
        // stop request. It is drained because poll would otherwise report it again at once and the
        // loop would spin.
        if ((fds[1].revents & POLLIN) != 0) {
            char drain[10];
            if (::read(m_wakePipe[0].get(), drain, sizeof(drain)) < 0) {
                CAPPLOG_RETURN_CODE_F('W', "::read", errno,
                                      "Forced clearing of CKevent wake thread pipe, FD: '%d'",
                                      m_watchedDescriptor);
            } else {
                CAPPLOG_DEBUG('W', "Forced clearing of CKevent wake thread pipe, FD: '%d'",
                              m_watchedDescriptor);
            }
        }
        if ((fds[0].revents & POLLIN) != 0 && fileChanged()) {
            signalOwner();
        }
    }
    return 0;
}
