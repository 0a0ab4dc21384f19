#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

// The installed-app record: what a folder scan, the cask list or the app-store catalog knows of
// one application. A plain value; every field that its source does not fill stays empty.
namespace corvane::apps {

struct AppModel {
    std::string name;
    std::optional<std::string> token;
    std::optional<std::string> bundleID;
    std::optional<std::string> version;
    std::optional<std::string> path;
    std::optional<bool> isSystemApp;
    std::optional<bool> isHomebrewApp;
    std::optional<std::string> guid;
    std::optional<std::chrono::system_clock::time_point> lastUpdateDate;
    std::optional<std::string> latestVersion;
    std::optional<bool> updateAvailable;
    // Found in the console user's own folders: the user wrote its name, so it never stands for an
    // installed application where root acts on the answer.
    bool isUserWritten = false;

    bool operator==(const AppModel&) const = default;
};

// "AppModel(name: ..., token: ..., ...)" with the fields that are set, for log lines.
std::ostream& operator<<(std::ostream& out, const AppModel& app);

}  // namespace corvane::apps
