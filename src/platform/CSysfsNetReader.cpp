// sysfs interface attributes; see CSysfsNetReader.h.
#include "platform/CSysfsNetReader.h"

#include "platform/CWholeFileReader.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <utility>

namespace {

// Answers questions about a network interface from its directory under a root path: the number in
// its "type" file, and whether "device" and "bridge" entries exist, with sysfsNameFits checked
// before a path is built so that a name with a slash, or "..", cannot lead elsewhere.
bool sysfsNameFits(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

CSysfsNetReader::CSysfsNetReader(std::string root) : m_root(std::move(root)) {}

int CSysfsNetReader::ReadLinkType(const std::string& name, unsigned int& type) const
{
    type = UNKNOWN_LINK_TYPE;
    if (!sysfsNameFits(name)) return EINVAL;
    CWholeFileReader::Options options;
    options.maxSize = 64;
    std::string content;
    const CWholeFileReader::Result result = CWholeFileReader::Read(m_root + "/" + name + "/type", options, content);
    if (!result.ok()) return result.error;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(content.c_str(), &end, 10);
    // A number must be present, fit 16 bits and end at a newline or the end of the text: "1\n"
    // gives 1, while "1x" and "65536" give EINVAL.
    if (end == content.c_str() || errno != 0 || value > 0xFFFFu || (*end != '\n' && *end != '\0')) {
        return EINVAL;
    }
    type = static_cast<unsigned int>(value);
    return 0;
}

bool CSysfsNetReader::HasDevice(const std::string& name) const
{
    return exists(name, "device");
}

bool CSysfsNetReader::IsBridge(const std::string& name) const
{
    return exists(name, "bridge");
}

bool CSysfsNetReader::exists(const std::string& name, const char* entry) const
{
    if (!sysfsNameFits(name)) return false;
    struct stat info {};
    // Any failure of stat, not just a missing entry, reads as false.
    return ::stat((m_root + "/" + name + "/" + entry).c_str(), &info) == 0;
}
