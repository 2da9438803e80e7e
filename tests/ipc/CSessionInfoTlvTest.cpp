// The session-information message: the request's bytes, a full round trip, the family
// pairs of attribute ids, the record layouts and the record reader's two-call protocol,
// its refusal of records of the wrong size, and the setters' checks.
#include "ipc/CSessionInfoTlv.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <memory>

#include "IpcTestUtil.h"

using ipctest::hex;
using ipctest::serialise;
using ipctest::toHex;

namespace {

// A message with id, type byte and body as the agent would send it.
CIpcMessagePtr receivedSessionInfo(const std::vector<unsigned char>& body, unsigned int id = 16,
                                   unsigned char typeByte = 0x08)
{
    // The default arguments give the pair the reading constructor accepts, id 16 with type byte
    // 0x08, so a test that cares just about the body can pass the body alone.
    return ipctest::agentMessage(id, typeByte, body);
}

// Starts from a zeroed record, so the 12 address bytes after the four IPv4 ones are zero. The
// record reader test compares whole records with memcmp and depends on there being no leftover
// bytes in them.
ROUTE ipv4Route(unsigned char a, unsigned char b, unsigned char c, unsigned char d, uint8_t prefix)
{
    ROUTE r{};
    r.address[0] = a;
    r.address[1] = b;
    r.address[2] = c;
    r.address[3] = d;
    r.addressKind = 0;
    r.prefixLength = prefix;
    return r;
}

// The address is always 203.0.113.last, which lets a test recognise a record by its fourth byte.
// addressKind keeps the 0 from the zeroed record.
DYN_ROUTE dynRoute(unsigned char last, uint8_t prefix, const char* host)
{
    DYN_ROUTE r{};
    r.address[0] = 203;
    r.address[1] = 0;
    r.address[2] = 113;
    r.address[3] = last;
    r.prefixLength = prefix;
    // Copies at most 99 characters into the 100-byte field. strncpy adds no NUL when it runs out
    // of room, so the terminator is the last byte left zero by the initialisation above.
    std::strncpy(r.hostName, host, sizeof r.hostName - 1);
    return r;
}

// Builds a rule that matches one destination port, with start and end equal, from the full source
// port range 0 to 65535. The address is text rather than bytes, and its prefix length is always
// 24.
FW_RULE fwRule(uint16_t dstPort, const char* address)
{
    FW_RULE r{};
    r.interface = FW_INTERFACE_PUBLIC;
    r.permission = FW_PERMISSION_ALLOW;
    r.protocol = FW_PROTOCOL_TCP;
    r.srcPortStart = 0;
    r.srcPortEnd = 65535;
    r.dstPortStart = dstPort;
    r.dstPortEnd = dstPort;
    std::strncpy(r.dstAddress, address, sizeof r.dstAddress - 1);
    r.dstPrefixLength = 24;
    return r;
}

// The message's wire form read back as the receiver sees it.
std::unique_ptr<CSessionInfoTlv> reread(CSessionInfoTlv& written)
{
    // The message handle is local, so callers go on using the returned object after this handle
    // has gone out of scope. serialise is called on the same object more than once in some tests,
    // so writing must not use it up.
    CIpcMessagePtr msg = serialise(written);
    // Starting from -1 means the check below passes only if the constructor really writes 0 to rc.
    long rc = -1;
    auto back = std::make_unique<CSessionInfoTlv>(rc, *msg);
    // A non-fatal check is needed here, since the ASSERT macros return without a value and so
    // cannot be used in a function that returns one. On failure the test is marked as failed but
    // still gets the object.
    EXPECT_EQ(rc, 0);
    return back;
}

// Reads a hand-written body, which lets tests present attributes that the setters would not
// produce, such as records of the wrong length. The constructor must still accept the body as a
// whole: each attribute's stated length has to fit in it.
std::unique_ptr<CSessionInfoTlv> readBody(const std::vector<unsigned char>& body)
{
    CIpcMessagePtr msg = receivedSessionInfo(body);
    long rc = -1;
    auto m = std::make_unique<CSessionInfoTlv>(rc, *msg);
    EXPECT_EQ(rc, 0);
    return m;
}

}  // namespace

TEST(CSessionInfoTlv, RequestIsHeaderOnlyWithTheGeneralCookie)
{
    long rc = -1;
    CSessionInfoTlv request(rc);
    ASSERT_EQ(rc, 0);
    CIpcMessagePtr msg = serialise(request);
    // The expected string is 26 bytes long, the header size that the full-message test counts
    // with. It ends in the type byte 0x08 and id 16 (0x10), with no attribute after them.
    EXPECT_EQ(toHex(ipctest::bytesOf(*msg)),
              toHex(hex("4F 4E 52 5A 1A 00 00 00 FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00"
                        " 08 10")));
}

TEST(CSessionInfoTlv, ReadingConstructorChecksIdAndMaskedType)
{
    // The top bit of the type byte is ignored: 0x88 without it is 0x08 and passes. The other bits
    // must match exactly, so 0x0C is refused although it contains the 0x08 bit.
    const struct {
        unsigned int id;
        unsigned char typeByte;
        long expected;
    } cases[] = {
        {16, 0x08, 0},
        {16, 0x88, 0},  // the agent's answer to a request
        {15, 0x08, TLV_ERROR_BAD_PARAMETER},
        {16, 0x04, TLV_ERROR_BAD_PARAMETER},
        {16, 0x0C, TLV_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        // The cast makes the type byte print as a number; streamed as an unsigned char it would
        // come out as a raw character.
        SCOPED_TRACE(testing::Message() << c.id << "/" << int(c.typeByte));
        // The body is one well-formed attribute: id 1, length 2, then the text "A" with its NUL. A
        // refusal in this loop therefore comes from the id or the type byte, not from the body.
        CIpcMessagePtr msg = receivedSessionInfo(hex("00 01 00 02 41 00"), c.id, c.typeByte);
        long rc = -1;
        CSessionInfoTlv m(rc, *msg);
        EXPECT_EQ(rc, c.expected);
    }
    // An attribute that claims more bytes than the body holds refuses the whole message.
    CIpcMessagePtr truncated = receivedSessionInfo(hex("00 01 00 08 41 42 00"));
    // Here rc starts at 0, the success value, so the constructor has to write an error for the
    // test to pass. The attribute states 8 bytes and just 3 follow. Which error code comes back is
    // left open.
    long rc = 0;
    CSessionInfoTlv m(rc, *truncated);
    EXPECT_NE(rc, 0);
}

TEST(CSessionInfoTlv, EveryAttributeRoundTrips)
{
    long rc = -1;
    // Passing a response info makes this object an answer, which shows later as type byte 0x88.
    // The constructor with rc alone gives the request form with 0x08.
    CSessionInfoTlv w(rc, CIpcResponseInfo(CIpcResponseInfo::GeneralCallbackCookie(), 1, 0));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(w.setClientIPv4Addr("10.10.0.5"), 0);
    ASSERT_EQ(w.setClientIPv6Addr(std::string("2001:db8::5")), 0);
    ASSERT_EQ(w.setSGAddr("198.51.100.7"), 0);
    ASSERT_EQ(w.setSGHostName(std::string("vpn.example.com")), 0);
    ASSERT_EQ(w.setProxyIPAddr("192.0.2.8"), 0);
    ASSERT_EQ(w.setProxyHostName("proxy.example.com"), 0);
    ASSERT_EQ(w.setProxyPort(3128), 0);
    ASSERT_EQ(w.SetTunnelingMode(ADDR_FAMILY_IPV4, TUNNELING_MODE_SPLIT_INCLUDE), 0);
    ASSERT_EQ(w.SetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, "in.example.com"), 0);
    ASSERT_EQ(w.SetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXCLUDE, "out.example.com"), 0);
    ASSERT_EQ(w.SetClientOperatingMode(0x19), 0);
    ASSERT_EQ(w.SetInvokedByCode("vg"), 0);
    ASSERT_EQ(w.SetQuarantineState(QUARANTINE_STATE_QUARANTINED), 0);
    ASSERT_EQ(w.SetAlwaysOnVPN(ALWAYS_ON_VPN_ON), 0);
    ASSERT_EQ(w.SetGQFUserMessage("remediate"), 0);
    ASSERT_EQ(w.SetVpnProtocol(PROTOCOL_TYPE_IPSEC), 0);
    ASSERT_EQ(w.SetAdministrativeDomain("example"), 0);
    ASSERT_EQ(w.SetProfileName("corp.xml"), 0);
    ASSERT_EQ(w.SetOnConnectScriptName("up.sh"), 0);
    ASSERT_EQ(w.SetOnDisconnectScriptName("down.sh"), 0);
    ASSERT_EQ(w.SetSessionInfoScope(CSessionInfoTlv::SESSION_INFO_SCOPE_TND), 0);
    // The explicit length 12 covers "Corp", the NUL and "ignored"; without it the std::string
    // would end at the NUL before the setter saw it. The value must read back as "Corp", so the
    // text after an embedded NUL is dropped.
    ASSERT_EQ(w.SetSGFriendlyHostName(std::string("Corp\0ignored", 12)), 0);
    ASSERT_EQ(w.SetExternalSSOLogoutUrl("https://idp.example.com/logout"), 0);

    EXPECT_EQ(serialise(w)->getTypeByte(), 0x88);  // the answer to a request
    auto r = reread(w);
    // The string getters share one signature, so a table of member pointers can drive them all
    // through the same two checks.
    const struct {
        long (CSessionInfoTlv::*get)(std::string&) const;
        const char* expected;
    } strings[] = {
        {&CSessionInfoTlv::getClientIPv4Addr, "10.10.0.5"},
        {&CSessionInfoTlv::getClientIPv6Addr, "2001:db8::5"},
        {&CSessionInfoTlv::getSGAddr, "198.51.100.7"},
        {&CSessionInfoTlv::getSGHostName, "vpn.example.com"},
        {&CSessionInfoTlv::getProxyIPAddr, "192.0.2.8"},
        {&CSessionInfoTlv::getProxyHostName, "proxy.example.com"},
        {&CSessionInfoTlv::GetInvokedByCode, "vg"},
        {&CSessionInfoTlv::GetGQFUserMessage, "remediate"},
        {&CSessionInfoTlv::GetAdministrativeDomain, "example"},
        {&CSessionInfoTlv::GetProfileName, "corp.xml"},
        {&CSessionInfoTlv::GetOnConnectScriptName, "up.sh"},
        {&CSessionInfoTlv::GetOnDisconnectScriptName, "down.sh"},
        {&CSessionInfoTlv::GetSGFriendlyHostName, "Corp"},
        {&CSessionInfoTlv::GetExternalSSOLogoutUrl, "https://idp.example.com/logout"},
    };
    for (const auto& s : strings) {
        SCOPED_TRACE(s.expected);
        // The output starts with other text, so a getter that appended to it or left it alone
        // would fail the comparison.
        std::string out = "junk";
        EXPECT_EQ(((*r).*s.get)(out), 0);
        EXPECT_EQ(out, s.expected);
    }
    std::string domains;
    EXPECT_EQ(r->GetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, domains), 0);
    EXPECT_EQ(domains, "in.example.com");
    // Reuses the string that still holds the include list, so this read must replace the old
    // content. It also shows that the two lists are stored apart.
    EXPECT_EQ(r->GetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXCLUDE, domains), 0);
    EXPECT_EQ(domains, "out.example.com");
    unsigned short port = 0;
    EXPECT_EQ(r->getProxyPort(port), 0);
    EXPECT_EQ(port, 3128);
    // This and the outputs below start at a value different from the one expected, so a getter
    // that returned 0 without writing its output would be noticed.
    TUNNELING_MODE mode = TUNNELING_MODE_DROP_ALL;
    EXPECT_EQ(r->GetTunnelingMode(ADDR_FAMILY_IPV4, mode), 0);
    EXPECT_EQ(mode, TUNNELING_MODE_SPLIT_INCLUDE);
    unsigned int bits = 0;
    EXPECT_EQ(r->GetClientOperatingMode(bits), 0);
    EXPECT_EQ(bits, 0x19u);
    QUARANTINE_STATE quarantine = QUARANTINE_STATE_NONE;
    EXPECT_EQ(r->GetQuarantineState(quarantine), 0);
    EXPECT_EQ(quarantine, QUARANTINE_STATE_QUARANTINED);
    ALWAYS_ON_VPN alwaysOn = ALWAYS_ON_VPN_OFF;
    EXPECT_EQ(r->GetAlwaysOnVPN(alwaysOn), 0);
    EXPECT_EQ(alwaysOn, ALWAYS_ON_VPN_ON);
    ConnectProtocolType protocol = PROTOCOL_TYPE_UNKNOWN;
    EXPECT_EQ(r->GetVpnProtocol(protocol), 0);
    EXPECT_EQ(protocol, PROTOCOL_TYPE_IPSEC);
    CSessionInfoTlv::SESSION_INFO_SCOPE scope = CSessionInfoTlv::SESSION_INFO_SCOPE_FULL;
    EXPECT_EQ(r->GetSessionInfoScope(scope), 0);
    EXPECT_EQ(scope, CSessionInfoTlv::SESSION_INFO_SCOPE_TND);
}

TEST(CSessionInfoTlv, FamilyTwoReadsTheSecondIdOfEachPairAnyOtherFamilyTheFirst)
{
    // One value per attribute id of the pairs, told apart by its number.
    long rc = -1;
    CSessionInfoTlv w(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(w.SetTunnelingMode(ADDR_FAMILY_IPV4, TUNNELING_MODE_SPLIT_INCLUDE), 0);
    ASSERT_EQ(w.SetTunnelingMode(ADDR_FAMILY_IPV6, TUNNELING_MODE_SPLIT_EXCLUDE), 0);
    ASSERT_EQ(w.AddSecureRoute(ADDR_FAMILY_IPV4, ipv4Route(10, 0, 0, 1, 8), false), 0);
    // An IPv4-style record is added under the IPv6 family on purpose: the family argument alone
    // picks the attribute id, and the record's own addressKind is not compared with it.
    ASSERT_EQ(w.AddSecureRoute(ADDR_FAMILY_IPV6, ipv4Route(10, 0, 0, 2, 8), false), 0);
    ASSERT_EQ(w.AddDynamicSecureRoute(ADDR_FAMILY_IPV4, dynRoute(3, 32, "a"), false), 0);
    ASSERT_EQ(w.AddDynamicSecureRoute(ADDR_FAMILY_IPV6, dynRoute(4, 32, "b"), false), 0);
    ASSERT_EQ(w.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, 5), 0);
    ASSERT_EQ(w.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV6, 6), 0);
    ASSERT_EQ(w.AddNonsecureRoute(ADDR_FAMILY_IPV4, ipv4Route(10, 0, 0, 7, 8), false), 0);
    ASSERT_EQ(w.AddNonsecureRoute(ADDR_FAMILY_IPV6, ipv4Route(10, 0, 0, 8, 8), false), 0);
    ASSERT_EQ(w.AddDynamicNonsecureRoute(ADDR_FAMILY_IPV4, dynRoute(9, 32, "c"), false), 0);
    ASSERT_EQ(w.AddDynamicNonsecureRoute(ADDR_FAMILY_IPV6, dynRoute(10, 32, "d"), false), 0);
    ASSERT_EQ(w.SetAppliedNonsecureRouteCount(ADDR_FAMILY_IPV4, 11), 0);
    ASSERT_EQ(w.SetAppliedNonsecureRouteCount(ADDR_FAMILY_IPV6, 12), 0);

    // The attribute ids on the wire, in the order they were added.
    CIpcMessagePtr msg = serialise(w);
    // Parses the same message with the general CIPCTLV class, so the ids are seen directly and not
    // through the family choice of the session getters. Otherwise a setter and getter that both
    // used the wrong id would still agree.
    CIPCTLV raw(rc, *msg, nullptr);
    ASSERT_EQ(rc, 0);
    std::vector<unsigned short> ids;
    for (unsigned int i = 0; i < raw.GetAttributeCount(); ++i) {
        unsigned short type = 0;
        raw.GetType(i, type);
        ids.push_back(type);
    }
    // The pairs are 8/9 for the mode, 10/11 secure routes, 12/13 dynamic secure routes, 15/16
    // applied secure count, 17/18 nonsecure routes, 19/20 dynamic nonsecure routes and 22/23
    // applied nonsecure count. The IPv4 id comes first in each.
    EXPECT_EQ(ids, (std::vector<unsigned short>{8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 22, 23}));

    auto r = reread(w);
    // Each number is the last address byte or the count stored above. ADDR_FAMILY_ANY expects the
    // same row as IPv4, because any family other than IPv6 falls to the first id.
    const struct {
        ADDR_FAMILY family;
        TUNNELING_MODE mode;
        unsigned char secureLast, dynSecureLast, nonSecureLast, dynNonSecureLast;
        unsigned short applied, appliedNonsecure;
    } cases[] = {
        {ADDR_FAMILY_IPV6, TUNNELING_MODE_SPLIT_EXCLUDE, 2, 4, 8, 10, 6, 12},
        {ADDR_FAMILY_IPV4, TUNNELING_MODE_SPLIT_INCLUDE, 1, 3, 7, 9, 5, 11},
        {ADDR_FAMILY_ANY, TUNNELING_MODE_SPLIT_INCLUDE, 1, 3, 7, 9, 5, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        TUNNELING_MODE mode = TUNNELING_MODE_DROP_ALL;
        EXPECT_EQ(r->GetTunnelingMode(c.family, mode), 0);
        EXPECT_EQ(mode, c.mode);
        unsigned short applied = 0;
        EXPECT_EQ(r->GetAppliedSecureRouteCount(c.family, applied), 0);
        EXPECT_EQ(applied, c.applied);
        EXPECT_EQ(r->GetAppliedNonsecureRouteCount(c.family, applied), 0);
        EXPECT_EQ(applied, c.appliedNonsecure);

        // Holds the 8 header bytes and one record of the larger kind, a 118-byte dynamic route, so
        // the same buffer also serves the 18-byte plain routes.
        std::vector<unsigned char> buffer(8 + 118);
        unsigned int size = static_cast<unsigned int>(buffer.size());
        auto* routes = reinterpret_cast<ROUTES_STATUS*>(buffer.data());
        ROUTE route{};
        ASSERT_EQ(r->GetSecureRoutes(c.family, routes, size), 0);
        ASSERT_TRUE(CSessionInfoTlv::RouteAt(routes, size, 0, route));
        EXPECT_EQ(route.address[3], c.secureLast);
        // size is both input and output, so it is set back to the full capacity before each call.
        // A value left by a plain route call could be too small for a dynamic route.
        size = static_cast<unsigned int>(buffer.size());
        ASSERT_EQ(r->GetNonsecureRoutes(c.family, routes, size), 0);
        ASSERT_TRUE(CSessionInfoTlv::RouteAt(routes, size, 0, route));
        EXPECT_EQ(route.address[3], c.nonSecureLast);

        auto* dynRoutes = reinterpret_cast<DYN_ROUTES_STATUS*>(buffer.data());
        DYN_ROUTE dyn{};
        size = static_cast<unsigned int>(buffer.size());
        ASSERT_EQ(r->GetDynamicSecureRoutes(c.family, dynRoutes, size), 0);
        ASSERT_TRUE(CSessionInfoTlv::DynamicRouteAt(dynRoutes, size, 0, dyn));
        EXPECT_EQ(dyn.address[3], c.dynSecureLast);
        size = static_cast<unsigned int>(buffer.size());
        ASSERT_EQ(r->GetDynamicNonsecureRoutes(c.family, dynRoutes, size), 0);
        ASSERT_TRUE(CSessionInfoTlv::DynamicRouteAt(dynRoutes, size, 0, dyn));
        EXPECT_EQ(dyn.address[3], c.dynNonSecureLast);
    }
}

TEST(CSessionInfoTlv, RecordLayoutsOnTheWire)
{
    // Integers inside a record are copied in host order, so the expected bytes below hold only on
    // a little-endian machine. The attribute header's id and length are big-endian on any host.
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "host-order integers";
    long rc = -1;
    CSessionInfoTlv w(rc);
    ASSERT_EQ(rc, 0);
    ROUTE v6{};
    const unsigned char v6bytes[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(v6.address, v6bytes, 16);
    v6.addressKind = ROUTE::KIND_IPV6;
    v6.prefixLength = 32;
    ASSERT_EQ(w.AddSecureRoute(ADDR_FAMILY_IPV6, v6, false), 0);
    ASSERT_EQ(w.AddDynamicNonsecureRoute(ADDR_FAMILY_IPV4, dynRoute(9, 32, "ab"), false), 0);
    ASSERT_EQ(w.AddFwRule(fwRule(443, "10.1.2.0")), 0);
    CIpcMessagePtr msg = serialise(w);
    // Each zero byte comes with a leading space, so the result can be joined straight onto the hex
    // text before it.
    auto zeros = [](int n) {
        std::string z;
        for (int i = 0; i < n; ++i) z += " 00";
        return z;
    };
    // The lengths follow from the records: 0x12 is 16 + 1 + 1 = 18, 0x76 is 18 + 100 = 118, and
    // 0x58 is three 4-byte enums, four 2-byte ports, 64 address bytes and a 4-byte prefix, 88 in
    // all. Port 443 is 0x01BB and so appears as BB 01. A change to a struct's size or padding
    // shows up here.
    const std::string expected =
        // attribute 11: 16 address bytes, kind 1, prefix 32
        "00 0B 00 12 20 01 0D B8" + zeros(12) + " 01 20"
        // attribute 19: 203.0.113.9, kind 0, prefix 32, "ab" in its 100-byte field
        " 00 13 00 76 CB 00 71 09" + zeros(12) + " 00 20 61 62" + zeros(98) +
        // attribute 29: public, allow, TCP, ports 0-65535 and 443-443, address, prefix 24
        " 00 1D 00 58 01 00 00 00 01 00 00 00 01 00 00 00 00 00 FF FF BB 01 BB 01"
        " 31 30 2E 31 2E 32 2E 30" + zeros(56) + " 18 00 00 00";
    EXPECT_EQ(toHex(msg->getPayload(), msg->getPayloadLength()), toHex(hex(expected)));
}

TEST(CSessionInfoTlv, RecordReaderAnswersTheSizeThenFillsTheBuffer)
{
    long rc = -1;
    CSessionInfoTlv w(rc);
    ASSERT_EQ(rc, 0);
    const ROUTE routes[] = {ipv4Route(10, 1, 0, 0, 16), ipv4Route(10, 2, 0, 0, 16), ipv4Route(192, 168, 5, 0, 24)};
    for (const ROUTE& route : routes) ASSERT_EQ(w.AddSecureRoute(ADDR_FAMILY_IPV4, route, true), 0);
    // An attribute of another kind is added so that the reader has to pick out the routes; the
    // size expected below still counts three records.
    ASSERT_EQ(w.setSGHostName("vpn.example.com"), 0);
    auto r = reread(w);

    unsigned int size = 0;
    EXPECT_EQ(r->GetSecureRoutes(ADDR_FAMILY_IPV4, nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    // The answer is 8 header bytes plus 3 records of 18, which makes 62.
    EXPECT_EQ(size, 62u);
    // One byte short: still the size, and the count is not written.
    std::vector<unsigned char> buffer(62, 0xAA);
    size = 61;
    EXPECT_EQ(r->GetSecureRoutes(ADDR_FAMILY_IPV4, reinterpret_cast<ROUTES_STATUS*>(buffer.data()), size),
              TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 62u);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(buffer[1], 0xAA);

    size = 62;
    auto* status = reinterpret_cast<ROUTES_STATUS*>(buffer.data());
    ASSERT_EQ(r->GetSecureRoutes(ADDR_FAMILY_IPV4, status, size), 0);
    EXPECT_EQ(size, 62u);
    // The count is the first two bytes of the buffer, in host order. It is copied out with memcpy
    // because the byte vector is not an array of uint16_t.
    uint16_t count = 0;
    std::memcpy(&count, buffer.data(), 2);
    EXPECT_EQ(count, 3);
    for (unsigned int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Records start right after the 2-byte count, not after the 8 bytes counted for the
        // header. Three records therefore end at 2 + 54 = 56, and the last 6 of the 62 bytes lie
        // beyond them.
        EXPECT_EQ(std::memcmp(buffer.data() + 2 + 18 * i, &routes[i], 18), 0);
        ROUTE route{};
        ASSERT_TRUE(CSessionInfoTlv::RouteAt(status, size, i, route));
        EXPECT_EQ(std::memcmp(&route, &routes[i], sizeof route), 0);
    }
    ROUTE route{};
    EXPECT_FALSE(CSessionInfoTlv::RouteAt(status, size, 3, route));  // past the count
    // Record 2 begins at byte 2 + 36 = 38, so a buffer stated as 37 bytes cannot hold it even
    // though the count says 3. RouteAt has to check the index against both limits.
    EXPECT_FALSE(CSessionInfoTlv::RouteAt(status, 37, 2, route));    // past the size
    EXPECT_FALSE(CSessionInfoTlv::RouteAt(nullptr, size, 0, route));

    // The other family has no record: the header size, then the count 0.
    size = 0;
    EXPECT_EQ(r->GetSecureRoutes(ADDR_FAMILY_IPV6, nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 8u);
}

TEST(CSessionInfoTlv, FirewallRulesWithoutRuleAndNullBuffer)
{
    long rc = -1;
    CSessionInfoTlv w(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(w.setClientIPv4Addr("10.10.0.5"), 0);
    auto r = reread(w);
    unsigned int size = 0;
    EXPECT_EQ(r->GetFwRules(nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    // The header counts as 4 bytes for firewall rules, against 8 for both kinds of route. The next
    // call passes this size back unchanged and succeeds with a count of 0.
    EXPECT_EQ(size, 4u);
    unsigned char buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(r->GetFwRules(reinterpret_cast<FW_RULES_STATUS*>(buffer), size), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0);
    // Ten bytes would be enough for either empty answer, 4 for rules or 8 for routes, so the null
    // pointer is now an error instead of a question about the size. The second call uses size as
    // the first left it.
    size = 10;
    EXPECT_EQ(r->GetFwRules(nullptr, size), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(r->GetSecureRoutes(ADDR_FAMILY_IPV4, nullptr, size), TLV_ERROR_BAD_PARAMETER);
}

TEST(CSessionInfoTlv, FirewallRulesAndDynamicRoutesReadBackByIndex)
{
    long rc = -1;
    CSessionInfoTlv w(rc);
    ASSERT_EQ(rc, 0);
    const FW_RULE rules[] = {fwRule(443, "10.1.2.0"), fwRule(22, "10.9.0.0")};
    for (const FW_RULE& rule : rules) ASSERT_EQ(w.AddFwRule(rule), 0);
    // A host name that fills its whole field without a NUL is cut to the field.
    DYN_ROUTE longName = dynRoute(1, 32, "");
    // Overwrites all 100 bytes, including the NUL that dynRoute leaves at the end. Reading back
    // must give 99 letters, as the last byte has to become the terminator.
    std::memset(longName.hostName, 'h', sizeof longName.hostName);
    ASSERT_EQ(w.AddDynamicSecureRoute(ADDR_FAMILY_IPV4, dynRoute(7, 32, "app.example.com"), false), 0);
    ASSERT_EQ(w.AddDynamicSecureRoute(ADDR_FAMILY_IPV4, longName, false), 0);
    auto r = reread(w);

    unsigned int size = 0;
    ASSERT_EQ(r->GetFwRules(nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    // Two rules of 88 bytes after the 4-byte header make 180. The different ports, 443 and 22,
    // prove below that the rules come back in the order they were added.
    ASSERT_EQ(size, 4u + 88u * 2);
    std::vector<unsigned char> buffer(size);
    auto* status = reinterpret_cast<FW_RULES_STATUS*>(buffer.data());
    ASSERT_EQ(r->GetFwRules(status, size), 0);
    for (unsigned int i = 0; i < 2; ++i) {
        FW_RULE rule{};
        ASSERT_TRUE(CSessionInfoTlv::FwRuleAt(status, size, i, rule));
        EXPECT_EQ(rule.dstPortStart, rules[i].dstPortStart);
        EXPECT_STREQ(rule.dstAddress, rules[i].dstAddress);
        EXPECT_EQ(rule.srcPortEnd, 65535);
        EXPECT_EQ(rule.dstPrefixLength, 24u);
    }

    size = 0;
    ASSERT_EQ(r->GetDynamicSecureRoutes(ADDR_FAMILY_IPV4, nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    // Two dynamic routes of 118 bytes after the 8-byte header make 244.
    ASSERT_EQ(size, 8u + 118u * 2);
    std::vector<unsigned char> dynBuffer(size);
    auto* dynStatus = reinterpret_cast<DYN_ROUTES_STATUS*>(dynBuffer.data());
    ASSERT_EQ(r->GetDynamicSecureRoutes(ADDR_FAMILY_IPV4, dynStatus, size), 0);
    DYN_ROUTE route{};
    ASSERT_TRUE(CSessionInfoTlv::DynamicRouteAt(dynStatus, size, 0, route));
    EXPECT_STREQ(route.hostName, "app.example.com");
    ASSERT_TRUE(CSessionInfoTlv::DynamicRouteAt(dynStatus, size, 1, route));
    EXPECT_EQ(std::string(route.hostName), std::string(99, 'h'));
}

// The reading constructor accepts these bodies, since each attribute is well formed in itself. The
// record size is checked only when the records are fetched, and one bad record fails the whole
// call even after a good one.
TEST(CSessionInfoTlv, RecordOfTheWrongSizeIsRefusedNotReadShortOrPast)
{
    // One good IPv4 secure route (attribute 10) followed by a bad one.
    auto attribute = [](unsigned short type, unsigned int length) {
        // Writes the id and length high byte first and fills the value with 0x0A, a byte that
        // differs from the 0xAA used to mark untouched buffer space.
        std::vector<unsigned char> a{static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type),
                                     static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
        a.resize(4 + length, 0x0A);
        return a;
    };
    const std::vector<unsigned char> good = attribute(10, 18);
    // The inline case has the top bit of its id field set, 0x800A for id 10, and is just four
    // bytes long with no value after them. It gets its own error code because there is no record
    // whose length could be compared.
    const struct {
        const char* name;
        std::vector<unsigned char> bad;
        long expected;
    } cases[] = {
        {"17 bytes", attribute(10, 17), TLV_ERROR_INVALID_BUFFER},
        {"19 bytes", attribute(10, 19), TLV_ERROR_INVALID_BUFFER},
        {"empty", attribute(10, 0), TLV_ERROR_INVALID_BUFFER},
        {"inline", hex("80 0A 00 01"), TLV_ERROR_NOT_TLV_FIELD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> body = good;
        body.insert(body.end(), c.bad.begin(), c.bad.end());
        auto r = readBody(body);
        unsigned int size = 0;
        EXPECT_EQ(r->GetSecureRoutes(ADDR_FAMILY_IPV4, nullptr, size), c.expected);
        // A bad record is reported even while only the size is being asked for, and size stays 0,
        // so a caller gets no size to allocate for a list that cannot be read.
        EXPECT_EQ(size, 0u);
        // With room for both records the count stays unwritten.
        std::vector<unsigned char> buffer(8 + 18 * 2 + 32, 0xAA);
        size = static_cast<unsigned int>(buffer.size());
        EXPECT_EQ(r->GetSecureRoutes(ADDR_FAMILY_IPV4, reinterpret_cast<ROUTES_STATUS*>(buffer.data()), size),
                  c.expected);
        EXPECT_EQ(buffer[0], 0xAA);
        EXPECT_EQ(buffer[1], 0xAA);
        // Nothing beyond the first two slots was touched.
        for (size_t i = 2 + 18 * 2; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xAA) << i;
    }
    // The same check guards the other record kinds.
    auto dyn = readBody(attribute(12, 18));
    unsigned int size = 0;
    EXPECT_EQ(dyn->GetDynamicSecureRoutes(ADDR_FAMILY_IPV4, nullptr, size), TLV_ERROR_INVALID_BUFFER);
    auto fw = readBody(hex("00 1D 00 04 01 00 00 00"));
    EXPECT_EQ(fw->GetFwRules(nullptr, size), TLV_ERROR_INVALID_BUFFER);
}

// An empty body must not be an error for the record readers: they report an empty list, first its
// size of 8 and then a count of 0. The getters of single values answer TLV_ERROR_NO_ATTRIBUTE
// instead.
TEST(CSessionInfoTlv, MessageWithoutAttributesAnswersLikeOneWithoutRecords)
{
    auto r = readBody({});
    unsigned int size = 0;
    EXPECT_EQ(r->GetNonsecureRoutes(ADDR_FAMILY_IPV4, nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 8u);
    unsigned char buffer[8];
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(r->GetNonsecureRoutes(ADDR_FAMILY_IPV4, reinterpret_cast<ROUTES_STATUS*>(buffer), size), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0);
}

TEST(CSessionInfoTlv, CheckedRoutesStopWhenTheMessageIsFull)
{
    long rc = -1;
    CSessionInfoTlv w(rc);
    ASSERT_EQ(rc, 0);
    unsigned int added = 0;
    while ((rc = w.AddSecureRoute(ADDR_FAMILY_IPV4, ipv4Route(10, 0, 0, 0, 8), true)) == 0) ++added;
    EXPECT_EQ(rc, TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED);
    // 26 header bytes and 22 bytes per route attribute within 65535.
    EXPECT_EQ(added, (65535u - 26u) / 22u);
    CIpcMessagePtr msg = serialise(w);
    ASSERT_TRUE(msg);
    EXPECT_LE(msg->getTotalLength(), 65535u);
}

TEST(CSessionInfoTlv, SetterChecks)
{
    long rc = -1;
    CSessionInfoTlv w(rc);
    ASSERT_EQ(rc, 0);
    // With a terminating NUL this makes 65536 bytes, one more than an attribute's 16-bit length
    // field can state.
    const std::string tooLong(65535, 'x');
    // The setters are wrapped in lambdas so that they run in the loop, under the trace with their
    // name. They all work on the same w, which is why one count of attributes afterwards covers
    // every case.
    const struct {
        const char* name;
        std::function<long()> set;
        long expected;
    } cases[] = {
        {"null C string", [&] { return w.setSGHostName(static_cast<const char*>(nullptr)); }, TLV_ERROR_BAD_PARAMETER},
        {"too long", [&] { return w.setClientIPv4Addr(tooLong); }, TLV_ERROR_MAX_VALUE_LEN_EXCEEDED},
        {"too long C string", [&] { return w.setProxyHostName(tooLong.c_str()); }, TLV_ERROR_MAX_VALUE_LEN_EXCEEDED},
        {"empty profile", [&] { return w.SetProfileName(""); }, TLV_ERROR_BAD_PARAMETER},
        {"empty GQF message", [&] { return w.SetGQFUserMessage(""); }, TLV_ERROR_BAD_PARAMETER},
        {"empty domain", [&] { return w.SetAdministrativeDomain(""); }, TLV_ERROR_BAD_PARAMETER},
        {"empty connect script", [&] { return w.SetOnConnectScriptName(""); }, TLV_ERROR_BAD_PARAMETER},
        {"empty disconnect script", [&] { return w.SetOnDisconnectScriptName(""); }, TLV_ERROR_BAD_PARAMETER},
        {"mode beyond 16 bits",
         [&] { return w.SetTunnelingMode(ADDR_FAMILY_IPV4, static_cast<TUNNELING_MODE>(0x10000)); },
         TLV_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set(), c.expected);
    }
    EXPECT_EQ(w.GetAttributeCount(), 0u);  // no refused setter added anything

    // An empty friendly name is a lone NUL.
    ASSERT_EQ(w.SetSGFriendlyHostName(""), 0);
    CIpcMessagePtr msg = serialise(w);
    // Id 36 (0x24) with length 1 and a single zero byte. Unlike the profile, domain and script
    // names above, this setter takes an empty string.
    EXPECT_EQ(toHex(msg->getPayload(), msg->getPayloadLength()), "00 24 00 01 00");
}

TEST(CSessionInfoTlv, AbsentAttributesAndTheGettersOutputs)
{
    // The body holds only attribute 1, so each getter below asks for something absent. They return
    // the same error but treat the output in two ways: the protocol and the port keep the caller's
    // value, while the scope, mode, always-on state, count and text are reset.
    auto r = readBody(hex("00 01 00 02 41 00"));
    ConnectProtocolType protocol = PROTOCOL_TYPE_SSL;
    EXPECT_EQ(r->GetVpnProtocol(protocol), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(protocol, PROTOCOL_TYPE_SSL);
    auto scope = CSessionInfoTlv::SESSION_INFO_SCOPE_TND;
    EXPECT_EQ(r->GetSessionInfoScope(scope), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(scope, CSessionInfoTlv::SESSION_INFO_SCOPE_FULL);
    TUNNELING_MODE mode = TUNNELING_MODE_DROP_ALL;
    EXPECT_EQ(r->GetTunnelingMode(ADDR_FAMILY_IPV6, mode), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(mode, TUNNELING_MODE_TUNNEL_ALL);
    ALWAYS_ON_VPN alwaysOn = ALWAYS_ON_VPN_ON;
    EXPECT_EQ(r->GetAlwaysOnVPN(alwaysOn), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(alwaysOn, ALWAYS_ON_VPN_OFF);
    unsigned short count = 7;
    EXPECT_EQ(r->GetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, count), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(count, 0);
    unsigned short port = 99;
    EXPECT_EQ(r->getProxyPort(port), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(port, 99);
    std::string text = "junk";
    EXPECT_EQ(r->GetProfileName(text), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(text, "");

    // The operating mode must be exactly four bytes; the output stays as it was.
    auto shortMode = readBody(hex("00 18 00 02 19 00"));
    unsigned int bits = 5;
    EXPECT_EQ(shortMode->GetClientOperatingMode(bits), TLV_ERROR_INVALID_BUFFER);
    EXPECT_EQ(bits, 5u);
}
