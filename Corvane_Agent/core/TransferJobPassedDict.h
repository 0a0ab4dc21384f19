#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The install jobs that keep the Mac awake, by row ID. The keep-awake starts with the first entry
// and may end when none is left. Lives in memory only: after a restart no job keeps the Mac awake.
//
// Thread-safety: every member may be called from any thread; one mutex guards the map.
namespace corvane {

class TransferJobPassedDict {
  public:
    void set(const std::string& rowId, bool value = true) {
        std::lock_guard lock(mutex_);
        entries_[rowId] = value;
    }
    void remove(const std::string& rowId) {
        std::lock_guard lock(mutex_);
        entries_.erase(rowId);
    }
    // Removes the entry and tells whether that removal left the map empty, in one step, so that
    // exactly one of several finishing jobs sees the last removal and ends the keep-awake.
    bool removeLeavingEmpty(const std::string& rowId) {
        std::lock_guard lock(mutex_);
        return entries_.erase(rowId) > 0 && entries_.empty();
    }
    bool contains(const std::string& rowId) const {
        std::lock_guard lock(mutex_);
        return entries_.contains(rowId);
    }
    bool isEmpty() const {
        std::lock_guard lock(mutex_);
        return entries_.empty();
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    std::vector<std::string> rowIds() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> ids;
        for (const auto& [rowId, value] : entries_) {
            ids.push_back(rowId);
        }
        return ids;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, bool> entries_;  // guarded by mutex_
};

}  // namespace corvane
