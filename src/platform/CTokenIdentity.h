// One identity on a smart-card token: its certificate (DER) and what finds its private key
// again (the token's serial number and label, the shared object id). Signs through its
// module, which it keeps loaded. Immutable once listed; any thread.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/CPkcs11Module.h"

class CTokenIdentity
{
public:
    CTokenIdentity(std::shared_ptr<CPkcs11Module> module, std::vector<unsigned char> certDer, std::string tokenSerial,
                   std::string tokenLabel, std::string label, std::vector<unsigned char> id,
                   std::vector<std::vector<unsigned char>> tokenCertificates = {});

    const std::vector<unsigned char>& CertDer() const { return m_certDer; }
    const std::string& TokenSerial() const { return m_tokenSerial; }
    const std::string& TokenLabel() const { return m_tokenLabel; }
    const std::string& Label() const { return m_label; }
    const std::vector<unsigned char>& Id() const { return m_id; }
    // The other certificates (DER) its token held when it was listed (its issuing CAs, for one).
    const std::vector<std::vector<unsigned char>>& TokenCertificates() const { return m_tokenCertificates; }

    CPkcs11Module::Status Sign(CPkcs11Module::SignKind kind, int mdNid, std::span<const unsigned char> input,
                               std::span<const char> pin, std::vector<unsigned char>& signature) const;
    // A holder of its token's login more, or less: the last release logs the token out.
    void HoldLogin() const;
    CPkcs11Module::Status ReleaseLogin() const;

    CPkcs11Module::Status SignMechanisms(std::vector<unsigned long>& out) const;

private:
    std::shared_ptr<CPkcs11Module> m_module;
    std::vector<unsigned char> m_certDer;
    std::string m_tokenSerial;
    std::string m_tokenLabel;
    std::string m_label;
    std::vector<unsigned char> m_id;
    std::vector<std::vector<unsigned char>> m_tokenCertificates;
};
