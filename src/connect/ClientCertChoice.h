// The client certificate of an attempt: the candidates the profile's certificate match
// finds in the stores (kept alive by the listing this object holds), the certificate chosen
// when an attempt is set up (the remembered thumbprints first), and the steps of the
// gateway dialogue around it: the next candidate when the gateway or the TLS layer asks for
// one, the second certificate of multiple-certificate authentication, and the failure when
// none is left. Also keeps alive a certificate imported during the attempt.
//
// Used by the thread that runs the attempt only (the connect thread, or the caller's in the
// non-event model); no lock of its own.
#pragma once

#include "certs/ApiCert.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

class CertObj;
class ConnectMgr;
class ConnectPromptInfo;

class ClientCertChoice
{
public:
    // Stores from which a second certificate may come outside start-before-logon: every
    // store but the machine-wide ones and the OpenSSL stores.
    static constexpr unsigned int SECOND_CERT_STORES = 0xD74D;

    explicit ClientCertChoice(ConnectMgr& mgr);
    ~ClientCertChoice();
    ClientCertChoice(const ClientCertChoice&) = delete;
    ClientCertChoice& operator=(const ClientCertChoice&) = delete;

    // ---- Candidates ----
    // Lists the certificates that the host's certificate match selects as the candidates.
    void registerCandidates(const std::string& host);
    // The candidates in the order they are to be offered (sorted by store).
    void setCandidates(const std::list<CertObj*>& certs);
    // The front valid candidate (invalid ones in front are dropped), taken off the list when
    // remove is true; null when none is left.
    CertObj* next(bool remove);
    bool hasCandidates() const { return !m_candidates.empty(); }
    void removeMachineStoreCandidates();
    // Chooses the attempt's client certificate (and the remembered second certificate).
    void selectForAttempt();

    // ---- Dialogue steps ----
    // The gateway asks a TLS attempt for a client certificate.
    void certForSslProtocol(ConnectPromptInfo& prompt);
    // The client certificate of an IKEv2 attempt: the user's selection when the attempt asks
    // for one, else the first valid candidate; it stays at the front of the candidates and
    // its thumbprint is remembered. Nothing happens when there are no candidates.
    void certForIpsecProtocol();
    // The certificate for the multiple-certificate reply; null when none is left.
    CertObj* nextAggAuthClientCert();
    // No usable certificate is left.
    void authHasFailed(ConnectPromptInfo& prompt);

    // Keeps a certificate made during the attempt (an import) alive with the candidates.
    void adopt(std::unique_ptr<CertObj> cert);

private:
    CertObj* rememberedCertificate();
    void placeRememberedSecondCertificate();
    void rememberThumbprint(CertObj* cert);

    ConnectMgr& m_mgr;
    std::list<CertObj*> m_candidates;
    ApiCert::CertObjList m_held;
    std::vector<std::unique_ptr<CertObj>> m_adopted;
};
