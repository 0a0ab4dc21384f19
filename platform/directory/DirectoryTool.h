#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory/DirectoryTypes.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"

// The parts of a record that only the directory tool "dscl" reaches: native attributes, node
// credentials, password checks and changes, attribute writes. The tool is looked up on PATH and
// run as the agent's own user with a time-out. Reads name the record and attribute in the
// argument vector; every command that carries a password or a written value goes to the tool's
// interactive form on its standard input, one command a line, each word escaped with
// backslashes, so no secret is ever in an argument vector. Record names must pass
// isUsableRecordName(), so a name cannot reach another record, node or command.
//
// Thread-safety: const members only, each run independent; safe from any thread.
namespace corvane::directory {

inline constexpr std::string_view kDirectoryToolName = "dscl";
// How long one run of the tool may take before it is ended.
inline constexpr std::chrono::seconds kDirectoryToolTimeout{30};

struct Credentials {
    std::string user;
    std::string password;
};

class DirectoryTool {
  public:
    DirectoryTool(process::ProcessRunner& runner, Clock::Duration timeout)
        : runner_(runner), timeout_(timeout) {}

    // The values the tool lists for the attribute: texts, or bytes where it marks a value as data.
    DirectoryResult<AttributeValues> readValues(RecordType type, std::string_view name,
                                                std::string_view attribute) const;
    // Node credentials: the tool accepts them or refuses.
    DirectoryStatus authenticate(const Credentials& credentials) const;
    DirectoryStatus verifyPassword(std::string_view user, std::string_view password) const;
    DirectoryStatus setValues(RecordType type, std::string_view name, std::string_view attribute,
                              const std::vector<std::string>& values,
                              const std::optional<Credentials>& credentials) const;
    DirectoryStatus changePassword(std::string_view user, std::string_view newPassword,
                                   const std::optional<Credentials>& credentials) const;

  private:
    using CommandLine = std::vector<std::string>;
    DirectoryStatus runCommands(std::vector<CommandLine> commands,
                                const std::optional<Credentials>& credentials) const;
    DirectoryResult<std::string> run(std::vector<std::string> arguments,
                                     std::optional<std::string> input) const;

    process::ProcessRunner& runner_;
    const Clock::Duration timeout_;
};

}  // namespace corvane::directory
