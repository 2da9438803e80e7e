// A stand-in for the URL opener: a script that records its arguments (count first, then one
// per line) in a file of its own per run, which appears whole. Tests point the library's
// opener at path() and read what was opened.
#pragma once

#include "common/ProcessTestSupport.h"
#include "common/TempDir.h"

#include <filesystem>
#include <string>
#include <vector>

class RecordingBrowser
{
public:
    explicit RecordingBrowser(const TempDir& dir) : m_records(dir.Path("browser-records"))
    {
        std::filesystem::create_directories(m_records);
        m_path = proctest::WriteScript(dir, "recording-browser",
                                       "out='" + m_records +
                                           "'/$$\nprintf '%s\\n' \"$#\" \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" "
                                           "\"$out.rec\"\n");
    }
    const std::string& path() const { return m_path; }
    // What each run recorded ("1\nURL\n" for one URL), in no particular order.
    std::vector<std::string> opened() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(m_records)) {
            if (entry.path().extension() == ".rec") found.push_back(TempDir::Read(entry.path().string()));
        }
        return found;
    }

private:
    std::string m_records;
    std::string m_path;
};
