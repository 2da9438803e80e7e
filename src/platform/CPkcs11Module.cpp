// A PKCS#11 module through libp11; see CPkcs11Module.h.
#include "platform/CPkcs11Module.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include <dlfcn.h>
#include <libp11.h>
#include <p11-kit/pkcs11.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "platform/CTokenIdentity.h"
#include "platform/OpenSSLPtr.h"
#include "platform/Pkcs11Ptr.h"

namespace {

// PKCS#11 return values that libp11 leaves as the reason of its error.
constexpr unsigned long P11_PIN_INCORRECT = 0xA0;
constexpr unsigned long P11_PIN_INVALID = 0xA1;
constexpr unsigned long P11_PIN_LEN_RANGE = 0xA2;
constexpr unsigned long P11_PIN_LOCKED = 0xA4;

std::string textOf(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// The modules loaded in this process, by path.
std::mutex& moduleTableLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::weak_ptr<CPkcs11Module>>& moduleTable()
{
    static std::map<std::string, std::weak_ptr<CPkcs11Module>> table;
    return table;
}

// A NUL-terminated copy of a PIN, wiped when it goes.
class PinText
{
public:
    explicit PinText(std::span<const char> pin) : m_text(pin.begin(), pin.end()) { m_text.push_back('\0'); }
    ~PinText() { OPENSSL_cleanse(m_text.data(), m_text.size()); }
    PinText(const PinText&) = delete;
    PinText& operator=(const PinText&) = delete;
    const char* c_str() const { return m_text.data(); }

private:
    std::vector<char> m_text;
};

// A fixed-width PKCS#11 text as libp11 reads a token's texts: without its trailing blanks,
// and as a C string, ending at the first NUL (a module may pad with NUL).
template <size_t N>
std::string asLibp11Reads(const unsigned char (&field)[N])
{
    size_t length = N;
    while (length > 0 && field[length - 1] == ' ') --length;
    const auto* text = reinterpret_cast<const char*>(field);
    return std::string(text, ::strnlen(text, length));
}

// The key of a token in the holders' table: its serial number and label.
std::pair<std::string, std::string> tokenKey(const CTokenIdentity& identity)
{
    return {identity.TokenSerial(), identity.TokenLabel()};
}

// The PSS parameters of a digest: the digest, MGF1 with it, a salt of its length.
struct PssDigest
{
    int mdNid;
    size_t length;
    CK_MECHANISM_TYPE hash;
    CK_RSA_PKCS_MGF_TYPE mgf;
};
constexpr PssDigest PSS_DIGESTS[] = {
    {NID_sha256, 32, CKM_SHA256, CKG_MGF1_SHA256},
    {NID_sha384, 48, CKM_SHA384, CKG_MGF1_SHA384},
    {NID_sha512, 64, CKM_SHA512, CKG_MGF1_SHA512},
};

// A signature longer than any real RSA key's is refused: the module's length is outside input.
constexpr CK_ULONG MAX_SIGNATURE = 2048;

// A session opened on a slot by the function list, closed when it goes. It shares the
// token's login with libp11's sessions: a login is the application's, per token.
class OwnSession
{
public:
    OwnSession(CK_FUNCTION_LIST& functions, CK_SLOT_ID slot) : m_functions(functions)
    {
        if (m_functions.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &m_handle) == CKR_OK) m_open = true;
    }
    ~OwnSession()
    {
        if (m_open) m_functions.C_CloseSession(m_handle);
    }
    OwnSession(const OwnSession&) = delete;
    OwnSession& operator=(const OwnSession&) = delete;
    bool Open() const { return m_open; }
    CK_SESSION_HANDLE Handle() const { return m_handle; }

private:
    CK_FUNCTION_LIST& m_functions;
    CK_SESSION_HANDLE m_handle = 0;
    bool m_open = false;
};

bool derOfX509(X509* cert, std::vector<unsigned char>& der)
{
    const int length = cert != nullptr ? i2d_X509(cert, nullptr) : 0;
    if (length <= 0) return false;
    der.resize(static_cast<size_t>(length));
    unsigned char* out = der.data();
    return i2d_X509(cert, &out) == length;
}

bool signWithKey(EVP_PKEY* key, CPkcs11Module::SignKind kind, int mdNid, std::span<const unsigned char> input,
                 std::vector<unsigned char>& signature)
{
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return false;
    const EVP_MD* md = mdNid != 0 ? EVP_get_digestbynid(mdNid) : nullptr;
    if (mdNid != 0 && md == nullptr) return false;
    switch (kind) {
    case CPkcs11Module::SignKind::RSA_PKCS1:
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) return false;
        if (md != nullptr && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) return false;
        break;
    case CPkcs11Module::SignKind::RSA_PSS:
        if (md == nullptr || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST) != 1) {
            return false;
        }
        break;
    case CPkcs11Module::SignKind::RSA_RAW:
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1) return false;
        break;
    case CPkcs11Module::SignKind::ECDSA:
        break;
    }
    size_t length = 0;
    if (EVP_PKEY_sign(ctx.get(), nullptr, &length, input.data(), input.size()) != 1 || length == 0) return false;
    signature.resize(length);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, input.data(), input.size()) != 1) return false;
    signature.resize(length);
    return true;
}

}  // namespace

// The module's functions for the calls libp11 does not offer, through an initialised
// instance of the module. A plain module has one instance, which libp11 initialised already
// (C_Initialize answers CKR_CRYPTOKI_ALREADY_INITIALIZED); p11-kit's proxy hands out a new,
// uninitialised instance on every C_GetFunctionList, which is initialised here and finalised
// when this goes. Slot numbers of one proxy instance mean nothing to another: a token is
// found here by what it is.
class Pkcs11OwnInstance
{
public:
    Pkcs11OwnInstance() = default;
    ~Pkcs11OwnInstance()
    {
        if (m_initialised) m_functions->C_Finalize(nullptr);
        if (m_library != nullptr) ::dlclose(m_library);
    }
    Pkcs11OwnInstance(const Pkcs11OwnInstance&) = delete;
    Pkcs11OwnInstance& operator=(const Pkcs11OwnInstance&) = delete;

    // The initialised instance's function list; null when it cannot be had.
    CK_FUNCTION_LIST* Of(const std::string& path)
    {
        if (m_functions != nullptr || m_tried) return m_functions;
        m_tried = true;
        m_library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_library == nullptr) return nullptr;
        using GetFunctionList = CK_RV (*)(CK_FUNCTION_LIST**);
        auto get = reinterpret_cast<GetFunctionList>(::dlsym(m_library, "C_GetFunctionList"));
        CK_FUNCTION_LIST* functions = nullptr;
        if (get == nullptr || get(&functions) != CKR_OK || functions == nullptr ||
            functions->C_Initialize == nullptr || functions->C_Finalize == nullptr) {
            return nullptr;
        }
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        const CK_RV rv = functions->C_Initialize(&args);
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return nullptr;
        m_initialised = rv == CKR_OK;
        m_functions = functions;
        return m_functions;
    }

    // The slot of this instance that holds the token libp11 listed: an initialised token with
    // the same serial number, label, manufacturer and model.
    bool SlotOf(const std::string& path, const PKCS11_TOKEN& token, CK_SLOT_ID& out)
    {
        CK_FUNCTION_LIST* functions = Of(path);
        if (functions == nullptr || functions->C_GetSlotList == nullptr || functions->C_GetTokenInfo == nullptr) {
            return false;
        }
        std::vector<CK_SLOT_ID> slots;
        if (!slotList(*functions, CK_TRUE, slots)) return false;
        for (CK_SLOT_ID slot : slots) {
            CK_TOKEN_INFO info{};
            if (functions->C_GetTokenInfo(slot, &info) != CKR_OK || (info.flags & CKF_TOKEN_INITIALIZED) == 0) {
                continue;
            }
            if (asLibp11Reads(info.serialNumber) == textOf(token.serialnr) &&
                asLibp11Reads(info.label) == textOf(token.label) &&
                asLibp11Reads(info.manufacturerID) == textOf(token.manufacturer) &&
                asLibp11Reads(info.model) == textOf(token.model)) {
                out = slot;
                return true;
            }
        }
        return false;
    }

    // The module lists no slot at all.
    bool HasNoSlots(const std::string& path)
    {
        CK_FUNCTION_LIST* functions = Of(path);
        std::vector<CK_SLOT_ID> slots;
        return functions != nullptr && functions->C_GetSlotList != nullptr &&
               slotList(*functions, CK_FALSE, slots) && slots.empty();
    }

private:
    static bool slotList(CK_FUNCTION_LIST& functions, CK_BBOOL withToken, std::vector<CK_SLOT_ID>& out)
    {
        // A module's count is outside input: a list beyond any real machine's is refused.
        constexpr CK_ULONG MAX_SLOTS = 1024;
        // Slots may come between the count and the list: asked again then.
        for (int attempt = 0; attempt < 3; ++attempt) {
            CK_ULONG count = 0;
            if (functions.C_GetSlotList(withToken, nullptr, &count) != CKR_OK || count > MAX_SLOTS) return false;
            out.assign(count, 0);
            if (count == 0) return true;
            const CK_RV rv = functions.C_GetSlotList(withToken, out.data(), &count);
            if (rv == CKR_BUFFER_TOO_SMALL) continue;
            if (rv != CKR_OK) return false;
            out.resize(std::min<size_t>(count, out.size()));
            return true;
        }
        return false;
    }

    void* m_library = nullptr;
    CK_FUNCTION_LIST* m_functions = nullptr;
    bool m_initialised = false;
    bool m_tried = false;
};

struct CPkcs11Module::Context
{
    // Member order is release order: slots, then the module, then the context; the instance
    // of this module's own goes first.
    Pkcs11CtxPtr ctx;
    Pkcs11ModuleLoad module;
    Pkcs11SlotList slots;
    Pkcs11OwnInstance own;

    // The slot list as the module sees it now (tokens inserted or removed since). A new
    // list closes the old one's sessions, which logs every token out: it is made only while
    // no held token is logged in.
    bool relistSlots()
    {
        if (slots.Enumerate(ctx.get())) return true;
        ERR_clear_error();
        return false;
    }

    // The list as it is, made when there is none yet.
    bool haveSlots() { return slots.Listed() || relistSlots(); }

    // Whether the slot still holds its token, asked of the module for that token alone:
    // listing the slots anew would end every login.
    bool tokenStillIn(const PKCS11_SLOT& slot, const std::string& path)
    {
        CK_SLOT_ID id = 0;
        return slot.token != nullptr && own.SlotOf(path, *slot.token, id);
    }

    PKCS11_SLOT* slotOfToken(const std::string& serial, const std::string& label)
    {
        for (unsigned int i = 0; i < slots.Count(); ++i) {
            PKCS11_TOKEN* token = slots[i].token;
            if (token == nullptr || !token->initialized) continue;
            if (textOf(token->serialnr) == serial && textOf(token->label) == label) return &slots[i];
        }
        return nullptr;
    }
};

CPkcs11Module::CPkcs11Module(std::string path) : m_path(std::move(path)), m_context(std::make_unique<Context>()) {}

CPkcs11Module::~CPkcs11Module() = default;

CPkcs11Module::Status CPkcs11Module::Open(const std::string& path, std::shared_ptr<CPkcs11Module>& out)
{
    out.reset();
    if (path.empty()) return Status::LOAD_FAILED;
    std::lock_guard<std::mutex> guard(moduleTableLock());
    std::weak_ptr<CPkcs11Module>& entry = moduleTable()[path];
    out = entry.lock();
    if (out) return Status::OK;
    std::shared_ptr<CPkcs11Module> module(new CPkcs11Module(path));
    Context& context = *module->m_context;
    context.ctx.reset(PKCS11_CTX_new());
    if (!context.module.Load(context.ctx.get(), path.c_str())) {
        ERR_clear_error();
        return Status::LOAD_FAILED;
    }
    entry = module;
    out = std::move(module);
    return Status::OK;
}

CPkcs11Module::Status CPkcs11Module::ListIdentities(std::vector<std::shared_ptr<CTokenIdentity>>& out)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Context& context = *m_context;
    // While a held token is logged in the kept slot list answers (a new list would end the
    // login); whether a token is still in is then asked of the module.
    const bool kept = heldTokenLoggedIn();
    if (!kept && !context.relistSlots()) return context.own.HasNoSlots(m_path) ? Status::OK : Status::FAILED;
    for (unsigned int i = 0; i < context.slots.Count(); ++i) {
        PKCS11_TOKEN* token = context.slots[i].token;
        if (token == nullptr || !token->initialized) continue;
        if (kept && !context.tokenStillIn(context.slots[i], m_path)) continue;
        PKCS11_CERT* certs = nullptr;
        unsigned int certCount = 0;
        if (PKCS11_enumerate_certs(token, &certs, &certCount) != 0) {
            ERR_clear_error();
            continue;  // one unreadable token does not hide the others
        }
        // Every certificate of the token: an identity's issuers are among them.
        std::vector<std::vector<unsigned char>> ders(certCount);
        for (unsigned int c = 0; c < certCount; ++c) {
            if (certs[c].x509 == nullptr || !derOfX509(certs[c].x509, ders[c])) ders[c].clear();
        }
        for (unsigned int c = 0; c < certCount; ++c) {
            const PKCS11_CERT& cert = certs[c];
            // Without an id the certificate cannot be paired with a key.
            if (ders[c].empty() || cert.id == nullptr || cert.id_len == 0) continue;
            std::vector<std::vector<unsigned char>> others;
            for (unsigned int o = 0; o < certCount; ++o) {
                if (o != c && !ders[o].empty() && ders[o] != ders[c]) others.push_back(ders[o]);
            }
            out.push_back(std::make_shared<CTokenIdentity>(
                shared_from_this(), ders[c], textOf(token->serialnr), textOf(token->label), textOf(cert.label),
                std::vector<unsigned char>(cert.id, cert.id + cert.id_len), std::move(others)));
        }
    }
    // No held token is logged in on a list made here: it goes with this listing.
    if (!kept) context.slots.Reset();
    return Status::OK;
}

CPkcs11Module::Status CPkcs11Module::SignMechanisms(const CTokenIdentity& identity, std::vector<unsigned long>& out)
{
    out.clear();
    std::lock_guard<std::mutex> guard(m_lock);
    Context& context = *m_context;
    if (!context.haveSlots()) return Status::FAILED;
    PKCS11_SLOT* slot = context.slotOfToken(identity.TokenSerial(), identity.TokenLabel());
    const Status status = slot != nullptr ? mechanismsOf(*slot, out) : Status::TOKEN_ABSENT;
    dropSlotsUnlessHeldLoggedIn();
    return status;
}

CPkcs11Module::Status CPkcs11Module::mechanismsOf(PKCS11_SLOT& slot, std::vector<unsigned long>& out)
{
    out.clear();
    CK_FUNCTION_LIST* functions = m_context->own.Of(m_path);
    if (functions == nullptr || functions->C_GetMechanismList == nullptr || functions->C_GetMechanismInfo == nullptr) {
        return Status::FAILED;
    }
    CK_SLOT_ID slotId = 0;
    if (slot.token == nullptr || !m_context->own.SlotOf(m_path, *slot.token, slotId)) return Status::TOKEN_ABSENT;
    CK_ULONG count = 0;
    if (functions->C_GetMechanismList(slotId, nullptr, &count) != CKR_OK) return Status::FAILED;
    // A module's count is outside input: a list beyond any real token's is refused.
    constexpr CK_ULONG MAX_MECHANISMS = 4096;
    if (count > MAX_MECHANISMS) return Status::FAILED;
    std::vector<CK_MECHANISM_TYPE> mechanisms(count);
    if (count != 0 && functions->C_GetMechanismList(slotId, mechanisms.data(), &count) != CKR_OK) {
        return Status::FAILED;
    }
    mechanisms.resize(std::min<size_t>(count, mechanisms.size()));
    for (CK_MECHANISM_TYPE mechanism : mechanisms) {
        CK_MECHANISM_INFO info{};
        if (functions->C_GetMechanismInfo(slotId, mechanism, &info) == CKR_OK && (info.flags & CKF_SIGN) != 0) {
            out.push_back(mechanism);
        }
    }
    return Status::OK;
}

CPkcs11Module::Status CPkcs11Module::Sign(const CTokenIdentity& identity, SignKind kind, int mdNid,
                                          std::span<const unsigned char> input, std::span<const char> pin,
                                          std::vector<unsigned char>& signature)
{
    signature.clear();
    std::lock_guard<std::mutex> guard(m_lock);
    const Status status = signOnSlots(identity, kind, mdNid, input, pin, signature);
    dropSlotsUnlessHeldLoggedIn();
    return status;
}

CPkcs11Module::Status CPkcs11Module::signOnSlots(const CTokenIdentity& identity, SignKind kind, int mdNid,
                                                 std::span<const unsigned char> input, std::span<const char> pin,
                                                 std::vector<unsigned char>& signature)
{
    Context& context = *m_context;
    // The slot list as it is; listed anew when it no longer shows the token (it was pulled
    // out and put back, or inserted since) and no held token is logged in.
    PKCS11_SLOT* slot =
        context.haveSlots() ? context.slotOfToken(identity.TokenSerial(), identity.TokenLabel()) : nullptr;
    if (slot == nullptr && !heldTokenLoggedIn() && context.relistSlots()) {
        slot = context.slotOfToken(identity.TokenSerial(), identity.TokenLabel());
    }
    if (slot == nullptr) return Status::TOKEN_ABSENT;
    PKCS11_TOKEN* token = slot->token;

    int loggedIn = 0;
    if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
        ERR_clear_error();
        loggedIn = 0;
    }
    if (token->loginRequired && loggedIn == 0) {
        if (token->userPinLocked) return Status::PIN_LOCKED;
        if (pin.empty()) return Status::PIN_NEEDED;
        const PinText text(pin);
        if (PKCS11_login(slot, 0, text.c_str()) != 0) {
            const unsigned long reason = ERR_GET_REASON(ERR_peek_last_error());
            ERR_clear_error();
            switch (reason) {
            case P11_PIN_INCORRECT:
            case P11_PIN_INVALID:
            case P11_PIN_LEN_RANGE:
                return Status::PIN_INCORRECT;
            case P11_PIN_LOCKED:
                return Status::PIN_LOCKED;
            default:
                // A token pulled out between the listing and the login.
                return context.tokenStillIn(*slot, m_path) ? Status::FAILED : Status::TOKEN_ABSENT;
            }
        }
    }
    const Status status = signLoggedIn(*slot, identity, kind, mdNid, input, signature);
    if (status == Status::FAILED) {
        signature.clear();
        return context.tokenStillIn(*slot, m_path) ? Status::FAILED : Status::TOKEN_ABSENT;
    }
    return status;
}

void CPkcs11Module::dropSlotsUnlessHeldLoggedIn()
{
    if (!heldTokenLoggedIn()) m_context->slots.Reset();
}

bool CPkcs11Module::heldTokenLoggedIn()
{
    Context& context = *m_context;
    if (!context.slots.Listed()) return false;  // no session: nobody is logged in
    for (const auto& holder : m_holders) {
        PKCS11_SLOT* slot = context.slotOfToken(holder.first.first, holder.first.second);
        if (slot == nullptr) continue;  // the token is gone, and its login with it
        int loggedIn = 0;
        if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
            ERR_clear_error();
            return true;  // unknown: taken as logged in, the list is kept
        }
        if (loggedIn != 0) return true;
    }
    return false;
}

void CPkcs11Module::HoldLogin(const CTokenIdentity& identity)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_holders[tokenKey(identity)];
}

CPkcs11Module::Status CPkcs11Module::ReleaseLogin(const CTokenIdentity& identity)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto holder = m_holders.find(tokenKey(identity));
    if (holder == m_holders.end()) return Status::FAILED;
    if (--holder->second != 0) return Status::OK;
    m_holders.erase(holder);
    const Status status = logOut(identity);
    dropSlotsUnlessHeldLoggedIn();
    return status;
}

CPkcs11Module::Status CPkcs11Module::logOut(const CTokenIdentity& identity)
{
    Context& context = *m_context;
    if (!context.slots.Listed()) return Status::OK;  // no session: nobody is logged in
    PKCS11_SLOT* slot = context.slotOfToken(identity.TokenSerial(), identity.TokenLabel());
    if (slot == nullptr) return Status::OK;  // the token is gone, and its login with it
    int loggedIn = 0;
    if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
        ERR_clear_error();
        return Status::FAILED;
    }
    if (loggedIn != 0 && PKCS11_logout(slot) != 0) {
        ERR_clear_error();
        return Status::FAILED;
    }
    return Status::OK;
}

CPkcs11Module::Status CPkcs11Module::signLoggedIn(PKCS11_SLOT& slot, const CTokenIdentity& identity, SignKind kind,
                                                  int mdNid, std::span<const unsigned char> input,
                                                  std::vector<unsigned char>& signature)
{
    if (kind == SignKind::RSA_PSS) {
        // The token's PSS mechanism where it has one: a token may sign PSS but not raw RSA.
        std::vector<unsigned long> mechanisms;
        if (mechanismsOf(slot, mechanisms) == Status::OK &&
            std::find(mechanisms.begin(), mechanisms.end(), MECHANISM_RSA_PKCS_PSS) != mechanisms.end()) {
            return signPssOnToken(slot, identity, mdNid, input, signature);
        }
    }
    PKCS11_KEY* keys = nullptr;
    unsigned int keyCount = 0;
    if (PKCS11_enumerate_keys(slot.token, &keys, &keyCount) != 0) {
        ERR_clear_error();
        return Status::FAILED;
    }
    PKCS11_KEY* key = nullptr;
    for (unsigned int k = 0; k < keyCount && key == nullptr; ++k) {
        if (keys[k].id_len == identity.Id().size() &&
            std::memcmp(keys[k].id, identity.Id().data(), keys[k].id_len) == 0) {
            key = &keys[k];
        }
    }
    if (key == nullptr) return Status::KEY_ABSENT;
    EvpPkeyPtr pkey(PKCS11_get_private_key(key));
    if (!pkey) {
        ERR_clear_error();
        return Status::FAILED;
    }
    const bool signedOk = signWithKey(pkey.get(), kind, mdNid, input, signature);
    ERR_clear_error();
    // The key object refers to its slot: it goes before the slot is logged out or listed again.
    pkey.reset();
    return signedOk ? Status::OK : Status::FAILED;
}

CPkcs11Module::Status CPkcs11Module::signPssOnToken(PKCS11_SLOT& slot, const CTokenIdentity& identity, int mdNid,
                                                    std::span<const unsigned char> digest,
                                                    std::vector<unsigned char>& signature)
{
    const PssDigest* pss = nullptr;
    for (const PssDigest& row : PSS_DIGESTS) {
        if (row.mdNid == mdNid) pss = &row;
    }
    if (pss == nullptr || digest.size() != pss->length) return Status::FAILED;
    CK_FUNCTION_LIST* functions = m_context->own.Of(m_path);
    if (functions == nullptr || functions->C_OpenSession == nullptr || functions->C_CloseSession == nullptr ||
        functions->C_FindObjectsInit == nullptr || functions->C_FindObjects == nullptr ||
        functions->C_FindObjectsFinal == nullptr || functions->C_SignInit == nullptr || functions->C_Sign == nullptr) {
        return Status::FAILED;
    }
    CK_SLOT_ID slotId = 0;
    if (slot.token == nullptr || !m_context->own.SlotOf(m_path, *slot.token, slotId)) return Status::TOKEN_ABSENT;
    OwnSession session(*functions, slotId);
    if (!session.Open()) return Status::FAILED;

    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    std::vector<unsigned char> id = identity.Id();
    CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)}, {CKA_ID, id.data(), id.size()}};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    if (functions->C_FindObjectsInit(session.Handle(), wanted, 2) != CKR_OK) return Status::FAILED;
    const CK_RV foundRv = functions->C_FindObjects(session.Handle(), &key, 1, &found);
    functions->C_FindObjectsFinal(session.Handle());
    if (foundRv != CKR_OK) return Status::FAILED;
    if (found == 0) return Status::KEY_ABSENT;

    // Positional: the field names differ between the PKCS#11 headers in use.
    CK_RSA_PKCS_PSS_PARAMS params{pss->hash, pss->mgf, pss->length};
    CK_MECHANISM mechanism{MECHANISM_RSA_PKCS_PSS, &params, sizeof(params)};
    if (functions->C_SignInit(session.Handle(), &mechanism, key) != CKR_OK) return Status::FAILED;
    std::vector<unsigned char> input(digest.begin(), digest.end());
    CK_ULONG length = 0;
    if (functions->C_Sign(session.Handle(), input.data(), input.size(), nullptr, &length) != CKR_OK ||
        length == 0 || length > MAX_SIGNATURE) {
        return Status::FAILED;
    }
    signature.resize(length);
    if (functions->C_Sign(session.Handle(), input.data(), input.size(), signature.data(), &length) != CKR_OK ||
        length > signature.size()) {
        signature.clear();
        return Status::FAILED;
    }
    signature.resize(length);
    return Status::OK;
}
