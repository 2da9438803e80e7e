/*
 * Checks how process records are read from a tree laid out like /proc, and how os-release text and
 * version strings are taken apart. The parsers are first given text directly, with well-formed and
 * broken input in tables. A small tree in a temporary folder then takes the same kinds of text
 * through the directory listing and the lookup of one process. That part also shows how the two
 * differ: the listing leaves out entries it cannot use, while the lookup returns an error number
 * for them.
 */
#include "platform/COsReleaseReader.h"
#include "platform/CProcessTable.h"

#include "../common/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

std::string statLine(const std::string& pidAndName, const std::string& rest)
{
    return pidAndName + " " + rest;
}

}  // namespace

TEST(CProcessTable, StatNamesMayHoldBlanksAndParentheses)
{
    // The name reaches to the last closing parenthesis, so "9 (x) y) Z 2 0" gives "x) y". It is
    // cut to 16 characters, and an unknown state letter gives 0 instead of a failure. A missing
    // pid, parenthesis or parent makes the line fail, as does 99999999999, which does not fit a
    // pid_t.
    struct { const char* line; bool ok; pid_t pid; const char* comm; int state; pid_t ppid; } cases[] = {
        {"42 (bash) S 1 42 42 0", true, 42, "bash", SSLEEP, 1},
        {"7 (a (b) c) R 3 7", true, 7, "a (b) c", SRUN, 3},
        {"9 (x) y) Z 2 0", true, 9, "x) y", SZOMB, 2},
        {"5 (averyveryverylongname) T 1", true, 5, "averyveryverylon", SSTOP, 1},
        {"11 () I 2", true, 11, "", SSLEEP, 2},
        {"12 (q) ? 2", true, 12, "q", 0, 2},
        {"(bash) S 1", false, 0, "", 0, 0},
        {"42 bash S 1", false, 0, "", 0, 0},
        {"42 (bash S 1", false, 0, "", 0, 0},
        {"42 (bash) S", false, 0, "", 0, 0},
        {"99999999999 (x) S 1", false, 0, "", 0, 0},
        {"", false, 0, "", 0, 0},
    };
    for (const auto& c : cases) {
        kinfo_proc record{};
        std::string line = c.line;
        ASSERT_EQ(CProcessTable::ParseStat(line.data(), line.size(), record), c.ok) << c.line;
        // After a refused line the record's content is not looked at.
        if (!c.ok) continue;
        EXPECT_EQ(record.p_pid, c.pid) << c.line;
        EXPECT_STREQ(record.p_comm, c.comm) << c.line;
        EXPECT_EQ(record.p_stat, c.state) << c.line;
        EXPECT_EQ(record.p_ppid, c.ppid) << c.line;
    }
}

TEST(CProcessTable, StatusGivesRealAndEffectiveUser)
{
    // The Uid line lists the real user first and the effective one second: 1000 must reach p_ruid
    // and 0 p_uid.
    std::string status = "Name:\tx\nUmask:\t0022\nUid:\t1000\t0\t0\t0\nGid:\t1\t1\t1\t1\n";
    kinfo_proc record{};
    ASSERT_TRUE(CProcessTable::ParseStatusUids(status.data(), status.size(), record));
    EXPECT_EQ(record.p_ruid, 1000u);
    EXPECT_EQ(record.p_uid, 0u);
    std::string noUid = "Name:\tx\nGid:\t1\t1\n";
    EXPECT_FALSE(CProcessTable::ParseStatusUids(noUid.data(), noUid.size(), record));
    std::string badUid = "Uid:\tabc\n";
    EXPECT_FALSE(CProcessTable::ParseStatusUids(badUid.data(), badUid.size(), record));
}

TEST(CProcessTable, ReadsAFixtureTreeAndSkipsVanishedOrBrokenEntries)
{
    TempDir dir;
    namespace fs = std::filesystem;
    // An empty text leaves that file out altogether, so process 301 is a folder without stat or
    // status.
    auto addProcess = [&](const std::string& pid, const std::string& stat, const std::string& status) {
        fs::create_directories(dir.Path(pid));
        if (!stat.empty()) dir.Write(pid + "/stat", stat);
        if (!status.empty()) dir.Write(pid + "/status", status);
    };
    addProcess("1", statLine("1 (init)", "S 0 1"), "Uid:\t0\t0\t0\t0\n");
    addProcess("300", statLine("300 (vpn agent)", "R 1 300"), "Uid:\t501\t501\t501\t501\n");
    addProcess("301", "", "");  // ended while listed
    addProcess("302", statLine("999 (liar)", "S 1"), "Uid:\t0\t0\t0\t0\n");  // pid mismatch
    // Neither folder name is a plain process number, one being a word and the other having leading
    // zeros; neither may add a record.
    fs::create_directories(dir.Path("self"));
    fs::create_directories(dir.Path("0042"));

    CProcessTable table(dir.Root());
    std::vector<kinfo_proc> all;
    ASSERT_EQ(table.ReadAll(all), 0);
    ASSERT_EQ(all.size(), 2u);
    // Directory order is not fixed, so the records are sorted by pid before they are checked by
    // index.
    std::sort(all.begin(), all.end(), [](const kinfo_proc& a, const kinfo_proc& b) { return a.p_pid < b.p_pid; });
    EXPECT_STREQ(all[0].p_comm, "init");
    EXPECT_STREQ(all[1].p_comm, "vpn agent");
    EXPECT_EQ(all[1].p_ruid, 501u);
    EXPECT_EQ(all[1].p_stat, SRUN);

    kinfo_proc one{};
    EXPECT_EQ(table.ReadOne(300, one), 0);
    EXPECT_EQ(one.p_pid, 300);
    // A process without files, one without a folder and pid 0 all count as not existing. For 302
    // the folder is there but its stat line names pid 999, which is reported as EIO.
    EXPECT_EQ(table.ReadOne(301, one), ESRCH);
    EXPECT_EQ(table.ReadOne(12345, one), ESRCH);
    EXPECT_EQ(table.ReadOne(0, one), ESRCH);
    EXPECT_EQ(table.ReadOne(302, one), EIO);

    std::vector<kinfo_proc> none;
    EXPECT_EQ(CProcessTable(dir.Path("missing")).ReadAll(none), ENOENT);
}

TEST(COsReleaseReader, ParsesQuotingCommentsAndVersionNumbers)
{
    std::string text =
        "# comment NAME=wrong\n"
        "  NAME=\"Quoted \\\"Name\\\" \\\\ here\"\n"
        "VERSION_ID='22.04'\n"
        "GARBAGE\n"
        "ID=x\n";
    std::string name, versionId;
    ASSERT_TRUE(COsReleaseReader::ParseOsRelease(text.data(), text.size(), name, versionId));
    EXPECT_EQ(name, "Quoted \"Name\" \\ here");
    EXPECT_EQ(versionId, "22.04");

    // Parts that are absent count as 0 and a fourth part is ignored. Reading stops at the first
    // character that does not fit, so "6.1.0-18-amd64" gives 6, 1, 0. A number too large for 32
    // bits becomes 0xFFFFFFFF.
    struct { const char* text; bool ok; uint32_t major, minor, patch; } versions[] = {
        {"12", true, 12, 0, 0},
        {"22.04", true, 22, 4, 0},
        {"6.1.0-18-amd64", true, 6, 1, 0},
        {"3.19.1.7", true, 3, 19, 1},
        {"99999999999.1", true, 0xFFFFFFFF, 1, 0},
        {"1.", true, 1, 0, 0},
        {"rolling", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const auto& v : versions) {
        // Starting from 7 shows that all three numbers are written, also on failure, where they
        // must come back as 0.
        uint32_t major = 7, minor = 7, patch = 7;
        EXPECT_EQ(COsReleaseReader::ParseVersionNumbers(v.text, major, minor, patch), v.ok) << v.text;
        EXPECT_EQ(major, v.major) << v.text;
        EXPECT_EQ(minor, v.minor) << v.text;
        EXPECT_EQ(patch, v.patch) << v.text;
    }
}
