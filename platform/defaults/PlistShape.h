#pragma once

#include <optional>
#include <string>
#include <string_view>

// The shape of a property list's bytes, checked before libplist reads them: libplist builds a
// binary plist's shared objects once per use and frees and walks its trees by recursion, so a
// few hundred bytes can cost gigabytes and a deep file ends the process. Both checks take time
// linear in the bytes they read and stop at the first bound passed.
namespace corvane::detail {

struct PlistShapeRefusal {
    std::string why;
    // The bytes are no property list at all (as libplist would answer), rather than one refused
    // for what it holds.
    bool malformed = false;
};

// Nesting, the number of values and (for the binary form) the bytes of texts and data as
// libplist would build them, and texts or keys that would hold U+0000, against the bounds in
// DefaultsLimits.h. Nothing when the bytes stay within them.
std::optional<PlistShapeRefusal> binaryPlistShapeRefusal(std::string_view bytes);
std::optional<PlistShapeRefusal> xmlPlistShapeRefusal(std::string_view bytes);

// The refusals' texts, for the reader's own checks of the tree it walks.
std::string plistTooDeepText();
std::string plistTooManyValuesText();
inline constexpr std::string_view kNulInsideText = "a key or text holds a NUL character";

}  // namespace corvane::detail
