// Watches the heap for a secret that is freed without having been wiped: while armed, every
// block the program frees is searched for the marker text before the allocator takes it
// back. Needs AddressSanitizer's allocator hooks (the sanitizer builds, which CI runs);
// Available() is false elsewhere and the tests that use it skip. The hooks are installed
// once per process and stay; any thread's frees are searched while armed.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define SCEP_TEST_FREE_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCEP_TEST_FREE_HOOKS 1
#endif
#endif

#ifdef SCEP_TEST_FREE_HOOKS
// The sanitizer runtime's allocator interface (its header ships with clang only).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace freedwatch {

struct State
{
    std::atomic<bool> armed{false};
    char marker[128] = {};
    size_t markerLength = 0;
    std::atomic<int> hits{0};
};

inline State& Shared()
{
    static State state;
    return state;
}

#ifdef SCEP_TEST_FREE_HOOKS
inline void OnFree(const volatile void* block)
{
    State& state = Shared();
    if (block == nullptr || !state.armed.load()) return;
    const size_t size = __sanitizer_get_allocated_size(block);
    const char* bytes = const_cast<const char*>(static_cast<const volatile char*>(block));
    if (size >= state.markerLength && memmem(bytes, size, state.marker, state.markerLength) != nullptr) ++state.hits;
}

inline void OnMalloc(const volatile void*, size_t) {}

inline bool Install()
{
    // The runtime takes both hooks or none.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    return installed;
}
#endif

inline bool Available()
{
#ifdef SCEP_TEST_FREE_HOOKS
    return Install();
#else
    return false;
#endif
}

// Counts the freed blocks that hold marker while it lives.
class Scope
{
public:
    explicit Scope(const std::string& marker)
    {
        State& state = Shared();
        state.markerLength = std::min(marker.size(), sizeof state.marker);
        std::memcpy(state.marker, marker.data(), state.markerLength);
        state.hits = 0;
        state.armed = true;
    }
    ~Scope() { Shared().armed = false; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    int FreedUnwiped() const { return Shared().hits.load(); }
};

}  // namespace freedwatch
