#pragma once

#include <chrono>

// Every bound of the local store in one place.
namespace corvane::store_limits {

// How long a statement waits for another process's lock on the file before failing with
// "database is locked". Tasks of one store never contend with each other: they run one at a time.
inline constexpr std::chrono::milliseconds kBusyTimeout{10'000};

// Prepared statements kept per connection; fetches with many different predicates beyond this
// are prepared again on use.
inline constexpr std::size_t kStatementCacheSize = 64;

}  // namespace corvane::store_limits
