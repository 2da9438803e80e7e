// Shared by the fuzz targets that hand the library the agent's protected messages: the process
// key that the key exchange would have set up (made once, kept for the process), and one
// attribute in plain form added to a message, which protects it under that key as the agent's
// writer does. A plain attribute is one input piece: its first byte the attribute type (with
// 0x80 set: an inline 16-bit value, the next two bytes in host order), the rest the value.
#pragma once

#include "crypt/CSingletonObfuscationMgr.h"
#include "ipc/CIPCTLV.h"

#include <algorithm>
#include <cstring>
#include <string_view>

inline bool fuzzProcessKeyReady()
{
    static const bool ready = [] {
        CSingletonObfuscationMgr* keys = nullptr;
        if (CSingletonObfuscationMgr::createSingletonInstance(keys, nullptr, 0, false) != 0) {
            return false;
        }
        unsigned int keyRef = 0;  // the reference is kept for the process
        return keys->GenerateSymmetricKey(keyRef) == 0;
    }();
    return ready;
}

// Pieces too large for one attribute and empty ones are skipped (0); otherwise the builder's status.
inline long fuzzAddPlainAttribute(CIPCTLV& builder, std::string_view piece)
{
    if (piece.empty() || piece.size() > 0x8000) {
        return 0;
    }
    const auto typeByte = static_cast<unsigned char>(piece[0]);
    const auto type = static_cast<unsigned short>(typeByte & 0x7F);
    if ((typeByte & 0x80) != 0) {
        unsigned short value = 0;
        std::memcpy(&value, piece.data() + 1, std::min<size_t>(piece.size() - 1, sizeof value));
        return builder.AddAttribute(type, value);
    }
    return builder.AddAttribute(type, static_cast<unsigned short>(piece.size() - 1),
                                reinterpret_cast<const unsigned char*>(piece.data() + 1), true);
}
