// SoftHSM2 smart-card tokens made at test time: a token folder and configuration of the
// test's own (SOFTHSM2_CONF points at it while the object lives), tokens initialised with
// softhsm2-util, identities (a certificate and its private key under one id) written with
// opensc's pkcs11-tool, tokens deleted again to play a removed card, and tokens initialised
// through the module this process loaded to play a card put in while the program runs. The
// module is loaded by the code under test from ModulePath(); it reads the configuration (and
// its token folder) when it is initialised, so a test makes this object before the first
// store lists tokens. The store reaches SoftHSM2 by its path, or through p11-kit's proxy (the
// store's default), where the softhsm2 package registers it; p11-kit run as root reads only
// the system's module files, and SoftHSM2 still reads SOFTHSM2_CONF behind the proxy.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include <p11-kit/pkcs11.h>

#include "certs/CertFixtures.h"
#include "common/TempDir.h"
#include "common/ToolRunnerSupport.h"

namespace softhsm_test {

constexpr const char* MODULE_PATH = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* SOFTHSM_UTIL = "/usr/bin/softhsm2-util";
constexpr const char* PKCS11_TOOL = "/usr/bin/pkcs11-tool";
constexpr const char* USER_PIN = "Pin-7301-tok";  // distinctive: tests look for it in logs
constexpr const char* SO_PIN = "87654321";

class SoftHsmTokens
{
public:
    // extraConfig: further lines of the configuration (for example a slots.mechanisms line
    // that takes mechanisms away from the tokens).
    explicit SoftHsmTokens(const std::string& extraConfig = "")
    {
        const std::string tokens = m_dir.Path("tokens");
        std::filesystem::create_directories(tokens);
        m_conf = m_dir.Write("softhsm2.conf", "directories.tokendir = " + tokens +
                                                   "\nobjectstore.backend = file\nlog.level = ERROR\n"
                                                   "slots.removable = true\n" + extraConfig);
        ::setenv("SOFTHSM2_CONF", m_conf.c_str(), 1);
    }
    ~SoftHsmTokens() { ::unsetenv("SOFTHSM2_CONF"); }
    SoftHsmTokens(const SoftHsmTokens&) = delete;
    SoftHsmTokens& operator=(const SoftHsmTokens&) = delete;

    static bool Available()
    {
        return ::access(MODULE_PATH, R_OK) == 0 && ::access(SOFTHSM_UTIL, X_OK) == 0 &&
               ::access(PKCS11_TOOL, X_OK) == 0;
    }
    static std::string ModulePath() { return MODULE_PATH; }

    // Whether a system module file of p11-kit registers SoftHSM2.
    static bool RegisteredWithP11Kit()
    {
        for (const char* folder : {"/usr/share/p11-kit/modules", "/etc/pkcs11/modules"}) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
                if (entry.path().extension() != ".module") continue;
                std::ifstream file(entry.path());
                for (std::string line; std::getline(file, line);) {
                    if (line.rfind("module:", 0) == 0 && line.find("libsofthsm2.so") != std::string::npos) return true;
                }
            }
        }
        return false;
    }

    bool InitToken(const std::string& label) const
    {
        std::string out;
        return tool_test::runTool({SOFTHSM_UTIL, "--init-token", "--free", "--label", label, "--pin", USER_PIN,
                                   "--so-pin", SO_PIN},
                                  out);
    }

    // Writes a certificate (PEM file) and its private key (PEM file) under id (hex).
    bool AddIdentity(const std::string& label, const std::string& certPem, const std::string& keyPem,
                     const std::string& id) const
    {
        const std::string certDer = m_dir.Path(label + "-" + id + ".crt.der");
        const std::string keyDer = m_dir.Path(label + "-" + id + ".key.der");
        if (certtest::CertFactory::RunOpenssl({"x509", "-in", certPem, "-outform", "DER", "-out", certDer}) != 0 ||
            certtest::CertFactory::RunOpenssl({"pkcs8", "-topk8", "-nocrypt", "-in", keyPem, "-outform", "DER",
                                               "-out", keyDer}) != 0) {
            return false;
        }
        std::string out;
        const std::vector<std::string> common = {PKCS11_TOOL, "--module", MODULE_PATH, "--token-label", label,
                                                 "--login", "--pin", USER_PIN};
        std::vector<std::string> key = common;
        key.insert(key.end(), {"--write-object", keyDer, "--type", "privkey", "--id", id, "--label", "key-" + id,
                               "--private"});
        std::vector<std::string> cert = common;
        cert.insert(cert.end(), {"--write-object", certDer, "--type", "cert", "--id", id, "--label", "cert-" + id});
        return tool_test::runTool(key, out) && tool_test::runTool(cert, out);
    }

    // Writes a certificate alone (no key), as a token carries its issuing CA certificates;
    // id (hex) may be empty.
    bool AddCertificate(const std::string& label, const std::string& certPem, const std::string& id) const
    {
        const std::string certDer = m_dir.Path(label + "-" + id + ".ca.der");
        if (certtest::CertFactory::RunOpenssl({"x509", "-in", certPem, "-outform", "DER", "-out", certDer}) != 0) {
            return false;
        }
        std::string out;
        std::vector<std::string> args = {PKCS11_TOOL, "--module", MODULE_PATH, "--token-label", label, "--login",
                                         "--pin", USER_PIN, "--write-object", certDer, "--type", "cert",
                                         "--label", "ca-" + (id.empty() ? std::string("noid") : id)};
        // Without an id it pairs with no key: a CA certificate, not an identity.
        if (!id.empty()) args.insert(args.end(), {"--id", id});
        return tool_test::runTool(args, out);
    }

    // Initialises a token (label, SO PIN, user PIN) in the free slot of the module already loaded
    // in this process: SoftHSM2 reads its token folder only when it is initialised, so a token
    // that softhsm2-util makes later is not seen by it. Identities go on it by AddIdentity.
    // The label is padded with pad (PKCS#11 pads with blanks; some modules pad with NUL).
    static bool InsertToken(const std::string& label, char pad = ' ')
    {
        void* library = ::dlopen(MODULE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (library == nullptr) return false;
        using GetFunctionList = CK_RV (*)(CK_FUNCTION_LIST**);
        auto get = reinterpret_cast<GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
        CK_FUNCTION_LIST* functions = nullptr;
        const bool inserted = get != nullptr && get(&functions) == CKR_OK && functions != nullptr &&
                              initFreeSlot(*functions, label, pad);
        ::dlclose(library);
        return inserted;
    }

    // Initialises the token of that label anew in the module loaded in this process (its
    // objects go): what C_InitToken answers, CKR_SESSION_EXISTS while this process has a
    // session open on the token.
    static CK_RV InitTokenAnew(const std::string& label)
    {
        void* library = ::dlopen(MODULE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (library == nullptr) return CKR_GENERAL_ERROR;
        using GetFunctionList = CK_RV (*)(CK_FUNCTION_LIST**);
        auto get = reinterpret_cast<GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
        CK_FUNCTION_LIST* functions = nullptr;
        CK_RV rv = CKR_GENERAL_ERROR;
        if (get != nullptr && get(&functions) == CKR_OK && functions != nullptr) rv = initAnew(*functions, label);
        ::dlclose(library);
        return rv;
    }

    bool DeleteToken(const std::string& label) const
    {
        std::string out;
        return tool_test::runTool({SOFTHSM_UTIL, "--delete-token", "--token", label}, out);
    }

private:
    static CK_RV initAnew(CK_FUNCTION_LIST& f, const std::string& label)
    {
        CK_ULONG count = 0;
        if (f.C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return CKR_GENERAL_ERROR;
        std::vector<CK_SLOT_ID> slots(count);
        if (count == 0 || f.C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return CKR_GENERAL_ERROR;
        std::string padded = label;
        for (CK_SLOT_ID slot : slots) {
            CK_TOKEN_INFO info{};
            padded.resize(sizeof(info.label), ' ');
            if (f.C_GetTokenInfo(slot, &info) != CKR_OK || std::memcmp(info.label, padded.data(), padded.size()) != 0) {
                continue;
            }
            std::string so = SO_PIN;
            return f.C_InitToken(slot, reinterpret_cast<CK_UTF8CHAR*>(so.data()), so.size(),
                                 reinterpret_cast<CK_UTF8CHAR*>(padded.data()));
        }
        return CKR_TOKEN_NOT_PRESENT;
    }

    static bool initFreeSlot(CK_FUNCTION_LIST& f, const std::string& label, char pad)
    {
        CK_ULONG count = 0;
        if (f.C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK) return false;
        std::vector<CK_SLOT_ID> slots(count);
        if (count == 0 || f.C_GetSlotList(CK_FALSE, slots.data(), &count) != CKR_OK) return false;
        for (CK_SLOT_ID slot : slots) {
            CK_TOKEN_INFO info{};
            if (f.C_GetTokenInfo(slot, &info) != CKR_OK || (info.flags & CKF_TOKEN_INITIALIZED) != 0) continue;
            std::string so = SO_PIN;
            std::string user = USER_PIN;
            std::string padded = label;
            padded.resize(sizeof(info.label), pad);
            const auto text = [](std::string& s) { return reinterpret_cast<CK_UTF8CHAR*>(s.data()); };
            if (f.C_InitToken(slot, text(so), so.size(), text(padded)) != CKR_OK) return false;
            CK_SESSION_HANDLE session = 0;
            if (f.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK) {
                return false;
            }
            const bool pinSet =
                f.C_Login(session, CKU_SO, text(so), so.size()) == CKR_OK &&
                f.C_InitPIN(session, text(user), user.size()) == CKR_OK && f.C_Logout(session) == CKR_OK;
            f.C_CloseSession(session);
            return pinSet;
        }
        return false;
    }

    TempDir m_dir;
    std::string m_conf;
};

}  // namespace softhsm_test
