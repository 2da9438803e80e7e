// A secret held by the command-line program (the password given on the command line):
// its bytes are wiped when the value is replaced or destroyed. Copies are refused so the
// secret exists in one place only; a caller that needs a std::string wipes that copy itself.
// Used on the program's one thread.
#pragma once

#include <string>
#include <vector>

class SecretString
{
public:
    SecretString() = default;
    ~SecretString();
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;

    // Copies the NUL-terminated text, then overwrites the source's bytes with zeros, so the
    // text no longer shows in the process's argument vector. A null source gives empty.
    void takeFrom(char* source);
    void assign(const std::string& text);
    // A plain copy for an API that takes std::string; the caller wipes it (wipe below).
    std::string copy() const;
    bool empty() const { return m_bytes.empty(); }

    static void wipe(std::string& text);

private:
    void clear();

    std::vector<char> m_bytes;
};
