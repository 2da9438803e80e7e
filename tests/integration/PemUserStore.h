// The user's PEM certificate store of the enrollment scenarios, in a temporary home: the
// process-wide certificate store opens only it (other store kinds are not implemented
// here), until the holder is destroyed.
#pragma once

#include "certs/CCollectiveCertStore.h"
#include "certs/CFileCertStore.h"
#include "certs/CertStatusCodes.h"
#include "certs/CertificateTypes.h"

#include <filesystem>
#include <memory>
#include <string>

class PemUserStore
{
public:
    PemUserStore(const std::string& home, const std::string& machineRoot)
    {
        CFileCertStore::Roots roots;
        roots.machineRoot = machineRoot;
        roots.userHome = home;
        std::filesystem::create_directories(home);
        CCollectiveCertStore::SetStoreFactory(
            [roots](uint32_t bit, const std::string& user, std::unique_ptr<CCertStore>& out) -> long {
                if (bit != CERT_STORE_PEM_USER) return CERTSTORE_ERROR_NOT_IMPLEMENTED;
                long status = 0;
                auto store = std::make_unique<CFileCertStore>(status, user, bit, roots);
                if (status == 0) out = std::move(store);
                return status;
            });
    }
    ~PemUserStore() { CCollectiveCertStore::SetStoreFactory({}); }
    PemUserStore(const PemUserStore&) = delete;
    PemUserStore& operator=(const PemUserStore&) = delete;
};
