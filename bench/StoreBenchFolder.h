#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/Logger.h"

// A throw-away data folder whose store one background task filled, and a copy of that store file
// for the plain SQLite baselines. Log lines are dropped: their cost is the log writer's. The
// folder is removed at exit.
namespace corvane::bench {

class StoreBenchFolder {
  public:
    // Aborts when the folder cannot be made or the task is not saved.
    explicit StoreBenchFolder(const std::function<void(store::Context&)>& fill) {
        Logger::shared().installWriter(nullptr);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        const std::filesystem::path root = pattern;
        removeAtExit(root);
        dataFolder_ = root / "data";
        std::filesystem::create_directories(dataFolder_);
        {
            CoreDataHelper helper(dataFolder_);
            std::promise<bool> done;
            helper.performBackgroundTask(fill, [&done](bool saved) { done.set_value(saved); });
            if (!done.get_future().get()) {
                std::abort();
            }
            helper.saveContext();
        }
        std::filesystem::create_directories(root / "copy");
        copy_ = root / "copy" / "CoreDataBase.sqlite";
        std::filesystem::copy_file(dataFolder_ / "DataBase" / "CoreDataBase.sqlite", copy_);
    }

    const std::filesystem::path& dataFolder() const { return dataFolder_; }
    const std::filesystem::path& copy() const { return copy_; }

  private:
    static void removeAtExit(const std::filesystem::path& root) {
        static std::mutex mutex;
        static auto* const roots = new std::vector<std::filesystem::path>;
        static std::once_flag registered;
        std::call_once(registered, [] {
            std::atexit([] {
                std::lock_guard lock(mutex);
                for (const auto& each : *roots) {
                    std::filesystem::remove_all(each);
                }
            });
        });
        std::lock_guard lock(mutex);
        roots->push_back(root);
    }

    std::filesystem::path dataFolder_;
    std::filesystem::path copy_;
};

}  // namespace corvane::bench
