#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What every harness needs before its first input: a throw-away root folder, so that nothing a
// harness writes can reach the machine's own files, and logs that go nowhere, so that the
// fuzzer's output stays readable and no input is slowed down by log files.
namespace corvane::fuzz {

// Points CORVANE_ROOT at a fresh temporary folder unless the caller set one that is not "/"
// (scripts/fuzz.sh does), and drops the agent's log and the system log. Call from
// LLVMFuzzerInitialize.
void prepare();

inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Hostile inputs are mostly long repetitions, longer than a fuzzer's inputs grow. An input
// "<prefix>" kRepeatMark "<unit>" stands for the prefix followed by the unit repeated to about
// kRepeatedBytes, so that a small seed can hold such a shape and a time-out shows a scan that is
// not linear; nothing for any other input.
inline constexpr std::string_view kRepeatMark = "\x01repeat\x01";
inline constexpr std::size_t kRepeatedBytes = 256 * 1024;
std::optional<std::string> expandRepetition(std::string_view input);

// Stops the run with a crash that libFuzzer reports and keeps, when a property of the code under
// test does not hold.
void require(bool condition, const char* what);

}  // namespace corvane::fuzz
