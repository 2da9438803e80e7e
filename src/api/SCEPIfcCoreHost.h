// The API core's side of the SCEP handler (ISCEPIfcHost over ClientIfcInternal and its
// agent link). It keeps the certificate object of the last enrolled certificate. Called on
// the thread that drives the SCEP handler; the enrolled certificate is under its own lock.
#pragma once

#include <memory>
#include <mutex>

#include "api/ISCEPIfcHost.h"

class ClientIfcInternal;

class SCEPIfcCoreHost final : public ISCEPIfcHost
{
public:
    explicit SCEPIfcCoreHost(ClientIfcInternal& core);
    ~SCEPIfcCoreHost() override;
    SCEPIfcCoreHost(const SCEPIfcCoreHost&) = delete;
    SCEPIfcCoreHost& operator=(const SCEPIfcCoreHost&) = delete;

    void notice(const std::string& text, MessageType type) override;
    long setUserPrompt(ConnectPromptInfo& prompt) override;
    void withdrawUserPrompt() override;
    void disconnect() override;
    void setOperatingMode(OperatingMode mode) override;
    void unsetOperatingMode(OperatingMode mode) override;
    void setEnrollClientCert(std::unique_ptr<CertObj> cert) override;
    long SendIpcMessageToAgent(const CIpcMessage& message) override;

private:
    ClientIfcInternal& m_core;
    std::mutex m_certLock;
    std::unique_ptr<CertObj> m_enrolledCert;  // m_certLock
};
