#pragma once

#include <cstddef>

// Every bound of the date layer in one place.
namespace corvane::datetime_limits {

// The most digits a fraction of seconds may have when ICU reads it to its last digit. Nanoseconds
// need nine; ICU's scaling of a longer fraction overflows, and from 35 digits on divides by zero.
inline constexpr std::size_t kMaxFractionDigits = 9;

}  // namespace corvane::datetime_limits
