// Fuzz target: the token-card pages of a gateway's forms as the page handler follows them
// across an attempt. Input: pages cut at separator lines; each page is its page id, its
// authentication type, "1" when the last answer failed, the gateway's message and the value
// of a system PIN entry, one per line. Whatever the pages, the answer entry only ever gets
// one of the handler's own labels, and without token software nothing is answered for the
// user but a system PIN page.
#include "FuzzSplit.h"

#include "gateway/ISDIMgrHost.h"
#include "gateway/SDIMgr.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

class FuzzTokenHost : public ISDIMgrHost
{
public:
    FuzzTokenHost()
    {
        LocalQPPolicyInfo policy;
        policy.RestrictPrefCaching(RESTRICT_PREF_CACHING_NONE);
        m_preferences = std::make_shared<UserPreferences>(UserPreferenceScope, policy.RestrictPrefCaching(), "");
    }
    void notice(const std::string&, MessageType, bool) override {}
    long getUserPreferences(std::shared_ptr<UserPreferences>& out) override
    {
        out = m_preferences;
        return 0;
    }
    long getRSASecurIDIntegration(std::string& value) override
    {
        value = m_integration;
        return 0;
    }

    std::shared_ptr<UserPreferences> m_preferences;
    std::string m_integration = "Automatic";
};

std::vector<std::string> tokenLines(std::string_view text, size_t count)
{
    std::vector<std::string> lines;
    while (lines.size() + 1 < count) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            break;
        }
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    lines.emplace_back(text);
    lines.resize(count);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::set<std::string> labels = {
        "Password:",      SDIMgr::sm_strSDIPinLabel,          SDIMgr::sm_strSDINewPinLabel,
        SDIMgr::sm_strSDIVerifyPinLabel, SDIMgr::sm_strSDIPasscodeLabel, SDIMgr::sm_strSDITokencodeLabel,
        SDIMgr::sm_strSDIPinPasscodeLabel, SDIMgr::sm_strSDIPasscodePinLabel,
    };
    FuzzTokenHost host;
    const auto pages = fuzzSplitInput(data, size, 16);
    host.m_integration = pages.size() % 3 == 0 ? "SoftwareToken" : pages.size() % 3 == 1 ? "HardwareToken" : "Automatic";
    SDIMgr sdi(host);
    const bool software = sdi.IsRSATokenSoftwareAvailable();
    PromptEntry user("username", "Username:", Prompt_Input, "alice", PromptEntryBase::EmptyLabelValues);
    for (const std::string_view page : pages) {
        const std::vector<std::string> fields = tokenLines(page, 5);
        PromptEntry answer("password", "Password:", Prompt_Password, "", PromptEntryBase::EmptyLabelValues);
        ConnectPromptInfo prompts("Connect");
        prompts.addPromptEntry(new PromptEntry(SDIMgr::sm_tstrSyspinPageID, "PIN:", Prompt_Input, fields[4],
                                               PromptEntryBase::EmptyLabelValues));
        std::string message = fields[3];
        (void)sdi.ProcessPromptData(fields[2] == "1", fields[0], fields[1], &user, &answer, message, prompts);
        if (labels.count(answer.getPromptLabel()) == 0) {
            __builtin_trap();
        }
        if (sdi.m_answerAutomatically && !software && fields[0] != SDIMgr::sm_tstrSyspinPageID) {
            __builtin_trap();
        }
        PromptEntry groups("group_list", "Group:", Prompt_Combo, fields[1], {{fields[1], fields[1]}});
        (void)sdi.UpdateSDIState(groups);
    }
    sdi.reset(SDIMgr::RESET_ALL);
    return 0;
}
