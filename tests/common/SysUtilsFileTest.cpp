/*
 * Checks the SysUtils functions that search, read, append to and rewrite text files. The tests are
 * independent of each other: each makes its own TempDir, puts a file with known bytes in it, calls
 * the function and reads the bytes back, so line ends and a missing last newline are compared too.
 * Tables hold the cases that differ only in their data. Where a call must be refused, the file on
 * disk matters as much as the false it returns, as nothing may be changed or created. The last
 * test alters process-wide limits and has to put them back before it checks anything.
 */
#include "common/StatusCodes.h"
#include "common/SysUtils.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One row of the insertion table: a file's contents, one insertion and the exact bytes expected
// afterwards.
struct InsertCase
{
    const char* name;
    const char* before;
    const char* text;
    // Need not be the whole line: "b" selects the line "bc".
    const char* match;
    SysUtils::eFileInsertPos position;
    const char* after;
};

}  // namespace

TEST(SysUtilsTextFile, InsertPlacesTheLineByTheFirstMatchOrAtTheEnd)
{
    // An insertion elsewhere keeps a last line without its newline, but a line added at the end
    // gets one: "a\nc" is first closed with a newline and becomes "a\nc\nB\n". In a rewritten file
    // CR LF turns into LF on the other lines as well.
    const InsertCase cases[] = {
        {"before, last line without newline", "a\nbc\nd", "B", "b", SysUtils::BEFORE, "a\nB\nbc\nd"},
        {"after, last line without newline", "a\nbc\nd", "B", "b", SysUtils::AFTER, "a\nbc\nB\nd"},
        {"empty file", "", "B", "b", SysUtils::BEFORE, "B\n"},
        {"no match appends", "a\nc\n", "B", "b", SysUtils::AFTER, "a\nc\nB\n"},
        {"no match, last line without newline", "a\nc", "B", "b", SysUtils::BEFORE, "a\nc\nB\n"},
        {"only the first match", "b1\nb2\n", "X", "b", SysUtils::BEFORE, "X\nb1\nb2\n"},
        {"after the last line", "a\nb", "X", "b", SysUtils::AFTER, "a\nb\nX\n"},
        {"CR LF becomes LF", "a\r\nb\r\n", "X", "b", SysUtils::BEFORE, "a\nX\nb\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::string path = dir.Write("f", c.before);
        EXPECT_TRUE(SysUtils::insertIntoFilePrePostMatchingLine(path, c.text, c.match, c.position)) << c.name;
        EXPECT_EQ(TempDir::Read(path), c.after) << c.name;
    }
    // The two wrappers run in turn on one file, so the second works on the first one's result:
    // "a\nB\nbc\nd" after the first call, then C lands behind "bc".
    std::string path = dir.Write("g", "a\nbc\nd");
    EXPECT_TRUE(SysUtils::InsertIntoFileBeforeMatchingLine(path, "B", "b"));
    EXPECT_TRUE(SysUtils::InsertIntoFileAfterMatchingLine(path, "C", "bc"));
    EXPECT_EQ(TempDir::Read(path), "a\nB\nbc\nC\nd");
}

TEST(SysUtilsTextFile, InsertRefusesBadArgumentsAndUnreadableFiles)
{
    TempDir dir;
    std::string path = dir.Write("f", "a\n");
    EXPECT_FALSE(SysUtils::insertIntoFilePrePostMatchingLine("", "B", "a", SysUtils::AFTER));
    EXPECT_FALSE(SysUtils::insertIntoFilePrePostMatchingLine(path, "", "a", SysUtils::AFTER));
    EXPECT_FALSE(SysUtils::insertIntoFilePrePostMatchingLine(path, "B", "", SysUtils::AFTER));
    // One read after the three refusals shows that none of them touched the file.
    EXPECT_EQ(TempDir::Read(path), "a\n");
    // Missing: nothing is created.
    EXPECT_FALSE(SysUtils::InsertIntoFileAfterMatchingLine(dir.Path("missing"), "B", "a"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("missing")));
    // Opens but cannot be read through (a folder): left as it is.
    EXPECT_FALSE(SysUtils::InsertIntoFileAfterMatchingLine(dir.Root(), "B", "a"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Root()));
}

TEST(SysUtilsTextFile, RemoveDropsEveryEqualLine)
{
    // Unlike the match of an insertion, the whole line must be equal here, so "xx" stays when "x"
    // is removed. Line ends do not count: "x\r\n" equals "x". CR LF becomes LF only when something
    // is removed; without a match the bytes stay as they were.
    struct { const char* name; const char* before; const char* line; const char* after; } cases[] = {
        {"CR LF file, equal lines everywhere", "x\r\ny\r\nx", "x", "y\n"},
        {"last line kept without newline", "x\ny", "x", "y"},
        {"prefix is not equal", "xx\nx\n", "x", "xx\n"},
        {"no such line: untouched", "a\r\nb", "x", "a\r\nb"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::string path = dir.Write("f", c.before);
        EXPECT_TRUE(SysUtils::RemoveFromFileMatchingLine(path, c.line)) << c.name;
        EXPECT_EQ(TempDir::Read(path), c.after) << c.name;
    }
    // A missing file is a success for removal, since the line is already absent, whereas an
    // insertion into a missing file fails.
    EXPECT_TRUE(SysUtils::RemoveFromFileMatchingLine(dir.Path("missing"), "x"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("missing")));
    EXPECT_FALSE(SysUtils::RemoveFromFileMatchingLine("", "x"));
    EXPECT_FALSE(SysUtils::RemoveFromFileMatchingLine(dir.Path("f"), ""));
}

TEST(SysUtilsTextFile, SearchFindsOnlyWholeTrimmedLines)
{
    TempDir dir;
    std::string path = dir.Write("f", "alpha\r\nbeta\ngamma");
    EXPECT_TRUE(SysUtils::SeachFileForMatchingLine(path, "beta"));
    EXPECT_TRUE(SysUtils::SeachFileForMatchingLine(path, "alpha"));
    EXPECT_TRUE(SysUtils::SeachFileForMatchingLine(path, "gamma"));
    // Part of a line is not a match, though "bet" begins "beta".
    EXPECT_FALSE(SysUtils::SeachFileForMatchingLine(path, "bet"));
    EXPECT_FALSE(SysUtils::SeachFileForMatchingLine(dir.Path("missing"), "beta"));
    EXPECT_FALSE(SysUtils::SeachFileForMatchingLine(path, ""));
}

TEST(SysUtilsTextFile, AppendWritesNewlineThenText)
{
    TempDir dir;
    std::string path = dir.Write("f", "a\n");
    EXPECT_TRUE(SysUtils::AppendLineToFile(path, "z"));
    // The newline goes before the text and none follows it. A file that already ends in a newline
    // therefore gains an empty line, and a new file starts with one.
    EXPECT_EQ(TempDir::Read(path), "a\n\nz");
    EXPECT_TRUE(SysUtils::AppendLineToFile(dir.Path("new"), "z"));
    EXPECT_EQ(TempDir::Read(dir.Path("new")), "\nz");
    EXPECT_FALSE(SysUtils::AppendLineToFile(path, ""));
    EXPECT_FALSE(SysUtils::AppendLineToFile(dir.Path("no/such/folder"), "z"));
}

TEST(SysUtilsTextFile, AppendDoesNotFollowASymbolicLink)
{
    TempDir dir;
    std::string target = dir.Write("target", "secret\n");
    ASSERT_EQ(symlink(target.c_str(), dir.Path("link").c_str()), 0);
    EXPECT_FALSE(SysUtils::AppendLineToFile(dir.Path("link"), "z"));
    EXPECT_EQ(TempDir::Read(target), "secret\n");
}

TEST(SysUtilsTextFile, WhiteSpaceOnlyFiles)
{
    // An empty file counts as white space only, while a missing file or an empty path gives false,
    // so false does not prove that there is text.
    struct { const char* contents; bool expected; } cases[] = {
        {" \t\n\n", true},
        {"", true},
        {"\r\n\v\f\n", true},
        {"  \nx\n", false},
        {"\n\n  a", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::string path = dir.Write("f", c.contents);
        EXPECT_EQ(SysUtils::FileHasOnlyWhiteSpace(path), c.expected) << '"' << c.contents << '"';
    }
    EXPECT_FALSE(SysUtils::FileHasOnlyWhiteSpace(dir.Path("missing")));
    EXPECT_FALSE(SysUtils::FileHasOnlyWhiteSpace(""));
}

TEST(SysUtilsTextFile, ReadTextFileTrimsLineEnds)
{
    TempDir dir;
    std::string path = dir.Write("f", "a\r\nb\n\nc");
    // The old element shows that the vector is replaced, not added to.
    std::vector<std::string> lines{"stale"};
    ASSERT_TRUE(SysUtils::ReadTextFile(path, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_FALSE(SysUtils::ReadTextFile(dir.Path("missing"), lines));
    // A failed read clears the vector too, so lines of an earlier file cannot be mistaken for this
    // one's.
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(SysUtils::ReadTextFile(dir.Root(), lines));
    EXPECT_FALSE(SysUtils::ReadTextFile("", lines));
}

TEST(SysUtilsTextFile, SetContentsReplacesTheFileWhole)
{
    TempDir dir;
    std::string path = dir.Write("f", "old contents\n");
    // 0640 differs from the 0644 expected of a new file below, so a replacement that did not carry
    // the mode over would be noticed.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // The explicit length of 10 puts the zero byte and "hidden" into the string; the contents
    // written end at that zero byte.
    EXPECT_TRUE(SysUtils::SetTextFileContents(path, std::string("new\0hidden", 10)));
    EXPECT_EQ(TempDir::Read(path), "new");
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);  // an existing file keeps its permissions

    EXPECT_TRUE(SysUtils::SetTextFileContents(path, ""));
    EXPECT_EQ(TempDir::Read(path), "");
    EXPECT_EQ(dir.EntryCount(), 1u);  // no temporary file left behind

    EXPECT_TRUE(SysUtils::SetTextFileContents(dir.Path("created"), "x\n"));
    ASSERT_EQ(stat(dir.Path("created").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_FALSE(SysUtils::SetTextFileContents("", "x"));
    EXPECT_FALSE(SysUtils::SetTextFileContents(dir.Path("no/such/folder"), "x"));
}

TEST(SysUtilsTextFile, RewritesNeverGoThroughSymbolicLinks)
{
    TempDir dir;
    // The target holds both "keep" and "x", so an insertion or removal that followed the link
    // would visibly change it.
    std::string target = dir.Write("target", "keep\nx\n");
    std::string link = dir.Path("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(SysUtils::SetTextFileContents(link, "x"));
    EXPECT_FALSE(SysUtils::InsertIntoFileAfterMatchingLine(link, "B", "keep"));
    EXPECT_FALSE(SysUtils::RemoveFromFileMatchingLine(link, "x"));
    EXPECT_EQ(TempDir::Read(target), "keep\nx\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(SysUtils::SetTextFileContents(dir.Root(), "x"));
    // Only the target and the link are there: the refused calls left no temporary file.
    EXPECT_EQ(dir.EntryCount(), 2u);
}

TEST(SysUtilsTextFile, FailedRewriteLeavesTheOldFileAndNoTemporary)
{
    TempDir dir;
    std::string path = dir.Write("f", "old\nline\n");
    // A file-size limit makes the write of the new contents fail (EFBIG), even for root.
    struct rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    sighandler_fn previous = nullptr;
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write returns
    // an error that the functions can handle.
    ASSERT_TRUE(install_sighdlr(SIGXFSZ, SIG_IGN, &previous));
    struct rlimit tiny = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. Both rewrites
    // need more than 2 bytes.
    tiny.rlim_cur = 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The results are kept and checked later, because the limit holds for the whole process and
    // would also hit a report the test program writes to a file.
    bool setContents = SysUtils::SetTextFileContents(path, "new contents\n");
    bool inserted = SysUtils::InsertIntoFileAfterMatchingLine(path, "more", "old");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    install_sighdlr(SIGXFSZ, previous, nullptr);

    EXPECT_FALSE(setContents);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(TempDir::Read(path), "old\nline\n");
    EXPECT_EQ(dir.EntryCount(), 1u);
}
