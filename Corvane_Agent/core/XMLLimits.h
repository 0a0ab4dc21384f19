#pragma once

#include <cstddef>

// Bounds on the outside XML (server replies, job documents) that the agent walks.
namespace corvane {

// Levels of nested elements, the outermost counting one, that a document read from outside may
// hold. The conversion into records recurses once per level, and so does writing the converted
// tree as JSON, so a deeper document is refused as unreadable instead of exhausting the stack.
// Job documents nest about ten levels.
inline constexpr std::size_t kMaxXmlDepth = 64;

}  // namespace corvane
