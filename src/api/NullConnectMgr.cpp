// The stand-in connection manager; see NullConnectMgr.h.
#include "api/NullConnectMgr.h"

#include "common/CAppLog.h"
#include "common/StatusCodes.h"

namespace {
long notAvailable(const char* function)
{
    // __FILE__ and __LINE__ point at this helper whoever calls it, so the function argument is
    // what tells the refused requests apart in the log.
    CAppLog::LogDebugMessage(function, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                             "The connection manager is not available in this build.");
    return GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE;
}
}  // namespace

long NullConnectMgr::WaitForConnectThreadToStart()
{
    return 0;
}

bool NullConnectMgr::connectRequest(const std::string&, bool, bool)
{
    // The status code is dropped because this method reports a bool; false tells the caller that
    // the request was not taken.
    notAvailable(__func__);
    return false;
}

bool NullConnectMgr::userResponse(bool)
{
    notAvailable(__func__);
    return true;
}

long NullConnectMgr::cancelUserAuth(bool)
{
    return notAvailable(__func__);
}

long NullConnectMgr::Disconnect()
{
    // Nothing of the manager's own is running, so there is nothing to end.
    return 0;
}

long NullConnectMgr::setNewTunnelGroup(const std::string&)
{
    return notAvailable(__func__);
}

long NullConnectMgr::AttemptBackupServers(bool)
{
    return notAvailable(__func__);
}

long NullConnectMgr::SetInboundIpcMessage(CIpcMessage*, bool)
{
    // The message is neither read, queued nor deleted here, so the refusal leaves the caller's
    // pointer as it was.
    return notAvailable(__func__);
}

long NullConnectMgr::activateTunnelInitiationCompletionEvent()
{
    return notAvailable(__func__);
}
