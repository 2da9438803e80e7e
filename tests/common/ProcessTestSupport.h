// Helpers of the process tests: scripts written into a temporary folder, and a condition
// polled until a deadline (for what a child does on its own time).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "common/TempDir.h"

namespace proctest {

// Polls until predicate holds or the limit (30 s unless given) has passed; the result of the
// last poll.
inline bool Eventually(const std::function<bool()>& predicate,
                       std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A shell script in dir, mode 0755.
inline std::string WriteScript(const TempDir& dir, const std::string& name, const std::string& body)
{
    std::string path = dir.Write(name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// A file that appears whole: written beside its final name and renamed there by the child.
inline std::string ReadyFileCommand(const std::string& path)
{
    return ": > '" + path + ".tmp' && mv '" + path + ".tmp' '" + path + "'";
}

inline bool Exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace proctest
