// File signatures checked before launch, on files signed at test time with the openssl
// command line: a script signed into its code-sign block and a program with a detached
// CMS signature beside it pass; a changed byte, a wrong signer, a signer without
// code-signing usage or from another root, a signer below the security level or signed
// with a digest code signing refuses, a signature from before the kill date and a swapped
// file fail, each with its status; a signer that has expired since it signed still
// vouches for what it signed; a detached signature passes whether it names its signer by
// issuer and serial or by key identifier, in definite or indefinite lengths, and one that
// lists an unknown digest, or one OpenSSL cannot even name, is refused; and the launcher runs only what passes, from the
// very bytes that were checked.
#include "certs/CCodeSignTrust.h"
#include "certs/CSignFile.h"
#include "certs/CVerifyFileSignatureCms.h"
#include "certs/CVerifyFileSignatureCollective.h"
#include "certs/CVerifyFileSignatureOpenSSL.h"
#include "certs/CertStatusCodes.h"
#include "certs/VerifyFileSignatureStatusCodes.h"
#include "common/CProcessApi.h"
#include "common/StatusCodes.h"
#include "common/LogTestSupport.h"
#include "common/StatusNamesTestSupport.h"
#include "ipc/CCodeSignTlv.h"
#include "ipc/TlvStatus.h"
#include "platform/OpenSSLPtr.h"

#include "CertFixtures.h"
#include "CodeSignFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// pem.h first: cms.h declares its PEM readers only after it.
#include <openssl/pem.h>
#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

using certtest::CertFactory;
using certtest::CertFixture;
using certtest::CertSpec;

constexpr const char* kTeam = "VEXLOTEAM1";
constexpr const char* kSignerCN = "Vexlo Code Signing";

std::string vfsRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void vfsWrite(const std::string& path, const std::string& bytes, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
}

unsigned long long vfsNow()
{
    return static_cast<unsigned long long>(::time(nullptr));
}

// Certificates of a code-signing hierarchy and a stranger's, made once for the program;
// the CA folder holds the code-signing root only.
class CodeSignCerts
{
public:
    static CodeSignCerts& Get()
    {
        static CodeSignCerts certs;
        return certs;
    }

    CertFactory factory;
    std::string caFolder;

private:
    CodeSignCerts()
    {
        const std::vector<std::string> caExt{"basicConstraints = critical, CA:TRUE",
                                             "keyUsage = critical, keyCertSign, cRLSign",
                                             "subjectKeyIdentifier = hash"};
        const std::vector<std::string> codeSignExt{"basicConstraints = CA:FALSE", "keyUsage = digitalSignature",
                                                   "extendedKeyUsage = codeSigning"};
        const int64_t day = 86400;
        factory.Define({"csroot", "ec:P-256", "csroot", "/O=Vexlo/CN=Vexlo Code Signing Root", "", caExt, -day,
                        3650 * day});
        factory.Define({"csinter", "ec:P-256", "csinter", "/O=Vexlo/CN=Vexlo Code Signing CA", "csroot",
                        {"basicConstraints = critical, CA:TRUE, pathlen:0",
                         "keyUsage = critical, keyCertSign, cRLSign", "subjectKeyIdentifier = hash"}});
        // With a key identifier, so that a signature can name it by that instead of issuer and serial.
        std::vector<std::string> signerExt = codeSignExt;
        signerExt.push_back("subjectKeyIdentifier = hash");
        factory.Define({"cssigner", "ec:P-256", "cssigner",
                        std::string("/O=Vexlo/OU=") + kTeam + "/CN=" + kSignerCN, "csinter", signerExt});
        factory.Define({"csserver", "ec:P-256", "csserver", std::string("/O=Vexlo/OU=") + kTeam + "/CN=" + kSignerCN,
                        "csinter",
                        {"basicConstraints = CA:FALSE", "keyUsage = digitalSignature",
                         "extendedKeyUsage = serverAuth"}});
        factory.Define({"strayroot", "ec:P-256", "strayroot", "/O=Stranger/CN=Stranger Root", "", caExt, -day,
                        3650 * day});
        factory.Define({"straysigner", "ec:P-256", "straysigner",
                        std::string("/O=Stranger/OU=") + kTeam + "/CN=" + kSignerCN, "strayroot", codeSignExt});
        const std::string signerSubject = std::string("/O=Vexlo/OU=") + kTeam + "/CN=" + kSignerCN;
        // Below the security level, or signed with a digest code signing refuses.
        factory.Define({"csrsa1024", "rsa:1024", "csrsa1024", signerSubject, "csinter", codeSignExt});
        factory.Define({"cssha1", "ec:P-256", "cssha1", signerSubject, "csinter", codeSignExt, -day, 365 * day,
                        "sha1"});
        factory.Define({"cssha224", "ec:P-256", "cssha224", signerSubject, "csinter", codeSignExt, -day, 365 * day,
                        "sha224"});
        // Valid for a while since the hierarchy was made (a day ago), expired an hour ago.
        factory.Define({"csexpired", "ec:P-256", "csexpired", signerSubject, "csinter", codeSignExt, -20 * 3600,
                        -3600});
        caFolder = factory.File("codesign");
        std::filesystem::create_directory(caFolder);
        ::chmod(caFolder.c_str(), 0755);
        const CertFixture* root = factory.Get("csroot");
        if (root != nullptr) vfsWrite(caFolder + "/root.pem", vfsRead(root->certPath));
    }
};

// A temporary folder of one test.
class VfsTempDir
{
public:
    VfsTempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vfs.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~VfsTempDir()
    {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string vfsScriptImage(const std::string& body)
{
    return certtest::ScriptImage(body);
}

// Writes a script signed by the signer fixture into its code-sign block: object name,
// timestamp, the signer's certificate, the intermediate and an ECDSA SHA-256 signature
// over the signed part made by `openssl dgst`.
std::string vfsSignScript(const VfsTempDir& dir, const std::string& name, const std::string& signer,
                          unsigned long long timestamp, const std::string& body = "echo signed\n")
{
    const std::string path = dir.file(name);
    vfsWrite(path, vfsScriptImage(body), 0755);
    return certtest::SignScript(CodeSignCerts::Get().factory, path, signer, "csinter", name, timestamp) ? path
                                                                                                      : std::string();
}

// Copies a system program and signs it with `openssl cms -sign -binary` (and the options)
// into "<prog>.p7s".
std::string vfsSignProgram(const VfsTempDir& dir, const std::string& name, const std::string& signer,
                           const std::string& source = "/bin/true", const std::string& outform = "DER",
                           const std::vector<std::string>& options = {})
{
    const std::string path = dir.file(name);
    vfsWrite(path, vfsRead(source), 0755);
    return certtest::SignProgram(CodeSignCerts::Get().factory, path, signer, "csinter", outform, options)
               ? path
               : std::string();
}

class VerifyFileSignature : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(CodeSignCerts::Get().factory.Get("cssigner"), nullptr); }

    CVerifyFileSignatureOpenSSL m_embedded{CodeSignCerts::Get().caFolder};
    CVerifyFileSignatureCms m_detached{CodeSignCerts::Get().caFolder};
    VfsTempDir m_dir;
};

}  // namespace

TEST_F(VerifyFileSignature, SignedScriptAndSignedProgramPass)
{
    const unsigned long long now = vfsNow();
    const std::string script = vfsSignScript(m_dir, "tool.sh", "cssigner", now);
    const std::string program = vfsSignProgram(m_dir, "tool", "cssigner");
    const std::string pemProgram = vfsSignProgram(m_dir, "tool-pem", "cssigner", "/bin/true", "PEM");

    EXPECT_EQ(m_embedded.IsValid(script.c_str(), kSignerCN, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr),
              0);
    // The team as organisational unit names the signer too, in any case.
    EXPECT_EQ(m_embedded.IsValid(script.c_str(), "vexloteam1", now, "tool", nullptr), 0);
    EXPECT_EQ(m_detached.IsValid(program.c_str(), kTeam, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr),
              0);
    EXPECT_EQ(m_detached.IsValid(pemProgram.c_str(), kSignerCN, IVerifyFileSignature::DEFAULT_KILL_DATE, "tool-pem",
                                 nullptr),
              0);

    // The collective accepts each through whichever verifier knows its kind.
    CVerifyFileSignatureCollective collective({&m_detached, &m_embedded});
    for (const std::string& file : {script, program}) {
        EXPECT_EQ(collective.IsValid(file.c_str(), std::vector<const char*>{"Someone Else", kTeam},
                                     IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr),
                  0)
            << file;
    }
    unsigned long long time = 0;
    EXPECT_EQ(collective.GetTimestamp(script.c_str(), time), 0);
    EXPECT_EQ(time, now);
    EXPECT_EQ(collective.GetTimestamp(program.c_str(), time), 0);
    EXPECT_NEAR(static_cast<double>(time), static_cast<double>(vfsNow()), 600.0);
}

struct VfsFailureCase
{
    const char* name;
    const char* signer;              // fixture that signs
    const char* expectedSigner;      // asked for
    long killDateOffset;             // kill date = signing time + this
    const char* originalName;
    const char* fileVersion;
    long embeddedStatus;
    long detachedStatus;
};

class VerifyFileSignatureFailure : public VerifyFileSignature, public ::testing::WithParamInterface<VfsFailureCase>
{
};

TEST_P(VerifyFileSignatureFailure, ScriptAndProgramAreRefused)
{
    const VfsFailureCase& c = GetParam();
    const unsigned long long now = vfsNow();
    const std::string script = vfsSignScript(m_dir, "tool.sh", c.signer, now);
    const std::string program = vfsSignProgram(m_dir, "tool", c.signer);
    // The program's signing time is its own; the kill date follows it within a minute.
    const unsigned long long programKill = c.killDateOffset > 0 ? now + 60 + c.killDateOffset
                                                                : IVerifyFileSignature::DEFAULT_KILL_DATE;
    const unsigned long long scriptKill = c.killDateOffset > 0 ? now + c.killDateOffset
                                                               : IVerifyFileSignature::DEFAULT_KILL_DATE;

    EXPECT_EQ(m_embedded.IsValid(script.c_str(), c.expectedSigner, scriptKill, c.originalName, c.fileVersion),
              c.embeddedStatus);
    EXPECT_EQ(m_detached.IsValid(program.c_str(), c.expectedSigner, programKill, c.originalName, c.fileVersion),
              c.detachedStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyFileSignatureFailure,
    ::testing::Values(
        VfsFailureCase{"WrongSignerName", "cssigner", "Someone Else", 0, nullptr, nullptr,
                       CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
        VfsFailureCase{"NoCodeSigningUsage", "csserver", kTeam, 0, nullptr, nullptr,
                       CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
        VfsFailureCase{"SignerFromAnotherRoot", "straysigner", kTeam, 0, nullptr, nullptr,
                       CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
        VfsFailureCase{"SignerWithAShortRsaKey", "csrsa1024", kTeam, 0, nullptr, nullptr,
                       CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
        VfsFailureCase{"SignerSignedWithSha1", "cssha1", kTeam, 0, nullptr, nullptr,
                       CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
        // SHA-224 is within the security level, below what code signing takes.
        VfsFailureCase{"SignerSignedWithSha224", "cssha224", kTeam, 0, nullptr, nullptr,
                       CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
        VfsFailureCase{"SignedBeforeTheKillDate", "cssigner", kTeam, 1, nullptr, nullptr,
                       CERTIFICATE_ERROR_INVALID_TIMESTAMP, CERTIFICATE_ERROR_INVALID_TIMESTAMP},
        VfsFailureCase{"WrongOriginalName", "cssigner", kTeam, 0, "toolx", nullptr,
                       CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        VfsFailureCase{"AnyFileVersion", "cssigner", kTeam, 0, nullptr, "1.0",
                       VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED, VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED}),
    [](const ::testing::TestParamInfo<VfsFailureCase>& info) { return std::string(info.param.name); });

TEST_F(VerifyFileSignature, ChangedOrSwappedBytesFail)
{
    const unsigned long long now = vfsNow();
    const std::string script = vfsSignScript(m_dir, "tool.sh", "cssigner", now);
    std::string bytes = vfsRead(script);
    bytes[bytes.find("echo signed") + 5] = 'S';
    vfsWrite(script, bytes, 0755);
    EXPECT_EQ(m_embedded.IsValid(script.c_str(), kTeam, now, nullptr, nullptr), CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);

    // The timestamp field is signed too: moving it past the kill date breaks the signature.
    const std::string early = vfsSignScript(m_dir, "early.sh", "cssigner", now - 10);
    CSignFile file;
    ASSERT_EQ(file.Open(early.c_str()), 0);
    ASSERT_EQ(file.SetTimestamp(now), 0);
    ASSERT_EQ(file.Write(early.c_str()), 0);
    EXPECT_EQ(m_embedded.IsValid(early.c_str(), kTeam, now, nullptr, nullptr), CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);

    const std::string program = vfsSignProgram(m_dir, "tool", "cssigner");
    std::string image = vfsRead(program);
    image[image.size() / 2] = static_cast<char>(image[image.size() / 2] ^ 0x01);
    vfsWrite(program, image, 0755);
    EXPECT_EQ(m_detached.IsValid(program.c_str(), kTeam, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr),
              CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);

    // Another program under the signed one's name, and a signature moved to another file.
    const std::string swapped = vfsSignProgram(m_dir, "swapped", "cssigner");
    vfsWrite(swapped, vfsRead("/bin/false"), 0755);
    EXPECT_EQ(m_detached.IsValid(swapped.c_str(), kTeam, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr),
              CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
    const std::string other = m_dir.file("other");
    vfsWrite(other, vfsRead("/bin/false"), 0755);
    vfsWrite(other + ".p7s", vfsRead(vfsSignProgram(m_dir, "t2", "cssigner") + ".p7s"));
    EXPECT_EQ(m_detached.IsValid(other.c_str(), kTeam, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr),
              CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
}

TEST_F(VerifyFileSignature, MissingPiecesFailWithTheirStatus)
{
    const unsigned long long now = vfsNow();
    // A program without a signature beside it; a script without a block.
    const std::string bare = m_dir.file("bare");
    vfsWrite(bare, vfsRead("/bin/true"), 0755);
    EXPECT_EQ(m_detached.IsValid(bare.c_str(), kTeam, now, nullptr, nullptr), CERTIFICATE_ERROR_BAD_HANDLE);
    EXPECT_EQ(m_embedded.IsValid(bare.c_str(), kTeam, now, nullptr, nullptr), GLOBAL_ERROR_UNKNOWN);
    const std::string unsignedScript = m_dir.file("plain.sh");
    vfsWrite(unsignedScript, vfsScriptImage("echo plain\n"), 0755);
    EXPECT_EQ(m_embedded.IsValid(unsignedScript.c_str(), kTeam, now, nullptr, nullptr), TLV_ERROR_NO_ATTRIBUTE);

    // A block whose marker was altered is no code-sign block.
    const std::string script = vfsSignScript(m_dir, "tool.sh", "cssigner", now);
    std::string bytes = vfsRead(script);
    const size_t marker = bytes.rfind(std::string(CCodeSignTlv::ms_Cookie, 8));
    ASSERT_NE(marker, std::string::npos);
    bytes[marker] = static_cast<char>(bytes[marker] ^ 0x20);
    vfsWrite(script, bytes, 0755);
    EXPECT_EQ(m_embedded.IsValid(script.c_str(), kTeam, now, nullptr, nullptr),
              CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV);

    EXPECT_EQ(m_detached.IsValid(nullptr, kTeam, now, nullptr, nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(m_detached.IsValid(bare.c_str(), kTeam, 0, nullptr, nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    CVerifyFileSignatureCollective empty(std::vector<IVerifyFileSignature*>{});
    EXPECT_EQ(empty.IsValid(bare.c_str(), kTeam, now, nullptr, nullptr), CERTIFICATE_ERROR_UNKNOWN);
    unsigned long long time = 1;
    EXPECT_EQ(empty.GetTimestamp(bare.c_str(), time), CERTIFICATE_ERROR_NO_TIMESTAMP);
    EXPECT_EQ(time, 0u);
}

namespace {

// Signs a copy of /bin/true into "<name>.p7s" as `openssl cms -sign -binary` would, with a
// signing-time attribute of the caller's choice (the command line always writes now).
std::string vfsSignProgramAt(const VfsTempDir& dir, const std::string& name, const std::string& signer,
                             unsigned long long signingTime)
{
    CertFactory& f = CodeSignCerts::Get().factory;
    const CertFixture* leaf = f.Get(signer);
    const CertFixture* inter = f.Get("csinter");
    if (leaf == nullptr || inter == nullptr) return {};
    const std::string path = dir.file(name);
    vfsWrite(path, vfsRead("/bin/true"), 0755);
    auto load = [](const std::vector<unsigned char>& der) {
        const unsigned char* p = der.data();
        return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    };
    const X509Ptr cert = load(leaf->der);
    const X509Ptr issuer = load(inter->der);
    const std::string keyPem = vfsRead(leaf->keyPath);
    const BioPtr keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    const EvpPkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    const unsigned int flags = CMS_BINARY | CMS_DETACHED | CMS_PARTIAL;
    const CmsContentInfoPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    CMS_SignerInfo* info = cms ? CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(), flags) : nullptr;
    const Asn1StringPtr when(ASN1_TIME_set(nullptr, static_cast<time_t>(signingTime)));
    EXPECT_NE(info, nullptr);
    if (info == nullptr || !when) return {};
    EXPECT_EQ(CMS_add1_cert(cms.get(), issuer.get()), 1);
    EXPECT_EQ(CMS_signed_add1_attr_by_NID(info, NID_pkcs9_signingTime, ASN1_STRING_type(when.get()), when.get(), -1),
              1);
    const BioPtr content(BIO_new_file(path.c_str(), "rb"));
    EXPECT_EQ(CMS_final(cms.get(), content.get(), nullptr, flags), 1);
    const BioPtr out(BIO_new_file((path + CVerifyFileSignatureCms::SIGNATURE_SUFFIX).c_str(), "wb"));
    EXPECT_EQ(i2d_CMS_bio(out.get(), cms.get()), 1);
    return path;
}

}  // namespace

// A signer whose certificate has expired since still vouches for what it signed while it
// was valid: the chain is judged as it stood at the signing time. What it signs after its
// expiry is refused.
TEST_F(VerifyFileSignature, SignerExpiredSinceItSignedStillVouches)
{
    const unsigned long long now = vfsNow();
    const unsigned long long whileValid = now - 10 * 3600;
    const std::string script = vfsSignScript(m_dir, "tool.sh", "csexpired", whileValid);
    const std::string program = vfsSignProgramAt(m_dir, "tool", "csexpired", whileValid);
    EXPECT_EQ(m_embedded.IsValid(script.c_str(), kTeam, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr),
              0);
    EXPECT_EQ(m_detached.IsValid(program.c_str(), kTeam, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr),
              0);

    const unsigned long long afterExpiry = now - 1800;
    const std::string lateScript = vfsSignScript(m_dir, "late.sh", "csexpired", afterExpiry);
    const std::string lateProgram = vfsSignProgramAt(m_dir, "late", "csexpired", afterExpiry);
    EXPECT_EQ(m_embedded.IsValid(lateScript.c_str(), kTeam, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr,
                                 nullptr),
              CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED);
    EXPECT_EQ(m_detached.IsValid(lateProgram.c_str(), kTeam, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr,
                                 nullptr),
              CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED);
    // A signing time to come is judged now.
    const std::string future = vfsSignScript(m_dir, "future.sh", "cssigner", now + 3600);
    EXPECT_EQ(m_embedded.IsValid(future.c_str(), kTeam, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr),
              0);
}

namespace {

// The ways a signing tool writes one detached signature: the signer named by issuer and
// serial (SignerInfo version 1) or by its subject key identifier (`openssl cms -sign
// -keyid`, version 3), in definite lengths or with the outer layers in indefinite ones, as
// streaming encoders write them.
struct VfsSignerForm
{
    const char* name;
    std::vector<std::string> options;
    bool indefinite;
};

void PrintTo(const VfsSignerForm& form, std::ostream* out)
{
    *out << form.name;
}

// The constructed item (one whole TLV) re-encoded with an indefinite length, and so on down
// the path: at each layer the child of that index (counted from 0) is re-encoded next.
std::string vfsIndefinite(const std::string& item, std::span<const int> path)
{
    const auto* start = reinterpret_cast<const unsigned char*>(item.data());
    const unsigned char* p = start;
    long length = 0;
    int tag = 0, tagClass = 0;
    const int info = ASN1_get_object(&p, &length, &tag, &tagClass, static_cast<long>(item.size()));
    if ((info & 0x80) != 0 || (info & V_ASN1_CONSTRUCTED) == 0 || (info & 0x01) != 0 || tag >= 31) {
        ADD_FAILURE() << "not a definite constructed item";
        return item;
    }
    std::string content = item.substr(static_cast<size_t>(p - start), static_cast<size_t>(length));
    if (!path.empty()) {
        std::string rewritten;
        size_t at = 0;
        for (int index = 0; at < content.size(); ++index) {
            const auto* child = reinterpret_cast<const unsigned char*>(content.data()) + at;
            const unsigned char* q = child;
            long childLength = 0;
            if ((ASN1_get_object(&q, &childLength, &tag, &tagClass, static_cast<long>(content.size() - at)) & 0x80) !=
                0) {
                ADD_FAILURE() << "malformed child";
                return item;
            }
            const std::string whole = content.substr(at, static_cast<size_t>(q - child + childLength));
            rewritten += index == path[0] ? vfsIndefinite(whole, path.subspan(1)) : whole;
            at += whole.size();
        }
        content = rewritten;
    }
    return std::string(1, item[0]) + '\x80' + content + std::string(2, '\0');
}

class VerifyFileSignatureSignerForm : public CapturedLogTest, public ::testing::WithParamInterface<VfsSignerForm>
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        ASSERT_NE(CodeSignCerts::Get().factory.Get("cssigner"), nullptr);
    }

    // A copy of /bin/true signed in the form of the row; its path.
    std::string signProgram()
    {
        const std::string program =
            vfsSignProgram(m_files, "tool", "cssigner", "/bin/true", "DER", GetParam().options);
        if (!program.empty() && GetParam().indefinite) {
            // Content info, its [0], the signed data, and the digest list (its second item).
            static constexpr int digestList[] = {1, 0, 1};
            const std::string signature = program + CVerifyFileSignatureCms::SIGNATURE_SUFFIX;
            vfsWrite(signature, vfsIndefinite(vfsRead(signature), digestList));
        }
        return program;
    }

    // Both checks of the program refuse its signature for a digest, and hand out no content.
    void expectDigestRefused(const std::string& program)
    {
        EXPECT_EQ(m_detached.IsValid(program.c_str(), kTeam, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr,
                                     nullptr),
                  CERTIFICATE_ERROR_HASH_ALGORITHM_NOT_SUPPORTED);
        std::vector<unsigned char> content = {1};
        EXPECT_EQ(m_detached.IsValidContent(program.c_str(), {kTeam}, IVerifyFileSignature::DEFAULT_KILL_DATE,
                                            nullptr, nullptr, content),
                  CERTIFICATE_ERROR_HASH_ALGORITHM_NOT_SUPPORTED);
        EXPECT_TRUE(content.empty());
    }

    CVerifyFileSignatureCms m_detached{CodeSignCerts::Get().caFolder};
    VfsTempDir m_files;
};

}  // namespace

// A signature is judged by what it signs, not by how it names its signer.
TEST_P(VerifyFileSignatureSignerForm, ValidSignaturePasses)
{
    const std::string program = signProgram();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(m_detached.IsValid(program.c_str(), kTeam, IVerifyFileSignature::DEFAULT_KILL_DATE, "tool", nullptr),
              0);
    std::vector<unsigned char> content;
    EXPECT_EQ(m_detached.IsValidContent(program.c_str(), {"Someone Else", kSignerCN},
                                        IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr, content),
              0);
    EXPECT_TRUE(std::string(content.begin(), content.end()) == vfsRead(program));
    unsigned long long time = 0;
    EXPECT_EQ(m_detached.GetTimestamp(program.c_str(), time), 0);
    EXPECT_NEAR(static_cast<double>(time), static_cast<double>(vfsNow()), 600.0);
}

// The signed data lists the digests its signers use; one that is unknown is refused before
// any verifying (OpenSSL would leak its view of the content over it), and the log names that
// digest, not the signer's own.
TEST_P(VerifyFileSignatureSignerForm, UnknownListedDigestIsRefused)
{
    const std::string program = signProgram();
    ASSERT_FALSE(program.empty());
    std::string signature = vfsRead(program + CVerifyFileSignatureCms::SIGNATURE_SUFFIX);
    const std::string sha256Oid("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11);
    const size_t listed = signature.find(sha256Oid);
    ASSERT_NE(listed, std::string::npos);
    // The first SHA-256 is the one of the digest list; the signer's own stays SHA-256.
    signature[listed + 5] = '\x41';
    ASSERT_NE(signature.find(sha256Oid, listed + 1), std::string::npos);
    vfsWrite(program + CVerifyFileSignatureCms::SIGNATURE_SUFFIX, signature);
    expectDigestRefused(program);
    EXPECT_TRUE(logged("digest 2.16.840.65.101.3.4.2.1 of "));
    EXPECT_FALSE(logged("digest sha256"));
}

// A listed digest whose identifier is too long for OpenSSL to print (over 586 bytes) is as
// unknown as any other: refused, and named by a placeholder in the log.
TEST_P(VerifyFileSignatureSignerForm, UnprintableListedDigestIsRefused)
{
    const std::string program = signProgram();
    ASSERT_FALSE(program.empty());
    const std::string signaturePath = program + CVerifyFileSignatureCms::SIGNATURE_SUFFIX;
    // Indefinite lengths around the digest list, so that its first item can change size.
    static constexpr int digestList[] = {1, 0, 1};
    std::string signature =
        GetParam().indefinite ? vfsRead(signaturePath) : vfsIndefinite(vfsRead(signaturePath), digestList);
    const std::string sha256Oid("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11);
    const size_t listed = signature.find(sha256Oid);
    ASSERT_NE(listed, std::string::npos);
    ASSERT_GE(listed, 2u);
    ASSERT_EQ(signature[listed - 2], '\x30');
    const size_t itemLength = 2 + static_cast<unsigned char>(signature[listed - 1]);
    // 1.2 followed by 600 arcs of 1: 601 bytes of identifier.
    const std::string arcs = '\x2a' + std::string(600, '\x01');
    const std::string oid = std::string("\x06\x82\x02\x59", 4) + arcs;
    const std::string item = std::string("\x30\x82\x02\x5d", 4) + oid;
    signature.replace(listed - 2, itemLength, item);
    ASSERT_NE(signature.find(sha256Oid), std::string::npos);  // the signer's own
    vfsWrite(signaturePath, signature);
    expectDigestRefused(program);
    EXPECT_TRUE(logged("digest (unprintable identifier) of "));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, VerifyFileSignatureSignerForm,
    ::testing::Values(VfsSignerForm{"IssuerAndSerial", {}, false},
                      VfsSignerForm{"SubjectKeyIdentifier", {"-keyid"}, false},
                      VfsSignerForm{"IssuerAndSerialIndefiniteLengths", {}, true},
                      VfsSignerForm{"SubjectKeyIdentifierIndefiniteLengths", {"-keyid"}, true}),
    [](const ::testing::TestParamInfo<VfsSignerForm>& info) { return std::string(info.param.name); });

TEST_F(VerifyFileSignature, KillDateItselfPasses)
{
    const unsigned long long signedAt = vfsNow() - 100;
    const std::string script = vfsSignScript(m_dir, "tool.sh", "cssigner", signedAt);
    EXPECT_EQ(m_embedded.IsValid(script.c_str(), kTeam, signedAt, nullptr, nullptr), 0);
    EXPECT_EQ(m_embedded.IsValid(script.c_str(), kTeam, signedAt + 1, nullptr, nullptr),
              CERTIFICATE_ERROR_INVALID_TIMESTAMP);
}

// Only a CA folder and files that no one else can write are trusted.
TEST_F(VerifyFileSignature, WritableAnchorIsNotTrusted)
{
    const std::string folder = m_dir.file("ca");
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    vfsWrite(folder + "/root.pem", vfsRead(CodeSignCerts::Get().caFolder + "/root.pem"), 0664);
    CVerifyFileSignatureCms detached(folder);
    const std::string program = vfsSignProgram(m_dir, "tool", "cssigner");
    EXPECT_EQ(detached.IsValid(program.c_str(), kTeam, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr),
              CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED);
    ::chmod((folder + "/root.pem").c_str(), 0644);
    EXPECT_EQ(detached.IsValid(program.c_str(), kTeam, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr), 0);
    ::chmod(folder.c_str(), 0777);
    EXPECT_EQ(detached.IsValid(program.c_str(), kTeam, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr),
              CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED);
}

TEST(VerifyFileSignatureNames, DescriptorPathResolvesToTheFileName)
{
    VfsTempDir dir;
    const std::string path = dir.file("prog");
    vfsWrite(path, "x");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string fdPath = "/proc/self/fd/" + std::to_string(fd);
    std::string name;
    EXPECT_EQ(CVerifyFileSignatureCms::ResolveFileName(fdPath.c_str(), name), 0);
    EXPECT_EQ(name, std::filesystem::canonical(path).string());
    ::unlink(path.c_str());
    EXPECT_EQ(CVerifyFileSignatureCms::ResolveFileName(fdPath.c_str(), name), CERTIFICATE_ERROR_BAD_HANDLE);
    ::close(fd);

    std::string cat;
    EXPECT_EQ(CVerifyFileSignatureOpenSSL::MakeCatFilePath("/a/b.sh", cat), 0);
    EXPECT_EQ(cat, "/a/bsh.ctl");
    EXPECT_EQ(CVerifyFileSignatureOpenSSL::MakeCatFilePath(nullptr, cat), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(CVerifyFileSignatureOpenSSL::ObjnameMatches("posture.sh", "posture"));
    EXPECT_FALSE(CVerifyFileSignatureOpenSSL::ObjnameMatches("posture-old.sh", "posture"));
    EXPECT_TRUE(CVerifyFileSignatureOpenSSL::ObjnameMatches("tool.sh", "tool.sh"));
    EXPECT_FALSE(CVerifyFileSignatureOpenSSL::ObjnameMatches("tool.sh.bak", "tool.sh"));
}

namespace {

// Runs the real check, then puts another program under the checked path, as a racing
// attacker would between the check and the start.
class VfsSwappingVerifier : public IVerifyFileSignature
{
public:
    VfsSwappingVerifier(IVerifyFileSignature& inner, std::string target, std::string replacement)
        : m_inner(inner), m_target(std::move(target)), m_replacement(std::move(replacement))
    {
    }
    long IsValid(const char* path, const char* signer, unsigned long long killDate, const char* name,
                 const char* version) override
    {
        return IsValid(path, std::vector<const char*>{signer}, killDate, name, version);
    }
    long IsValid(const char* path, std::vector<const char*> signers, unsigned long long killDate, const char* name,
                 const char* version) override
    {
        const long rc = m_inner.IsValid(path, signers, killDate, name, version);
        std::filesystem::rename(m_replacement, m_target);
        return rc;
    }
    long IsValidContent(const char* path, std::vector<const char*> signers, unsigned long long killDate,
                        const char* name, const char* version, std::vector<unsigned char>& content) override
    {
        const long rc = m_inner.IsValidContent(path, signers, killDate, name, version, content);
        if (m_inPlace) {
            vfsWrite(m_target, vfsRead(m_replacement), 0755);  // the same file, new bytes
        } else {
            std::filesystem::rename(m_replacement, m_target);
        }
        return rc;
    }
    long GetTimestamp(const char* path, unsigned long long& time) override { return m_inner.GetTimestamp(path, time); }

    // Writes the replacement's bytes into the checked file itself instead of renaming.
    bool m_inPlace = false;

private:
    IVerifyFileSignature& m_inner;
    std::string m_target;
    std::string m_replacement;
};

long vfsLaunchAndWait(IVerifyFileSignature& verifier, std::vector<const char*> argv, unsigned int& exitCode)
{
    CProcessApi api;
    EXPECT_EQ(api.SetVerifyFileSignature(&verifier), 0);
    CProcessApi::ProcessAttributes attributes;
    attributes.bVerifySignature = true;
    attributes.pSignerNameA = "Someone Else";
    attributes.pSignerNameB = kTeam;
    const long rc = api.Launch(attributes, argv);
    if (rc != 0) return rc;
    return api.WaitForProcess(attributes.processId, exitCode, nullptr, false, CProcessApi::INFINITE_TIMEOUT);
}

}  // namespace

TEST_F(VerifyFileSignature, LauncherRunsOnlyWhatPasses)
{
    CVerifyFileSignatureCollective collective({&m_detached, &m_embedded});
    const std::string program = vfsSignProgram(m_dir, "tool", "cssigner");
    const std::string script = vfsSignScript(m_dir, "tool.sh", "cssigner", vfsNow(), "exit 7\n");
    unsigned int exitCode = 99;
    EXPECT_EQ(vfsLaunchAndWait(collective, {program.c_str()}, exitCode), 0);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(vfsLaunchAndWait(collective, {"/bin/sh", script.c_str()}, exitCode), 0);
    EXPECT_EQ(exitCode, 7u);

    // Refused: the launcher answers the verifier's status and starts nothing.
    const std::string stray = vfsSignProgram(m_dir, "stray", "straysigner");
    EXPECT_NE(vfsLaunchAndWait(collective, {stray.c_str()}, exitCode), 0);
    EXPECT_EQ(vfsLaunchAndWait(m_detached, {stray.c_str()}, exitCode), CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED);
    std::string bytes = vfsRead(script);
    bytes[bytes.find("exit 7") + 5] = '8';
    vfsWrite(script, bytes, 0755);
    EXPECT_EQ(vfsLaunchAndWait(collective, {"/bin/sh", script.c_str()}, exitCode),
              CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);

    // A program put under the checked name after the check does not run: the checked bytes do.
    const std::string impostor = m_dir.file("impostor");
    vfsWrite(impostor, vfsRead("/bin/false"), 0755);
    VfsSwappingVerifier racing(collective, program, impostor);
    EXPECT_EQ(vfsLaunchAndWait(racing, {program.c_str()}, exitCode), 0);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(vfsRead(program), vfsRead("/bin/false"));
}

// A signed script runs as far as its signed part goes: the shell never reads the signature
// block behind it, nor bytes written into the file after the check.
TEST_F(VerifyFileSignature, LauncherRunsTheSignedPartAsChecked)
{
    CVerifyFileSignatureCollective collective({&m_detached, &m_embedded});
    const std::string marker = m_dir.file("ran");
    // No "exit" at the end: a shell that read on would meet the binary block.
    const std::string path = m_dir.file("open-ended.sh");
    vfsWrite(path,
             "#!/bin/sh\nBASH_BASE_SIZE=0x00000000\nVEXLO_QP_TIMESTAMP=0x0000000000000000\nVEXLO_QP_OBJNAME=" +
                 std::string(CSignFile::m_szVexloQPObjnameVarDefault) + "\nprintf ran > '" + marker + "'\n",
             0755);
    ASSERT_TRUE(certtest::SignScript(CodeSignCerts::Get().factory, path, "cssigner", "csinter", "open-ended.sh",
                                     vfsNow()));
    const std::string signedFile = vfsRead(path);

    std::vector<unsigned char> content;
    ASSERT_EQ(collective.IsValidContent(path.c_str(), {kTeam}, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr,
                                        nullptr, content),
              0);
    const std::string part(content.begin(), content.end());
    EXPECT_LT(part.size(), signedFile.size());
    EXPECT_EQ(signedFile.compare(0, part.size(), part), 0);
    EXPECT_EQ(part.substr(part.size() - 5), "ran'\n");

    unsigned int exitCode = 99;
    EXPECT_EQ(vfsLaunchAndWait(collective, {"/bin/sh", path.c_str()}, exitCode), 0);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(vfsRead(marker), "ran");

    // A detached signature covers the whole program: all of it is handed out.
    const std::string program = vfsSignProgram(m_dir, "tool", "cssigner");
    ASSERT_EQ(collective.IsValidContent(program.c_str(), {kTeam}, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr,
                                        nullptr, content),
              0);
    EXPECT_EQ(std::string(content.begin(), content.end()), vfsRead(program));

    // Changed in place right after the check: what runs is what was checked.
    const std::string impostor = m_dir.file("impostor");
    vfsWrite(impostor, vfsRead("/bin/false"), 0755);
    VfsSwappingVerifier rewriting(collective, program, impostor);
    rewriting.m_inPlace = true;
    EXPECT_EQ(vfsLaunchAndWait(rewriting, {program.c_str()}, exitCode), 0);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(vfsRead(program), vfsRead("/bin/false"));
}

using VerifyFileSignatureStatusNames = StatusNamesTest;

TEST_F(VerifyFileSignatureStatusNames, EachConstantIsLoggedWithItsOwnName)
{
    EXPECT_EQ(VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED, static_cast<long>(0xFEB70001));
    expectOwnNames({
        GENERIC_STATUS_NAMES(VERIFY_FILE_SIGNATURE, 0xB7),
        STATUS_NAME(VERIFY_FILE_SIGNATURE_ERROR_UNKNOWN),
    });
}
