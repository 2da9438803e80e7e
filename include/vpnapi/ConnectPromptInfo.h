// The application-facing prompt set that UserPromptCB hands out: the application reads the
// entries, writes its answers into their values and submits the set. The application's
// copy is its own; all data and behaviour live in ConnectPromptInfoBase.
#pragma once

#include "vpnapi/ConnectPromptInfoBase.h"
#include "vpnapi/Export.h"
#include "vpnapi/PromptEntry.h"

// Inline methods forward to the base method of the same name and add no state of their own. The
// qualified base name in each body is needed: the names declared here hide the base's, so an
// unqualified call would recurse without end. Inheritance is public, so the base's producer
// operations stay callable through this type too.
class VPNAPI_EXPORT ConnectPromptInfo : public ConnectPromptInfoBase
{
public:
    explicit ConnectPromptInfo(std::string submitButtonName);
    // Runs the base's deep copy, so entry pointers taken from the source still refer to the
    // source's entries, not to the copy's.
    ConnectPromptInfo(const ConnectPromptInfo& other) = default;
    ConnectPromptInfo& operator=(const ConnectPromptInfo& other) = default;
    ~ConnectPromptInfo() override = default;

    ConnectPromptType getConnectPromptType() const { return ConnectPromptInfoBase::getConnectPromptType(); }
    bool isCanceled() const { return ConnectPromptInfoBase::isCanceled(); }
    void setCanceled(bool canceled) { ConnectPromptInfoBase::setCanceled(canceled); }
    UserResponseError getResponseError() const { return ConnectPromptInfoBase::getResponseError(); }
    void setResponseError(UserResponseError error) { ConnectPromptInfoBase::setResponseError(error); }
    unsigned int countPromptEntry() const { return ConnectPromptInfoBase::countPromptEntry(); }
    const std::string& getMessage() const { return ConnectPromptInfoBase::getMessage(); }
    bool hasAuthenticationError() const { return ConnectPromptInfoBase::hasAuthenticationError(); }
    int getAuthenticationError() const { return ConnectPromptInfoBase::getAuthenticationError(); }
    void getListPromptNames(std::list<std::string>& names) const { ConnectPromptInfoBase::getListPromptNames(names); }
    // Const covers only the set: answers are written through the returned pointer, which the set
    // still owns.
    PromptEntry* getPromptEntry(const std::string& name) const { return ConnectPromptInfoBase::getPromptEntry(name); }
    const std::list<PromptEntry*>& getListPromptEntry() const { return ConnectPromptInfoBase::getListPromptEntry(); }
    bool hasEnrollmentCA() const { return ConnectPromptInfoBase::hasEnrollmentCA(); }
    void setUseEnrollmentCA(bool use) { ConnectPromptInfoBase::setUseEnrollmentCA(use); }
    bool setTunnelGroup(const std::string& group) { return ConnectPromptInfoBase::setTunnelGroup(group); }
    const std::string& getSubmitButtonName() const { return ConnectPromptInfoBase::getSubmitButtonName(); }
    // Differs from a count of zero: a set whose single entry is invisible counts 1 yet is empty.
    bool isEmpty() const { return ConnectPromptInfoBase::isEmpty(); }
};
