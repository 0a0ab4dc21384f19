#include "Corvane_Agent/core/SudoGroupSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/base/WhitespaceFields.h"
#include "platform/defaults/AtomicFile.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kMadeSudoConfMode = 0644;
// As the kernel bounds a path's links.
constexpr int kMostLinksFollowed = 40;
constexpr std::string_view kAgentLinePrefix = "# corvane-agent: ";

// The text's lines, each with its line feed (the last one may have none).
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

std::string_view withoutLineFeed(std::string_view line) {
    return line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
}

// Whether the agent's marker and setting start at `lines[at]`: a marker line without the setting
// right after it is someone else's line.
bool agentLinesAt(const std::vector<std::string_view>& lines, std::size_t at) {
    const auto marker = withoutLineFeed(lines[at]);
    return (marker == kSudoConfMarker || marker == kSudoConfMadeMarker) && at + 1 < lines.size() &&
           withoutLineFeed(lines[at + 1]) == kSudoConfSetting;
}

// What sudo reads of a physical line: up to a '#' (a comment, which ends any continuation),
// without its line end; and whether it goes on into the next line (a last '\', not an escaped
// "\\").
struct ReadLine {
    std::string_view content;
    bool continued = false;
};

ReadLine asSudoReads(std::string_view line) {
    while (line.ends_with('\n') || line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    if (const std::size_t comment = line.find('#'); comment != std::string_view::npos) {
        return {line.substr(0, comment), false};
    }
    if (line.ends_with('\\') && !line.ends_with("\\\\")) {
        return {line.substr(0, line.size() - 1), true};
    }
    return {line, false};
}

std::string lowercase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Whether sudo's line (continued lines joined, each one's leading blanks dropped) sets
// group_source: the keyword "Set" in any case, then the variable's name exactly.
bool setsGroupSource(const std::string& joined) {
    const auto words = whitespaceFields(joined);
    return words.size() >= 2 && lowercase(words[0]) == "set" && words[1] == "group_source";
}

// The text's lines grouped as sudo joins them: each group one line to sudo.
std::vector<std::vector<std::string_view>> linesAsSudoJoins(std::string_view text) {
    std::vector<std::vector<std::string_view>> groups;
    bool continuing = false;
    for (const std::string_view line : linesOf(text)) {
        if (!continuing) {
            groups.emplace_back();
        }
        groups.back().push_back(line);
        continuing = asSudoReads(line).continued;
    }
    return groups;
}

std::string joinedAsSudoReads(const std::vector<std::string_view>& group) {
    std::string joined;
    for (const std::string_view line : group) {
        std::string_view content = asSudoReads(line).content;
        content.remove_prefix(std::min(content.find_first_not_of(" \t"), content.size()));
        joined += content;
    }
    return joined;
}

// Lines kept behind the prefix: what the uninstaller would otherwise take for the agent's.
bool keptBehindPrefix(std::string_view line) {
    return line.starts_with(kSudoConfSavedPrefix) || line.starts_with(kAgentLinePrefix);
}

// The path the file's links lead to, each absolute one under the root folder.
fs::path followedUnderRoot(fs::path file) {
    for (int i = 0; i < kMostLinksFollowed; ++i) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(file, error))) {
            break;
        }
        const fs::path target = fs::read_symlink(file, error);
        if (error) {
            break;
        }
        file = target.is_absolute() ? paths::resolve(target.string()) : file.parent_path() / target;
    }
    return file;
}

}  // namespace

SudoConfBefore withoutDynamicGroupSource(std::string_view sudoConf) {
    SudoConfBefore before;
    const auto lines = linesOf(sudoConf);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (agentLinesAt(lines, i)) {
            before.made = before.made || withoutLineFeed(lines[i]) == kSudoConfMadeMarker;
            ++i;
        } else if (lines[i].starts_with(kSudoConfSavedPrefix)) {
            before.text += lines[i].substr(kSudoConfSavedPrefix.size());
        } else {
            before.text += lines[i];
        }
    }
    return before;
}

std::string withDynamicGroupSource(std::string_view sudoConf, bool made) {
    const auto lines = linesOf(sudoConf);
    // A text that has the agent's lines already is made again from what it was before them, so
    // that a later line setting group_source is kept behind the prefix too.
    bool installed = false;
    for (std::size_t i = 0; i < lines.size() && !installed; ++i) {
        installed = agentLinesAt(lines, i);
    }
    const SudoConfBefore before = installed ? withoutDynamicGroupSource(sudoConf)
                                            : SudoConfBefore{std::string(sudoConf), made};
    std::string result = std::string(before.made ? kSudoConfMadeMarker : kSudoConfMarker) + "\n" +
                         std::string(kSudoConfSetting) + "\n";
    // Every line of a setting of group_source, so that no part of it is read on its own.
    for (const auto& group : linesAsSudoJoins(before.text)) {
        const bool setting = setsGroupSource(joinedAsSudoReads(group));
        for (const std::string_view line : group) {
            if (setting || keptBehindPrefix(line)) {
                result += kSudoConfSavedPrefix;
            }
            result += line;
        }
    }
    return result;
}

std::optional<std::string> installDynamicGroupSource() {
    const fs::path file = followedUnderRoot(paths::resolve(kSudoConfFile));
    struct stat status {};
    const bool exists = ::stat(file.c_str(), &status) == 0;
    std::string current;
    if (exists) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        if (!in) {
            return "Cannot read " + file.string();
        }
        current = bytes.str();
    }
    const std::string wanted = withDynamicGroupSource(current, !exists);
    // sudo reads this file only when it is root's and others cannot write it. Root's file keeps
    // its mode, but never a write right for others or a special bit; another user's is made
    // root's, 0644: its owner could otherwise rewrite what sudo trusts.
    constexpr mode_t kTrustedBits = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
    const bool roots = exists && status.st_uid == 0;
    const mode_t mode = roots ? status.st_mode & kTrustedBits : kMadeSudoConfMode;
    const uid_t owner = 0;
    const gid_t group = roots ? status.st_gid : 0;
    if (exists && wanted == current && status.st_uid == owner && status.st_gid == group &&
        (status.st_mode & ALLPERMS) == mode) {
        return std::nullopt;
    }
    if (!detail::createFolders(file.parent_path(), 0755) ||
        !detail::writeFileAtomically(file, wanted, mode) ||
        ::chown(file.c_str(), owner, group) != 0 || ::chmod(file.c_str(), mode) != 0) {
        return "Cannot write " + file.string();
    }
    return std::nullopt;
}

}  // namespace corvane
