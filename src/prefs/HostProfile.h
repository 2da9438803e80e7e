// One HostEntry element of a client profile: the gateway's display name and address, tunnel
// group, backup and load-balancing servers, certificate pins and policy, connect-on-demand
// domain lists, SCEP enrollment and IKEv2 settings.
//
// The profile reader creates one per HostEntry and fills it element by element on the
// thread that parses the profile; afterwards the profile manager keeps it and hands it to
// other threads as a shared, read-only object. A HostProfile has no lock: only its creator
// changes it, before it is shared; holders that want to change one take a copy.
//
// A profile may list thousands of entries, most of which set a name, an address, a group
// and a few backup servers. So the entry keeps those inline and every field that is seldom
// set in a side block allocated when the first of them is set; the element being read is
// kept as a number for the element names an entry knows.
#pragma once

#include "prefs/HostDataTypes.h"
#include "prefs/IHostData.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

class HostProfile : public IHostData
{
public:
    static const std::string ProtocolSSL;
    static const std::string ProtocolIPsec;
    static const std::string CertPolicyAuto;
    static const std::string CertPolicyNone;
    static const std::string CertPolicyManual;
    static const std::string AuthMethodIKE_RSA;
    static const std::string AuthMethodIKE_ECDSA;
    static const std::string AuthMethodEAP_MD5;
    static const std::string AuthMethodEAP_MSCHAPv2;
    static const std::string AuthMethodEAP_GTC;

    explicit HostProfile(bool inProfile);
    HostProfile(const HostProfile& other) = default;
    // Takes what IHostData exposes; every other field empty or false.
    explicit HostProfile(const IHostData& other);
    HostProfile& operator=(const HostProfile& other) = default;
    ~HostProfile() override = default;

    // IHostData. The string setters store their text unchecked, except the certificate
    // policy, which must be one of the three policy texts ("Auto" otherwise).
    void setHostName(const std::string& name) override;
    std::string getHostName() const override;
    void setHostAddress(const std::string& address) override;
    // The host address; the host name when no address is set.
    std::string getHostAddress() const override;
    void setCertificatePolicy(const std::string& policy) override;
    std::string getCertificatePolicy() const override;
    void setPrimaryProtocol(const std::string& protocol) override;
    std::string getPrimaryProtocol() const override;
    void setStandardAuthOnly(bool standardOnly) override;
    bool getStandardAuthOnly() const override;
    void setAuthMethodDuringIKENegotiation(const std::string& method) override;
    std::string getAuthMethodDuringIKENegotiation() const override;
    void setIKEIdentity(const std::string& identity) override;
    std::string getIKEIdentity() const override;
    void setCertAuthHash(const std::string& hash) override;
    std::string getCertAuthHash() const override;
    bool getHostInProfile() const override;
    void setHostInProfile(bool inProfile) override;

    // Typed setters.
    void setCertificatePolicy(CertAuthMode mode);
    void setPrimaryProtocol(ConnectProtocolType protocol);
    void setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD method);

    std::string getUserGroup() const;
    std::string getAutomaticSCEPHost() const;
    std::string getCAURL() const;
    std::string getCAThumbprint() const;
    bool getPromptForChallengePW() const;
    bool isConnectOnDemandEnabled() const;
    bool isActiveOnImportEnabled() const;
    const std::list<std::string>& getAlwaysConnectDomainList() const;
    const std::list<std::string>& getNeverConnectDomainList() const;
    const std::list<std::string>& getConnectIfNeededDomainList() const;
    const std::list<std::string>& getBackupServerList() const;
    const std::list<std::string>& getLoadBalancingServerList() const;
    const std::list<std::string>& getCertificatePinList() const;
    bool isHostInProfile() const;

    // Profile reader entry points: the element whose text comes next, its trimmed
    // non-empty text (taken over), and an attribute of the element just started.
    void setActiveElement(const std::string& elementName);
    const std::string& getActiveElement() const;
    void setActiveElementValue(std::string text);
    void setAttribute(const std::string& name, const std::string& value);

    // Nine "Key=value" lines, each ended by a line feed.
    std::string GetDescription() const;

    // Read by the connection manager and the profile manager.
    std::string m_hostName;
    std::string m_hostAddress;
    std::string m_userGroup;
    std::list<std::string> m_backupServers;

private:
    struct Rare;
    // Owns the side block; copies copy the block, so the entry copies member-wise.
    class RareBlock
    {
    public:
        RareBlock();
        RareBlock(const RareBlock& other);
        RareBlock& operator=(const RareBlock& other);
        ~RareBlock();
        Rare* get() const { return m_block.get(); }
        Rare& make();

    private:
        std::unique_ptr<Rare> m_block;
    };
    enum class Protocol : uint8_t { SSL, IPSEC, OTHER_TEXT };

    Rare& rare() { return m_rare.make(); }
    // Stores text in a field of the side block; an empty text needs no block.
    void setRareText(std::string Rare::*field, std::string text);
    std::string rareText(std::string Rare::*field) const;
    const std::list<std::string>& rareList(std::list<std::string> Rare::*field) const;

    RareBlock m_rare;
    uint8_t m_activeElementId = 0;  // index of a known element name; OTHER_ELEMENT: text in the block
    CertAuthMode m_certificatePolicy = CERT_AUTH_MODE_AUTO;
    Protocol m_primaryProtocol = Protocol::SSL;
    bool m_bPromptForChallengePW = false;
    bool m_bConnectOnDemand = false;
    bool m_bActivateOnImport = false;
    bool m_bStandardAuthOnly = false;
    bool m_bHostInProfile = false;
};
