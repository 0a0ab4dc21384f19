#include "tests/support/TempRoot.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// Whether `text` is the root or holds a path under it.
bool isUnder(const std::string& text, const std::string& root) {
    return text == root || text.find(root + "/") != std::string::npos;
}

// Whether the process runs a program from under `root`, works there, or names a path under it in
// its arguments (an interpreter running a script of the root, a link named in the root).
bool belongsTo(const fs::path& process, const std::string& root) {
    std::error_code error;
    for (const char* link : {"exe", "cwd"}) {
        const fs::path target = fs::read_symlink(process / link, error);
        if (!error && isUnder(target.string(), root)) {
            return true;
        }
    }
    std::ifstream in(process / "cmdline", std::ios::binary);
    for (std::string argument; std::getline(in, argument, '\0');) {
        if (isUnder(argument, root)) {
            return true;
        }
    }
    return false;
}

// Kills what a test started under its root folder and did not end itself (a runner that the
// killed agent launched as another user, the application it started): it would outlive the test,
// hold its ports and answer the next test's lookups.
void endProcessesUnder(const fs::path& root) {
    const pid_t self = ::getpid();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid != self && belongsTo(entry.path(), root.string())) {
            ::kill(pid, SIGKILL);
        }
    }
}

}  // namespace

TempRoot::TempRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    if (const char* previous = std::getenv("CORVANE_ROOT")) {
        previous_ = previous;
        hadPrevious_ = true;
    }
    setenv("CORVANE_ROOT", root_.c_str(), 1);
}

TempRoot::~TempRoot() {
    if (::getpid() == owner_) {
        endProcessesUnder(root_);
    }
    if (hadPrevious_) {
        setenv("CORVANE_ROOT", previous_.c_str(), 1);
    } else {
        unsetenv("CORVANE_ROOT");
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::filesystem::path TempRoot::dataFolder() const {
    return root_ / "Library/Application Support/CorvaneVornMac";
}

void TempRoot::writeFile(const std::filesystem::path& relative, const std::string& content) const {
    const auto target = root_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace corvane::testing
