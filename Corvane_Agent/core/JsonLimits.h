#pragma once

#include <cstddef>

// Bounds on JSON texts that come from outside the agent (viewers, the server, tools run as the
// console user).
namespace corvane::json_limits {

// Deepest nesting of arrays and objects accepted. The agent's own documents nest a few levels;
// a bound keeps every later walk over the tree (dump, copy, compare) off the end of the stack.
inline constexpr std::size_t kMaxNestingDepth = 64;

}  // namespace corvane::json_limits
