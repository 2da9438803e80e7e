// The library's side of SCEP enrollment. See SCEPIfc.h.
#include "api/SCEPIfc.h"

#include <list>
#include <string.h>

#include "certs/ApiCert.h"
#include "certs/CertObj.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "common/MachineIDInfo.h"
#include "common/MsgCatalog.h"
#include "ipc/CIpcMessage.h"
#include "ipc/IpcMessageIds.h"
#include "ipc/NotifyAgentTlv.h"
#include "ipc/TlvStatus.h"
#include "model/ApiUtil.h"
#include "prefs/CertificateEnrollment.h"
#include "prefs/HostInitSettings.h"
#include "prefs/HostProfile.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/ProfileMgr.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PreferenceBase.h"
#include "vpnapi/PromptEntry.h"

// These tags name the prompt entries in both directions: promptUserForInfo creates the entries
// under them, and takeAnswers compares the returned names with them to tell which secret was
// typed.
const std::string SCEPIfc::ChallengePWTag = "challengepw";
const std::string SCEPIfc::CertStorePWTag = "certstorepw";

namespace {

// A placeholder may stand anywhere in a subject attribute and is matched exactly, case included.
// With the user name "jdoe", "CN=%USER%" becomes "CN=jdoe".
constexpr const char* kScepUserPlaceholder = "%USER%";
constexpr const char* kScepMachinePlaceholder = "%MACHINEID%";

// An absent attribute reads as success and leaves the caller's default in place.
long scepIfcOptional(long rc)
{
    return rc == TLV_ERROR_NO_ATTRIBUTE ? 0 : rc;
}

// explicit_bzero is used because a plain memset just before clear() could be optimised away as a
// dead store. The empty check keeps a possibly null data() pointer out of the call.
void scepIfcWipe(std::vector<unsigned char>& bytes)
{
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace

// Outward calls decided under the lock, made after it is released (destructor order:
// the guard goes first, then this runs them).
class SCEPIfc::Deferred
{
public:
    // Must be declared before the lock guard in each entry point. Locals are destroyed in reverse
    // order, so the mutex is free by the time the queued calls run, and a host callback that
    // re-enters this class does not deadlock on it.
    explicit Deferred(ISCEPIfcHost& host) : m_host(host) {}
    ~Deferred()
    {
        // Runs inside a destructor, which is noexcept by default, so an action must not let an
        // exception out: that would terminate the process.
        for (Action& action : m_actions) action(m_host);
    }
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;

    void add(Action action) { m_actions.push_back(std::move(action)); }
    void notice(const std::string& text, MessageType type)
    {
        // Text and type are captured by value because the action runs after the function that
        // queued it has returned and its locals are gone.
        add([text, type](ISCEPIfcHost& host) { host.notice(text, type); });
    }
    void mode(bool set)
    {
        add([set](ISCEPIfcHost& host) {
            set ? host.setOperatingMode(OM_ENROLLMENT_PROMPT_SHOWN) : host.unsetOperatingMode(OM_ENROLLMENT_PROMPT_SHOWN);
        });
    }

private:
    ISCEPIfcHost& m_host;
    std::vector<Action> m_actions;
};

// Builds the production sources. The importer constructs a CertObj from the PKCS#12 bytes and
// reads the outcome from GetLastResult, since a constructor has no return value. The out pointer
// is filled on success only, so a caller that gets a failure status finds it untouched.
SCEPIfc::Sources SCEPIfc::defaultSources()
{
    Sources sources;
    sources.machineId = [](std::string& id) { return MachineIDInfo::GetMachineID(id); };
    sources.importPkcs12 = [](const std::vector<unsigned char>& p12, const std::string& password,
                              const std::string& storePassword, unsigned int stores, std::unique_ptr<CertObj>& out) {
        auto cert = std::make_unique<CertObj>(p12.data(), static_cast<unsigned int>(p12.size()), password,
                                              storePassword, stores);
        const long rc = cert->GetLastResult();
        if (rc == 0) out = std::move(cert);
        return rc;
    };
    return sources;
}

SCEPIfc::SCEPIfc(ISCEPIfcHost& host, Sources sources) : m_host(host), m_sources(std::move(sources)) {}

SCEPIfc::~SCEPIfc()
{
    forgetSecrets();
}

// Drops the secrets of the running request. The PKCS#12 bytes sit in an ordinary vector, which
// does not clear its memory when freed, so they are overwritten explicitly.
void SCEPIfc::forgetSecrets()
{
    m_caPassword = SecureString<std::string>();
    m_storePassword = SecureString<std::string>();
    m_p12Password = SecureString<std::string>();
    scepIfcWipe(m_p12Data);
}

// Translates an enrollment status into the notification that displayStatus understands. Zero is
// success and the polling error means that the authority has to approve automatically; other
// values count as plain failure.
uint16_t SCEPIfc::mapStatusToNotificationID(long status)
{
    if (status == 0) return SCEPTlv::SCEP_NOTIFICATION_SUCCEEDED;
    if (status == CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED) return SCEPTlv::SCEP_NOTIFICATION_AUTO_APPROVAL_REQUIRED;
    return SCEPTlv::SCEP_NOTIFICATION_FAILED;
}

// Entry point for agent messages. It parses under the lock, lets dispatch pick the handler and
// then settles the prompt mode once, after the handler has decided whether a prompt still waits. A
// message that cannot be parsed changes no state, so that path returns without settling.
long SCEPIfc::ProcessIpcMessage(CIpcMessage* message)
{
    if (message == nullptr || static_cast<unsigned int>(message->getId()) != IPC_MESSAGE_ID_SCEP)
        return SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    Deferred later(m_host);
    std::lock_guard<std::mutex> guard(m_lock);
    // The SCEPTlv constructor reports its outcome through this variable, so it has to be checked
    // before the object is used.
    long rc = 0;
    SCEPTlv received(rc, *message, IPC_MESSAGE_ID_SCEP);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPTlv::SCEPTlv", rc);
        return rc;
    }
    rc = dispatch(received, later);
    settleMode(later);
    return rc;
}

long SCEPIfc::dispatch(SCEPTlv& received, Deferred& later)
{
    SCEPTlv::SCEP_TLV_TYPE type = SCEPTlv::SCEP_TLV_TYPE_NONE;
    // A message without a type attribute keeps SCEP_TLV_TYPE_NONE, which has no case below, and so
    // ends in the default branch as a bad message.
    long rc = scepIfcOptional(received.GetMessageType(type));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPTlv::GetMessageType", rc);
        return rc;
    }
    const char* handler = nullptr;
    switch (type) {
    case SCEPTlv::SCEP_TLV_TYPE_DISPLAY_STATUS:
        handler = "SCEPIfc::handleAgentDisplayStatus";
        rc = handleAgentDisplayStatus(received, later);
        break;
    case SCEPTlv::SCEP_TLV_TYPE_CERT_INFO:
        handler = "SCEPIfc::handleAgentCertInfoRequest";
        rc = handleAgentCertInfoRequest(received, later);
        break;
    case SCEPTlv::SCEP_TLV_TYPE_IMPORT_CERT:
        handler = "SCEPIfc::handleAgentImportCert";
        rc = handleAgentImportCert(received, later);
        break;
    case SCEPTlv::SCEP_TLV_TYPE_DELETE_CERT:
        handler = "SCEPIfc::handleDeleteCertificate";
        rc = handleDeleteCertificate(received);
        break;
    default:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown SCEPTlv message type: %d", static_cast<int>(type));
        return SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    }
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, handler, rc);
    return rc;
}

// Runs at the end of an entry point rather than where an answer is taken. When a wrong store
// password leads straight to a second prompt, m_awaitingAnswer is true again by now, so the mode
// stays set without a clear in between. m_modeSet keeps the clear from being queued twice, for
// instance after endPromptMode.
void SCEPIfc::settleMode(Deferred& later)
{
    if (m_awaitingAnswer || !m_modeSet) return;
    m_modeSet = false;
    later.mode(false);
}

void SCEPIfc::withdrawPrompt(Deferred& later)
{
    if (!m_awaitingAnswer) return;
    m_awaitingAnswer = false;
    later.add([](ISCEPIfcHost& host) { host.withdrawUserPrompt(); });
}

// Queues the clear whether or not this handler had set the mode, unlike settleMode. Setting
// m_modeSet to false first means that a settleMode following in the same call adds no second
// clear.
void SCEPIfc::endPromptMode(Deferred& later)
{
    withdrawPrompt(later);
    m_modeSet = false;
    later.mode(false);
}

long SCEPIfc::handleAgentDisplayStatus(SCEPTlv& message, Deferred& later)
{
    SCEPTlv::SCEP_NOTIFICATION_TYPE notification = SCEPTlv::SCEP_NOTIFICATION_NONE;
    const long rc = scepIfcOptional(message.GetNotificationID(notification));
    if (rc != 0) return rc;
    return displayStatus(notification, later);
}

// Turns a notification into host calls. Success, failure, required auto-approval and unknown
// values end the enrollment and so take down a waiting prompt; initiating, forwarded and
// disconnect leave it in place. Success shows no notice here, because ProcessImportCert announces
// the stored certificate itself.
long SCEPIfc::displayStatus(uint16_t notification, Deferred& later)
{
    switch (notification) {
    case SCEPTlv::SCEP_NOTIFICATION_INITIATING:
        later.notice("Certificate Enrollment - Initiating, Please Wait.", MSG_INFO);
        return 0;
    case SCEPTlv::SCEP_NOTIFICATION_FORWARDED:
        later.notice("Certificate Enrollment - Request forwarded.", MSG_INFO);
        return 0;
    case SCEPTlv::SCEP_NOTIFICATION_AUTO_APPROVAL_REQUIRED:
        endPromptMode(later);
        later.notice("Certificate Enrollment - Certificate Authority auto-approval required. Request failed, contact "
                     "administrator.",
                     MSG_INFO);
        return 0;
    case SCEPTlv::SCEP_NOTIFICATION_SUCCEEDED:
        endPromptMode(later);
        return 0;
    case SCEPTlv::SCEP_NOTIFICATION_FAILED:
        endPromptMode(later);
        later.notice("Certificate Enrollment failed.", MSG_INFO);
        return 0;
    case SCEPTlv::SCEP_NOTIFICATION_DISCONNECT:
        later.add([](ISCEPIfcHost& host) { host.disconnect(); });
        return 0;
    default:
        endPromptMode(later);
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown SCEPTlv notification type: %d", static_cast<int>(notification));
        return SCEPIFC_ERROR_UNKNOWN_DISPLAY_STATUS;
    }
}

// Leaves one of three results. If construction fails, m_currentReply is null and there is nothing
// to answer on. If only setting the type fails, the reply exists although rc is not zero, so the
// caller can still try to send a failure. Otherwise rc is 0. Callers therefore test the pointer as
// well as rc.
long SCEPIfc::newReply(const CIpcResponseInfo& routing, SCEPTlv::SCEP_TLV_TYPE type)
{
    m_currentReply.reset();
    // Routing and type are remembered so that replyWithStatus can rebuild the reply later, when
    // the request message itself is gone, for example after the user has answered a prompt.
    m_replyRouting = routing;
    m_replyType = type;
    long rc = 0;
    auto reply = std::make_unique<SCEPTlv>(rc, IPC_MESSAGE_ID_SCEP, routing);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPTlv::SCEPTlv", rc);
        return rc;
    }
    m_currentReply = std::move(reply);
    rc = m_currentReply->SetMessageType(type);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPTlv::SetMessageType", rc);
    return rc;
}

// Answers one of two questions: the days until a certificate expires, or the data for an
// enrollment. The old prompt is withdrawn before newReply discards the reply it belonged to, so
// that a late answer cannot complete the new request by mistake.
long SCEPIfc::handleAgentCertInfoRequest(SCEPTlv& message, Deferred& later)
{
    withdrawPrompt(later);
    long rc = newReply(message, SCEPTlv::SCEP_TLV_TYPE_CERT_INFO);
    if (!m_currentReply) return rc;
    SCEPTlv::SCEP_INFO_REQUEST_TYPE kind = static_cast<SCEPTlv::SCEP_INFO_REQUEST_TYPE>(0);
    if (rc == 0) rc = scepIfcOptional(message.GetInfoRequestType(kind));
    if (rc == 0 && kind == SCEPTlv::SCEP_INFO_REQUEST_CERT_EXPIRY) {
        std::string thumbprint;
        rc = message.GetCertThumbprint(thumbprint);
        if (rc == 0) {
            CertObj cert(thumbprint, CERT_OBJ_TYPE_CLIENT, false);
            rc = cert.GetLastResult();
            if (rc == 0) rc = m_currentReply->SetCertExpiry(cert.getDaysUntilExpired());
        }
        // The expiry is already on the reply. Status 0 makes replyWithStatus keep that reply,
        // whereas a failure status would replace it with an empty one.
        if (rc == 0) return replyWithStatus(0);
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPIfc::handleAgentCertInfoRequest", rc);
    } else if (rc == 0 && kind == SCEPTlv::SCEP_INFO_REQUEST_ENROLLMENT_DATA) {
        std::string host;
        std::string profile;
        rc = message.GetSGHost(host);
        if (rc == 0) {
            // The profile name is optional: when it is absent or unreadable, the string stays as
            // it was and obtainEnrollmentData looks the settings up by host if it is empty. Only a
            // read error other than absence is logged.
            const long profileRc = message.GetProfileName(profile);
            if (profileRc != 0 && profileRc != TLV_ERROR_NO_ATTRIBUTE)
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "SCEPTlv::GetProfileName", profileRc);
            rc = obtainEnrollmentData(host, profile);
        }
        if (rc == 0) rc = prepareCertRequest(later);
        // Zero does not mean that the reply was sent. It may also mean that a prompt was queued
        // and the reply waits in m_currentReply for takeAnswers or declinePrompt.
        if (rc == 0) return 0;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPIfc::handleAgentCertInfoRequest", rc);
    }
    // Reached by each failure above and by an unrecognised request kind, for which rc is still 0.
    // The agent gets the same status for all of them; the specific code appears only in the log.
    return replyWithStatus(SCEPIFC_ERROR_BAD_IPC_MESSAGE);
}

long SCEPIfc::replyWithStatus(long status)
{
    if (!m_currentReply) return SCEPIFC_ERROR_NULL_POINTER;
    if (status != 0) {
        // Whatever the reply gathered before the failure (a status of success, a subject, a
        // CA password) stays out of it: the failure goes out on a reply made afresh.
        const long rc = newReply(m_replyRouting, m_replyType);
        if (rc != 0) return rc;
    }
    const long rc = m_currentReply->SetMessageStatus(status);
    return rc != 0 ? rc : sendSCEPResponseToAgent(*m_currentReply);
}

// Loads what prepareCertRequest needs: the default user name, the enrollment section of the
// profile and whether a challenge password must be asked for. It has to succeed first, because
// prepareCertRequest reads these members instead of taking parameters.
long SCEPIfc::obtainEnrollmentData(const std::string& host, const std::string& profile)
{
    CInstanceSmartPtr<PreferenceMgr> preferences;
    if (!preferences) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    std::shared_ptr<ProfileMgr> profiles;
    long rc = preferences->getProfileMgr(profiles);
    if (rc != 0 || !profiles) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getProfileMgr", rc);
        // A call that reports 0 but hands back no object is turned into an error of its own;
        // returning rc would make the caller take the failure for success.
        return rc != 0 ? rc : PREFERENCEMGR_ERROR_NOT_INITIALIZED;
    }
    std::shared_ptr<UserPreferences> userFile;
    rc = preferences->getParsedPreferenceFile(UserPreferenceScope, userFile);
    if (rc != 0 || !userFile) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile", rc);
        return rc != 0 ? rc : PREFERENCEMGR_ERROR_NOT_INITIALIZED;
    }
    // Starts a new request: it gets one prompt of its own, and neither a CA password nor a user
    // name typed for an earlier request carries over. The machine identifier is kept, as
    // prepareCertRequest reads it only while it is empty.
    m_prompted = false;
    m_caPassword = SecureString<std::string>();
    m_userName = userFile->getDefaultUser();

    // A profile name from the agent takes precedence and is looked up as a file name; without one,
    // the host is the key.
    const bool byFileName = !profile.empty();
    const std::string name = byFileName ? profile : host;
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Loading HostInitSettings for: %s", name.c_str());
    m_settings = profiles->getHostInitSettings(name, byFileName);
    m_enrollment = m_settings ? m_settings->getCertificateEnrollment() : nullptr;
    if (m_enrollment == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "HostInitSettings::getCertificateEnrollment was NULL");
        return SCEPIFC_ERROR_PROFILE_NOT_CONFIGURED;
    }
    rc = validateProfileSCEPData();
    if (rc != 0) return rc;
    m_importStoreName = PreferenceBase::AllStores;
    HostProfilePtr hostEntry = profiles->getHostProfile(host);
    // The host entry decides about the challenge password only if it names a CA URL of its own.
    // With no entry or an empty URL, the enrollment section's setting applies.
    if (hostEntry && !hostEntry->getCAURL().empty()) {
        m_challengePrompt = hostEntry->getPromptForChallengePW();
    } else {
        m_challengePrompt = m_enrollment->GetPromptForChallengePW();
    }
    return 0;
}

long SCEPIfc::validateProfileSCEPData() const
{
    if (m_enrollment == nullptr) return SCEPIFC_ERROR_PROFILE_NOT_CONFIGURED;
    if (!m_enrollment->HasSCEPData()) return SCEPIFC_ERROR_NO_SCEP_DATA;
    return 0;
}

// On failure the member is cleared, in case the source wrote part of a value before giving up. An
// empty identifier makes the next prepareCertRequest try again.
long SCEPIfc::getMachineID()
{
    if (!m_sources.machineId || !m_sources.machineId(m_machineId)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "MachineIDInfo::GetMachineID failed");
        m_machineId.clear();
        return SCEPIFC_ERROR_VANTLOOK_MACHINE_ID_FAILED;
    }
    return 0;
}

// Builds the subject and then replies, prompts or gives up. It runs once when the request arrives
// and again after the user's answers, each time from scratch. Example: no user name is known, an
// attribute holds %USER%, and a challenge password is wanted. The needs are 0x1 | 0x2 = 0x3 and
// the user is prompted. If only the name is filled in, the second pass computes 0x2, finds
// m_prompted set and replies with insufficient data.
long SCEPIfc::prepareCertRequest(Deferred& later)
{
    // Without this, the second pass would add each attribute to the subject again.
    m_enroller.ClearDistName();
    if (m_enrollment == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL SCEP enrollment pointers");
    } else {
        m_promptNeeds = 0;
        // The attribute is a copy, so replacing placeholders leaves the profile's list as it was
        // and the second pass finds the placeholders again.
        for (std::string attribute : m_enrollment->GetDNAttrList()) {
            bool add = true;
            const size_t user = attribute.find(kScepUserPlaceholder);
            if (user != std::string::npos) {
                if (m_userName.empty()) {
                    m_promptNeeds |= NEED_USERNAME;
                    // The attribute is left out of this pass only. The need just recorded prevents
                    // a success reply, so no subject lacking it is sent; once a name is known, the
                    // next pass adds it.
                    add = false;
                } else {
                    attribute.replace(user, std::char_traits<char>::length(kScepUserPlaceholder), m_userName);
                }
            }
            const size_t machine = attribute.find(kScepMachinePlaceholder);
            if (machine != std::string::npos) {
                if (m_machineId.empty()) {
                    const long rc = getMachineID();
                    // No prompt can supply a machine identifier, so the request is answered with
                    // the failure at once. The result returned is that of sending: 0 tells the
                    // caller that the agent has its answer.
                    if (rc != 0) return sendCertInfoRequestResponseToAgent(rc);
                }
                attribute.replace(machine, std::char_traits<char>::length(kScepMachinePlaceholder), m_machineId);
            }
            if (add) {
                const long rc = m_enroller.AddDistNameAttribute(attribute);
                if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertSCEPEnroller::AddDistNameAttribute", rc);
            }
        }
    }
    if (m_challengePrompt && m_caPassword.length() == 0) m_promptNeeds |= NEED_CA_PASSWORD;
    if (m_promptNeeds == 0) return sendCertInfoRequestResponseToAgent(0);
    // Allows one prompt per request, so blank answers lead to a failure reply instead of an
    // endless series of dialogs.
    if (!m_prompted) {
        m_prompted = true;
        return promptUserForInfo(later);
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to obtain required SCEP enrollment data.");
    const long rc = sendCertInfoRequestResponseToAgent(SCEPIFC_ERROR_INSUFFICIENT_ENROLLMENT_DATA);
    if (rc == 0) return 0;
    CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPIfc::sendCertInfoRequestResponseToAgent", rc);
    return sendCertInfoRequestResponseToAgent(rc);
}

// Queues a prompt for the needs in m_promptNeeds and marks the current reply as waiting. Nothing
// is shown yet: the host gets the mode first and the prompt after it, once the lock is released.
long SCEPIfc::promptUserForInfo(Deferred& later)
{
    m_awaitingAnswer = true;
    m_modeSet = true;
    later.mode(true);
    // Shared ownership keeps the prompt alive until the queued action runs, and makes the lambda
    // copyable, which std::function requires.
    auto prompt = std::make_shared<ConnectPromptInfo>("");
    const std::string& none = PromptEntryBase::EmptyString;
    // An exact comparison is enough, because ProcessImportCert assigns this need alone and
    // prepareCertRequest combines only the other two. declinePrompt relies on the same rule to
    // tell an import from an information request.
    if (m_promptNeeds == NEED_STORE_PASSWORD) {
        prompt->addPromptEntry(new PromptEntry(CertStorePWTag, MsgCatalog::translate("Store Password:"),
                                               Prompt_Password, none, PromptEntryBase::EmptyLabelValues));
        prompt->setMessage(MsgCatalog::translate("Please enter your Certificate store password."));
    } else {
        if (m_promptNeeds & NEED_USERNAME) {
            prompt->addPromptEntry(new PromptEntry(PromptEntry::Username, MsgCatalog::translate("Username:"),
                                                   Prompt_Input, none, PromptEntryBase::EmptyLabelValues));
        }
        if (m_promptNeeds & NEED_CA_PASSWORD) {
            prompt->addPromptEntry(new PromptEntry(ChallengePWTag, MsgCatalog::translate("CA Password:"),
                                                   Prompt_Password, none, PromptEntryBase::EmptyLabelValues));
        }
        prompt->setMessage(MsgCatalog::translate("Please enter the required data for enrollment.  If CA Password "
                                                 "prompt is present enter the Challenge Password required by the CA."));
    }
    prompt->setConnectPromptType(CREDENTIALS);
    prompt->setSubmitButtonName(MsgCatalog::translate("Enroll"));
    later.add([prompt](ISCEPIfcHost& host) { host.setUserPrompt(*prompt); });
    return 0;
}

long SCEPIfc::ProcessSCEPInfoFromPrompt(ConnectPromptInfo& prompt)
{
    Deferred later(m_host);
    std::lock_guard<std::mutex> guard(m_lock);
    const long rc = takeAnswers(prompt, later);
    settleMode(later);
    return rc;
}

long SCEPIfc::takeAnswers(ConnectPromptInfo& prompt, Deferred& later)
{
    // Only a prompt that still waits has a reply to complete: an answered request is never
    // answered again.
    if (!m_currentReply || !m_awaitingAnswer) return SCEPIFC_ERROR_NULL_POINTER;
    // Checked before m_awaitingAnswer is cleared, so a prompt of the wrong type is refused while
    // the real one goes on waiting.
    if (prompt.getConnectPromptType() != CREDENTIALS) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected prompt type");
        return SCEPIFC_ERROR_USER_PROMPT_FAILED;
    }
    // Cleared before the answers are processed, because the steps below may open a new prompt and
    // set it again.
    m_awaitingAnswer = false;
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    bool storePasswordAnswered = false;
    for (const std::string& name : names) {
        const PromptEntry* entry = prompt.getPromptEntry(name);
        if (entry == nullptr) continue;
        if (name == ChallengePWTag) {
            m_caPassword = SecureString<std::string>(entry->getTrueValue().c_str());
            const long rc = m_currentReply->SetCAPass(m_caPassword);
            if (rc != 0) return rc;
        } else if (name == PromptEntry::Username) {
            m_userName = entry->getTrueValue();
        } else if (name == CertStorePWTag) {
            m_storePassword = SecureString<std::string>(entry->getTrueValue().c_str());
            storePasswordAnswered = true;
        }
    }
    // The presence of the store password entry selects the path, not its content, so an empty
    // password still counts as an attempt to import.
    const long rc = storePasswordAnswered ? ProcessImportCert(true, later) : prepareCertRequest(later);
    if (rc != 0)
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR,
                            storePasswordAnswered ? "SCEPIfc::ProcessImportCert" : "SCEPIfc::prepareCertRequest", rc);
    return rc;
}

long SCEPIfc::ProcessCancelledPrompt()
{
    Deferred later(m_host);
    std::lock_guard<std::mutex> guard(m_lock);
    const long rc = declinePrompt(later);
    settleMode(later);
    return rc;
}

// Cancelling a store password prompt declines the import; cancelling the other prompt answers the
// information request with insufficient data. Either way the agent is sent a reply and does not
// wait for an enrollment that will not go on.
long SCEPIfc::declinePrompt(Deferred& later)
{
    if (!m_currentReply || !m_awaitingAnswer) return SCEPIFC_ERROR_NULL_POINTER;
    m_awaitingAnswer = false;
    if (m_promptNeeds == NEED_STORE_PASSWORD) return ProcessImportCert(false, later);
    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Certificate enrollment prompt was cancelled");
    return sendCertInfoRequestResponseToAgent(SCEPIFC_ERROR_INSUFFICIENT_ENROLLMENT_DATA);
}

// A failure first drops the CA password and then goes through replyWithStatus. Success puts
// status, subject and, if there is one, the CA password on the current reply.
long SCEPIfc::sendCertInfoRequestResponseToAgent(long status)
{
    if (!m_currentReply) return SCEPIFC_ERROR_NULL_POINTER;
    if (status != 0) {
        m_caPassword = SecureString<std::string>();
        return replyWithStatus(status);
    }
    // The subject is read (and checked to fit) before anything is added, so a reply that
    // cannot be completed carries no status of success.
    std::vector<unsigned char> subject;
    long rc = m_enroller.GetDistNameDER(subject);
    // The length is tested here because SetDistName comes after the success status. An oversized
    // subject found there would leave a reply already marked as successful.
    if (rc == 0 && subject.size() > SCEPTlv::MAX_BYTES_VALUE) rc = TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    if (rc == 0) rc = m_currentReply->SetMessageStatus(0);
    if (rc == 0) rc = m_currentReply->SetDistName(subject);
    if (rc == 0 && m_caPassword.length() != 0) rc = m_currentReply->SetCAPass(m_caPassword);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPIfc::sendCertInfoRequestResponseToAgent", rc);
        return rc;
    }
    rc = sendSCEPResponseToAgent(*m_currentReply);
    // Dropped whether or not the send succeeded; rc still carries the result to the caller.
    m_caPassword = SecureString<std::string>();
    return rc;
}

long SCEPIfc::sendSCEPResponseToAgent(SCEPTlv& reply)
{
    CIpcMessage* built = nullptr;
    long rc = reply.getIpcMessage(built);
    // Wrapped before rc is examined, so that the early returns do not leave behind a message that
    // was built.
    CIpcMessagePtr message(built);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPTlv::getIpcMessage", rc);
        return rc;
    }
    if (!message) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "SCEPTlv::getIpcMessage return pIpcMessage equal to NULL");
        return SCEPIFC_ERROR_NULL_POINTER;
    }
    rc = m_host.SendIpcMessageToAgent(*message);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::SendIpcMessageToAgent", rc);
    return rc;
}

// Takes over the agent's PKCS#12 and starts the first import attempt. The data is read into a
// local first: a message without it returns before an earlier import, its secrets or its prompt
// are touched.
long SCEPIfc::handleAgentImportCert(SCEPTlv& message, Deferred& later)
{
    std::vector<unsigned char> p12;
    long rc = message.GetP12Data(p12);
    if (rc != 0) return rc;
    // Move assignment would release the old buffer without clearing it, so the previous bytes are
    // overwritten first.
    scepIfcWipe(m_p12Data);
    m_p12Data = std::move(p12);
    // Any wrong answer to an earlier prompt is forgotten with its import.
    m_storePassword = SecureString<std::string>();
    m_p12Password = SecureString<std::string>();
    withdrawPrompt(later);
    const long typeRc = newReply(message, SCEPTlv::SCEP_TLV_TYPE_IMPORT_CERT);
    if (!m_currentReply) return typeRc;
    int accessControl = 0;
    rc = scepIfcOptional(message.GetCertAccessControl(accessControl));
    if (rc != 0) return rc;
    // The PKCS#12's password is the setting's: what the agent may send beside it (attribute
    // 10) is a cookie of its own and no password.
    m_p12Password = m_sources.pkcs12Password;
    rc = typeRc != 0 ? typeRc : prepareCertImport(later);
    if (rc == 0) return 0;
    CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPIfc::prepareCertImport", rc);
    return sendImportCertResponseToAgent(SCEPIFC_ERROR_BAD_IPC_MESSAGE);
}

long SCEPIfc::prepareCertImport(Deferred& later)
{
    return ProcessImportCert(true, later);
}

// Makes one import attempt, or records that the user declined, and reports the outcome to the
// agent. The return value is the result of sending the reply, not of the import: a failed import
// that was reported properly returns 0.
long SCEPIfc::ProcessImportCert(bool accept, Deferred& later)
{
    long status = 0;
    if (!accept) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Certificate import was declined");
        status = SCEPIFC_ERROR_IMPORT_DECLINED;
    } else {
        later.notice("Certificate Enrollment - Storing Certificate.", MSG_INFO);
        status = importCert(later);
        if (status == 0) {
            later.notice("Certificate Enrollment - Certificate successfully imported.", MSG_INFO);
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Certificate import succeeded");
        } else if (status == CERTSTORE_ERROR_VERIFY_TOUCHID_NO_PIN_SET) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPIfc::importCert", status);
            later.notice("Certificate Enrollment - Certificate import has failed. Please make sure device passcode is "
                         "enabled and try again.",
                         MSG_ERROR);
            later.add([](ISCEPIfcHost& host) { host.disconnect(); });
        } else if (status == CERTSTORE_ERROR_BAD_PASSWORD) {
            // A rejected password is not reported to the agent yet. The function returns before
            // the reply and before forgetSecrets, so the PKCS#12 and its password are still there
            // when takeAnswers calls again with the store password typed. The first attempt runs
            // with an empty store password, and a further rejection leads back here.
            m_promptNeeds = NEED_STORE_PASSWORD;
            return promptUserForInfo(later);
        } else {
            later.notice("Certificate Enrollment - Certificate import has failed.", MSG_INFO);
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPIfc::importCert", status);
        }
    }
    m_promptNeeds = 0;
    const long rc = sendImportCertResponseToAgent(status);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPIfc::sendImportCertResponseToAgent", rc);
    return rc;
}

// The secrets are dropped even if sending failed. A second call, as handleAgentImportCert makes
// after a failed send, still works because a failure reply needs none of them.
long SCEPIfc::sendImportCertResponseToAgent(long status)
{
    const long rc = replyWithStatus(status);
    forgetSecrets();
    return rc;
}

// Chooses the stores, runs the import and queues the handover of the certificate to the host. An
// empty store name is treated like the user's stores, which covers an import that arrives before
// obtainEnrollmentData has set the name.
long SCEPIfc::importCert(Deferred& later)
{
    unsigned int stores = 0;
    if (m_importStoreName.empty() || m_importStoreName == PreferenceBase::AllStores ||
        m_importStoreName == PreferenceBase::UserStore) {
        stores = STORES_USER_SIDE;
    } else if (m_importStoreName == PreferenceBase::UserFirefoxNSS) {
        stores = STORES_FIREFOX;
    } else if (m_importStoreName == PreferenceBase::UserPEMFile) {
        stores = STORES_PEM_FILE;
    } else {
        return SCEPIFC_ERROR_IMPORT_FAILED;
    }
    // The import source takes plain strings, so the two passwords are copied out of their
    // SecureString holders for this one call and wiped right after it, before any return.
    std::string password(m_p12Password.c_str());
    std::string storePassword(m_storePassword.c_str());
    std::unique_ptr<CertObj> cert;
    const long rc = m_sources.importPkcs12(m_p12Data, password, storePassword, stores, cert);
    ApiUtil::WipeString(password);
    ApiUtil::WipeString(storePassword);
    if (rc == 0 && !cert) return SCEPIFC_ERROR_NULL_POINTER;
    if (rc != 0) {
        // A wrong password is an expected outcome that ends in a prompt, so it is not logged as an
        // error.
        if (rc != CERTSTORE_ERROR_BAD_PASSWORD) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CertObj::CertObj", rc);
        return rc;
    }
    // A std::function must be copyable and a unique_ptr is not, hence the shared holder around it.
    // The action moves the certificate out and so may run only once, which holds because Deferred
    // goes through its list a single time.
    auto handOver = std::make_shared<std::unique_ptr<CertObj>>(std::move(cert));
    later.add([handOver](ISCEPIfcHost& host) { host.setEnrollClientCert(std::move(*handOver)); });
    return 0;
}

long SCEPIfc::handleDeleteCertificate(SCEPTlv& message)
{
    // Deleting needs no reply, and a pending reply of an information request stays.
    ApiCert stores;
    std::string thumbprint;
    long rc = message.GetCertThumbprint(thumbprint);
    if (rc != 0) return rc;
    rc = stores.DeleteCertificate(thumbprint);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiCert::DeleteCertificate", rc);
    return rc;
}

// Sends a message of its own instead of a reply, so it leaves m_currentReply and a waiting prompt
// alone. It takes no lock: apart from locals it uses only m_host, a reference fixed at
// construction.
long SCEPIfc::InformAgentLegacyRequest(const std::string& hostUrl)
{
    long rc = 0;
    NotifyAgentTlv notice(rc, IPC_MESSAGE_ID_NOTIFY_SCEP_HOST);
    if (rc != 0) return rc;
    rc = notice.SetSCEPHostUrl(hostUrl);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "NotifyAgentTlv::SetSCEPHostUrl", rc);
        return rc;
    }
    CIpcMessage* built = nullptr;
    rc = notice.getIpcMessage(built);
    CIpcMessagePtr message(built);
    if (rc != 0 || !message) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "NotifyAgentTlv::getIpcMessage", rc);
        return rc != 0 ? rc : SCEPIFC_ERROR_NULL_POINTER;
    }
    rc = m_host.SendIpcMessageToAgent(*message);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::SendIpcMessageToAgent", rc);
    return rc;
}

// Shows the stored result through the same path as an agent notification. settleMode is not needed
// here, since the outcomes that end an enrollment clear the mode inside displayStatus.
void SCEPIfc::NotifyEnrollmentResult()
{
    Deferred later(m_host);
    std::lock_guard<std::mutex> guard(m_lock);
    const long rc = displayStatus(m_resultNotification, later);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPIfc::displayStatus", rc);
}
