#pragma once

#include <unordered_map>

// Character codes received from a remote-support viewer -> macOS virtual key codes. Lower-case
// letters, digits and the punctuation keys (with their shifted symbols and the browser key codes
// 186..222) are covered; upper-case letters are not. Built once on first use (thread-safe), never
// changed afterwards.
namespace corvane {

const std::unordered_map<int, int>& keyCodeMap();

}  // namespace corvane
