#pragma once

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvane {

// The first `limit` bytes of `file` (all of a shorter one; nothing of one that cannot be read).
// Grows with what it reads, so a generous limit costs nothing on a small file.
inline std::string readFileAtMost(const std::filesystem::path& file, std::size_t limit) {
    std::ifstream in(file, std::ios::binary);
    std::string text;
    std::array<char, 64 * 1024> chunk{};
    while (in && text.size() < limit) {
        in.read(chunk.data(),
                static_cast<std::streamsize>(std::min(chunk.size(), limit - text.size())));
        text.append(chunk.data(),
                    static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    }
    return text;
}

}  // namespace corvane
