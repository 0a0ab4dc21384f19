#pragma once

#include <string>
#include <vector>

#include "platform/base/Result.h"

// Replacing this process's program with itself again, so that it starts over in a changed
// environment (a display that came after the start).
namespace corvane::process {

class SelfExec {
  public:
    virtual ~SelfExec() = default;

    // Runs this process's own program in its place with `arguments` (the program first) and this
    // process's environment with `variables` ("NAME=value") replacing variables of the same
    // names. Returns only when that could not be done: why.
    virtual Error execAgain(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& variables) = 0;
};

// The program of /proc/self/exe, through execve. Every descriptor above standard error is closed
// on the way, so nothing of this run reaches the next one.
class ProcSelfExec : public SelfExec {
  public:
    Error execAgain(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& variables) override;
};

// This process's environment with `variables` ("NAME=value") replacing those of the same names.
std::vector<std::string> environmentWith(const std::vector<std::string>& variables);
// `base` ("NAME=value" entries) with `variables` replacing those of the same names.
std::vector<std::string> environmentWith(const std::vector<std::string>& base,
                                         const std::vector<std::string>& variables);

}  // namespace corvane::process
