#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/asuser/UserTaskRunner.h"
#include "platform/workspace/DesktopApplications.h"

// The agent's one inventory of desktop applications: the system-wide entries, read as root, and
// the console user's own, read by a child that is the user (the "desktop-entries" task of the
// user worker), which is killed when it runs past limits::kUserScanTimeLimit or replies more than
// limits::kApplicationListMaxBytes. Whatever the child does (hangs on a FIFO, dies, answers
// nonsense), the scan ends with the system-wide entries and its completion is called.
//
// One scan at a time: a request while a scan runs joins it and receives the same list.
//
// Thread-safety: `applications` may be called from any thread. `mutex_` guards the waiting list;
// completions run outside it, on the thread that ran the scan.
namespace corvane::workspace {

class DesktopInventory : public std::enable_shared_from_this<DesktopInventory> {
  public:
    using Completion = std::function<void(std::vector<DesktopApplication>)>;
    // Runs a scan off the caller's thread.
    using Background = std::function<void(std::function<void()>)>;

    // `runner` none: the user's folders are not read. `background` none: the dispatch layer's
    // global queue.
    static std::shared_ptr<DesktopInventory> create(std::shared_ptr<asuser::UserTaskRunner> runner,
                                                    Background background = {});

    // The applications the console user `user` ("" for nobody) can start, sorted by desktop-file
    // id; `completion` is called exactly once.
    void applications(const std::string& user, Completion completion);

  private:
    DesktopInventory(std::shared_ptr<asuser::UserTaskRunner> runner, Background background);
    std::vector<DesktopApplication> scan(const std::string& user) const;

    const std::shared_ptr<asuser::UserTaskRunner> runner_;
    const Background background_;

    std::mutex mutex_;
    bool scanning_ = false;            // guarded by mutex_
    std::vector<Completion> waiting_;  // guarded by mutex_
};

}  // namespace corvane::workspace
