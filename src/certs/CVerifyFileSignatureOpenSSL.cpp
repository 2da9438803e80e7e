// Embedded code-sign block check; see CVerifyFileSignatureOpenSSL.h.
#include "certs/CVerifyFileSignatureOpenSSL.h"

#include <utility>

#include <openssl/x509.h>

#include "certs/COpenSSLCertificate.h"
#include "certs/CSignFile.h"
#include "certs/CertStatusCodes.h"
#include "certs/VerifyFileSignatureStatusCodes.h"
#include "common/CAppLog.h"
#include "common/CStringUtils.h"
#include "ipc/CCodeSignTlv.h"
#include "ipc/TlvStatus.h"
#include "platform/OpenSSLPtr.h"

// Verifies files that carry their signature inside themselves. All validity calls end in check,
// which opens the file, takes the code-sign block from it, proves the signature over the signed
// part with the block's certificate, and then judges names, signing time, chain and dates,
// stopping at the first step that fails. The overloads that take several signers repeat that pass
// per signer until one succeeds. VerifyCodeSigningCertificate supplies the chain step by
// rebuilding signer and intermediate from the same block. GetTimestamp and ExtractTLV_File only
// read fields and prove nothing about them.
CVerifyFileSignatureOpenSSL s_opensslVerifyFileSignature;

namespace {

enum class BlockValue { SIGNATURE, CERT, IM_CERT };

// One value of the block, read by a size query and then into a buffer of that size.
long embeddedReadValue(const CCodeSignTlv& block, BlockValue which, std::vector<unsigned char>& out)
{
    // length goes both ways: it carries the buffer's capacity in and the value's size out, which
    // lets one lambda serve the size query and the real read.
    auto read = [&](unsigned char* buffer, unsigned int& length) {
        switch (which) {
        case BlockValue::SIGNATURE:
            return block.GetSignature(nullptr, buffer, length, CCodeSignTlv::TLV_TYPE_SIGNATURE);
        case BlockValue::CERT:
            return block.GetCert(buffer, length);
        case BlockValue::IM_CERT:
            break;
        }
        return block.GetImCert(buffer, length);
    };
    unsigned int length = 0;
    long rc = read(nullptr, length);
    // The size query passes no buffer, so "insufficient buffer" is its normal answer and comes
    // with the needed length. Other failures, a missing attribute among them, go back unchanged,
    // because VerifyCodeSigningCertificate tells them apart.
    if (rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return rc;
    }
    out.assign(length, 0);
    rc = read(out.data(), length);
    // Trims to the length the second read reported: if the query said 256 and the read 250, 250
    // bytes remain. A failed read leaves out empty rather than full of zeros.
    out.resize(rc == 0 ? length : 0);
    return rc;
}

}  // namespace

CVerifyFileSignatureOpenSSL::CVerifyFileSignatureOpenSSL(std::string codeSignCaFolder)
    : m_trust(std::move(codeSignCaFolder))
{
}

long CVerifyFileSignatureOpenSSL::IsValid(const char* path, const char* expectedSigner, unsigned long long killDate,
                                          const char* originalName, const char* fileVersion)
{
    // A null content skips the copy of the signed part; the verdict is reached the same way.
    return check(path, expectedSigner, killDate, originalName, fileVersion, nullptr);
}

long CVerifyFileSignatureOpenSSL::check(const char* path, const char* expectedSigner, unsigned long long killDate,
                                        const char* originalName, const char* fileVersion,
                                        std::vector<unsigned char>* content)
{
    if (path == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid parameter for validating file signature");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // One read of the file: the block, the signed part and both fields all come from it.
    CSignFile file;
    long rc = file.Open(path);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CSignFile::Open", rc, "File (%s)", path);
        return rc;
    }
    CCodeSignTlv block;
    rc = file.GetTlv(block);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CSignFile::GetTlv", rc, "File (%s)", path);
        return rc;
    }
    rc = block.IsValid();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCodeSignTlv::IsValid", rc,
                              "%s does not contain a valid code sign TLV", path);
        // The block's own status goes to the log only; callers see this one code for every
        // malformed block.
        return CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV;
    }
    std::vector<unsigned char> signature;
    rc = embeddedReadValue(block, BlockValue::SIGNATURE, signature);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCodeSignTlv::GetSignature", rc, "File (%s)", path);
        return rc;
    }
    std::vector<unsigned char> certDer;
    rc = embeddedReadValue(block, BlockValue::CERT, certDer);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCodeSignTlv::GetCert", rc, "File (%s)", path);
        return rc;
    }
    // The constructor reports its result through rc, so rc has to be tested before cert is used.
    COpenSSLCertificate cert(rc);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate", rc);
        return rc;
    }
    // An empty attribute is no certificate either.
    static const unsigned char noBytes = 0;
    // data() of an empty vector may be null, so an empty attribute is passed as a valid pointer
    // with length 0 and Open decides its status.
    rc = cert.Open(static_cast<unsigned int>(certDer.size()), certDer.empty() ? &noBytes : certDer.data());
    // Guards the later uses of GetX509Cert: an Open that returns 0 but yields no certificate
    // becomes a failure here.
    if (rc == 0 && cert.GetX509Cert() == nullptr) rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::Open", rc, "File (%s)", path);
        return rc;
    }
    const unsigned char* signedPart = nullptr;
    unsigned int signedLength = 0;
    // signedPart is a borrowed pointer obtained from file. It is used again for the content copy
    // at the end, so file has to stay open and unchanged until then.
    rc = file.GetBinary(signedPart, signedLength);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ISignFileInterface::GetBinary", rc, "File (%s)", path);
        return rc;
    }
    // Success shows only that the signed part matches the key of the certificate the file itself
    // brought along. Whether that certificate deserves trust is settled by the signer name and
    // chain steps below, so neither may be dropped.
    rc = cert.VerifyBufferSignature(signedPart, signedLength, signature.data(),
                                    static_cast<unsigned int>(signature.size()));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::VerifyBufferSignature", rc,
                              "File (%s)", path);
        return rc;
    }
    rc = CCodeSignTrust::CheckSignerName(cert.GetX509Cert(), expectedSigner);
    if (rc != 0) {
        return rc;
    }
    if (originalName != nullptr) {
        rc = checkObjname(file, path, originalName);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "checkObjname failed", rc, "Original name (%s)",
                                  originalName);
            return rc;
        }
    }
    // Any non-null version ends in failure, even for a correctly signed file. Signature, signer
    // and object name errors are reported ahead of it, while the timestamp and chain are not
    // reached.
    if (fileVersion != nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "IsValid", VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED,
                              "File version check not implemented on this platform.");
        return VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED;
    }
    // The signing time first: the chain is judged as it stood then.
    unsigned long long timestamp = 0;
    rc = file.GetTimestamp(timestamp);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ISignFileInterface::GetTimestamp", rc, "File (%s)", path);
        return rc;
    }
    // Works from the same block as above, so the certificate chained here is the one whose key
    // verified the signature.
    rc = VerifyCodeSigningCertificate(block, timestamp);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "VerifyCodeSignCertificate", rc, "File (%s)", path);
        return rc;
    }
    // The kill date itself still passes: with killDate 1000 a timestamp of 1000 is accepted and
    // 999 refused. A killDate of 0 refuses nothing, as the values are unsigned.
    if (timestamp < killDate) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "Timestamp predates valid epoch",
                              CERTIFICATE_ERROR_INVALID_TIMESTAMP, "File (%s)", path);
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    rc = cert.VerifySignDate(timestamp);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::VerifySignDate", rc, "File (%s)",
                              path);
        return rc;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Code-signing verification succeeded. File (%s)", path);
    // Copied only after the last step has passed, so a failed check never hands out bytes.
    if (content != nullptr) content->assign(signedPart, signedPart + signedLength);
    return 0;
}

long CVerifyFileSignatureOpenSSL::IsValidContent(const char* path, std::vector<const char*> expectedSigners,
                                                 unsigned long long killDate, const char* originalName,
                                                 const char* fileVersion, std::vector<unsigned char>& content)
{
    content.clear();
    // An empty list still needs one pass. Without this entry the loop would not run and the result
    // would be CERTIFICATE_ERROR_UNKNOWN.
    if (expectedSigners.empty()) expectedSigners.push_back(nullptr);
    long rc = CERTIFICATE_ERROR_UNKNOWN;
    for (const char* signer : expectedSigners) {
        // Every signer costs a complete check with its own read of the file. For signers {A, B}
        // and a file signed by B, the first pass fails on the name and the second reads again;
        // content then comes from that second read, the one that was accepted.
        rc = check(path, signer, killDate, originalName, fileVersion, &content);
        if (rc == 0) break;
    }
    return rc;
}

long CVerifyFileSignatureOpenSSL::IsValid(const char* path, std::vector<const char*> expectedSigners,
                                          unsigned long long killDate, const char* originalName,
                                          const char* fileVersion)
{
    if (expectedSigners.empty()) {
        // nullptr converts to const char*, so this reaches the single-signer overload and does not
        // recurse.
        return IsValid(path, nullptr, killDate, originalName, fileVersion);
    }
    long rc = CERTIFICATE_ERROR_UNKNOWN;
    for (const char* signer : expectedSigners) {
        // When no signer fits, the status belongs to the last signer tried.
        rc = IsValid(path, signer, killDate, originalName, fileVersion);
        if (rc == 0) break;
    }
    return rc;
}

long CVerifyFileSignatureOpenSSL::GetTimestamp(const char* path, unsigned long long& time)
{
    time = 0;
    CSignFile file;
    long rc = file.Open(path);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSignFile::Open", rc);
        return rc;
    }
    // The signature is not checked on this path, so the time is merely what the file claims.
    // Decisions that depend on it need IsValid.
    rc = file.GetTimestamp(time);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSignFile::GetTimestamp", rc);
    }
    return rc;
}

long CVerifyFileSignatureOpenSSL::ExtractTLV_File(const char* path, CCodeSignTlv& block)
{
    CSignFile file;
    long rc = file.Open(path);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSignFile::Open", rc);
        return rc;
    }
    // The block is handed over as found, without CCodeSignTlv::IsValid; a caller that relies on
    // its contents has to run that itself.
    rc = file.GetTlv(block);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSignFile::GetTlv", rc);
    }
    return rc;
}

bool CVerifyFileSignatureOpenSSL::ObjnameMatches(const std::string& objname, const std::string& originalName)
{
    if (objname == originalName) {
        return true;
    }
    // "tool" has no dot and becomes the pattern "tool.*", which takes "tool.sh" but not "toolbox".
    // "tool.sh" has a dot, so no pattern is built and the equality test above was its only chance.
    return originalName.find('.') == std::string::npos &&
           CStringUtils::compareWithWildStr(objname, originalName + ".*");
}

long CVerifyFileSignatureOpenSSL::checkObjname(const ISignFileInterface& file, const char* path,
                                               const char* originalName)
{
    // path is needed for the "%s" in the log calls below, and a null originalName could not be
    // turned into the std::string that ObjnameMatches takes.
    if (path == nullptr || originalName == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::string objname;
    long rc = file.GetObjname(objname);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CSignFile::GetObjname", rc, "File (%s)", path);
        return rc;
    }
    if (!ObjnameMatches(objname, originalName)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Embedded original filename (%s) in file %s does not match %s.",
                      objname.c_str(), path, originalName);
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    return 0;
}

long CVerifyFileSignatureOpenSSL::VerifyCodeSigningCertificate(const CCodeSignTlv& block,
                                                               unsigned long long signingTime) const
{
    std::vector<unsigned char> certDer;
    long rc = embeddedReadValue(block, BlockValue::CERT, certDer);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCodeSignTlv::GetCert", rc);
        return rc;
    }
    const unsigned char* p = certDer.data();
    // d2i_X509 advances the pointer it is given, hence the separate p. An empty value never
    // reaches the parser and ends in the same provider error as unreadable DER.
    X509Ptr signer(certDer.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(certDer.size())));
    if (!signer) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "d2i_X509", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    X509StackPtr untrusted(sk_X509_new_null());
    if (!untrusted) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "sk_X509_new_null", CERTIFICATE_ERROR_MEMALLOC_FAILED);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    std::vector<unsigned char> imDer;
    rc = embeddedReadValue(block, BlockValue::IM_CERT, imDer);
    // A missing intermediate is normal, for instance when the CA folder's certificate issued the
    // signer directly. The chain is then tried with an empty stack; other read errors stop the
    // check.
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCodeSignTlv::GetImCert", rc);
        return rc;
    }
    if (rc == 0 && !imDer.empty()) {
        const unsigned char* q = imDer.data();
        X509Ptr intermediate(d2i_X509(nullptr, &q, static_cast<long>(imDer.size())));
        // An unreadable intermediate only fails the chain, like a missing one.
        if (intermediate && sk_X509_push(untrusted.get(), intermediate.get()) > 0) {
            // sk_X509_push returns the new count, or 0 on failure, and takes no reference of its
            // own. After a successful push the stack owns the certificate, so X509Ptr must let go
            // or it would be freed twice; after a failed push X509Ptr still frees it.
            intermediate.release();
        }
    }
    // Both pointers are only lent for the call; the smart pointers free signer and stack on
    // return.
    return m_trust.VerifySigner(signer.get(), untrusted.get(), signingTime);
}

bool CVerifyFileSignatureOpenSSL::IsBASHFile(const char* path)
{
    return CSignFile::IsBashFile(path);
}

bool CVerifyFileSignatureOpenSSL::IsXmlFile(const char* path)
{
    return CSignFile::IsXmlFile(path);
}

long CVerifyFileSignatureOpenSSL::MakeCatFilePath(const char* source, std::string& destination)
{
    if (source == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Bad parameter to MakeCatFilePath");
        // destination keeps its old value on this path.
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    destination = source;
    const size_t dot = destination.rfind('.');
    // A source without a dot only gains the suffix: "tool" gives "tool.ctl". With several dots
    // only the last goes, so "a.tar.gz" gives "a.targz.ctl".
    if (dot != std::string::npos) {
        destination.erase(dot, 1);
    }
    destination += ".ctl";
    return 0;
}
