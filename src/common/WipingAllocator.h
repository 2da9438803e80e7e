// Allocator for buffers that hold secrets: every buffer is overwritten with zeros
// before it goes back to the heap, so a string that grows, shrinks or dies never
// leaves its old characters in freed memory. Stateless; any thread.
#pragma once

#include <cstddef>
#include <memory>

// Zeroes bytes in a way the optimiser may not drop.
void secureWipe(void* p, size_t bytes) noexcept;

// Called with each buffer after it was wiped and before it is freed. For tests that
// check what is left in released memory; null (the default) turns it off.
using SecureReleaseObserver = void (*)(const void* p, size_t bytes);
void setSecureReleaseObserver(SecureReleaseObserver observer) noexcept;
void wipeForRelease(void* p, size_t bytes) noexcept;

template <typename T>
class WipingAllocator
{
public:
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }

    void deallocate(T* p, size_t n) noexcept
    {
        if (p != nullptr) {
            wipeForRelease(p, n * sizeof(T));
        }
        std::allocator<T>().deallocate(p, n);
    }

    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept
    {
        return true;
    }
};
