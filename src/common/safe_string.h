// Bounded C-string functions through which every fixed-size character buffer is filled.
// They never write past the given size and always terminate what they write.
#pragma once

#include <cstdarg>
#include <cstddef>

extern "C" {
size_t safe_strnlenA(const char* str, size_t maxLen);
size_t safe_strlcpyA(char* dst, const char* src, size_t size);
size_t safe_strlcatA(char* dst, const char* src, size_t size);
const char* safe_strlcspnA(const char* str, const char* set, size_t maxLen);
int safe_vsnprintfA(char* buf, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int safe_snprintfA(char* buf, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
}
