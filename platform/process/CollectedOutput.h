#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace corvane::process {

// A run's output gathered in the very text that the run returns: reads go straight into its free
// room, which is prepared (zeroed, its pages mapped) a window at a time rather than once per read,
// and the text grows geometrically into rooms that huge pages can back whole. For one run on the
// running thread; not thread-safe.
class CollectedOutput {
  public:
    // At least one piece (kReadChunkBytes) of free room right after what has been collected, or an
    // empty span when the text has less left: that piece then comes through append(), so an output
    // that ends exactly at the room's end does not make the text grow.
    std::span<char> freeRoom();
    // The first `bytes` of the last free room now hold output.
    void commit(std::size_t bytes);
    void append(std::string_view piece);
    // Everything collected, in order; the collector is empty afterwards.
    std::string take();

  private:
    void grow(std::size_t wanted);

    std::string text_;  // its bytes past used_ are prepared room, not output
    std::size_t used_ = 0;
};

}  // namespace corvane::process
