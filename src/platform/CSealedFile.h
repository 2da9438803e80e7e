// A memory file (memfd) that holds a given run of bytes and is sealed against every change:
// no write, no growth, no shrinking, and no further change of the seals. The library runs
// and loads code it checked from such a file, so the bytes that run are the bytes that
// were checked, whatever happens to the file on disk afterwards.
//
// Answers errno values. Static only; any thread may call it. The descriptor is
// close-on-exec; a caller that hands it to a child clears that in the child.
#pragma once

#include "platform/CScopedFd.h"

#include <span>
#include <string>

class CSealedFile
{
public:
    // A new sealed memory file with exactly these bytes; name is shown in /proc only.
    static int Create(const char* name, std::span<const unsigned char> bytes, CScopedFd& out);
    // "/proc/self/fd/<fd>": a path through which the file can be opened or loaded.
    static std::string PathOf(int fd);
};
