// The PEM certificate stores of the library pointed at a temporary folder for the length of
// one test: the user's store under <dir>/user and the machine's under <dir>/machine, filled
// with files of the test PKI (testbed/gateway/make-test-pki). The collective store opens
// them through the factory set here, so the production verifier and certificate objects
// read exactly these folders. Folders are made 0700, certificates 0644, keys 0600.
#pragma once

#include "certs/CCollectiveCertStore.h"
#include "certs/CFileCertStore.h"
#include "certs/CertificateTypes.h"
#include "certs/CertStatusCodes.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace gateway_test {

class PemStoreRoots
{
public:
    explicit PemStoreRoots(const std::string& dir)
    {
        m_roots.userHome = dir + "/user";
        m_roots.machineRoot = dir + "/machine";
        std::filesystem::create_directories(m_roots.userHome);
        std::filesystem::create_directories(m_roots.machineRoot);
        const CFileCertStore::Roots roots = m_roots;
        CCollectiveCertStore::SetStoreFactory(
            [roots](uint32_t bit, const std::string& user, std::unique_ptr<CCertStore>& out) -> long {
                if (bit != CERT_STORE_PEM_USER && bit != CERT_STORE_PEM_MACHINE) {
                    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
                }
                long status = 0;
                auto store = std::make_unique<CFileCertStore>(status, user, bit, roots);
                if (status == 0) out = std::move(store);
                return status;
            });
    }
    ~PemStoreRoots() { CCollectiveCertStore::SetStoreFactory({}); }
    PemStoreRoots(const PemStoreRoots&) = delete;
    PemStoreRoots& operator=(const PemStoreRoots&) = delete;

    const CFileCertStore::Roots& roots() const { return m_roots; }

    // A trust anchor of the user's store.
    void addUserCA(const std::string& pemPath, const std::string& name) const
    {
        copy(pemPath, folder("ca/"), name, 0644);
    }
    // A client certificate of the user's store with its key in client/private/.
    void addUserClient(const std::string& certPath, const std::string& keyPath, const std::string& name) const
    {
        copy(certPath, folder("client/"), name + ".pem", 0644);
        copy(keyPath, folder("client/private/"), name + ".key", 0600);
    }

private:
    std::string folder(const std::string& sub) const
    {
        return m_roots.userHome + CFileCertStore::CERT_FOLDER + sub;
    }
    void copy(const std::string& from, const std::string& dir, const std::string& name, mode_t mode) const
    {
        std::filesystem::create_directories(dir);
        for (std::filesystem::path p = dir; p.string().size() > m_roots.userHome.size(); p = p.parent_path()) {
            if (!p.filename().empty()) ::chmod(p.c_str(), 0700);
        }
        std::ifstream in(from, std::ios::binary);
        const std::string path = dir + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << in.rdbuf();
        ::chmod(path.c_str(), mode);
    }

    CFileCertStore::Roots m_roots;
};

}  // namespace gateway_test
