// File helpers of the runtime: creating a directory chain, copying and installing files,
// and building a path from a name so that it stays inside its folder. They keep no state
// and may run on any thread; two of them working on the same files are not coordinated.
// Failures are logged where they are detected.
#pragma once

#include <string>
#include <sys/types.h>

// Modes of the directories the library creates.
constexpr mode_t DIRECTORY_MODE_MACHINE_WIDE = 0755;
constexpr mode_t DIRECTORY_MODE_PER_USER = 0700;

// Creates every missing component of an absolute directory path with the given mode
// (the process's file-creation mask still applies). True when the whole chain exists
// as directories afterwards; false for a null, empty or relative path, when a component
// exists but is not a directory, or cannot be created. Components created before a
// failure stay.
bool MakeSureDirectoryPathExists(const char* path, mode_t mode);

// The same with the mode chosen by who runs: a privileged process creates machine-wide
// folders (0755), any other process its user's own (0700).
bool MakeSureDirectoryPathExists(const char* path);

// Copies source to destination in 4096-byte blocks. The destination is replaced
// atomically (CAtomicFile): a failed copy leaves it as it was. With failIfExists an
// existing destination is kept and the call fails. A replaced destination keeps its
// permission bits; a new one gets the source's, limited to 0644. A symbolic link in
// place of the destination is refused.
bool FileCopy(const std::string& source, const std::string& destination, bool failIfExists);

// FileCopy of a file taken over from a folder that another user controls: the source is
// opened without following a link and must be a regular file of owner (checked on the
// opened file, so nothing put in its place meanwhile is read), and the new file gets mode
// before it appears under its name. False, with nothing copied, otherwise.
bool FileCopyOwnedBy(const std::string& source, const std::string& destination, uid_t owner,
                     mode_t mode, bool failIfExists);

// Installs source at destination: makes sure the destination's folder exists, copies
// atomically with the given permission bits (mode -1 keeps an existing destination's
// bits; a new one then gets what FileCopy gives it), gives the file to root when the
// process runs as root, and removes the source when asked. Mode and owner are applied
// before the file appears under its name. False on any failure; the source is kept.
bool FileMove(const std::string& source, const std::string& destination, int mode,
              bool removeSource);

// True for a name that can stand as one path component: not empty, not "." or "..",
// without '/' or NUL.
bool IsPlainFileName(const std::string& name);

// folder + name (with one '/' between them) when name is a plain file name, so that the
// result never leaves folder. False (out emptied) otherwise or for an empty folder.
bool BuildPathInFolder(const std::string& folder, const std::string& name, std::string& out);
