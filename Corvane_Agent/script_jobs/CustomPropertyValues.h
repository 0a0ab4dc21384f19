#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Result.h"

// How a custom property's script output becomes its value: output errors, the data types' rules
// and the HTML lines of a stored script. Pure functions; safe from any thread.
namespace corvane {

// Error domains of a script's value.
inline constexpr const char* kBase64DecodeDomain = "Failed to decode base64 string";
inline constexpr const char* kScriptTextDomain = "Failed to convert decoded data to string";
inline constexpr const char* kInvalidShellDomain = "InvalidShellCommand";
inline constexpr const char* kNotPermittedDomain = "OperationNotPermitted";
inline constexpr const char* kSyntaxErrorDomain = "syntax error in script";
inline constexpr const char* kDataTypeDomain = "DataType not matched";
inline constexpr const char* kScriptTimedOutDomain = "Script timed out";

// "String", "Enum" and "Date": any text; "Boolean": true, false, 1 or 0 in any letter case;
// "Numbers": one floating-point number in the C locale, whole; any other type: nothing.
bool isValueOfDataType(std::string_view dataType, std::string_view value);
// Exactly "1" becomes "true" and exactly "0" "false"; anything else stays.
std::string normaliseBooleanText(std::string value);
// Each line read as HTML: markup dropped, character references decoded; a line that cannot be
// read stays as it is.
std::string convertHTMLLines(std::string_view script);
// Output that reports a refused operation or a shell syntax error becomes that error (code 2, the
// whole output as description); an error or any other output passes unchanged.
Result<std::string> checkScriptOutput(Result<std::string> result);
// The trimmed output, checked against the data type and normalised; an error passes unchanged.
Result<std::string> validateScriptValue(Result<std::string> result, std::string_view dataType);

}  // namespace corvane
