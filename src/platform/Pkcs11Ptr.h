// Owners of libp11 objects, beside the OpenSSL ones in OpenSSLPtr.h: a context, the loaded
// module of a context, and a slot list. Declared in this order as members, they go in the
// order libp11 needs: the slots are released, then the module is finalised and unloaded,
// then the context is freed. The thread rules are those of the context.
#pragma once

#include <memory>

#include <libp11.h>

struct Pkcs11CtxDeleter
{
    void operator()(PKCS11_CTX* ctx) const noexcept { PKCS11_CTX_free(ctx); }
};
using Pkcs11CtxPtr = std::unique_ptr<PKCS11_CTX, Pkcs11CtxDeleter>;

// A module loaded into a context; unloading one that never loaded would call into nothing,
// so only a successful load is held.
class Pkcs11ModuleLoad
{
public:
    Pkcs11ModuleLoad() = default;
    ~Pkcs11ModuleLoad() { Reset(); }
    Pkcs11ModuleLoad(const Pkcs11ModuleLoad&) = delete;
    Pkcs11ModuleLoad& operator=(const Pkcs11ModuleLoad&) = delete;

    // Loads the module at path into ctx; false (nothing held) when it cannot be loaded.
    bool Load(PKCS11_CTX* ctx, const char* path)
    {
        Reset();
        if (ctx == nullptr || PKCS11_CTX_load(ctx, path) != 0) return false;
        m_ctx = ctx;
        return true;
    }

    void Reset() noexcept
    {
        if (m_ctx != nullptr) PKCS11_CTX_unload(m_ctx);
        m_ctx = nullptr;
    }

private:
    PKCS11_CTX* m_ctx = nullptr;
};

// The slot list of a context, as one enumeration returned it.
class Pkcs11SlotList
{
public:
    Pkcs11SlotList() = default;
    ~Pkcs11SlotList() { Reset(); }
    Pkcs11SlotList(const Pkcs11SlotList&) = delete;
    Pkcs11SlotList& operator=(const Pkcs11SlotList&) = delete;

    // Lists the slots anew (the old list is released first); false leaves the list empty.
    bool Enumerate(PKCS11_CTX* ctx)
    {
        Reset();
        PKCS11_SLOT* slots = nullptr;
        unsigned int count = 0;
        if (ctx == nullptr || PKCS11_enumerate_slots(ctx, &slots, &count) != 0) return false;
        m_ctx = ctx;
        m_slots = slots;
        m_count = count;
        return true;
    }

    void Reset() noexcept
    {
        if (m_slots != nullptr) PKCS11_release_all_slots(m_ctx, m_slots, m_count);
        m_ctx = nullptr;
        m_slots = nullptr;
        m_count = 0;
    }

    bool Listed() const { return m_slots != nullptr; }
    unsigned int Count() const { return m_count; }
    PKCS11_SLOT& operator[](unsigned int i) const { return m_slots[i]; }

private:
    PKCS11_CTX* m_ctx = nullptr;
    PKCS11_SLOT* m_slots = nullptr;
    unsigned int m_count = 0;
};
