// See SecretString.h.
#include "SecretString.h"

#include <cstring>
#include <string.h>  // explicit_bzero

SecretString::~SecretString()
{
    clear();
}

void SecretString::clear()
{
    if (!m_bytes.empty()) {
        ::explicit_bzero(m_bytes.data(), m_bytes.size());
    }
    m_bytes.clear();
}

void SecretString::takeFrom(char* source)
{
    // The old bytes are wiped first because the assign below may move to a larger buffer and free
    // the old one unwiped.
    clear();
    if (source == nullptr) {
        return;
    }
    // The NUL is not counted: "abc" stores three bytes, unterminated.
    const size_t length = std::strlen(source);
    m_bytes.assign(source, source + length);
    ::explicit_bzero(source, length);
}

void SecretString::assign(const std::string& text)
{
    clear();
    m_bytes.assign(text.begin(), text.end());
}

std::string SecretString::copy() const
{
    return std::string(m_bytes.begin(), m_bytes.end());
}

void SecretString::wipe(std::string& text)
{
    if (!text.empty()) {
        ::explicit_bzero(text.data(), text.size());
    }
    // Emptied only after the overwrite, which takes its length from size().
    text.clear();
}
