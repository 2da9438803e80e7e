// Holder of one acquisition of a reference-counted process-wide service (a singleton such
// as CStoragePath or PreferenceMgr, or one member of a multiton such as CExecutionContext).
// Construction acquires, destruction gives the acquisition back with releaseInstance().
// The holder is owned by one thread at a time; the service's own lock makes the count safe.
//
// Users must test the held pointer (get() or operator bool) before use: it is null when
// no instance existed. A holder cannot be copied (that would release twice); it can be
// moved, and an empty holder can be given an acquisition taken elsewhere with Attach().
#pragma once

#include <type_traits>
#include <utility>

template <typename T>
class CInstanceSmartPtr
{
public:
    // Acquires through T::acquireInstance(args...). When acquireInstance is declared on a
    // base of T and answers the base type, the result is narrowed to T; an instance that
    // is not a T is given back at once and the holder stays empty.
    template <typename... Args>
        requires(!(std::is_same_v<std::remove_cvref_t<Args>, CInstanceSmartPtr> || ...))
    explicit CInstanceSmartPtr(Args&&... args)
    {
        auto* acquired = T::acquireInstance(std::forward<Args>(args)...);
        using Acquired = std::remove_pointer_t<decltype(acquired)>;
        if constexpr (std::is_same_v<Acquired, T>) {
            m_pInstance = acquired;
        } else {
            static_assert(std::is_base_of_v<Acquired, T>,
                          "acquireInstance must answer T or a base of T");
            m_pInstance = dynamic_cast<T*>(acquired);
            if (m_pInstance == nullptr && acquired != nullptr) {
                acquired->releaseInstance();
            }
        }
    }

    // An empty holder, for operations that attach an acquisition of their own.
    struct Empty {};
    explicit CInstanceSmartPtr(Empty) {}

    virtual ~CInstanceSmartPtr() { Release(); }

    CInstanceSmartPtr(const CInstanceSmartPtr&) = delete;
    CInstanceSmartPtr& operator=(const CInstanceSmartPtr&) = delete;

    CInstanceSmartPtr(CInstanceSmartPtr&& other) noexcept
        : m_pInstance(std::exchange(other.m_pInstance, nullptr))
    {
    }
    CInstanceSmartPtr& operator=(CInstanceSmartPtr&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_pInstance = std::exchange(other.m_pInstance, nullptr);
        }
        return *this;
    }

    T* get() const { return m_pInstance; }
    T* operator->() const { return m_pInstance; }
    T& operator*() const { return *m_pInstance; }
    explicit operator bool() const { return m_pInstance != nullptr; }

    // Takes over an acquisition made elsewhere; one already held is given back first
    // (also when it is the same instance: the holder keeps exactly one acquisition).
    void Attach(T* acquired)
    {
        Release();
        m_pInstance = acquired;
    }

    // Gives the held acquisition back now; the holder is empty afterwards.
    void Release()
    {
        if (m_pInstance != nullptr) {
            T* held = std::exchange(m_pInstance, nullptr);
            held->releaseInstance();
        }
    }

private:
    T* m_pInstance = nullptr;
};
