// A prompt set: the ordered entries, message and flags with which the library asks the user
// for input (gateway forms, certificate passwords, single sign-on, proxy credentials, status
// panels). ConnectPromptInfoBase holds all data and the operations of the library's
// producers; ConnectPromptInfo is the application-facing face.
//
// A set owns its entries; copies are deep, so the application always works on its own copy.
// The message and the values that may hold secrets are overwritten with zeros before their
// storage is replaced or released. No locks: a set is used by one thread at a time.
#pragma once

#include "vpnapi/ApiTypes.h"
#include "vpnapi/Export.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

class PromptEntry;

class VPNAPI_EXPORT ConnectPromptInfoBase
{
public:
    explicit ConnectPromptInfoBase(std::string submitButtonName);
    ConnectPromptInfoBase(const ConnectPromptInfoBase& other);
    ConnectPromptInfoBase& operator=(const ConnectPromptInfoBase& other);
    virtual ~ConnectPromptInfoBase();

    void reset();

    void setMessage(const std::string& message);
    // The authentication-error message when one applies, the client-certificate message
    // when the chosen tunnel group needs no credentials, else the message.
    const std::string& getMessage() const;

    void setAuthenticationError(int error) { m_authenticationError = error; }
    int getAuthenticationError() const { return m_authenticationError; }
    bool hasAuthenticationError() const { return m_authenticationError != 0; }
    void setAuthenticationErrorMessage(const std::string& message) { m_authenticationErrorMessage = message; }
    std::string getAuthenticationErrorMessage() const { return m_authenticationErrorMessage; }

    // The set takes ownership; a null entry is refused (false).
    bool addPromptEntry(PromptEntry* entry);
    bool insertPromptEntry(PromptEntry* entry);
    void removeMatchingPromptEntry(PromptType type);
    void clearPasswordData();

    const std::list<PromptEntry*>& getListPromptEntry() const { return m_entries; }
    // Appends every entry's name in order, without clearing the list first.
    void getListPromptNames(std::list<std::string>& names) const;
    // The last entry with that name, or null: one look-up in an index of the entries'
    // names (a form of many fields costs one look-up per field), rebuilt whenever it finds
    // an entry whose name changed after it was added (an entry assigned over in place).
    PromptEntry* getPromptEntry(const std::string& name) const;
    PromptEntry* getFirstPromptEntryOfType(PromptType type) const;
    unsigned int countPromptEntry() const { return static_cast<unsigned int>(m_entries.size()); }

    void setConnectPromptType(ConnectPromptType type) { m_type = type; }
    ConnectPromptType getConnectPromptType() const { return m_type; }
    void setCanceled(bool canceled) { m_canceled = canceled; }
    bool isCanceled() const { return m_canceled; }
    void setResponseError(UserResponseError error) { m_responseError = error; }
    UserResponseError getResponseError() const { return m_responseError; }
    void setSubmitButtonName(const std::string& name) { m_submitButtonName = name; }
    const std::string& getSubmitButtonName() const { return m_submitButtonName; }
    void setHasEnrollmentCA(bool offered) { m_hasEnrollmentCA = offered; }
    bool hasEnrollmentCA() const { return m_hasEnrollmentCA; }
    void setUseEnrollmentCA(bool use) { m_useEnrollmentCA = use; }
    bool useEnrollmentCA() const { return m_useEnrollmentCA; }
    void setAgentRequest(bool agentRequest) { m_agentRequest = agentRequest; }
    bool isAgentRequest() const { return m_agentRequest; }
    void setAutoSubmit(bool autoSubmit) { m_autoSubmit = autoSubmit; }
    bool isAutoSubmit() const { return m_autoSubmit; }

    // Applies a tunnel-group choice to the whole set; false when it cannot.
    bool setTunnelGroup(const std::string& group);

    bool valid() const;
    // True when no entry is enabled, visible and something the user fills in.
    bool isEmpty() const;
    // Diagnostic text; password, hidden and single-sign-on values show as "****".
    std::string toString() const;

    // 1 at construction; the API core sets 2 when it hands the set out while a connect
    // request is active. Carried by copies.
    uint32_t m_deliveryMarker = 1;

private:
    void indexEntries() const;

    std::string m_message;
    std::string m_clientCertMessage;
    std::string m_authenticationErrorMessage;
    std::string m_initialSubmitButtonName;
    std::string m_submitButtonName;
    // Owned entries, held by raw pointer because getListPromptEntry hands this very list
    // to the application; reset() and removeMatchingPromptEntry delete them.
    std::list<PromptEntry*> m_entries;
    // The last entry of each name in m_entries.
    mutable std::unordered_map<std::string, PromptEntry*> m_entriesByName;
    ConnectPromptType m_type = NO_PROMPT;
    bool m_canceled = false;
    UserResponseError m_responseError = UserResponseError_None;
    int m_authenticationError = 0;
    bool m_hasEnrollmentCA = false;
    bool m_useEnrollmentCA = false;
    bool m_agentRequest = false;
    bool m_autoSubmit = false;
};
