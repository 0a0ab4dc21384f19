#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "shared/HelperProtocol.h"
#include "tests/helper_tool/RunningHelper.h"

// A throw-away root folder that admits this program, with the built helper running in it and its
// job definition in place, so that a HelperRemote finds the helper installed. Made once per
// benchmark that asks and never destroyed: the helper is stopped and the folder removed at exit.
namespace corvane::bench {

class HelperBenchRoot {
  public:
    // `name` goes into the folder's name. Aborts when the helper does not start.
    static HelperBenchRoot& make(const std::string& name) {
        auto* made = new HelperBenchRoot(name);
        static std::once_flag cleanUpAtExit;
        std::call_once(cleanUpAtExit, [] { std::atexit(removeAll); });
        std::lock_guard lock(madeMutex());
        allMade().push_back(made);
        return *made;
    }

    // Points the root folder here again: other benchmarks of this program point it elsewhere.
    void select() const { ::setenv("CORVANE_ROOT", root_.c_str(), 1); }
    const std::filesystem::path& root() const { return root_; }
    testing::RunningHelper& helper() { return *helper_; }
    HelperRemote& remote() { return *remote_; }

  private:
    explicit HelperBenchRoot(const std::string& name) {
        std::string pattern = "/tmp/corvane-" + name + "-bench-XXXXXX";
        root_ = ::mkdtemp(pattern.data());
        select();
        helper_ = std::make_unique<testing::RunningHelper>(root_);
        if (!helper_->ready()) {
            std::abort();
        }
        const auto job = root_ / "Library/LaunchDaemons" /
                         (std::string(helper_protocol::kHelperLabel) + ".plist");
        std::filesystem::create_directories(job.parent_path());
        std::ofstream(job) << "started by the benchmark";
        remote_ = std::make_unique<HelperRemote>(Clock::system(), HelperInstallSource{});
    }

    static std::mutex& madeMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<HelperBenchRoot*>& allMade() {
        static auto* const made = new std::vector<HelperBenchRoot*>;
        return *made;
    }
    static void removeAll() {
        std::lock_guard lock(madeMutex());
        for (HelperBenchRoot* made : allMade()) {
            made->helper_->stop();
            std::error_code ignored;
            std::filesystem::remove_all(made->root_, ignored);
        }
    }

    std::filesystem::path root_;
    std::unique_ptr<testing::RunningHelper> helper_;
    std::unique_ptr<HelperRemote> remote_;
};

}  // namespace corvane::bench
