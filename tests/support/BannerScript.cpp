#include "tests/support/BannerScript.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

namespace corvane::testing {

ProgramRun runBannerScript(const std::filesystem::path& script, const std::string& base64Text,
                           const std::vector<std::string>& environment) {
    // Through a file: a long text would not fit in an argument of the shell that pipes it.
    static std::atomic<int> runs{0};
    const auto input = std::filesystem::temp_directory_path() /
                       ("banner-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
    std::ofstream(input, std::ios::binary | std::ios::trunc) << base64Text << "\n";
    auto run = runProgram(
        {"/bin/sh", "-c", "exec \"$1\" - <\"$2\"", "sh", script.string(), input.string()},
        environment);
    std::filesystem::remove(input);
    return run;
}

}  // namespace corvane::testing
