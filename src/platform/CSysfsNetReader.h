// Linux stand-in for the interface-kind questions of the platform the library was designed
// for (its interface-type request and its list of configurable network interfaces): the
// attributes of an interface under /sys/class/net. An interface is backed by hardware when
// it has a "device" link, is a bridge when it has a "bridge" folder, and its link-layer
// type is the number in "type" (ARPHRD_*). Stateless; any thread may use it. The root is a
// constructor argument so tests can use a fixture tree; names that could leave the root
// ("", ".", "..", anything with '/') are refused.
#pragma once

#include <string>

class CSysfsNetReader
{
public:
    explicit CSysfsNetReader(std::string root = "/sys/class/net");

    // 0 with the ARPHRD_* number; an errno value (ENOENT: no such interface, EINVAL: a
    // name or content that does not fit).
    int ReadLinkType(const std::string& name, unsigned int& type) const;
    bool HasDevice(const std::string& name) const;
    bool IsBridge(const std::string& name) const;

    const std::string& Root() const { return m_root; }

    // Link-layer type of an interface whose type cannot be read.
    static constexpr unsigned int UNKNOWN_LINK_TYPE = 0xFFFFFFFFu;

private:
    bool exists(const std::string& name, const char* entry) const;

    std::string m_root;
};
