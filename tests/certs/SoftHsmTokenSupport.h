// SoftHSM2 smart-card tokens made at test time: a token folder and configuration of the
// test's own (SOFTHSM2_CONF points at it while the object lives), tokens initialised with
// softhsm2-util, identities (a certificate and its private key under one id) written with
// opensc's pkcs11-tool, tokens deleted again to play a removed card. The module is loaded
// by the code under test from ModulePath(); it reads the configuration when it is
// initialised, so a test makes this object before the first store lists tokens.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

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

    bool DeleteToken(const std::string& label) const
    {
        std::string out;
        return tool_test::runTool({SOFTHSM_UTIL, "--delete-token", "--token", label}, out);
    }

private:
    TempDir m_dir;
    std::string m_conf;
};

}  // namespace softhsm_test
