// PEM certificate stores on a temporary root: the user's store under <root>/home and the
// machine's under <root>/opt, filled with fixture files (certificates and keys made by the
// openssl command line) and opened through CFileCertStore. The tests run as root, so the
// files they make are root's, as the machine store requires.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "certs/CCertStore.h"
#include "certs/CCollectiveCertStore.h"
#include "certs/CertStatusCodes.h"
#include "certs/CCertificate.h"
#include "certs/CFileCertStore.h"
#include "certs/CertFixtures.h"
#include "common/LogTestSupport.h"

namespace pemstoretest {

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Owns the certificates of a listing.
struct OwnedCerts
{
    CCertStore::CertList certs;
    ~OwnedCerts()
    {
        for (CCertificate* cert : certs) delete cert;
    }
    // The first common name of each certificate, in list order.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (CCertificate* cert : certs) {
            std::list<std::string> cns;
            cert->GetCNList(cns);
            names.push_back(cns.empty() ? std::string() : cns.front());
        }
        return names;
    }
};

// Makes the collective store open the user's and the machine's PEM stores on roots (and no
// other store) until the factory is reset with CCollectiveCertStore::SetStoreFactory({}).
inline void UsePemStoresOn(const CFileCertStore::Roots& roots)
{
    CCollectiveCertStore::SetStoreFactory(
        [roots](uint32_t bit, const std::string& user, std::unique_ptr<CCertStore>& out) -> long {
            if (bit != CERT_STORE_PEM_USER && bit != CERT_STORE_PEM_MACHINE) return CERTSTORE_ERROR_NOT_IMPLEMENTED;
            long status = 0;
            auto store = std::make_unique<CFileCertStore>(status, user, bit, roots);
            if (status == 0) out = std::move(store);
            return status;
        });
}

class PemStoreTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        m_roots.machineRoot = m_dir.path() + "/opt";
        m_roots.userHome = m_dir.path() + "/home";
        std::filesystem::create_directories(m_roots.machineRoot);
        std::filesystem::create_directories(m_roots.userHome);
        ::chmod(m_dir.path().c_str(), 0755);
    }

    static certtest::CertFactory& Certs() { return certtest::StandardCerts(); }

    std::string Folder(uint32_t store, const std::string& sub) const
    {
        const std::string root = store == CERT_STORE_PEM_MACHINE ? m_roots.machineRoot : m_roots.userHome;
        return root + CFileCertStore::CERT_FOLDER + sub;
    }

    // Writes contents to <store folder>/<sub>/<name>, making the folders (0755).
    std::string Put(uint32_t store, const std::string& sub, const std::string& name, const std::string& contents,
                    mode_t mode = 0644) const
    {
        const std::string folder = Folder(store, sub);
        std::filesystem::create_directories(folder);
        for (std::filesystem::path p = folder; p.string().size() > m_dir.path().size(); p = p.parent_path()) {
            if (!p.filename().empty()) ::chmod(p.c_str(), 0755);
        }
        const std::string path = folder + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
        ::chmod(path.c_str(), mode);
        return path;
    }

    // A fixture's certificate PEM as a client file with its key in private/ (key 0600).
    void PutClient(uint32_t store, const std::string& fixture, const std::string& fileName) const
    {
        const certtest::CertFixture* f = Certs().Get(fixture);
        ASSERT_NE(f, nullptr);
        Put(store, "client/", fileName, ReadText(f->certPath));
        Put(store, "client/private/", fileName.substr(0, fileName.size() - 4) + ".key", ReadText(f->keyPath), 0600);
        ::chmod(Folder(store, "client/private/").c_str(), 0700);
    }

    void PutCert(uint32_t store, const std::string& sub, const std::string& fixture, const std::string& fileName) const
    {
        const certtest::CertFixture* f = Certs().Get(fixture);
        ASSERT_NE(f, nullptr);
        Put(store, sub, fileName, ReadText(f->certPath));
    }

    std::unique_ptr<CFileCertStore> Open(uint32_t store) const
    {
        long status = -1;
        auto opened = std::make_unique<CFileCertStore>(status, "tester", store, m_roots);
        EXPECT_EQ(status, 0);
        return opened;
    }

    CFileCertStore::Roots m_roots;
};

}  // namespace pemstoretest
