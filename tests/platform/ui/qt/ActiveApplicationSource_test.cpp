#include "platform/ui/qt/core/ActiveApplicationSource.h"

#include <gtest/gtest.h>

// After the test framework, whose names Xlib's macros (None) would replace.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/PrivateDisplay.h"

namespace corvane::ui::qt {
namespace {

using namespace std::chrono_literals;

using corvane::testing::PrivateDisplay;

std::string ownName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

class ActiveApplicationSourceTest : public ::testing::Test {
  protected:
    ActiveApplicationSourceTest() {
        const char* previous = std::getenv("DISPLAY");
        previous_ = previous ? std::optional<std::string>(previous) : std::nullopt;
    }
    ~ActiveApplicationSourceTest() override {
        if (previous_) {
            setenv("DISPLAY", previous_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

    std::unique_ptr<ActiveApplicationSource> start() {
        return ActiveApplicationSource::start(
            [this](const std::string& name, const std::string& identifier) {
                std::lock_guard lock(mutex_);
                names_.push_back(name);
                identifiers_.push_back(identifier);
                changed_.notify_all();
            },
            [this](const std::string& line) { lines_.push_back(line); });
    }
    std::vector<std::string> names(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, count > 0 ? 10s : 300ms,
                          [&] { return count > 0 && names_.size() >= count; });
        return names_;
    }

    std::optional<std::string> previous_;
    std::vector<std::string> lines_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> names_;        // guarded by mutex_
    std::vector<std::string> identifiers_;  // guarded by mutex_
};

TEST_F(ActiveApplicationSourceTest, ActiveWindowOfAProcessNamesThatProcess) {
    PrivateDisplay server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.name().c_str(), 1);
    const auto source = start();
    ASSERT_TRUE(source);

    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
    const Window root = DefaultRootWindow(display);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const auto activate = [&](Window window) {
        XChangeProperty(display, root, active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&window), 1);
        XFlush(display);
    };
    const Window ours = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, ours, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    const Window anonymous = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);

    activate(anonymous);  // no process ID: nothing
    activate(ours);
    EXPECT_EQ(names(1), (std::vector<std::string>{ownName()}));
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(
            identifiers_,
            (std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string()}));
    }
    activate(ours);      // the same application again: told once
    activate(0x7fffff);  // a window that does not exist: nothing, and no end of the process
    EXPECT_EQ(names(0).size(), 1u);
    XCloseDisplay(display);
}

TEST_F(ActiveApplicationSourceTest, WithoutAnXDisplayNothingIsWatched) {
    unsetenv("DISPLAY");
    EXPECT_FALSE(start());
    EXPECT_EQ(lines_,
              (std::vector<std::string>{"Application activation unavailable: no X display"}));
}

}  // namespace
}  // namespace corvane::ui::qt
