// Certificate fixtures from the openssl command line (see CertFixtures.h).
#include "certs/CertFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/x509.h>

// Builds certificates by driving the openssl program as a child process and caching what it
// writes. A spec registered with Define lies idle until Get asks for its name; Make then takes a
// key from keyFor, writes a request, has openssl ca sign it and converts the result to DER. Get
// and Make call each other when a spec names an issuer, so a chain is made from the root down. The
// factory owns the folder with the keys, the ca database and the certificates, so the paths in a
// fixture hold only while that factory lives.
extern char** environ;

namespace certtest {

namespace {

const std::string& opensslProgram()
{
    // The search runs once per process. An empty string means no candidate was executable, and
    // RunOpenssl turns that into -1.
    static const std::string path = [] {
        for (const char* candidate : {"/usr/bin/openssl", "/usr/local/bin/openssl", "/bin/openssl"}) {
            if (::access(candidate, X_OK) == 0) return std::string(candidate);
        }
        return std::string();
    }();
    return path;
}

bool writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::vector<unsigned char> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators copy raw bytes without skipping whitespace, which formatted reading
    // would do to DER. A file that did not open gives an empty vector.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

CertFactory::CertFactory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vpncerts.XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer. m_dir is set only on success, and the destructor relies on that to know whether
    // there is a folder to remove.
    if (::mkdtemp(pattern.data()) != nullptr) m_dir = pattern;
    EXPECT_FALSE(m_dir.empty());
    EXPECT_FALSE(opensslProgram().empty()) << "openssl command line not found";
    std::filesystem::create_directory(m_dir + "/newcerts");
    // openssl ca wants its database file to exist before the first signature; an empty one is a
    // valid start with nothing issued.
    writeText(m_dir + "/index.txt", "");
    writeText(m_dir + "/serial", "01\n");
    m_config = m_dir + "/ca.cnf";
    // The paths are absolute, so the result does not depend on the test's working directory.
    // Marking the policy fields optional lets a subject omit them or differ from its issuer, and
    // unique_subject = no lets two fixtures carry the same subject. The req_dn section is empty
    // because the subject comes from -subj, but it must be there for req to accept the
    // configuration.
    writeText(m_config,
              "[ca]\ndefault_ca = ca_default\n"
              "[ca_default]\n"
              "database = " + m_dir + "/index.txt\n"
              "new_certs_dir = " + m_dir + "/newcerts\n"
              "serial = " + m_dir + "/serial\n"
              "default_md = sha256\npolicy = policy_any\nunique_subject = no\n"
              "[policy_any]\ncountryName = optional\nstateOrProvinceName = optional\n"
              "localityName = optional\norganizationName = optional\n"
              "organizationalUnitName = optional\ncommonName = optional\n"
              "emailAddress = optional\ndomainComponent = optional\n"
              "[req]\ndistinguished_name = req_dn\n[req_dn]\n");
}

CertFactory::~CertFactory()
{
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor would end the program.
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
}

// Starts openssl with its output on a pipe, reads that to the end and then collects the exit
// status. A result of -1 covers no program, no pipe, a failed start and an end by signal; *out is
// left untouched in the first three cases.
int CertFactory::RunOpenssl(const std::vector<std::string>& args, std::string* out)
{
    const std::string& program = opensslProgram();
    if (program.empty()) return -1;
    std::vector<char*> argv;
    // The argument array borrows the characters of program and args, so neither may change before
    // posix_spawn returns. The casts only satisfy the char* signature.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps both original descriptors out of the started program. The copy that
    // adddup2 puts on standard output does not inherit the flag, so that one stays open in the
    // child.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // With /dev/null as standard input, a prompt from openssl meets end of file instead of hanging
    // the test. Its error text is discarded too, so a failure shows only in the exit status.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, so zero is the success test
    // here and below.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end has to be closed before the loop starts; while it stayed open, read
    // would never see end of file.
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        // The output is drained before waitpid because a child that fills the pipe blocks until
        // someone reads, and waiting first would then deadlock. Zero bytes means end of file; an
        // interrupted read is tried again.
        for (;;) {
            const ssize_t got = ::read(fds[0], buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            output.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fds[0]);
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The output is handed over even when the exit status is not zero, so callers must check the
    // status first.
    if (out != nullptr) *out = output;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CertFactory::GeneralizedTime(int64_t offset)
{
    const time_t when = static_cast<time_t>(::time(nullptr) + offset);
    struct tm fields {};
    ::gmtime_r(&when, &fields);
    char text[32];
    // The time is written in UTC, as the trailing Z says. A clock value of 86400 seconds gives
    // 19700102000000Z, 15 characters plus the terminator.
    std::strftime(text, sizeof(text), "%Y%m%d%H%M%SZ", &fields);
    return text;
}

// Returns the path of the key for a spec, generating it on first use. Specs with an empty keyId
// share a key whenever their key text is equal, so every plain "rsa:2048" fixture of a factory has
// the same key pair. Once a keyId is known, the key text of later specs with that id is ignored.
std::string CertFactory::keyFor(const CertSpec& spec)
{
    const std::string id = spec.keyId.empty() ? spec.key : spec.keyId;
    const auto found = m_keys.find(id);
    if (found != m_keys.end()) return found->second;

    // The number of stored keys makes the file name unique, because entries are added only after
    // success and never removed.
    std::string path = m_dir + "/key" + std::to_string(m_keys.size()) + ".pem";
    std::vector<std::string> args{"genpkey", "-out", path};
    const std::string::size_type colon = spec.key.find(':');
    // "rsa:2048" splits into "rsa" and "2048". Without a colon the length is npos, so the whole
    // text becomes the type and is passed on as the algorithm name, as with "ed25519".
    const std::string type = spec.key.substr(0, colon);
    const std::string param = colon == std::string::npos ? "" : spec.key.substr(colon + 1);
    if (type == "rsa") {
        args.insert(args.end(), {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + param});
    } else if (type == "ec") {
        args.insert(args.end(), {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + param});
    } else {
        args.insert(args.end(), {"-algorithm", type});
    }
    if (RunOpenssl(args) != 0) {
        ADD_FAILURE() << "openssl genpkey failed for " << spec.key;
        return {};
    }
    m_keys[id] = path;
    return path;
}

// Runs openssl up to three times for the certificate itself: a request, the signature, then the
// DER copy. The spec's name becomes the stem of the file names and the key in m_certs, so it must
// be usable as a file name. Making a name again replaces the earlier fixture and frees it, which
// ends any pointer to it.
const CertFixture* CertFactory::Make(const CertSpec& spec)
{
    const std::string key = keyFor(spec);
    if (key.empty()) return nullptr;
    auto fixture = std::make_unique<CertFixture>();
    fixture->name = spec.name;
    fixture->keyPath = key;
    fixture->certPath = File(spec.name + ".pem");
    fixture->derPath = File(spec.name + ".der");
    const std::string request = File(spec.name + ".csr");
    if (RunOpenssl({"req", "-new", "-config", m_config, "-key", key, "-subj", spec.subject, "-utf8",
                    "-out", request}) != 0) {
        ADD_FAILURE() << "openssl req failed for " << spec.name;
        return nullptr;
    }
    const std::string extFile = File(spec.name + ".ext");
    // The section header is written even when the spec has no extension lines, so that -extensions
    // ext still finds its section.
    std::string section = "[ext]\n";
    for (const std::string& line : spec.extensions) section += line + "\n";
    writeText(extFile, section);

    // Signing goes through openssl ca because it takes absolute start and end dates, which the
    // expired and not-yet-valid fixtures need. -batch answers the confirmation questions,
    // -preserveDN keeps the subject's order and repeated fields as requested, and -rand_serial
    // takes the place of the serial file.
    std::vector<std::string> args{"ca", "-config", m_config, "-batch", "-notext", "-preserveDN",
                                  "-rand_serial", "-md", spec.digest, "-in", request, "-out",
                                  fixture->certPath, "-startdate", GeneralizedTime(spec.notBeforeOffset),
                                  "-enddate", GeneralizedTime(spec.notAfterOffset), "-extfile", extFile,
                                  "-extensions", "ext", "-utf8"};
    if (spec.issuer.empty()) {
        args.insert(args.end(), {"-selfsign", "-keyfile", key});
    } else {
        // Get may call back into Make: asking for "leaf" makes "root", then "intermediate", then
        // the leaf itself. The issuers must therefore end in a self-signed spec. Get has already
        // failed the test when it returns null.
        const CertFixture* issuer = Get(spec.issuer);
        if (issuer == nullptr) return nullptr;
        args.insert(args.end(), {"-cert", issuer->certPath, "-keyfile", issuer->keyPath});
    }
    if (RunOpenssl(args) != 0 ||
        RunOpenssl({"x509", "-in", fixture->certPath, "-outform", "DER", "-out", fixture->derPath}) != 0) {
        ADD_FAILURE() << "openssl ca failed for " << spec.name;
        return nullptr;
    }
    fixture->der = readBytes(fixture->derPath);
    // The pointer is taken before the move empties the local variable. The map stores unique_ptr
    // values, so the fixture stays at its address as other entries are added.
    const CertFixture* made = fixture.get();
    m_certs[spec.name] = std::move(fixture);
    return made;
}

void CertFactory::Define(const CertSpec& spec)
{
    // A second definition of a name replaces the first, but has no effect once the certificate has
    // been made, since Get looks in m_certs first.
    m_defined[spec.name] = spec;
}

const CertFixture* CertFactory::Get(const std::string& name)
{
    auto found = m_certs.find(name);
    if (found == m_certs.end()) {
        const auto defined = m_defined.find(name);
        if (defined != m_defined.end()) {
            // A failed attempt is not remembered, so the next request for the name runs openssl
            // again.
            return Make(defined->second);
        }
        ADD_FAILURE() << "no certificate fixture " << name;
        return nullptr;
    }
    return found->second.get();
}

std::string CertFactory::X509Field(const std::string& name, const std::vector<std::string>& options)
{
    const CertFixture* fixture = Get(name);
    if (fixture == nullptr) return {};
    std::vector<std::string> args{"x509", "-in", fixture->certPath, "-noout"};
    args.insert(args.end(), options.begin(), options.end());
    std::string out;
    if (RunOpenssl(args, &out) != 0) {
        ADD_FAILURE() << "openssl x509 failed for " << name;
        return {};
    }
    // Cuts to the first line, then splits at the first "=", so later ones stay in the value:
    // "subject=CN = a" gives "CN = a". Without a newline or an "=" the text is kept whole.
    out = out.substr(0, out.find('\n'));
    const std::string::size_type equals = out.find('=');
    return equals == std::string::npos ? out : out.substr(equals + 1);
}

CertFactory& StandardCerts()
{
    // Removed with its folder when the program exits.
    static CertFactory factory;
    // The static flag makes the registration run once, at the first call, after factory has been
    // constructed. No certificate is made here.
    static const bool made = [] {
        CertFactory* f = &factory;
        const std::vector<std::string> leafExt{"basicConstraints = CA:FALSE"};
        const std::vector<std::string> caExt{"basicConstraints = critical, CA:TRUE",
                                             "keyUsage = critical, keyCertSign, cRLSign",
                                             "subjectKeyIdentifier = hash"};
        const int64_t day = 86400;
        // The values follow the order of the CertSpec members, and omitted trailing ones take
        // their defaults. The two numbers are offsets from now: "expired" runs from 730 days ago
        // to yesterday, and "notyet" starts in 30 days.
        std::vector<CertSpec> specs{
            {"rsa1024", "rsa:1024", "", "/CN=rsa1024.example.com", "", leafExt},
            {"rsa2048", "rsa:2048", "", "/C=US/ST=Oregon/O=Example Corp/OU=Net/CN=rsa2048.example.com", "", leafExt},
            {"rsa4096", "rsa:4096", "", "/CN=rsa4096.example.com/O=Example Corp", "", leafExt},
            {"ec256", "ec:P-256", "", "/CN=ec256.example.com", "", leafExt},
            {"ec384", "ec:P-384", "", "/CN=ec384.example.com", "", leafExt},
            {"ec521", "ec:P-521", "", "/CN=ec521.example.com", "", leafExt, -day, 365 * day, "sha512"},
            {"san", "rsa:2048", "", "/CN=san.example.com/emailAddress=ops@example.com", "",
             {"subjectAltName = DNS:gw.example.com, DNS:alt.example.net, IP:10.0.0.1, IP:2001:db8::1, "
              "email:admin@example.com"}},
            {"wildcard", "rsa:2048", "", "/CN=*.corp.example.com", "",
             {"subjectAltName = DNS:*.corp.example.com"}},
            {"ipcn", "rsa:2048", "", "/CN=192.168.7.9", "", leafExt},
            {"twoou", "rsa:2048", "", "/O=Example Corp/OU=First/OU=Second/CN=twoou.example.com/DC=example",
             "", leafExt},
            {"expired", "rsa:2048", "", "/CN=expired.example.com", "", leafExt, -730 * day, -day},
            {"notyet", "rsa:2048", "", "/CN=notyet.example.com", "", leafExt, 30 * day, 365 * day},
            {"ku_sig", "rsa:2048", "", "/CN=kusig.example.com", "", {"keyUsage = digitalSignature"}},
            {"ku_sig_enc", "rsa:2048", "", "/CN=kusigenc.example.com", "",
             {"keyUsage = digitalSignature, keyEncipherment"}},
            {"ku_sig_agree", "ec:P-256", "", "/CN=kusigagree.example.com", "",
             {"keyUsage = digitalSignature, keyAgreement, decipherOnly"}},
            {"eku_client", "rsa:2048", "", "/CN=client.example.com", "",
             {"keyUsage = digitalSignature, keyEncipherment", "extendedKeyUsage = clientAuth"}},
            {"eku_server", "rsa:2048", "", "/CN=server.example.com", "",
             {"keyUsage = digitalSignature, keyEncipherment", "extendedKeyUsage = serverAuth, clientAuth"}},
            {"eku_ike", "ec:P-256", "", "/CN=ike.example.com", "",
             {"keyUsage = digitalSignature", "extendedKeyUsage = 1.3.6.1.5.5.8.2.2"}},
            {"eku_none", "rsa:2048", "", "/CN=bare.example.com", "", {}},
            {"cdp", "rsa:2048", "", "/CN=cdp.example.com", "",
             {"crlDistributionPoints = URI:http://crl.example.com/a.crl, URI:LDAP://ldap.example.com/cn=x, "
              "URI:ldap:///cn=nohost, URI:HTTPS://CRL.example.com/B.crl, URI:file:///tmp/c.crl",
              "authorityInfoAccess = OCSP;URI:http://ocsp1.example.com/, OCSP;URI:http://ocsp2.example.com/, "
              "caIssuers;URI:http://ca.example.com/ca.crt"}},
            {"root", "rsa:2048", "root", "/O=Example Corp/CN=Example Root CA", "", caExt, -day, 3650 * day},
            {"intermediate", "rsa:2048", "intermediate", "/O=Example Corp/CN=Example Issuing CA", "root",
             {"basicConstraints = critical, CA:TRUE, pathlen:0", "keyUsage = critical, keyCertSign, cRLSign",
              "subjectKeyIdentifier = hash", "authorityKeyIdentifier = keyid"}},
            {"leaf", "ec:P-256", "leaf", "/O=Example Corp/CN=vpn.example.com", "intermediate",
             {"basicConstraints = CA:FALSE", "keyUsage = digitalSignature", "extendedKeyUsage = serverAuth",
              "subjectAltName = DNS:vpn.example.com", "authorityKeyIdentifier = keyid"}},
        };
        // The order of the specs does not matter, because an issuer is looked up by name only when
        // a certificate is made.
        for (const CertSpec& spec : specs) f->Define(spec);
        return true;
    }();
    (void)made;
    return factory;
}

std::vector<unsigned char> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An option and its value as two separate arguments, as RunOpenssl needs them. The vector is
// filled during static initialisation, so initialisers in other source files must not count on it.
const std::vector<std::string> OPENSSL_NAME_OPTIONS{
    "-nameopt", "esc_2253,esc_ctrl,esc_msb,utf8,dump_unknown,dump_der,use_quote,sep_comma_plus_space,sname"};

std::vector<unsigned char> DerOf(X509* certificate)
{
    unsigned char* raw = nullptr;
    // A null raw makes i2d_X509 allocate the buffer, which then belongs to this function and is
    // freed after the copy. On failure the length is negative and is taken as zero, giving an
    // empty vector.
    const int length = i2d_X509(certificate, &raw);
    std::vector<unsigned char> der(raw, raw + (length > 0 ? length : 0));
    OPENSSL_free(raw);
    return der;
}

// Wraps the name in two tag-length-value layers and writes them in hexadecimal. "a.b" becomes 82
// 03 61 2E 62, then 30 05 in front, so the result is "DER:30058203612E62". One length byte reaches
// 127 and the outer layer also counts the inner tag and length, so the name may have at most 125
// bytes.
std::string SubjectAltNameDnsDer(const std::string& dnsName)
{
    // SEQUENCE { [2] IMPLICIT IA5String }, short lengths only.
    std::string name = std::string(1, '\x82') + static_cast<char>(dnsName.size()) + dnsName;
    const std::string der = std::string(1, '\x30') + static_cast<char>(name.size()) + name;
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string text = "DER:";
    // The loop variable is unsigned because a byte such as 0x82 could be negative as a plain char,
    // and the shift would then give an index outside the digit table.
    for (unsigned char c : der) {
        text += hexDigits[c >> 4];
        text += hexDigits[c & 0xF];
    }
    return text;
}

std::string NameHidingNul()
{
    static const char name[] = "vpn.example.com\0.evil.example";
    // The length is passed explicitly, since building from the pointer alone would stop at the
    // NUL. The result has 29 characters: 15, the NUL and 13 more.
    return std::string(name, sizeof(name) - 1);
}

}  // namespace certtest
