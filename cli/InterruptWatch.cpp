// See InterruptWatch.h.
#include "InterruptWatch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <utility>

namespace {

// The byte that ends the watch thread; every signal number is larger.
constexpr unsigned char kStopByte = 0;

// Opened once, never closed (see the header).
int s_pipe[2] = {-1, -1};

extern "C" void onInterrupt(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal the watch has not read: nothing is lost.
    const ssize_t written = ::write(s_pipe[1], &byte, 1);
    (void)written;
    errno = saved;
}

// SIGINT and SIGTERM, the signals the watch takes.
sigset_t interruptSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

bool install(int signal)
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // The library's threads block in system calls that need not see the interruption.
    action.sa_flags = SA_RESTART;
    return ::sigaction(signal, &action, nullptr) == 0;
}

}  // namespace

InterruptWatch::~InterruptWatch()
{
    if (m_thread.joinable()) {
        const unsigned char stop = kStopByte;
        while (::write(s_pipe[1], &stop, 1) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
}

bool InterruptWatch::start()
{
    if (s_pipe[0] < 0 && ::pipe2(s_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        return false;
    }
    // Blocked here, and so in every thread started from here on (the library's): only the
    // watch thread, which unblocks them, ever runs the handler, and no other thread's system
    // call is interrupted by one.
    const sigset_t signals = interruptSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    m_thread = std::thread(&InterruptWatch::watch, this);
    return install(SIGINT) && install(SIGTERM);
}

InterruptWatch::Handing InterruptWatch::handTo(std::function<void(int)> handler)
{
    setHandler(std::move(handler));
    return Handing(*this);
}

void InterruptWatch::setHandler(std::function<void(int)> handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_handler = std::move(handler);
    deliverLocked();
}

int InterruptWatch::signalNumber()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_signal;
}

void InterruptWatch::deliverLocked()
{
    if (m_signal != 0 && !m_delivered && m_handler) {
        m_delivered = true;
        m_handler(m_signal);
    }
}

void InterruptWatch::watch()
{
    const sigset_t signals = interruptSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    for (;;) {
        pollfd readable{s_pipe[0], POLLIN, 0};
        if (::poll(&readable, 1, -1) < 0 && errno != EINTR) {
            return;
        }
        unsigned char byte = kStopByte;
        const ssize_t n = ::read(s_pipe[0], &byte, 1);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0 || byte == kStopByte) {
            return;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_signal == 0) {
            m_signal = byte;
        }
        deliverLocked();
    }
}
