#include "platform/paths/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace corvane::paths {

std::filesystem::path rootFolder() {
    const char* root = std::getenv("CORVANE_ROOT");
    if (root == nullptr || *root == '\0') {
        return "/";
    }
    return root;
}

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

namespace {

std::filesystem::path underRoot(const std::filesystem::path& absolute) {
    const std::filesystem::path root = rootFolder();
    if (root == "/") {
        return absolute;
    }
    return root / absolute.relative_path();
}

}  // namespace

std::filesystem::path resolve(std::string_view fixedPath) {
    if (fixedPath == "~" || fixedPath.starts_with("~/")) {
        std::filesystem::path home = underRoot(homeFolder());
        std::string_view rest = fixedPath.substr(1);
        while (rest.starts_with('/')) {
            rest.remove_prefix(1);
        }
        return rest.empty() ? home : home / rest;
    }
    if (fixedPath.starts_with('/')) {
        return underRoot(std::filesystem::path(fixedPath));
    }
    return std::filesystem::path(fixedPath);
}

}  // namespace corvane::paths
