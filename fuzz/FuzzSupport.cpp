#include "fuzz/FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Corvane_Agent/core/Logger.h"
#include "platform/syslog/SystemLog.h"

namespace corvane::fuzz {

namespace {

class SilentSink : public systemlog::Sink {
  public:
    void write(systemlog::Priority, std::string_view) override {}
};

std::string madeRoot;

void removeMadeRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(madeRoot, ignored);
}

}  // namespace

void prepare() {
    const char* root = std::getenv("CORVANE_ROOT");
    if (root == nullptr || *root == '\0' || std::string_view(root) == "/") {
        std::string folder = std::filesystem::temp_directory_path() / "corvane-fuzz.XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        madeRoot = folder;
        std::atexit(removeMadeRoot);
        ::setenv("CORVANE_ROOT", folder.c_str(), 1);
    }
    Logger::shared().installWriter(nullptr);
    systemlog::installSink(std::make_shared<SilentSink>());
}

std::optional<std::string> expandRepetition(std::string_view input) {
    const auto mark = input.find(kRepeatMark);
    if (mark == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view unit = input.substr(mark + kRepeatMark.size());
    if (unit.empty()) {
        return std::nullopt;
    }
    std::string text(input.substr(0, mark));
    text.reserve(text.size() + kRepeatedBytes + unit.size());
    while (text.size() < kRepeatedBytes) {
        text += unit;
    }
    return text;
}

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "Property does not hold: %s\n", what);
        std::abort();
    }
}

}  // namespace corvane::fuzz
