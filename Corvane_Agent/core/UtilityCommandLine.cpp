#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "Corvane_Agent/core/Utility.h"

namespace corvane {

bool Utility::isExecutableCommand(std::string_view command) {
    const std::string program(command.substr(0, command.find_first_of(" \t")));
    if (program.empty()) {
        return false;
    }
    struct stat status {};
    return ::stat(program.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(program.c_str(), X_OK) == 0;
}

std::vector<std::string> Utility::removeLinesContaining(const std::vector<std::string>& lines,
                                                        const std::vector<std::string>& fragments) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        const bool noisy = std::any_of(
            fragments.begin(), fragments.end(),
            [&](const auto& fragment) { return line.find(fragment) != std::string::npos; });
        if (!noisy) {
            kept.push_back(line);
        }
    }
    return kept;
}

}  // namespace corvane
