#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workspace/DesktopApplications.h"

// The compact form in which a child that is the user hands the applications of the user's folders
// to the agent: per application its name, desktop-file id, path (relative to the user's home) and
// version, each field as its decimal length, ":" and its bytes. The agent reads it as outside
// data: the whole reply and every field are bounded, and a reply that breaks a rule is refused
// whole.
namespace corvane::workspace {

// The bytes `application` takes in the list; what the scans count against
// limits::kApplicationListMaxBytes, and at least what the agent holds of it.
std::size_t listedBytes(const DesktopApplication& application);

// Adds `application` to the list `out`.
void appendToDesktopEntryList(std::string& out, const DesktopApplication& application);

std::string writeDesktopEntryList(const std::vector<DesktopApplication>& applications);

// The applications of `reply`, or none when it is longer than limits::kApplicationListMaxBytes, a
// field is malformed or over its bound, an id is no desktop-file id, or a path leaves the home.
std::optional<std::vector<DesktopApplication>> readDesktopEntryList(std::string_view reply);

}  // namespace corvane::workspace
