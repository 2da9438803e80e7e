// The file-signature check the launcher and the connection manager use: asks each verifier
// of its list in order and accepts the first success. By default the list holds the two
// process-wide verifiers, the detached-signature check of programs first and the embedded
// code-sign block check of scripts and XML files second; the verifiers are not owned.
// Otherwise the last verifier's status is the answer; an empty list answers
// CERTIFICATE_ERROR_UNKNOWN. A caller makes one for its own use; no state between calls.
#pragma once

#include <vector>

#include "common/IVerifyFileSignature.h"

class CVerifyFileSignatureCollective : public IVerifyFileSignature
{
public:
    CVerifyFileSignatureCollective();
    // Tests choose their verifiers (checking against their own CA folders).
    explicit CVerifyFileSignatureCollective(std::vector<IVerifyFileSignature*> verifiers);
    ~CVerifyFileSignatureCollective() override = default;

    long IsValid(const char* path, const char* expectedSigner, unsigned long long killDate,
                 const char* originalName, const char* fileVersion) override;
    long IsValid(const char* path, std::vector<const char*> expectedSigners, unsigned long long killDate,
                 const char* originalName, const char* fileVersion) override;
    // The first verifier that yields a time; CERTIFICATE_ERROR_NO_TIMESTAMP when none does.
    long GetTimestamp(const char* path, unsigned long long& time) override;

    // The first verifier that accepts hands out its content.
    long IsValidContent(const char* path, std::vector<const char*> expectedSigners, unsigned long long killDate,
                        const char* originalName, const char* fileVersion,
                        std::vector<unsigned char>& content) override;

    // Appends the two process-wide verifiers, the detached-signature check first, unless
    // the list holds them already (the default constructor has put them there): each is
    // asked once.
    void CreateVerifyFileSignList();

private:
    std::vector<IVerifyFileSignature*> m_verifiers;
};
