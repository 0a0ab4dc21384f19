#pragma once

#include <string>
#include <string_view>

// Names that come from the server, a job or the managed configuration are joined to folders only
// as one path component, so that they can never reach outside the folder they are meant for.
namespace corvane {

// Not empty, no "/", not "." or "..", no NUL.
inline bool isSinglePathComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The failure message for a name that is not one path component.
inline std::string invalidNameMessage(std::string_view name) {
    return "Invalid file name \"" + std::string(name) +
           "\": a name must be a single path component (not empty, no \"/\", not \".\" or \"..\").";
}

}  // namespace corvane
