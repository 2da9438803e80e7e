// Shared by the fuzz targets whose code lists, opens or deletes certificates: the collective
// store is made once, over the PEM stores (user and machine) of a private temporary folder,
// and kept acquired for the process. No input opens the machine's stores or loads a token
// module, and no input pays for opening stores again.
#pragma once

#include "FuzzTempFolder.h"
#include "certs/CCollectiveCertStore.h"
#include "certs/CFileCertStore.h"
#include "certs/CertObj.h"
#include "certs/CertStatusCodes.h"
#include "certs/CertificateTypes.h"
#include "common/CInstanceSmartPtr.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// The roots of the fixture's PEM stores; the stores are empty until a target puts files there.
inline const CFileCertStore::Roots& fuzzFixtureCertStores()
{
    static const CFileCertStore::Roots roots = [] {
        const std::string folder = fuzzMakeTempFolder("certstores");
        CFileCertStore::Roots made;
        made.machineRoot = folder + "/machine";
        made.userHome = folder + "/user";
        std::filesystem::create_directories(made.machineRoot + CFileCertStore::CERT_FOLDER);
        std::filesystem::create_directories(made.userHome + CFileCertStore::CERT_FOLDER);
        CCollectiveCertStore::SetStoreFactory(
            [made](uint32_t bit, const std::string& user, std::unique_ptr<CCertStore>& out) -> long {
                if (bit != CERT_STORE_PEM_USER && bit != CERT_STORE_PEM_MACHINE) {
                    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
                }
                long status = 0;
                auto store = std::make_unique<CFileCertStore>(status, user, bit, made);
                if (status == 0) out = std::move(store);
                return status;
            });
        // Held for the process: every later acquisition finds the stores open.
        static CInstanceSmartPtr<CCollectiveCertStore> held;
        if (CCollectiveCertStore::AcquireStore(held, CCollectiveCertStore::ALL_STORES, CertObj::LoginUserName()) !=
            0) {
            std::abort();
        }
        return made;
    }();
    return roots;
}
