// One token identity; see CTokenIdentity.h.
#include "platform/CTokenIdentity.h"

#include <utility>

// Holds one certificate's data and forwards each signing and login call to the shared module,
// passing itself along so the module knows which identity is meant; a null module is tolerated
// throughout.
CTokenIdentity::CTokenIdentity(std::shared_ptr<CPkcs11Module> module, std::vector<unsigned char> certDer,
                               std::string tokenSerial, std::string tokenLabel, std::string label,
                               std::vector<unsigned char> id,
                               std::vector<std::vector<unsigned char>> tokenCertificates)
    : m_module(std::move(module)),
      m_certDer(std::move(certDer)),
      m_tokenSerial(std::move(tokenSerial)),
      m_tokenLabel(std::move(tokenLabel)),
      m_label(std::move(label)),
      m_id(std::move(id)),
      m_tokenCertificates(std::move(tokenCertificates))
{
}

// Without a module the result is FAILED and signature keeps its old content; otherwise the
// module's status is returned unchanged. The PIN is only passed on as a view, with no copy kept
// here.
CPkcs11Module::Status CTokenIdentity::Sign(CPkcs11Module::SignKind kind, int mdNid,
                                           std::span<const unsigned char> input, std::span<const char> pin,
                                           std::vector<unsigned char>& signature) const
{
    if (!m_module) return CPkcs11Module::Status::FAILED;
    return m_module->Sign(*this, kind, mdNid, input, pin, signature);
}

void CTokenIdentity::HoldLogin() const
{
    // A hold without a module is silently skipped, since there is no status to return; the
    // matching ReleaseLogin then answers FAILED.
    if (m_module) m_module->HoldLogin(*this);
}

CPkcs11Module::Status CTokenIdentity::ReleaseLogin() const
{
    if (!m_module) return CPkcs11Module::Status::FAILED;
    return m_module->ReleaseLogin(*this);
}

CPkcs11Module::Status CTokenIdentity::SignMechanisms(std::vector<unsigned long>& out) const
{
    // Emptied before the module check, so a reused vector holds no mechanisms of an earlier call
    // when FAILED is returned below.
    out.clear();
    if (!m_module) return CPkcs11Module::Status::FAILED;
    return m_module->SignMechanisms(*this, out);
}
