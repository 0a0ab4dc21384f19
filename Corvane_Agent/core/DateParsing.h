#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Lenient readers for loosely typed values in server records. Pure functions: no state, no logging,
// safe from any thread; a text that cannot be read gives nothing.
namespace corvane::DateParsing {

// Reads an ISO 8601 internet date-time ("2024-03-05T10:20:30Z", "...+01:00") or one of eleven fixed
// forms: "yyyy-MM-dd'T'HH:mm:ss.SSSZ", "yyyy-MM-dd'T'HH:mm:ssZ", "yyyy-MM-dd'T'HH:mm:ss",
// "MM/dd/yyyy HH:mm:ss", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd", "MM/dd/yyyy", "dd/MM/yyyy",
// "yyyy/MM/dd", "EEE, dd MMM yyyy HH:mm:ss Z", "EEE, dd MMM yyyy HH:mm:ss", tried in that order.
// Forms without a zone are universal time; a date that fits both month-first and day-first is
// read month first. The whole text must match one form.
std::optional<std::chrono::system_clock::time_point> parseLenientDate(std::string_view text);

// Decodes Base64 in the standard or the URL-safe alphabet, with or without trailing "=", ignoring
// white space around it and characters outside the alphabet. Bytes that are not UTF-8 are read as
// ISO Latin-1; the result is always UTF-8 text.
std::optional<std::string> decodeBase64URLString(std::string_view text);
// The bytes that decodeBase64URLString reads as text, as they were decoded.
std::optional<std::string> decodeBase64URLBytes(std::string_view text);

}  // namespace corvane::DateParsing
