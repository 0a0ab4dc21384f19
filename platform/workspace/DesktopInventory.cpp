#include "platform/workspace/DesktopInventory.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/DesktopEntryList.h"
#include "platform/workspace/UserDesktopEntries.h"
#include "platform/workspace/WorkspaceLimits.h"

namespace corvane::workspace {

std::shared_ptr<DesktopInventory> DesktopInventory::create(
    std::shared_ptr<asuser::UserTaskRunner> runner, Background background) {
    if (!background) {
        background = [](std::function<void()> work) {
            DispatchQueue::global().async(std::move(work));
        };
    }
    return std::shared_ptr<DesktopInventory>(
        new DesktopInventory(std::move(runner), std::move(background)));
}

DesktopInventory::DesktopInventory(std::shared_ptr<asuser::UserTaskRunner> runner,
                                   Background background)
    : runner_(std::move(runner)), background_(std::move(background)) {}

void DesktopInventory::applications(const std::string& user, Completion completion) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(completion));
        if (scanning_) {
            return;
        }
        scanning_ = true;
    }
    background_([self = shared_from_this(), user] {
        auto list = self->scan(user);
        std::vector<Completion> waiting;
        {
            std::lock_guard lock(self->mutex_);
            waiting.swap(self->waiting_);
            self->scanning_ = false;
        }
        for (const auto& done : waiting) {
            done(list);
        }
    });
}

std::vector<DesktopApplication> DesktopInventory::scan(const std::string& user) const {
    std::set<std::string> systemIds;
    std::size_t budget = limits::kApplicationListMaxBytes;
    auto system = systemDesktopApplications(systemIds, budget);
    const auto home = homeOfUser(user);
    if (!runner_ || !home) {
        return system;
    }
    asuser::UserTaskLimits bounds;
    bounds.time = limits::kUserScanTimeLimit;
    bounds.replyBytes = limits::kApplicationListMaxBytes;
    const auto reply = runner_->run(user, kUserDesktopEntriesTask,
                                    paths::resolve(home->string()).string(), bounds);
    auto entries = reply ? readDesktopEntryList(*reply) : std::nullopt;
    if (!entries) {
        return system;
    }
    return withUserApplications(std::move(system), systemIds, std::move(*entries), *home, budget);
}

}  // namespace corvane::workspace
