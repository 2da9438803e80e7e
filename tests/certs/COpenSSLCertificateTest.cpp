/*
 * Tests the certificate class as a whole: its description, fingerprints, usage rules, signatures
 * and name checks. Most expected values come from running openssl on the same fixture, so the
 * class is not measured against its own output. openCert() loads a fixture into an object, and
 * PropertiesHolder reads and later frees its properties. Where the command line cannot produce the
 * input needed, the tests build it in memory: raw RSA blocks, a recording signer and certificates
 * whose names contain a NUL. Objects with no certificate loaded are also tried, since many methods
 * must refuse them with a particular code.
 */
#include "certs/CCertDistName.h"
#include "certs/COpenSSLCertUtils.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CSubjectAltName.h"
#include "certs/CertFixtures.h"
#include "certs/CertStatusCodes.h"
#include "certs/StrictModeScope.h"
#include "crypt/CFipsVerifier.h"
#include "ipc/CCertificateInfoTlv.h"
#include "platform/OpenSSLPtr.h"

#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>

using certtest::CertFactory;
using certtest::StandardCerts;

namespace {

// Reports problems through EXPECT and still returns an object, so callers can use the result
// without a null check. If the fixture is missing the object is simply empty, and the caller's own
// checks then fail.
std::unique_ptr<COpenSSLCertificate> openCert(const std::string& name)
{
    const certtest::CertFixture* fixture = StandardCerts().Get(name);
    long rc = -1;
    auto cert = std::make_unique<COpenSSLCertificate>(rc);
    EXPECT_EQ(rc, 0);
    if (fixture != nullptr) {
        EXPECT_EQ(cert->Open(static_cast<unsigned int>(fixture->der.size()), fixture->der.data()), 0) << name;
    }
    return cert;
}

// Ties the properties to the certificate that must free them. The form taking a reference leaves
// ownership with the caller, who has to keep the certificate alive longer than the holder; the
// form taking a unique_ptr keeps a temporary certificate alive itself.
struct PropertiesHolder
{
    explicit PropertiesHolder(const CCertificate& cert) : m_cert(cert) { rc = cert.GetProperties(p); }
    explicit PropertiesHolder(std::unique_ptr<COpenSSLCertificate> cert)
        : m_owned(std::move(cert)), m_cert(*m_owned)
    {
        rc = m_cert.GetProperties(p);
    }
    // Runs before the members are destroyed, so an owned certificate still exists when its
    // properties are freed. The pointer stays null if nothing was filled in.
    ~PropertiesHolder()
    {
        if (p != nullptr) m_cert.FreeProperties(p);
    }
    // Must stay declared before m_cert: members are initialised in declaration order, and the
    // owning constructor binds m_cert to what this pointer holds.
    std::unique_ptr<COpenSSLCertificate> m_owned;
    const CCertificate& m_cert;
    CERT_PROPERTIES* p = nullptr;
    long rc = -1;
};

std::string withoutColons(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
    return text;
}



// The SHA-512 pin of the subject public key as the openssl command line exports it.
std::string opensslPin(const std::string& name)
{
    // Hashes the exported key with OpenSSL's own digest function. When openssl cannot export the
    // key the result is empty, which then fails the caller's length check.
    CertFactory& certs = StandardCerts();
    const std::string der = certs.File(name + ".pin.der");
    if (CertFactory::RunOpenssl({"pkey", "-in", certs.Get(name)->keyPath, "-pubout", "-outform", "DER", "-out", der}) != 0) {
        return {};
    }
    const std::vector<unsigned char> spki = certtest::ReadFileBytes(der);
    unsigned char digest[64];
    unsigned int length = 0;
    EVP_Digest(spki.data(), spki.size(), digest, &length, EVP_sha512(), nullptr);
    static const char* const hex = "0123456789ABCDEF";
    std::string pin;
    for (unsigned int i = 0; i < length; ++i) {
        // One byte becomes two uppercase digits, high half first: 0xAF gives "AF". The 64 bytes of
        // SHA-512 therefore make a pin of 128 characters.
        pin += hex[digest[i] >> 4];
        pin += hex[digest[i] & 0xF];
    }
    return pin;
}

// The "key=value" lines and the key size of one `openssl x509 -noout -text ...` run.
struct X509Printout
{
    std::map<std::string, std::string> fields;
    unsigned int keyBits = 0;
};

// Collects everything from a single openssl run, because starting a process per field and fixture
// would be slow. The text is split into lines, and the lines of the form key=value end up in the
// map.
X509Printout opensslPrintout(const std::string& name)
{
    std::vector<std::string> args{"x509", "-in", StandardCerts().Get(name)->certPath, "-noout", "-text", "-subject",
                                  "-issuer", "-serial", "-startdate", "-enddate", "-fingerprint", "-sha1"};
    args.insert(args.end(), certtest::OPENSSL_NAME_OPTIONS.begin(), certtest::OPENSSL_NAME_OPTIONS.end());
    std::string out;
    X509Printout printout;
    EXPECT_EQ(CertFactory::RunOpenssl(args, &out), 0);
    std::smatch match;
    // The key size appears only in the -text part, as in "Public-Key: (2048 bit)". If the pattern
    // is not found keyBits stays 0 and the comparison fails.
    if (std::regex_search(out, match, std::regex("Public-Key: \\((\\d+) bit\\)"))) {
        printout.keyBits = static_cast<unsigned int>(std::stoul(match[1]));
    }
    size_t start = 0;
    while (start < out.size()) {
        // find gives npos when the last line has no newline; the minimum turns that into the end
        // of the text.
        const size_t end = std::min(out.find('\n', start), out.size());
        const std::string line = out.substr(start, end - start);
        const size_t equals = line.find('=');
        // Lines starting with a space belong to the indented -text dump and are left out. The
        // split is at the first equals sign, so "subject=CN=a,O=b" gives the key "subject" and the
        // value "CN=a,O=b".
        if (equals != std::string::npos && line[0] != ' ') {
            printout.fields.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
        start = end + 1;
    }
    return printout;
}

std::vector<std::string> withNameOptions(const char* option)
{
    std::vector<std::string> args{option};
    args.insert(args.end(), certtest::OPENSSL_NAME_OPTIONS.begin(), certtest::OPENSSL_NAME_OPTIONS.end());
    return args;
}

}  // namespace

// The description of each kind of fixture agrees with what openssl x509 prints.
TEST(COpenSSLCertificateTest, PropertiesMatchOpensslX509)
{
    for (const char* name : {"rsa2048", "rsa4096", "ec256", "ec384", "ec521", "san", "twoou", "leaf", "expired"}) {
        SCOPED_TRACE(name);
        CertFactory& certs = StandardCerts();
        const auto cert = openCert(name);
        PropertiesHolder props(*cert);
        ASSERT_EQ(props.rc, 0);
        const CERT_PROPERTIES& p = *props.p;
        const X509Printout printed = opensslPrintout(name);
        // A missing key gives a visible marker and not an empty string, which could otherwise
        // match an empty property by accident.
        const auto field = [&printed](const char* key) {
            const auto found = printed.fields.find(key);
            return found == printed.fields.end() ? std::string("<missing>") : found->second;
        };
        EXPECT_EQ(p.subject, field("subject"));
        EXPECT_EQ(p.issuer, field("issuer"));
        EXPECT_EQ(p.serialNumber, field("serial"));
        EXPECT_EQ(p.notBeforeText, field("notBefore"));
        EXPECT_EQ(p.notAfterText, field("notAfter"));
        // The class prints fingerprints without separators, while openssl puts a colon between
        // bytes, so the colons are removed before comparing.
        EXPECT_EQ(p.sha1Fingerprint, withoutColons(field("sha1 Fingerprint")));
        EXPECT_EQ(p.md5Fingerprint, withoutColons(certs.X509Field(name, {"-fingerprint", "-md5"})));
        EXPECT_EQ(p.keyBits, printed.keyBits);
        // The expected type follows from the fixture's name: those that begin with "ec" hold EC
        // keys, and so does "leaf"; the others in this list are RSA.
        EXPECT_EQ(p.keyType, name[0] == 'e' && name[1] == 'c' ? CERT_KEY_TYPE_EC
                             : std::string(name) == "leaf"    ? CERT_KEY_TYPE_EC
                                                              : CERT_KEY_TYPE_RSA);
        EXPECT_FALSE(p.signature.empty());

        std::string sha256;
        ASSERT_EQ(cert->GetFingerprint(sha256, HASH_ALG_SHA256), 0);
        EXPECT_EQ(sha256, withoutColons(certs.X509Field(name, {"-fingerprint", "-sha256"})));

        std::string pin, commonNames;
        const std::string expectedPin = opensslPin(name);
        ASSERT_EQ(expectedPin.size(), COpenSSLCertificate::PIN_LENGTH);
        // One matching entry in the list is enough: "0000" does not match and the second entry
        // does. The call also hands back the pin it computed.
        EXPECT_EQ(cert->VerifyCertificatePinPolicy({"0000", expectedPin}, pin, commonNames), 0);
        EXPECT_EQ(pin, expectedPin);
    }
}

// Spot checks with literal values for fields that the comparison with openssl does not cover. Each
// block opens its own certificate and frees it, with its properties, at the closing brace.
TEST(COpenSSLCertificateTest, SubjectFieldsAlternativeNamesAndDistributionPoints)
{
    {
        PropertiesHolder props(openCert("san"));
        ASSERT_EQ(props.rc, 0);
        EXPECT_EQ(props.p->commonName, "san.example.com");
        EXPECT_EQ(props.p->email, "ops@example.com");
        EXPECT_EQ(props.p->sanDnsNames, (std::list<std::string>{"gw.example.com", "alt.example.net"}));
        EXPECT_EQ(props.p->sanEmails, (std::list<std::string>{"admin@example.com"}));
        // An IPv6 address shows as IPv6 text, not as the dotted form of its first four bytes.
        EXPECT_EQ(props.p->sanIpAddresses, (std::list<std::string>{"10.0.0.1", "2001:DB8:0:0:0:0:0:1"}));
        // The single ipAddress field stays empty although the alternative names hold two
        // addresses, so it is not filled from that list. The "ipcn" fixture below shows a case
        // where it is set.
        EXPECT_EQ(props.p->ipAddress, "");
    }
    {
        PropertiesHolder props(openCert("rsa2048"));
        EXPECT_EQ(props.p->country, "US");
        EXPECT_EQ(props.p->stateOrProvince, "Oregon");
        EXPECT_EQ(props.p->organization, "Example Corp");
        EXPECT_EQ(props.p->orgUnit, "Net");
    }
    {
        PropertiesHolder props(openCert("twoou"));
        // With two OUs in the subject this field carries the first in stored order;
        // GetDistNameListByNID is the way to get both.
        EXPECT_EQ(props.p->orgUnit, "First");
        EXPECT_EQ(props.p->domainComponent, "example");
    }
    {
        PropertiesHolder props(openCert("ipcn"));
        EXPECT_EQ(props.p->ipAddress, "192.168.7.9");
    }
    {
        PropertiesHolder props(openCert("cdp"));
        // Addresses with upper-case schemes are kept as well, and the text comes back exactly as
        // written, with no change of case.
        EXPECT_EQ(props.p->crlDistributionPoints,
                  (std::list<std::string>{"http://crl.example.com/a.crl", "LDAP://ldap.example.com/cn=x",
                                          "HTTPS://CRL.example.com/B.crl"}));
    }
}

TEST(COpenSSLCertificateTest, KindsAndKeyUsageBits)
{
    // Self-signed wins over CA: the root may sign certificates too, yet it is reported as
    // self-signed. Having no key usage at all, as in "eku_none", does not stop a certificate from
    // counting as self-signed.
    const struct
    {
        const char* name;
        eCertType type;
        uint32_t keyUsage;
    } cases[] = {
        {"root", CERT_TYPE_SELF_SIGNED, CERT_KU_KEY_CERT_SIGN | CERT_KU_CRL_SIGN},
        {"intermediate", CERT_TYPE_CA, CERT_KU_KEY_CERT_SIGN | CERT_KU_CRL_SIGN},
        {"leaf", CERT_TYPE_CLIENT, CERT_KU_DIGITAL_SIGNATURE},
        // Self-issued, but a key usage without keyCertSign cannot have signed the certificate.
        {"ku_sig_enc", CERT_TYPE_CLIENT, CERT_KU_DIGITAL_SIGNATURE | CERT_KU_KEY_ENCIPHERMENT},
        {"ku_sig_agree", CERT_TYPE_CLIENT,
         CERT_KU_DIGITAL_SIGNATURE | CERT_KU_KEY_AGREEMENT | CERT_KU_DECIPHER_ONLY},
        {"eku_none", CERT_TYPE_SELF_SIGNED, 0},
    };
    for (const auto& c : cases) {
        const auto cert = openCert(c.name);
        PropertiesHolder props(*cert);
        ASSERT_EQ(props.rc, 0) << c.name;
        EXPECT_EQ(props.p->certType, c.type) << c.name;
        EXPECT_EQ(props.p->keyUsage, c.keyUsage) << c.name;
        // Starts at 1 so that the check for 0 proves the output is cleared when the certificate
        // has no key usage extension.
        unsigned long bits = 1;
        // A missing extension is an error code here, while the properties just show 0 for it.
        EXPECT_EQ(cert->GetKUFromCert(bits), c.keyUsage ? 0 : CERTIFICATE_ERROR_NO_SUCH_ENTRY) << c.name;
        EXPECT_EQ(bits, c.keyUsage) << c.name;
    }
    std::list<std::string> usages;
    EXPECT_EQ(openCert("eku_server")->GetEKUFromCert(usages), 0);
    // These are the object identifiers of serverAuth and clientAuth. They come back in dotted
    // form, not as names.
    EXPECT_EQ(usages, (std::list<std::string>{"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2"}));
    EXPECT_EQ(openCert("eku_none")->GetEKUFromCert(usages), CERTIFICATE_ERROR_NO_SUCH_ENTRY);
}

// The entry is the compact record for a certificate: where it is stored, its names as fixed-size
// text and a hash of its serial number.
TEST(COpenSSLCertificateTest, EntryCarriesStoreSerialDigestAndNames)
{
    const auto cert = openCert("rsa2048");
    CERT_ENTRY* entry = nullptr;
    ASSERT_EQ(cert->GetEntry(entry), 0);
    // GetEntry allocates the entry and the caller has to delete it.
    const std::unique_ptr<CERT_ENTRY> owned(entry);
    EXPECT_EQ(entry->storeType, CERT_STORE_OPENSSL);
    EXPECT_STREQ(entry->commonName, "rsa2048.example.com");
    EXPECT_STREQ(entry->subject, StandardCerts().X509Field("rsa2048", withNameOptions("-subject")).c_str());

    // SHA-1 over the serial number's bytes.
    const std::string serialHex = StandardCerts().X509Field("rsa2048", {"-serial"});
    std::vector<unsigned char> serial;
    // Turns the printed hex into bytes, two digits at a time: "0A1B" becomes 0x0A, 0x1B. The hash
    // is taken over these bytes and not over the text.
    for (size_t i = 0; i + 1 < serialHex.size(); i += 2) {
        serial.push_back(static_cast<unsigned char>(std::stoul(serialHex.substr(i, 2), nullptr, 16)));
    }
    unsigned char digest[20];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(serial.data(), serial.size(), digest, &length, EVP_sha1(), nullptr), 1);
    EXPECT_EQ(entry->serialHash.hashAlg, HASH_ALG_SHA1);
    // Has to stop the test on a mismatch, because the next line compares 20 bytes of the hash.
    ASSERT_EQ(entry->serialHash.length, 20U);
    EXPECT_TRUE(std::equal(digest, digest + 20, entry->serialHash.hash));
}

TEST(COpenSSLCertificateTest, LongSubjectIsCutInTheEntry)
{
    CertFactory factory;
    std::string subject;
    // Ten OUs of 60 characters, each with "OU=" and a separator, come to about 640 characters,
    // well past the 519 the entry can hold.
    for (char c = 'a'; c < 'a' + 10; ++c) subject += "/OU=" + std::string(60, c);
    subject += "/CN=long.example.com";
    const certtest::CertFixture* fixture = factory.Make({"long", "ec:P-256", "", subject, "", {}});
    ASSERT_NE(fixture, nullptr);
    long rc = -1;
    COpenSSLCertificate cert(rc);
    ASSERT_EQ(cert.Open(static_cast<unsigned int>(fixture->der.size()), fixture->der.data()), 0);
    PropertiesHolder props(cert);
    // Makes sure the subject really is too long; with a shorter one the comparison below would
    // pass without any cut.
    ASSERT_GT(props.p->subject.size(), 519U);
    CERT_ENTRY* entry = nullptr;
    ASSERT_EQ(cert.GetEntry(entry), 0);
    const std::unique_ptr<CERT_ENTRY> owned(entry);
    // The cut keeps the first 519 characters and must still leave a terminated string, since the
    // test reads the field as a C string.
    EXPECT_EQ(std::string(entry->subject), props.p->subject.substr(0, 519));
}

TEST(COpenSSLCertificateTest, FingerprintsAndMd5InStrictMode)
{
    const auto cert = openCert("ec256");
    std::string sha1, sha512;
    ASSERT_EQ(cert->GetFingerprint(sha1, HASH_ALG_SHA1), 0);
    ASSERT_EQ(cert->GetFingerprint(sha512, HASH_ALG_SHA512), 0);
    EXPECT_TRUE(std::regex_match(sha1, std::regex("[0-9A-F]{40}")));
    EXPECT_TRUE(std::regex_match(sha512, std::regex("[0-9A-F]{128}")));
    CERT_HASH hash{};
    EXPECT_EQ(cert->GetFingerprint(hash, HASH_ALG_INVALID), CERTIFICATE_ERROR_NULL_POINTER);

    // Strict mode lasts until this object goes out of scope at the end of the test. The
    // fingerprints above are taken before it, so the SHA-1 value can be compared across both
    // modes.
    StrictModeScope strict;
    std::memset(&hash, 0x5A, sizeof(hash));
    EXPECT_EQ(cert->GetFingerprint(hash, HASH_ALG_MD5), CERTIFICATE_ERROR_BAD_PARAMETER);
    // The record was filled with 0x5A, so zeros here show that a refused request clears it and
    // leaves no old hash behind.
    EXPECT_EQ(hash.length, 0U);
    EXPECT_EQ(hash.hash[0], 0);
    PropertiesHolder props(*cert);
    // MD5 being refused does not make the whole description fail. That one field is left empty and
    // the rest is filled as usual.
    EXPECT_EQ(props.rc, 0);
    EXPECT_EQ(props.p->md5Fingerprint, "");
    EXPECT_EQ(props.p->sha1Fingerprint, sha1);
    // The mask 0x60 asks for both fingerprints, and the MD5 line drops out because its value is
    // empty. Compare the same mask in the next test, where both lines appear.
    EXPECT_EQ(cert->ToString(0x60), "SHA1 Fingerprint: " + sha1);
}

// The argument is a bit mask that selects lines; their order is fixed and does not follow the bit
// values. ToString joins with ", " the kind of lines that GetDetailStrings returns as a list.
TEST(COpenSSLCertificateTest, DetailLinesInTheirFixedOrder)
{
    const auto cert = openCert("rsa1024");
    EXPECT_EQ(cert->ToString(0), "");
    EXPECT_EQ(cert->ToString(0x800), "Store: OpenSSL");
    PropertiesHolder props(*cert);
    EXPECT_EQ(cert->ToString(0x60),
              "SHA1 Fingerprint: " + props.p->sha1Fingerprint + ", MD5 Fingerprint: " + props.p->md5Fingerprint);
    // Neither e-mail nor OU in the subject: no such lines.
    EXPECT_EQ(cert->ToString(0x2), "Common Name: rsa1024.example.com");
    // The store line comes first although its bit, 0x800, is higher than the other one asked for,
    // 0x1.
    EXPECT_EQ(cert->GetDetailStrings(0x801).front(), "Store: OpenSSL");

    const auto san = openCert("san");
    // 0x380 is 0x80 + 0x100 + 0x200, the three groups of alternative names. A group with several
    // values gives one labelled line per value.
    EXPECT_EQ(san->ToString(0x380), "DNS Name: gw.example.com, DNS Name: alt.example.net, IP Address: 10.0.0.1, "
                                     "IP Address: 2001:DB8:0:0:0:0:0:1, Email: admin@example.com");
}

TEST(COpenSSLCertificateTest, DerAccessorsAndIssuerName)
{
    const auto leaf = openCert("leaf");
    unsigned int length = 0;
    // First half of the usual two-call pattern: with no buffer the call fails but sets the length
    // needed, and the caller allocates that much and calls again.
    EXPECT_EQ(leaf->GetCertDER(length, nullptr), CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
    const std::vector<unsigned char>& expected = StandardCerts().Get("leaf")->der;
    EXPECT_EQ(length, expected.size());
    std::vector<unsigned char> buffer(length);
    // One byte too few must be refused too, and the length is corrected to the full size, so the
    // caller can retry with it.
    unsigned int small = length - 1;
    EXPECT_EQ(leaf->GetCertDER(small, buffer.data()), CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small, length);
    ASSERT_EQ(leaf->GetCertDER(length, buffer.data()), 0);
    EXPECT_EQ(buffer, expected);

    CCertDistName* issuer = nullptr;
    ASSERT_EQ(leaf->GetIssuerDistName(issuer), 0);
    const std::unique_ptr<CCertDistName> ownedIssuer(issuer);
    unsigned int subjectLength = 0;
    unsigned char* subjectDer = nullptr;
    ASSERT_EQ(openCert("intermediate")->GetSubjDistNameDERAlloc(subjectLength, subjectDer), 0);
    long rc = -1;
    const CCertDistName intermediateSubject(rc, subjectDer, subjectLength);
    // The DER buffer is released before the comparison, so the name object must not depend on it
    // once it has been constructed.
    delete[] subjectDer;
    // The leaf's issuer and the intermediate's subject are read from two different certificates,
    // and they have to be equal for a chain to link up.
    EXPECT_TRUE(*issuer == intermediateSubject);
}

// The two kinds of failure differ. A bad argument is refused before anything changes and the
// certificate stays loaded, while bytes that do not decode drop it and leave the object empty.
TEST(COpenSSLCertificateTest, OpenKeepsOrDropsWhatIsHeld)
{
    const auto cert = openCert("ec256");
    EXPECT_EQ(cert->Open(10, nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_NE(cert->GetX509Cert(), nullptr);
    // A SEQUENCE header that announces a two-byte length but ends after the first of them, so the
    // input is cut off inside the header.
    const unsigned char junk[] = {0x30, 0x82, 0x01};
    EXPECT_EQ(cert->Open(sizeof(junk), junk), CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_EQ(cert->GetX509Cert(), nullptr);
    CERT_PROPERTIES* props = nullptr;
    EXPECT_EQ(cert->GetProperties(props), CERTIFICATE_ERROR_NULL_POINTER);
    std::string text;
    EXPECT_EQ(cert->GetFingerprint(text, HASH_ALG_SHA1), CERTIFICATE_ERROR_NULL_POINTER);
    // The code signing context passes even on an object that no longer holds a certificate, so a 0
    // here says nothing about one being loaded.
    EXPECT_EQ(cert->VerifyUsagePolicy(CERT_CONTEXT_CODE_SIGN), 0);
}

TEST(COpenSSLCertificateTest, SignDateWithinTheValidityPeriod)
{
    const auto cert = openCert("rsa2048");
    PropertiesHolder props(*cert);
    const auto notBefore = static_cast<unsigned long long>(props.p->notBefore);
    const auto notAfter = static_cast<unsigned long long>(props.p->notAfter);
    // Both ends count as valid here: a signature dated exactly at notAfter is accepted.
    // COpenSSLCertUtils::VerifyCertDate treats that same second as expired.
    EXPECT_EQ(cert->VerifySignDate(notBefore), 0);
    EXPECT_EQ(cert->VerifySignDate(notAfter), 0);
    EXPECT_EQ(cert->VerifySignDate(notBefore - 1), CERTIFICATE_ERROR_INVALID_TIMESTAMP);
    EXPECT_EQ(cert->VerifySignDate(notAfter + 1), CERTIFICATE_ERROR_INVALID_TIMESTAMP);
}

TEST(COpenSSLCertificateTest, FipsComplianceReasons)
{
    CertFactory factory;
    // An openssl build may refuse to sign with MD5, in which case there is no fixture and the
    // block that uses it is skipped.
    const certtest::CertFixture* md5 = factory.Make({"md5", "rsa:2048", "", "/CN=md5.example.com", "", {},
                                                     -86400, 86400, "md5"});
    const struct
    {
        const COpenSSLCertificate* cert;
        unsigned int reasons;
    } cases[] = {
        {openCert("rsa2048").release(), 0},
        {openCert("ec521").release(), 0},
        {openCert("rsa1024").release(), 0x2100},
    };
    for (const auto& c : cases) {
        unsigned int reasons = 0;
        // The return value says that the check could be made, not that the certificate complies.
        // The verdict is in the reason bits, where 0 means compliant.
        EXPECT_EQ(c.cert->IsFIPSCompliant(reasons), 0);
        EXPECT_EQ(reasons, c.reasons);
        delete c.cert;
    }
    if (md5 != nullptr) {
        long rc = -1;
        COpenSSLCertificate cert(rc);
        ASSERT_EQ(cert.Open(static_cast<unsigned int>(md5->der.size()), md5->der.data()), 0);
        unsigned int reasons = 0;
        EXPECT_EQ(cert.IsFIPSCompliant(reasons), 0);
        // 0x1100 is 0x1000 + 0x100, and the short RSA key above gives 0x2000 + 0x100. The bit
        // 0x100 is set in the failing cases here, including the null certificate, and the other
        // bit tells the cause.
        EXPECT_EQ(reasons, 0x1100U);
    }
    unsigned int reasons = 0;
    EXPECT_EQ(COpenSSLCertificate::IsFIPSCompliant(nullptr, reasons), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(reasons, 0x100U);
}

TEST(COpenSSLCertificateTest, UsagePolicyOfGatewayCertificates)
{
    // Expected results for a TLS and an IPsec gateway. An RSA key with digitalSignature alone is
    // refused, but passes once keyEncipherment is added, and the EC key passes without it. A
    // certificate with neither extension is not restricted. "eku_ike" is the one row where the two
    // contexts differ.
    const struct
    {
        const char* name;
        long tls;
        long ipsec;
    } cases[] = {
        {"ku_sig", CERTIFICATE_ERROR_VERIFY_POLICY_FAILED, CERTIFICATE_ERROR_VERIFY_POLICY_FAILED},  // RSA, 0x80
        {"ku_sig_enc", 0, 0},
        {"ku_sig_agree", 0, 0},  // EC with digitalSignature
        {"eku_none", 0, 0},      // neither extension
        {"eku_server", 0, 0},
        {"eku_client", CERTIFICATE_ERROR_VERIFY_POLICY_FAILED, CERTIFICATE_ERROR_VERIFY_POLICY_FAILED},
        {"eku_ike", CERTIFICATE_ERROR_VERIFY_POLICY_FAILED, 0},
    };
    for (const auto& c : cases) {
        const auto cert = openCert(c.name);
        EXPECT_EQ(cert->VerifyUsagePolicy(CERT_CONTEXT_SSL), c.tls) << c.name;
        EXPECT_EQ(cert->VerifyUsagePolicy(CERT_CONTEXT_IPSEC), c.ipsec) << c.name;
        // The other two contexts accept every fixture in the table, including those that TLS and
        // IPsec refuse.
        EXPECT_EQ(cert->VerifyUsagePolicy(CERT_CONTEXT_ANY), 0) << c.name;
        EXPECT_EQ(cert->VerifyUsagePolicy(CERT_CONTEXT_CODE_SIGN), 0) << c.name;
    }
}

TEST(COpenSSLCertificateTest, PinsAreComparedExactly)
{
    const auto cert = openCert("rsa2048");
    const std::string pin = opensslPin("rsa2048");
    std::string lower = pin;
    // The lambda takes an unsigned char because tolower is undefined for negative values other
    // than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string computed, names;
    // The same pin in lower case does not match, so configured pins must be in upper case.
    EXPECT_EQ(cert->VerifyCertificatePinPolicy({lower}, computed, names), CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED);
    // On a mismatch the computed pin and the common name are still handed back, so a caller can
    // report what was presented.
    EXPECT_EQ(computed, pin);
    EXPECT_EQ(names, "rsa2048.example.com");
    // An empty list is a bad parameter and not a pass, and the computed pin is cleared.
    EXPECT_EQ(cert->VerifyCertificatePinPolicy({}, computed, names), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(computed, "");
}

TEST(COpenSSLCertificateTest, SignatureChecksAgainstOpensslSignatures)
{
    CertFactory& certs = StandardCerts();
    const std::string dataPath = certs.File("signed.txt");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl and the next line read it.
    std::ofstream(dataPath) << "data to be signed";
    const std::vector<unsigned char> data = certtest::ReadFileBytes(dataPath);
    std::vector<unsigned char> tampered = data;
    // Flips one bit of the first byte; the length stays the same, so just the digest changes.
    tampered[0] ^= 1;

    // VerifySignature is not told which digest was used, so the RSA rows use two different ones
    // and both must pass. rawHalf is the size of one EC number in bytes: 256 / 8 = 32, 384 / 8 =
    // 48, and 521 bits round up to 66.
    const struct
    {
        const char* name;
        const char* digest;
        size_t rawHalf;  // 0: RSA
    } cases[] = {
        {"rsa2048", "-sha256", 0}, {"rsa4096", "-sha512", 0}, {"ec256", "-sha256", 32},
        {"ec384", "-sha384", 48},  {"ec521", "-sha512", 66},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sigPath = certs.File(std::string(c.name) + ".sig");
        ASSERT_EQ(CertFactory::RunOpenssl({"dgst", c.digest, "-sign", certs.Get(c.name)->keyPath, "-out", sigPath,
                                           dataPath}), 0);
        const std::vector<unsigned char> der = certtest::ReadFileBytes(sigPath);
        std::vector<unsigned char> signature = der;
        // openssl writes an EC signature as a DER sequence of r and s, whereas VerifySignature
        // expects the two numbers side by side at fixed width. RSA signatures need no conversion.
        if (c.rawHalf != 0) {
            const unsigned char* cursor = der.data();
            const EcdsaSigPtr parsed(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
            ASSERT_NE(parsed, nullptr);
            signature.assign(2 * c.rawHalf, 0);
            // The padding matters: a number with leading zero bytes would otherwise come out
            // shorter, and s has to start exactly at rawHalf.
            BN_bn2binpad(ECDSA_SIG_get0_r(parsed.get()), signature.data(), static_cast<int>(c.rawHalf));
            BN_bn2binpad(ECDSA_SIG_get0_s(parsed.get()), signature.data() + c.rawHalf, static_cast<int>(c.rawHalf));
        }
        const auto cert = openCert(c.name);
        const auto size = [](const std::vector<unsigned char>& v) { return static_cast<unsigned int>(v.size()); };
        EXPECT_EQ(cert->VerifySignature(data.data(), size(data), signature.data(), size(signature)), 0);
        // Two different codes: changed data gives a well-formed signature that does not verify,
        // while a signature one byte short is reported as invalid in itself.
        EXPECT_EQ(cert->VerifySignature(tampered.data(), size(tampered), signature.data(), size(signature)),
                  CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
        EXPECT_EQ(cert->VerifySignature(data.data(), size(data), signature.data(), size(signature) - 1),
                  CERTIFICATE_ERROR_INVALID_SIGNATURE);
        // VerifyBufferSignature takes the DER form that openssl wrote, not the side-by-side form,
        // and it is tried here just with SHA-256.
        if (std::string(c.digest) == "-sha256") {
            EXPECT_EQ(cert->VerifyBufferSignature(data.data(), size(data), der.data(), size(der)), 0);
            EXPECT_EQ(cert->VerifyBufferSignature(tampered.data(), size(tampered), der.data(), size(der)),
                      CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
        }
    }

    // A SHA-1 RSA signature is refused, though it is genuine.
    const std::string sha1Sig = certs.File("sha1.sig");
    // Uses the same key and data as the first row of the table, so the digest is the one thing
    // that differs from a signature that passes.
    ASSERT_EQ(CertFactory::RunOpenssl({"dgst", "-sha1", "-sign", certs.Get("rsa2048")->keyPath, "-out", sha1Sig,
                                       dataPath}), 0);
    const std::vector<unsigned char> signature = certtest::ReadFileBytes(sha1Sig);
    EXPECT_EQ(openCert("rsa2048")->VerifySignature(data.data(), static_cast<unsigned int>(data.size()),
                                                    signature.data(), static_cast<unsigned int>(signature.size())),
              CERTIFICATE_ERROR_INVALID_SIGNATURE);
}

namespace {

// A raw RSA signature of the rsa2048 fixture's key over a PKCS#1 type-1 block that holds
// payload: what a forger with a weak verifier in view would compute.
std::vector<unsigned char> rawRsaSignatureOver(const std::vector<unsigned char>& payload)
{
    const std::vector<unsigned char> pem = certtest::ReadFileBytes(StandardCerts().Get("rsa2048")->keyPath);
    const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    const EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // The block must be exactly as long as the modulus, 256 bytes for this key, because the
    // signing step below adds no padding of its own.
    const size_t size = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    // The layout is 00 01, a run of FF, 00, then the payload. With a 51-byte payload the separator
    // lands at 256 - 51 - 1 = 204, which leaves 202 bytes of FF from index 2 to 203.
    std::vector<unsigned char> block(size, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[size - payload.size() - 1] = 0x00;
    std::copy(payload.begin(), payload.end(), block.end() - static_cast<long>(payload.size()));
    const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    std::vector<unsigned char> signature(size);
    size_t length = size;
    EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    // Without padding the private key operation is applied to the block as it stands, so the test
    // decides each byte of it. The leading 00 keeps its value below the modulus, which the
    // operation requires.
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), signature.data(), &length, block.data(), block.size()), 1);
    return signature;
}

}  // namespace

// The signed block must be one DigestInfo and nothing else: bytes behind it are not passed over.
TEST(COpenSSLCertificateTest, RsaSignatureWithBytesBehindTheDigestInfoFails)
{
    const std::vector<unsigned char> data{'c', 'o', 'd', 'e'};
    std::vector<unsigned char> digest(32);
    unsigned int digestLength = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &digestLength, EVP_sha256(), nullptr);
    // DigestInfo of SHA-256: the fixed prefix, then the digest.
    std::vector<unsigned char> digestInfo{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                          0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    // 19 bytes of prefix and 32 of digest make 51. The last two prefix bytes, 0x04 and 0x20,
    // announce an octet string of 32 bytes.
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    std::vector<unsigned char> padded = digestInfo;
    // Four extra bytes after a complete DigestInfo. The block is still 256 bytes long, with a run
    // of FF that is four shorter.
    padded.insert(padded.end(), {0xDE, 0xAD, 0xBE, 0xEF});

    const auto cert = openCert("rsa2048");
    const auto verify = [&](const std::vector<unsigned char>& signature) {
        return cert->VerifySignature(data.data(), static_cast<unsigned int>(data.size()), signature.data(),
                                     static_cast<unsigned int>(signature.size()));
    };
    // The control case: it proves that the hand-made block is a valid signature, so the failure on
    // the next line can only come from the four added bytes.
    EXPECT_EQ(verify(rawRsaSignatureOver(digestInfo)), 0);
    EXPECT_EQ(verify(rawRsaSignatureOver(padded)), CERTIFICATE_ERROR_INVALID_SIGNATURE);
}

TEST(COpenSSLCertificateTest, SignCapabilitiesByKeyType)
{
    std::string algorithms = "stale";
    bool pssOrEcdsa = false;
    // Starts with a value that neither key type below should return, so the checks show that it
    // was written.
    eRSADigestFormat format = RSA_DIGEST_FORMAT_DIGEST_AND_PADDING;
    ASSERT_EQ(openCert("ec384")->GetClientSignCapabilities(algorithms, pssOrEcdsa, format), 0);
    // The lists are in order of preference for the key type and replace the caller's text. For RSA
    // the PSS variants come before the older padding.
    EXPECT_EQ(algorithms, "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512");
    EXPECT_TRUE(pssOrEcdsa);
    EXPECT_EQ(format, RSA_DIGEST_FORMAT_NOT_APPLICABLE);
    ASSERT_EQ(openCert("rsa2048")->GetClientSignCapabilities(algorithms, pssOrEcdsa, format), 0);
    EXPECT_EQ(algorithms, "RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:RSA+SHA512");
    EXPECT_EQ(format, RSA_DIGEST_FORMAT_PADDED_DIGEST);

    std::string list;
    // The separator is put in only when the list already has an entry, so the result neither
    // starts nor ends with a colon.
    CCertificate::AddSigalgToList("RSA+SHA256", list);
    CCertificate::AddSigalgToList("ECDSA+SHA256", list);
    EXPECT_EQ(list, "RSA+SHA256:ECDSA+SHA256");
}

TEST(COpenSSLCertificateTest, CertificateInfoForTheAgent)
{
    const auto cert = openCert("ec256");
    CCertificateInfoTlv info;
    ASSERT_EQ(cert->GetCertificateInfo(info), 0);
    std::string thumbprint, expected;
    unsigned int store = 0;
    ASSERT_EQ(info.GetThumbprint(thumbprint), 0);
    ASSERT_EQ(info.GetCertStore(store), 0);
    ASSERT_EQ(cert->GetFingerprint(expected, HASH_ALG_SHA1), 0);
    // The thumbprint passed to the agent is the SHA-1 fingerprint in the same hex form that
    // GetFingerprint returns.
    EXPECT_EQ(thumbprint, expected);
    EXPECT_EQ(store, CERT_STORE_OPENSSL);
}

namespace {

// A signer that records what it is asked to sign.
class RecordingCertificate : public COpenSSLCertificate
{
public:
    explicit RecordingCertificate(long& rc) : COpenSSLCertificate(rc) {}
    // Stands in for the real signing step under HashAndSignData. It claims a signature size of 4
    // bytes and follows the same two-call pattern as a real signer: no buffer, or one too small,
    // returns the size needed.
    long SignHash(const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                  unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) override
    {
        // Recorded before the size check, so a call that just asks for the length leaves its
        // arguments here as well.
        m_digest.assign(digest, digest + digestLength);
        m_algorithm = algorithm;
        m_padding = padding;
        if (signature == nullptr || signatureLength < 4) {
            signatureLength = 4;
            return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
        }
        signatureLength = 4;
        return 0;
    }
    std::vector<unsigned char> m_digest;
    eHashAlg m_algorithm = HASH_ALG_INVALID;
    eRSAPaddingType m_padding = RSA_PADDING_TYPE_NONE;
};

}  // namespace

TEST(COpenSSLCertificateTest, HashAndSignDataHashesAndKeepsThePaddingAskedFor)
{
    long rc = -1;
    RecordingCertificate cert(rc);
    // sizeof counts the terminating NUL, so 8 bytes are hashed. The expected digest below uses the
    // same count.
    const unsigned char data[] = "payload";
    unsigned int length = 0;
    EXPECT_EQ(cert.HashAndSignData(data, sizeof(data), nullptr, length, HASH_ALG_SHA256, RSA_PADDING_TYPE_PSS),
              CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
    // This 4 is then passed as the buffer size in the next call, just as a real caller would do.
    EXPECT_EQ(length, 4U);
    unsigned char signature[4];
    EXPECT_EQ(cert.HashAndSignData(data, sizeof(data), signature, length, HASH_ALG_SHA384, RSA_PADDING_TYPE_PSS), 0);
    EXPECT_EQ(cert.m_padding, RSA_PADDING_TYPE_PSS);
    EXPECT_EQ(cert.m_algorithm, HASH_ALG_SHA384);
    unsigned char expected[48];
    unsigned int expectedLength = 0;
    // Computed independently over the same data: the signer must receive the finished 48-byte
    // SHA-384 digest and not the data itself.
    EVP_Digest(data, sizeof(data), expected, &expectedLength, EVP_sha384(), nullptr);
    EXPECT_EQ(cert.m_digest, std::vector<unsigned char>(expected, expected + expectedLength));

    // Cleared so that the PKCS1 value checked next has to come from the new call.
    cert.m_padding = RSA_PADDING_TYPE_NONE;
    EXPECT_EQ(cert.HashAndSignData(data, sizeof(data), signature, length, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1), 0);
    EXPECT_EQ(cert.m_padding, RSA_PADDING_TYPE_PKCS1);
    // Combinations refused with a bad parameter: the joined MD5 and SHA-1 hash, an invalid
    // algorithm, the bare value 7, and a valid hash with no padding chosen.
    for (const auto& [algorithm, padding] : {std::pair{HASH_ALG_MD5_SHA1, RSA_PADDING_TYPE_PKCS1},
                                             std::pair{HASH_ALG_INVALID, RSA_PADDING_TYPE_PKCS1},
                                             std::pair{eHashAlg{7}, RSA_PADDING_TYPE_PKCS1},
                                             std::pair{HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE}}) {
        EXPECT_EQ(cert.HashAndSignData(data, sizeof(data), signature, length, algorithm, padding),
                  CERTIFICATE_ERROR_BAD_PARAMETER);
    }
}

namespace {

// A self-signed EC certificate built in memory, for names openssl's command line cannot write.
std::unique_ptr<COpenSSLCertificate> certWithNames(const std::string& commonName, const std::string& dnsName)
{
    const EvpPkeyPtr key(EVP_EC_gen("P-256"));
    const X509Ptr x509(X509_new());
    // The stored number is one less than the version, so 2 means version 3, the first that allows
    // extensions such as the alternative names added below.
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 86400);
    X509_NAME* name = X509_get_subject_name(x509.get());
    // The length is passed explicitly, so a NUL inside the name is stored like any other character
    // and does not end it.
    X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING,
                               reinterpret_cast<const unsigned char*>(commonName.data()),
                               static_cast<int>(commonName.size()), -1, 0);
    // The issuer equals the subject, which together with signing by its own key makes the
    // certificate self-signed.
    X509_set_issuer_name(x509.get(), name);
    if (!dnsName.empty()) {
        const GeneralNamesPtr names(GENERAL_NAMES_new());
        // Plain pointers are enough because each object is handed to the next one. Only the outer
        // list is freed here, and it frees what was pushed into it. The extension is an encoded
        // copy, so the list may go afterwards.
        GENERAL_NAME* dns = GENERAL_NAME_new();
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        ASN1_STRING_set(text, dnsName.data(), static_cast<int>(dnsName.size()));
        GENERAL_NAME_set0_value(dns, GEN_DNS, text);  // the name's now
        sk_GENERAL_NAME_push(names.get(), dns);        // the list's now
        X509_add1_ext_i2d(x509.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT);
    }
    X509_set_pubkey(x509.get(), key.get());
    // Signing has to come last, since the signature covers the names, dates, key and extensions
    // set above.
    X509_sign(x509.get(), key.get(), EVP_sha256());
    long rc = -1;
    // The local X509 is released when this function returns, so the object has to hold the
    // certificate by its own copy or reference.
    auto cert = std::make_unique<COpenSSLCertificate>(x509.get(), rc);
    EXPECT_EQ(rc, 0);
    return cert;
}

}  // namespace

TEST(COpenSSLCertificateTest, NamesHidingNulCharactersAreThreats)
{
    using namespace std::string_literals;
    // The s suffix is needed on the names with a NUL: it keeps the full literal, whereas a plain
    // literal would end at the NUL and the case would test an ordinary name. Another control
    // character, 0x01, is reported in the same way as a NUL.
    const struct
    {
        std::string commonName;
        std::string dnsName;
        long expected;
    } cases[] = {
        {"gw.example.com", "gw.example.com", 0},
        {"gw.example.com\0.evil.com"s, "", CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED},
        {"gw\x01.example.com", "", CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED},
        {"gw.example.com", "gw.example.com\0.evil.com"s, CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED},
        {"gw.example.com", "gw.example.com\0"s, 0},  // one NUL at the very end is allowed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(certWithNames(c.commonName, c.dnsName)->AnalyzeForSecurityThreat(), c.expected);
    }
    long rc = -1;
    COpenSSLCertificate empty(rc);
    // With no certificate loaded the analysis reports an error and not a clean result.
    EXPECT_EQ(empty.AnalyzeForSecurityThreat(), CERTIFICATE_ERROR_BAD_PARAMETER);
}

// A DNS name that hides a NUL fails the name check itself, not only the threat analysis
// before it: the name is kept whole and matches no host, the one before the NUL included.
TEST(COpenSSLCertificateTest, DnsNameHidingANulMatchesNoHost)
{
    const auto cert = certWithNames("other.example.com", certtest::NameHidingNul());
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertName(cert->GetX509Cert(), "vpn.example.com"),
              CERTIFICATE_ERROR_VERIFY_NAME_FAILED);
    // Nor does the common name stand in for it.
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertName(cert->GetX509Cert(), "other.example.com"),
              CERTIFICATE_ERROR_VERIFY_NAME_FAILED);
    // Both ways of extracting alternative names must return the entry at its full length, with the
    // NUL inside.
    CSubjectAltName names;
    ASSERT_EQ(cert->GetSubjectAltName(names), 0);
    EXPECT_EQ(names.getDNSNames(), std::list<std::string>{certtest::NameHidingNul()});
    ASSERT_EQ(cert->GetAltNameExtensions(names), 0);
    EXPECT_EQ(names.getDNSNames(), std::list<std::string>{certtest::NameHidingNul()});
}

TEST(COpenSSLCertificateTest, CertificateObjectHelpers)
{
    const certtest::CertFixture* fixture = StandardCerts().Get("ec256");
    COpenSSLCertificate* made = nullptr;
    ASSERT_EQ(COpenSSLCertUtils::GetOpenSSLCertFromDER(static_cast<unsigned int>(fixture->der.size()),
                                                       fixture->der.data(), made), 0);
    const std::unique_ptr<COpenSSLCertificate> owned(made);
    const auto same = openCert("ec256");
    const auto other = openCert("ec384");
    EXPECT_EQ(COpenSSLCertUtils::CompareX509(made, same.get()), 0);
    EXPECT_NE(COpenSSLCertUtils::CompareX509(made, other.get()), 0);
    // A missing certificate gives -2, so it cannot be mistaken for equality.
    EXPECT_EQ(COpenSSLCertUtils::CompareX509(made, nullptr), -2);

    X509* filled = X509_new();
    // Passed by reference, so the pointer may be replaced during the call. That is why it goes
    // into its owner only afterwards.
    ASSERT_EQ(COpenSSLCertUtils::GetX509(other.get(), filled), 0);
    const X509Ptr x509(filled);
    EXPECT_EQ(X509_cmp(x509.get(), other->GetX509Cert()), 0);

    const unsigned char junk[] = {1, 2, 3};
    COpenSSLCertificate* failed = nullptr;
    EXPECT_EQ(COpenSSLCertUtils::GetOpenSSLCertFromDER(sizeof(junk), junk, failed), CERTIFICATE_ERROR_PROVIDER_ERROR);
    ASSERT_NE(failed, nullptr);  // the caller's in every case
    delete failed;
    EXPECT_FALSE(made->IsX509Same(nullptr));
}

TEST(COpenSSLCertificateTest, UsageAndNameRulesOnFixtures)
{
    // Selects which of the three text rules a row is checked against; the loop turns it into the
    // matching call.
    enum Rule { KU, EKU, DN };
    // Key usages are numbers counted down from 8, that is, 8 minus the bit's position in the
    // extension: digitalSignature 0 is "8", keyEncipherment 2 is "6", decipherOnly 8 is "0". In
    // name rules = compares exactly, =^ ignores case, * looks for a part and ! negates. So
    // "OU*Ne,C!*DE" passes for OU=Net and C=US. A comma joins conditions that must hold together,
    // and ISSUER- turns to the issuer's name.
    const struct
    {
        const char* name;
        Rule rule;
        const char* text;
        long expected;
    } cases[] = {
        {"ku_sig", KU, "8", 0},
        {"ku_sig", KU, "8,6", CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},  // keyEncipherment missing
        {"ku_sig_enc", KU, "8,6", 0},
        {"ku_sig_agree", KU, "0,4", 0},  // decipherOnly and keyAgreement
        {"ku_sig", KU, "9", CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},
        {"eku_none", KU, "8", CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND},
        {"eku_server", EKU, "serverAuth,clientAuth", 0},
        // Every listed purpose is required.
        {"eku_client", EKU, "serverAuth,clientAuth", CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED},
        {"eku_client", EKU, "1.3.6.1.5.5.7.3.2", 0},
        {"eku_ike", EKU, "ikeIntermediate", 0},
        {"eku_server", EKU, "serverAuth,noSuchPurpose", CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED},
        {"eku_none", EKU, "clientAuth", CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND},
        {"rsa2048", DN, "CN=rsa2048.example.com,O=Example Corp", 0},
        {"rsa2048", DN, "CN=^RSA2048.EXAMPLE.COM", 0},
        {"rsa2048", DN, "CN=RSA2048.EXAMPLE.COM", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED},
        {"rsa2048", DN, "CN!rsa2048.example.com", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED},
        {"rsa2048", DN, "OU*Ne,C!*DE", 0},
        {"leaf", DN, "ISSUER-CN=Example Issuing CA,CN=vpn.example.com", 0},
        {"leaf", DN, "ISSUER-CN=Example Root CA", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED},
    };
    for (const auto& c : cases) {
        const auto cert = openCert(c.name);
        // The rules are called through the base class, the way code that does not know the kind of
        // certificate would call them.
        const CCertificate& base = *cert;
        const long rc = c.rule == KU ? base.VerifyKeyUsage(c.text)
                        : c.rule == EKU ? base.VerifyExtKeyUsage(c.text)
                                        : base.VerifyDistName(c.text);
        EXPECT_EQ(rc, c.expected) << c.name << " " << c.text;
    }
    const auto cert = openCert("ku_sig");
    EXPECT_EQ(cert->VerifyKeyUsage(nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(cert->VerifyExtKeyUsage(nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(cert->VerifyDistName(nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    long rc = -1;
    // An object that holds no certificate gives the same code as a null rule text, not the code
    // for a rule that failed.
    COpenSSLCertificate empty(rc);
    EXPECT_EQ(empty.VerifyKeyUsage("8"), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(empty.VerifyExtKeyUsage("serverAuth"), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(empty.VerifyDistName("CN=a"), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST(COpenSSLCertificateTest, SubjectAltNamesByKind)
{
    const auto cert = openCert("san");
    CSubjectAltName names;
    // This entry must be gone after the call: the lists are replaced and not extended.
    names.addDNSName("stale.example.com");
    ASSERT_EQ(cert->GetSubjectAltName(names), 0);
    EXPECT_EQ(names.getDNSNames(), (std::list<std::string>{"gw.example.com", "alt.example.net"}));
    EXPECT_EQ(names.getIPAddresses(), (std::list<std::string>{"10.0.0.1", "2001:DB8:0:0:0:0:0:1"}));
    EXPECT_EQ(names.getEmailAddresses(), (std::list<std::string>{"admin@example.com"}));
    // The extraction the properties and the PEM store's name check read gives the same.
    ASSERT_EQ(cert->GetAltNameExtensions(names), 0);
    EXPECT_EQ(names.getIPAddresses(), (std::list<std::string>{"10.0.0.1", "2001:DB8:0:0:0:0:0:1"}));
    // A certificate without alternative names is no error. The call succeeds and empties the lists
    // the previous certificate had filled.
    ASSERT_EQ(openCert("eku_none")->GetSubjectAltName(names), 0);
    EXPECT_TRUE(names.getDNSNames().empty() && names.getIPAddresses().empty() && names.getEmailAddresses().empty());
    long rc = -1;
    COpenSSLCertificate empty(rc);
    // Without a certificate the two methods need not agree on the code, so the second check asks
    // just for a failure.
    EXPECT_EQ(empty.GetAltNameExtensions(names), CERTIFICATE_ERROR_NOT_INITIALIZED);
    EXPECT_NE(empty.GetSubjectAltName(names), 0);
}

// A common name that hides a NUL ("alpha\0x") is never taken for the text before the NUL:
// no filter condition passes on it, negations included, and it is no server name.
TEST(COpenSSLCertificateTest, NameHidingNulNeverMatchesAFilter)
{
    using namespace std::string_literals;
    // The pair differs only in the hidden tail. Any code that reads the name as a C string would
    // see "alpha" in both and give equal results.
    const auto plain = certWithNames("alpha", "");
    const auto hidden = certWithNames("alpha\0x"s, "");
    // The negated rules matter most: "CN!beta" passes for "alpha", and a name that merely failed
    // to match would pass it too. The hidden name has to be refused before the comparison is made.
    const struct
    {
        const char* filter;
        long plain;
        long hidden;
    } cases[] = {
        {"CN=alpha", 0, CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED},
        {"CN=^ALPHA", 0, CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED},
        {"CN*alph", 0, CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED},
        {"CN!beta", 0, CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED},
        {"CN!*beta", 0, CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED},
        {"O!Example", 0, 0},  // rules on other names are unaffected
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain->VerifyDistName(c.filter), c.plain) << c.filter;
        EXPECT_EQ(hidden->VerifyDistName(c.filter), c.hidden) << c.filter;
    }
    std::list<std::string> names;
    EXPECT_EQ(hidden->GetCNList(names), CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED);
    // A NUL in the common name is reported as a threat, whereas the test with a NUL in a DNS name
    // gets the ordinary name failure.
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertName(hidden->GetX509Cert(), "alpha"),
              CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED);
    // The properties still show the certificate, its name up to the NUL.
    PropertiesHolder props(*hidden);
    // Reading the properties still works so that such a certificate can be displayed. The
    // shortened name is for showing, and decisions go through the checks above.
    ASSERT_EQ(props.rc, 0);
    EXPECT_EQ(props.p->commonName, "alpha");
}
