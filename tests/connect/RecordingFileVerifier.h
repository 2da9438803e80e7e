// The connection manager tests' file-signature verifier: accepts or refuses every file,
// recording which files it was asked about, what they held then, and the signers it was
// given. Used by one test thread at a time (the call count may be read from another).
#pragma once

#include "ScratchFolder.h"
#include "common/IVerifyFileSignature.h"

#include <atomic>
#include <string>
#include <vector>

namespace connect_test {

class RecordingFileVerifier : public IVerifyFileSignature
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
        lastSigners.clear();
        for (const char* s : signers) lastSigners.push_back(s != nullptr ? s : "");
        paths.push_back(path != nullptr ? path : "");
        contentsSeen.push_back(path != nullptr ? ScratchFolder::Read(path) : "");
        return accept ? 0 : 0xFE210017L;
    }
    long GetTimestamp(const char*, unsigned long long&) override { return 0xFE210017L; }

    bool accept = true;
    std::atomic<int> calls{0};
    std::vector<std::string> lastSigners;
    std::vector<std::string> paths;
    std::vector<std::string> contentsSeen;
};

}  // namespace connect_test
