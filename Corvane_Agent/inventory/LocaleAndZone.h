#pragma once

#include <chrono>
#include <functional>
#include <string>

// The user's first preferred language and the local time zone, read the way a Linux session
// states them. Thread-safe.
namespace corvane::inventory {

using EnvironmentLookup = std::function<const char*(const char* name)>;

// The first language of LANGUAGE, LC_ALL, LC_MESSAGES or LANG (the first that is set and not
// empty), as a language tag: "en_US.UTF-8" gives "en-US", "de:en" gives "de". "C" and "POSIX"
// mean none: "".
std::string preferredLanguage(const EnvironmentLookup& lookup);

// The zone's identifier: TZ (a leading ":" dropped), else what `localtimePath` links to below a
// "zoneinfo" folder; "" when neither says.
std::string timeZoneIdentifier(const EnvironmentLookup& lookup, const std::string& localtimePath);

// The zone's offset at `instant` as "+05:30", "-08:00" or "Z"; "" for an unknown zone. An empty
// identifier is the process's own zone.
std::string timeZoneOffset(const std::string& zoneIdentifier,
                           std::chrono::system_clock::time_point instant);

}  // namespace corvane::inventory
