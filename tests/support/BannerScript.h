#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"

namespace corvane::testing {

// Runs the banner script at `script` the way the helper tool hands it the text: "-" as its one
// argument and `base64Text` as a line on its standard input.
ProgramRun runBannerScript(const std::filesystem::path& script, const std::string& base64Text,
                           const std::vector<std::string>& environment = {});

}  // namespace corvane::testing
