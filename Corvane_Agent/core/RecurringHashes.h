#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::detail {

// Which 64-bit hashes were added more than once, kept in one flat table of 32 bits per hash: the
// repeated-output check counts every word of a long output this way, where a table keyed by the
// words' texts would hold a node and a copy of each word, met at random places in memory.
// Only 30 bits of a hash are kept, so two hashes alike in those are taken for one: an answer can be
// "more than once" wrongly, never "once" wrongly.
class RecurringHashes {
  public:
    RecurringHashes();

    void add(std::uint64_t hash);
    // False as well for a hash never added.
    bool recurs(std::uint64_t hash) const;

  private:
    std::size_t slotOf(std::uint32_t key) const;
    void grow();

    std::vector<std::uint32_t> slots_;  // 0 is a free slot; a size of a power of two
    std::size_t used_ = 0;
    unsigned shift_ = 0;  // 64 less the bits of a slot's number
};

}  // namespace corvane::detail
