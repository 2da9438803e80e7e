// Helpers shared by the XML tests: a handler that records the parse events, a temporary
// folder, and xmllint run through fork/exec.
#pragma once

#include "../common/StorageTestSupport.h"
#include "../common/TempDir.h"

#include "prefs/XmlMgr.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class RecordingXmlMgr : public XmlMgr
{
public:
    void addElement(const std::string& name) override { events.push_back("add " + name); }
    void endElement(const std::string& name) override { events.push_back("end " + name); }
    void setElementValue(const std::string& text) override
    {
        ++textPieces;
        // Consecutive pieces are joined: how libxml2 splits a run is not part of the contract.
        if (!events.empty() && events.back().rfind("text ", 0) == 0) {
            events.back().append(text);
        } else {
            events.push_back("text " + text);
        }
    }
    void addAttribute(const std::string& name, const std::string& value) override
    {
        events.push_back("attr " + name + "=" + value);
    }

    std::vector<std::string> events;
    int textPieces = 0;
};

inline void writeTextFile(const std::string& path, const std::string& contents)
{
    if (!storage_test::isAbsoluteTestPath(path)) {
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

inline std::string readTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Exit status of "xmllint --noout <path>" (stdout and stderr discarded); -1 when it could not run.
inline int runXmllint(const std::string& path)
{
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        const char* argv[] = {"xmllint", "--noout", "--nonet", path.c_str(), nullptr};
        execv("/usr/bin/xmllint", const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
