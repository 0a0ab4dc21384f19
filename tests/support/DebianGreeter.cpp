#include "tests/support/DebianGreeter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string_view>
#include <vector>

namespace corvane::testing {

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/gdm3";

std::string fixture(const char* name) {
    std::ifstream in(kFixtures / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void place(const fs::path& root, const fs::path& relative, const char* name) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary | std::ios::trunc) << fixture(name);
}

}  // namespace

void layOutDebianGreeter(const fs::path& root) {
    place(root, "usr/share/gdm/dconf/00-upstream-settings", "00-upstream-settings");
    place(root, "etc/gdm3/greeter.dconf-defaults", "greeter.dconf-defaults");
    place(root, "usr/share/dconf/profile/gdm", "profile-gdm");
    place(root, "usr/share/gdm/generate-config", "generate-config");
    fs::permissions(root / "usr/share/gdm/generate-config", fs::perms(0755));
    std::error_code ignored;
    fs::remove(root / "usr/share/gdm/dconf/90-debian-settings", ignored);
    fs::create_symlink("../../../../etc/gdm3/greeter.dconf-defaults",
                       root / "usr/share/gdm/dconf/90-debian-settings");
}

ProgramRun compileDebianGreeter(const fs::path& root) {
    // generate-config's own line: as_gdm dconf compile 'DATABASE' 'FOLDER'
    static const std::regex kCompile(R"(dconf compile '([^']+)' '([^']+)')");
    const std::string script = fixture("generate-config");
    std::smatch match;
    if (!std::regex_search(script, match, kCompile)) {
        ADD_FAILURE() << "generate-config compiles nothing";
        return {};
    }
    const fs::path database = root / fs::path(match[1].str()).relative_path();
    fs::create_directories(database.parent_path());
    return runProgram({"dconf", "compile", database.string(),
                       (root / fs::path(match[2].str()).relative_path()).string()});
}

std::string readDebianGreeter(const fs::path& root, const std::string& key) {
    std::istringstream lines(fixture("profile-gdm"));
    std::string profile;
    for (std::string line; std::getline(lines, line);) {
        constexpr std::string_view kFile = "file-db:";
        if (line.starts_with(kFile)) {
            line = std::string(kFile) +
                   (root / fs::path(line.substr(kFile.size())).relative_path()).string();
        }
        profile += line + "\n";
    }
    const fs::path profileFile = root / "tmp/greeter-profile";
    fs::create_directories(profileFile.parent_path());
    std::ofstream(profileFile, std::ios::trunc) << profile;
    // The profile's user database is the greeter's own, empty here.
    return runProgram({"dconf", "read", "/org/gnome/login-screen/" + key},
                      {"DCONF_PROFILE=" + profileFile.string(),
                       "XDG_CONFIG_HOME=" + (root / "tmp/greeter-home").string()})
        .output;
}

}  // namespace corvane::testing
