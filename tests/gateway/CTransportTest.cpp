// The engine-independent transport: header-list rules, proxy scheme choice, certificate
// status translation, peer URL rendering, body ownership, the body file; and the libcurl
// transport's stored time-outs.
#include "common/TempDir.h"
#include "common/WipeObserver.h"
#include "gateway/CTransport.h"
#include "gateway/CTransportCurlStatic.h"
#include "gateway/ErrorTableCTransport.h"
#include "gateway/IServerCertVerifier.h"
#include "platform/OpenSSLPtr.h"
#include "prefs/PreferenceMgrTestSupport.h"

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// CTransport with no engine: counts the rebuilds the header list asks for.
class BareTransport : public CTransport
{
public:
    long SendRequest() override { return 0; }
    long Disconnect() override { return 1; }
    long SetSarneltCookie(const std::string&) override { return 0; }
    // The base class calls this after a removal that changed the list, which lets a test tell real
    // removals from calls that matched nothing.
    long OnRequestHeaderRemoved() override
    {
        ++rebuilds;
        return 0;
    }
    // Plays the part of an engine that has received a body, using the base class's own setter so
    // that ownership and wiping follow the normal path.
    void storeBody(const std::string& text) { setResponseBody(ResponseBody(text.begin(), text.end())); }
    // Writes straight into the transport's own buffer, so the later wipe can be observed on that
    // same memory.
    void storeRawHead(const std::string& text) { rawResponseHeader().assign(text.data(), text.size()); }
    int rebuilds = 0;
};

std::vector<std::string> headerTexts(const CTransport& transport)
{
    std::vector<std::string> out;
    // The text is the whole header line, name and value together, in list order; comparing the
    // vectors therefore checks order as well as content.
    for (const auto& entry : transport.GetRequestHeaders()) out.push_back(entry.text);
    return out;
}

TEST(CTransportTest, RemovingHeadersKeepsPersistentAndEarlierEntries)
{
    BareTransport transport;
    // The last argument marks an entry as persistent: the first two cookies may be removed, the
    // third may not.
    transport.AddRequestHeader("Cookie", "a", false);
    transport.AddRequestHeader("Cookie", "b", false);
    transport.AddRequestHeader("Cookie", "c", true);
    transport.clearRequestHeader("Expect", true);

    // The last cookie is the persistent "c", so the search passes over it and takes "b", the last
    // one that may go.
    EXPECT_EQ(transport.RemoveLastFromRequestHeader("Cookie"), 0);
    EXPECT_EQ(headerTexts(transport), (std::vector<std::string>{"Cookie: a", "Cookie: c", "Expect:"}));
    // Removal by name takes the remaining "a" and again leaves "c".
    EXPECT_EQ(transport.RemoveRequestHeader("Cookie"), 0);
    EXPECT_EQ(headerTexts(transport), (std::vector<std::string>{"Cookie: c", "Expect:"}));
    // One rebuild for each of the two removals that changed the list.
    EXPECT_EQ(transport.rebuilds, 2);

    // Neither a shorter name nor the entry that suppresses a header matches.
    EXPECT_EQ(transport.RemoveRequestHeader("Cook"), 0);
    EXPECT_EQ(transport.RemoveRequestHeader("Expect"), 0);
    // A call that finds nothing still returns 0, but asks for no rebuild.
    EXPECT_EQ(transport.rebuilds, 2);
    EXPECT_EQ(headerTexts(transport), (std::vector<std::string>{"Cookie: c", "Expect:"}));

    // Replacing never lets the list grow.
    for (int i = 0; i < 3; ++i) transport.ReplaceRequestHeader("X-Aggregate-Auth", std::to_string(i));
    // The three replacements leave one entry with the last value, placed after the existing ones.
    EXPECT_EQ(headerTexts(transport), (std::vector<std::string>{"Cookie: c", "Expect:", "X-Aggregate-Auth: 2"}));
}

// The prompt is built for the scheme libcurl answers in: Digest, else NTLM, else Basic.
TEST(CTransportTest, ProxySchemeIsTheOneTheAnswerGoesIn)
{
    // An empty scheme stands for "none that can be answered". The rows vary order and letter case
    // on purpose: the choice follows the preference order, not the position in the reply, and
    // "ntlm" is recognised and returned as "NTLM".
    const struct
    {
        const char* challenges;
        const char* scheme;
    } cases[] = {
        {"Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: basic realm=\"x\"\r\nProxy-Authenticate: ntlm\r\n",
         "NTLM"},
        {"Proxy-Authenticate: Digest realm=\"x\"\r\nProxy-Authenticate: BASIC realm=\"x\"\r\n", "Digest"},
        {"Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Digest realm=\"x\", nonce=\"n\"\r\n", "Digest"},
        {"Proxy-Authenticate: Bearer realm=\"x\"\r\nProxy-Authenticate: Basic realm=\"x\"\r\n", "Basic"},
        {"Proxy-Authenticate: Negotiate\r\n", ""},
    };
    for (const auto& c : cases) {
        BareTransport transport;
        // The challenges already end in CR LF, so the one added here forms the blank line that
        // closes the head.
        ASSERT_TRUE(transport.GetResponseHeader().set(std::string("HTTP/1.1 407 Proxy Authentication Required\r\n") +
                                                      c.challenges + "\r\n"));
        EXPECT_EQ(transport.PickProxyAuthScheme(), c.scheme) << c.challenges;
    }
}

// The clear-text warning's rule: the answer is Basic whenever Basic is the only scheme
// offered that the transport answers in, whatever else is offered beside it.
TEST(CTransportTest, AnswerInBasicIsRecognisedBesideSchemesNotAnswered)
{
    // Each mask combines libcurl's scheme bits. Beside Basic, Bearer and Negotiate leave the
    // answer true, while Digest or NTLM make it false because they are preferred. The last three
    // rows lack Basic, so there is nothing to answer in it.
    const std::pair<unsigned long, bool> cases[] = {
        {CURLAUTH_BASIC, true},
        {CURLAUTH_BEARER | CURLAUTH_BASIC, true},
        {CURLAUTH_NEGOTIATE | CURLAUTH_BASIC, true},
        {CURLAUTH_DIGEST | CURLAUTH_BASIC, false},
        {CURLAUTH_NTLM | CURLAUTH_BASIC, false},
        {CURLAUTH_DIGEST, false},
        {CURLAUTH_BEARER, false},
        {0, false},
    };
    for (const auto& [offered, basic] : cases) {
        EXPECT_EQ(CTransportCurlStatic::AnswersInBasic(offered), basic) << offered;
    }
}

TEST(CTransportTest, CertificateStatusTranslation)
{
    // Several inputs may share one result: both NSS statuses become the same transport error, and
    // the general verification failure ends as CTRANSPORT_ERROR_PEER_CERT together with the status
    // given as a bare number. A caller therefore cannot recover the original status from the
    // translated one.
    const std::pair<long, long> cases[] = {
        {CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND, CTRANSPORT_ERROR_NSS_INIT_FAILED},
        {CERTSTORE_ERROR_NSS_INIT_FAILED, CTRANSPORT_ERROR_NSS_INIT_FAILED},
        {CERTSTORE_ERROR_NO_STORE, CTRANSPORT_ERROR_NO_CERT_STORE},
        {CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT, CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT},
        {CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED, CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED},
        {CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, CTRANSPORT_ERROR_PEER_CERT_REJECTED},
        {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
        {static_cast<long>(0xFE210021UL), CTRANSPORT_ERROR_PEER_CERT},
        {CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED, CTRANSPORT_ERROR_PEER_CERT},
        // The transport's own refusals keep their meaning.
        {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON,
         CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON},
        {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED},
    };
    // One object serves all rows, since a translation depends on its argument and not on the rows
    // before it.
    BareTransport transport;
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(transport.TranslateCertificateErrors(in), out) << std::hex << in;
    }
}

TEST(CTransportTest, EveryStatusCodeHasItsName)
{
    // The list is kept by hand. A status added elsewhere is not covered until it gets a row here,
    // and a renamed constant needs its text changed too.
    const std::pair<long, const char*> codes[] = {
        {CTRANSPORT_ERROR_NOT_INITIALIZED, "CTRANSPORT_ERROR_NOT_INITIALIZED"},
        {CTRANSPORT_ERROR_INIT, "CTRANSPORT_ERROR_INIT"},
        {CTRANSPORT_ERROR_SET_PEER, "CTRANSPORT_ERROR_SET_PEER"},
        {CTRANSPORT_ERROR_SET_TIMEOUT, "CTRANSPORT_ERROR_SET_TIMEOUT"},
        {CTRANSPORT_ERROR_SET_GETREQ, "CTRANSPORT_ERROR_SET_GETREQ"},
        {CTRANSPORT_ERROR_SET_POSTREQ, "CTRANSPORT_ERROR_SET_POSTREQ"},
        {CTRANSPORT_ERROR_SET_USERAGENT, "CTRANSPORT_ERROR_SET_USERAGENT"},
        {CTRANSPORT_ERROR_INVALID_URL, "CTRANSPORT_ERROR_INVALID_URL"},
        {CTRANSPORT_ERROR_HOST_RESOLUTION, "CTRANSPORT_ERROR_HOST_RESOLUTION"},
        {CTRANSPORT_ERROR_PARTIAL_DATA, "CTRANSPORT_ERROR_PARTIAL_DATA"},
        {CTRANSPORT_ERROR_CONNECT_FAILED, "CTRANSPORT_ERROR_CONNECT_FAILED"},
        {CTRANSPORT_ERROR_SEND_FAILED, "CTRANSPORT_ERROR_SEND_FAILED"},
        {CTRANSPORT_ERROR_RECV, "CTRANSPORT_ERROR_RECV"},
        {CTRANSPORT_ERROR_CONFIG, "CTRANSPORT_ERROR_CONFIG"},
        {CTRANSPORT_ERROR_PEER_NOT_SPECIFIED, "CTRANSPORT_ERROR_PEER_NOT_SPECIFIED"},
        {CTRANSPORT_ERROR_SET_HTTP_VERSION, "CTRANSPORT_ERROR_SET_HTTP_VERSION"},
        {CTRANSPORT_ERROR_ADD_HEADER, "CTRANSPORT_ERROR_ADD_HEADER"},
        {CTRANSPORT_ERROR_PARSE_RESPONSE, "CTRANSPORT_ERROR_PARSE_RESPONSE"},
        {CTRANSPORT_ERROR_EMPTY_REPLY, "CTRANSPORT_ERROR_EMPTY_REPLY"},
        {CTRANSPORT_ERROR_PEER_CERT, "CTRANSPORT_ERROR_PEER_CERT"},
        {CTRANSPORT_ERROR_PEER_CERT_REJECTED, "CTRANSPORT_ERROR_PEER_CERT_REJECTED"},
        {CTRANSPORT_ERROR_USER_CERT, "CTRANSPORT_ERROR_USER_CERT"},
        {CTRANSPORT_ERROR_SET_PROXY, "CTRANSPORT_ERROR_SET_PROXY"},
        {CTRANSPORT_ERROR_SET_RESPONSE_HEADER, "CTRANSPORT_ERROR_SET_RESPONSE_HEADER"},
        {CTRANSPORT_ERROR_SET_RESPONSE_DATA, "CTRANSPORT_ERROR_SET_RESPONSE_DATA"},
        {CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED, "CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED"},
        {CTRANSPORT_ERROR_SSL_HANDSHAKE, "CTRANSPORT_ERROR_SSL_HANDSHAKE"},
        {CTRANSPORT_ERROR_CIPHER_LIST, "CTRANSPORT_ERROR_CIPHER_LIST"},
        {CTRANSPORT_ERROR_CONN_UNKNOWN, "CTRANSPORT_ERROR_CONN_UNKNOWN"},
        {CTRANSPORT_ERROR_TIMEOUT, "CTRANSPORT_ERROR_TIMEOUT"},
        {CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT, "CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT"},
        {CTRANSPORT_ERROR_USER_CERT_PASSWORD, "CTRANSPORT_ERROR_USER_CERT_PASSWORD"},
        {CTRANSPORT_ERROR_USER_CERT_SIGNHASH, "CTRANSPORT_ERROR_USER_CERT_SIGNHASH"},
        {CTRANSPORT_ERROR_BAD_GATEWAY, "CTRANSPORT_ERROR_BAD_GATEWAY"},
        {CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, "CTRANSPORT_ERROR_HTTP_RETURNED_ERROR"},
        {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, "CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED"},
        {CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED, "CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED"},
        {CTRANSPORT_ERROR_NSS_INIT_FAILED, "CTRANSPORT_ERROR_NSS_INIT_FAILED"},
        {CTRANSPORT_ERROR_NO_CERT_STORE, "CTRANSPORT_ERROR_NO_CERT_STORE"},
        {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON, "CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON"},
        {CTRANSPORT_ERROR_NON_VEXLO_GATEWAY, "CTRANSPORT_ERROR_NON_VEXLO_GATEWAY"},
        {CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, "CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED"},
        {CTRANSPORT_ERROR_SET_RESOLVE_LIST, "CTRANSPORT_ERROR_SET_RESOLVE_LIST"},
        {CTRANSPORT_ERROR_UNKNOWN, "CTRANSPORT_ERROR_UNKNOWN"},
    };
    for (const auto& [code, name] : codes) {
        // Compares the characters, not the pointers, so the name may come from any storage.
        EXPECT_STREQ(CTransportStatusName(code), name);
    }
}

TEST(CTransportTest, AskableVerificationStatuses)
{
    // These are the verification failures for which the user may be asked whether to go on.
    for (long status : {CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
                        CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER, CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT,
                        CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR}) {
        EXPECT_TRUE(IsAskableVerifyStatus(status)) << std::hex << status;
    }
    // Success needs no question, and the other rows are final failures. The value one above the
    // OCSP client error checks that the test does not run on past an askable status.
    for (long status : {0L, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED, CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR + 1,
                        CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED}) {
        EXPECT_FALSE(IsAskableVerifyStatus(status)) << std::hex << status;
    }
}

TEST(CTransportTest, PeerUrlIsRenderedAsHttpsAndTheSavedHostStays)
{
    BareTransport transport;
    // An empty URL is refused before any peer is stored.
    EXPECT_EQ(transport.SetPeerURL("", true), CTRANSPORT_ERROR_BAD_PARAMETER);
    // The scheme given is http, yet the URL is rendered with https. The second argument asks for
    // the host to be saved.
    ASSERT_EQ(transport.SetPeerURL("http://vpn.test/group", true), 0);
    EXPECT_EQ(transport.GetPeerURL(), "https://vpn.test/group");
    // An address without a scheme gets https as well. With false, the peer changes but the saved
    // host does not, which the last check confirms.
    ASSERT_EQ(transport.SetPeerURL("10.0.0.1/other", false), 0);
    EXPECT_EQ(transport.GetPeerURL(), "https://10.0.0.1/other");
    EXPECT_EQ(transport.GetSavedHost(), "vpn.test");
}

// The base fixture watches memory as it is released, so a test can ask whether a buffer was wiped
// at that moment.
class CTransportBodyTest : public WipeObserverTest
{
};

TEST_F(CTransportBodyTest, TakenBodyIsTheTransportsOwnBufferAndIsWipedWhenReleased)
{
    BareTransport transport;
    transport.storeBody("pkcs12 bytes");
    // Kept as an address to compare after the buffer is gone; it must not be read through once the
    // body has been released.
    const uint8_t* held = nullptr;
    uint32_t length = 0;
    transport.GetResponseData(held, length);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(length, 12U);

    {
        // The inner scope decides when the body is released: the taken object owns the buffer and
        // dies at the closing brace.
        CTransport::ResponseBody taken = transport.TakeResponseData();
        EXPECT_EQ(taken.data(), held);  // handed over, not copied
        EXPECT_EQ(std::string(taken.begin(), taken.end()), "pkcs12 bytes");
        const uint8_t* data = nullptr;
        // Once the body is taken, the transport reports a null pointer and length 0 instead of
        // pointing into memory it no longer owns.
        transport.GetResponseData(data, length);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 0U);
    }
    // Has to come after the scope, because the wipe happens when the taken body is destroyed. 12
    // is the length of the stored text.
    EXPECT_TRUE(wasWiped(held, 12));

    // A body that stays is wiped when it is cleared.
    transport.storeBody("next");
    transport.GetResponseData(held, length);
    // Here the transport still owns the body, so clearing it is what releases and wipes the
    // buffer.
    transport.clearResponseData();
    EXPECT_TRUE(wasWiped(held, 4));
}

TEST_F(CTransportBodyTest, RawResponseHeadIsWipedBeforeItIsReleased)
{
    BareTransport transport;
    // The padding makes the head far longer than a string object could hold within itself, so its
    // characters lie in an allocated buffer whose release can be observed.
    transport.storeRawHead(std::string("HTTP/1.1 200 OK\r\nSet-Cookie: sarnelt=SECRET-SESSION-TOKEN; secure\r\n") +
                           std::string(200, 'x'));
    const CTransport::RawHead& head = transport.GetRawResponseHeader();
    // Address and size are noted before clearing. The head is a reference to the transport's own
    // string, so afterwards it would describe the emptied one.
    const void* buffer = head.data();
    const size_t size = head.size();
    transport.clearResponseBuffers();
    EXPECT_TRUE(transport.GetRawResponseHeader().empty());
    EXPECT_TRUE(wasWiped(buffer, size));
}

TEST(CTransportTest, SecondBodyFileIsRefusedUntilTheFirstIsClosed)
{
    TempDir dir;
    BareTransport transport;
    EXPECT_TRUE(transport.SetFileDownloader(dir.Path("one")));
    // The name differs from the first, so the refusal is about a file being open at all and not
    // about the same path being used twice.
    EXPECT_FALSE(transport.SetFileDownloader(dir.Path("two")));
    // Closing is what permits the next file; the same name that was refused is then accepted.
    transport.CloseFileDownloader();
    EXPECT_TRUE(transport.SetFileDownloader(dir.Path("two")));
    // Without this close the next refusal could come from the open file and would say nothing
    // about the missing directory.
    transport.CloseFileDownloader();
    // The parent directory was not created, so the file cannot be opened.
    EXPECT_FALSE(transport.SetFileDownloader(dir.Path("missing/three")));
    transport.CloseFileDownloader();
}

// Lends the tests a preference manager. It exists only after create() has been called, and both
// tests below rely on that.
class CTransportCurlStaticTest : public prefmgr_test::PreferenceMgrTest
{
};

TEST_F(CTransportCurlStaticTest, ConstructionNeedsThePreferenceManager)
{
    long rc = 0;
    // No manager has been created, so the constructor reports the error through its argument. The
    // object still exists, and a caller has to check the status before using it.
    CTransportCurlStatic transport(rc);
    EXPECT_EQ(rc, PREFERENCEMGR_ERROR_NO_INSTANCE);
}

TEST_F(CTransportCurlStaticTest, TransferTimeOutIsConnectPlusReceive)
{
    // Has to come first, because the transport looks for the manager while it is being
    // constructed.
    ASSERT_NE(create(), nullptr);
    long rc = -1;
    CTransportCurlStatic transport(rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(transport.GetConnectTimeout(), 8);
    // The receive time-out includes the connect time: 30 s of receiving plus 8 s of connecting
    // make 38.
    EXPECT_EQ(transport.GetReceiveTimeout(), 38);
    EXPECT_EQ(transport.GetSendTimeout(), 8);
    ASSERT_EQ(transport.SetReceiveTimeout(30), 0);
    // Setting the same value twice must not add the connect time twice: the result stays 30 + 8 =
    // 38 and does not grow to 46.
    ASSERT_EQ(transport.SetReceiveTimeout(30), 0);
    EXPECT_EQ(transport.GetReceiveTimeout(), 38);
    EXPECT_EQ(transport.SetHttpUserAgent(""), CTRANSPORT_ERROR_BAD_PARAMETER);
    // An empty cookie is refused, with another status than the empty user agent gets.
    EXPECT_EQ(transport.SetGroupURLCookie(""), CTRANSPORT_ERROR_SET_PROXY);
    // The count also shows that the two refused calls above left nothing in the header list.
    EXPECT_EQ(transport.GetRequestHeaders().size(), 1U);  // the Expect suppressor
    EXPECT_EQ(transport.GetRequestHeaders().front().text, "Expect:");
}

TEST(CTransportCurlStaticTlsFloor, EveryGatewayContextSpeaksTlsOneTwoToOneThreeOnly)
{
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(ctx);
    // The floor is first lowered to TLS 1.0, so the 1.2 read back later must come from the call
    // under test and not from a default of the library or system.
    ASSERT_EQ(SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION), 1);
    EXPECT_EQ(CTransportCurlStatic::ApplyTlsFloor(ctx.get()), CURLE_OK);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx.get()), TLS1_2_VERSION);
    // OpenSSL reports 0 for a limit that was never set, so this value needs an explicit ceiling
    // and not just a library that supports nothing newer.
    EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx.get()), TLS1_3_VERSION);
    // A missing context is answered with an error instead of being passed on to OpenSSL.
    EXPECT_EQ(CTransportCurlStatic::ApplyTlsFloor(nullptr), CURLE_FAILED_INIT);
}

}  // namespace
