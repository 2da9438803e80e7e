// Readers of the small text files that come with the client package and the posture
// module: a version file ("update.txt", installed or offered by the gateway) and the
// gateway's posture paths file (lines "platform-key:download-location"). Both come from
// outside (the gateway, or a file anyone could have replaced): every text gives a result
// or a status, never more than the text holds. Static only; any thread.
#pragma once

#include <string>

class PackageFileReader
{
public:
    static constexpr size_t MAX_VERSION_FILE_SIZE = 4096;

    enum PathsResult {
        PATHS_FOUND = 0,
        PATHS_EMPTY,             // "Empty paths file"
        PATHS_NO_PLATFORM,       // "Unable to find platform in paths file"
        PATHS_INVALID_FORMAT,    // "Invalid format in paths file"
    };

    // The text without its trailing CR and LF characters.
    static std::string TrimLineEnds(const std::string& text);
    // The first line of a version text, without its line end.
    static std::string FirstLine(const std::string& text);
    // The first line of a version file; false (out empty) when it cannot be read.
    static bool ReadVersionFile(const std::string& path, std::string& version);

    // The download location of the platform: the text between the ":" that follows the
    // key at the start of a line and the next line feed.
    static PathsResult FindPlatformLocation(const std::string& paths, const std::string& platformKey,
                                            std::string& location);
    static const char* PathsResultText(PathsResult result);
};
