#include "platform/process/CollectedOutput.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "platform/process/ProcessLimits.h"

namespace corvane::process {

namespace {

std::uintptr_t roundDown(std::uintptr_t value, std::uintptr_t step) {
    return value & ~(step - 1);
}

std::uintptr_t roundUp(std::uintptr_t value, std::uintptr_t step) {
    return roundDown(value + step - 1, step);
}

// A capacity of at least `wanted` whose allocation is a whole number of huge pages. The allocator
// serves such a room from a mapping of its own, which the kernel starts at a huge page boundary:
// the room then begins a few bytes into one and ends a few bytes before another, so every page of
// it can be a huge one.
std::size_t roomFor(std::size_t wanted) {
    if (wanted < kHugePageBytes) {
        return wanted;
    }
    return roundUp(wanted + kSmallPageBytes, kHugePageBytes) - kSmallPageBytes;
}

// Asks for the text's room to be backed by huge pages: first touching each small page of a large
// output costs more than reading it. The huge pages at either end count when the room reaches
// into their first or last small page, which only the room's own allocation shares. Only advice;
// without it the room works the same.
void adviseHugePages(const std::string& text) {
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t end = begin + text.capacity();
    std::uintptr_t first = roundDown(begin, kHugePageBytes);
    if (begin - first >= kSmallPageBytes) {
        first += kHugePageBytes;
    }
    std::uintptr_t last = roundUp(end, kHugePageBytes);
    if (last - end >= kSmallPageBytes) {
        last -= kHugePageBytes;
    }
    if (first < last) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

// Maps the pages under the text's bytes [from, to) in one call, ahead of the writes that would
// otherwise fault them in one by one. Only advice: the contents stay as they are, and where the
// kernel cannot, the writes fault the pages in as before.
void mapPages(const std::string& text, std::size_t from, std::size_t to) {
    if (from >= to) {
        return;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t first = roundDown(begin + from, kSmallPageBytes);
    ::madvise(reinterpret_cast<void*>(first), begin + to - first, MADV_POPULATE_WRITE);
}

}  // namespace

std::span<char> CollectedOutput::freeRoom() {
    if (text_.capacity() - used_ < kReadChunkBytes) {
        return {};
    }
    if (text_.size() - used_ < kReadChunkBytes) {
        const std::size_t end =
            std::min(text_.capacity(), roundUp(used_ + kReadChunkBytes, kPreparedRoomBytes));
        mapPages(text_, text_.size(), end);
        text_.resize(end);
    }
    return {text_.data() + used_, kReadChunkBytes};
}

void CollectedOutput::commit(std::size_t bytes) {
    used_ += bytes;
}

void CollectedOutput::append(std::string_view piece) {
    text_.resize(used_);
    if (text_.capacity() - used_ < piece.size()) {
        // From the capacity as it was asked for, before roomFor() rounded it up.
        grow(
            std::max(used_ + piece.size(), std::bit_floor(text_.capacity()) * kOutputGrowthFactor));
    }
    text_.append(piece);
    used_ = text_.size();
}

std::string CollectedOutput::take() {
    text_.resize(used_);
    used_ = 0;
    return std::move(text_);
}

// Advised and mapped before the copy first touches the new room.
void CollectedOutput::grow(std::size_t wanted) {
    std::string larger;
    larger.reserve(roomFor(wanted));
    adviseHugePages(larger);
    mapPages(larger, 0, text_.size());
    larger.append(text_);
    text_.swap(larger);
}

}  // namespace corvane::process
