// One queued notice, tunnel state or window-manager hint of the callback queue (EventMgr).
// A notice's text is translated when the instance is built; a state keeps its text as
// given. The text may hold user data, so it is overwritten with zeros when the instance
// is destroyed. An instance is built by a producer thread and then owned by the queue;
// it is used by one thread at a time.
#pragma once

#include "vpnapi/ApiTypes.h"

#include <string>

class MsgWithArg;

class EventInst
{
public:
    // Notice: the text is translated through the message catalogue.
    EventInst(const std::string& text, MessageType type, bool sensitive);
    // Notice from a message with arguments: translated and formatted.
    EventInst(MsgWithArg& message, MessageType type, bool sensitive);
    // Tunnel state: the text is kept as it is (already translated by the producer).
    EventInst(VPNState state, VPNSubState subState, const std::string& text);
    // Window-manager hint.
    EventInst(WMHint hint, WMHintReason reason);
    virtual ~EventInst();

    EventInst(const EventInst&) = delete;
    EventInst& operator=(const EventInst&) = delete;

    const std::string& getText() const { return m_text; }
    MessageType getMessageType() const { return m_messageType; }
    VPNState getState() const { return m_state; }
    VPNSubState getSubState() const { return m_subState; }
    WMHint getWMHint() const { return m_hint; }
    WMHintReason getWMHintReason() const { return m_hintReason; }
    bool isSensitive() const { return m_sensitive; }

private:
    std::string m_text;
    MessageType m_messageType = MSG_STATUS;
    VPNState m_state = STATE_UNKNOWN;
    VPNSubState m_subState = VPNSS_NORMAL;
    WMHint m_hint = MINIMIZE;
    WMHintReason m_hintReason = WMHR_CONNECT_MGR;
    bool m_sensitive = false;
};
