// Helpers of the preference-manager tests: a private installation root and home folder
// installed as the storage paths, writers of profiles, preference files and the local
// policy file, a recording update callback and a recording global-preferences saver. The
// fixture gives back every acquisition of the manager singleton after each test.
#pragma once

#include "common/CStoragePath.h"
#include "common/LogTestSupport.h"
#include "common/StorageTestSupport.h"
#include "prefs/IGlobalPreferencesSaver.h"
#include "prefs/IPreferenceUpdateCB.h"
#include "prefs/PreferenceMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace prefmgr_test {

// Both parts are pasted in as raw XML without escaping, so a caller passes whole elements. An
// empty hosts string leaves an empty ServerList in the profile.
inline std::string profileXml(const std::string& clientInit, const std::string& hosts = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n<ClientInitialization>\n" +
           clientInit + "</ClientInitialization>\n<ServerList>\n" + hosts +
           "</ServerList>\n</Profile>\n";
}

// The extra XML lands inside the HostEntry, after the address, which is how a test gives one host
// its own CertificatePinList.
inline std::string hostEntry(const std::string& name, const std::string& address,
                             const std::string& extra = "")
{
    return "<HostEntry><HostName>" + name + "</HostName><HostAddress>" + address +
           "</HostAddress>" + extra + "</HostEntry>\n";
}

// A preference file with the given automatic elements and controllable preferences.
inline std::string preferenceFileXml(const std::string& automatic, const std::string& controllable)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportPreferences>\n" + automatic +
           "<ControllablePreferences>" + controllable +
           "</ControllablePreferences>\n</QuellaportPreferences>\n";
}

// Counts calls and may override values or run code on completion.
class RecordingCallback : public IPreferenceUpdateCB
{
public:
    void OnLoadPreferencesComplete() override
    {
        // Counted before the hook runs, so code in onComplete already sees its own call included.
        ++completed;
        if (onComplete) onComplete();
    }
    bool IsPreferenceOverridable(PreferenceId id) override
    {
        // The lock is private and covers only the lookups made by callbacks. A test writes to the
        // map without it, so overrides must be filled before another thread can call in.
        std::lock_guard<std::mutex> guard(m_lock);
        return overrides.count(id) != 0;
    }
    void OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Counts every request, including those that leave the value as it was.
        ++overrideCalls;
        changed = false;
        auto it = overrides.find(id);
        // An override equal to the current value is not reported as a change. With "true" stored
        // and "true" passed in, changed stays false and value is not touched.
        if (it != overrides.end() && it->second != value) {
            value = it->second;
            changed = true;
        }
    }

    std::map<PreferenceId, std::string> overrides;
    std::function<void()> onComplete;
    std::atomic<int> completed{0};
    std::atomic<int> overrideCalls{0};

private:
    std::mutex m_lock;
};

// Keeps a copy of each update in call order and answers with result, so a test can set that to a
// nonzero code to make a save fail. There is no lock, so updates should be read only when no save
// is running.
class RecordingSaver : public IGlobalPreferencesSaver
{
public:
    long SaveGlobalPreferences(const GlobalPreferenceUpdate& update) override
    {
        updates.push_back(update);
        return result;
    }
    std::vector<GlobalPreferenceUpdate> updates;
    long result = 0;
};

class PreferenceMgrTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        ASSERT_FALSE(m_root.path().empty());
        m_home = m_root.path() + "/home/me";
        std::filesystem::create_directories(m_home);
        CStoragePath::Roots roots;
        roots.installDir = m_root.path() + "/opt/vexlo/morrowline";
        roots.tempDir = m_root.path() + "/tmp";
        const std::string homes = m_root.path() + "/home/";
        // The prefix is captured by copy because the resolver outlives this function's locals. An
        // empty user name maps to "me", which gives the same folder as m_home.
        roots.userHome = [homes](const std::string& user, std::string& home) {
            home = homes + (user.empty() ? std::string("me") : user);
            return true;
        };
        // Reports that there is no home variable, so nothing from the real environment enters the
        // paths.
        roots.homeVariable = [](std::string&) { return false; };
        // The storage singleton has to exist before the path queries below. If this fails, SetUp
        // stops here, which is why TearDown checks m_storage for null.
        ASSERT_EQ(CStoragePath::CreateSingletonInstance(m_storage, roots), 0);
        m_installDir = roots.installDir + "/";
        // Taken as returned, while the profile paths get a slash appended. globalFile() adds the
        // file name directly, so this path must already end in a slash.
        m_globalDir = m_storage->GetVpnGlobalDataPath();
        m_profileDir = m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER) + "/";
        m_mgmtProfileDir = m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_MANAGEMENT) + "/";
        m_userDir = m_home + "/.vpn/";
        for (const auto& dir : {m_globalDir, m_profileDir, m_mgmtProfileDir, m_userDir}) {
            std::filesystem::create_directories(dir);
        }
        startLog();
    }

    void TearDown() override
    {
        // Give back every acquisition, also those of a test that failed half-way.
        if (PreferenceMgr* mgr = PreferenceMgr::acquireInstance()) {
            // The count is read once, after acquireInstance, so it includes the acquisition just
            // made here. If a test leaves two, the loop starts at three and releases three times.
            // The manager must not be used after the last release.
            for (unsigned int n = PreferenceMgr::GetAcquisitionCount(); n > 0; --n) {
                mgr->releaseInstance();
            }
        }
        CapturedLogTest::TearDown();
        // Released after the manager is gone, since the manager works on the paths installed
        // through this storage object.
        if (m_storage != nullptr) m_storage->releaseInstance();
    }

    // The caller holds one acquisition, and TearDown gives it back unless the test does so first.
    // A failed creation is only recorded, because a gtest ASSERT cannot be used in a function that
    // returns a value.
    PreferenceMgr* create(bool privileged = false, IPreferenceUpdateCB* callback = nullptr,
                          VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER)
    {
        PreferenceMgr* mgr = nullptr;
        EXPECT_EQ(PreferenceMgr::createSingletonInstance(mgr, privileged, callback, scope, true, {}), 0);
        return mgr;
    }

    void writeProfile(const std::string& name, const std::string& xml)
    {
        storage_test::writeText(m_profileDir + name, xml);
    }
    void writeUserFile(const std::string& xml) { storage_test::writeText(userFile(), xml); }
    void writeGlobalFile(const std::string& xml) { storage_test::writeText(globalFile(), xml); }
    void writePolicy(const std::string& xml)
    {
        storage_test::writeText(m_installDir + "QuellaportLocalPolicy.xml", xml);
    }
    std::string userFile() const { return m_userDir + ".quellaport"; }
    std::string globalFile() const { return m_globalDir + ".quellaport_global"; }

    // A failed read marks the test as failed with the preference's name, then still returns the
    // string, so the caller's own comparison may fail as well.
    static std::string valueOf(PreferenceMgr* mgr, PreferenceId id)
    {
        std::string value;
        EXPECT_EQ(mgr->getPreferenceValue(id, value), 0) << PreferenceBase::getPreferenceNameFromId(id);
        return value;
    }
    // Whether a preference file's controllable set holds the preference.
    static bool fileHolds(PreferenceMgr* mgr, PreferenceScope scope, PreferenceId id,
                          std::string* value = nullptr)
    {
        // Declared before the guard so that it is destroyed after it: the lock is released while
        // the file object is still held.
        std::shared_ptr<UserPreferences> file;
        if (mgr->getParsedPreferenceFile(scope, file) != 0 || file == nullptr) return false;
        CManualLockGuard guard(file->getLock());
        Preference* preference = nullptr;
        if (!file->getControllablePreferences()->getPreference(id, preference) || preference == nullptr) {
            return false;
        }
        // Copied while the lock is held, and written only when the preference was found. On false
        // the caller's string keeps its old content.
        if (value != nullptr) *value = preference->getPreferenceValue();
        return true;
    }

    // Both texts must occur in the same entry, in either order; two entries holding one each do
    // not count.
    size_t countLoggedBoth(const std::string& a, const std::string& b) const
    {
        size_t n = 0;
        for (const auto& e : entries()) {
            if (e.text.find(a) != std::string::npos && e.text.find(b) != std::string::npos) ++n;
        }
        return n;
    }

    // Each gtest test gets its own fixture object, so each has its own folder tree, which stays in
    // place until after TearDown.
    storage_test::TempFolder m_root;
    CStoragePath* m_storage = nullptr;
    std::string m_home;
    std::string m_installDir;
    std::string m_globalDir;
    std::string m_profileDir;
    std::string m_mgmtProfileDir;
    std::string m_userDir;
};

}  // namespace prefmgr_test
