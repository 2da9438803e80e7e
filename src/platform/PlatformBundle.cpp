// Application-bundle look-up of this platform (see PlatformBundle.h).
#include "platform/PlatformBundle.h"

namespace {
// Works out the graphical client's resources path from the installation directory by text alone,
// without looking at the disk.
constexpr const char* kResourcesFolder = "resources";
}

bool PlatformBundle::GetBundleWithIdentifier(const std::string& identifier,
                                             const std::string& installDir,
                                             PlatformBundle& out)
{
    // Cleared first, so after a refused look-up CopyResourcesDirectory answers false.
    out.m_resourcesDirectory.clear();
    if (identifier != GUI_BUNDLE_IDENTIFIER || installDir.empty() || installDir[0] != '/') {
        return false;
    }
    std::string dir = installDir;
    // "/opt/app//" becomes "/opt/app/resources"; a lone "/" survives the loop and gives
    // "/resources".
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    if (dir != "/") {
        dir += '/';
    }
    out.m_resourcesDirectory = dir + kResourcesFolder;
    return true;
}

bool PlatformBundle::CopyResourcesDirectory(std::string& out) const
{
    out = m_resourcesDirectory;
    return !out.empty();
}
