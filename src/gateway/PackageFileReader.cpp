// Version and paths files. See PackageFileReader.h.
#include "gateway/PackageFileReader.h"

#include "platform/CWholeFileReader.h"

// Works on text held in memory and reports bad input through a result value. ReadVersionFile
// clears its output, reads through CWholeFileReader and keeps what FirstLine leaves; FirstLine
// cuts at the first line feed and relies on TrimLineEnds to drop a carriage return before it.
// FindPlatformLocation searches the paths text separately, and PathsResultText turns its result
// into a message.
std::string PackageFileReader::TrimLineEnds(const std::string& text)
{
    const size_t end = text.find_last_not_of("\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string PackageFileReader::FirstLine(const std::string& text)
{
    // Without a line feed, find gives npos and substr takes the whole text. "1.2\r\nabc" is cut to
    // "1.2\r" and then trimmed to "1.2".
    return TrimLineEnds(text.substr(0, text.find('\n')));
}

bool PackageFileReader::ReadVersionFile(const std::string& path, std::string& version)
{
    version.clear();
    CWholeFileReader::Options options;
    options.maxSize = MAX_VERSION_FILE_SIZE;
    options.truncate = true;
    std::string text;
    if (!CWholeFileReader::Read(path, options, text).ok()) return false;
    version = FirstLine(text);
    return true;
}

PackageFileReader::PathsResult PackageFileReader::FindPlatformLocation(const std::string& paths,
                                                                       const std::string& platformKey,
                                                                       std::string& location)
{
    location.clear();
    if (paths.empty()) return PATHS_EMPTY;
    if (platformKey.empty()) return PATHS_NO_PLATFORM;
    size_t at = 0;
    for (;;) {
        at = paths.find(platformKey, at);
        if (at == std::string::npos) return PATHS_NO_PLATFORM;
        // For key "mac" in "x-mac:/a\nmac:/b\n", the hit at 2 follows "-" and is passed over; the
        // hit at 9 follows a line feed and gives "/b".
        if (at == 0 || paths[at - 1] == '\n') break;  // the key starts a line
        ++at;
    }
    const size_t colon = at + platformKey.size();
    if (colon >= paths.size() || paths[colon] != ':') return PATHS_INVALID_FORMAT;
    const size_t end = paths.find('\n', colon + 1);
    // A last line without its line feed counts as malformed, so a cut-off location is not
    // returned.
    if (end == std::string::npos) return PATHS_INVALID_FORMAT;
    location = paths.substr(colon + 1, end - colon - 1);
    return PATHS_FOUND;
}

const char* PackageFileReader::PathsResultText(PathsResult result)
{
    switch (result) {
    case PATHS_FOUND:
        return "";
    case PATHS_EMPTY:
        return "Empty paths file";
    case PATHS_NO_PLATFORM:
        return "Unable to find platform in paths file";
    case PATHS_INVALID_FORMAT:
        return "Invalid format in paths file";
    }
    return "Invalid format in paths file";
}
