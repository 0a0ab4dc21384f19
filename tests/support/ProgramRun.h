#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Runs a program to its end, as a child with this process's environment and `extraEnvironment`
// ("NAME=value" entries, which replace those of the same name), its standard input empty.
namespace corvane::testing {

struct ProgramRun {
    int status = -1;     // the exit status; -1 when it did not start or was killed
    std::string output;  // standard output and standard error, interleaved
};

ProgramRun runProgram(std::vector<std::string> arguments,
                      const std::vector<std::string>& extraEnvironment = {});

// Starts a program as a child the same way and returns its process ID (-1 when it did not start);
// the caller waits for it. It is ended with this process.
pid_t startProgram(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& extraEnvironment = {});

}  // namespace corvane::testing
