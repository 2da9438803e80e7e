// The signature check of a signed script or XML file: the code-sign block behind its
// signed part (CSignFile) must hold a signature over that part by a signer certificate
// that names the expected signer, chained at the file's timestamp to the machine's
// code-signing CA folder with code-signing usage (CCodeSignTrust, with the block's
// intermediate as the untrusted chain) and was valid at that timestamp, which must not be
// before the kill date. A signer whose certificate has expired since still vouches for
// what it signed while it was valid.
//
// The file is read once per check and every step works on those bytes. The process-wide
// object s_opensslVerifyFileSignature checks against the machine's folder; tests make
// their own over another folder. No state between calls; any thread.
#pragma once

#include <string>
#include <vector>

#include "certs/CCodeSignTrust.h"
#include "common/IVerifyFileSignature.h"

class CCodeSignTlv;
class ISignFileInterface;

class CVerifyFileSignatureOpenSSL : public IVerifyFileSignature
{
public:
    CVerifyFileSignatureOpenSSL() = default;
    explicit CVerifyFileSignatureOpenSSL(std::string codeSignCaFolder);
    ~CVerifyFileSignatureOpenSSL() override = default;

    long IsValid(const char* path, const char* expectedSigner, unsigned long long killDate,
                 const char* originalName, const char* fileVersion) override;
    long IsValid(const char* path, std::vector<const char*> expectedSigners, unsigned long long killDate,
                 const char* originalName, const char* fileVersion) override;
    // The file's timestamp field.
    long GetTimestamp(const char* path, unsigned long long& time) override;
    // The signed part as checked (its length field in the form that was signed), without
    // the signature block after it.
    long IsValidContent(const char* path, std::vector<const char*> expectedSigners, unsigned long long killDate,
                        const char* originalName, const char* fileVersion,
                        std::vector<unsigned char>& content) override;

    // The code-sign block of a signed file (a file without one gives the marker alone).
    static long ExtractTLV_File(const char* path, CCodeSignTlv& block);
    // The opened file's object name against originalName (see ObjnameMatches);
    // CERTIFICATE_ERROR_VERIFY_NAME_FAILED when it does not match. path is for the log.
    static long checkObjname(const ISignFileInterface& file, const char* path, const char* originalName);
    // An original name without a "." matches itself and itself with any extension
    // (posture: posture, posture.sh); one with a "." only itself. Case counts.
    static bool ObjnameMatches(const std::string& objname, const std::string& originalName);
    // The block's signer certificate, with the block's first intermediate as the untrusted
    // chain, verified for code signing against the CA folder as the chain stood at
    // signingTime (0: now).
    long VerifyCodeSigningCertificate(const CCodeSignTlv& block, unsigned long long signingTime) const;

    static bool IsBASHFile(const char* path);
    static bool IsXmlFile(const char* path);
    // The catalogue file of source: its last "." removed and ".ctl" appended
    // (/a/tool.sh gives /a/toolsh.ctl). GLOBAL_ERROR_BAD_PARAMETER for null.
    static long MakeCatFilePath(const char* source, std::string& destination);

private:
    // One check on one read of the file; on success content (when given) receives the
    // signed part.
    long check(const char* path, const char* expectedSigner, unsigned long long killDate, const char* originalName,
               const char* fileVersion, std::vector<unsigned char>* content);

    CCodeSignTrust m_trust;
};

extern CVerifyFileSignatureOpenSSL s_opensslVerifyFileSignature;
