// Self-pipe event; see CCEvent.h.
#include "common/CCEvent.h"

#include "common/CAppLog.h"
#include "common/CEventList.h"
#include "common/CKevent.h"
#include "common/CTimeVal.h"
#include "common/IEventCB.h"
#include "common/SysUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Builds a waitable event from a non-blocking pipe and a mark in memory. A signal leaves bytes in
// the pipe or sets the mark; a wait finds either one and goes through processSignaledEvent, which
// resets the event before it runs the handler. The constructors share basicConstructor, which
// makes the pipe, then the file watch, then joins the list, since each step needs the one before.
// They report through rc, which the creator must check before using the event. Destruction runs
// the other way: list, watch, pipe.
constexpr int MAX_READ_INTERRUPTS = 100;

// The atomic increment gives events created on different threads different numbers, starting at 1.
std::atomic<uint64_t> s_nextSerial{1};

}  // namespace

long createPipe(CScopedFd (&ends)[2])
{
    int fds[2] = {-1, -1};
    // Setting the flags in the same call leaves no moment in which another thread's fork and exec
    // could inherit the pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Saved first because the resets below may close descriptors and change errno.
        int err = errno;
        ends[0].reset();
        ends[1].reset();
        CAPPLOG_RETURN_CODE('E', "::pipe2", err);
        return EVENT_ERROR_CREATE_FAILED;
    }
    ends[0].reset(fds[0]);
    ends[1].reset(fds[1]);
    return 0;
}

CCEvent::CCEvent(long& rc, CEventList* list, EVENT_TYPE type, EventFunction function,
                 void* userData, unsigned long argument, int descriptor,
                 EVENT_HANDLE_TYPE handleType, const char* name)
    : CCEvent(rc, list, type, function, nullptr, userData, argument, descriptor, handleType, name)
{
}

CCEvent::CCEvent(long& rc, CEventList* list, EVENT_TYPE type, IEventCB* callback,
                 void* userData, unsigned long argument, int descriptor,
                 EVENT_HANDLE_TYPE handleType, const char* name)
    : CCEvent(rc, list, type, nullptr, callback, userData, argument, descriptor, handleType, name)
{
}

CCEvent::CCEvent(long& rc, CEventList* list, EVENT_TYPE type, EventFunction function,
                 IEventCB* callback, void* userData, unsigned long argument, int descriptor,
                 EVENT_HANDLE_TYPE handleType, const char* name)
    : m_eventType(type), m_pCallback(callback), m_pFunction(function), m_pUserData(userData),
      m_argument(argument), m_serial(s_nextSerial.fetch_add(1))
{
    rc = basicConstructor(list, descriptor, handleType, name);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CCEvent::basicConstructor", rc);
        return;
    }
    // The handler check comes last, so an event refused here already has its pipe and only rc
    // tells the creator of the error.
    rc = function != nullptr || callback != nullptr ? 0 : EVENT_ERROR_BAD_PARAMETER;
}

// Both handlers stay null, so a wait on this event must pass invoke as false; otherwise it resets
// the event and returns EVENT_ERROR_NO_CALLBACK.
CCEvent::CCEvent(long& rc, int descriptor, EVENT_HANDLE_TYPE handleType, const char* name)
    : m_eventType(EVENT_TYPE_STANDALONE), m_serial(s_nextSerial.fetch_add(1))
{
    rc = basicConstructor(nullptr, descriptor, handleType, name);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CCEvent::basicConstructor", rc);
    }
}

long CCEvent::basicConstructor(CEventList* list, int descriptor, EVENT_HANDLE_TYPE handleType,
                               const char* /*name*/)
{
    m_pipe[0].reset();
    m_pipe[1].reset();
    m_descriptor = -1;
    m_handleType = EVENT_HANDLE_NONE;

    // A list type without a list is accepted, as the event can join one later through
    // setEventList.
    if (m_eventType > EVENT_TYPE_LIST_PENDING ||
        (m_eventType == EVENT_TYPE_STANDALONE && list != nullptr)) {
        return EVENT_ERROR_BAD_PARAMETER;
    }
    // Any handle type other than read, write or file means no extra descriptor.
    if (handleType == EVENT_HANDLE_READ || handleType == EVENT_HANDLE_WRITE ||
        handleType == EVENT_HANDLE_FILE) {
        m_descriptor = descriptor;
        m_handleType = handleType;
    }
    long rc = createPipe(m_pipe);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "createPipe", rc);
        return rc;
    }
    if (m_handleType == EVENT_HANDLE_FILE) {
        long watchRc = 0;
        // The watcher gets the bare number of the write end, so the pipe must exist before it and
        // stay open for as long as it runs.
        auto watcher = std::make_unique<CKevent>(watchRc, m_descriptor, EVENT_HANDLE_FILE, m_pipe[1].get());
        if (watchRc != 0) {
            return EVENT_ERROR_CREATE_FAILED;
        }
        m_pKevent = std::move(watcher);
        // Waits watch the pipe only; the file itself is the watcher's.
        m_descriptor = -1;
        m_pKevent->Start();
    }
    // Joining comes last, so the list receives an event whose pipe and descriptor are already set.
    if (list != nullptr) {
        rc = list->AddEvent(this);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CEventList::AddEvent", rc);
            return rc;
        }
    }
    return 0;
}

CCEvent::~CCEvent()
{
    // The member is read because the event may have joined or left a list since it was
    // constructed. Leaving comes first, while the pipe and the watch still exist.
    if (CEventList* list = m_pEventList.load()) {
        long rc = list->RemoveEvent(this);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CEventList::RemoveEvent", rc);
        }
    }
    // Stops and joins the watch thread before its pipe end closes (the pipe's owners are
    // members, destroyed after this body).
    m_pKevent.reset();
}

long CCEvent::Signal()
{
    if (!m_pipe[1]) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        // Two bytes are far below PIPE_BUF, so the pipe takes both or neither and a signal is
        // never split.
        ssize_t written = ::write(m_pipe[1].get(), SIGNAL_BYTES, sizeof(SIGNAL_BYTES));
        if (written >= 0) {
            return static_cast<long>(written);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The pipe is full of signals nobody has drained yet: already signalled.
            return static_cast<long>(sizeof(SIGNAL_BYTES));
        }
        return -1;
    }
}

long CCEvent::SetEvent(bool logFailure)
{
    // Only SetEvent takes the shortcut through memory; Signal writes the pipe on whichever thread
    // it is called. An event without a list also goes through the pipe.
    CEventList* list = m_pEventList.load();
    if (list != nullptr && list->IsWaitingThread()) {
        m_localSignal.store(true);
        list->NoteLocalSignal();
        return 0;
    }
    // A full pipe is reported as 2 bytes written, so it counts as success here.
    if (Signal() < 1) {
        if (logFailure) {
            CAPPLOG_RETURN_CODE('E', "::write", errno);
        }
        return EVENT_ERROR_SET_FAILED;
    }
    return 0;
}

// Reads until the pipe is empty, so signals that piled up count as one. Forty signals are 80
// bytes: the reads return 64, then 16, then EAGAIN, which is the normal end.
long CCEvent::ResetEvent()
{
    m_bOperationPending = false;
    m_localSignal.store(false);
    char buffer[64];
    int interrupts = 0;
    for (;;) {
        ssize_t got = ::read(m_pipe[0].get(), buffer, sizeof(buffer));
        if (got > 0) {
            continue;
        }
        if (got == 0) {
            return 0;  // no writer left: nothing more can arrive
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        // The count covers the whole drain: 99 interrupted reads are retried and the hundredth
        // ends in an error.
        if (errno == EINTR && ++interrupts < MAX_READ_INTERRUPTS) {
            continue;
        }
        CAPPLOG_RETURN_CODE('E', "::read", errno);
        return EVENT_ERROR_RESET_FAILED;
    }
}

// The reset comes before the handler, so a signal or pending flag the handler sets is kept for the
// next wait. If the reset fails, the handler is not run.
long CCEvent::processSignaledEvent(bool invoke, bool drainPipe)
{
    if (drainPipe) {
        long rc = ResetEvent();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CCEvent::ResetEvent", rc);
            return rc;
        }
    } else {
        m_bOperationPending = false;
        m_localSignal.store(false);
    }
    if (!invoke) {
        return 0;
    }
    // The callback may destroy this event: nothing of it is touched afterwards.
    if (m_pCallback != nullptr) {
        m_pCallback->OnEventSignaled(m_pUserData, m_argument);
        return 0;
    }
    if (m_pFunction != nullptr) {
        // The plain function receives the argument narrowed to int, while the callback object
        // above gets the full unsigned long.
        m_pFunction(m_pUserData, static_cast<int>(m_argument));
        return 0;
    }
    return EVENT_ERROR_NO_CALLBACK;
}

long CCEvent::WaitEvent(unsigned int milliseconds, bool /*unused*/, bool invoke)
{
    if (!m_pipe[0]) {
        return EVENT_ERROR_NOT_INITIALIZED;
    }
    // A mark left by SetEvent is served without polling, so the wait succeeds even with a timeout
    // of 0.
    if (m_localSignal.load()) {
        long rc = processSignaledEvent(invoke);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "CCEvent::processSignaledEvent", rc);
        }
        return rc;
    }
    // The second slot is passed to the poll only when a read or write descriptor is set; otherwise
    // count stays 1.
    pollfd fds[2] = {{m_pipe[0].get(), POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    if (m_descriptor >= 0 &&
        (m_handleType == EVENT_HANDLE_READ || m_handleType == EVENT_HANDLE_WRITE)) {
        fds[1] = {m_descriptor, static_cast<short>(m_handleType == EVENT_HANDLE_READ ? POLLIN
                                                                                     : POLLOUT),
                  0};
        count = 2;
    }
    CTimeVal timeout = CTimeVal::FromMilliseconds(milliseconds);
    int ready = kvn_poll(fds, count, &timeout);
    if (ready == 0) {
        return EVENT_ERROR_WAIT_TIMEOUT;
    }
    if (ready < 0) {
        CAPPLOG_RETURN_CODE('E', "kvn_poll", errno);
        return EVENT_ERROR_WAIT_FAILED;
    }
    // Any report on the descriptor (an error or hang-up too) wakes the owner, whose next
    // read or write then meets the condition itself.
    if (fds[0].revents == 0 && (count < 2 || fds[1].revents == 0)) {
        return EVENT_ERROR_WAIT_FAILED;
    }
    // The reset empties the pipe but not the descriptor: a socket with unread data ends the next
    // wait as well. Only the local rc is used afterwards, because the handler may have destroyed
    // the event.
    long rc = processSignaledEvent(invoke);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CCEvent::processSignaledEvent", rc);
    }
    return rc;
}

long CCEvent::SetDescriptor(int descriptor, EVENT_HANDLE_TYPE handleType)
{
    // File watches are set up only in the constructor, so that type is refused here. So is -1,
    // which means this call cannot remove a descriptor, and a refused call keeps the previous one.
    if (descriptor < 0 || (handleType != EVENT_HANDLE_READ && handleType != EVENT_HANDLE_WRITE)) {
        return EVENT_ERROR_BAD_PARAMETER;
    }
    m_descriptor = descriptor;
    m_handleType = handleType;
    return 0;
}

long CCEvent::setEventList(CEventList* list)
{
    // Leaving a list needs no checks and always succeeds.
    if (list == nullptr) {
        m_pEventList = nullptr;
        return 0;
    }
    // Even the list the event is already on is refused; to change lists it must first be set to
    // null.
    if (m_pEventList != nullptr) {
        return EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST;
    }
    if (m_pCallback == nullptr && m_pFunction == nullptr) {
        return EVENT_ERROR_NO_CALLBACK;
    }
    if (m_eventType != EVENT_TYPE_LIST && m_eventType != EVENT_TYPE_LIST_PENDING) {
        return EVENT_ERROR_EVENT_TYPE_INVALID_FOR_LISTS;
    }
    // From here on SetEvent and the destructor consult this list, so it must outlive the event or
    // be cleared first.
    m_pEventList = list;
    return 0;
}
