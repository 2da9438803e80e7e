// Fuzz target: a gateway authentication form turned into a prompt set and answered. Input:
// the form's XML, a separator line, then the text every answerable entry is given. Checks
// that a visible input always carries a label of the manager's own table (the gateway
// never names a field the client does not know), and that a GET answer only ever adds an
// encoded query to the form's location: the names and values can add no parameter, path,
// fragment or line break of their own.
#include "FuzzSplit.h"

#include "common/MsgWithArg.h"
#include "connect/ConnectMgr.h"
#include "connect/IConnectMgrHost.h"
#include "gateway/XmlIfcMgr.h"
#include "ipc/AgentIfc.h"
#include "ipc/IAgentClientIfc.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class FuzzFormHost : public IConnectMgrHost
{
public:
    void notice(const std::string&, MessageType, bool, bool, bool, bool) override {}
    void notice(const MsgWithArg&, MessageType, bool, bool, bool, bool) override {}
    void setState(VPNState, VPNState, VPNSubState, bool, bool) override {}
    VPNState getCurrentState() override { return DISCONNECTED; }
    NETENV_STATE getCurrentNetEnvState() override { return NETENV_ACCESSIBLE; }
    bool isOperatingMode(OperatingMode) override { return false; }
    void setOperatingMode(OperatingMode) override {}
    bool isUsingEventModel() override { return false; }
    bool isStandaloneConnection() override { return false; }
    bool suppressConnectionErrorPopups() override { return false; }
    long setUserPrompt(ConnectPromptInfo&) override { return 0; }
    ConnectPromptInfo getConnectPromptInfo() override { return ConnectPromptInfo(""); }
    void resetConnectPromptPasswordData() override {}
    void sendSSoLogoutPrompt(ConnectPromptInfo&) override {}
    void setProxyAuthPrompts(ProxyIfc*, const std::string&) override {}
    void setBanner(const std::string&) override {}
    void setCertWarning(const std::string&, const std::list<std::string>&, bool) override {}
    void setCertBlocked(const std::string&) override {}
    bool getUserResponse() override { return false; }
    bool isUserResponseSet() override { return false; }
    bool getCertImportResponse() override { return false; }
    void clearUserSetResponseFlag() override {}
    void deliverActiveHost(const std::string&, ConnectProtocolType, bool) override {}
    std::vector<std::string> getAHSHostList() override { return {}; }
    std::string getCaptivePortalDetectedMsg() override { return {}; }
    std::shared_ptr<ProfileMgr> getProfileMgr() override { return nullptr; }
    std::shared_ptr<UserPreferences> getUserPreferences() override { return nullptr; }
};

class FuzzFormAgentClient : public IAgentClientIfc
{
public:
    void initState(VPNState, VPNState, VPNSubState) override {}
    void setState(VPNState, VPNState, VPNSubState, bool, bool) override {}
    VPNState getCurrentState() override { return DISCONNECTED; }
    std::string getStateText(VPNState, VPNSubState, NETENV_STATE, const std::string&) override { return {}; }
    void setNetworkStates(NETENV_STATE, NETCTRL_STATE, NETWORK_TYPE, bool, bool) override {}
    NETENV_STATE getCurrentNetEnvState() override { return NETENV_ACCESSIBLE; }
    NETCTRL_STATE getCurrentNetCtrlState() override { return NETCTRL_AVAILABLE; }
    NETWORK_TYPE getCurrentNetType() override { return NETWORK_UNDEFINED; }
    void notice(const std::string&, MessageType, bool, bool, bool, bool) override {}
    void notice(const MsgWithArg&, MessageType, bool, bool, bool, bool) override {}
    void ExitNotice(const std::string&, int) override {}
    void setWMHint(WMHint, WMHintReason) override {}
    void setStats(VPNStats&) override {}
    void deliverActiveHost(const std::string&, ConnectProtocolType, bool) override {}
    long setUserPrompt(ConnectPromptInfo&) override { return 0; }
    long exportStats(const VPNStats&, const std::string&) override { return 0; }
    bool handleIpcMessage(CIpcMessage*) override { return false; }
    bool isVPNServiceReady() override { return true; }
    bool connect(std::string, unsigned int) override { return false; }
    std::string getDefaultHostName() override { return {}; }
    bool isConnectRequestActive() override { return false; }
    void startAHS(unsigned int, const ProxyIfc&) override {}
    bool isAHSHasRun() override { return false; }
    bool IsAHSCachingRestricted() override { return false; }
    void activateConnectMgrTunnelInitiationCompletionEvent() override {}
    void setExternalSSOLogoutUrlFromAgent(const std::string&) override {}
    bool isOperatingMode(OperatingMode) override { return false; }
    void setOperatingMode(OperatingMode) override {}
    void unsetOperatingMode(OperatingMode) override {}
    bool isStandaloneConnection() override { return false; }
    bool suppressConnectionErrorPopups() override { return false; }
    bool isLastConnectType(ConnectPromptType) override { return false; }
    bool CanRemediateCaptivePortal() override { return false; }
    IAgentScriptingIfc* getScriptingMgr() override { return nullptr; }
};

bool isQueryByte(unsigned char c)
{
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '%' || c == '&' || c == '=';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzFormHost host;
    static FuzzFormAgentClient client;
    static AgentIfc agent(&client);
    static ConnectMgr manager(host, agent);

    const auto parts = fuzzSplitInput(data, size, 2);
    const std::string answer = parts.size() > 1 ? std::string(parts[1]) : std::string("a b&c=d");

    XmlIfcMgr form;
    if (manager.processXml(form, std::string(parts[0])) != 0) {
        return 0;
    }
    ConnectPromptInfo prompt("");
    const bool valid = manager.setPromptAttributes(form, prompt);

    for (PromptEntry* entry : prompt.getListPromptEntry()) {
        const PromptType type = entry->getPromptType();
        if ((type == Prompt_Input || type == Prompt_Password || type == Prompt_Combo) &&
            entry->getPromptLabel().empty()) {
            __builtin_trap();  // an unknown field reached the prompt
        }
        (void)entry->setValue(answer);
    }
    if (!valid) {
        return 0;
    }

    ConnectIfcData& attempt = manager.getConnectIfcData();
    attempt.setLocation("/");
    attempt.clearCredentialsMap();
    attempt.setOpcode(OPERATION_GET);
    prompt.setConnectPromptType(CREDENTIALS);
    manager.generateResponse(attempt, prompt);
    const std::string location = attempt.getLocation();
    const size_t mark = location.find('?');
    if (location.compare(0, 1, "/") != 0 || (mark != std::string::npos && mark != 1)) {
        __builtin_trap();
    }
    if (mark != std::string::npos) {
        for (size_t i = mark + 1; i < location.size(); ++i) {
            if (!isQueryByte(static_cast<unsigned char>(location[i]))) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
