// The DNS table over small resolv.conf files: servers of both families and the family
// filters, domain against search list, a link-local server's zone dropped, texts that are
// not addresses logged and skipped without ending the look-up, the limit of ten servers, an
// empty or missing file.
#include "net/CDnsConfiguration.h"
#include "net/NetInterfaceStatusCodes.h"

#include "NetTestSupport.h"
#include "common/LogTestSupport.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

using nettest::parse;

namespace {

// One row: a resolv.conf text and family filter going in, the domain and servers that must come
// out. Servers are compared in order, while the logged texts only have to be present, so an empty
// logged list does not demand a silent log.
struct DnsCase
{
    const char* what;
    const char* file;  // null: no file
    ADDR_FAMILY family;
    const char* domain;
    std::vector<const char*> servers;
    std::vector<const char*> logged;  // texts the log must hold
};

// The over-long server text is 13 groups of 4 digits with 12 colons, 52 + 12 = 64 bytes, the
// number its log text names. Change that address and the expected message changes too. The limit
// row lists twelve servers and expects the first ten, so the later ones are dropped and the
// earlier ones stay.
const DnsCase kDnsCases[] = {
    {"both families in file order", "nameserver 10.0.0.53\nnameserver 2001:db8::53\nnameserver 10.0.0.54\n",
     ADDR_FAMILY_ANY, "", {"10.0.0.53", "2001:db8::53", "10.0.0.54"}, {}},
    {"IPv4 only", "nameserver 10.0.0.53\nnameserver 2001:db8::53\n", ADDR_FAMILY_IPV4, "", {"10.0.0.53"}, {}},
    {"IPv6 only", "nameserver 10.0.0.53\nnameserver 2001:db8::53\n", ADDR_FAMILY_IPV6, "", {"2001:db8::53"}, {}},
    {"no family", "nameserver 10.0.0.53\n", ADDR_FAMILY_NONE, "", {}, {}},
    {"domain", "domain corp.example\nnameserver 10.0.0.53\n", ADDR_FAMILY_ANY, "corp.example", {"10.0.0.53"}, {}},
    {"search list: its first entry", "search lab.example corp.example\n", ADDR_FAMILY_ANY, "lab.example", {}, {}},
    {"the later of domain and search", "domain corp.example\nsearch lab.example\n", ADDR_FAMILY_ANY, "lab.example",
     {}, {}},
    {"zone suffix dropped", "nameserver fe80::1%eth0\nnameserver fe80::2%2\n", ADDR_FAMILY_ANY, "",
     {"fe80::1", "fe80::2"}, {}},
    {"garbage skipped, the rest read",
     "nameserver 10.0.0.53\nnameserver dns.example\nnameserver 300.1.1.1\nnameserver %eth0\n"
     "garbage line\nnameserver 10.0.0.54\n",
     ADDR_FAMILY_ANY, "", {"10.0.0.53", "10.0.0.54"},
     {"Invalid DNS Server: dns.example", "Invalid DNS Server: 300.1.1.1", "Invalid DNS Server: %eth0"}},
    {"a server text too long to be an address",
     "nameserver 1111:2222:3333:4444:5555:6666:7777:8888:9999:aaaa:bbbb:cccc:dddd\nnameserver 10.0.0.53\n",
     ADDR_FAMILY_ANY, "", {"10.0.0.53"}, {"DNS server text of 64 bytes skipped"}},
    {"ten servers at most",
     "nameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\nnameserver 10.0.0.4\nnameserver 10.0.0.5\n"
     "nameserver 10.0.0.6\nnameserver 10.0.0.7\nnameserver 10.0.0.8\nnameserver 10.0.0.9\nnameserver 10.0.0.10\n"
     "nameserver 10.0.0.11\nnameserver 10.0.0.12\n",
     ADDR_FAMILY_ANY, "",
     {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8", "10.0.0.9",
      "10.0.0.10"},
     {"Maximum number of DNS servers exceeded"}},
    {"no servers", "options ndots:1\n", ADDR_FAMILY_ANY, "", {}, {}},
    {"empty file", "", ADDR_FAMILY_ANY, "", {}, {}},
    {"no file", nullptr, ADDR_FAMILY_ANY, "", {}, {}},
};

// The temporary folder is a member, so each test gets its own and the files outlive the
// CDnsConfiguration objects that read them.
class DnsConfigurationTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
    TempDir m_files;
};

// Runs the whole table in one test; the row's description is added to each failure, since the line
// number alone would not tell which row broke.
TEST_F(DnsConfigurationTest, ResolvConfAsDomainAndServers)
{
    int n = 0;
    for (const DnsCase& c : kDnsCases) {
        // Without this, a message left by an earlier row could satisfy the log check of a later
        // one.
        m_store->Clear();
        // The running number gives each row its own name. The last row, index 13, therefore points
        // at resolv13.conf, which nothing has written, and so gets a path that is really missing.
        const std::string name = "resolv" + std::to_string(n++) + ".conf";
        const std::string path = c.file != nullptr ? m_files.Write(name, c.file) : m_files.Path(name);
        const CDnsConfiguration dns(path);
        // Both outputs start with wrong contents. Rows that expect an empty domain or no servers
        // pass only if Read replaces what the caller handed in.
        std::string domain = "stale";
        std::vector<CIPAddr> servers{parse("192.0.2.1")};
        // Zero is expected even for the missing file and the rows with bad server texts: neither
        // counts as a failure of the read.
        EXPECT_EQ(dns.Read(c.family, domain, servers), 0) << c.what;
        EXPECT_EQ(domain, c.domain) << c.what;
        std::vector<CIPAddr> expected;
        for (const char* text : c.servers) expected.push_back(parse(text));
        EXPECT_EQ(servers, expected) << c.what;
        for (const char* text : c.logged) EXPECT_TRUE(logged(text)) << c.what << ": " << text;
    }
}

TEST_F(DnsConfigurationTest, AFileThatCannotBeReadIsAnError)
{
    // A folder exists but cannot be read as a file, which separates this case from the missing
    // file that Read accepts with 0.
    const CDnsConfiguration dns(m_files.Root());  // a folder
    std::string domain;
    std::vector<CIPAddr> servers;
    EXPECT_EQ(dns.Read(ADDR_FAMILY_ANY, domain, servers), NETINTERFACE_ERROR_UNEXPECTED);
    EXPECT_TRUE(logged("CResolvConfReader::Read"));
}

}  // namespace
