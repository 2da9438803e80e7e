// The signature check of a program that is neither a script nor an XML file: a detached
// CMS signature lies beside it as "<program>.p7s" (DER or PEM, as `openssl cms -sign
// -binary -outform DER|PEM` writes it). It must hold exactly one signer, whose signature
// over the program's bytes verifies with a SHA-2 digest, whose certificate names the
// expected signer and chained, at its signing time, to the machine's code-signing CA
// folder with code-signing usage (CCodeSignTrust, the CMS's own certificates as the
// untrusted chain), and whose signing-time attribute is not before the kill date and
// within the certificate's validity (a certificate that has expired since still vouches
// for what it signed while it was valid). This takes the place of the platform code-signature check that comes first in
// the collective verifier.
//
// The launcher passes /proc/self/fd/<n> of the descriptor it will execute: the bytes
// checked are read through that path, and the signature file is found beside the name
// the descriptor was opened under (a deleted file has none). With an original name, the
// program's base name must carry it (the name itself, or with an extension when it has
// no "."). No state between calls; any thread.
#pragma once

#include <string>
#include <vector>

#include "certs/CCodeSignTrust.h"
#include "common/IVerifyFileSignature.h"

class CVerifyFileSignatureCms : public IVerifyFileSignature
{
public:
    static constexpr const char* SIGNATURE_SUFFIX = ".p7s";

    CVerifyFileSignatureCms() = default;
    explicit CVerifyFileSignatureCms(std::string codeSignCaFolder);
    ~CVerifyFileSignatureCms() override = default;

    // CERTIFICATE_ERROR_BAD_PARAMETER without a path or with a kill date of 0;
    // CERTIFICATE_ERROR_BAD_HANDLE without a readable signature file;
    // CERTIFICATE_ERROR_SIGN_VERIFY_FAILED for a signature that does not parse or verify;
    // CERTIFICATE_ERROR_HASH_ALGORITHM_NOT_SUPPORTED for a digest other than SHA-2;
    // CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED for a wrong or untrusted signer;
    // CERTIFICATE_ERROR_VERIFY_NAME_FAILED for a wrong original name;
    // CERTIFICATE_ERROR_NO_TIMESTAMP / INVALID_TIMESTAMP for the signing time;
    // VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED for any file version, after the rest.
    long IsValid(const char* path, const char* expectedSigner, unsigned long long killDate,
                 const char* originalName, const char* fileVersion) override;
    long IsValid(const char* path, std::vector<const char*> expectedSigners, unsigned long long killDate,
                 const char* originalName, const char* fileVersion) override;
    // The signing-time attribute of the signature beside path, unverified.
    long GetTimestamp(const char* path, unsigned long long& time) override;
    // The whole file, as read for the check.
    long IsValidContent(const char* path, std::vector<const char*> expectedSigners, unsigned long long killDate,
                        const char* originalName, const char* fileVersion,
                        std::vector<unsigned char>& content) override;

    // The name of the file path stands for: the target of a /proc/self/fd/<n> link, else
    // path itself. CERTIFICATE_ERROR_BAD_HANDLE for a deleted or unnamed file.
    static long ResolveFileName(const char* path, std::string& name);

private:
    // One check on one read of the file; bytes holds that read (cleared on failure).
    long check(const char* path, const char* expectedSigner, unsigned long long killDate, const char* originalName,
               const char* fileVersion, std::vector<unsigned char>& bytes);

    CCodeSignTrust m_trust;
};

extern CVerifyFileSignatureCms s_cmsVerifyFileSignature;
