// The libcurl transport against real peers: the stand-in gateway (requests, retries, error
// codes, time-outs, body limits, the server-certificate decision through the plain OpenSSL
// verifier and the production one over the user's PEM store), openssl s_server asking for a
// client certificate (test doubles and certificate objects of the PEM store), and tinyproxy
// with Basic authentication. Each case runs in a network
// namespace of its own; peers listen on free ports of 127.0.0.1 and the gateway's name
// vpn.test is pinned to 127.0.0.1 by the transport (no DNS).
#include "certs/CMacCertStore.h"
#include "certs/CertFixtures.h"
#include "certs/CertObj.h"
#include "certs/SoftHsmTokenSupport.h"
#include "crypt/ScopedProtectionKey.h"
#include "gateway/CCertHelperServerCertVerifier.h"
#include "gateway/COpenSSLServerCertVerifier.h"
#include "gateway/CTransportClientCert.h"
#include "gateway/CTransportCurlStatic.h"
#include "gateway/ITransportCB.h"
#include "gateway/ITransportClientCert.h"
#include "integration/PemStoreRoots.h"
#include "integration/StandInGateway.h"
#include "common/CInstanceSmartPtr.h"
#include "ipc/ProxyIfc.h"
#include "platform/OpenSSLPtr.h"
#include "prefs/PreferenceMgrTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

using gateway_test::ChildProcess;
using gateway_test::StandInGateway;
using gateway_test::pki;

namespace {

// Reads the whole file byte for byte through stream iterators. A file that can't be opened gives
// an empty string, the same as an empty file, so callers that need the content must compare it
// with something known.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Takes the first certificate of a PEM file and gives its DER bytes. A missing file or one without
// a readable certificate gives an empty vector, which GetCertDER below turns into an error.
std::vector<uint8_t> derOfPem(const std::string& path)
{
    std::vector<uint8_t> der;
    const BioPtr bio(BIO_new_file(path.c_str(), "r"));
    const X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (cert) {
        // i2d_X509 with a null output returns the encoded length, so the buffer can be sized
        // before the second call fills it. That call moves the pointer it is given past the
        // written bytes, which is why a separate variable goes in and der.data() stays where it
        // was.
        const int length = i2d_X509(cert.get(), nullptr);
        der.resize(static_cast<size_t>(length));
        unsigned char* out = der.data();
        i2d_X509(cert.get(), &out);
    }
    return der;
}

// Gives the SHA-1 of the DER bytes as upper-case hex without separators, 40 characters for the 20
// digest bytes. The tests compare this form with the transport's thumbprint and also use it as the
// lookup key for CertObj, so changing case or adding colons would break both uses.
std::string sha1Hex(const std::vector<uint8_t>& der)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha1(), nullptr);
    std::ostringstream out;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte goes first: 0x3F gives 3 and then 15, written as "3F". Small
        // values keep their leading zero, so 0x05 becomes "05" and the length stays two characters
        // per byte.
        out << "0123456789ABCDEF"[digest[i] >> 4] << "0123456789ABCDEF"[digest[i] & 0xF];
    }
    return out.str();
}

// Records the certificate questions and answers as told.
class RecordingTransportCB : public ITransportCB
{
public:
    // Stores the arguments for later checks and returns the prepared answer at once, so the
    // handshake goes on without waiting. Counting the calls lets a test prove that no question was
    // put, which the stored values alone could not show.
    long OnPeerCertVerificationError(const std::string& host, uint32_t reasons,
                                     const std::vector<uint8_t>& certDER) override
    {
        ++calls;
        lastHost = host;
        lastReasons = reasons;
        lastDER = certDER;
        return answer;
    }
    // Zero accepts the certificate; a user-declined error code such as the one in
    // ServerCertificateTable refuses it. The default therefore accepts, and a test that expects a
    // refusal without a question has to check calls as well.
    long answer = 0;
    int calls = 0;
    std::string lastHost;
    uint32_t lastReasons = 0;
    std::vector<uint8_t> lastDER;
};

// A client certificate of the test PKI. With a PEM key OpenSSL holds the key; otherwise it
// signs here, as a key store would, through the transport's signing method.
class TestClientCert : public ITransportClientCert
{
public:
    // The kinds differ in who pads and who signs. Pem hands the key over and SignHash is not
    // expected to run. SignsRawBlocks receives a block that is already padded and does the bare
    // RSA step. PadsItself receives the digest and adds PKCS#1 v1.5 padding. Ec signs the digest
    // and returns two fixed-width numbers.
    enum class Key { Pem, SignsRawBlocks, PadsItself, Ec };

    // Loads the private key for each kind, Pem included, from the test PKI file with the given
    // base name. The certificate is not loaded here; the getters read it from disk when they are
    // called, using the same base name.
    TestClientCert(const std::string& name, Key key) : m_name(name), m_key(key)
    {
        const BioPtr bio(BIO_new_file(pki(name + ".key").c_str(), "r"));
        m_pkey.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    }

    long GetCertDER(std::vector<uint8_t>& der) const override
    {
        der = derOfPem(pki(m_name + ".crt"));
        return der.empty() ? -1 : 0;
    }
    // The order is the certificate first, then its issuer, as TLS sends a chain. The issuer stays
    // client-ca.pem even in a case where the server names another CA, and that mismatch is what
    // the "issuer not named" case relies on.
    long GetCertChainDER(std::vector<std::vector<uint8_t>>& chain) const override
    {
        chain = {derOfPem(pki(m_name + ".crt")), derOfPem(pki("client-ca.pem"))};
        return 0;
    }
    // Returning false says that the key can't be handed out, which leaves SignHash as the way to
    // sign. The client certificate table checks this split: signCalls stays at zero for Pem and
    // rises above zero for the other kinds that are offered.
    bool GetPrivateKeyPEM(SecureString<std::string>& pem) const override
    {
        if (m_key != Key::Pem) return false;
        pem = SecureString<std::string>(readFile(pki(m_name + ".key")));
        return true;
    }
    // Tells the transport which signature algorithms may be negotiated, whether TLS 1.3 is
    // possible, and in which form SignHash wants its input. The three answers must fit together
    // and fit SignHash, because an algorithm listed here can be the one the server picks.
    long GetClientSignCapabilities(std::string& sigalgs, bool& tls13, eRSADigestFormat& format) const override
    {
        switch (m_key) {
        case Key::Pem:
        // A raw RSA step works on a finished block whatever the padding, so both PSS and PKCS#1
        // v1.5 can be listed. With PSS available, TLS 1.3 is possible too.
        case Key::SignsRawBlocks:
            sigalgs = "RSA-PSS+SHA256:RSA-PSS+SHA384:RSA+SHA256:RSA+SHA384";
            tls13 = true;
            format = RSA_DIGEST_FORMAT_PADDED_DIGEST;
            break;
        // This kind can add PKCS#1 v1.5 padding and nothing else. TLS 1.3 does not accept that
        // padding for the handshake signature of an RSA key, so tls13 has to be false; the table
        // below expects no certificate to be offered to a TLS 1.3 server.
        case Key::PadsItself:
            sigalgs = "RSA+SHA256:RSA+SHA384";
            tls13 = false;
            format = RSA_DIGEST_FORMAT_DIGEST_AND_PADDING;
            break;
        case Key::Ec:
            sigalgs = "ECDSA+SHA256:ECDSA+SHA384";
            tls13 = true;
            format = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
            break;
        }
        return 0;
    }
    // Signs according to the key kind first and the padding second: EC keys take the first branch,
    // a request without padding means the caller has already built the full RSA block, and what
    // remains is padded here. On return signatureLength holds the number of bytes written. A
    // failed OpenSSL step is reported as CERTIFICATE_ERROR_SIGN_FAILED.
    long SignHash(const uint8_t* digest, size_t digestLength, uint8_t* signature, size_t& signatureLength,
                  eHashAlg hash, eRSAPaddingType padding) override
    {
        // Counted before the scripted failure is looked at, so a failing attempt counts as well.
        // SigningFailuresAreReportedAsFailures relies on this when it expects exactly one call.
        ++signCalls;
        if (failWith != 0) return failWith;
        const EvpPkeyCtxPtr owner(EVP_PKEY_CTX_new(m_pkey.get(), nullptr));
        EVP_PKEY_CTX* ctx = owner.get();
        bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1;
        // EVP_PKEY_get_size gives the largest signature the key can make: 256 bytes for a 2048-bit
        // RSA key, and for an EC key the longest DER form. The real length comes back in
        // outLength, which for EC is often shorter.
        std::vector<uint8_t> out(static_cast<size_t>(EVP_PKEY_get_size(m_pkey.get())));
        size_t outLength = out.size();
        if (m_key == Key::Ec) {
            ok = ok && EVP_PKEY_sign(ctx, out.data(), &outLength, digest, digestLength) == 1;
            // The store answers r || s.
            const unsigned char* in = out.data();
            // OpenSSL returns an ECDSA signature as a DER sequence of two integers with varying
            // lengths, so it is parsed before being rewritten in fixed width. d2i_ECDSA_SIG moves
            // its input pointer, hence the separate variable.
            const EcdsaSigPtr sig(ok ? d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(outLength)) : nullptr);
            // Rounds the key's bit count up to whole bytes. A 256-bit key gives (256 + 7) / 8 = 32
            // and a 64-byte signature; a 521-bit key gives 528 / 8 = 66 and 132 bytes.
            const int half = (EVP_PKEY_get_bits(m_pkey.get()) + 7) / 8;
            // Here signatureLength is still the room the caller offers, so it is checked before
            // anything is written. BN_bn2binpad fills up with leading zeros; without that a short
            // first number would shift the second one and the receiver would split the signature
            // in the wrong place.
            ok = sig && signatureLength >= static_cast<size_t>(2 * half) &&
                 BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), signature, half) == half &&
                 BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), signature + half, half) == half;
            signatureLength = static_cast<size_t>(2 * half);
        } else if (padding == RSA_PADDING_TYPE_NONE) {
            // With RSA_NO_PADDING the input must be as long as the modulus, so a 2048-bit key
            // needs a 256-byte block. The hash argument plays no part, because the digest is
            // already wrapped inside that block.
            ok = ok && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
                 EVP_PKEY_sign(ctx, out.data(), &outLength, digest, digestLength) == 1;
            std::memcpy(signature, out.data(), outLength);
            signatureLength = outLength;
        } else {
            // The hash decides the algorithm identifier that PKCS#1 v1.5 puts in front of the
            // digest, so it has to match the digest's length: 32 bytes for SHA-256, 48 for
            // SHA-384. Values other than SHA-384 are treated as SHA-256, which covers the two RSA
            // algorithms listed for PadsItself.
            const EVP_MD* md = hash == HASH_ALG_SHA384 ? EVP_sha384() : EVP_sha256();
            ok = ok && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                 EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
                 EVP_PKEY_sign(ctx, out.data(), &outLength, digest, digestLength) == 1;
            std::memcpy(signature, out.data(), outLength);
            signatureLength = outLength;
        }
        return ok ? 0 : CERTIFICATE_ERROR_SIGN_FAILED;
    }

    // A value other than zero is returned by SignHash in place of a signature. Setting it back to
    // zero lets the same object sign again, as the last step of the signing failure test does.
    long failWith = 0;
    int signCalls = 0;

private:
    std::string m_name;
    Key m_key;
    EvpPkeyPtr m_pkey;
};

class TransportIntegrationTest : public prefmgr_test::PreferenceMgrTest
{
protected:
    // The base class prepares its preference environment first, since create() is called on top of
    // it. A fatal failure here keeps the test body from running, so the cases can take the test
    // PKI and the preference object as given.
    void SetUp() override
    {
        PreferenceMgrTest::SetUp();
        ASSERT_FALSE(gateway_test::testPki().empty());
        ASSERT_NE(create(), nullptr);
    }

    // Returns a fresh transport, so cookies, headers and limits of an earlier one don't carry
    // over. It trusts caFile through the OpenSSL verifier and asks m_cb about doubtful
    // certificates. A test that needs another verifier or no callback replaces them afterwards,
    // before sending its request.
    std::unique_ptr<CTransportCurlStatic> newTransport(const std::string& caFile = pki("ca.pem"))
    {
        long rc = -1;
        auto transport = std::make_unique<CTransportCurlStatic>(rc);
        EXPECT_EQ(rc, 0);
        transport->SetServerCertVerifier(std::make_shared<COpenSSLServerCertVerifier>(caFile));
        // The transport keeps this address. Tests that want a clean record therefore assign a new
        // value to m_cb, which leaves the object in the same place for transports that already
        // point to it.
        transport->SetTransportCB(&m_cb);
        EXPECT_EQ(transport->SetHttpUserAgent("Quellaport Linux 1.0"), 0);
        return transport;
    }

    // The peer URL and the address its host name is pinned to.
    static void aim(CTransport& transport, const std::string& url)
    {
        // The URL keeps its host name, which is what the Host header and the certificate name
        // check see, while the pinned address decides where the connection goes. The assertions
        // return from this helper when they fail and don't stop the calling test.
        ASSERT_EQ(transport.SetPeerURL(url, true), 0);
        long rc = -1;
        CIPAddr loopback(rc, "127.0.0.1");
        ASSERT_EQ(rc, 0);
        transport.SetPeerAddress(loopback);
    }

    // Copies the data by length, so zero bytes inside the body survive. A response without stored
    // data gives an empty string, which is what a redirect and a download to a file are expected
    // to leave.
    static std::string body(const CTransport& transport)
    {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        transport.GetResponseData(data, length);
        return data != nullptr ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
    }

    // openssl s_server on a free port insisting on a client certificate (-Verify) from the
    // CAs of caFile (a file of the test PKI, or an absolute path), with its further options; its output goes to a file of the test's
    // folder (output). The port it listens on.
    int startClientCertServer(ChildProcess& server, const std::string& caFile, std::vector<std::string> options,
                              std::string& output)
    {
        // The port also goes into the output file's name, so several servers started by one test
        // write to separate files. The checks in this helper are of the non-fatal kind because it
        // returns a value; after a failure the test goes on and its request fails too.
        const int port = gateway_test::freePort();
        output = m_dir.Path("s_server-" + std::to_string(port) + ".out");
        // The CA file does two jobs in s_server: it is what client certificates are verified
        // against, and its subjects are the CA names sent with the certificate request. The
        // capital -Verify makes the certificate mandatory and allows a depth of 2, enough for
        // leaf, intermediate and root. With -www the server answers a GET with a status page, so a
        // completed handshake ends in a normal HTTP reply.
        std::vector<std::string> args = {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                         "-cert", pki("server.pem"), "-key", pki("server.key"), "-Verify", "2",
                                         "-CAfile", caFile[0] == '/' ? caFile : pki(caFile), "-www"};
        args.insert(args.end(), options.begin(), options.end());
        EXPECT_TRUE(server.start(args, output));
        // Starting the process does not mean that it listens yet. Without this wait the first
        // request could be refused, and the test would see a connection error in place of the
        // handshake result.
        EXPECT_TRUE(StandInAgent::waitUntil([&] { return gateway_test::listening(port); }));
        return port;
    }

    // The certificate argument is the base name of a test PKI file, such as "untrusted" or
    // "wrongname". A failed start is recorded without ending the test. The gateway belongs to the
    // caller and has to stay alive while requests are sent and while its record is read.
    std::unique_ptr<StandInGateway> startGateway(const std::string& scenario, const std::string& cert = "server",
                                                 std::vector<std::string> extra = {})
    {
        auto gateway = std::make_unique<StandInGateway>(m_dir, scenario);
        EXPECT_TRUE(gateway->start(cert, std::move(extra)));
        return gateway;
    }

    TempDir m_dir;
    RecordingTransportCB m_cb;
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" stands
// twice in "aaa". The header names and subject lines looked for here can't overlap themselves, so
// for them the result is the plain count.
size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A three-level PKI made with the openssl command line into dir: root.pem (the only CA a
// gateway trusts), int.pem (issued by the root), the client certificate leaf.crt with its
// key leaf.key (CN "Chain User", issued by int), and leaf.p12 (password "secret") holding the
// leaf, its key, the intermediate and the root.
bool makeChainPki(const std::string& dir)
{
    // Turns the exit status into a bool so that the steps below can be joined with &&.
    const auto run = [](const std::vector<std::string>& args) { return certtest::CertFactory::RunOpenssl(args) == 0; };
    // The extensions are given again at signing time because openssl x509 -req does not take them
    // over from a request by default. Without CA:TRUE the intermediate could not issue the leaf in
    // a valid chain. Both streams are temporaries that close at the end of their statement, so the
    // files are complete before openssl reads them.
    std::ofstream(dir + "/ca.ext") << "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";
    std::ofstream(dir + "/leaf.ext") << "extendedKeyUsage=clientAuth\nkeyUsage=critical,digitalSignature\n";
    // The order is fixed, because later commands read what earlier ones wrote: root, then the
    // intermediate's request and certificate, then the leaf's. The first failing command stops the
    // rest and the function returns false. Serial numbers are set by hand, so openssl needs no
    // serial file.
    const bool made =
        run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/root.key", "-out", dir + "/root.pem",
             "-days", "30", "-subj", "/CN=Chain Root CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"}) &&
        run({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/int.key", "-out", dir + "/int.csr",
             "-subj", "/CN=Chain Issuing CA"}) &&
        run({"x509", "-req", "-in", dir + "/int.csr", "-CA", dir + "/root.pem", "-CAkey", dir + "/root.key",
             "-set_serial", "2", "-days", "30", "-extfile", dir + "/ca.ext", "-out", dir + "/int.pem"}) &&
        run({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/leaf.key", "-out", dir + "/leaf.csr",
             "-subj", "/CN=Chain User"}) &&
        run({"x509", "-req", "-in", dir + "/leaf.csr", "-CA", dir + "/int.pem", "-CAkey", dir + "/int.key",
             "-set_serial", "3", "-days", "30", "-extfile", dir + "/leaf.ext", "-out", dir + "/leaf.crt"});
    if (!made) return false;
    // The intermediate and the root are joined into one file because -certfile takes a single
    // file. This puts both issuers into the container, so an import can show that the root is
    // stored and yet not sent.
    std::ofstream(dir + "/issuers.pem") << readFile(dir + "/int.pem") << readFile(dir + "/root.pem");
    return run({"pkcs12", "-export", "-in", dir + "/leaf.crt", "-inkey", dir + "/leaf.key", "-certfile",
                dir + "/issuers.pem", "-passout", "pass:secret", "-out", dir + "/leaf.p12"});
}

// Sends a POST, a GET and another POST over one transport, then reads the gateway's record to see
// what really went out. Using the same object matters: the checks are about state from one request
// leaking into the next, such as doubled headers, a leftover query or a lost cookie.
TEST_F(TransportIntegrationTest, PostsTheBodyWithItsHeadersAndReadsTheResponse)
{
    // The method picks the rule, so the reply also shows which kind of request arrived. The cookie
    // set in the POST's answer is there for the GET to send back.
    auto gateway = startGateway(R"({"rules": [{"method": "POST", "responses": [
        {"doc": {"type": "auth-request"}, "set_cookies": ["webvpnlogin=1; secure"]}]},
        {"method": "GET", "responses": [{"body": "page"}]}]})");
    auto transport = newTransport();
    aim(*transport, gateway->url("/"));
    ASSERT_EQ(transport->AddRequestHeader("X-Transcend-Version", "1", true), 0);
    ASSERT_EQ(transport->ReplaceRequestHeader("X-Aggregate-Auth", "1"), 0);
    ASSERT_EQ(transport->SetUseHttpGet(false), 0);
    ASSERT_EQ(transport->SetRequestString("<config-auth type=\"init\"/>"), 0);

    ASSERT_EQ(transport->SendRequest(), 0);
    EXPECT_TRUE(transport->GetResponseHeader().isOk());
    EXPECT_TRUE(transport->GetResponseHeader().isContentTypeXML());
    EXPECT_EQ(transport->GetResponseHeader().getCookieCount(), 1U);
    EXPECT_NE(body(*transport).find("type=\"auth-request\""), std::string::npos);
    EXPECT_EQ(transport->GetPeerCertThumbprint(), sha1Hex(derOfPem(pki("server.crt"))));
    // No doubts and no question: a certificate that chains to the trusted CA and carries the right
    // name passes without the callback being used.
    EXPECT_EQ(transport->getCertConfirmReasons(), 0U);
    EXPECT_EQ(m_cb.calls, 0);

    // A second request with the header replaced and a GET query: the header list does not
    // grow and the query stays out of the peer URL.
    const size_t headerCount = transport->GetRequestHeaders().size();
    // The header already exists from the first request, so the replacement must change its value
    // in place. The size check after the request and the single occurrence in the gateway's record
    // cover both sides of that.
    ASSERT_EQ(transport->ReplaceRequestHeader("X-Aggregate-Auth", "2"), 0);
    ASSERT_EQ(transport->SetUseHttpGet(true), 0);
    ASSERT_EQ(transport->SetRequestString("a=1&b=two"), 0);
    ASSERT_EQ(transport->SendRequest(), 0);
    EXPECT_EQ(body(*transport), "page");
    EXPECT_EQ(transport->GetRequestHeaders().size(), headerCount);
    EXPECT_EQ(transport->GetPeerURL(), gateway->url("/"));

    // A POST after it goes to the peer URL, not to the GET's URL with its query.
    ASSERT_EQ(transport->SetUseHttpGet(false), 0);
    ASSERT_EQ(transport->SetRequestString("<config-auth type=\"auth-reply\"/>"), 0);
    ASSERT_EQ(transport->SendRequest(), 0);

    const auto requests = gateway->requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_NE(requests[2].find("\"query\": \"\""), std::string::npos) << requests[2];
    const std::string& post = requests[0];
    EXPECT_NE(post.find("\"method\": \"POST\""), std::string::npos);
    EXPECT_NE(post.find(R"("body": "<config-auth type=\"init\"/>")"), std::string::npos) << post;
    EXPECT_NE(post.find(R"(["Host", "vpn.test:)" + std::to_string(gateway->port()) + "\"]"), std::string::npos);
    EXPECT_NE(post.find(R"(["User-Agent", "Quellaport Linux 1.0"])"), std::string::npos);
    // Headers go out in the order they were set. The added one came first and the replaced one
    // second, even though the latter did not exist before its replacement call.
    EXPECT_LT(post.find("X-Transcend-Version"), post.find("X-Aggregate-Auth"));
    // libcurl can add an Expect header to a POST by itself, which makes the client wait for an
    // interim reply before sending the body. The record must show none.
    EXPECT_EQ(post.find("Expect"), std::string::npos);
    EXPECT_NE(post.find("\"alpn\": \"http/1.1\""), std::string::npos);
    const std::string& get = requests[1];
    EXPECT_NE(get.find("\"query\": \"a=1&b=two\""), std::string::npos);
    EXPECT_NE(get.find(R"(["X-Aggregate-Auth", "2"])"), std::string::npos);
    EXPECT_EQ(occurrences(get, "X-Aggregate-Auth"), 1U);
    // The cookie comes back as name and value; the "secure" attribute of the Set-Cookie line is an
    // instruction to the client and is not sent.
    EXPECT_NE(get.find(R"(["Cookie", "webvpnlogin=1"])"), std::string::npos) << get;
}

TEST_F(TransportIntegrationTest, SessionCookieGoesWithEveryLaterRequest)
{
    auto gateway = startGateway(R"({"default": {"body": "ok"}})");
    auto transport = newTransport();
    aim(*transport, gateway->url("/"));
    // The token is set once and two requests follow, so the second record shows that sending does
    // not use it up. The gateway lists it as a name and value pair of its own, apart from the
    // Cookie entry that server-set cookies use.
    ASSERT_EQ(transport->SetSarneltCookie("TOKEN123"), 0);
    ASSERT_EQ(transport->SendRequest(), 0);
    ASSERT_EQ(transport->SendRequest(), 0);
    for (const std::string& request : gateway->requests()) {
        EXPECT_NE(request.find(R"(["sarnelt", "TOKEN123"])"), std::string::npos) << request;
    }
}

TEST_F(TransportIntegrationTest, RedirectComesBackWithItsHeadAndNoBody)
{
    auto gateway = startGateway(R"({"default": {"location": "https://other.test/next", "body": "moved"}})");
    auto transport = newTransport();
    aim(*transport, gateway->url("/"));
    // A redirect counts as a successful request: the result is zero and the caller reads the
    // target from the head. The single recorded request shows that the transport does not follow
    // it, and the answer's body "moved" is dropped.
    ASSERT_EQ(transport->SendRequest(), 0);
    EXPECT_TRUE(transport->GetResponseHeader().isRedirectFound());
    EXPECT_EQ(transport->GetResponseHeader().getLocation(), "https://other.test/next");
    EXPECT_EQ(body(*transport), "");
    EXPECT_EQ(gateway->requests().size(), 1U);
}

// One request against a scripted answer sequence: the result, how often it was sent, and
// the status code left in the head.
struct RetryCase
{
    const char* name;
    // A JSON list of answers that the gateway gives in turn. A list with one entry serves repeated
    // attempts as well, as the "503 four times" case needs.
    const char* responses;
    bool get;
    // Concerns POST requests. The GET cases leave it false and are still retried, while a POST is
    // sent a second time only in the case that sets it.
    bool repeatable;
    long result;
    // Counts the first try too, so 4 means one request and three retries. The same number is
    // checked against the gateway's own record.
    uint32_t attempts;
    const char* code;
};

TEST_F(TransportIntegrationTest, RetriesFailedAnswersOnlyWhenTheRequestMayBeRepeated)
{
    // The table fixes three rules. Of the codes tried, 500, 502, 503 and 504 lead to a retry while
    // 501, 403 and 404 don't. Retrying ends after four attempts in total. A 502 has an error of
    // its own, where the other failures share the general HTTP error, and an answer POST keeps
    // that difference even though it is sent once.
    const RetryCase cases[] = {
        {"503 three times, then 200", R"([{"status": 503}, {"status": 503}, {"status": 503}, {"body": "ok"}])", true,
         false, 0, 4, "200"},
        {"503 four times", R"([{"status": 503}])", true, false, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, 4, "503"},
        {"500, 504, then 200", R"([{"status": 500}, {"status": 504}, {"body": "ok"}])", true, false, 0, 3, "200"},
        {"502 four times", R"([{"status": 502}])", true, false, CTRANSPORT_ERROR_BAD_GATEWAY, 4, "502"},
        {"501 is not retried", R"([{"status": 501}, {"body": "ok"}])", true, false,
         CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, 1, "501"},
        {"404", R"([{"status": 404}])", true, false, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, 1, "404"},
        {"403", R"([{"status": 403}])", true, false, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, 1, "403"},
        {"answer POST is sent once", R"([{"status": 503}, {"body": "ok"}])", false, false,
         CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, 1, "503"},
        {"answer POST, 502 once", R"([{"status": 502}, {"body": "ok"}])", false, false, CTRANSPORT_ERROR_BAD_GATEWAY,
         1, "502"},
        {"POST marked repeatable", R"([{"status": 503}, {"body": "ok"}])", false, true, 0, 2, "200"},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder, gateway and transport per case, because the position in the answer list
        // and the request record belong to the gateway. Sharing them would let one case's attempts
        // shift the next one's answers.
        TempDir dir;
        StandInGateway gateway(dir, std::string(R"({"rules": [{"responses": )") + c.responses + "}]}");
        ASSERT_TRUE(gateway.start());
        auto transport = newTransport();
        aim(*transport, gateway.url("/"));
        ASSERT_EQ(transport->SetUseHttpGet(c.get), 0);
        // For a GET the request string becomes the query, so it is set here for the POST cases
        // alone, where it is the body.
        if (!c.get) {
            ASSERT_EQ(transport->SetRequestString("<config-auth type=\"auth-reply\"/>"), 0);
        }
        transport->SetRequestRepeatable(c.repeatable);
        EXPECT_EQ(transport->SendRequest(), c.result);
        EXPECT_EQ(transport->GetLastAttemptCount(), c.attempts);
        EXPECT_EQ(gateway.requests().size(), c.attempts);
        // The head belongs to the last attempt: after 500, 504 and 200 it says "200", and after
        // four 503 answers it says "503".
        EXPECT_EQ(transport->GetResponseHeader().getResponseCode(), c.code);
    }
}

TEST_F(TransportIntegrationTest, NoRetryStartsAfterTheRetryWindow)
{
    // The 24 s window scaled to 1.6 s; each 503 arrives after 1 s, so the second attempt
    // starts inside the window and ends outside it. The margins leave room for a slow
    // handshake (sanitizer builds on a loaded machine).
    auto gateway = startGateway(R"({"default": {"status": 503, "delay_ms": 1000}})");
    auto transport = newTransport();
    transport->SetRetryLimits(CTransportCurlStatic::DEFAULT_MAX_RETRIES, 1600);
    aim(*transport, gateway->url("/"));
    EXPECT_EQ(transport->SendRequest(), CTRANSPORT_ERROR_HTTP_RETURNED_ERROR);
    // The first 503 is in at about 1.0 s, below 1.6 s, so a second attempt starts. It ends at
    // about 2.0 s, above the limit, so no third one follows although the retry count would still
    // allow it.
    EXPECT_EQ(transport->GetLastAttemptCount(), 2U);
}

TEST_F(TransportIntegrationTest, TimeOutsAreRetriedOnlyForRequestsThatMayBeRepeated)
{
    auto gateway = startGateway(R"({"default": {"body": "late", "delay_ms": 10000}})");
    auto transport = newTransport();
    ASSERT_EQ(transport->SetConnectTimeout(1), 0);
    ASSERT_EQ(transport->SetReceiveTimeout(1), 0);
    // With both limits set to 1 the getter gives 2, and that is how long one attempt lasts here.
    // The gateway waits 10 s before answering, so no attempt can succeed within it.
    EXPECT_EQ(transport->GetReceiveTimeout(), 2);
    transport->SetRetryLimits(CTransportCurlStatic::DEFAULT_MAX_RETRIES, 3000);
    aim(*transport, gateway->url("/"));

    // GET: time-outs after 2 s and 4 s; the window (3 s) is over after the second.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(transport->SendRequest(), CTRANSPORT_ERROR_TIMEOUT);
    EXPECT_EQ(transport->GetLastAttemptCount(), 2U);
    // Two attempts of 2 s make 4 s; the bound leaves 100 ms for timer inaccuracy. A single
    // attempt, or a second one cut off at the end of the 3 s window, would finish earlier and fail
    // here.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3900));

    // An answer POST that timed out may have reached the gateway: never sent again.
    ASSERT_EQ(transport->SetUseHttpGet(false), 0);
    ASSERT_EQ(transport->SetRequestString("answer=123456"), 0);
    EXPECT_EQ(transport->SendRequest(), CTRANSPORT_ERROR_TIMEOUT);
    // The counter starts anew with each SendRequest. If it went on from the GET before, it would
    // show 3 here.
    EXPECT_EQ(transport->GetLastAttemptCount(), 1U);
    // The transfer limit did not grow with the requests.
    EXPECT_EQ(transport->GetReceiveTimeout(), 2);
}

TEST_F(TransportIntegrationTest, BodiesOverTheLimitAreRefusedWhileTheyArriveDownloadsGoToTheirFile)
{
    // The sizes surround the limit: exactly the limit must pass, one byte more must fail, and
    // twice the limit plus 7 must still pass as a download. The last shows that the bound applies
    // to bodies kept in memory and not to those written to a file.
    const size_t limit = CTransport::MAX_RESPONSE_BODY_BYTES;
    const std::string atLimit(limit, 'a');
    const std::string overLimit(limit + 1, 'b');
    const std::string download(2 * limit + 7, 'c');
    auto gateway = startGateway(std::string(R"({"rules": [)") + R"({"path": "/at", "responses": [{"body": ")" +
                                atLimit + R"("}]}, {"path": "/over", "responses": [{"body": ")" + overLimit +
                                R"("}]}, {"path": "/file", "responses": [{"body": ")" + download + R"("}]}]})");
    auto transport = newTransport();

    aim(*transport, gateway->url("/at"));
    ASSERT_EQ(transport->SendRequest(), 0);
    // Compared inside EXPECT_TRUE so that a failure does not print two bodies of that size. The
    // download further down is compared in the same way.
    EXPECT_TRUE(body(*transport) == atLimit);

    aim(*transport, gateway->url("/over"));
    EXPECT_EQ(transport->SendRequest(), CTRANSPORT_ERROR_SET_RESPONSE_DATA);
    // What is left of the refused body may be empty or a part; it must not be the complete one,
    // since that would mean that it was read to the end before being refused.
    EXPECT_NE(body(*transport).size(), overLimit.size());
    EXPECT_EQ(transport->GetLastAttemptCount(), 1U);  // a refused body is not asked for again
    EXPECT_TRUE(logged("response body larger than the allowed size"));

    // A download is written as it arrives and kept nowhere else.
    const std::string path = m_dir.Path("download.bin");
    ASSERT_TRUE(transport->SetFileDownloader(path));
    aim(*transport, gateway->url("/file"));
    ASSERT_EQ(transport->SendRequest(), 0);
    // The file is closed before it is read back, so that data still buffered for writing has
    // reached it.
    transport->CloseFileDownloader();
    EXPECT_TRUE(readFile(path) == download);
    EXPECT_TRUE(body(*transport).empty());
}

TEST_F(TransportIntegrationTest, AnAbortCheckEndsARequestUnderWayAndADownloadStopsAtItsLimit)
{
    auto gateway = startGateway(R"({"rules": [{"path": "/slow", "responses": [{"body": "late", "delay_ms": 60000}]},
                                             {"path": "/file", "responses": [{"body": "0123456789"}]}]})");
    auto transport = newTransport();
    // The time limit of 120 s and the gateway's delay of 60 s both lie beyond the 30 s this test
    // waits, so neither a time-out nor the late answer can end the request in time. What remains
    // is the abort.
    ASSERT_EQ(transport->SetReceiveTimeout(120), 0);
    // Atomic because the check runs on the thread that sends the request while the test's thread
    // sets the flag.
    std::atomic<bool> abort{false};
    transport->SetAbortCheck([&abort] { return abort.load(); });
    aim(*transport, gateway->url("/slow"));
    auto result = std::async(std::launch::async, [&] { return transport->SendRequest(); });
    // Waits until the gateway has recorded the request. Raising the flag earlier could stop the
    // request before it was sent, and the case of a request under way would go untested.
    ASSERT_TRUE(StandInAgent::waitUntil([&] { return !gateway->requests().empty(); }));
    abort = true;
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get(), CTRANSPORT_ERROR_REQUEST_ABORTED);
    EXPECT_EQ(transport->GetLastAttemptCount(), 1U);
    // The flag is still true, so the check has to be removed before the transport is used again;
    // otherwise it would abort the download as well.
    transport->SetAbortCheck({});

    // A download larger than its limit fails while it arrives.
    transport->SetMaxDownloadFileBytes(4);
    ASSERT_TRUE(transport->SetFileDownloader(m_dir.Path("limited.bin")));
    aim(*transport, gateway->url("/file"));
    EXPECT_EQ(transport->SendRequest(), CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED);
    transport->CloseFileDownloader();
    // The body has ten bytes and the limit is four. How much reaches the file before the refusal
    // depends on how the data arrives, so the test accepts anything from zero to four bytes.
    EXPECT_LE(readFile(m_dir.Path("limited.bin")).size(), 4U);
}

TEST_F(TransportIntegrationTest, EmptyReplyIsItsOwnError)
{
    auto gateway = startGateway(R"({"default": {"empty": true}})");
    auto transport = newTransport();
    aim(*transport, gateway->url("/"));
    ASSERT_EQ(transport->SetUseHttpGet(false), 0);
    ASSERT_EQ(transport->SetRequestString("x=1"), 0);
    // The gateway takes the request and closes without an answer. The error tells this apart from
    // a refused connection, and since the POST is not marked repeatable, it is sent once.
    EXPECT_EQ(transport->SendRequest(), CTRANSPORT_ERROR_EMPTY_REPLY);
    EXPECT_EQ(transport->GetLastAttemptCount(), 1U);
}

TEST_F(TransportIntegrationTest, RefusedConnectionAndMissingPeer)
{
    auto transport = newTransport();
    // The port was free a moment ago and nothing is started on it, so the connection is refused by
    // the local system without waiting for a time-out.
    aim(*transport, "https://vpn.test:" + std::to_string(gateway_test::freePort()) + "/");
    EXPECT_EQ(transport->SendRequest(), CTRANSPORT_ERROR_CONNECT_FAILED);

    long rc = -1;
    // Built directly, without the helper, so that it has no peer at all. The missing peer is
    // reported first. With a URL set, a POST without a request string is then turned down as a bad
    // parameter; the host is not pinned here, so this answer must come before a connection would
    // be tried.
    CTransportCurlStatic fresh(rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(fresh.SendRequest(), CTRANSPORT_ERROR_PEER_NOT_SPECIFIED);
    ASSERT_EQ(fresh.SetPeerURL("https://vpn.test/", true), 0);
    ASSERT_EQ(fresh.SetUseHttpGet(false), 0);
    EXPECT_EQ(fresh.SendRequest(), CTRANSPORT_ERROR_BAD_PARAMETER);
}

TEST_F(TransportIntegrationTest, QueryOfAGetNeverReachesTheLog)
{
    auto gateway = startGateway(R"({"default": {"status": 404}})");
    auto transport = newTransport();
    aim(*transport, gateway->url("/auth"));
    // The transport uses GET unless told otherwise, so this string is sent as the URL's query. The
    // 404 makes the request fail, which takes it through the error path too.
    ASSERT_EQ(transport->SetRequestString("password=hunter2secret"), 0);
    EXPECT_EQ(transport->SendRequest(), CTRANSPORT_ERROR_HTTP_RETURNED_ERROR);
    ASSERT_EQ(gateway->requests().size(), 1U);
    // Shows that the value really went over the wire. Without this the log check below would also
    // pass if the query had been lost.
    EXPECT_NE(gateway->requests()[0].find("hunter2secret"), std::string::npos);
    EXPECT_FALSE(logged("hunter2secret"));
}

// The server-certificate decision for each kind of certificate the gateway may show, through
// the plain OpenSSL verifier and through the production one (the certificate helper over
// the collective store, the test CA a trust anchor of the user's PEM store).
struct CertCase
{
    // Base name of the gateway's certificate in the test PKI. The same name leads to the file
    // whose thumbprint and DER bytes are expected.
    const char* cert;
    uint32_t reasons;
    long answer;          // what the user says when asked
    long result;
    int asked;
};

TEST_F(TransportIntegrationTest, ServerCertificateTable)
{
    const CertCase cases[] = {
        {"server", 0, 0, 0, 0},
        {"untrusted", CertConfirmReason::UNTRUSTED_SOURCE, 0, 0, 1},
        {"untrusted", CertConfirmReason::UNTRUSTED_SOURCE, CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE,
         CTRANSPORT_ERROR_PEER_CERT_REJECTED, 1},
        {"wrongname", CertConfirmReason::NAME_MISMATCH, 0, 0, 1},
        {"wrongname", CertConfirmReason::NAME_MISMATCH, CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE,
         CTRANSPORT_ERROR_PEER_CERT_REJECTED, 1},
        {"expired", CertConfirmReason::EXPIRED, 0, 0, 1},
        {"expired", CertConfirmReason::EXPIRED, CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE,
         CTRANSPORT_ERROR_PEER_CERT_REJECTED, 1},
    };
    // Made once for both rounds, ahead of the loop, since the production verifier finds its trust
    // anchor through this store. The OpenSSL verifier gets the same CA from newTransport, so both
    // rounds start from equal trust and must reach equal results.
    gateway_test::PemStoreRoots stores(m_dir.Path("pem"));
    stores.addUserCA(pki("ca.pem"), "test-ca.pem");
    for (const bool production : {false, true}) {
        for (const CertCase& c : cases) {
            SCOPED_TRACE(std::string(production ? "certificate helper: " : "OpenSSL: ") + c.cert + " answered " +
                         std::to_string(c.answer));
            TempDir dir;
            StandInGateway gateway(dir, R"({"default": {"body": "ok"}})");
            ASSERT_TRUE(gateway.start(c.cert));
            // Clears the counters and the recorded values of the case before. The answer has to be
            // set after this line, or the reset would put it back to accepting.
            m_cb = RecordingTransportCB();
            m_cb.answer = c.answer;
            auto transport = newTransport();
            if (production) {
                transport->SetServerCertVerifier(std::make_shared<CCertHelperServerCertVerifier>());
            }
            aim(*transport, gateway.url("/"));
            EXPECT_EQ(transport->SendRequest(), c.result);
            // The reasons stay readable after the decision, also when the user accepted and the
            // request succeeded. A caller can therefore tell an accepted doubt from a certificate
            // without one.
            EXPECT_EQ(transport->getCertConfirmReasons(), c.reasons);
            EXPECT_EQ(m_cb.calls, c.asked);
            // A refused certificate is not tried again; a repeat would put the same question to
            // the user once more.
            EXPECT_EQ(transport->GetLastAttemptCount(), 1U);
            EXPECT_EQ(transport->GetPeerCertThumbprint(), sha1Hex(derOfPem(pki(std::string(c.cert) + ".crt"))));
            if (c.asked != 0) {
                EXPECT_EQ(m_cb.lastHost, "vpn.test");
                EXPECT_EQ(m_cb.lastReasons, c.reasons);
                EXPECT_EQ(m_cb.lastDER, derOfPem(pki(std::string(c.cert) + ".crt")));
            }
            // Accepted: the request went through; refused: the gateway saw no request.
            EXPECT_EQ(gateway.requests().size(), c.result == 0 ? 1U : 0U);
        }
    }
}

// A verifier that answers as told, for the decision rules the OpenSSL verifier never reaches.
class ScriptedVerifier : public IServerCertVerifier
{
public:
    ScriptedVerifier(long status, uint32_t reasons) : m_status(status), m_reasons(reasons) {}
    long VerifyServerCertificate(x509_store_ctx_st*, const std::string&, const std::list<std::string>&,
                                 std::string& thumbprint, uint32_t& reasons) override
    {
        // A fixed value that no real certificate's SHA-1 could have, being two bytes long. Finding
        // it in the transport afterwards proves that the thumbprint is taken from the verifier and
        // not computed a second time.
        thumbprint = "00FF";
        reasons = m_reasons;
        return m_status;
    }

private:
    long m_status;
    uint32_t m_reasons;
};

TEST_F(TransportIntegrationTest, VerificationResultDecidesBetweenAskingAndRefusing)
{
    // Asking needs both a status that permits it and reasons the user may decide on. Zero status
    // with UNTRUSTED_SOURCE and EXPIRED is asked about, but adding REVOKED to UNTRUSTED_SOURCE
    // rules the question out. A name failure without a reason is refused as well, and the two
    // statuses at the end keep their own error codes.
    const struct
    {
        long status;
        uint32_t reasons;
        long result;
        int asked;
    } cases[] = {
        {0, CertConfirmReason::UNTRUSTED_SOURCE | CertConfirmReason::EXPIRED, 0, 1},
        {CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CertConfirmReason::NAME_MISMATCH, 0, 1},
        {CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR, CertConfirmReason::OCSP_CANNOT_VALIDATE, 0, 1},
        // An askable status with nothing to ask about.
        {CERTIFICATE_ERROR_VERIFY_NAME_FAILED, 0, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, 0},
        {0, CertConfirmReason::UNTRUSTED_SOURCE | CertConfirmReason::REVOKED,
         CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, 0},
        {0, CertConfirmReason::INVALID_DATE, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, 0},
        {CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED, CertConfirmReason::UNTRUSTED_SOURCE, CTRANSPORT_ERROR_PEER_CERT,
         0},
        {CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED, 0, CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED, 0},
    };
    auto gateway = startGateway(R"({"default": {"body": "ok"}})");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status << " reasons " << c.reasons);
        m_cb = RecordingTransportCB();
        auto transport = newTransport();
        transport->SetServerCertVerifier(std::make_shared<ScriptedVerifier>(c.status, c.reasons));
        aim(*transport, gateway->url("/"));
        // The callback keeps its accepting default here, so the cases that ask end in zero. An
        // error code therefore means that the transport refused by itself.
        EXPECT_EQ(transport->SendRequest(), c.result);
        EXPECT_EQ(m_cb.calls, c.asked);
        EXPECT_EQ(transport->GetPeerCertThumbprint(), "00FF");
    }
}

TEST_F(TransportIntegrationTest, UntrustedCertificateWithNobodyToAskIsRefused)
{
    auto gateway = startGateway(R"({"default": {"body": "ok"}})", "untrusted");
    auto transport = newTransport();
    // Removes the callback that newTransport set. The error differs from that of a user's refusal,
    // and the gateway's empty record shows that the request was held back until the certificate
    // was decided.
    transport->SetTransportCB(nullptr);
    aim(*transport, gateway->url("/"));
    EXPECT_EQ(transport->SendRequest(), CTRANSPORT_ERROR_PEER_CERT);
    EXPECT_TRUE(gateway->requests().empty());
}

TEST_F(TransportIntegrationTest, StrictCertificateTrustRefusesWithoutAsking)
{
    // The policy is written before the transport is made. The wrong name is a doubt the user is
    // asked about in the table above, so the refusal without a question here comes from this
    // setting.
    writePolicy("<?xml version=\"1.0\"?>\n<QuellaportLocalPolicy><StrictCertificateTrust>true"
                "</StrictCertificateTrust></QuellaportLocalPolicy>\n");
    auto gateway = startGateway(R"({"default": {"body": "ok"}})", "wrongname");
    auto transport = newTransport();
    aim(*transport, gateway->url("/"));
    EXPECT_EQ(transport->SendRequest(), CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED);
    EXPECT_EQ(m_cb.calls, 0);
}

TEST_F(TransportIntegrationTest, AlwaysOnRefusesAnUntrustedCertificateWithoutAsking)
{
    const struct
    {
        const char* alwaysOn;
        long result;
        int asked;
    } cases[] = {{"true", CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON, 0}, {"false", 0, 1}};
    auto gateway = startGateway(R"({"default": {"body": "ok"}})", "untrusted");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alwaysOn);
        // The two rounds differ in the AlwaysOn value alone and use the same untrusted
        // certificate. The second round writes the same file name again with "false" and then gets
        // the usual question, which the callback accepts.
        writeProfile("a.xml", prefmgr_test::profileXml(std::string("<AutomaticVPNPolicy>true<AlwaysOn>") + c.alwaysOn +
                                                       "</AlwaysOn></AutomaticVPNPolicy>\n"));
        CInstanceSmartPtr<PreferenceMgr> preferences;
        ASSERT_TRUE(preferences);
        // The profile is loaded before the request so that its setting is in force when the
        // certificate is judged. The smart pointer is declared ahead of the transport and
        // therefore lives until after the request.
        ASSERT_EQ(preferences->loadPreferences("", "a.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
        m_cb = RecordingTransportCB();
        auto transport = newTransport();
        aim(*transport, gateway->url("/"));
        EXPECT_EQ(transport->SendRequest(), c.result);
        EXPECT_EQ(m_cb.calls, c.asked);
    }
}

TEST_F(TransportIntegrationTest, CertificatePins)
{
    auto gateway = startGateway(R"({"default": {"body": "ok"}})");
    auto transport = newTransport();
    aim(*transport, gateway->url("/"));
    // The gateway's certificate is otherwise trusted, so the pin alone makes this fail. A failed
    // pin is final: the user is not asked, although the callback would have accepted.
    transport->SetCertificatePins({"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="});
    EXPECT_EQ(transport->SendRequest(), CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED);
    EXPECT_EQ(m_cb.calls, 0);

    // The pin belongs to the CA and not to the gateway's own certificate, which shows that a match
    // higher up in the chain is enough. The transport is reused, so the earlier refusal must not
    // stay with it.
    transport->SetCertificatePins({COpenSSLServerCertVerifier::PinOf(derOfPem(pki("ca.pem")))});
    EXPECT_EQ(transport->SendRequest(), 0);
    EXPECT_EQ(body(*transport), "ok");
}

TEST_F(TransportIntegrationTest, TlsBelowOneTwoIsRefused)
{
    // A server that speaks nothing newer than TLS 1.1.
    const int port = gateway_test::freePort();
    ChildProcess server;
    // OpenSSL's default security level rules out TLS 1.1 in current releases. Level 0 lets this
    // server speak it, so the refusal being tested comes from the transport and not from the
    // server.
    ASSERT_TRUE(server.start({"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                              pki("server.pem"), "-key", pki("server.key"), "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0",
                              "-www"},
                             m_dir.Path("old.out")));
    ASSERT_TRUE(StandInAgent::waitUntil([&] { return gateway_test::listening(port); }));
    auto transport = newTransport();
    aim(*transport, "https://vpn.test:" + std::to_string(port) + "/");
    const long rc = transport->SendRequest();
    // Which of the two errors appears depends on whether the handshake failure or the closed
    // connection is noticed first. No question may be asked in either case, since no certificate
    // is accepted over such a connection.
    EXPECT_TRUE(rc == CTRANSPORT_ERROR_SSL_HANDSHAKE || rc == CTRANSPORT_ERROR_RECV) << std::hex << rc;
    EXPECT_EQ(m_cb.calls, 0);
}

// openssl s_server insisting on a client certificate (-Verify) from the CAs of caFile.
struct ClientCertCase
{
    const char* name;
    const char* cert;
    TestClientCert::Key key;
    // File of the CA that the server trusts and names in its certificate request. Choosing one
    // that did not issue the client certificate is how a case gets "not offered".
    const char* acceptedCa;
    const char* tls;  // s_server's protocol option
    bool offered;
};

TEST_F(TransportIntegrationTest, ClientCertificateIsOfferedOnlyToAGatewayThatNamesItsIssuer)
{
    // Beyond the plain successes, two rows must hold the certificate back: a store that can only
    // pad PKCS#1 v1.5 facing a TLS 1.3 server, and a server that names another issuer. The same
    // padding store succeeds with TLS 1.2, which ties the first refusal to the protocol.
    const ClientCertCase cases[] = {
        {"PEM key, TLS 1.3", "client", TestClientCert::Key::Pem, "client-ca.pem", "-tls1_3", true},
        {"PEM key, TLS 1.2", "client", TestClientCert::Key::Pem, "client-ca.pem", "-tls1_2", true},
        {"key store signs PSS blocks, TLS 1.3", "client", TestClientCert::Key::SignsRawBlocks, "client-ca.pem",
         "-tls1_3", true},
        {"key store pads, TLS 1.2", "client", TestClientCert::Key::PadsItself, "client-ca.pem", "-tls1_2", true},
        {"key store pads, not for TLS 1.3", "client", TestClientCert::Key::PadsItself, "client-ca.pem", "-tls1_3",
         false},
        {"EC key store, TLS 1.3", "client-ec", TestClientCert::Key::Ec, "client-ca.pem", "-tls1_3", true},
        {"issuer not named", "client", TestClientCert::Key::Pem, "other-client-ca.pem", "-tls1_3", false},
    };
    for (const ClientCertCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess server;
        std::string output;
        const int port = startClientCertServer(server, c.acceptedCa, {c.tls}, output);
        TestClientCert cert(c.cert, c.key);
        auto transport = newTransport();
        aim(*transport, "https://vpn.test:" + std::to_string(port) + "/");
        ASSERT_TRUE(transport->SetClientCert(&cert));
        const long rc = transport->SendRequest();
        // True in both outcomes: it says that the server asked, not that a certificate was sent. A
        // caller can use it to tell why a connection without a certificate failed.
        EXPECT_TRUE(transport->IsClientAuthCertNeeded());
        if (c.offered) {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(transport->GetResponseHeader().isOk());
            // The server is stopped before its output is read, so the file is no longer being
            // written to while the test searches it.
            server.stop();
            const std::string log = readFile(output);
            EXPECT_NE(log.find(std::string("depth=0 CN = ") + (c.key == TestClientCert::Key::Ec ? "Test EC User"
                                                                                               : "Test User")),
                      std::string::npos)
                << log;
            // With a PEM key OpenSSL signs by itself and the signing method must stay unused. For
            // the other kinds at least one call proves that the signature came through the
            // transport's signing path.
            EXPECT_EQ(cert.signCalls > 0, c.key != TestClientCert::Key::Pem);
        } else {
            EXPECT_NE(rc, 0);
            // A withheld certificate must not cost a signature. With a real key store that could
            // mean a needless prompt, so the decision has to come before the signing step.
            EXPECT_EQ(cert.signCalls, 0);
            server.stop();
            EXPECT_EQ(readFile(output).find("CN = Test User"), std::string::npos);
        }
    }
}

// The client certificate as the dialogue hands it over: a certificate object of the user's
// PEM store (its key in client/private/), signing through CCertificate::SignHash.
TEST_F(TransportIntegrationTest, ClientCertificateOfThePemStoreSignsThroughItsCertificateObject)
{
    const struct
    {
        const char* name;
        const char* cert;
        const char* acceptedCa;
        const char* tls;
        bool offered;
        const char* subject;
    } cases[] = {
        {"RSA, TLS 1.3", "client", "client-ca.pem", "-tls1_3", true, "CN = Test User"},
        {"RSA, TLS 1.2", "client", "client-ca.pem", "-tls1_2", true, "CN = Test User"},
        {"EC, TLS 1.3", "client-ec", "client-ca.pem", "-tls1_3", true, "CN = Test EC User"},
        {"EC, TLS 1.2", "client-ec", "client-ca.pem", "-tls1_2", true, "CN = Test EC User"},
        {"issuer not named", "client", "other-client-ca.pem", "-tls1_3", false, "CN = Test User"},
    };
    gateway_test::PemStoreRoots stores(m_dir.Path("pem"));
    // The CA goes into the store next to the client certificates, since the chain is built from
    // what the store holds. The issuer expected in second place comes from here.
    stores.addUserCA(pki("client-ca.pem"), "client-ca.pem");
    stores.addUserClient(pki("client.crt"), pki("client.key"), "client");
    stores.addUserClient(pki("client-ec.crt"), pki("client-ec.key"), "client-ec");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Finds the certificate by its SHA-1 thumbprint. The store type checked two lines further
        // down confirms that it came from the user's PEM store.
        CertObj cert(sha1Hex(derOfPem(pki(std::string(c.cert) + ".crt"))), CERT_OBJ_TYPE_CLIENT, false);
        ASSERT_EQ(cert.GetLastResult(), 0);
        ASSERT_EQ(cert.GetStoreType(), CERT_STORE_PEM_USER);
        // The transport is given a pointer to this object, which in turn is built on cert.
        // Declaring them in this order, ahead of the transport, means that both outlive it.
        CTransportClientCert presented(cert);
        std::vector<std::vector<uint8_t>> chain;
        ASSERT_EQ(presented.GetCertChainDER(chain), 0);
        ASSERT_EQ(chain.size(), 2U);  // the certificate, then its CA from the store
        EXPECT_EQ(chain[1], derOfPem(pki("client-ca.pem")));

        ChildProcess server;
        std::string output;
        const int port = startClientCertServer(server, c.acceptedCa, {c.tls}, output);
        auto transport = newTransport();
        aim(*transport, "https://vpn.test:" + std::to_string(port) + "/");
        ASSERT_TRUE(transport->SetClientCert(&presented));
        const long rc = transport->SendRequest();
        EXPECT_TRUE(transport->IsClientAuthCertNeeded());
        server.stop();
        const std::string log = readFile(output);
        if (c.offered) {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(transport->GetResponseHeader().isOk());
            EXPECT_NE(log.find(std::string("depth=0 ") + c.subject), std::string::npos) << log;
            EXPECT_TRUE(logged("Using client cert:"));
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(log.find(c.subject), std::string::npos) << log;
            EXPECT_TRUE(logged("Issuer not found in CA Names from server for cert:"));
        }
    }
}

TEST_F(TransportIntegrationTest, CertificateChosenAfterTheGatewayAskedGoesOutOnTheNextConnection)
{
    ChildProcess server;
    std::string output;
    const int port = startClientCertServer(server, "client-ca.pem", {}, output);
    auto transport = newTransport();
    aim(*transport, "https://vpn.test:" + std::to_string(port) + "/");
    // No certificate is set yet, so the server ends the connection. What counts is that the
    // transport remembers the request for one, since the dialogue uses this to choose a
    // certificate and try again.
    EXPECT_NE(transport->SendRequest(), 0);
    ASSERT_TRUE(transport->IsClientAuthCertNeeded());

    TestClientCert cert("client", TestClientCert::Key::Pem);
    ASSERT_TRUE(transport->SetClientCert(&cert));
    ASSERT_TRUE(transport->SetClientCert(&cert));  // already set: no second new handle
    // Sent with the same transport object. The new certificate must apply to a new connection;
    // reusing TLS state from the failed attempt would leave it out.
    EXPECT_EQ(transport->SendRequest(), 0);
    EXPECT_TRUE(transport->GetResponseHeader().isOk());
}

TEST_F(TransportIntegrationTest, SigningFailuresAreReportedAsFailures)
{
    // The first value is what the signing method returns, the second what the transport must
    // report. A wrong password keeps its own code, so a caller can ask again, while another
    // provider failure becomes the general signing error.
    const std::pair<long, long> cases[] = {
        {CERTIFICATE_ERROR_BAD_PASSWORD, CTRANSPORT_ERROR_USER_CERT_PASSWORD},
        {CERTIFICATE_ERROR_PROVIDER_ERROR, CTRANSPORT_ERROR_USER_CERT_SIGNHASH},
    };
    for (const auto& [failure, expected] : cases) {
        SCOPED_TRACE(failure);
        ChildProcess server;
        std::string output;
        const int port = startClientCertServer(server, "client-ca.pem", {"-tls1_2"}, output);
        TestClientCert cert("client", TestClientCert::Key::SignsRawBlocks);
        cert.failWith = failure;
        auto transport = newTransport();
        aim(*transport, "https://vpn.test:" + std::to_string(port) + "/");
        ASSERT_TRUE(transport->SetClientCert(&cert));
        EXPECT_EQ(transport->SendRequest(), expected);
        // One call means that the request was not repeated after the failure. With a card, a
        // repeat using the same wrong password could use up its tries.
        EXPECT_EQ(cert.signCalls, 1);

        // The flags belong to that request: a later one starts clean.
        cert.failWith = 0;
        EXPECT_EQ(transport->SendRequest(), 0);
    }
}

TEST_F(TransportIntegrationTest, BasicProxyAsksForCredentialsThenPasses)
{
    auto gateway = startGateway(R"({"default": {"body": "through"}})", "proxied");
    ChildProcess proxy;
    const int proxyPort =
        gateway_test::startTinyproxy(proxy, m_dir, "tinyproxy", gateway->port(), "proxyuser proxy-pass-9");
    // The helper returns the proxy's port, with zero standing for a failed start, so the test ends
    // here before sending anything to port 0.
    ASSERT_NE(proxyPort, 0);

    // Proxy credentials are held in cipher form, with the keys of the process's protection.
    const ScopedProtectionKey protection;
    ASSERT_TRUE(protection.ready());

    auto transport = newTransport();
    // Through a proxy the host name travels in the CONNECT request and the proxy looks it up, so
    // the address pinned in the transport would not help. The URL therefore names the address
    // itself.
    aim(*transport, "https://127.0.0.1:" + std::to_string(gateway->port()) + "/");
    ProxyIfc direct(PROXY_TYPE_BASIC, false);
    direct.m_host = "127.0.0.1";
    direct.m_port = std::to_string(proxyPort);
    ASSERT_EQ(transport->SetProxy(&direct), 0);
    // The proxy's demand for credentials arrives as an HTTP error, and the stored head tells it
    // apart from an error of the gateway. The gateway's empty record confirms that the tunnel was
    // never opened.
    EXPECT_EQ(transport->SendRequest(), CTRANSPORT_ERROR_HTTP_RETURNED_ERROR);
    EXPECT_TRUE(transport->GetResponseHeader().isProxyAuthRequest());
    EXPECT_EQ(transport->PickProxyAuthScheme(), "Basic");
    EXPECT_TRUE(gateway->requests().empty());

    // A new transport (as after the user's answer): nothing of the first one's handle or
    // reply is needed. The credentials go out after the proxy's Basic challenge, with a word
    // that they went in clear.
    transport = newTransport();
    aim(*transport, "https://127.0.0.1:" + std::to_string(gateway->port()) + "/");
    // Copies the host and port of the first proxy object and adds the credentials. The protection
    // key made above has to exist by now, because the setters store the values encrypted.
    ProxyIfc withCredentials(direct);
    ASSERT_EQ(withCredentials.setProxyUser("proxyuser"), 0);
    ASSERT_EQ(withCredentials.setProxyPswd("proxy-pass-9"), 0);
    ASSERT_EQ(transport->SetProxy(&withCredentials), 0);
    ASSERT_EQ(transport->SendRequest(), 0);
    EXPECT_EQ(body(*transport), "through");
    EXPECT_TRUE(logged("Proxy 127.0.0.1:" + std::to_string(proxyPort) + " was answered in Basic authentication"));
    // Only the gateway's head is kept, not the proxy's answer to CONNECT.
    EXPECT_EQ(transport->GetRawResponseHeader().find("Connection established"), std::string::npos);
    // The record starts with this request, since the first attempt did not get past the proxy. The
    // credentials are meant for the proxy and must not appear among the headers the gateway
    // receives.
    ASSERT_EQ(gateway->requests().size(), 1U);
    EXPECT_EQ(gateway->requests()[0].find("Proxy-Authorization"), std::string::npos);
    EXPECT_FALSE(logged("proxy-pass-9"));
}

// A client certificate on a smart-card token (SoftHSM2, made here): found by thumbprint in
// the smart-card store, its key signs on the token through CCertificate::SignHash. The PIN
// comes through the certificate's PIN path: none and a wrong one fail the handshake as a
// certificate-password error; the right one signs, for TLS 1.3 and 1.2; a removed token
// fails as a signing error.
TEST_F(TransportIntegrationTest, ClientCertificateOnASmartCardTokenSignsOnTheToken)
{
    if (!softhsm_test::SoftHsmTokens::Available()) GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed";
    softhsm_test::SoftHsmTokens tokens;
    ASSERT_TRUE(tokens.InitToken("vpn-card"));
    ASSERT_TRUE(tokens.AddIdentity("vpn-card", pki("client.crt"), pki("client.key"), "01"));
    // This store receives the CA but not the client certificate. The lookup by thumbprint can
    // therefore succeed only through the token, while the issuer is found in the PEM store.
    gateway_test::PemStoreRoots stores(m_dir.Path("pem"));
    stores.addUserCA(pki("client-ca.pem"), "client-ca.pem");
    const CFileCertStore::Roots roots = stores.roots();
    // Replaces how stores are opened: the smart-card store uses the SoftHSM module, the user's PEM
    // store uses the test's folder, and other kinds report that they are not implemented, which
    // keeps the machine's real stores out. The roots are captured by value, so the function does
    // not depend on the local variable.
    CCollectiveCertStore::SetStoreFactory(
        [roots](uint32_t bit, const std::string& user, std::unique_ptr<CCertStore>& out) -> long {
            long status = 0;
            if (bit == CERT_STORE_MAC_SCARD) {
                CMacCertStore::Locations locations;
                locations.tokenModule = softhsm_test::SoftHsmTokens::ModulePath();
                out = std::make_unique<CMacCertStore>(status, user, bit, locations);
                return status;
            }
            if (bit != CERT_STORE_PEM_USER) return CERTSTORE_ERROR_NOT_IMPLEMENTED;
            out = std::make_unique<CFileCertStore>(status, user, bit, roots);
            return status;
        });

    {
        CertObj cert(sha1Hex(derOfPem(pki("client.crt"))), CERT_OBJ_TYPE_CLIENT, false);
        ASSERT_EQ(cert.GetLastResult(), 0);
        ASSERT_EQ(cert.GetStoreType(), CERT_STORE_MAC_SCARD);
        bool fromCard = false;
        ASSERT_EQ(cert.isSmartCardCert(fromCard), 0);
        EXPECT_TRUE(fromCard);
        CTransportClientCert presented(cert);

        // The steps share one certificate object and one token, so their order is part of the
        // test. The third shows that the wrong PIN of the second was not kept, and the fifth
        // succeeds without a PIN because the fourth left the token logged in.
        const struct
        {
            const char* name;
            const char* tls;
            // Without a value setCertPin is not called at all, which is different from giving an
            // empty PIN.
            std::optional<std::string> pin;  // given before the request
            long status;
        } steps[] = {
            {"no PIN yet", "-tls1_3", std::nullopt, CTRANSPORT_ERROR_USER_CERT_PASSWORD},
            {"wrong PIN", "-tls1_3", std::string("000000"), CTRANSPORT_ERROR_USER_CERT_PASSWORD},
            {"wrong PIN not kept", "-tls1_3", std::nullopt, CTRANSPORT_ERROR_USER_CERT_PASSWORD},
            {"right PIN, TLS 1.3", "-tls1_3", std::string(softhsm_test::USER_PIN), 0},
            {"token still logged in, TLS 1.2", "-tls1_2", std::nullopt, 0},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            if (step.pin) {
                cert.setCertPin(*step.pin);
                // The certificate object keeps no copy of the PIN.
                const std::string_view object(reinterpret_cast<const char*>(&cert), sizeof(cert));
                // Looks through the object's own bytes, which include short strings stored inline,
                // but not memory it points to.
                EXPECT_EQ(object.find(*step.pin), std::string_view::npos);
            }
            ChildProcess server;
            std::string output;
            const int port = startClientCertServer(server, "client-ca.pem", {step.tls}, output);
            auto transport = newTransport();
            aim(*transport, "https://vpn.test:" + std::to_string(port) + "/");
            ASSERT_TRUE(transport->SetClientCert(&presented));
            EXPECT_EQ(transport->SendRequest(), step.status);
            server.stop();
            if (step.status == 0) {
                EXPECT_TRUE(transport->GetResponseHeader().isOk());
                EXPECT_NE(readFile(output).find("depth=0 CN = Test User"), std::string::npos) << readFile(output);
            }
        }
        EXPECT_FALSE(logged(softhsm_test::USER_PIN));

        // Has to come last, since the earlier steps need the token. The PIN was accepted before,
        // so the failure must be reported as a signing error; a password error would send the user
        // to a prompt that can't help.
        ASSERT_TRUE(tokens.DeleteToken("vpn-card"));
        ChildProcess server;
        std::string output;
        const int port = startClientCertServer(server, "client-ca.pem", {"-tls1_3"}, output);
        auto transport = newTransport();
        aim(*transport, "https://vpn.test:" + std::to_string(port) + "/");
        ASSERT_TRUE(transport->SetClientCert(&presented));
        EXPECT_EQ(transport->SendRequest(), CTRANSPORT_ERROR_USER_CERT_SIGNHASH);
    }
}

// A client certificate imported from a PKCS#12 container (root, intermediate, leaf, made
// with the openssl command line) into the user's PEM store or the user's keychain store, then
// presented to openssl s_server that trusts only the root: the intermediate goes out with
// it, the root does not (the server's trace of the chain it received shows which went), and the
// server accepts the chain.
TEST_F(TransportIntegrationTest, ImportedContainerGoesOutWithItsIntermediateToAServerTrustingOnlyTheRoot)
{
    const std::string dir = m_dir.Path("chain-pki");
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(makeChainPki(dir));
    const std::vector<unsigned char> p12 = certtest::ReadFileBytes(dir + "/leaf.p12");
    const ScopedProtectionKey protection;
    ASSERT_TRUE(protection.ready());

    const struct
    {
        const char* name;
        uint32_t store;
        const char* tls;
    } cases[] = {
        {"PEM user store, TLS 1.3", CERT_STORE_PEM_USER, "-tls1_3"},
        {"keychain user store, TLS 1.2", CERT_STORE_MAC, "-tls1_2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store's number goes into the folder name, so the second case starts with empty
        // stores and can't find what the first one imported.
        const std::string stores = m_dir.Path(std::string("stores-") + std::to_string(c.store));
        gateway_test::PemStoreRoots pem(stores + "/pem");
        // The user's store knows the root too: the chain the store builds ends in it.
        pem.addUserCA(dir + "/root.pem", "chain-root.pem");
        const CFileCertStore::Roots roots = pem.roots();
        CMacCertStore::Locations locations;
        locations.identityFolder = stores + "/identities";
        locations.anchorFolder = stores + "/anchors";
        // Both kinds of store are available in both cases, and c.store alone decides where the
        // import goes. The check of GetStoreType after the import confirms the choice.
        CCollectiveCertStore::SetStoreFactory(
            [roots, locations](uint32_t bit, const std::string& user, std::unique_ptr<CCertStore>& out) -> long {
                long status = 0;
                if (bit == CERT_STORE_MAC) {
                    out = std::make_unique<CMacCertStore>(status, user, bit, locations);
                } else if (bit == CERT_STORE_PEM_USER) {
                    out = std::make_unique<CFileCertStore>(status, user, bit, roots);
                } else {
                    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
                }
                return status;
            });
        // This constructor imports: it opens the container with its password and puts the content
        // into the given store. The object then stands for the stored certificate and is used like
        // one found by lookup.
        CertObj imported(p12.data(), static_cast<unsigned int>(p12.size()), "secret", "", c.store);
        ASSERT_EQ(imported.GetLastResult(), 0);
        ASSERT_EQ(imported.GetStoreType(), c.store);
        CTransportClientCert presented(imported);
        std::vector<std::vector<uint8_t>> chain;
        ASSERT_EQ(presented.GetCertChainDER(chain), 0);
        // The chain from the store is complete: leaf, intermediate and root. The transport has to
        // leave the root out when sending, which is why this count and the counts from the
        // server's trace differ.
        ASSERT_EQ(chain.size(), 3U);
        EXPECT_EQ(chain[1], derOfPem(dir + "/int.pem"));
        EXPECT_EQ(chain[2], derOfPem(dir + "/root.pem"));

        ChildProcess server;
        std::string output;
        // -trace prints every certificate of the chain the client sent.
        const int port = startClientCertServer(server, dir + "/root.pem", {c.tls, "-trace"}, output);
        auto transport = newTransport();
        aim(*transport, "https://vpn.test:" + std::to_string(port) + "/");
        ASSERT_TRUE(transport->SetClientCert(&presented));
        EXPECT_EQ(transport->SendRequest(), 0);
        server.stop();
        const std::string log = readFile(output);
        EXPECT_TRUE(transport->GetResponseHeader().isOk());
        // The server knows the root alone, so it can reach the intermediate at depth 1 only if the
        // client sent it.
        EXPECT_NE(log.find("depth=1 CN = Chain Issuing CA"), std::string::npos) << log;
        EXPECT_NE(log.find("depth=0 CN = Chain User"), std::string::npos) << log;
        // The chain on the wire: the certificate and its intermediate, never the root.
        EXPECT_EQ(occurrences(log, "Subject: CN = Chain User"), 1U);
        EXPECT_EQ(occurrences(log, "Subject: CN = Chain Issuing CA"), 1U);
        EXPECT_EQ(occurrences(log, "Subject: CN = Chain Root CA"), 0U);
        // The factory is shared by the whole process and refers to this case's folders. An empty
        // function takes it away again, so that it does not stay in force for later code.
        CCollectiveCertStore::SetStoreFactory({});
    }
}

// A smart-card token holding the client certificate and, without a key, its issuing CA: the
// CA goes out with the certificate to a server trusting only the root. The signature forms
// follow the token's mechanisms: a token without raw RSA pads itself, PKCS#1 v1.5 for TLS 1.2
// and PSS by its own PSS mechanism for TLS 1.3, also where the server takes PSS alone.
TEST_F(TransportIntegrationTest, TokenCertificateGoesOutWithTheTokensIssuerInTheFormsTheTokenSigns)
{
    if (!softhsm_test::SoftHsmTokens::Available()) GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed";
    const std::string dir = m_dir.Path("chain-pki");
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(makeChainPki(dir));
    // The rows take mechanisms away from the token step by step. Without raw RSA a padded block
    // can't be signed, so the token must do the padding: PKCS#1 v1.5 for TLS 1.2 and PSS for TLS
    // 1.3. The last row leaves PSS as the single RSA mechanism and has the server accept a single
    // PSS algorithm.
    const struct
    {
        const char* name;
        const char* mechanisms;  // softhsm2.conf line
        std::vector<std::string> server;
    } cases[] = {
        {"every mechanism, TLS 1.3", "", {"-tls1_3"}},
        {"no raw RSA, TLS 1.2", "slots.mechanisms = CKM_RSA_PKCS,CKM_RSA_PKCS_PSS,CKM_ECDSA\n", {"-tls1_2"}},
        {"no raw RSA, TLS 1.3 only", "slots.mechanisms = CKM_RSA_PKCS,CKM_RSA_PKCS_PSS,CKM_ECDSA\n", {"-tls1_3"}},
        {"PSS only, TLS 1.3 with PSS alone", "slots.mechanisms = CKM_RSA_PKCS_PSS,CKM_ECDSA\n",
         {"-tls1_3", "-sigalgs", "rsa_pss_rsae_sha256"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case loads the module anew, with its own configuration.
        softhsm_test::SoftHsmTokens tokens(c.mechanisms);
        ASSERT_TRUE(tokens.InitToken("vpn-card"));
        ASSERT_TRUE(tokens.AddIdentity("vpn-card", dir + "/leaf.crt", dir + "/leaf.key", "01"));
        // The intermediate is stored without an identifier and without a key, so it can't be taken
        // for a second client identity. It is there to be found as the leaf's issuer.
        ASSERT_TRUE(tokens.AddCertificate("vpn-card", dir + "/int.pem", ""));
        // Only the token store is opened, so the intermediate can't come from a PEM store. If the
        // server sees it, it was read from the token.
        CCollectiveCertStore::SetStoreFactory(
            [](uint32_t bit, const std::string& user, std::unique_ptr<CCertStore>& out) -> long {
                if (bit != CERT_STORE_MAC_SCARD) return CERTSTORE_ERROR_NOT_IMPLEMENTED;
                long status = 0;
                CMacCertStore::Locations locations;
                locations.tokenModule = softhsm_test::SoftHsmTokens::ModulePath();
                out = std::make_unique<CMacCertStore>(status, user, bit, locations);
                return status;
            });
        {
            // The inner block ends the life of the certificate object, the server and the
            // transport before the factory is removed and before the token support object goes
            // away at the end of the pass.
            CertObj cert(sha1Hex(derOfPem(dir + "/leaf.crt")), CERT_OBJ_TYPE_CLIENT, false);
            ASSERT_EQ(cert.GetLastResult(), 0);
            ASSERT_EQ(cert.GetStoreType(), CERT_STORE_MAC_SCARD);
            cert.setCertPin(softhsm_test::USER_PIN);
            CTransportClientCert presented(cert);
            ChildProcess server;
            std::string output;
            const int port = startClientCertServer(server, dir + "/root.pem", c.server, output);
            auto transport = newTransport();
            aim(*transport, "https://vpn.test:" + std::to_string(port) + "/");
            ASSERT_TRUE(transport->SetClientCert(&presented));
            // One result covers the whole path: the algorithms offered fit the token's mechanisms,
            // the token made the signature, and the server verified it up to the root. The depth
            // lines below add that the intermediate was part of that chain.
            EXPECT_EQ(transport->SendRequest(), 0);
            server.stop();
            const std::string log = readFile(output);
            EXPECT_NE(log.find("depth=1 CN = Chain Issuing CA"), std::string::npos) << log;
            EXPECT_NE(log.find("depth=0 CN = Chain User"), std::string::npos) << log;
        }
        CCollectiveCertStore::SetStoreFactory({});
    }
}

}  // namespace
