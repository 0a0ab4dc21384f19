#pragma once

#include <string>
#include <string_view>

// The task that reads a user's application folders, run in a child that is that user: its
// request is the user's home folder (a path on the machine), its reply the desktop entries of
// ~/.local/share/applications and of the user's flatpak exports (with the flatpak versions), in
// DesktopEntryList's form, paths relative to the home, at most limits::kApplicationListMaxBytes.
// It holds one entry's bytes at a time besides the list.
namespace corvane::workspace {

inline constexpr std::string_view kUserDesktopEntriesTask = "desktop-entries";

std::string userDesktopEntries(std::string_view home);

}  // namespace corvane::workspace
