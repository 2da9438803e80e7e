// The library's half of an IKEv2 authentication that the agent runs with the secure gateway:
// the agent asks, in user-authentication messages (id 24), for what only the library has, and
// this class answers each request as a response with the request's routing.
//   kind 1  the gateway's aggregate-auth document: an immediate reply, or a prompt set whose
//           answers are relayed later (sendResponseIkev2)
//   kind 2  EAP identity and password, asked of the user (the verify entry must match)
//   kind 3  the client certificate chosen for the attempt, described with its chain
//   kind 4  a signature with that certificate's key; honoured only during an IKEv2 attempt
//           that has asked the agent to connect, for the chosen certificate
//   kind 5  authentication complete: banner, profile check, updates, preference reload
//   kind 6  the verdict on the gateway's certificate chain
//   kind 7  the certificate of the multiple-certificate reply
// At most one request is pending (the manager keeps it under its lock); a newer one replaces
// it unanswered. Every answer consumes it.
//
// Thread: the thread that processes agent messages (the connect thread in the event model)
// and, for the answers to the user's input, the thread that runs sendResponse (the same one
// in the event model). The signing state and the stage are that thread's; nothing here takes
// a lock of its own.
#pragma once

#include "certs/CertificateTypes.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CCertificateInfoTlv;
class CIpcMessage;
class CertObj;
class ConnectMgr;
class ConnectPromptInfo;
class UserAuthenticationTlv;

class Ikev2AuthRelay
{
public:
    // Where the IKEv2 exchange stands.
    enum Stage : int {
        STAGE_NONE = 1,
        STAGE_CONNECT_REQUESTED = 2,  // the start parameters went to the agent
        STAGE_AGG_AUTH = 3,           // an aggregate-auth request is being answered
    };

    explicit Ikev2AuthRelay(ConnectMgr& mgr);
    Ikev2AuthRelay(const Ikev2AuthRelay&) = delete;
    Ikev2AuthRelay& operator=(const Ikev2AuthRelay&) = delete;

    Stage stage() const { return static_cast<Stage>(m_stage.load()); }
    void setStage(Stage stage) { m_stage = stage; }

    // Entry for message id 24.
    long processUserAuthenticationIpcMessage(const CIpcMessage& message);

    // The answer to an IKEv2 prompt set the user answered: the aggregate-auth reply body the
    // answer builder stored, or the EAP credentials.
    void sendResponseIkev2(ConnectPromptInfo& prompt);
    // The answer to the agent's pending aggregate-auth request: the document the user's answers
    // (or a poll) made, with the banner and thumbprint markers.
    long sendAggAuthResponseToAgent(const std::string& document, bool certThumbprintMarker, bool bannerAccepted,
                                    bool multiCertThumbprintMarker);
    // Signs the pending data with the signing certificate (also after the certificate
    // password was given). CONNECTMGR_ERROR_BAD_PARAMETER when nothing is to be signed.
    long handleCertSigningRequest();
    bool isSigningPending() const { return m_signingCert != nullptr && !m_dataToSign.empty(); }

    // The gateway document relayed by the agent: a reply to send now (possibly empty, then
    // the prompt set went to the application) and the three answer flags.
    long processResponseStringFromSGIkev2(const std::string& xml, std::string& reply, bool& clientCertEntry,
                                          bool& bannerAccepted, bool& aggAuthCertEntry);
    long setPromptAttributeEap(const std::string& message, const std::string& identityLabel,
                               const std::string& passwordLabel, const std::string& verifyLabel,
                               ConnectPromptInfo& prompt);
    bool userInputValidEap(ConnectPromptInfo& prompt);
    void generateResponseIkev2(ConnectPromptInfo& prompt);

    // The refusal of a single sign-on prompt set where no browser can be used: its text and
    // authentication error (1009 old system, 1002 start before logon, 1003 command line), or
    // false when single sign-on is allowed.
    static bool singleSignOnRefusal(bool oldSystem, bool startBeforeLogon, bool commandLine, std::string& text,
                                    int& code);
    // The server-certificate check of kind 6 (context: IPsec gateway).
    long verifyServerCert(const std::string& host, const std::vector<unsigned char>& pkcs7, unsigned int& reasons);
    // Whether the confirm-reason bits leave the decision to the user.
    static bool reasonsAskUser(unsigned int reasons);

private:
    // One handler per kind.
    long processAggAuthRequest(UserAuthenticationTlv& request);
    long processEapCredentials(UserAuthenticationTlv& request);
    long processCertThumbprintRequest(UserAuthenticationTlv& request);
    long processAggAuthCertThumbprintRequest(UserAuthenticationTlv& request);
    long processCertSigningRequest(UserAuthenticationTlv& request);
    long processAuthCompleteRequest(UserAuthenticationTlv& request);
    long processServerCertRequest(UserAuthenticationTlv& request);
    long dispatch(UserAuthenticationTlv& request);

    // The steps of the authentication-complete notice; each returns the code for the agent.
    long readAuthComplete(UserAuthenticationTlv& request, std::string& profileName, std::string& profileHash);
    long runUpdates(const std::string& profileFile, const std::string& profileHash, bool& useLocalProfile);

    // The steps of a relayed document that completed the authentication, and of one that
    // still asks the user.
    void finishCompleteDocument(std::string& reply, bool& bannerAccepted);
    void deliverIkev2Prompt(ConnectPromptInfo& prompt);
    void endIkev2Connection();

    // Answers; each consumes the pending request.
    long sendCertThumbprintResponseToAgent(const CCertificateInfoTlv& info, bool aggAuth);
    long sendCertThumbprintFailureResponseToAgent(long code, bool aggAuth);
    long sendCertSigningResponseToAgent(const std::vector<unsigned char>& signature, const CCertificateInfoTlv& info);
    long sendCertSigningFailureResponseToAgent(long code);
    long sendAuthCompleteResponseToAgent(long code);
    long sendServerCertResponseToAgent(long code);
    long sendEapCredentialsResponseToAgent(std::string identity, std::string password);
    // Builds the answer to the pending request, lets fill set its attributes, sends it.
    template <typename Fill>
    long answerPending(const char* setterName, Fill fill);

    void clearSigningState();
    static bool hasGroupChoice(const ConnectPromptInfo& prompt);

    ConnectMgr& m_mgr;
    std::atomic<int> m_stage{STAGE_NONE};
    // Signing state (the certificate is not owned: the attempt's listing keeps it).
    CertObj* m_signingCert = nullptr;
    std::vector<unsigned char> m_dataToSign;
    uint32_t m_hashAlg = 0;
};
