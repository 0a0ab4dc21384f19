#include "Corvane_Agent/core/SudoGroupSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/base/WhitespaceFields.h"
#include "platform/defaults/AtomicFile.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kSudoConfMode = 0644;

// A line that sets group_source: its first two words are "Set" and "group_source".
bool setsGroupSource(std::string_view line) {
    const auto words = whitespaceFields(std::string(line));
    return words.size() >= 2 && words[0] == "Set" && words[1] == "group_source";
}

}  // namespace

std::string withDynamicGroupSource(std::string_view sudoConf) {
    std::string result;
    std::istringstream lines{std::string(sudoConf)};
    for (std::string line; std::getline(lines, line);) {
        if (line == kSudoConfMarker) {
            return std::string(sudoConf);
        }
        result += (setsGroupSource(line) ? std::string(kSudoConfSavedPrefix) : "") + line + "\n";
    }
    return result + std::string(kSudoConfMarker) + "\n" + std::string(kSudoConfSetting) + "\n";
}

std::optional<std::string> installDynamicGroupSource() {
    const fs::path file = paths::resolve(kSudoConfFile);
    std::error_code error;
    std::string current;
    if (fs::exists(file, error)) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        if (!in) {
            return "Cannot read " + file.string();
        }
        current = bytes.str();
    }
    const std::string wanted = withDynamicGroupSource(current);
    if (wanted == current) {
        return std::nullopt;
    }
    if (!detail::createFolders(file.parent_path(), 0755) ||
        !detail::writeFileAtomically(file, wanted, kSudoConfMode) ||
        ::chown(file.c_str(), 0, 0) != 0) {
        return "Cannot write " + file.string();
    }
    return std::nullopt;
}

}  // namespace corvane
