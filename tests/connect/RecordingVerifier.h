// The connection manager tests' file-signature verifier: accepts or refuses every file (or
// decides by its bytes),
// recording how often it was asked, the signers it was given, and every file it was asked
// about with what that file held then (the last one also as lastPath/lastBytes).
#pragma once

#include "ScratchFolder.h"
#include "common/IVerifyFileSignature.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace connect_test {

class RecordingVerifier : public IVerifyFileSignature
{
public:
    long IsValid(const char* path, const char* signer, unsigned long long killDate, const char* name,
                 const char* version) override
    {
        return IsValid(path, std::vector<const char*>{signer}, killDate, name, version);
    }
    long IsValid(const char* path, std::vector<const char*> signers, unsigned long long, const char*,
                 const char*) override
    {
        ++calls;
        std::lock_guard<std::mutex> guard(m_lock);
        lastSigners.clear();
        for (const char* s : signers) lastSigners.push_back(s != nullptr ? s : "");
        lastPath = path != nullptr ? path : "";
        lastBytes = path != nullptr ? ScratchFolder::Read(path) : "";
        paths.push_back(lastPath);
        contentsSeen.push_back(lastBytes);
        if (afterCheck) afterCheck();
        const bool accepted = acceptBytes ? acceptBytes(lastBytes) : accept;
        return accepted ? 0 : 0xFE210017L;
    }
    long GetTimestamp(const char*, unsigned long long&) override { return 0xFE210017L; }

    bool accept = true;
    // Set: decides by the bytes checked instead of accept (a damaged copy refused).
    std::function<bool(const std::string& bytes)> acceptBytes;
    // Runs right after each check (a writer who changes files on disk then).
    std::function<void()> afterCheck;
    std::atomic<int> calls{0};
    std::vector<std::string> lastSigners;
    std::string lastPath;
    std::string lastBytes;
    std::vector<std::string> paths;
    std::vector<std::string> contentsSeen;

private:
    std::mutex m_lock;
};

}  // namespace connect_test
