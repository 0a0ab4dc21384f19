#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/defaults/PlistValue.h"

// How the managed login section's values read: nearly everything there is text.
namespace corvane::login {

// True only for the text "true", exactly.
bool booleanValue(const PlistDictionary& section, const std::string& key);
// A text of decimal digits with an optional sign, as a 64-bit integer; 0 for anything else, an
// overflow included.
std::int64_t integerValue(const PlistDictionary& section, const std::string& key);
std::int64_t integerText(std::string_view text);
// The same reading; none where the rule gives 0 for want of a number.
std::optional<std::int64_t> readIntegerText(std::string_view text);
// The text under `key`; none when missing or not a text.
std::optional<std::string> textValue(const PlistDictionary& section, const std::string& key);
// The names between the commas, blanks and tabs trimmed, empty ones dropped, in order.
std::vector<std::string> allowedUsersList(std::string_view text);
// The value's JSON text, for log lines: the values of secret names (isSecretName) show as
// "****", also inside texts that hold JSON or XML.
std::string printedForm(const PlistValue& value);

}  // namespace corvane::login
