// SCEP host notice. See NotifyAgentTlv.h.
#include "ipc/NotifyAgentTlv.h"

#include "common/CAppLog.h"
#include "ipc/TlvStatus.h"

// Builds or reads the message that carries the SCEP host URL as its one attribute. The three
// building constructors differ in how the message is addressed (plain, with a response cookie, or
// from a request's response information) and share checkBuilt for the outcome. The object exists
// even when its id is refused, so result must be checked before the URL is set or read.
NotifyAgentTlv::NotifyAgentTlv(long& result, IPC_MESSAGE_ID id)
    : CIPCTLV(result, id, IPC_MESSAGE_TYPE_AGENT_SETTINGS, nullptr)
{
    checkBuilt(result, id);
}

NotifyAgentTlv::NotifyAgentTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* cookie)
    : CIPCTLV(result, id, IPC_MESSAGE_TYPE_AGENT_SETTINGS, cookie, nullptr)
{
    checkBuilt(result, id);
}

NotifyAgentTlv::NotifyAgentTlv(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request)
    : CIPCTLV(result, id, IPC_MESSAGE_TYPE_AGENT_SETTINGS, request, nullptr)
{
    checkBuilt(result, id);
}

NotifyAgentTlv::NotifyAgentTlv(long& result, const CIpcMessage& message, IPC_MESSAGE_ID id)
    : CIPCTLV(result, message, nullptr)
{
    if (result != 0) return;
    // Both ids must be right: the one in the received message and the one the caller passes. The
    // type is compared by its low five bits only.
    if (GetMessageId() != IPC_MESSAGE_ID_NOTIFY_SCEP_HOST ||
        (GetMessageType() & 0x1F) != IPC_MESSAGE_TYPE_AGENT_SETTINGS || validateMessageId(id) != 0) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

void NotifyAgentTlv::checkBuilt(long& result, IPC_MESSAGE_ID id)
{
    // A failure of the base constructor comes first and is kept; the id check would otherwise
    // overwrite it with 0.
    if (result != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPCTLV", result);
        return;
    }
    result = validateMessageId(id);
    if (result != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "NotifyAgentTlv::validateMessageId", result);
}

long NotifyAgentTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    return id == IPC_MESSAGE_ID_NOTIFY_SCEP_HOST ? 0 : TLV_ERROR_BAD_PARAMETER;
}

long NotifyAgentTlv::SetSCEPHostUrl(const std::string& url)
{
    return addStringValue(ATTR_SCEP_HOST_URL, url);
}

long NotifyAgentTlv::GetSCEPHostUrl(std::string& url) const
{
    const long rc = getStringValue(ATTR_SCEP_HOST_URL, url, 0);
    // A 0 does not prove that a URL was present, since TLV_ERROR_NO_MORE_DATA also ends up as 0.
    return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc;
}
