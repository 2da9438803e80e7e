// Wipes a plain string when the scope ends: for an answer or a secret that has to pass
// through a std::string on its way into a document or a message.
#pragma once

#include <string>

#include "common/SecureString.h"

class TextWiper
{
public:
    explicit TextWiper(std::string& text) : m_text(text) {}
    ~TextWiper() { SecureString<std::string>::Reset(m_text); }
    TextWiper(const TextWiper&) = delete;
    TextWiper& operator=(const TextWiper&) = delete;

private:
    std::string& m_text;
};
