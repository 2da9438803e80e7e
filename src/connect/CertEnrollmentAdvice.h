// What the profile's certificate-enrollment settings make of the client certificate during
// an attempt: the warning that the certificate expires within the profile's threshold, the
// get-certificate button on a prompt set, and whether the connect host is the host for
// which the profile asks for automatic enrollment.
//
// No state and no lock of its own. The expiry warning and the button run on the thread of
// the attempt; shouldAutoSCEPEnroll and the expiry warning also run where the API handles
// the agent's state and messages: they read the profile, the preferences and the connect
// host (under the manager's lock) and write only the preferences or a notice.
#pragma once

#include <string>

class CertObj;
class ConnectMgr;
class ConnectPromptInfo;

class CertEnrollmentAdvice
{
public:
    explicit CertEnrollmentAdvice(ConnectMgr& mgr);
    CertEnrollmentAdvice(const CertEnrollmentAdvice&) = delete;
    CertEnrollmentAdvice& operator=(const CertEnrollmentAdvice&) = delete;

    void warnClientCertExpiry(CertObj* cert);
    bool displayGetCertFromExpirationThreshold();
    void updateConnectPromptForManualSCEP(const std::string& host, ConnectPromptInfo& prompt);
    bool shouldAutoSCEPEnroll(bool resetGroup);

private:
    // The host entry's address followed by "/" and its group (or the default group).
    std::string hostAddressWithGroup(const std::string& connectHost);
    // The host the profile asks automatic enrollment for; empty when none.
    std::string enrollmentHost(const std::string& connectHost);

    ConnectMgr& m_mgr;
};
