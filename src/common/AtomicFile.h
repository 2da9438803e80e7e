// Whole-file replacement that never leaves a half-written file: the new contents go to a
// temporary file in the same folder, are flushed to disk, and are renamed over the old
// file. Used by every helper that rewrites a file; any thread may call it.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Replaces the file at path with size bytes of data.
// - A symbolic link at path is refused (it is neither followed nor replaced).
// - An existing file keeps its permission bits, and its owner and group where the
//   process may set them; a new file gets newFileMode.
// - Every write, the flush and the close are checked; on any failure the temporary file
//   is removed and the old file is left as it was.
// Result: 0; GLOBAL_ERROR_BAD_PARAMETER for a null or empty path or null data with a size;
// GLOBAL_ERROR_BAD_HANDLE when the target is a symbolic link or not a regular file, or the
// temporary file cannot be created; GLOBAL_ERROR_UNEXPECTED when writing, flushing,
// closing or renaming fails. Failures are logged here.
long WriteFileAtomically(const char* path, const void* data, size_t size, mode_t newFileMode);
