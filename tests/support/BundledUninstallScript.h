#pragma once

#include <filesystem>

// The uninstall script acts only for the agent whose bundle holds it: tests that run it for an
// agent under a temporary root put it into that root's bundle first.
namespace corvane::testing {

// Copies the tree's uninstall script to where the agent's bundle under `root` holds it; its path.
inline std::filesystem::path bundledUninstallScript(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const fs::path script = root /
                            "Applications/Corvane Agent.app/Contents/uninstall/"
                            "Uninstall Corvane Agent.app/Contents/Resources/uninstall.sh";
    fs::create_directories(script.parent_path());
    fs::copy_file(fs::path(CORVANE_SOURCE_DIR) / "uninstaller" / "uninstall.sh", script,
                  fs::copy_options::overwrite_existing);
    return script;
}

}  // namespace corvane::testing
