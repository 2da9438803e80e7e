// The order in which the connection manager tries candidate client certificates: machine
// stores first (the 0x2 machine store ahead of the others), then the user's stores, each
// group in the order the stores gave them; and taking the next valid candidate off the
// front. Templates over the certificate type so the order is one piece of code for the
// manager's CertObj list and for tests. Used on the connect thread.
#pragma once

#include "common/CAppLog.h"

#include <algorithm>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace ClientCertCandidates {

// Store-type bits of the machine-wide stores (machine 0x2 and 0x80, PEM machine 0x800,
// system keychain 0x2000).
constexpr unsigned int MACHINE_STORE_BITS = 0x2 | 0x80 | 0x800 | 0x2000;

// 0 for the 0x2 machine store, 1 for the other machine stores, 2 for every other store.
// A rank rather than a pairwise rule, so the sort always has a strict weak order.
inline int storeRank(unsigned int storeType)
{
    if (storeType == 0x2) {
        return 0;
    }
    if (storeType == 0x80 || storeType == 0x800 || storeType == 0x2000) {
        return 1;
    }
    return 2;
}

// Whether a goes before b.
template <class Cert>
bool goesBefore(Cert* a, Cert* b)
{
    return storeRank(a->GetStoreType()) < storeRank(b->GetStoreType());
}

// Sorts the candidates by rank, keeping the given order within a rank.
template <class Cert>
void sortCandidates(std::list<Cert*>& certs)
{
    std::vector<std::pair<int, Cert*>> ranked;
    ranked.reserve(certs.size());
    for (Cert* cert : certs) {
        ranked.emplace_back(storeRank(cert->GetStoreType()), cert);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    certs.clear();
    for (const auto& [rank, cert] : ranked) {
        certs.push_back(cert);
    }
}

// The front valid candidate, taken out of the list when remove is true; with remove false it
// stays (a peek). Invalid candidates in front of it are dropped either way. Null when none
// is left.
template <class Cert>
Cert* takeNext(std::list<Cert*>& certs, bool remove)
{
    while (!certs.empty()) {
        Cert* cert = certs.front();
        const std::string text = cert->toString();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "%s", text.c_str());
        if (remove) {
            certs.pop_front();
        }
        if (cert->isCertificateValid()) {
            return cert;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Certificate not valid, getting next.");
        if (!remove) {
            certs.pop_front();
        }
    }
    return nullptr;
}

}  // namespace ClientCertCandidates
