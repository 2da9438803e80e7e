// The general PEM reader's view of a text, for the tests and the fuzz target of the one-pass
// certificate block reader: the blocks PEM_read_bio reads, when they are all plain
// certificate blocks (no headers) and it reads them to the end of the text.
#pragma once

#include <cstring>
#include <span>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "platform/OpenSSLPtr.h"

namespace certtest {

// False when PEM_read_bio stops before the end or reads anything but a plain certificate block.
inline bool ReadPlainCertBlocksGenerally(std::span<const unsigned char> text, std::vector<std::vector<unsigned char>>& ders)
{
    ders.clear();
    if (text.empty()) return true;
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return false;
    for (;;) {
        char* rawName = nullptr;
        char* rawHeader = nullptr;
        unsigned char* rawData = nullptr;
        long length = 0;
        const int got = PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &length);
        OpenSSLTextPtr name(rawName);
        OpenSSLTextPtr header(rawHeader);
        OpenSSLMallocPtr<unsigned char> data(rawData);
        if (got != 1) {
            const bool atEnd = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
            ERR_clear_error();
            return atEnd;
        }
        if (std::strcmp(name.get(), PEM_STRING_X509) != 0 || header.get()[0] != '\0') return false;
        ders.emplace_back(data.get(), data.get() + length);
    }
}

}  // namespace certtest
