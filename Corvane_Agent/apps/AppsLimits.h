#pragma once

#include <chrono>

// The time limits and retry bounds of the Homebrew runner, the cask actions and the app removal.
namespace corvane::apps {

// How long one brew command may run before its process group is killed; the agent reads it from
// AgentConfig "BrewCommandTimeout".
inline constexpr std::chrono::seconds kBrewCommandTimeout{3600};
// How long the processor query, the chmod of the askpass script and its trial run may take.
inline constexpr std::chrono::seconds kQuickToolTimeout{30};
// A reinstall starts a recovery pass only while its attempt counter is below this.
inline constexpr int kReinstallRetryLimit = 3;

}  // namespace corvane::apps
