// The library's side of certificate enrollment by SCEP, which the VPN agent carries out: it
// answers the agent's SCEP messages (id 27) - progress notices, the request for the subject
// name and CA password (building the subject from the profile's enrollment section, asking
// the user for what is missing), a certificate's days to expiry, the import of the enrolled
// certificate as PKCS#12 into the user's stores, and the deletion of a certificate - and
// asks the agent to enroll against a SCEP host (id 31).
//
// Threads: agent messages arrive on the IPC thread; prompt answers, cancels and
// InformAgentLegacyRequest on the thread of the API call that triggers them. Every member
// is guarded by m_lock. With it held the handler only sends to the agent (which queues);
// notices, prompts, mode changes, the disconnect and the enrolled certificate go to the
// host after it is released, in the order they were decided, so an application callback
// run on this thread may call back in.
//
// Secrets (the CA password, the certificate store password, the PKCS#12 password the agent
// chose for one import) are held in SecureString and forgotten once their reply is sent.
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
#include "ipc/SCEPTlv.h"

class CertificateEnrollment;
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

    explicit SCEPIfc(ISCEPIfcHost& host);
    ~SCEPIfc();
    SCEPIfc(const SCEPIfc&) = delete;
    SCEPIfc& operator=(const SCEPIfc&) = delete;

    long ProcessIpcMessage(CIpcMessage* message);
    long ProcessSCEPInfoFromPrompt(ConnectPromptInfo& prompt);
    // The user cancelled a prompt of this handler: the enrollment prompt bit is cleared and
    // the pending reply goes out with the declined status.
    long ProcessCancelledPrompt();
    long InformAgentLegacyRequest(const std::string& hostUrl);
    void NotifyEnrollmentResult();
    static uint16_t mapStatusToNotificationID(long status);

private:
    using Action = std::function<void(ISCEPIfcHost&)>;
    // What a call decided to tell the host, done after m_lock is released.
    class Deferred;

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
    // Sets the status on the current reply and sends it.
    long replyWithStatus(long status);
    long ProcessImportCert(bool accept, Deferred& later);
    long importCert(Deferred& later);
    // Replaces the current reply by a response to the request (message type set).
    long newReply(const SCEPTlv& request, SCEPTlv::SCEP_TLV_TYPE type);
    void forgetSecrets();

    ISCEPIfcHost& m_host;
    std::mutex m_lock;
    CCertSCEPEnroller m_enroller;
    std::unique_ptr<SCEPTlv> m_currentReply;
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
