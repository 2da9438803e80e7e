// Files signed at test time the way the maker signs what the library runs: a script with
// its code-sign block (object name, timestamp, the signer's certificate, one intermediate
// and an SHA-256 signature made by `openssl dgst` over the signed part), and a program with
// a detached CMS signature beside it ("<program>.p7s", `openssl cms -sign -binary`). The
// certificates come from a CertFactory; MakerHierarchy defines the maker's own (a root, an
// intermediate and a code-signing leaf naming the maker's team).
#pragma once

#include "CertFixtures.h"
#include "certs/CSignFile.h"
#include "certs/CVerifyFileSignatureCms.h"
#include "ipc/CCodeSignTlv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace certtest {

constexpr const char* kMakerTeam = "VEXLOTEAM1";
constexpr const char* kMakerSignerCN = "Vexlo Code Signing";

// Defines csroot, csinter and cssigner (O=Vexlo, OU=the team, CN=kMakerSignerCN).
inline void MakerHierarchy(CertFactory& factory)
{
    const std::vector<std::string> caExt{"basicConstraints = critical, CA:TRUE",
                                         "keyUsage = critical, keyCertSign, cRLSign", "subjectKeyIdentifier = hash"};
    const int64_t day = 86400;
    factory.Define({"csroot", "ec:P-256", "csroot", "/O=Vexlo/CN=Vexlo Code Signing Root", "", caExt, -day,
                    3650 * day});
    factory.Define({"csinter", "ec:P-256", "csinter", "/O=Vexlo/CN=Vexlo Code Signing CA", "csroot",
                    {"basicConstraints = critical, CA:TRUE, pathlen:0", "keyUsage = critical, keyCertSign, cRLSign",
                     "subjectKeyIdentifier = hash"}});
    factory.Define({"cssigner", "ec:P-256", "cssigner",
                    std::string("/O=Vexlo/OU=") + kMakerTeam + "/CN=" + kMakerSignerCN, "csinter",
                    {"basicConstraints = CA:FALSE", "keyUsage = digitalSignature", "extendedKeyUsage = codeSigning"}});
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes, mode_t mode)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
}

// A shell script with the three fields a signature needs, then body and "exit 0".
inline std::string ScriptImage(const std::string& body)
{
    return "#!/bin/sh\n"
           "BASH_BASE_SIZE=0x00000000\n"
           "VEXLO_QP_TIMESTAMP=0x0000000000000000\n"
           "VEXLO_QP_OBJNAME=" + std::string(CSignFile::m_szVexloQPObjnameVarDefault) + "\n" + body + "exit 0\n";
}

// Signs the script at path in place with the signer (issued by inter); false on a failure
// (also a test failure).
inline bool SignScript(CertFactory& factory, const std::string& path, const std::string& signer,
                       const std::string& inter, const std::string& objname, unsigned long long timestamp)
{
    const CertFixture* leaf = factory.Get(signer);
    const CertFixture* middle = factory.Get(inter);
    if (leaf == nullptr || middle == nullptr) return false;
    CSignFile file;
    bool ok = file.Open(path.c_str()) == 0 && file.SetObjname(objname) == 0 && file.SetTimestamp(timestamp) == 0;
    const unsigned char* part = nullptr;
    unsigned int length = 0;
    ok = ok && file.GetBinary(part, length) == 0;
    if (!ok) {
        ADD_FAILURE() << "cannot open " << path << " as a signable script";
        return false;
    }
    const std::string partPath = path + ".part", sigPath = path + ".sig";
    WriteBytes(partPath, std::string(reinterpret_cast<const char*>(part), length), 0600);
    ok = CertFactory::RunOpenssl({"dgst", "-sha256", "-sign", leaf->keyPath, "-out", sigPath, partPath}) == 0;
    const std::string signature = ReadBytes(sigPath);
    std::remove(partPath.c_str());
    std::remove(sigPath.c_str());
    CCodeSignTlv block;
    ok = ok && block.SetCert(leaf->der.data(), static_cast<unsigned int>(leaf->der.size())) == 0 &&
         block.AddImCert(middle->der.data(), static_cast<unsigned int>(middle->der.size())) == 0 &&
         block.SetSignature(nullptr, reinterpret_cast<const unsigned char*>(signature.data()),
                            static_cast<unsigned int>(signature.size()), CCodeSignTlv::TLV_TYPE_SIGNATURE) == 0 &&
         file.SetTlv(block) == 0 && file.Write(path.c_str()) == 0;
    ::chmod(path.c_str(), 0755);
    EXPECT_TRUE(ok) << "signing " << path;
    return ok;
}

// Writes "<path>.p7s", the detached signature of the file at path; false on a failure.
// The options go to `openssl cms -sign` as they are ("-keyid": name the signer by its key
// identifier).
inline bool SignProgram(CertFactory& factory, const std::string& path, const std::string& signer,
                        const std::string& inter, const std::string& outform = "DER",
                        const std::vector<std::string>& options = {})
{
    const CertFixture* leaf = factory.Get(signer);
    const CertFixture* middle = factory.Get(inter);
    if (leaf == nullptr || middle == nullptr) return false;
    std::vector<std::string> args{"cms", "-sign", "-binary", "-in", path, "-signer", leaf->certPath,
                                  "-inkey", leaf->keyPath, "-certfile", middle->certPath, "-outform",
                                  outform, "-out", path + CVerifyFileSignatureCms::SIGNATURE_SUFFIX};
    args.insert(args.end(), options.begin(), options.end());
    const int rc = CertFactory::RunOpenssl(args);
    EXPECT_EQ(rc, 0) << "signing " << path;
    return rc == 0;
}

}  // namespace certtest
