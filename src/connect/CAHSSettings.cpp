// Headend-selection settings from defaults and preferences; see CAHSSettings.h.
#include "connect/CAHSSettings.h"

#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "prefs/PreferenceMgr.h"

#include <atomic>
#include <climits>

namespace {

// Builds a settings copy in layers: the override or the built-in defaults first, then the
// preferences on top. The enabling preference is read first and gates the two tuning ones, so a
// disabled or unreadable switch leaves those at their defaults. The override is kept as a bare
// pointer, not a copy, so the settings it points to must outlive every GetSettings call that may
// load it.
std::atomic<const HS_SETTINGS*> g_defaultsOverride{nullptr};

bool readPreference(PreferenceMgr& mgr, PreferenceId id, const char* name, std::string& value)
{
    const long rc = mgr.getPreferenceValue(id, value);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc, "%s", name);
        return false;
    }
    return true;
}

}  // namespace

void CAHSSettings::setDefaultsOverride(const HS_SETTINGS* defaults)
{
    g_defaultsOverride.store(defaults);
}

// Digits are taken up to the first other character, so "15%" gives 15 and "-5" gives 0. The cap is
// checked after each digit, which keeps the 64-bit value from overflowing on long input.
uint32_t CAHSSettings::readNumber(const std::string& text)
{
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

void CAHSSettings::GetSettings(HS_SETTINGS& settings)
{
    const HS_SETTINGS* defaults = g_defaultsOverride.load();
    settings = defaults != nullptr ? *defaults : HS_SETTINGS{};
    // Cleared even when the defaults set it, so each early return below leaves selection off.
    settings.enabled = false;

    CInstanceSmartPtr<PreferenceMgr> mgr;
    if (!mgr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::acquireInstance failed");
        return;
    }
    std::string value;
    if (!readPreference(*mgr, EnableAutomaticServerSelection, "EnableAutomaticServerSelection", value)) {
        return;
    }
    settings.enabled = value == PreferenceBase::PreferenceEnabled;
    if (!settings.enabled) {
        return;
    }
    if (readPreference(*mgr, AutoServerSelectionSuspendTime, "AutoServerSelectionSuspendTime", value) &&
        !value.empty()) {
        const uint32_t number = readNumber(value);
        if (number != 0) {
            settings.suspendTime = number;
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid value %d for preference AutoServerSelectionSuspendTime",
                          static_cast<int>(number));
        }
    }
    if (readPreference(*mgr, AutoServerSelectionImprovement, "AutoServerSelectionImprovement", value) &&
        !value.empty()) {
        const uint32_t number = readNumber(value);
        // Text such as "9" or "abc" is refused and the default stays, 20 unless overridden.
        if (number >= 10) {
            settings.improvementPercent = number;
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid value %d for preference AutoServerSelectionImprovement",
                          static_cast<int>(number));
        }
    }
}
