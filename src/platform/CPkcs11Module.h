// A PKCS#11 module loaded through libp11: the smart-card tokens of the keychain's smart-card
// store. By default p11-kit's proxy module, which stands for every module the system
// registered; any module path can be given (tests load SoftHSM2 directly). One module object
// per path in the process (a module is initialised once per process); it lives while a
// store or a token identity holds it.
//
// Lists the identities of the present tokens (a certificate with an id, whose private key
// carries the same id) and signs with their keys on the token: the key never leaves it
// (C_Sign through libp11's key methods, or the token's own PSS mechanism). The calls libp11
// does not offer go through an initialised instance of the module (see Pkcs11OwnInstance),
// which finds a token by its serial number, label, manufacturer and model. A PIN is used for
// one login and not kept here; libp11 keeps its own copy with the slot list. A login belongs
// to the token: it lasts while anything holds the token (HoldLogin), and the last release
// logs the token out. The logins live in the sessions of the slot list, and a new list
// closes the old one's sessions: while a held token is logged in the slot list is kept and
// a listing answers from it, leaving out tokens pulled out since; tokens put in meanwhile
// (one pulled out and put back too) are seen by the first listing once no held token is
// logged in (at the latest after the last holder of a logged-in token is gone). Every call
// ends by freeing the slot list, and libp11's copy of the PIN with it, unless a held token
// is logged in on it.
//
// Threads: every call into the module happens under the module's lock (libp11's slot and
// key lists are not safe for concurrent use), so identities may sign from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CTokenIdentity;
struct PKCS11_slot_st;
using PKCS11_SLOT = PKCS11_slot_st;

class CPkcs11Module : public std::enable_shared_from_this<CPkcs11Module>
{
public:
    static constexpr const char* DEFAULT_MODULE = "p11-kit-proxy.so";

    enum class Status {
        OK,
        LOAD_FAILED,     // the module could not be loaded or initialised
        PIN_NEEDED,      // the token needs a login and no PIN was given
        PIN_INCORRECT,   // the token refused the PIN
        PIN_LOCKED,      // the token's PIN is locked
        TOKEN_ABSENT,    // the identity's token is not present (any more)
        KEY_ABSENT,      // the token holds no private key of the identity
        FAILED,          // the module or the signature failed
    };

    // How the input of Sign is signed.
    enum class SignKind {
        RSA_PKCS1,  // digest of mdNid wrapped in a DigestInfo, or the input as it is (mdNid 0)
        RSA_PSS,    // digest of mdNid, PSS with a salt of the digest's length and MGF1 of mdNid
        RSA_RAW,    // a block of the key's size, already padded
        ECDSA,      // digest; the answer is a DER ECDSA signature
    };

    // The module of that path, loaded on first use.
    static Status Open(const std::string& path, std::shared_ptr<CPkcs11Module>& out);

    ~CPkcs11Module();
    CPkcs11Module(const CPkcs11Module&) = delete;
    CPkcs11Module& operator=(const CPkcs11Module&) = delete;

    // The identities of the tokens, in slot order: of the slots as the module lists them now,
    // or, while a held token is logged in, of the kept slot list's tokens still present.
    Status ListIdentities(std::vector<std::shared_ptr<CTokenIdentity>>& out);

    // Signs input with the identity's private key on its token. pin (may be empty) is used
    // when the token needs a login. RSA_PSS signs with the token's PSS mechanism when it has
    // one, else pads here and signs raw.
    Status Sign(const CTokenIdentity& identity, SignKind kind, int mdNid, std::span<const unsigned char> input,
                std::span<const char> pin, std::vector<unsigned char>& signature);

    // One more holder of the identity's token's login (a certificate of the token).
    void HoldLogin(const CTokenIdentity& identity);
    // One holder less; the last one logs the token out (C_Logout), when it is logged in.
    Status ReleaseLogin(const CTokenIdentity& identity);

    // The mechanisms (PKCS#11 CKM_ values) the identity's token can sign with, from the
    // token itself (C_GetMechanismList, C_GetMechanismInfo with CKF_SIGN).
    Status SignMechanisms(const CTokenIdentity& identity, std::vector<unsigned long>& out);

    // Mechanisms SignMechanisms reports that the key forms of Sign use.
    static constexpr unsigned long MECHANISM_RSA_PKCS = 0x1;   // RSA_PKCS1
    static constexpr unsigned long MECHANISM_RSA_X_509 = 0x3;  // RSA_RAW; RSA_PSS padded here
    static constexpr unsigned long MECHANISM_RSA_PKCS_PSS = 0xD;  // RSA_PSS
    static constexpr unsigned long MECHANISM_ECDSA = 0x1041;

    const std::string& Path() const { return m_path; }

private:
    struct Context;
    explicit CPkcs11Module(std::string path);
    // Whether a token that something holds (HoldLogin) is logged in on the slot list, which
    // a new list would end (under m_lock).
    bool heldTokenLoggedIn();
    // Frees the slot list, and the copy of the PIN that libp11 keeps with it, unless a held
    // token is logged in on it (under m_lock).
    void dropSlotsUnlessHeldLoggedIn();
    // Sign on the slot list as it is or as it is listed anew (under m_lock).
    Status signOnSlots(const CTokenIdentity& identity, SignKind kind, int mdNid, std::span<const unsigned char> input,
                       std::span<const char> pin, std::vector<unsigned char>& signature);
    // Logs the identity's token out when it is logged in (under m_lock).
    Status logOut(const CTokenIdentity& identity);
    // The signature with the identity's key once the token is logged in (under m_lock).
    Status signLoggedIn(PKCS11_SLOT& slot, const CTokenIdentity& identity, SignKind kind, int mdNid,
                        std::span<const unsigned char> input, std::vector<unsigned char>& signature);
    // The mechanisms of the slot's token that sign (under m_lock).
    Status mechanismsOf(PKCS11_SLOT& slot, std::vector<unsigned long>& out);
    // A PSS signature by the token's CKM_RSA_PKCS_PSS, in a session of its own (under m_lock).
    Status signPssOnToken(PKCS11_SLOT& slot, const CTokenIdentity& identity, int mdNid,
                          std::span<const unsigned char> digest, std::vector<unsigned char>& signature);

    std::string m_path;
    std::mutex m_lock;  // every libp11 call, m_holders
    std::unique_ptr<Context> m_context;
    // Holders of each token's login, by token serial number and label.
    std::map<std::pair<std::string, std::string>, unsigned int> m_holders;
};
