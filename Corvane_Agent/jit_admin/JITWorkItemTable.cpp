#include "Corvane_Agent/jit_admin/JITWorkItemTable.h"

namespace corvane::jit {

void JITWorkItemTable::put(const std::string& jitId, std::uint64_t arming, Item item) {
    auto& entry = items_[jitId];
    if (entry.item) {
        entry.item->cancel();
    }
    entry = Entry{arming, std::move(item)};
}

bool JITWorkItemTable::cancel(const std::string& jitId) {
    const auto found = items_.find(jitId);
    if (found == items_.end()) {
        return false;
    }
    found->second.item->cancel();
    items_.erase(found);
    return true;
}

void JITWorkItemTable::cancelAll() {
    for (auto& [jitId, entry] : items_) {
        entry.item->cancel();
    }
    items_.clear();
}

void JITWorkItemTable::forget(const std::string& jitId, std::uint64_t arming) {
    const auto found = items_.find(jitId);
    if (found != items_.end() && found->second.arming == arming) {
        items_.erase(found);
    }
}

}  // namespace corvane::jit
