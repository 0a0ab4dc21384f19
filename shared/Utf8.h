#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Strict UTF-8 as the system's string decoding takes it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
namespace corvane::utf8 {

bool isValid(std::string_view bytes);

// How many bytes at the end of `bytes` begin a character that is not complete yet (0 to 3):
// what a reader of a stream keeps back until the next piece arrives. Bytes that can never become
// a valid character are not counted.
std::size_t incompleteTail(std::string_view bytes);

// `bytes` as text, each invalid sequence (the longest beginning of a character that does not go
// on as it must, or a byte that begins none) replaced by U+FFFD.
std::string repaired(std::string_view bytes);

}  // namespace corvane::utf8
