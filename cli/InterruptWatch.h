// SIGINT and SIGTERM as requests to wind the run down rather than to end the process at once.
// The signal handler does the one thing a handler may safely do: it writes the signal's
// number into a pipe (non-blocking, close-on-exec). A watch thread reads the pipe and hands
// the first signal to the program's handler. The two signals are blocked in every other
// thread (start blocks them in its caller before any other thread is made), so the handler
// runs on the watch thread alone. The pipe stays open for the rest of the process, so a signal
// that comes while the watch ends never writes into a descriptor that has come to name
// something else; a signal after the watch ended stays pending and has no effect.
//
// One watch per process. start (before the program makes any other thread), handTo (and the
// end of what it returns) and the destructor run on the program's thread; the program's
// handler runs on the watch thread.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

class InterruptWatch
{
public:
    InterruptWatch() = default;
    // Ends the watch thread; the signal handlers stay installed.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Installs the handlers of SIGINT and SIGTERM and starts the watch thread. False when that
    // failed: the signals then keep their default action (the process ends at once).
    bool start();
    // While the returned object lives, the first signal is handed to handler once, on the
    // watch thread; one that came before is handed over at once. Its end withdraws the
    // handler, after a call running meanwhile has returned.
    class Handing
    {
    public:
        explicit Handing(InterruptWatch& watch) : m_watch(watch) {}
        ~Handing() { m_watch.setHandler({}); }
        Handing(const Handing&) = delete;
        Handing& operator=(const Handing&) = delete;

    private:
        InterruptWatch& m_watch;
    };
    [[nodiscard]] Handing handTo(std::function<void(int)> handler);
    // The first signal's number; 0 while none came.
    int signalNumber();

private:
    void setHandler(std::function<void(int)> handler);
    void watch();
    void deliverLocked();

    std::mutex m_lock;
    std::function<void(int)> m_handler;  // m_lock
    int m_signal = 0;                    // m_lock
    bool m_delivered = false;            // m_lock
    std::thread m_thread;
};
