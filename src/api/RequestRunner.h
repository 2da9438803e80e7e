// The API core's request thread: runs, one after another in the order given, the requests
// that an application made on one of the library's own threads (inside a callback of the
// default delivery model) and that may wait there, for the agent link's answer, for the
// tunnel or for the user. Run on the thread that made them, they could wait for that very
// thread; here the call returns at once and the request is carried out as the
// application's own thread would carry it out.
//
// Threads. post on any thread; run on the request thread (an ApiThread the core starts on
// the first request and joins when it detaches). The queue and the stop mark are guarded by
// one standard mutex, never held while a request runs. After stop, requests still queued
// are dropped (logged) and new ones refused: the core is going away and answers nobody.
#pragma once

#include "api/ApiRunnable.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class RequestRunner final : public ApiRunnable
{
public:
    using Request = std::function<void()>;

    // Queues a request named for the log; false (logged, dropped) once stopped.
    bool post(const char* name, Request request);
    // Ends run() after the request under way; the queued ones are dropped.
    void stop();
    // The request thread's loop.
    void run() override;
    // Whether the caller is the request thread.
    bool isRequestThread() const;

private:
    struct Queued
    {
        std::string name;
        Request request;
    };

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Queued> m_queue;  // m_lock
    bool m_stopped = false;      // m_lock
    std::atomic<std::thread::id> m_thread{};
};
