// Wiping of strings that held parts of XML documents (values, texts, whole documents):
// the characters are overwritten with zeros before the string is emptied, so a document's
// secrets do not linger in freed memory. Used by any thread that owns the string.
#pragma once

#include <string.h>

#include <string>

inline void wipeXmlString(std::string& text)
{
    if (!text.empty()) {
        explicit_bzero(text.data(), text.size());
    }
    text.clear();
}
