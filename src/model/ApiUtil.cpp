// Formatting, copying and wiping helpers of the API layer; see ApiUtil.h.
#include "model/ApiUtil.h"

#include "common/WipingAllocator.h"
#include "common/safe_string.h"

#include <cstdarg>
#include <cstring>

const std::string ApiUtil::EmptyString;

namespace {
std::string textOf(const std::string& s)
{
    return std::string(s.c_str());
}
}  // namespace

std::string ApiUtil::format(const char* format, ...)
{
    if (format == nullptr) {
        return EmptyString;
    }
    char buffer[FORMAT_BUFFER_SIZE];
    buffer[0] = '\0';
    va_list args;
    va_start(args, format);
    int n = safe_vsnprintfA(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n <= 0) {
        // Nothing formatted, or an encoding error: no partial text is handed out.
        return EmptyString;
    }
    buffer[sizeof(buffer) - 1] = '\0';
    return std::string(buffer);
}

void ApiUtil::ApiStringMapCopy(const std::map<std::string, std::string>& source,
                               std::map<std::string, std::string>& target)
{
    if (&source == &target) {
        return;
    }
    target.clear();
    for (const auto& [key, value] : source) {
        target[textOf(key)] = textOf(value);
    }
}

void ApiUtil::ApiStringListCopy(const std::list<std::string>& source, std::list<std::string>& target)
{
    if (&source == &target) {
        return;
    }
    target.clear();
    for (const auto& text : source) {
        target.push_back(textOf(text));
    }
}

void ApiUtil::WipeString(std::string& text)
{
    // Growing to the capacity never reallocates and makes the whole buffer writable.
    text.resize(text.capacity());
    wipeForRelease(text.data(), text.size());
    text.clear();
    text.shrink_to_fit();
}
