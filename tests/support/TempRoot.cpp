#include "tests/support/TempRoot.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace corvane::testing {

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
    if (hadPrevious_) {
        setenv("CORVANE_ROOT", previous_.c_str(), 1);
    } else {
        unsetenv("CORVANE_ROOT");
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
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
