// Message-type negotiation message. See CMessageTypeBitmapTlv.h.
#include "ipc/CMessageTypeBitmapTlv.h"

#include "common/CAppLog.h"

// Builds and reads the negotiation message in which both sides state their terms. A sender
// constructs it with the bitmap, then adds the attributes its role needs; a receiver constructs it
// from a received message, checks result, and asks for attributes one by one. Numbers and strings
// go through the base's typed helpers, while the notification flag is a plain unsigned short
// attribute. Each setter and getter returns its own status, so one failed attribute does not show
// in the next call.
CMessageTypeBitmapTlv::CMessageTypeBitmapTlv(long& result, const unsigned int& bitmap)
    : CIPCTLV(result, IPC_MESSAGE_ID_MESSAGE_TYPE_BITMAP, IPC_MESSAGE_TYPE_LINK_CONTROL, nullptr)
{
    // Nothing is appended to a message the base failed to build, and its error stays in result.
    if (result != 0) return;
    result = addNumericValue<unsigned int>(ATTR_BITMAP, bitmap);
    if (result != 0) CAPPLOG_RETURN_CODE('E', "CIPCTLV::AddAttribute", result);
}

CMessageTypeBitmapTlv::CMessageTypeBitmapTlv(long& result, const CIpcMessage& message)
    : CIPCTLV(result, message, nullptr)
{
    // The id and type are compared only once the base has accepted the message.
    if (result != 0) return;
    if (GetMessageId() != IPC_MESSAGE_ID_MESSAGE_TYPE_BITMAP ||
        GetMessageType() != IPC_MESSAGE_TYPE_LINK_CONTROL)
        result = TLV_ERROR_BAD_PARAMETER;
}

long CMessageTypeBitmapTlv::GetMessageTypeBitmap(unsigned int& bitmap) const
{
    return getNumericValue(ATTR_BITMAP, bitmap);
}

long CMessageTypeBitmapTlv::SetApplicationName(const std::string& name)
{
    return addStringValue(ATTR_APPLICATION_NAME, name);
}

long CMessageTypeBitmapTlv::SetApplicationName(const char* name)
{
    // Constructing a std::string from a null pointer is undefined behaviour, so null has to be
    // refused before the conversion.
    if (!name) return TLV_ERROR_BAD_PARAMETER;
    return SetApplicationName(std::string(name));
}

long CMessageTypeBitmapTlv::GetApplicationName(std::string& name) const
{
    return getStringValue(ATTR_APPLICATION_NAME, name, 0);
}

long CMessageTypeBitmapTlv::SetNotificationFlag(bool notification)
{
    // Written as exactly 0 or 1, though GetNotificationFlag takes any nonzero number as true.
    return AddAttribute(ATTR_NOTIFICATION_FLAG, static_cast<unsigned short>(notification ? 1 : 0));
}

long CMessageTypeBitmapTlv::GetNotificationFlag(bool& notification) const
{
    unsigned short value = 0;
    long rc = GetInfoByType(ATTR_NOTIFICATION_FLAG, value, 0);
    // On failure the caller's variable keeps its old value, so it should be initialised before the
    // call.
    if (rc == 0) notification = value != 0;
    return rc;
}

long CMessageTypeBitmapTlv::SetPID(int pid)
{
    return addNumericValue<int>(ATTR_PID, pid);
}

long CMessageTypeBitmapTlv::GetPID(int& pid) const
{
    return getNumericValue(ATTR_PID, pid);
}

long CMessageTypeBitmapTlv::SetAppOperatingMode(unsigned int mode)
{
    return addNumericValue<unsigned int>(ATTR_APP_OPERATING_MODE, mode);
}

long CMessageTypeBitmapTlv::GetAppOperatingMode(unsigned int& mode) const
{
    return getNumericValue(ATTR_APP_OPERATING_MODE, mode);
}

long CMessageTypeBitmapTlv::SetActiveClientPolicy(unsigned int policy)
{
    return addNumericValue<unsigned int>(ATTR_ACTIVE_CLIENT_POLICY, policy);
}

long CMessageTypeBitmapTlv::GetActiveClientPolicy(unsigned int& policy) const
{
    return getNumericValue(ATTR_ACTIVE_CLIENT_POLICY, policy);
}

long CMessageTypeBitmapTlv::SetNumSameAppRegistration(unsigned int count)
{
    return addNumericValue<unsigned int>(ATTR_NUM_SAME_APP_REGISTRATION, count);
}

long CMessageTypeBitmapTlv::GetNumSameAppRegistration(unsigned int& count) const
{
    return getNumericValue(ATTR_NUM_SAME_APP_REGISTRATION, count);
}

long CMessageTypeBitmapTlv::SetToken(const std::string& token)
{
    return addStringValue(ATTR_TOKEN, token);
}

long CMessageTypeBitmapTlv::SetToken(const char* token)
{
    // As in SetApplicationName, null must not reach the std::string constructor.
    if (!token) return TLV_ERROR_BAD_PARAMETER;
    return SetToken(std::string(token));
}

long CMessageTypeBitmapTlv::GetToken(std::string& token) const
{
    return getStringValue(ATTR_TOKEN, token, 0);
}
