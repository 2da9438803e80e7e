// Queued notice, state or window-manager hint; see EventInst.h.
#include "api/EventInst.h"

#include "model/ApiUtil.h"
#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"

EventInst::EventInst(const std::string& text, MessageType type, bool sensitive)
    : m_messageType(type), m_sensitive(sensitive)
{
    try {
        MsgCatalog::getMessage(text.c_str(), m_text);
    } catch (...) {
        // Out of memory part-way: leave no partial copy of the text behind.
        ApiUtil::WipeString(m_text);
    }
}

EventInst::EventInst(MsgWithArg& message, MessageType type, bool sensitive)
    : m_messageType(type), m_sensitive(sensitive)
{
    try {
        MsgCatalog::getMessage(message, m_text, true);
    } catch (...) {
        ApiUtil::WipeString(m_text);
    }
}

EventInst::EventInst(VPNState state, VPNSubState subState, const std::string& text)
    : m_state(state), m_subState(subState)
{
    try {
        // Up to the first NUL, as the state text is handed on as a C string.
        m_text.assign(text.c_str());
    } catch (...) {
        ApiUtil::WipeString(m_text);
    }
}

EventInst::EventInst(WMHint hint, WMHintReason reason) : m_hint(hint), m_hintReason(reason) {}

EventInst::~EventInst()
{
    ApiUtil::WipeString(m_text);
}
