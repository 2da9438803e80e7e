// Stand-in for the host's application-bundle service: finds a loaded bundle by its
// identifier and answers its resources directory. On this platform the graphical
// client's resources live in the "resources" folder of the installation directory, so
// the look-up is computed from the installation directory it is given. Stateless; any
// thread may call it.
#pragma once

#include <string>

class PlatformBundle
{
public:
    // Identifier of the graphical client's bundle.
    static constexpr const char* GUI_BUNDLE_IDENTIFIER = "com.vexlo.morrowline.gui";

    // Finds the bundle with this identifier for an installation under installDir
    // (absolute, with or without a trailing '/'). False when no such bundle is known.
    static bool GetBundleWithIdentifier(const std::string& identifier,
                                        const std::string& installDir, PlatformBundle& out);

    // The bundle's resources directory: an absolute path without a trailing '/'.
    // False when the bundle has none.
    bool CopyResourcesDirectory(std::string& out) const;

private:
    std::string m_resourcesDirectory;
};
