// Reads or writes one whole binary file within a size limit (signed files and their
// signature blocks). Static only; any thread may call it.
#pragma once

#include <cstdint>
#include <string>

class CBinaryFile
{
public:
    // Largest file Read accepts: 100 MiB.
    static constexpr uint64_t MAX_FILE_SIZE = 0x6400000;

    // Reads the whole file into a new array that the caller releases with delete[];
    // an empty file gives a zero-length array. Status 0; 0xFE000002 for an empty path;
    // 0xFE000003 when the file cannot be opened or read or is larger than MAX_FILE_SIZE.
    // On failure data is null and size 0.
    static long Read(std::string path, unsigned char*& data, unsigned int& size);

    // Replaces the file with size bytes of data, atomically (CAtomicFile); an existing
    // file keeps its permission bits, a new one gets 0644. Status 0; 0xFE000002 for an
    // empty path or missing data; 0xFE000003 when the file cannot be written.
    static long Write(std::string path, const unsigned char* data, unsigned int size);
};
