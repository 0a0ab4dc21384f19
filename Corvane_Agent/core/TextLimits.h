#pragma once

#include <cstddef>

// Bounds on the text work done on what scripts and tools print.
namespace corvane::text_limits {

// How many entries of the index of groups' rarest words one line of output may look at when the
// repeated-output check seeks the group it resembles. Ordinary output finds its group among a few;
// output built so that each line shares its rarest words with thousands of groups would otherwise
// cost time quadratic in its length. A line that finds no group within the bound starts its own.
inline constexpr std::size_t kGroupIndexEntriesPerLine = 256;

// How much of an output the repeated-output check reads: numbers of its words fit 32 bits, and ICU
// reads a line of at most 2 GiB. Far above what the agent keeps of a script's output.
inline constexpr std::size_t kMostCheckedOutputBytes = std::size_t{1} << 30;

}  // namespace corvane::text_limits
