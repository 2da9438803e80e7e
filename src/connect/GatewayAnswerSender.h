// Sends the user's answer to an answered prompt set and reads what the gateway answered:
// the remembered answers are recorded, the answer is built (GatewayAnswerBuilder) as an
// auth-reply document, a multiple-certificate reply, a CA enrollment GET or the proxy
// credentials of a fresh first request, sent on the running dialogue (or the exchange starts
// again with a certificate password), and the reply goes to the response processing. An
// answer that cannot be sent ends the attempt (Disconnected) or shows the prompt set again
// with the error.
//
// Runs on the attempt's thread (the connect thread, or the caller's in the non-event model),
// made for one answer. No state of its own: it works on the manager's attempt record and
// takes no lock of its own; the manager's locks are taken by the operations it calls.
#pragma once

#include "connect/GatewayAnswerBuilder.h"

#include <string>

class ConnectMgr;
class ConnectPromptInfo;

class GatewayAnswerSender
{
public:
    explicit GatewayAnswerSender(ConnectMgr& mgr);
    GatewayAnswerSender(const GatewayAnswerSender&) = delete;
    GatewayAnswerSender& operator=(const GatewayAnswerSender&) = delete;

    // skipTokenProcessing: the token-card software has seen the answer already.
    void send(ConnectPromptInfo& prompt, bool skipTokenProcessing);

private:
    bool prepareCaEnrollment();
    bool prepareFormAnswer(ConnectPromptInfo& prompt, bool skipTokenProcessing);
    // Whether the pending certificate password is that of the multiple-certificate reply's
    // second certificate.
    bool unlocksSecondCertificate() const;
    void answerWithUnlockedSecondCertificate(ConnectPromptInfo& prompt);
    void reconnectWithCertPassword();
    bool sendAnswer(ConnectPromptInfo& prompt, bool send);
    bool buildAnswerDocument(ConnectPromptInfo& prompt);
    // False while the reply waits for the PIN of a locked second certificate.
    bool buildMultiCertAnswer(ConnectPromptInfo& prompt);
    void readAnswerReply(ConnectPromptInfo& prompt);
    // The answers of a credentials prompt as an auth-reply document; false when the answer
    // ended here (re-shown, cancelled or failed). finalStep: the attempt ends (Disconnected).
    bool buildCredentialsAnswer(ConnectPromptInfo& prompt, bool& finalStep);
    bool postureTokenAllows(GatewayAnswerBuilder::AnswerList& answers, bool& finalStep);
    // The gateway's posture wait page polled until it accepts the attempt's token.
    bool postureTokenVerified();
    bool responseErrorAllows(const ConnectPromptInfo& prompt);
    bool singleSignOnAllowed();
    bool writeAuthReply(const GatewayAnswerBuilder::AnswerList& answers, bool& finalStep);
    // Browser single sign-on: opens the login page and starts the status poll, or ends the
    // attempt when the page cannot be opened.
    void startBrowserSignOn(const GatewayAnswerBuilder::AnswerList& answers);
    // Shows the prompt set the application answered last again with an error, or cancels
    // when it offers no choice of group.
    void reshowWithError(const std::string& message, int code, bool dropSso);
    void finishFailedAnswer();

    ConnectMgr& m_mgr;
    // The answer is the PIN of the second certificate: a key it does not open is passed over
    // rather than asked for again.
    bool m_pinAnswered = false;
};
