#pragma once

#include <optional>
#include <string>
#include <string_view>

// Plain text from a small HTML fragment (message texts of push notifications). Stateless; safe
// from any thread.
namespace corvane {

// Drops tags, comments and the content of script and style elements, resolves named and numeric
// character references, collapses runs of white space to one blank the way a browser shows them,
// and turns "<br>" and the boundaries of block elements into line breaks. Input that is not UTF-8
// cannot be read: "error:" and the reason go to standard output (never to the agent log) and the
// result is nothing.
std::optional<std::string> htmlToString(std::string_view html);

}  // namespace corvane
