// Records the buffers that the library wipes before releasing them (the secure-release
// observer of WipingAllocator.h), so tests can check that a secret's buffer was zeroed.
#pragma once

#include "common/WipingAllocator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <vector>

struct WipedBuffer {
    const void* p;
    size_t bytes;
    bool zeroed;
};

inline std::mutex g_wipedLock;
inline std::vector<WipedBuffer> g_wiped;

inline void recordWipe(const void* p, size_t bytes)
{
    const auto* b = static_cast<const unsigned char*>(p);
    bool zeroed = true;
    for (size_t i = 0; i < bytes; ++i) {
        zeroed = zeroed && b[i] == 0;
    }
    std::lock_guard<std::mutex> lock(g_wipedLock);
    g_wiped.push_back({p, bytes, zeroed});
}

class WipeObserverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_wipedLock);
            g_wiped.clear();
        }
        setSecureReleaseObserver(recordWipe);
    }
    void TearDown() override { setSecureReleaseObserver(nullptr); }

    // Whether the buffer that held `length` characters at `p` was zeroed in full.
    static bool wasWiped(const void* p, size_t length)
    {
        std::lock_guard<std::mutex> lock(g_wipedLock);
        for (const auto& w : g_wiped) {
            if (w.p == p && w.bytes >= length && w.zeroed) {
                return true;
            }
        }
        return false;
    }
};
