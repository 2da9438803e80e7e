// Fixed commands without a shell: their output whole and as lines, and every way a command
// can fail reported as a failure rather than as empty output.
#include "common/CCommandShell.h"

#include "common/LogTestSupport.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <list>
#include <sstream>

namespace {

// Rows that expect a failure leave lines empty, so the same comparison also shows that a failed
// Execute adds nothing to the caller's list.
struct CommandCase {
    const char* name;
    const char* command;
    long status;
    std::list<std::string> lines;  // appended after the existing "before" on success
};

class CCommandShellLines : public ::testing::TestWithParam<CommandCase>
{
};

TEST_P(CCommandShellLines, OutputLinesOrFailure)
{
    std::list<std::string> lines{"before"};
    CCommandShell shell(GetParam().command);
    EXPECT_EQ(shell.Execute(lines), GetParam().status);
    std::list<std::string> expected{"before"};
    expected.insert(expected.end(), GetParam().lines.begin(), GetParam().lines.end());
    EXPECT_EQ(lines, expected);
}

// The doubled backslashes reach printf as \n and \r, and printf turns them into the control
// characters. Arguments split at runs of blanks, so echo gets two words and joins them with one
// space, while "echo;false" stays a single script argument. That script prints a newline and then
// fails, yet its row expects no line.
INSTANTIATE_TEST_SUITE_P(
    Commands, CCommandShellLines,
    ::testing::Values(
        CommandCase{"finalNewline", "/usr/bin/printf one\\ntwo\\n", 0, {"one", "two"}},
        CommandCase{"noFinalNewline", "/usr/bin/printf one\\ntwo", 0, {"one", "two"}},
        CommandCase{"carriageReturnsAndEmptyLine", "/usr/bin/printf a\\r\\nb\\n\\nc", 0, {"a", "b", "", "c"}},
        CommandCase{"argumentsSplitAtBlanks", "/bin/echo  hello   world", 0, {"hello world"}},
        CommandCase{"noOutput", "/bin/true", 0, {}},
        CommandCase{"missingProgram", "/nonexistent/ifconfig -a", GLOBAL_ERROR_UNEXPECTED, {}},
        CommandCase{"failingCommand", "/bin/false", GLOBAL_ERROR_UNEXPECTED, {}},
        CommandCase{"failingCommandWithOutput", "/bin/sh -c echo;false", GLOBAL_ERROR_UNEXPECTED, {}},
        CommandCase{"relativeProgram", "printf x", GLOBAL_ERROR_BAD_PARAMETER, {}},
        CommandCase{"blank", "   ", GLOBAL_ERROR_NOT_INITIALIZED, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CCommandShell, WholeOutputIsKeptEvenWhenTheCommandFails)
{
    std::string output = "untouched";
    CCommandShell empty;
    EXPECT_EQ(empty.Execute(output), GLOBAL_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(output, "untouched");

    CCommandShell failing("/bin/sh -c echo;false");
    EXPECT_EQ(failing.Execute(output), GLOBAL_ERROR_UNEXPECTED);
    // A run replaces the string rather than appending to it: "untouched" is gone although the
    // command failed.
    EXPECT_EQ(output, "\n");

    CCommandShell lsMissing("/bin/ls /nonexistent-directory");
    EXPECT_EQ(lsMissing.Execute(output), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(output, "");  // its complaint went to standard error, not here
}

TEST(CCommandShell, LargeOutputArrivesWhole)
{
    std::ostringstream out;
    // This is more than a default Linux pipe holds (65536 bytes), so the output must be read while
    // the command runs. Zero bytes also show that nothing treats it as a C string.
    EXPECT_EQ(CCommandShell::Execute("/usr/bin/head -c 100000 /dev/zero", out), 0);
    EXPECT_EQ(out.str(), std::string(100000, '\0'));
    std::list<std::string> lines;
    EXPECT_EQ(CCommandShell::Execute(nullptr, lines), GLOBAL_ERROR_BAD_PARAMETER);
}

TEST(CCommandShell, CommandThatOutlivesItsTimeoutIsKilled)
{
    CCommandShell shell("/bin/sleep 600");
    shell.SetTimeout(20);
    std::string output;
    EXPECT_EQ(shell.Execute(output), GLOBAL_ERROR_UNEXPECTED);
}

TEST(CCommandShell, CommandThatClosesItsOutputButRunsOnIsKilled)
{
    // The script closes its own standard output and then becomes the sleep, so end of output comes
    // long before the exit and the timeout has to cover both. ${IFS} stands in for blanks, at
    // which the command string would be split.
    CCommandShell shell("/bin/sh -c exec>&-;exec${IFS}/bin/sleep${IFS}600");
    shell.SetTimeout(20);
    std::string output;
    EXPECT_EQ(shell.Execute(output), GLOBAL_ERROR_UNEXPECTED);
}

TEST(CCommandShell, OutputIntoAFile)
{
    TempDir dir;
    std::string path = dir.Path("out.txt");
    {
        // The inner scope closes the file, which flushes its buffer before the file is read back.
        std::ofstream file(path);
        CCommandShell shell("/bin/echo into the file");
        EXPECT_EQ(shell.Execute(file), 0);
    }
    EXPECT_EQ(TempDir::Read(path), "into the file\n");
}

TEST(CCommandShell, ExtractLinesAppendsEveryLine)
{
    std::list<std::string> lines{"kept"};
    CCommandShell::ExtractLines("a\r\nb\n\nlast", lines);
    EXPECT_EQ(lines, (std::list<std::string>{"kept", "a", "b", "", "last"}));
    // Empty text adds no line, not one empty line: the size stays at "kept" plus four.
    CCommandShell::ExtractLines("", lines);
    EXPECT_EQ(lines.size(), 5u);
}

class CCommandShellLog : public CapturedLogTest
{
};

TEST_F(CCommandShellLog, ResultsGoToTheLog)
{
    startLog();
    CCommandShell shell("/bin/echo logged output");
    EXPECT_EQ(shell.ExecuteAndLogResults(), 0);
    // Only the text before the elapsed time is matched, because the time varies.
    EXPECT_TRUE(logged("Command '/bin/echo logged output' took "));
    EXPECT_TRUE(logged("Output: logged output\n"));
    CCommandShell failing("/bin/false");
    EXPECT_EQ(failing.ExecuteAndLogResults(), GLOBAL_ERROR_UNEXPECTED);
    // The log keeps the exit status, which the return value folds into a general error.
    EXPECT_TRUE(logged("exited with status 1"));
}

}  // namespace
