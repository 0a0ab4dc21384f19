#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/Result.h"
#include "platform/defaults/DefaultsLimits.h"
#include "platform/defaults/PlistValue.h"

// Reading and writing property lists. Reads take the XML and the binary form; writes produce the
// XML form. All functions are safe to call from any thread; none throws.
//
// Every property list the agent and the helper read, whatever its origin, goes through
// parsePlist, whose readers build the value tree themselves within the bounds of DefaultsLimits.h
// (levels, values, bytes of texts and data). The memory that reading takes besides the tree (the
// file's bytes, XML text decoded from another encoding, the XML parser's document) comes from one
// budget for all reads of the process at once: a read that alone would pass it is refused, one
// that meets others' use waits for them. XML text is decoded and checked as XML requires
// (PlistXmlEncoding.h). A plist refused for what it holds, past a bound or with a NUL character
// in a key or text, is logged with one system log line; bytes that are no plist at all, or XML
// that is not well-formed, are answered without one.
//
// Writing never makes what reading would refuse: a value past those bounds, or whose XML form
// would be longer than the bytes asked for, is not written.
//
// Limits of the forms: dates are read and written from 0001-01-01 to 9999-12-31 (the four digits
// of the XML form's years); a date outside is refused with its name. The XML form keeps dates to
// whole seconds, the binary form's are read to the microsecond. Integers are 64-bit signed.
// A text or dictionary key holding a NUL character or another character that XML does not allow,
// or bytes that are not UTF-8, cannot be written.
namespace corvane {

inline constexpr std::string_view kPlistErrorDomain = "Plist";

enum class PlistErrorCode {
    fileUnreadable = 1,    // missing, not a regular file, or a read error (errno in the text)
    notAPropertyList = 2,  // neither form, or a value type this layer does not hold
    unsupportedValue = 3,  // a value that the XML form cannot carry, or past a bound (see above)
    fileNotWritten = 4,    // creating, writing, syncing or renaming the file failed
};

// `source` names the bytes' file in the log line of a refusal; it is not opened.
Result<PlistValue> parsePlist(std::string_view bytes, const std::filesystem::path& source = {});
Result<std::string> toXmlPlist(const PlistValue& value,
                               std::size_t maxBytes = defaults::kMaxPlistXmlBytes);

Result<PlistValue> readPlistFile(const std::filesystem::path& path);

// Writes the XML form to a temporary file in the same folder, syncs it and renames it over
// `path`: after a crash or power loss `path` holds either the old or the new content, never a
// mix. The folder must exist. On failure `path` is untouched and no temporary file remains.
Result<std::monostate> writePlistFile(const std::filesystem::path& path, const PlistValue& value,
                                      mode_t mode = defaults::kPlistFileMode);

}  // namespace corvane
