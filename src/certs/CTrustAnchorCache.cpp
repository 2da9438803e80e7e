// Trust anchors kept while their folder is unchanged; see CTrustAnchorCache.h.
#include "certs/CTrustAnchorCache.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "certs/CAnchorIndex.h"
#include "certs/CertStatusCodes.h"
#include "common/CManualLock.h"
#include "platform/CScopedFd.h"
#include "platform/CVerificationScope.h"
#include "platform/OpenSSLPtr.h"

namespace {

struct Stamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    mode_t mode = 0;
    uid_t owner = 0;

    static Stamp Of(const struct stat& st)
    {
        return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, st.st_mode, st.st_uid};
    }
    bool operator==(const Stamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               sameTime(modified, other.modified) && sameTime(changed, other.changed) && mode == other.mode &&
               owner == other.owner;
    }
    // Whether either time lies within the settle time before now.
    bool YoungerThan(const timespec& cutoff) const { return !before(modified, cutoff) || !before(changed, cutoff); }

private:
    static bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
    static bool before(const timespec& a, const timespec& b)
    {
        return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
    }
};

// The stamp of an entry of the opened folder, the entry itself and not what a link names.
bool stampAt(int folderFd, const std::string& name, struct stat& st)
{
    return ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

struct Kept
{
    std::string folder;
    bool ownerChecked = false;
    uid_t owner = 0;
    Stamp folderStamp;
    std::vector<std::pair<std::string, Stamp>> files;  // every regular certificate file seen
    CAnchorIndex anchors;
};

CManualLock& keptLock()
{
    static CManualLock lock(500, "CTrustAnchorCache");
    return lock;
}

std::vector<Kept>& keptFolders()
{
    static std::vector<Kept> kept;
    return kept;
}

std::atomic<unsigned long> s_reads{0};
std::atomic<unsigned long> s_opens{0};

// What one load asked and what it handed out, kept for the rest of one verification.
struct Answered
{
    std::string folder;
    CCertFileAccess::Rules rules;
    std::chrono::milliseconds settleTime{0};
    bool all = false;
    std::vector<std::vector<unsigned char>> certificates;
    std::vector<X509Ptr> anchors;

    bool Asks(const std::string& f, const CCertFileAccess::Rules& r, std::chrono::milliseconds settle, bool a,
              const std::vector<std::vector<unsigned char>>& c) const
    {
        return folder == f && rules.ownerChecked == r.ownerChecked && rules.owner == r.owner &&
               rules.privateKey == r.privateKey && settleTime == settle && all == a && certificates == c;
    }
};

// Whether a verification is under way on this thread, and the answers of its loads so far.
thread_local std::vector<Answered> t_answers;
const bool s_forgetsAtEnd = CVerificationScope::OnEnd([] { t_answers.clear(); });

long handOutAgain(const std::vector<X509Ptr>& answered, STACK_OF(X509)* anchors)
{
    for (const X509Ptr& certificate : answered) {
        if (X509_up_ref(certificate.get()) != 1) return CERTSTORE_ERROR_PROVIDER_ERROR;
        X509Ptr reference(certificate.get());
        if (sk_X509_push(anchors, reference.get()) <= 0) return CERTSTORE_ERROR_PROVIDER_ERROR;
        (void)reference.release();
    }
    return 0;
}

// Within a verification, the answer of an earlier load that asked the same; otherwise the
// anchors as withAnchors gives them, remembered for the rest of the verification.
long answerOnce(const std::string& folder, const CCertFileAccess::Rules& rules, std::chrono::milliseconds settleTime,
                bool all, const std::vector<std::vector<unsigned char>>& certificates, STACK_OF(X509)* anchors,
                const std::function<long()>& load)
{
    if (!CVerificationScope::Active()) return load();
    for (const Answered& answered : t_answers) {
        if (answered.Asks(folder, rules, settleTime, all, certificates)) return handOutAgain(answered.anchors, anchors);
    }
    const int before = sk_X509_num(anchors);
    const long rc = load();
    if (rc != 0) return rc;
    Answered answered{folder, rules, settleTime, all, certificates, {}};
    for (int i = before; i < sk_X509_num(anchors); ++i) {
        X509* certificate = sk_X509_value(anchors, i);
        if (X509_up_ref(certificate) != 1) return 0;  // not remembered; the next load asks again
        answered.anchors.emplace_back(certificate);
    }
    t_answers.push_back(std::move(answered));
    return 0;
}

// Whether what was kept is still what the opened folder holds.
bool stillCurrent(const Kept& kept, int folderFd, const Stamp& folderStamp)
{
    if (!(kept.folderStamp == folderStamp)) return false;
    for (const auto& [name, stamp] : kept.files) {
        struct stat st {};
        if (!stampAt(folderFd, name, st) || !(Stamp::Of(st) == stamp)) return false;
    }
    return true;
}

// The folder's anchors as kept, or as read now, given to handOut under the lock.
long withAnchors(const std::string& folder, const CCertFileAccess::Rules& rules, std::chrono::milliseconds settleTime,
                 const std::function<long(CAnchorIndex&)>& handOut)
{
    CScopedFd folderFd;
    struct stat folderStat {};
    s_opens.fetch_add(1);
    long rc = CCertFileAccess::OpenFolder(folder, rules, folderFd, &folderStat);
    if (rc == CERTSTORE_ERROR_CERT_NOT_FOUND) return 0;
    if (rc != 0) return rc;
    const Stamp folderStamp = Stamp::Of(folderStat);

    CManualLockGuard guard(keptLock());
    std::vector<Kept>& kept = keptFolders();
    auto same = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) {
        return k.folder == folder && k.ownerChecked == rules.ownerChecked && k.owner == rules.owner;
    });
    if (same != kept.end() && stillCurrent(*same, folderFd.get(), folderStamp)) {
        return handOut(same->anchors);
    }
    if (same != kept.end()) kept.erase(same);

    // Read as the folder is now. Stamps come before the bytes they vouch for.
    s_reads.fetch_add(1);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto settle = std::chrono::duration_cast<std::chrono::nanoseconds>(settleTime).count();
    timespec cutoff{now.tv_sec - static_cast<time_t>(settle / 1000000000), now.tv_nsec - settle % 1000000000};
    if (cutoff.tv_nsec < 0) {
        cutoff.tv_nsec += 1000000000;
        --cutoff.tv_sec;
    }
    Kept fresh{folder, rules.ownerChecked, rules.owner, folderStamp, {}, {}};
    bool settled = !folderStamp.YoungerThan(cutoff);
    std::vector<CCertFileAccess::FolderEntry> entries;
    if (CCertFileAccess::ListFolder(folderFd.get(), entries) != 0) return 0;
    std::sort(entries.begin(), entries.end(), [](const CCertFileAccess::FolderEntry& a,
                                                 const CCertFileAccess::FolderEntry& b) { return a.name < b.name; });
    for (const CCertFileAccess::FolderEntry& entry : entries) {
        // Links are passed over, by the listing's own type: the system folder's files are
        // links to the packaged certificates, which its one bundle file holds as well.
        if (!CCertFileAccess::IsCertFileName(entry.name) ||
            !CCertFileAccess::IsRegularFileEntry(folderFd.get(), entry)) {
            continue;
        }
        // The stamp is the opened file's, taken before its bytes are read; a file that
        // cannot be opened is stamped by name, so that a change that makes it readable is seen.
        std::vector<unsigned char> pem;
        struct stat st {};
        rc = CCertFileAccess::ReadFileAt(folderFd.get(), entry.name, folder + "/" + entry.name, rules, pem, &st);
        if (st.st_mode == 0 && !stampAt(folderFd.get(), entry.name, st)) st = {};
        if (S_ISREG(st.st_mode)) {
            fresh.files.emplace_back(entry.name, Stamp::Of(st));
            settled = settled && !fresh.files.back().second.YoungerThan(cutoff);
        }
        if (rc == CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED) return rc;
        if (rc != 0) continue;
        (void)fresh.anchors.AddPem(pem);  // a file without a usable certificate adds none
    }
    rc = handOut(fresh.anchors);
    if (rc == 0 && settled) kept.push_back(std::move(fresh));
    return rc;
}

}  // namespace

long CTrustAnchorCache::Load(const std::string& folder, const CCertFileAccess::Rules& rules,
                             std::chrono::milliseconds settleTime, STACK_OF(X509)* anchors)
{
    if (anchors == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    return answerOnce(folder, rules, settleTime, true, {}, anchors, [&] {
        return withAnchors(folder, rules, settleTime,
                           [anchors](CAnchorIndex& index) { return index.HandOutAll(anchors); });
    });
}

long CTrustAnchorCache::LoadFor(const std::string& folder, const CCertFileAccess::Rules& rules,
                                std::chrono::milliseconds settleTime,
                                const std::vector<std::vector<unsigned char>>& certificates, STACK_OF(X509)* anchors)
{
    if (anchors == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    return answerOnce(folder, rules, settleTime, false, certificates, anchors, [&] {
        return withAnchors(folder, rules, settleTime,
                           [&](CAnchorIndex& index) { return index.HandOutFor(certificates, anchors); });
    });
}

unsigned long CTrustAnchorCache::DecodedCount(const std::string& folder)
{
    CManualLockGuard guard(keptLock());
    unsigned long decoded = 0;
    for (const Kept& kept : keptFolders()) {
        if (kept.folder == folder) decoded += static_cast<unsigned long>(kept.anchors.DecodedCount());
    }
    return decoded;
}

unsigned long CTrustAnchorCache::ReadCount()
{
    return s_reads.load();
}

unsigned long CTrustAnchorCache::OpenCount()
{
    return s_opens.load();
}

