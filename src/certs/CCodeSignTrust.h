// The trust decision on the signer of a file that is about to run: its certificate must
// carry code-signing usage and chain, through the intermediates the signed file brings, to
// an anchor of the machine's code-signing CA folder and nowhere else; and its subject must
// name the expected signer.
//
// The chain is judged as it stood when the file was signed: a signer whose certificate has
// expired since still vouches for what it signed while it was valid (the caller checks that
// the signing time lies within the signer's validity and after the kill date); a signing
// time later than now is judged now. The chain is verified at OpenSSL security level 2
// (RSA keys of at least 2048 bits, no MD5 or SHA-1 signatures), and every certificate of
// it below the anchor must be signed with SHA-256 or a stronger digest.
//
// Each verification builds its own X509_STORE from the folder and its own X509_STORE_CTX,
// with the file's intermediates as the untrusted chain: nothing is added to a store that
// another verification (a gateway's certificate, another file) could see. The folder and
// the files taken from it must belong to root or to the account this process runs as and
// must not be writable by group or others; symbolic links are not followed
// (CCertFileAccess). The folder is read afresh by every verification. Any thread; the
// object is not changed after construction.
#pragma once

#include <string>

#include <openssl/types.h>

class CCodeSignTrust
{
public:
    static constexpr const char* MACHINE_CA_FOLDER = "/opt/.vexlo/certificates/codesign/";

    explicit CCodeSignTrust(std::string caFolder = MACHINE_CA_FOLDER);

    // 0 when signer has the code-signing extended key usage (and, with a key usage
    // extension, digitalSignature) and chained, at signingTime (seconds since 1970; 0 or a
    // time to come: now), to an anchor of the folder with the help of intermediates (may
    // be null). CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED otherwise, the reason logged;
    // CERTIFICATE_ERROR_BAD_PARAMETER without a signer.
    long VerifySigner(X509* signer, STACK_OF(X509)* intermediates, unsigned long long signingTime) const;

    // 0 when expectedSigner (null: any) equals, ignoring case, the subject's common name
    // or else its organisational unit; CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED
    // otherwise (both mismatches logged).
    static long CheckSignerName(const X509* signer, const char* expectedSigner);

    const std::string& CaFolder() const { return m_caFolder; }

private:
    // Adds every certificate of the folder's .pem and .crt files to store; the number
    // added (0 when the folder is missing or not trusted).
    int loadAnchors(X509_STORE* store) const;

    std::string m_caFolder;
};
