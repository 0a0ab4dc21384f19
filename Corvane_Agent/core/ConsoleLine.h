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

// Writes `line` and a line feed to standard error at once: the few lines meant for a person
// reading the journal (on a real machine the agent's standard error goes there), besides the log.
inline void printErrorLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace corvane
