// resolv.conf reader: name servers in file order, the last of "domain" and "search"
// winning, comments, blanks and lines that are not keywords; a missing file.
#include "platform/CResolvConfReader.h"

#include "../common/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// One text with the result expected from it. The domain is expected to be empty when the text has
// neither a domain nor a search line.
struct ResolvCase
{
    const char* what;
    const char* text;
    std::vector<std::string> servers;
    std::vector<std::string> search;
    std::string domain;
};

// The values are kept as text, so a zone such as %eth0 stays on its address. In the garbage case a
// keyword without a value, the longer word "nameservers" and an indented keyword give nothing,
// while a tab as separator and a carriage return at the end of the line do no harm.
const ResolvCase kResolvCases[] = {
    {"servers in order, zone kept", "nameserver 10.0.0.53\nnameserver fe80::1%eth0\nnameserver 2001:db8::53\n",
     {"10.0.0.53", "fe80::1%eth0", "2001:db8::53"}, {}, ""},
    {"domain", "domain corp.example\nnameserver 10.0.0.53\n", {"10.0.0.53"}, {"corp.example"}, "corp.example"},
    {"search gives its first entry as domain", "search a.example b.example\tc.example\n", {},
     {"a.example", "b.example", "c.example"}, "a.example"},
    {"a later domain replaces a search list", "search a.example b.example\ndomain z.example\n", {}, {"z.example"},
     "z.example"},
    {"a later search replaces a domain", "domain z.example\nsearch a.example\n", {}, {"a.example"}, "a.example"},
    {"only the first value of a nameserver line", "nameserver 10.0.0.1 10.0.0.2\n", {"10.0.0.1"}, {}, ""},
    {"comments, blanks, options and garbage", "# nameserver 10.9.9.9\n; domain hidden.example\n\n   \n"
                                              "options ndots:2 timeout:1\nnameserver\nnameservers 10.8.8.8\n"
                                              "  nameserver 10.7.7.7\n\x01\xff garbage\nnameserver\t10.0.0.3\r\n",
     {"10.0.0.3"}, {}, ""},
    {"no final newline", "nameserver 10.0.0.4", {"10.0.0.4"}, {}, ""},
    {"empty", "", {}, {}, ""},
};

TEST(ResolvConfReaderTest, ParsesServersDomainAndSearchList)
{
    for (const ResolvCase& c : kResolvCases) {
        PlatformResolvConf conf;
        // Left over from an imagined earlier read: it must be gone after Parse, also where the
        // text has no servers at all.
        conf.servers = {"stale"};
        CResolvConfReader::Parse(c.text, std::strlen(c.text), conf);
        EXPECT_EQ(conf.servers, c.servers) << c.what;
        EXPECT_EQ(conf.search, c.search) << c.what;
        EXPECT_EQ(conf.domain, c.domain) << c.what;
    }
}

TEST(ResolvConfReaderTest, ReadsTheFileItIsGiven)
{
    TempDir dir;
    // Write makes the file in the temporary folder and gives its path to the reader.
    const CResolvConfReader reader(dir.Write("resolv.conf", "search corp.example\nnameserver 192.0.2.53\n"));
    PlatformResolvConf conf;
    ASSERT_EQ(reader.Read(conf), 0);
    EXPECT_EQ(conf.servers, std::vector<std::string>{"192.0.2.53"});
    EXPECT_EQ(conf.domain, "corp.example");

    const CResolvConfReader missing(dir.Path("absent.conf"));
    // A failed read must not leave the old servers standing: the error number is returned and the
    // list is emptied.
    conf.servers = {"stale"};
    EXPECT_EQ(missing.Read(conf), ENOENT);
    EXPECT_TRUE(conf.servers.empty());
}

}  // namespace
