#include "tests/support/StubTools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// Removes the copy once the run's last test has ended: before the end of the program, which some
// test programs leave with _Exit.
class RemoveAfterTheRun : public ::testing::Environment {
  public:
    explicit RemoveAfterTheRun(fs::path folder) : folder_(std::move(folder)) {}
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

  private:
    const fs::path folder_;
};

// A copy of `source` under the temporary folder: folders 0755, files 0755 when their owner may run
// them and 0644 otherwise, whatever the checkout's modes (a clone under umask 077 has 0700 and
// 0600). Links are copied as links: the stubs are mostly links to one script beside them.
std::string reachableCopyOf(const fs::path& source) {
    std::string folder = (fs::temp_directory_path() / "corvane-fixtures-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for a copy of " + source.string());
    }
    ::testing::AddGlobalTestEnvironment(new RemoveAfterTheRun(folder));
    fs::copy(source, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ::chmod(folder.c_str(), 0755);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_symlink()) {
            continue;
        }
        const bool runnable = entry.is_directory() || (fs::status(entry.path()).permissions() &
                                                       fs::perms::owner_exec) != fs::perms::none;
        ::chmod(entry.path().c_str(), runnable ? 0755 : 0644);
    }
    return folder;
}

}  // namespace

const std::string& fixturesBin() {
    static const std::string folder =
        reachableCopyOf(fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/bin");
    return folder;
}

const std::string& peersFolder() {
    static const std::string folder = reachableCopyOf(fs::path(CORVANE_SOURCE_DIR) / "tests/peers");
    return folder;
}

const fs::path& reachableProgram(const fs::path& built) {
    static std::mutex guard;
    static std::map<fs::path, fs::path> copies;
    const std::lock_guard lock(guard);
    auto [copy, added] = copies.try_emplace(built);
    if (added) {
        copy->second = fs::path(reachableCopyOf(built)) / built.filename();
        // Run but not read by others, as installed: the worker program is refused otherwise.
        ::chmod(copy->second.c_str(), 0711);
    }
    return copy->second;
}

void putStubToolsOnPath() {
    static const bool done = [] {
        const char* path = std::getenv("PATH");
        const std::string value = fixturesBin() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
        return ::setenv("PATH", value.c_str(), 1) == 0;
    }();
    (void)done;
}

}  // namespace corvane::testing
