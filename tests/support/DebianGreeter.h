#pragma once

#include <filesystem>
#include <string>

#include "tests/support/ProgramRun.h"

// Debian 12's login screen (gdm3) as its package lays it out, under a root folder, from copies of
// the package's own files in tests/fixtures/gdm3: the folder of keyfiles its generate-config
// compiles, with Debian's link to the administrator's /etc/gdm3/greeter.dconf-defaults (relative,
// so that it stays inside the root), and the profile through which the greeter reads its settings.
namespace corvane::testing {

void layOutDebianGreeter(const std::filesystem::path& root);
// Runs the compile step of the package's generate-config with the root put before its paths, as
// the display manager does at its start.
ProgramRun compileDebianGreeter(const std::filesystem::path& root);
// `dconf read` of `key` through the package's greeter profile, its database under the root: the
// value as dconf prints it, "" when unset.
std::string readDebianGreeter(const std::filesystem::path& root, const std::string& key);

}  // namespace corvane::testing
