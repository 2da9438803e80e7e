// Message-type negotiation (id 0, type 5): a client tells the depot which message types it
// wants; the depot answers, and notifies clients of other applications' negotiation.
// Built and read by the IPC transport on the IPC thread.
#pragma once

#include <string>

#include "ipc/CIPCTLV.h"

class CMessageTypeBitmapTlv : public CIPCTLV
{
public:
    enum Attribute : unsigned short {
        ATTR_BITMAP = 1,
        ATTR_APPLICATION_NAME = 2,
        ATTR_NOTIFICATION_FLAG = 3,
        ATTR_PID = 4,
        ATTR_APP_OPERATING_MODE = 5,
        ATTR_ACTIVE_CLIENT_POLICY = 6,
        ATTR_NUM_SAME_APP_REGISTRATION = 7,
        ATTR_TOKEN = 8,
    };

    // No response expected; the bitmap is appended at once.
    CMessageTypeBitmapTlv(long& result, const unsigned int& bitmap);
    // Reading: id 0 and masked type 5, else TLV_ERROR_BAD_PARAMETER.
    CMessageTypeBitmapTlv(long& result, const CIpcMessage& message);
    ~CMessageTypeBitmapTlv() override = default;

    long GetMessageTypeBitmap(unsigned int& bitmap) const;
    long SetApplicationName(const std::string& name);
    long SetApplicationName(const char* name);
    long GetApplicationName(std::string& name) const;
    long SetNotificationFlag(bool notification);
    long GetNotificationFlag(bool& notification) const;
    long SetPID(int pid);
    long GetPID(int& pid) const;
    long SetAppOperatingMode(unsigned int mode);
    long GetAppOperatingMode(unsigned int& mode) const;
    long SetActiveClientPolicy(unsigned int policy);
    long GetActiveClientPolicy(unsigned int& policy) const;
    long SetNumSameAppRegistration(unsigned int count);
    long GetNumSameAppRegistration(unsigned int& count) const;
    long SetToken(const std::string& token);
    long SetToken(const char* token);
    long GetToken(std::string& token) const;
};
