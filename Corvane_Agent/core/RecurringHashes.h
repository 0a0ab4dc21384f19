#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::detail {

// Answers, for each of `hashes` in order, whether the list holds it more than once. The
// repeated-output check asks this of every word of a long output, where a table keyed by the words'
// texts would hold a node and a copy of each word, met at random places in memory: here the hashes
// are counted in one flat table of 32 bits per hash, whose places are fetched a batch ahead.
// Only 30 bits of a hash are kept, so two hashes alike in those are taken for one: an answer can be
// "more than once" wrongly, never "once" wrongly.
std::vector<bool> recurringHashes(std::span<const std::uint32_t> hashes);

}  // namespace corvane::detail
