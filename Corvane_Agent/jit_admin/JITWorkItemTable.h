#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/dispatch/DispatchTimer.h"

// Armed one-shot work items by request (`jitId`), at most one each. Each entry carries the number
// of its arming, so that an item that has run removes its own entry and never a later one.
//
// Not thread-safe: the owner touches a table on one serial queue only.
namespace corvane::jit {

class JITWorkItemTable {
  public:
    using Item = std::shared_ptr<DispatchTimer>;

    bool contains(const std::string& jitId) const { return items_.contains(jitId); }
    std::size_t size() const { return items_.size(); }

    // Keeps the item under the jitId; an item it displaces is cancelled.
    void put(const std::string& jitId, std::uint64_t arming, Item item);
    // Cancels and removes the jitId's item; false when there was none.
    bool cancel(const std::string& jitId);
    void cancelAll();
    // Removes the entry without cancelling it, when it still holds that arming.
    void forget(const std::string& jitId, std::uint64_t arming);

  private:
    struct Entry {
        std::uint64_t arming = 0;
        Item item;
    };
    std::map<std::string, Entry> items_;
};

}  // namespace corvane::jit
