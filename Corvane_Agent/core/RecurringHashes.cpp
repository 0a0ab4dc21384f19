#include "Corvane_Agent/core/RecurringHashes.h"

#include <bit>

namespace corvane::detail {

namespace {

// A kept hash has its lowest bit set, so that no hash is kept as the free slot's 0, and its second
// bit set once it was added again.
constexpr std::uint32_t kKept = 1;
constexpr std::uint32_t kAddedAgain = 2;
constexpr std::size_t kFirstSlots = 64;

std::uint32_t keyOfHash(std::uint64_t hash) {
    return (static_cast<std::uint32_t>(hash >> 32) & ~(kKept | kAddedAgain)) | kKept;
}

}  // namespace

RecurringHashes::RecurringHashes()
    : slots_(kFirstSlots), shift_(64 - static_cast<unsigned>(std::countr_zero(kFirstSlots))) {}

std::size_t RecurringHashes::slotOf(std::uint32_t key) const {
    // The high bits of a product pick the slot, so that keys alike in their low bits spread too.
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = static_cast<std::size_t>(
        (static_cast<std::uint64_t>(key | kAddedAgain) * 0x9E3779B97F4A7C15ULL) >> shift_);
    while (slots_[slot] != 0 && (slots_[slot] | kAddedAgain) != (key | kAddedAgain)) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

void RecurringHashes::grow() {
    std::vector<std::uint32_t> kept(slots_.size() * 2);
    kept.swap(slots_);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots_.size()));
    for (const std::uint32_t key : kept) {
        if (key != 0) {
            slots_[slotOf(key)] = key;
        }
    }
}

void RecurringHashes::add(std::uint64_t hash) {
    // At most half full, so that a search meets a free slot soon.
    if (2 * (used_ + 1) > slots_.size()) {
        grow();
    }
    const std::uint32_t key = keyOfHash(hash);
    std::uint32_t& slot = slots_[slotOf(key)];
    if (slot == 0) {
        slot = key;
        ++used_;
    } else {
        slot |= kAddedAgain;
    }
}

bool RecurringHashes::recurs(std::uint64_t hash) const {
    return (slots_[slotOf(keyOfHash(hash))] & kAddedAgain) != 0;
}

}  // namespace corvane::detail
