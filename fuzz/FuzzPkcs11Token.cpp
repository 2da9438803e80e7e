// A PKCS#11 module for the token-identities fuzz target: its slots, tokens and objects are
// what the last FuzzPkcs11TokenSet call described (FuzzPkcs11Token.h). It answers as a
// module must (object search by template, attribute lengths, a buffer too small); every
// function a listing does not need is "not supported". Built as a loadable module, so the
// code under test loads it by path as it loads any module; the target reaches the same copy
// with dlopen.
#include "FuzzPkcs11Token.h"

#include <p11-kit/pkcs11.h>

#include <cstring>
#include <map>
#include <mutex>

namespace {

struct FindState
{
    std::vector<CK_OBJECT_HANDLE> found;
    size_t next = 0;
    bool active = false;
};

struct Module
{
    std::mutex lock;
    bool initialized = false;
    FuzzTokenState state;
    std::map<CK_SESSION_HANDLE, CK_SLOT_ID> sessions;
    std::map<CK_SESSION_HANDLE, FindState> finds;
    CK_SESSION_HANDLE nextSession = 1;
};

Module& module()
{
    static Module instance;
    return instance;
}

void blankPadded(unsigned char* field, size_t width, const std::string& text)
{
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

// The object's attribute, or none.
std::optional<std::string> attributeOf(const FuzzTokenObject& object, CK_ATTRIBUTE_TYPE type)
{
    const auto ulong = [](unsigned long value) {
        return std::string(reinterpret_cast<const char*>(&value), sizeof value);
    };
    switch (type) {
    case CKA_CLASS:
        return ulong(object.objectClass);
    case CKA_CERTIFICATE_TYPE:
        // Every certificate object has a type (a token must give one).
        if (object.objectClass != CKO_CERTIFICATE) return std::nullopt;
        return ulong(object.certificateType.value_or(CKC_X_509));
    case CKA_ID:
        return object.id;
    case CKA_LABEL:
        return object.label;
    case CKA_VALUE:
        return object.value;
    case CKA_TOKEN: {
        const CK_BBOOL yes = CK_TRUE;
        return std::string(reinterpret_cast<const char*>(&yes), sizeof yes);
    }
    default:
        return std::nullopt;
    }
}

bool validSlot(CK_SLOT_ID slot)
{
    return slot < module().state.slots.size();
}

bool tokenUsable(CK_SLOT_ID slot)
{
    return validSlot(slot) && module().state.slots[slot].present;
}

CK_RV initialize(void*)
{
    std::lock_guard<std::mutex> guard(module().lock);
    if (module().initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    module().initialized = true;
    return CKR_OK;
}

CK_RV finalize(void*)
{
    std::lock_guard<std::mutex> guard(module().lock);
    module().initialized = false;
    module().sessions.clear();
    module().finds.clear();
    return CKR_OK;
}

CK_RV getInfo(CK_INFO* info)
{
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    *info = CK_INFO{};
    info->cryptokiVersion = {2, 40};
    blankPadded(info->manufacturerID, sizeof info->manufacturerID, "fuzz");
    blankPadded(info->libraryDescription, sizeof info->libraryDescription, "fuzz token module");
    return CKR_OK;
}

CK_RV getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count)
{
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    std::lock_guard<std::mutex> guard(module().lock);
    std::vector<CK_SLOT_ID> slots;
    for (CK_SLOT_ID i = 0; i < module().state.slots.size(); ++i) {
        if (!tokenPresent || module().state.slots[i].present) slots.push_back(i);
    }
    if (list == nullptr) {
        *count = slots.size();
        return CKR_OK;
    }
    if (*count < slots.size()) {
        *count = slots.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(slots.begin(), slots.end(), list);
    *count = slots.size();
    return CKR_OK;
}

CK_RV getSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info)
{
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    std::lock_guard<std::mutex> guard(module().lock);
    if (!validSlot(slot)) return CKR_SLOT_ID_INVALID;
    *info = CK_SLOT_INFO{};
    blankPadded(info->slotDescription, sizeof info->slotDescription, "fuzz slot");
    blankPadded(info->manufacturerID, sizeof info->manufacturerID, "fuzz");
    info->flags = CKF_REMOVABLE_DEVICE | (module().state.slots[slot].present ? CKF_TOKEN_PRESENT : 0);
    return CKR_OK;
}

CK_RV getTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info)
{
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    std::lock_guard<std::mutex> guard(module().lock);
    if (!validSlot(slot)) return CKR_SLOT_ID_INVALID;
    if (!tokenUsable(slot)) return CKR_TOKEN_NOT_PRESENT;
    const FuzzTokenSlot& token = module().state.slots[slot];
    *info = CK_TOKEN_INFO{};
    blankPadded(info->label, sizeof info->label, token.label);
    blankPadded(info->manufacturerID, sizeof info->manufacturerID, "fuzz");
    blankPadded(info->model, sizeof info->model, "fuzz token");
    blankPadded(info->serialNumber, sizeof info->serialNumber, token.serial);
    info->flags = CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | (token.initialized ? CKF_TOKEN_INITIALIZED : 0);
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulMaxPinLen = 64;
    info->ulMinPinLen = 4;
    info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    return CKR_OK;
}

CK_RV getMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE*, CK_ULONG* count)
{
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    std::lock_guard<std::mutex> guard(module().lock);
    if (!tokenUsable(slot)) return CKR_SLOT_ID_INVALID;
    *count = 0;
    return CKR_OK;
}

CK_RV openSession(CK_SLOT_ID slot, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE* session)
{
    if (session == nullptr) return CKR_ARGUMENTS_BAD;
    if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    std::lock_guard<std::mutex> guard(module().lock);
    if (!validSlot(slot)) return CKR_SLOT_ID_INVALID;
    if (!tokenUsable(slot)) return CKR_TOKEN_NOT_PRESENT;
    *session = module().nextSession++;
    module().sessions[*session] = slot;
    return CKR_OK;
}

CK_RV closeSession(CK_SESSION_HANDLE session)
{
    std::lock_guard<std::mutex> guard(module().lock);
    module().finds.erase(session);
    return module().sessions.erase(session) != 0 ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

CK_RV closeAllSessions(CK_SLOT_ID slot)
{
    std::lock_guard<std::mutex> guard(module().lock);
    for (auto it = module().sessions.begin(); it != module().sessions.end();) {
        if (it->second == slot) {
            module().finds.erase(it->first);
            it = module().sessions.erase(it);
        } else {
            ++it;
        }
    }
    return CKR_OK;
}

CK_RV getSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO* info)
{
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    std::lock_guard<std::mutex> guard(module().lock);
    const auto it = module().sessions.find(session);
    if (it == module().sessions.end()) return CKR_SESSION_HANDLE_INVALID;
    *info = CK_SESSION_INFO{};
    info->slotID = it->second;
    info->state = CKS_RO_PUBLIC_SESSION;
    info->flags = CKF_SERIAL_SESSION;
    return CKR_OK;
}

// Object handles are index + 1 within the state of the last input.
const FuzzTokenObject* objectOf(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle)
{
    const auto it = module().sessions.find(session);
    if (it == module().sessions.end() || handle == 0 || handle > module().state.objects.size()) return nullptr;
    const FuzzTokenObject& object = module().state.objects[handle - 1];
    return object.slot == it->second ? &object : nullptr;
}

CK_RV getAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    if (attributes == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
    std::lock_guard<std::mutex> guard(module().lock);
    if (module().sessions.count(session) == 0) return CKR_SESSION_HANDLE_INVALID;
    const FuzzTokenObject* object = objectOf(session, handle);
    if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& attribute = attributes[i];
        const std::optional<std::string> value = attributeOf(*object, attribute.type);
        if (!value) {
            attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (attribute.pValue == nullptr) {
            attribute.ulValueLen = value->size();
        } else if (attribute.ulValueLen < value->size()) {
            attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            if (rv == CKR_OK) rv = CKR_BUFFER_TOO_SMALL;
        } else {
            std::memcpy(attribute.pValue, value->data(), value->size());
            attribute.ulValueLen = value->size();
        }
    }
    return rv;
}

CK_RV findObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* pattern, CK_ULONG count)
{
    if (pattern == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
    std::lock_guard<std::mutex> guard(module().lock);
    if (module().sessions.count(session) == 0) return CKR_SESSION_HANDLE_INVALID;
    FindState& find = module().finds[session];
    if (find.active) return CKR_OPERATION_ACTIVE;
    find = FindState{};
    find.active = true;
    for (CK_OBJECT_HANDLE handle = 1; handle <= module().state.objects.size(); ++handle) {
        const FuzzTokenObject* object = objectOf(session, handle);
        bool matches = object != nullptr;
        for (CK_ULONG i = 0; matches && i < count; ++i) {
            const std::optional<std::string> value = attributeOf(*object, pattern[i].type);
            matches = value && value->size() == pattern[i].ulValueLen &&
                      (value->empty() || std::memcmp(value->data(), pattern[i].pValue, value->size()) == 0);
        }
        if (matches) find.found.push_back(handle);
    }
    return CKR_OK;
}

CK_RV findObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* handles, CK_ULONG most, CK_ULONG* count)
{
    if (handles == nullptr || count == nullptr) return CKR_ARGUMENTS_BAD;
    std::lock_guard<std::mutex> guard(module().lock);
    const auto it = module().finds.find(session);
    if (it == module().finds.end() || !it->second.active) return CKR_OPERATION_NOT_INITIALIZED;
    FindState& find = it->second;
    *count = 0;
    while (*count < most && find.next < find.found.size()) {
        handles[(*count)++] = find.found[find.next++];
    }
    return CKR_OK;
}

CK_RV findObjectsFinal(CK_SESSION_HANDLE session)
{
    std::lock_guard<std::mutex> guard(module().lock);
    const auto it = module().finds.find(session);
    if (it == module().finds.end() || !it->second.active) return CKR_OPERATION_NOT_INITIALIZED;
    module().finds.erase(it);
    return CKR_OK;
}

// Every other function: not supported, with its own signature.
template <typename... Args>
void notSupported(CK_RV (*&slot)(Args...))
{
    slot = [](Args...) -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; };
}

CK_FUNCTION_LIST* functionList();

CK_RV getFunctionList(CK_FUNCTION_LIST** out)
{
    if (out == nullptr) return CKR_ARGUMENTS_BAD;
    *out = functionList();
    return CKR_OK;
}

CK_FUNCTION_LIST* functionList()
{
    static CK_FUNCTION_LIST list = [] {
        CK_FUNCTION_LIST made{};
        made.version = {2, 40};
        notSupported(made.C_GetMechanismInfo);
        notSupported(made.C_InitToken);
        notSupported(made.C_InitPIN);
        notSupported(made.C_SetPIN);
        notSupported(made.C_GetOperationState);
        notSupported(made.C_SetOperationState);
        notSupported(made.C_Login);
        notSupported(made.C_Logout);
        notSupported(made.C_CreateObject);
        notSupported(made.C_CopyObject);
        notSupported(made.C_DestroyObject);
        notSupported(made.C_GetObjectSize);
        notSupported(made.C_SetAttributeValue);
        notSupported(made.C_EncryptInit);
        notSupported(made.C_Encrypt);
        notSupported(made.C_EncryptUpdate);
        notSupported(made.C_EncryptFinal);
        notSupported(made.C_DecryptInit);
        notSupported(made.C_Decrypt);
        notSupported(made.C_DecryptUpdate);
        notSupported(made.C_DecryptFinal);
        notSupported(made.C_DigestInit);
        notSupported(made.C_Digest);
        notSupported(made.C_DigestUpdate);
        notSupported(made.C_DigestKey);
        notSupported(made.C_DigestFinal);
        notSupported(made.C_SignInit);
        notSupported(made.C_Sign);
        notSupported(made.C_SignUpdate);
        notSupported(made.C_SignFinal);
        notSupported(made.C_SignRecoverInit);
        notSupported(made.C_SignRecover);
        notSupported(made.C_VerifyInit);
        notSupported(made.C_Verify);
        notSupported(made.C_VerifyUpdate);
        notSupported(made.C_VerifyFinal);
        notSupported(made.C_VerifyRecoverInit);
        notSupported(made.C_VerifyRecover);
        notSupported(made.C_DigestEncryptUpdate);
        notSupported(made.C_DecryptDigestUpdate);
        notSupported(made.C_SignEncryptUpdate);
        notSupported(made.C_DecryptVerifyUpdate);
        notSupported(made.C_GenerateKey);
        notSupported(made.C_GenerateKeyPair);
        notSupported(made.C_WrapKey);
        notSupported(made.C_UnwrapKey);
        notSupported(made.C_DeriveKey);
        notSupported(made.C_SeedRandom);
        notSupported(made.C_GenerateRandom);
        notSupported(made.C_GetFunctionStatus);
        notSupported(made.C_CancelFunction);
        notSupported(made.C_WaitForSlotEvent);
        made.C_Initialize = initialize;
        made.C_Finalize = finalize;
        made.C_GetInfo = getInfo;
        made.C_GetFunctionList = getFunctionList;
        made.C_GetSlotList = getSlotList;
        made.C_GetSlotInfo = getSlotInfo;
        made.C_GetTokenInfo = getTokenInfo;
        made.C_GetMechanismList = getMechanismList;
        made.C_OpenSession = openSession;
        made.C_CloseSession = closeSession;
        made.C_CloseAllSessions = closeAllSessions;
        made.C_GetSessionInfo = getSessionInfo;
        made.C_GetAttributeValue = getAttributeValue;
        made.C_FindObjectsInit = findObjectsInit;
        made.C_FindObjects = findObjects;
        made.C_FindObjectsFinal = findObjectsFinal;
        return made;
    }();
    return &list;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** out)
{
    return getFunctionList(out);
}

// The slots and objects of the next listing. Sessions of the last input end with it.
extern "C" __attribute__((visibility("default"))) void FuzzPkcs11TokenSet(const uint8_t* data, size_t size)
{
    FuzzTokenState state = fuzzTokenDecode(data, size);
    std::lock_guard<std::mutex> guard(module().lock);
    module().state = std::move(state);
    module().sessions.clear();
    module().finds.clear();
}
