// A memory file (memfd) that holds a given run of bytes and is sealed against every change:
// no write, no growth, no shrinking, and no further change of the seals. The library runs
// and loads code it checked from such a file, so the bytes that run are the bytes that
// were checked, whatever happens to the file on disk afterwards.
//
// A file of code is asked for as executable (MFD_EXEC where the kernel knows it), so a
// program can run from it whatever the kernel's vm.memfd_noexec default; where that setting
// (2) forbids executable memory files, Create fails with EACCES. A file of data is sealed
// non-executable (MFD_NOEXEC_SEAL), which every setting allows.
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
    // What the file holds: code to run or load (an executable file), or data only.
    enum class Contents { CODE, DATA };

    // A new sealed memory file with exactly these bytes; name is shown in /proc only.
    static int Create(const char* name, std::span<const unsigned char> bytes, CScopedFd& out, Contents contents);
    // "/proc/self/fd/<fd>": a path through which the file can be opened or loaded.
    static std::string PathOf(int fd);
    // A sentence for an error of Create that has a cause worth naming (the kernel's
    // vm.memfd_noexec setting refusing executable memory files), else null.
    static const char* DescribeError(int error);
};
