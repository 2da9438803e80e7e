// The certificate questions the client answers locally during an attempt: the password (or
// PIN) of the client certificate, the import of a PKCS#12 file that the gateway's
// enrollment authority delivered (which then starts the attempt again with the new
// certificate), and the user's decision on a server certificate that policy blocks as
// untrusted. A "yes" to a blocked certificate accepts that certificate (by its SHA-1
// thumbprint) for that host for the life of this object; the BlockUntrustedServers
// preference is never switched off.
//
// Used by the thread that runs the attempt only (the connect thread, or the caller's in the
// non-event model; the server-certificate question runs inside the transport's check on
// that thread and blocks it until the application answers); no lock of its own.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

class CertObj;
class ConnectMgr;

class CertLocalRequests
{
public:
    // The stores a delivered PKCS#12 file may be imported into.
    static constexpr unsigned int IMPORT_STORE_MASK = 0x540F;

    explicit CertLocalRequests(ConnectMgr& mgr);
    CertLocalRequests(const CertLocalRequests&) = delete;
    CertLocalRequests& operator=(const CertLocalRequests&) = delete;

    // Asks the user for the certificate store password (a pending request of type 2) of
    // cert (null: the attempt's client certificate).
    void promptForCertPassword(CertObj* cert);
    // Imports the PKCS#12 file of the pending request.
    void processCertImport();
    // Asks whether the blocked certificate (thumbprint) of host may be used; 0 or the
    // failure of the wait.
    long showServerCertBlockedError(const std::string& host, const std::string& thumbprint);
    // Whether the user accepted this certificate for this host earlier.
    bool isAcceptedForHost(const std::string& host, const std::string& thumbprint) const;

private:
    void importSucceeded(std::unique_ptr<CertObj> cert);
    void askImportPassword(long status);
    void importFailed(long status);

    ConnectMgr& m_mgr;
    // Host (lower case) to the thumbprints (upper case) the user accepted for it.
    std::map<std::string, std::set<std::string>> m_acceptedForHost;
};
