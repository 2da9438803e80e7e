// The library's side of certificate enrollment by SCEP, which the VPN agent carries out: it
// answers the agent's SCEP messages (id 27) - progress notices, the request for the subject
// name and CA password (building the subject from the profile's enrollment section, asking
// the user for what is missing), a certificate's days to expiry, the import of the enrolled
// certificate as PKCS#12 into the user's stores, and the deletion of a certificate - and
// asks the agent to enroll against a SCEP host (id 31).
//
// Each request is answered once. The enrollment-prompt operating mode (0x400) is set while
// a prompt of this handler waits for its answer and cleared as soon as nothing waits any
// more (its reply went out, a new request took its place, or the agent's notification ended
// the enrollment). A prompt whose request is gone is withdrawn from the application; the
// host hands the answers of this handler's prompts back here and nowhere else, and an
// answer to a prompt that no longer waits is refused, so no answer of ours (the CA password
// included) ever reaches the gateway dialogue.
// A failure reply carries the message type and the failure status only, never a status of
// success or data gathered before the failure.
//
// Threads: agent messages arrive on the IPC thread; prompt answers, cancels and
// InformAgentLegacyRequest on the thread of the API call that triggers them. Every member
// is guarded by m_lock. With it held the handler only sends to the agent (which queues);
// notices, prompts, mode changes, the disconnect and the enrolled certificate go to the
// host after it is released, in the order they were decided, so an application callback
// run on this thread may call back in.
//
// Secrets (the CA password, the certificate store password, the PKCS#12 password of one
// import) are held in SecureString and forgotten once their reply is sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/ISCEPIfcHost.h"
#include "api/SCEPIfcStatusCodes.h"
#include "common/SecureString.h"
#include "enroll/CCertSCEPEnroller.h"
#include "ipc/CIpcResponseInfo.h"
#include "ipc/SCEPTlv.h"

class CertificateEnrollment;
class CertObj;
class CIpcMessage;
class ConnectPromptInfo;
class HostInitSettings;

class SCEPIfc
{
public:
    static const std::string ChallengePWTag;  // "challengepw"
    static const std::string CertStorePWTag;  // "certstorepw"

    // Prompt needs.
    static constexpr uint16_t NEED_USERNAME = 0x1;
    static constexpr uint16_t NEED_CA_PASSWORD = 0x2;
    static constexpr uint16_t NEED_STORE_PASSWORD = 4;
    // Store bits of the import store names.
    static constexpr unsigned int STORES_USER_SIDE = 21517;
    static constexpr unsigned int STORES_FIREFOX = 8;
    static constexpr unsigned int STORES_PEM_FILE = 1024;

    // The password protecting every PKCS#12 the agent sends for import, unless the setting
    // below says otherwise.
    static constexpr const char* DEFAULT_PKCS12_PASSWORD = "kq7mZ";

    // Where the handler reads the machine identifier, how it imports a PKCS#12 into the
    // user's stores, and the password of the agent's PKCS#12. The defaults are the
    // machine's identifier, the certificate stores and DEFAULT_PKCS12_PASSWORD; tests give
    // their own.
    struct Sources
    {
        // Agreed with the agent; an import's attribute 10 is the agent's cookie, never read.
        SecureString<std::string> pkcs12Password{DEFAULT_PKCS12_PASSWORD};
        // True and the identifier; false when the machine has none.
        std::function<bool(std::string& id)> machineId;
        // 0 and the imported certificate, or the import's status.
        std::function<long(const std::vector<unsigned char>& p12, const std::string& password,
                           const std::string& storePassword, unsigned int stores, std::unique_ptr<CertObj>& out)>
            importPkcs12;
    };
    static Sources defaultSources();

    explicit SCEPIfc(ISCEPIfcHost& host, Sources sources = defaultSources());
    ~SCEPIfc();
    SCEPIfc(const SCEPIfc&) = delete;
    SCEPIfc& operator=(const SCEPIfc&) = delete;

    long ProcessIpcMessage(CIpcMessage* message);
    long ProcessSCEPInfoFromPrompt(ConnectPromptInfo& prompt);
    // The user cancelled a prompt of this handler: the enrollment prompt bit is cleared and
    // the pending reply goes out with the declined status. Without a prompt waiting for its
    // answer nothing is sent (0xFE6E0005).
    long ProcessCancelledPrompt();
    long InformAgentLegacyRequest(const std::string& hostUrl);
    void NotifyEnrollmentResult();
    static uint16_t mapStatusToNotificationID(long status);

private:
    using Action = std::function<void(ISCEPIfcHost&)>;
    // What a call decided to tell the host, done after m_lock is released.
    class Deferred;

    long dispatch(SCEPTlv& received, Deferred& later);
    long takeAnswers(ConnectPromptInfo& prompt, Deferred& later);
    long declinePrompt(Deferred& later);
    // Clears the enrollment-prompt mode once no prompt of this handler waits any more.
    void settleMode(Deferred& later);
    // The request a waiting prompt answers is gone (a new request replaces its reply, or
    // the enrollment ended): the prompt is withdrawn, so its answers reach nobody.
    void withdrawPrompt(Deferred& later);
    // The agent's notification ends the enrollment: the mode is cleared, nothing waits.
    void endPromptMode(Deferred& later);
    long handleAgentDisplayStatus(SCEPTlv& message, Deferred& later);
    long handleAgentCertInfoRequest(SCEPTlv& message, Deferred& later);
    long handleAgentImportCert(SCEPTlv& message, Deferred& later);
    long handleDeleteCertificate(SCEPTlv& message);
    long displayStatus(uint16_t notification, Deferred& later);
    long obtainEnrollmentData(const std::string& host, const std::string& profile);
    long validateProfileSCEPData() const;
    long prepareCertRequest(Deferred& later);
    long getMachineID();
    long promptUserForInfo(Deferred& later);
    long prepareCertImport(Deferred& later);
    long sendCertInfoRequestResponseToAgent(long status);
    long sendImportCertResponseToAgent(long status);
    long sendSCEPResponseToAgent(SCEPTlv& reply);
    // Sets the status on the current reply and sends it; a failure status goes out on a
    // reply made afresh (message type and status only).
    long replyWithStatus(long status);
    long ProcessImportCert(bool accept, Deferred& later);
    long importCert(Deferred& later);
    // Replaces the current reply by a response routed as given (message type set).
    long newReply(const CIpcResponseInfo& routing, SCEPTlv::SCEP_TLV_TYPE type);
    void forgetSecrets();

    ISCEPIfcHost& m_host;
    const Sources m_sources;
    std::mutex m_lock;
    CCertSCEPEnroller m_enroller;
    std::unique_ptr<SCEPTlv> m_currentReply;
    CIpcResponseInfo m_replyRouting;  // of the current reply
    SCEPTlv::SCEP_TLV_TYPE m_replyType = SCEPTlv::SCEP_TLV_TYPE_NONE;
    bool m_awaitingAnswer = false;  // a prompt of this handler waits; the current reply is unsent
    bool m_modeSet = false;         // this handler set the enrollment-prompt mode and has not cleared it
    std::shared_ptr<const HostInitSettings> m_settings;  // keeps the enrollment section alive
    const CertificateEnrollment* m_enrollment = nullptr;
    uint16_t m_promptNeeds = 0;
    bool m_prompted = false;
    SecureString<std::string> m_caPassword;
    std::string m_userName;
    std::string m_machineId;
    bool m_challengePrompt = false;
    SecureString<std::string> m_storePassword;
    uint16_t m_resultNotification = SCEPTlv::SCEP_NOTIFICATION_FAILED;
    SecureString<std::string> m_p12Password;
    std::vector<unsigned char> m_p12Data;
    std::string m_importStoreName;
};
