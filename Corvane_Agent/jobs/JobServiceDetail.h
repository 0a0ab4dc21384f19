#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

// Reading job documents, shared by the dispatchers' source files.
namespace corvane::jobs::detail {

// The text of the element child `name` (its text and CDATA children joined); none when there is
// no such child. An element without text reads as the empty text.
std::optional<std::string> childText(pugi::xml_node parent, const char* name);

// The element's XML text, for log lines: secrets are masked.
std::string redactedXml(pugi::xml_node node);

// Blank: nothing left after white space and line breaks are trimmed from both ends.
bool isBlank(std::string_view text);

}  // namespace corvane::jobs::detail

namespace corvane::jobs {

// Where run-script jobs write their script files.
inline constexpr const char* kRunScriptFolder =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/";
inline constexpr const char* kDeviceServicesEndPoint = "/deviceservices.ashx";
inline constexpr const char* kDelayQueueLabel = "com.corvane.job-delay";
inline constexpr const char* kPasswordsRotatedText = "Passwords rotated successfully";
inline constexpr const char* kLapsJobSuccessText = "LAPS job processed successfully";

}  // namespace corvane::jobs
