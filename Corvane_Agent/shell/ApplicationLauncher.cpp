#include "Corvane_Agent/shell/ApplicationLauncher.h"

#include "platform/process/Process.h"

namespace corvane {

std::filesystem::path DetachedApplicationLauncher::programOf(const std::filesystem::path& bundle) {
    // "X.app/" names the same folder as "X.app".
    const std::filesystem::path folder = bundle.has_filename() ? bundle : bundle.parent_path();
    return folder / "Contents" / "MacOS" / folder.stem();
}

std::optional<Error> DetachedApplicationLauncher::launchApplication(
    const std::filesystem::path& bundle) {
    const auto started = process::spawnDetached({programOf(bundle).string()});
    if (!started) {
        return started.error();
    }
    return std::nullopt;
}

}  // namespace corvane
