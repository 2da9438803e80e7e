// Linux stand-in for the platform serial number: an identifier derived from the machine
// id (/etc/machine-id). The raw machine id is never handed out; callers get a SHA-256 of
// it keyed to this application, so the value cannot be correlated with other programs'
// use of the machine id. Stateless; any thread may use it. The files are constructor
// arguments so tests can use fixtures.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CMachineIdReader
{
public:
    // Tried in order; the first file holding a valid machine id is used.
    explicit CMachineIdReader(std::vector<std::string> paths = {"/etc/machine-id",
                                                                "/var/lib/dbus/machine-id"});

    // True and the identifier (32 upper-case hexadecimal characters); false when no file
    // holds a valid machine id.
    bool Read(std::string& out) const;

    // 32 hexadecimal digits, optionally followed by one newline, and not all zeros.
    static bool ParseMachineId(const char* data, size_t size, unsigned char (&id)[16]);
    // The application-specific identifier of a machine id.
    static bool DeriveIdentifier(const unsigned char (&id)[16], std::string& out);

private:
    std::vector<std::string> m_paths;
};
