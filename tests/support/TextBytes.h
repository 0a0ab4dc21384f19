#pragma once

#include <string_view>
#include <vector>

namespace corvane::testing {

// The bytes of `text`, as the byte-vector interfaces take them.
inline std::vector<unsigned char> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace corvane::testing
