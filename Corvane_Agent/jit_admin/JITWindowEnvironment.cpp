#include "Corvane_Agent/jit_admin/JITWindowEnvironment.h"

#include <mutex>
#include <optional>
#include <utility>

#include "Corvane_Agent/core/Logger.h"

namespace corvane::jit {

namespace {

std::mutex& environmentMutex() {
    static std::mutex mutex;
    return mutex;
}

// Guarded by environmentMutex().
std::optional<WindowEnvironment>& installed() {
    static std::optional<WindowEnvironment> environment;
    return environment;
}

WindowEnvironment headlessEnvironment() {
    Clock& clock = Clock::system();
    return WindowEnvironment{&clock, &DispatchQueue::main(),
                             std::make_shared<ui::RecordingFloatingWindowLayer>(
                                 clock, [](const std::string& line) { LOG_INFO(line); }),
                             std::make_shared<ui::FixedMainScreen>()};
}

}  // namespace

void installWindowEnvironment(WindowEnvironment environment) {
    std::lock_guard lock(environmentMutex());
    installed() = std::move(environment);
}

WindowEnvironment installedWindowEnvironment() {
    std::lock_guard lock(environmentMutex());
    if (!installed()) {
        installed() = headlessEnvironment();
    }
    return *installed();
}

}  // namespace corvane::jit
