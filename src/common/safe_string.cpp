// Bounded C-string functions; see safe_string.h.
#include "common/safe_string.h"

#include <cstdio>
#include <cstring>

extern "C" {

// Measures, copies, appends, searches and formats C strings within a limit given by the caller.
// Copy and append measure with safe_strnlenA, which stops at the limit even without a terminator,
// and signal a cut text by a result of at least size.
size_t safe_strnlenA(const char* str, size_t maxLen)
{
    if (str == nullptr) {
        return 0;
    }
    size_t n = 0;
    while (n < maxLen && str[n] != '\0') {
        ++n;
    }
    return n;
}

// Copying "hello" with size 4 writes "hel" plus the terminator and returns 4. A null dst only
// measures; a null src leaves dst untouched.
size_t safe_strlcpyA(char* dst, const char* src, size_t size)
{
    if (src == nullptr || size == 0) {
        return 0;
    }
    size_t n = safe_strnlenA(src, size);
    if (dst != nullptr) {
        size_t copy = n < size - 1 ? n : size - 1;
        std::memmove(dst, src, copy);
        dst[copy] = '\0';
    }
    return n;  // == size when the source did not fit
}

size_t safe_strlcatA(char* dst, const char* src, size_t size)
{
    if (dst == nullptr) {
        return size;
    }
    if (size == 0) {
        return 0;
    }
    if (src == nullptr) {
        return size;
    }
    size_t d = safe_strnlenA(dst, size);
    size_t s = safe_strnlenA(src, size);
    if (d == size) {
        return size;  // no terminator inside the buffer: refuse to touch it
    }
    // d is below size here, so this cannot wrap. With size 8, d 5 and s 4, two characters fit and
    // the result is 9.
    size_t room = size - d - 1;
    size_t copy = s < room ? s : room;
    std::memmove(dst + d, src, copy);
    dst[d + copy] = '\0';
    return d + s;
}

const char* safe_strlcspnA(const char* str, const char* set, size_t maxLen)
{
    if (str == nullptr || set == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < maxLen && str[i] != '\0'; ++i) {
        if (std::strchr(set, str[i]) != nullptr) {
            return str + i;
        }
    }
    return nullptr;
}

int safe_vsnprintfA(char* buf, size_t size, const char* format, va_list args)
{
    if (buf == nullptr || size == 0 || format == nullptr) {
        return static_cast<int>(size);
    }
    // vsnprintf returns the length the whole text needs, so size or more means it was cut; a
    // formatting error is reported as size too.
    int n = std::vsnprintf(buf, size, format, args);
    buf[size - 1] = '\0';
    if (n < 0) {
        return static_cast<int>(size);
    }
    return n;
}

int safe_snprintfA(char* buf, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = safe_vsnprintfA(buf, size, format, args);
    va_end(args);
    return n;
}

}  // extern "C"
