#include "Corvane_Agent/core/RecurringHashes.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "platform/base/SeededHash.h"

namespace corvane::detail {

namespace {

// A kept hash has its lowest bit set, so that no hash is kept as the free slot's 0, and its second
// bit set once it was added again.
constexpr std::uint32_t kKept = 1;
constexpr std::uint32_t kAddedAgain = 2;
constexpr std::size_t kFirstSlots = 64;
// Hashes whose slots are asked of memory together: a table larger than the caches is met at a
// random place for every hash, and waiting for one place at a time is most of the work.
constexpr std::size_t kBatch = 16;

std::uint32_t keyOfHash(std::uint32_t hash) {
    return (hash & ~(kKept | kAddedAgain)) | kKept;
}

class HashCounts {
  public:
    HashCounts() : slots_(kFirstSlots), shift_(shiftFor(kFirstSlots)) {}

    void add(std::span<const std::uint32_t> batch) {
        // At most half full, so that a search meets a free slot soon.
        while (2 * (used_ + batch.size()) > slots_.size()) {
            grow();
        }
        fetch(batch);
        for (const std::uint32_t hash : batch) {
            const std::uint32_t key = keyOfHash(hash);
            std::uint32_t& slot = slots_[slotOf(key)];
            if (slot == 0) {
                slot = key;
                ++used_;
            } else {
                slot |= kAddedAgain;
            }
        }
    }

    void answer(std::span<const std::uint32_t> batch, std::vector<bool>::iterator answers) {
        fetch(batch);
        for (const std::uint32_t hash : batch) {
            *answers++ = (slots_[slotOf(keyOfHash(hash))] & kAddedAgain) != 0;
        }
    }

  private:
    static unsigned shiftFor(std::size_t slots) {
        return 64 - static_cast<unsigned>(std::countr_zero(slots));
    }

    // A slot of this process's own choosing: a fixed mapping would let hashes chosen in advance
    // gather in one place and make every search walk them all.
    std::size_t homeOf(std::uint32_t key) const {
        return seededSlot(key | kAddedAgain, 64 - shift_);
    }

    std::size_t slotOf(std::uint32_t key) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = homeOf(key);
        while (slots_[slot] != 0 && (slots_[slot] | kAddedAgain) != (key | kAddedAgain)) {
            slot = (slot + 1) & mask;
        }
        return slot;
    }

    void fetch(std::span<const std::uint32_t> batch) const {
        for (const std::uint32_t hash : batch) {
            __builtin_prefetch(&slots_[homeOf(keyOfHash(hash))]);
        }
    }

    void grow() {
        std::vector<std::uint32_t> kept(slots_.size() * 2);
        kept.swap(slots_);
        shift_ = shiftFor(slots_.size());
        for (const std::uint32_t key : kept) {
            if (key != 0) {
                slots_[slotOf(key)] = key;
            }
        }
    }

    std::vector<std::uint32_t> slots_;  // 0 is a free slot; a size of a power of two
    std::size_t used_ = 0;
    unsigned shift_ = 0;  // 64 less the bits of a slot's number
};

// Calls `work` with `hashes` a batch at a time, with the place of the batch's first.
template <class Work>
void inBatches(std::span<const std::uint32_t> hashes, Work work) {
    for (std::size_t start = 0; start < hashes.size(); start += kBatch) {
        work(hashes.subspan(start, std::min(kBatch, hashes.size() - start)), start);
    }
}

}  // namespace

std::vector<bool> recurringHashes(std::span<const std::uint32_t> hashes) {
    HashCounts counts;
    inBatches(hashes, [&](auto batch, std::size_t) { counts.add(batch); });
    std::vector<bool> answers(hashes.size());
    inBatches(hashes, [&](auto batch, std::size_t start) {
        counts.answer(batch, answers.begin() + static_cast<std::ptrdiff_t>(start));
    });
    return answers;
}

}  // namespace corvane::detail
