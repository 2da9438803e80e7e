// Routing triple of an IPC message (response cookie, request id, transport id). It is a
// public base of every message class, so a received request can be handed straight to the
// constructor of its response; the transport keeps one per pending request. Plain value,
// owned by one thread at a time.
#pragma once

#include <cstdint>

class IIpcResponseCB;

class CIpcResponseInfo
{
public:
    CIpcResponseInfo() = default;
    CIpcResponseInfo(IIpcResponseCB* responseCookie, uint32_t requestId, uint32_t transportId)
        : m_responseCookie(responseCookie), m_requestId(requestId), m_transportId(transportId)
    {
    }
    CIpcResponseInfo(const CIpcResponseInfo&) = default;
    CIpcResponseInfo& operator=(const CIpcResponseInfo&) = default;
    virtual ~CIpcResponseInfo() = default;

    // The cookie value (all ones) that sends a response to the requesting transport's
    // general receive callback. Every request this library sends uses it.
    static IIpcResponseCB* GeneralCallbackCookie()
    {
        return reinterpret_cast<IIpcResponseCB*>(~static_cast<uintptr_t>(0));
    }

    IIpcResponseCB* GetResponseCookie() const { return m_responseCookie; }
    uint64_t GetResponseCookieValue() const
    {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m_responseCookie));
    }
    uint32_t GetRequestId() const { return m_requestId; }
    uint32_t GetTransportId() const { return m_transportId; }

    void SetResponseCookie(IIpcResponseCB* cookie) { m_responseCookie = cookie; }
    void SetResponseCookieValue(uint64_t cookie)
    {
        m_responseCookie = reinterpret_cast<IIpcResponseCB*>(static_cast<uintptr_t>(cookie));
    }
    void SetRequestId(uint32_t requestId) { m_requestId = requestId; }
    void SetTransportId(uint32_t transportId) { m_transportId = transportId; }

protected:
    IIpcResponseCB* m_responseCookie = nullptr;
    uint32_t m_requestId = 0;
    uint32_t m_transportId = 0;
};
