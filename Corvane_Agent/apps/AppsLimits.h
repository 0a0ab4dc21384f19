#pragma once

#include <chrono>

// The time limits and retry bounds of the Homebrew runner, the cask actions and the app removal.
namespace corvane::apps {

// How long one brew command may run before its process group is killed; the agent reads it from
// AgentConfig "BrewCommandTimeout".
inline constexpr std::chrono::seconds kBrewCommandTimeout{3600};
// How long the processor query and the askpass script's trial run may take.
inline constexpr std::chrono::seconds kQuickToolTimeout{30};
// A reinstall starts a recovery pass only while its attempt counter is below this.
inline constexpr int kReinstallRetryLimit = 3;
// The password dialog gives up by itself after 120 seconds; its process is killed after this.
inline constexpr std::chrono::seconds kPasswordDialogTimeout{130};
// Password prompts for one cask action: a failure after this many typed passwords ends it.
inline constexpr int kPasswordPromptLimit = 3;
// How long the app store page may take to load before the tab shows that it failed.
inline constexpr std::chrono::seconds kAppStoreLoadTimeout{50};
// A refresh of the installed-app list within this long of the last one is skipped.
inline constexpr std::chrono::seconds kAppListRefreshInterval{10};

}  // namespace corvane::apps
