// Small stateless helpers of the API layer: printf-style formatting into a string, copies
// of string maps and lists that rebuild every string from its text, and the wiping of
// strings that may hold secrets. Any thread.
#pragma once

#include <list>
#include <map>
#include <string>

class ApiUtil
{
public:
    ApiUtil() = default;
    virtual ~ApiUtil() = default;

    static constexpr size_t FORMAT_BUFFER_SIZE = 128;

    // At most FORMAT_BUFFER_SIZE - 1 characters survive; the format is always our own.
    static std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Empties the target, then copies every pair; each string is cut at its first NUL.
    static void ApiStringMapCopy(const std::map<std::string, std::string>& source,
                                 std::map<std::string, std::string>& target);
    // Empties the target, then appends every string, each cut at its first NUL.
    static void ApiStringListCopy(const std::list<std::string>& source, std::list<std::string>& target);

    // Overwrites every byte of the string's buffer with zeros, then empties it. The wiped
    // buffer is reported to the secure-release observer (WipingAllocator.h).
    static void WipeString(std::string& text);

    static const std::string EmptyString;
};
