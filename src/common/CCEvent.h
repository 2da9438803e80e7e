// The waitable event of the library: a self-pipe that any thread signals by writing two
// bytes and that one thread waits on, alone (WaitEvent, for hand-offs between threads) or
// with every other event of its execution context (CEventList::WaitOnEvents). An event may
// also carry a socket whose readiness to read or to write counts as a signal, or watch a
// file through a CKevent thread that signals it when the file is written or deleted.
//
// Any thread may Signal or SetEvent: the pipe write is the only shared action. Everything
// else (waiting, resetting, the descriptor, the pending flag, callbacks) belongs to the
// thread that waits on the event or its list. SetEvent on the thread that waits on the
// event's list (a transport completing its own read) marks the event in memory instead of
// writing the pipe: that thread is not in its wait, and its next wait takes the mark
// without a round trip through the kernel.
//
// Both pipe ends are non-blocking and close-on-exec. A full pipe already holds a signal, so
// a signal that finds it full counts as delivered: signallers never block. Waits use
// poll(2), so any descriptor number works, 0 included (-1 means none).
#pragma once

#include "common/ISignalable.h"
#include "common/StatusCodes.h"
#include "platform/CScopedFd.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CEventList;
class CKevent;
class IEventCB;

VPN_GENERIC_STATUS_CODES(EVENT, 0x01);
constexpr long EVENT_ERROR_NO_CALLBACK = VPN_STATUS(0x01, 10);
constexpr long EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST = VPN_STATUS(0x01, 11);
// EVENT_ERROR_WAIT_TIMEOUT (index 12) is in StatusCodes.h: waits elsewhere answer it too.
constexpr long EVENT_ERROR_WAIT_FAILED = VPN_STATUS(0x01, 13);
constexpr long EVENT_ERROR_CREATE_FAILED = VPN_STATUS(0x01, 15);
constexpr long EVENT_ERROR_SET_FAILED = VPN_STATUS(0x01, 16);
constexpr long EVENT_ERROR_RESET_FAILED = VPN_STATUS(0x01, 17);
constexpr long EVENT_ERROR_EVENT_TYPE_INVALID_FOR_LISTS = VPN_STATUS(0x01, 18);

// Creates a self-pipe, both ends non-blocking and close-on-exec: ends[0] is read, ends[1]
// written. On failure both hold none.
long createPipe(CScopedFd (&ends)[2]);

class CCEvent : public ISignalable
{
public:
    enum EVENT_TYPE : uint32_t {
        EVENT_TYPE_STANDALONE = 0,  // waited on alone, never on a list
        EVENT_TYPE_LIST = 1,        // every wait of its list includes it
        EVENT_TYPE_LIST_PENDING = 2,  // included only while an operation is pending
    };
    enum EVENT_HANDLE_TYPE : int32_t {
        EVENT_HANDLE_NONE = -1,
        EVENT_HANDLE_READ = 0,   // the descriptor ready to read counts as a signal
        EVENT_HANDLE_WRITE = 1,  // the descriptor ready to write counts as a signal
        EVENT_HANDLE_FILE = 2,   // the descriptor is a file to watch (CKevent)
    };
    using EventFunction = void (*)(void* userData, int argument);

    static constexpr unsigned int INFINITE_WAIT = 0xFFFFFFFFU;
    // What a signal writes into the event's pipe (also written by its file watch).
    static constexpr char SIGNAL_BYTES[2] = {'x', '\0'};

    CCEvent(long& rc, CEventList* list, EVENT_TYPE type, EventFunction function, void* userData,
            unsigned long argument, int descriptor, EVENT_HANDLE_TYPE handleType,
            const char* name);
    CCEvent(long& rc, CEventList* list, EVENT_TYPE type, IEventCB* callback, void* userData,
            unsigned long argument, int descriptor, EVENT_HANDLE_TYPE handleType,
            const char* name);
    // A standalone event without callbacks.
    CCEvent(long& rc, int descriptor, EVENT_HANDLE_TYPE handleType, const char* name);
    ~CCEvent() override;

    CCEvent(const CCEvent&) = delete;
    CCEvent& operator=(const CCEvent&) = delete;

    long Signal() override;
    // Signal, or the mark in memory when called on the thread that waits on the list.
    long SetEvent(bool logFailure);
    // Takes the mark SetEvent left on the waiting thread (for the list's wait).
    bool TakeLocalSignal() { return m_localSignal.exchange(false); }
    // Drains the pipe and clears the pending flag.
    long ResetEvent();
    // Waits up to ms (0xFFFFFFFF is no special value) for a signal or the descriptor, then
    // resets the event and, with invoke, runs its callback.
    long WaitEvent(unsigned int milliseconds, bool unused, bool invoke);
    // Resets the event (ResetEvent) and, with invoke, runs its callback. Without drainPipe
    // the pipe is left as it is: the list's wait found it empty, so the read would find
    // nothing, and a signal written since then fires the event again at the next wait.
    long processSignaledEvent(bool invoke, bool drainPipe = true);
    // A descriptor >= 0 with handle type read or write; the event does not own it.
    long SetDescriptor(int descriptor, EVENT_HANDLE_TYPE handleType);
    void SetOperationPending() { m_bOperationPending = true; }
    bool IsOperationPending() const { return m_bOperationPending; }
    EVENT_TYPE GetEventType() const { return m_eventType; }
    long setEventList(CEventList* list);

    // For the event list's wait.
    int GetReadDescriptor() const { return m_pipe[0].get(); }
    int GetDescriptor() const { return m_descriptor; }
    EVENT_HANDLE_TYPE GetHandleType() const { return m_handleType; }
    uint64_t GetSerial() const { return m_serial; }

private:
    // Where both handler constructors meet, the kind not used passed as null. An event
    // without a handler is a bad parameter.
    CCEvent(long& rc, CEventList* list, EVENT_TYPE type, EventFunction function, IEventCB* callback,
            void* userData, unsigned long argument, int descriptor, EVENT_HANDLE_TYPE handleType,
            const char* name);
    long basicConstructor(CEventList* list, int descriptor, EVENT_HANDLE_TYPE handleType,
                          const char* name);

    std::atomic<CEventList*> m_pEventList{nullptr};
    std::atomic<bool> m_localSignal{false};
    EVENT_TYPE m_eventType;
    IEventCB* m_pCallback = nullptr;
    EventFunction m_pFunction = nullptr;
    void* m_pUserData = nullptr;
    unsigned long m_argument = 0;
    std::atomic<bool> m_bOperationPending{false};
    CScopedFd m_pipe[2];
    int m_descriptor = -1;
    EVENT_HANDLE_TYPE m_handleType = EVENT_HANDLE_NONE;
    std::unique_ptr<CKevent> m_pKevent;
    // Unique for the life of the process: a list's wait tells events apart by it, so an
    // event destroyed and another created at the same address during a dispatch is not
    // taken for the first.
    uint64_t m_serial;
};
