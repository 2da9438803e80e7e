// The host data of one secure gateway as the connection manager and applications read and
// set it. HostProfile is the implementation kept by the profile manager. Getters return
// copies; an implementation is not synchronised (each holder uses its own object or reads
// a shared one without changing it).
#pragma once

#include <string>

class IHostData
{
public:
    virtual void setHostName(const std::string& name) = 0;
    virtual std::string getHostName() const = 0;
    virtual void setHostAddress(const std::string& address) = 0;
    virtual std::string getHostAddress() const = 0;
    virtual void setCertificatePolicy(const std::string& policy) = 0;
    virtual std::string getCertificatePolicy() const = 0;
    virtual void setPrimaryProtocol(const std::string& protocol) = 0;
    virtual std::string getPrimaryProtocol() const = 0;
    virtual void setStandardAuthOnly(bool standardOnly) = 0;
    virtual bool getStandardAuthOnly() const = 0;
    virtual void setAuthMethodDuringIKENegotiation(const std::string& method) = 0;
    virtual std::string getAuthMethodDuringIKENegotiation() const = 0;
    virtual void setIKEIdentity(const std::string& identity) = 0;
    virtual std::string getIKEIdentity() const = 0;
    virtual void setCertAuthHash(const std::string& hash) = 0;
    virtual std::string getCertAuthHash() const = 0;
    virtual bool getHostInProfile() const = 0;
    virtual void setHostInProfile(bool inProfile) = 0;
    virtual ~IHostData() = default;
};
