// A PKCS#11 module that lists no slot at all and, as p11-kit's proxy does, hands out a new
// instance on every C_GetFunctionList (a few of them; then none). Each instance must be
// initialised before use and answers CKR_CRYPTOKI_NOT_INITIALIZED otherwise.
// StandinInitialisedInstances tells the tests how many instances are initialised now.
#include <atomic>
#include <cstring>
#include <utility>

#include <p11-kit/pkcs11.h>

namespace {

constexpr int INSTANCES = 16;
std::atomic<int> handedOut{0};
std::atomic<int> initialised{0};

template <int I>
struct Instance
{
    static inline std::atomic<bool> live{false};

    static CK_RV Initialize(void*)
    {
        if (live.exchange(true)) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        ++initialised;
        return CKR_OK;
    }
    static CK_RV Finalize(void*)
    {
        if (!live.exchange(false)) return CKR_CRYPTOKI_NOT_INITIALIZED;
        --initialised;
        return CKR_OK;
    }
    static CK_RV GetInfo(CK_INFO* info)
    {
        if (!live) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (info == nullptr) return CKR_ARGUMENTS_BAD;
        std::memset(info, ' ', sizeof(*info));
        info->cryptokiVersion = {2, 40};
        info->flags = 0;
        info->libraryVersion = {1, 0};
        return CKR_OK;
    }
    static CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID*, CK_ULONG* count)
    {
        if (!live) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (count == nullptr) return CKR_ARGUMENTS_BAD;
        *count = 0;
        return CKR_OK;
    }
    static CK_FUNCTION_LIST* List()
    {
        static CK_FUNCTION_LIST list = [] {
            CK_FUNCTION_LIST made{};
            made.version = {2, 40};
            made.C_Initialize = &Initialize;
            made.C_Finalize = &Finalize;
            made.C_GetInfo = &GetInfo;
            made.C_GetSlotList = &GetSlotList;
            return made;
        }();
        return &list;
    }
};

template <int... I>
CK_FUNCTION_LIST* listOf(int index, std::integer_sequence<int, I...>)
{
    CK_FUNCTION_LIST* lists[] = {Instance<I>::List()...};
    return index < static_cast<int>(sizeof(lists) / sizeof(lists[0])) ? lists[index] : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** out)
{
    if (out == nullptr) return CKR_ARGUMENTS_BAD;
    *out = listOf(handedOut++, std::make_integer_sequence<int, INSTANCES>{});
    return *out != nullptr ? CKR_OK : CKR_HOST_MEMORY;
}

extern "C" __attribute__((visibility("default"))) int StandinInitialisedInstances()
{
    return initialised.load();
}
