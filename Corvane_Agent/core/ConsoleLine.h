#pragma once

#include <cstdio>
#include <string_view>

namespace corvane {

// Writes `line` and a line feed to standard output at once, for the messages the agent prints
// where its log cannot take them (the log's own writer and ciphers).
inline void printLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace corvane
