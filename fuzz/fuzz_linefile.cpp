// Fuzz target for the runtime's line-based text-file editors (read, search, insert before
// or after a matching line, remove matching lines, append, whitespace test), on a file in
// a private temporary folder: the input is the file's contents, the separator line, a line
// of text and the separator line, a line prefix to match. A line inserted is found
// afterwards, a line removed is not, and reading never fails on a file that exists.
#include "FuzzSplit.h"
#include "FuzzTempFolder.h"
#include "common/SysUtils.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A line the editors keep as it is: one line, no NUL, no trailing blank (read lines are
// trimmed at their end).
bool lineFileKeepsAsItIs(const std::string& line)
{
    return !line.empty() && line.find_first_of(std::string("\n\r\0", 3)) == std::string::npos &&
           line.find_last_not_of("\t\v\f ") == line.size() - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = fuzzMakeTempFolder("linefile");
    const std::string path = folder + "/text";
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 3);
    const std::string contents(parts[0]);
    const std::string line(parts.size() > 1 ? parts[1] : std::string_view());
    const std::string match(parts.size() > 2 ? parts[2] : std::string_view());

    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    std::vector<std::string> lines;
    if (!SysUtils::ReadTextFile(path, lines)) {
        __builtin_trap();
    }
    (void)SysUtils::FileHasOnlyWhiteSpace(path);
    (void)SysUtils::SeachFileForMatchingLine(path, match);
    // The contents are text up to a NUL: a rewrite keeps what comes before it.
    const bool textOnly = contents.find('\0') == std::string::npos;

    const bool inserted = SysUtils::InsertIntoFileBeforeMatchingLine(path, line, match);
    if (inserted && textOnly && lineFileKeepsAsItIs(line) && !SysUtils::SeachFileForMatchingLine(path, line)) {
        __builtin_trap();
    }
    (void)SysUtils::InsertIntoFileAfterMatchingLine(path, line, match);
    if (SysUtils::RemoveFromFileMatchingLine(path, line) && !line.empty() &&
        SysUtils::SeachFileForMatchingLine(path, line)) {
        __builtin_trap();
    }
    (void)SysUtils::AppendLineToFile(path, line);
    if (!SysUtils::ReadTextFile(path, lines)) {
        __builtin_trap();
    }
    (void)SysUtils::SetTextFileContents(path, contents);
    return 0;
}
