// Helpers shared by the IPC wire-format tests: hex byte strings and message bytes.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/CIPCTLV.h"
#include "ipc/CIpcMessage.h"

#include <gtest/gtest.h>

namespace ipctest {

// "4F 4E 52 5A" -> bytes; spaces ignored.
inline std::vector<unsigned char> hex(const std::string& text)
{
    std::vector<unsigned char> out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const unsigned char* p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}
inline std::string toHex(const std::vector<unsigned char>& v) { return toHex(v.data(), v.size()); }

inline std::vector<unsigned char> bytesOf(const CIpcMessage& m)
{
    return std::vector<unsigned char>(m.getBytes(), m.getBytes() + m.getTotalLength());
}

// A message framed from raw bytes, or null with the status in rc.
// The message's wire form; a failure to build it fails the calling test.
template <class Message>
inline CIpcMessagePtr serialise(Message& m)
{
    CIpcMessage* raw = nullptr;
    EXPECT_EQ(m.getIpcMessage(raw), 0);
    return CIpcMessagePtr(raw);
}

// A message as the agent would send it: id, type byte (response flag in bit 7), routing,
// body. A failure to build it fails the calling test.
inline CIpcMessagePtr agentMessage(unsigned int id, unsigned char typeByte, const std::vector<unsigned char>& body,
                                   const CIpcResponseInfo& routing = CIpcResponseInfo())
{
    CIpcMessage* raw = nullptr;
    EXPECT_EQ(CIpcMessage::buildIpcMessage(raw, static_cast<unsigned int>(body.size()),
                                           static_cast<IPC_MESSAGE_ID>(id),
                                           static_cast<IPC_MESSAGE_TYPE>(typeByte & 0x1F), routing,
                                           (typeByte & 0x80) != 0),
              0);
    if (raw && !body.empty()) std::memcpy(raw->getPayload(), body.data(), body.size());
    return CIpcMessagePtr(raw);
}

inline CIpcMessagePtr frame(const std::vector<unsigned char>& bytes, long& rc)
{
    CIpcMessage* m = nullptr;
    unsigned int consumed = 0;
    rc = CIpcMessage::parseIpcMessage(m, bytes.data(), static_cast<unsigned int>(bytes.size()),
                                      consumed);
    return CIpcMessagePtr(rc == 0 ? m : nullptr);
}

// The attribute types of a serialised message, in order.
inline std::vector<unsigned short> attributeTypes(const CIpcMessage& message)
{
    long rc = 0;
    CIPCTLV plain(rc, message, nullptr);
    EXPECT_EQ(rc, 0);
    std::vector<unsigned short> types;
    for (unsigned int i = 0; i < plain.GetAttributeCount(); ++i) {
        unsigned short type = 0;
        plain.GetType(i, type);
        types.push_back(type);
    }
    return types;
}

}  // namespace ipctest
