// Test certificates made at test time with the openssl command line in a private temporary
// folder: keys of the usual types and sizes, subjects, extensions and validity periods as
// each case asks, self-signed or issued by another fixture. Programs are run with an
// argument vector (posix_spawn, no shell). StandardCerts() is the shared set most
// certificate tests use, made once per test program.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <openssl/types.h>

namespace certtest {

struct CertSpec
{
    std::string name;
    // "rsa:2048", "ec:P-256", ...; keyId shares one key between fixtures (default: key).
    std::string key = "rsa:2048";
    std::string keyId;
    std::string subject = "/CN=test.example.com";  // openssl -subj form
    std::string issuer;                            // fixture name; empty: self-signed
    // Lines of an openssl extension section, e.g. "keyUsage = digitalSignature".
    std::vector<std::string> extensions;
    // Validity as seconds from now.
    int64_t notBeforeOffset = -86400;
    int64_t notAfterOffset = 365 * 86400;
    std::string digest = "sha256";
};

struct CertFixture
{
    std::string name;
    std::string certPath;  // PEM
    std::string derPath;
    std::string keyPath;  // PEM, unencrypted
    std::vector<unsigned char> der;
};

class CertFactory
{
public:
    CertFactory();
    ~CertFactory();
    CertFactory(const CertFactory&) = delete;
    CertFactory& operator=(const CertFactory&) = delete;

    // Null (and a test failure) when openssl refuses to make it.
    const CertFixture* Make(const CertSpec& spec);
    // Registers a spec that Get makes when it is first asked for (with its issuers).
    void Define(const CertSpec& spec);
    // A fixture made before or defined; fails the test and returns null when there is none.
    const CertFixture* Get(const std::string& name);
    const std::string& Dir() const { return m_dir; }
    std::string File(const std::string& name) const { return m_dir + "/" + name; }

    // Runs openssl; standard output into *out when given. The exit status, or -1.
    static int RunOpenssl(const std::vector<std::string>& args, std::string* out = nullptr);
    // A field of `openssl x509 -noout <option>` for the fixture, the text after the first
    // "=" on its first line (e.g. "-serial" gives the hexadecimal serial).
    std::string X509Field(const std::string& name, const std::vector<std::string>& options);
    // "YYYYMMDDHHMMSSZ" of now plus offset seconds.
    static std::string GeneralizedTime(int64_t offset);

private:
    std::string keyFor(const CertSpec& spec);

    std::string m_dir;
    std::string m_config;
    std::map<std::string, std::string> m_keys;
    std::map<std::string, std::unique_ptr<CertFixture>> m_certs;
    std::map<std::string, CertSpec> m_defined;
};

// The shared set, each made when a test first asks for it: rsa1024, rsa2048, rsa4096, ec256, ec384, ec521 (plain end-entity
// certificates of those keys); san (DNS and IP names, e-mail), wildcard, ipcn (an IPv4
// common name), twoou (two OU entries), expired, notyet; ku_sig (digitalSignature),
// ku_sig_enc, ku_sig_agree, eku_client, eku_server, eku_ike, eku_none (no extensions at
// all); cdp (CRL distribution points and OCSP responders); root, intermediate, leaf (a
// three-level chain).
CertFactory& StandardCerts();

// A whole file's bytes (empty when it cannot be read).
std::vector<unsigned char> ReadFileBytes(const std::string& path);

// The DER encoding of a certificate (empty when it cannot be encoded).
std::vector<unsigned char> DerOf(X509* certificate);

// The value of a subjectAltName extension line holding one DNS name of any bytes (a NUL
// included), as its DER ("DER:30..."): the openssl command line writes it unchecked.
std::string SubjectAltNameDnsDer(const std::string& dnsName);
// "vpn.example.com", a NUL, ".evil.example": a name whose text before the NUL is a
// gateway's name.
std::string NameHidingNul();

// The openssl command line's name options under which its printed names compare with ours.
extern const std::vector<std::string> OPENSSL_NAME_OPTIONS;

}  // namespace certtest
