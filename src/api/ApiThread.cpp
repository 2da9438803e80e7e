// Threads of the API library and the registry of their ids; see ApiThread.h.
#include "api/ApiThread.h"

#include "common/CAppLog.h"
#include "common/CManualLock.h"
#include "common/StatusCodes.h"

// Never destroyed: API threads may still unregister while the process exits.
std::set<pthread_t>& ApiThread::sm_ThreadIdSet = *new std::set<pthread_t>;
CManualLock& ApiThread::sm_ThreadIdSetLock = *new CManualLock(500);

ApiThread::ApiThread(ApiRunnable* runnable) : m_pRunnable(runnable), m_control(std::make_shared<Control>())
{
    m_control->runnable = runnable;
}

ApiThread::~ApiThread()
{
    if (m_started && !m_joined) {
        if (pthread_equal(pthread_self(), m_thread)) {
            // The thread deletes its own object: nobody is left to join it.
            unregister(*m_control);
            pthread_detach(m_thread);
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Thread deleted before it was joined; joining it now.");
            pthread_join(m_thread, nullptr);
            m_joined = true;
        }
    }
    unregister(*m_control);
}

bool ApiThread::StartThread()
{
    if (m_started) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Thread already started.");
        return false;
    }
    if (m_pRunnable == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiRunnable", GLOBAL_ERROR_NULL_POINTER);
        return false;
    }

    auto arg = std::make_unique<std::shared_ptr<Control>>(m_control);
    pthread_t handle{};
    int err = ::pthread_create(&handle, nullptr, &ApiThread::threadProcedure, arg.get());
    if (err != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "::pthread_create", err);
        return false;
    }
    (void)arg.release();  // threadProcedure owns it now
    m_thread = handle;
    m_started = true;
    return true;
}

void ApiThread::JoinThread()
{
    if (!m_started || m_joined || pthread_equal(pthread_self(), m_thread)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Join called on invalid thread id or thread handle.");
        return;
    }
    ::pthread_join(m_thread, nullptr);
    m_joined = true;
    unregister(*m_control);
}

bool ApiThread::IsApiThread()
{
    CManualLockGuard guard(sm_ThreadIdSetLock);
    return sm_ThreadIdSet.count(pthread_self()) != 0;
}

bool ApiThread::isRunning() const
{
    return m_control->running.load();
}

void ApiThread::unregister(Control& control)
{
    CManualLockGuard guard(sm_ThreadIdSetLock);
    if (control.registered) {
        sm_ThreadIdSet.erase(control.handle);
        control.registered = false;
    }
}

void* ApiThread::threadProcedure(void* arg)
{
    std::shared_ptr<Control> control;
    {
        std::unique_ptr<std::shared_ptr<Control>> handed(static_cast<std::shared_ptr<Control>*>(arg));
        control = std::move(*handed);
    }

    {
        // Registered before run() starts, so run() can already rely on IsApiThread.
        CManualLockGuard guard(sm_ThreadIdSetLock);
        control->handle = pthread_self();
        sm_ThreadIdSet.insert(control->handle);
        control->registered = true;
    }
    control->running.store(true);
    control->runnable->run();  // may delete the runnable and even this thread's ApiThread
    control->running.store(false);
    unregister(*control);
    return nullptr;
}
