// Holder of one CoreFoundation-style reference: releases it when destroyed or replaced.
// It only ever takes references the holder is to own (results of Create/Copy functions),
// never ones obtained under the get rule. One thread at a time.
#pragma once

#include <utility>

#include "platform/CFBase.h"

template <typename T>
class auto_cfref
{
public:
    auto_cfref() = default;
    explicit auto_cfref(T ref) : m_ref(ref) {}
    ~auto_cfref() { reset(); }

    auto_cfref(const auto_cfref&) = delete;
    auto_cfref& operator=(const auto_cfref&) = delete;
    auto_cfref(auto_cfref&& other) noexcept : m_ref(other.detach()) {}
    auto_cfref& operator=(auto_cfref&& other) noexcept
    {
        if (this != &other) reset(other.detach());
        return *this;
    }

    // Releases what is held, then owns `ref`.
    void reset(T ref = nullptr)
    {
        T old = m_ref;
        m_ref = ref;
        if (old != nullptr) CFRelease(old);
    }
    // Gives up ownership without releasing.
    T detach()
    {
        T ref = m_ref;
        m_ref = nullptr;
        return ref;
    }
    T get() const { return m_ref; }
    operator T() const { return m_ref; }
    explicit operator bool() const { return m_ref != nullptr; }

private:
    T m_ref = nullptr;
};
