// What a gateway authentication error means for the user, the notice helper for catalogue
// messages, the machine-wide preference file, and the manager's remembered-answer
// operations (RememberedAnswers keeps the answers). Connect thread.
#include "connect/ConnectMgr.h"

#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "common/MsgWithArg.h"
#include "connect/ClientCertChoice.h"
#include "connect/IConnectMgrHost.h"
#include "connect/RememberedAnswers.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/PromptEntry.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

namespace {

// Left in the prompt once the notice has carried the gateway's own text, so the prompt itself
// shows no error.
const char kAuthErrorReadyToConnect[] = "Ready to connect";
const char kAuthErrorEmptyMessage[] = "Unexpected empty last error message with error id %s";

// {"notice": notice, "url": url}, pretty-printed; empty when it cannot be written.
std::string urlErrorNoticeJson(const std::string& notice, const std::string& url)
{
    // Building the text through a property tree lets write_json escape quotes and backslashes in
    // the gateway's message, which plain concatenation would not. A write failure throws, and is
    // turned into an empty string here.
    try {
        boost::property_tree::ptree tree;
        tree.put("notice", notice);
        tree.put("url", url);
        std::ostringstream out;
        boost::property_tree::write_json(out, tree, true);
        return out.str();
    } catch (const std::exception& e) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to write the url_error notice: %s", e.what());
        return {};
    }
}

}  // namespace

// Sorts by the error id, first match wins, and each special case returns before the general
// handling at the end. Ids are compared as text: "9" matches its branch, while "09" would fall
// through to the general case. tokenFlag is only ever raised here, so the caller sets its starting
// value.
void ConnectMgr::processAuthError(const std::string& errorId, const std::string& message, const std::string& url,
                                  bool& tokenFlag, ConnectPromptInfo& prompt)
{
    // Token-card failures: the token-card manager takes them.
    if (errorId == "15" || errorId == "16" || errorId == "88") {
        tokenFlag = true;
        return;
    }
    if (errorId == "9") {
        // Without a text there is nothing to show: the id is logged and the prompt keeps the
        // message it had.
        if (message.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, kAuthErrorEmptyMessage, errorId.c_str());
            return;
        }
        // Read once, so the operating mode and the severity below follow the same answer even
        // though the mode is set in between.
        const bool soften = m_api.suppressConnectionErrorPopups();
        if (soften) {
            m_api.setOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
        }
        m_api.notice(message, soften ? MSG_WARNING : MSG_ERROR, false, false, false, false);
        prompt.setMessage(kAuthErrorReadyToConnect);
        return;
    }
    if (errorId == "112") {
        if (message.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, kAuthErrorEmptyMessage, errorId.c_str());
            return;
        }
        m_api.notice(urlErrorNoticeJson(message, url), MSG_URL_ERROR, false, false, false, false);
        prompt.setMessage(kAuthErrorReadyToConnect);
        return;
    }
    if (errorId == "86" || errorId == "92") {
        // While candidates remain, the refusal stays silent: no notice is raised and the prompt is
        // unchanged. The user hears of it only when the list is exhausted.
        if (m_clientCertChoice->hasCandidates()) {
            // The gateway refused this certificate: the next candidate is tried.
            if (!isAggAuthEnabled()) {
                m_connectIfcData.setResponseType(RESPONSE_REQUEST_CLIENT_CERT);
            }
            // The refused certificate must be let go, or the attempt would still hold it as its
            // client certificate.
            m_connectIfcData.clearClientAuthCert();
            return;
        }
        std::string info;
        errorNotice(message, m_api.suppressConnectionErrorPopups(), info);
        return;
    }
    // All four conditions must hold for the silent return. With aggregate authentication version
    // 1, for example, id 98 is reported like an ordinary error.
    if (m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL && errorId == "98" && isAggAuthEnabled() &&
        m_aggAuth.GetAggAuthVersion() != AGGAUTH_VERSION_1) {
        return;
    }
    if (!message.empty()) {
        std::string info;
        errorNotice(message, false, info);
    }
    // Runs for an empty message too, which replaces an earlier authentication error in the prompt
    // with an empty one.
    prompt.setAuthenticationErrorMessage(message);
}

// The info text goes out first as a notice of its own. asWarning alone lowers the severity; the
// operating mode is set only if the API also asks for suppression.
void ConnectMgr::errorNotice(MsgWithArg& msg, bool asWarning, const std::string& info)
{
    if (!info.empty()) {
        m_api.notice(info, MSG_INFO, false, false, false, false);
    }
    if (asWarning && m_api.suppressConnectionErrorPopups()) {
        m_api.setOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
    }
    m_api.notice(msg, asWarning ? MSG_WARNING : MSG_ERROR, false, false, false, false);
}

// Returns null on either failure, after the user has been told, so a caller must check the pointer
// but needs no notice of its own.
std::shared_ptr<UserPreferences> ConnectMgr::getGlobalPreferences()
{
    static const char kUnexpected[] = "Unable to proceed. Unexpected error occurred.";
    CInstanceSmartPtr<PreferenceMgr> manager;
    if (!manager) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                            PREFERENCEMGR_ERROR_NO_INSTANCE);
        m_api.notice(kUnexpected, MSG_ERROR, false, false, false, false);
        return nullptr;
    }
    std::shared_ptr<UserPreferences> global;
    const long rc = manager->getParsedPreferenceFile(GlobalPreferenceScope, global);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile", rc);
        m_api.notice(kUnexpected, MSG_ERROR, false, false, false, false);
        return nullptr;
    }
    return global;
}

// This and the two operations after it pass on only their arguments; no member of the manager
// takes part.
void ConnectMgr::getAutomaticPreferences(UserPreferences& prefs, ConnectPromptInfo& prompt)
{
    RememberedAnswers::restore(prefs, prompt);
}

void ConnectMgr::setAutomaticPreferences(UserPreferences& prefs, ConnectPromptInfo& prompt)
{
    RememberedAnswers::record(prefs, prompt);
}

void ConnectMgr::copySDIAttributes(ConnectPromptInfo& from, ConnectPromptInfo& to, bool create)
{
    RememberedAnswers::copyTokenCardAnswers(from, to, create);
}
